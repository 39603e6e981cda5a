/*
 * Connects the report's rules in m_report to the dialog, the application and the printer task
 * thread. A save advances in steps: the rules call back into this host, which posts
 * WM_REFRESH_STATUS or a read request, and the dialog hands the resulting message to
 * OnRefreshStatus or OnTaskReply, which pass it on to the rules. A step timer ends a report whose
 * next message does not come. Many host methods prefer a hook and fall back to the dialog's own
 * controls or a fixed answer. The timer registry is unsynchronized, so all this stays on the UI
 * thread.
 */
#include "report/MainDialogReport.h"

#include <ctime>

#include "app/TallwindDiagTool.h"
#include "app/Texts.h"
#include "app/Trace.h"
#include "dialogs/WaitGate.h"
#include "resource.h"
#include "task/TaskRequests.h"
#include "vrk/win/Win32SystemSummary.h"

namespace {

// The step timer's id on the dialog's window.
constexpr UINT_PTR kStepTimer = 0x4C8;

constexpr DWORD kReportFileDialogFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY |
                                         OFN_PATHMUSTEXIST | OFN_EXTENSIONDIFFERENT | OFN_EXPLORER |
                                         OFN_ENABLESIZING;

std::wstring ComboText(HWND combo, LRESULT index) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length < 0) return {};
    // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes, hence one more
    // character here; the resize below cuts it off again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    if (copied == CB_ERR || copied < 0) return {};
    text.resize(static_cast<size_t>(copied));
    return text;
}

// The program's file name without folder and extension.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // GetModuleFileNameW returns the buffer's size when the path was cut off and 0 when it failed;
    // both give an empty name.
    std::wstring name(path, length < MAX_PATH ? length : 0);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
    return name;
}

}  // namespace

CMainDialogReport::CMainDialogReport(CWnd& dialog, CTallwindDiagToolApp& app,
                                     MainDialogReportHooks hooks)
    : m_dialog(dialog), m_app(app), m_hooks(std::move(hooks)) {}

CMainDialogReport::~CMainDialogReport() {
    // Takes this object out of Timed(), where the timer callback would otherwise find a pointer to
    // a destroyed report.
    StopStepTimer();
    if (m_waitCursor) AfxEnableWaitCursor(false);
}

// The timer callback receives only a window handle, so this map leads it back to the report.
std::map<HWND, CMainDialogReport*>& CMainDialogReport::Timed() {
    static std::map<HWND, CMainDialogReport*> reports;
    return reports;
}

LRESULT CMainDialogReport::OnRefreshStatus(WPARAM, LPARAM lParam) {
    m_report.OnRefreshStatus(static_cast<int>(lParam));
    return 0;
}

// A wParam of 1 marks a failed read. The rules decide whether the reply answers a read of theirs;
// a false result leaves the message to the dialog's other users.
bool CMainDialogReport::OnTaskReply(UINT message, WPARAM wParam) {
    const bool failed = wParam == 1;
    switch (message) {
        case WM_GET_PRINTER_STATUS_TASK_DONE:
            return m_report.OnReadReply(ReportRead::PrinterStatus, failed);
        case WM_GET_MEDIA_STATUS_TASK_DONE:
            return m_report.OnReadReply(ReportRead::MediaStatus, failed);
        case WM_GET_SENSOR_STATUS_TASK_DONE:
            return m_report.OnReadReply(ReportRead::SensorStatus, failed);
        default:
            return false;
    }
}

bool CMainDialogReport::SwallowsInput(const MSG& msg) const {
    if (!IsRunning()) return false;
    // Mouse moves pass, while clicks and the wheel, which share the same message range, do not.
    // The last range holds clicks outside the client area, such as on the caption or the close
    // button.
    return (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
           (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST &&
            msg.message != WM_MOUSEMOVE) ||
           (msg.message >= WM_NCLBUTTONDOWN && msg.message <= WM_NCMBUTTONDBLCLK);
}

std::wstring CMainDialogReport::LoadText(int stringId) const {
    return LoadTextOf(static_cast<unsigned>(stringId));
}

std::wstring CMainDialogReport::ControlText(int controlId) const {
    if (!::GetDlgItem(m_dialog.m_hWnd, controlId)) return {};
    return m_dialog.GetDlgItemText(controlId).str();
}

bool CMainDialogReport::IsLogToFileChecked() const {
    return m_dialog.IsDlgButtonChecked(IDC_LOG_TO_FILE) == BST_CHECKED;
}

std::vector<std::wstring> CMainDialogReport::PrinterListEntries() const {
    std::vector<std::wstring> entries;
    HWND combo = ::GetDlgItem(m_dialog.m_hWnd, IDC_COMBO_PRTR_SN);
    if (!combo) return entries;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && count != CB_ERR; ++i) entries.push_back(ComboText(combo, i));
    return entries;
}

