/*
 * Joins the update flow to the window, the timers and the printer task thread. Clicks, timer ticks
 * and task replies go into the flow, which picks the next state and calls back through the host
 * methods to post requests, run timers, redraw and show messages. The controls are set in one
 * place, from the view of a state. A chosen file must be accepted by the flow before its name is
 * shown and its folder remembered.
 */
#include "pages/UpdateFirmwarePage.h"

#include <fstream>

#include "resource.h"
#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

namespace {

// A firmware file the printer can be sent: one that opens and holds bytes. An
// empty or unreadable one would be refused by the SDK without failing the
// request, and the page would wait for an update that never started.
bool IsUsableFirmwareFile(const CString& path) {
    // CreateFileW returns INVALID_HANDLE_VALUE on failure, not null, so the test below relies on
    // the handle wrapper counting that value as empty. Sharing is for reading alone, so a file
    // another program holds open for writing is turned down.
    const vrk::UniqueHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0;
}

}  // namespace

std::unique_ptr<CTabDialog> MakeUpdateFirmwareTab(CWnd* owner) {
    return std::make_unique<CUpdateFirmwareTab>(owner);
}

CUpdateFirmwareTab::CUpdateFirmwareTab(CWnd* pOwner)
    : CTabDialog(IDD_UPDATE_FIRMWARE_TAB, pOwner), m_updateWait(pOwner) {
    OnCommandId(IDC_FW_BROWSE, [this] { OnBrowse(); });
    OnCommandId(IDC_FW_UPDATE, [this] { OnUpdate(); });
    // The first value of a reply is a failure code, so 0 becomes true for the flow.
    OnMessage(WM_UPDATE_FIRMWARE_TASK_DONE, [this](WPARAM failed, LPARAM) {
        m_flow.OnUpdateReply(failed == 0);
        return LRESULT{0};
    });
    OnMessage(WM_WAIT_FOR_INIT_TASK_DONE, [this](WPARAM failed, LPARAM) {
        m_flow.OnInitReply(failed == 0);
        return LRESULT{0};
    });
}

CUpdateFirmwareTab::~CUpdateFirmwareTab() {
    // KillTimer needs the window, so nothing is done once it is gone. The timer ids index
    // m_timerRunning, which has three places, so a new id must stay below 3 or the array must
    // grow.
    if (GetSafeHwnd())
        for (UINT_PTR id : {firmware::kTickTimer, firmware::kLimitTimer})
            if (m_timerRunning[id]) KillTimer(id);
}

BOOL CUpdateFirmwareTab::OnInitDialog() {
    CTabDialog::OnInitDialog();
    CWnd* warning = GetDlgItem(IDC_FW_WARNING);
    LOGFONTW description{};
    if (HFONT current = reinterpret_cast<HFONT>(warning->SendMessage(WM_GETFONT)))
        ::GetObjectW(current, sizeof description, &description);
    description.lfHeight = 18;
    description.lfWeight = 900;
    description.lfUnderline = FALSE;
    description.lfPitchAndFamily = 0x30;
    wcscpy_s(description.lfFaceName, L"Microsoft Sans Serif");
    // WM_SETFONT does not copy the font, so it is kept in a member that lives as long as the page.
    if (m_warningFont.CreateFontIndirect(&description))
        warning->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(HFONT(m_warningFont)), TRUE);

    m_resultIcon.SubclassDlgItem(IDC_FW_RESULT_ICON, this);
    // The icon and the result text take the warning's place, a quarter icon lower.
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT warningRect{}, iconRect{}, textRect{};
    ::GetWindowRect(warning->GetSafeHwnd(), &warningRect);
    ::GetWindowRect(m_resultIcon.GetSafeHwnd(), &iconRect);
    ::GetWindowRect(GetDlgItem(IDC_FW_RESULT_TEXT)->GetSafeHwnd(), &textRect);
    // GetWindowRect gives screen positions, but MoveWindow wants a child's place within its
    // parent, so each rectangle is mapped as two points.
    for (RECT* rect : {&warningRect, &iconRect, &textRect})
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rect), 2);
    const int down = iconHeight / 4;
    ::MoveWindow(m_resultIcon.GetSafeHwnd(), iconRect.left, warningRect.top + down, iconWidth,
                 iconHeight, FALSE);
    ::MoveWindow(GetDlgItem(IDC_FW_RESULT_TEXT)->GetSafeHwnd(), textRect.left,
                 warningRect.top + down, textRect.right - textRect.left,
                 warningRect.bottom - warningRect.top, FALSE);
    ShowState();
    return TRUE;
}

void CUpdateFirmwareTab::ClearPage() {
    ShowState();
}

void CUpdateFirmwareTab::RefreshPage() {
    // The flow changes first, because ClearPage draws whatever state it finds.
    m_flow.Refresh();
    SetDlgItemText(IDC_FW_FILE_NAME, L"");
    ClearPage();
}

void CUpdateFirmwareTab::ResetPage() {
    RefreshPage();
}

bool CUpdateFirmwareTab::WriteReportSection(FILE*) {
    return true;
}

void CUpdateFirmwareTab::ShowState() {
    Show(m_flow.state());
}

// Sets the controls from the view of the given state. A text id of 0 means no new text: the step
// keeps its old wording, while the result text is hidden.
void CUpdateFirmwareTab::Show(firmware::State state) {
    const firmware::StateView view = firmware::ViewOf(state);
    auto show = [this](int id, bool shown) {
        if (CWnd* control = GetDlgItem(id)) control->ShowWindow(shown ? SW_SHOW : SW_HIDE);
    };
    auto text = [this](int id, UINT stringId) {
        CString loaded;
        loaded.LoadString(stringId);
        SetDlgItemText(id, loaded);
    };
    if (view.warningShown) text(IDC_FW_WARNING, IDS_FW_WARNING);
    if (view.warningEmptied) SetDlgItemText(IDC_FW_WARNING, L"");
    show(IDC_FW_WARNING, view.warningShown);
    if (view.stepTextId != 0) text(IDC_FW_STEP, static_cast<UINT>(view.stepTextId));
    show(IDC_FW_STEP, view.stepShown);
    if (view.elapsedRestarts) ShowElapsed(0, 0);
    show(IDC_FW_ELAPSED_FRAME, view.elapsedShown);
    show(IDC_FW_ELAPSED, view.elapsedShown);
    // Icons loaded with a null instance are shared system icons and must not be destroyed. When
    // the view has no icon, the old one stays set and is just hidden.
    if (view.icon != firmware::kNoIcon)
        m_resultIcon.SetIcon(
            ::LoadIconW(nullptr, view.icon == firmware::kErrorIcon ? IDI_HAND : IDI_ASTERISK));
    show(IDC_FW_RESULT_ICON, view.icon != firmware::kNoIcon);
    if (view.resultTextId != 0) text(IDC_FW_RESULT_TEXT, static_cast<UINT>(view.resultTextId));
    show(IDC_FW_RESULT_TEXT, view.resultTextId != 0);
    GetDlgItem(IDC_FW_BROWSE)->EnableWindow(view.browseEnabled);
    GetDlgItem(IDC_FW_UPDATE)->EnableWindow(view.updateEnabled);
}

void CUpdateFirmwareTab::OnBrowse() {
    ShowPageMessage(CString(), MSGKIND_CLEAR);
    CString extension;
    extension.LoadString(IDS_FW_DEFAULT_EXTENSION);
    CString filterFormat, filter;
    filterFormat.LoadString(IDS_FW_FILTER);
    filter.Format(filterFormat, static_cast<const wchar_t*>(extension),
                  static_cast<const wchar_t*>(extension));
    // The dialog adds the default extension itself: it wants it without "*.".
    CFileDialog dialog(
        TRUE, L"rom", nullptr,
        OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING,
        filter, this);
    // The dialog structure keeps only a pointer to the folder, so this copy has to live until
    // DoModal returns.
    const CString folder = Settings().ROMFilePath;
    dialog.m_ofn.lpstrInitialDir = folder.IsEmpty() ? nullptr : static_cast<const wchar_t*>(folder);
    if (dialog.DoModal() != IDOK) return;
    const CString path = dialog.GetPathName();
    if (path.IsEmpty()) return;
    m_flow.Choose(path.str());
    // The flow may turn a choice down. Testing the path as well as the state covers an earlier
    // file that stays chosen: with a.rom held and b.rom refused, the state alone would match and
    // the wrong name would be shown.
    if (m_flow.state() == firmware::kFileChosen && m_flow.path() == path.str()) {
        SetDlgItemText(IDC_FW_FILE_NAME, dialog.GetFileName());
        Settings().ROMFilePath = CString(firmware::FolderOf(path.str()));
    }
}