std::wstring CMainDialogReport::SelectedPrinter() const {
    // A hook's answer is final: an empty name from it means no printer, and the list is not
    // consulted.
    if (m_hooks.openPrinter) return m_hooks.openPrinter();
    HWND combo = ::GetDlgItem(m_dialog.m_hWnd, IDC_COMBO_PRTR_SN);
    if (!combo) return {};
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return selected == CB_ERR ? std::wstring() : ComboText(combo, selected);
}

bool CMainDialogReport::IsServiceMode() const {
    return m_hooks.serviceMode && m_hooks.serviceMode();
}

SerialConfirmation CMainDialogReport::ConfirmSerialNumber(const std::wstring& serial) {
    // Without a hook there is nobody to ask, so the serial number counts as confirmed.
    if (!m_hooks.confirmSerialNumber) return {SerialConfirmation::Confirmed, L""};
    return m_hooks.confirmSerialNumber(serial);
}

void CMainDialogReport::ReplaceSelectedPrinter(const std::wstring& newSerial) {
    // The hook takes over the whole replacement, including the remembered printer set at the end.
    if (m_hooks.replaceSelectedPrinter) return m_hooks.replaceSelectedPrinter(newSerial);
    HWND combo = ::GetDlgItem(m_dialog.m_hWnd, IDC_COMBO_PRTR_SN);
    if (combo) {
        const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (selected != CB_ERR)
            SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(selected), 0);
        // A sorted list may put the new entry anywhere, so the selection uses the index returned
        // rather than the old one.
        const LRESULT added =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(newSerial.c_str()));
        if (added != CB_ERR && added != CB_ERRSPACE)
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(added), 0);
    }
    m_app.SetLastSelectedPrinter(CString(newSerial));
}

std::wstring CMainDialogReport::GetReportFolderSetting() const {
    return m_app.GetReportFilePath().str();
}

void CMainDialogReport::SetReportFolderSetting(const std::wstring& folder) {
    m_app.SetReportFilePath(CString(folder));
}

std::optional<std::wstring> CMainDialogReport::ChooseReportFile(const ReportFileDialog& dialog) {
    CFileDialog fileDialog(FALSE, dialog.defaultExtension.c_str(), dialog.initialPath.c_str(),
                           kReportFileDialogFlags, dialog.filter.c_str(), &m_dialog);
    // These point into the caller's strings, which must stay unchanged until DoModal returns.
    fileDialog.m_ofn.lpstrTitle = dialog.title.c_str();
    fileDialog.m_ofn.lpstrInitialDir = dialog.initialPath.c_str();
    if (fileDialog.DoModal() != IDOK) return std::nullopt;
    return fileDialog.GetPathName().str();
}

void CMainDialogReport::RepaintForReport() {
    if (m_hooks.updateCurrentPage) m_hooks.updateCurrentPage();
    // Paints what is already invalid at once, without waiting for the message loop.
    m_dialog.UpdateWindow();
}

std::unique_ptr<ReportLineSink> CMainDialogReport::OpenReportFile(const std::wstring& path) {
    auto file = std::make_unique<CReportFile>();
    if (!file->Open(path)) return nullptr;
    // A second, non-owning pointer: the rules own the file as a ReportLineSink, but
    // WriteReportSections needs its FILE.
    m_openFile = file.get();
    return file;
}

bool CMainDialogReport::CloseReportFile(std::unique_ptr<ReportLineSink> file) {
    // Cleared before the file is destroyed at the end of this method, so that no stale pointer
    // remains.
    m_openFile = nullptr;
    auto* reportFile = dynamic_cast<CReportFile*>(file.get());
    // The result of Close matters because buffered text may fail to reach the disk only now. A
    // null file also counts as a failure.
    return reportFile && reportFile->Close();
}

void CMainDialogReport::SetReportWaitCursor(bool on) {
    // Ignoring a repeated state keeps the wait scope, the reportRunning hook and the cursor calls
    // paired: one start, one end.
    if (on == m_waitCursor) return;
    m_waitCursor = on;
    if (on)
        m_wait = std::make_unique<wait_gate::WaitScope>(nullptr);
    else
        m_wait.reset();
    if (m_hooks.reportRunning) m_hooks.reportRunning(on);
    AfxEnableWaitCursor(on);
}