// Reads the polling state off the main window: the panel and its caption must both equal their
// string resources exactly. If the main window's wording changes without these strings, the answer
// becomes false, as it is without an owner.
bool CUpdateFirmwareTab::PollingIsOn() const {
    CWnd* owner = GetOwnerWindow();
    if (!owner) return false;
    CString closeStatus, statusCaption;
    closeStatus.LoadString(IDS_CLOSE_STATUS);
    statusCaption.LoadString(IDS_STATUS_CAPTION);
    return owner->GetDlgItemText(IDC_STATUS_PANEL) == closeStatus &&
           owner->GetDlgItemText(IDC_STATUS_CAPTION) == statusCaption;
}

void CUpdateFirmwareTab::OnUpdate() {
    ShowPageMessage(CString(), MSGKIND_CLEAR);
    const bool selected = IsPrinterSelected();
    // With no printer selected the flow gets false three times, and neither the main window nor
    // the file is looked at. The flow decides what follows from the three answers.
    m_flow.Update(selected, selected && PollingIsOn(),
                  selected && IsUsableFirmwareFile(CString(m_flow.path())));
}

void CUpdateFirmwareTab::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == firmware::kTickTimer || nIDEvent == firmware::kLimitTimer) {
        m_flow.OnTimer(static_cast<firmware::TimerId>(nIDEvent));
        return;
    }
    CTabDialog::OnTimer(nIDEvent);
}

void CUpdateFirmwareTab::StartTimer(firmware::TimerId id, uint32_t millis) {
    SetTimer(id, millis);
    m_timerRunning[id] = true;
}

void CUpdateFirmwareTab::StopTimer(firmware::TimerId id) {
    KillTimer(id);
    m_timerRunning[id] = false;
}

void CUpdateFirmwareTab::ShowElapsed(uint32_t minutes, uint32_t seconds) {
    CString format, text;
    format.LoadString(IDS_FW_ELAPSED);
    text.Format(format, minutes, seconds);
    SetDlgItemText(IDC_FW_ELAPSED, text);
}

void CUpdateFirmwareTab::SuspendPolling() {
    // Posted with a null reply window, so no answer comes back to this page.
    PostTaskRequest(GetTaskThreadId(), WM_SUSPEND_POLLING, nullptr);
}

void CUpdateFirmwareTab::ResumePolling() {
    PostTaskRequest(GetTaskThreadId(), WM_RESUME_POLLING, nullptr);
}

void CUpdateFirmwareTab::PostUpdate() {
    PostTaskRequest<WM_UPDATE_FIRMWARE_TASK>(GetTaskThreadId(), m_hWnd, CString(m_flow.path()));
}

void CUpdateFirmwareTab::PostWaitForInit() {
    const BYTE skipSensorReads = 1;
    PostTaskRequest<WM_WAIT_FOR_INIT_TASK>(GetTaskThreadId(), m_hWnd, skipSensorReads);
}

// The call does not return until the wait dialog closes. Its message loop still dispatches this
// page's timers and task replies, so the flow can be entered again meanwhile and can call
// CloseWaitDialog from there.
void CUpdateFirmwareTab::RunWaitDialog(uint32_t timeoutMillis) {
    m_updateWait.SetTimeout(timeoutMillis);
    m_updateWait.SetShowWaitCursor(true);
    m_updateWait.DoModal();
}

void CUpdateFirmwareTab::CloseWaitDialog() {
    // Does nothing unless a wait is running. The close is posted, not sent, so the handler that
    // asked for it finishes first.
    if (m_updateWait.IsWaiting() && m_updateWait.GetSafeHwnd())
        m_updateWait.PostMessage(WM_CLOSE_WAIT_DIALOG);
}

void CUpdateFirmwareTab::ShowMessage(int stringId, int kind, const std::wstring& fileName) {
    // Without a file name the string is shown as it stands; with one it serves as a format and
    // needs a place for the name.
    if (fileName.empty()) {
        ShowPageMessageId(static_cast<UINT>(stringId), static_cast<MessageKind>(kind));
        return;
    }
    CString format, text;
    format.LoadString(static_cast<UINT>(stringId));
    text.Format(format, fileName.c_str());
    ShowPageMessage(text, static_cast<MessageKind>(kind));
}