void CMainDialogReport::StartStepTimer() {
    const HWND window = m_dialog.GetSafeHwnd();
    if (!window) return;
    // A timer that cannot be made leaves the report unbounded: end it now instead.
    if (!::SetTimer(window, kStepTimer, m_stepTimeoutMs, &CMainDialogReport::OnStepTimer)) {
        DIAG_TRACE(L"Report: no step timer (%lu)\n", ::GetLastError());
        // Posted rather than handled here, so the caller finishes its current step before the
        // failure is processed.
        m_dialog.PostMessage(WM_REFRESH_STATUS, 0, static_cast<LPARAM>(kReportStepFailed));
        return;
    }
    m_stepTimerRuns = true;
    Timed()[window] = this;
}

void CMainDialogReport::StopStepTimer() {
    // Makes repeated calls harmless, such as the destructor's after the timer has already fired.
    if (!m_stepTimerRuns) return;
    m_stepTimerRuns = false;
    const HWND window = m_dialog.GetSafeHwnd();
    if (!window) return;
    ::KillTimer(window, kStepTimer);
    Timed().erase(window);
}

void CALLBACK CMainDialogReport::OnStepTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    if (id != kStepTimer) return;
    const auto found = Timed().find(window);
    // KillTimer does not remove a WM_TIMER already in the queue, so a tick can arrive after its
    // report has left the map.
    if (found == Timed().end()) {
        ::KillTimer(window, kStepTimer);
        return;
    }
    // Taken out of the map entry now, because StopStepTimer erases that entry and invalidates the
    // iterator.
    CMainDialogReport* report = found->second;
    DIAG_TRACE(L"Report: no answer within %u ms, the report ends\n", report->m_stepTimeoutMs);
    // Windows timers repeat, so this one is stopped before the rules hear of the timeout; they are
    // told once per start.
    report->StopStepTimer();
    report->m_report.OnStepTimeout();
}

// Returns before the step runs; the step comes back through OnRefreshStatus from the message loop.
void CMainDialogReport::PostReportStep(int step) {
    m_dialog.PostMessage(WM_REFRESH_STATUS, 0, static_cast<LPARAM>(step));
}

ReportComponents CMainDialogReport::Components() const {
    AppVersions versions;
    m_app.GetAppVersions(versions);
    // The values are matched to ReportComponents by position, so their order must follow its
    // fields.
    return {AfxGetAppName() ? std::wstring(AfxGetAppName()) : std::wstring(),
            ProgramName(),
            versions.programVersion.str(),
            versions.sdkFileName.str(),
            versions.sdkVersion.str(),
            versions.converterFileName.str(),
            versions.converterVersion.str()};
}

std::wstring CMainDialogReport::LoggingFolder() const {
    return m_app.GetLoggingFolder().str();
}

std::tm CMainDialogReport::LocalTime() const {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_s(&local, &now);
    return local;
}

bool CMainDialogReport::RequestRead(ReportRead read) {
    const DWORD threadId = m_hooks.taskThreadId ? m_hooks.taskThreadId() : 0;
    // False tells the rules that no reply will come, since the task thread is not running.
    if (!threadId) return false;
    const UINT request = read == ReportRead::PrinterStatus ? WM_GET_PRINTER_STATUS_TASK
                         : read == ReportRead::MediaStatus ? WM_GET_MEDIA_STATUS_TASK
                                                           : WM_GET_SENSOR_STATUS_TASK;
    // The dialog's window goes along as the address for the reply, which the dialog forwards to
    // OnTaskReply.
    return PostTaskRequest(threadId, request, m_dialog.m_hWnd);
}

std::wstring CMainDialogReport::MessagePaneText() const {
    if (m_hooks.messagePaneText) return m_hooks.messagePaneText();
    return ControlText(IDC_MESSAGE_PANE);
}

void CMainDialogReport::ShowMessage(const std::wstring& text, int kind) {
    if (m_hooks.showMessage) return m_hooks.showMessage(text, kind);
    // The fallback shows the text alone; kind reaches only the hook.
    if (::GetDlgItem(m_dialog.m_hWnd, IDC_MESSAGE_PANE))
        ::SetDlgItemTextW(m_dialog.m_hWnd, IDC_MESSAGE_PANE, text.c_str());
}

bool CMainDialogReport::WriteReportSections(ReportWriter&) {
    if (!m_hooks.writeReportSections) return true;
    // The sections go straight into the open FILE, not through the writer. Both use the same
    // stream, so they land after the lines already written. A hook without an open file is a
    // failure; no hook is a success.
    return m_openFile && m_hooks.writeReportSections(m_openFile->get());
}

vrk::SystemSummaryTable CMainDialogReport::WorkstationSummary() {
    vrk::Win32SystemSummary summary;
    vrk::SystemSummaryTable table;
    summary.GetSummaryTable(table);
    return table;
}
