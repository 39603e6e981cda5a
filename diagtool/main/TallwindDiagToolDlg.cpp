#include "main/TallwindDiagToolDlg.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "app/Texts.h"
#include "app/Trace.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/ExitDlg.h"
#include "dialogs/QXPasswdDlg.h"
#include "dialogs/ResetPrinterDlg.h"
#include "dialogs/SerialNumberDlg.h"
#include "dialogs/WaitGate.h"
#include "pages/UpdateFirmwarePage.h"
#include "task/TaskRequests.h"

namespace {

constexpr UINT kAboutSysCommand = 0x0010;
// In-process server, in-process handler, local server, remote server.
constexpr DWORD kPrinterContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD kSettleMs = 300;
// Posted to itself: what had to wait for the dialog's own wait runs now.
constexpr UINT kRunDeferredListOperations = WM_APP + 0x140;
// Posted to itself by a move of the closed printer list: the printer it shows is opened
// once the list has finished handling the key or the wheel.
constexpr UINT kOpenPrinterShown = WM_APP + 0x141;
// A close asked for while another loop runs above the main dialog's is looked at
// again this often, until that loop has returned.
constexpr UINT_PTR kDeferredCloseTimer = 0x4C0;
constexpr UINT kDeferredCloseCheckMs = 100;
// So is a printer change asked for while a page's action runs.
constexpr UINT_PTR kDeferredPrinterChangeTimer = 0x4C1;
constexpr int kHeadingWeight = 800;

constexpr int kHeadingIds[] = {IDC_HEADING_ALARMS, IDC_HEADING_SENSORS, IDC_HEADING_POSITIONS,
                               IDC_HEADING_HEAD_TEMP};
constexpr int kMediaFieldIds[] = {IDC_RIBBON_TYPE, IDC_RIBBON_REMAINING, IDC_PAPER_WIDTH,
                                  IDC_PAPER_REMAINING};
// Enter on one of these clicks it.
constexpr int kEnterClickButtons[] = {IDC_LOG_TO_FILE,  IDC_REFRESH, IDC_RESET_PRINTER,
                                      IDC_STATUS_PANEL, IDC_ABOUT,   IDC_SAVE_REPORT,
                                      IDC_EXIT};

// The UI thread waits without leaving the task thread stuck in a message it
// sends to one of our windows.
void WaitHandlingSentMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_SENDMESSAGE) ==
            WAIT_OBJECT_0) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
}

ScreenRect ToScreenRect(const RECT& rect) {
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

// What the task thread sees of the main dialog. It holds its own reference to the
// SDK object, so a thread that outlives the dialog (it would not end when asked)
// still finds both: the dialog then detaches, and this object is left for the
// process's end.
class MainDialogTaskHost final : public CPrinterTaskHost {
  public:
    MainDialogTaskHost(CTallwindDiagToolDlg& dialog, CTallwindDiagToolApp& app)
        : m_dialog(&dialog), m_app(app), m_printer(dialog.GetPrinter()) {}

    void Detach() { m_dialog = nullptr; }
    // The SDK object is left alone (not released) when the thread still runs.
    void Abandon() { (void)m_printer.detach(); }

    HWND GetMainHwnd() const override {
        CTallwindDiagToolDlg* dialog = m_dialog;
        return dialog ? dialog->GetSafeHwnd() : nullptr;
    }
    IPrinter* GetPrinter() const override { return m_printer.get(); }
    CString GetProgramFolder() const override { return m_app.GetAppPath(); }
    bool IsMainWindowVisible() const override {
        const HWND main = GetMainHwnd();
        return main && ::IsWindowVisible(main);
    }
    bool IsStatusPanelOpen() const override {
        CTallwindDiagToolDlg* dialog = m_dialog;
        return dialog && dialog->IsStatusPanelOpen();
    }
    CString GetSelectedPrinterName() const override {
        CTallwindDiagToolDlg* dialog = m_dialog;
        return dialog ? dialog->GetSelectedPrinterName() : CString();
    }
    bool IsStatusCaptionVisible() const override {
        CTallwindDiagToolDlg* dialog = m_dialog;
        if (!dialog) return false;
        const HWND caption = dialog->m_statusCaption.GetSafeHwnd();
        return caption && ::IsWindowVisible(caption);
    }
    void SetStatusCaption(const CString& text, COLORREF color) override {
        if (CTallwindDiagToolDlg* dialog = m_dialog) dialog->SetStatusCaption(text, color);
    }
    void ClearStatusPanel() override {
        if (CTallwindDiagToolDlg* dialog = m_dialog) dialog->ClearStatusPanel();
    }
    void ShowMediaStatus(const MediaStatus& media) override {
        if (CTallwindDiagToolDlg* dialog = m_dialog) dialog->ShowMediaStatus(media, false);
    }
    void SetLogToFileCheck(bool checked) override {
        if (const HWND main = GetMainHwnd())
            ::CheckDlgButton(main, IDC_LOG_TO_FILE, checked ? BST_CHECKED : BST_UNCHECKED);
        if (CTallwindDiagToolDlg* dialog = m_dialog) dialog->m_logToFile = checked ? 1 : 0;
    }
    void SetLoggingFolder(const CString& folder) override { m_app.SetLoggingFolder(folder); }
    void SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (CTallwindDiagToolDlg* dialog = m_dialog)
            dialog->CWnd::SendMessageToDescendants(message, wParam, lParam, TRUE, FALSE);
    }
    void OnTaskThreadEnded() override {}

  protected:
    void WritePrinterStateField(const CString& text) override {
        if (CTallwindDiagToolDlg* dialog = m_dialog) {
            const HWND field = dialog->m_printerState.GetSafeHwnd();
            if (field) ::SetWindowTextW(field, text);
        }
    }

  private:
    std::atomic<CTallwindDiagToolDlg*> m_dialog;
    // The application object outlives the dialog and the thread alike.
    CTallwindDiagToolApp& m_app;
    vrk::ComPtr<IPrinter> m_printer;
};

CTallwindDiagToolDlg::CTallwindDiagToolDlg(CTallwindDiagToolApp& app, CWnd* pParent)
    : CDialog(IDD_TALLWINDDIAGTOOL_DIALOG, pParent), m_app(app) {
    m_printerCreation = CoCreateInstance(CLSID_Printer, nullptr, kPrinterContext, IID_IPrinter,
                                         reinterpret_cast<void**>(m_printer.put()));
    if (m_printerCreation == E_NOINTERFACE) m_printer.put();
    m_icon = static_cast<HICON>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                           IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    m_host = std::make_unique<MainDialogTaskHost>(*this, m_app);
    CreateReport();

    OnCommandId(IDC_REFRESH, [this] { OnBnClickedRefresh(); });
    OnCommandId(IDC_RESET_PRINTER, [this] { OnBnClickedResetPrinter(); });
    OnCommandId(IDC_STATUS_PANEL, [this] { OnBnClickedStatusPanel(); });
    OnCommandId(IDC_LOG_TO_FILE, [this] { OnBnClickedLogToFile(); });
    OnCommandId(IDC_ABOUT, [this] { OnAbout(); });
    OnCommandId(IDC_SAVE_REPORT, [this] { m_report->OnBnClickedSaveReport(); });
    OnMessage(WM_REFRESH_STATUS, [this](WPARAM wParam, LPARAM lParam) {
        return m_report->OnRefreshStatus(wParam, lParam);
    });
    for (UINT reply : {WM_GET_PRINTER_STATUS_TASK_DONE, WM_GET_MEDIA_STATUS_TASK_DONE,
                       WM_GET_SENSOR_STATUS_TASK_DONE})
        OnMessage(reply, [this, reply](WPARAM wParam, LPARAM) {
            // Only the report's own replies are its business.
            if (m_report->OnTaskReply(reply, wParam) && reply == WM_GET_SENSOR_STATUS_TASK_DONE)
                CloseWaitDialog();
            return LRESULT{0};
        });
    OnCommandId(IDC_EXIT, [this] {
        ShowMessage(CString(), MSGKIND_CLEAR);
        PostMessage(WM_CLOSE);
    });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_DROPDOWN, [this] { OnPrinterListDropped(); });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_CLOSEUP, [this] { OnPrinterListClosed(); });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_SELENDOK, [this] { m_printerChoice.OnSelEndOk(); });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_SELENDCANCEL,
                    [this] { m_printerChoice.OnSelEndCancel(); });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_SELCHANGE, [this] { OnPrinterListSelChange(); });
    OnControlNotify(IDC_COMBO_PRTR_SN, CBN_DBLCLK, [] {});
    OnControlNotify(IDC_REFRESH, BN_DOUBLECLICKED, [] {});
    OnCommandId(ID_TOGGLE_SERVICE_MODE, [this] { OnToggleServiceMode(); });
    OnCommandId(ID_NEXT_TAB, [this] { m_tabCtrl.SelectNextPage(); });
    OnCommandId(ID_PREVIOUS_TAB, [this] { m_tabCtrl.SelectPreviousPage(); });
    OnMessage(WM_SYSCOMMAND, [this](WPARAM wParam, LPARAM) {
        if ((wParam & 0xFFF0) == kAboutSysCommand) {
            OnAbout();
            return LRESULT{0};
        }
        return Default();
    });
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
    OnMessage(WM_QUERYENDSESSION, [this](WPARAM, LPARAM) { return LRESULT{OnQueryEndSession()}; });
    OnMessage(WM_ENDSESSION, [this](WPARAM ending, LPARAM) {
        OnEndSession(ending != 0);
        return LRESULT{0};
    });
    OnMessage(WM_QUERYDRAGICON,
              [this](WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_icon); });
    OnMessage(kOpenPrinterShown, [this](WPARAM, LPARAM) {
        OpenPrinterShown();
        return LRESULT{0};
    });
    OnMessage(kRunDeferredListOperations, [this](WPARAM, LPARAM) {
        RunDeferredListOperations();
        return LRESULT{0};
    });
    OnMessage(WM_ENUMERATE_PRINTERS_TASK_DONE, [this](WPARAM code, LPARAM names) {
        OnEnumeratePrintersTaskDone(code, names);
        return LRESULT{0};
    });
    OnMessage(WM_OPEN_PRINTER_TASK_DONE, [this](WPARAM code, LPARAM) {
        OnOpenPrinterTaskDone(code);
        return LRESULT{0};
    });
    OnMessage(WM_SET_LOGGING_TASK_DONE, [this](WPARAM code, LPARAM) {
        OnSetLoggingTaskDone(code);
        return LRESULT{0};
    });
    OnMessage(WM_SHOW_MESSAGE, [this](WPARAM, LPARAM lParam) {
        if (const auto* result = reinterpret_cast<const OperationResult*>(lParam)) {
            const OperationResult copy = *result;
            ShowMessage(copy.text, static_cast<MessageKind>(copy.MessageKind));
        }
        return LRESULT{0};
    });
    OnMessage(WM_PRINTER_STATUS_UPDATE, [this](WPARAM, LPARAM lParam) {
        if (const auto* status = reinterpret_cast<const uint32_t*>(lParam))
            ShowPrinterState(*status);
        return LRESULT{0};
    });
    OnMessage(WM_SENSOR_STATUS_UPDATE, [this](WPARAM code, LPARAM lParam) {
        if (const auto* sensors = reinterpret_cast<const SensorStatus*>(lParam))
            ShowSensorStatus(*sensors, code != 0);
        return LRESULT{0};
    });
    OnMessage(WM_MEDIA_STATUS_UPDATE, [this](WPARAM code, LPARAM lParam) {
        if (const auto* media = reinterpret_cast<const MediaStatus*>(lParam))
            ShowMediaStatus(*media, code != 0);
        return LRESULT{0};
    });
}

CTallwindDiagToolDlg::~CTallwindDiagToolDlg() {
    TerminateTaskThread();
    m_host->Detach();
    if (m_thread) {
        // The thread would not end: it may still use the SDK object and the host,
        // so neither is torn down under it.
        m_host->Abandon();
        (void)m_host.release();
        (void)m_thread.release();
        (void)m_printer.detach();
    }
}

void CTallwindDiagToolDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TAB_PAGES, m_tabCtrl);
    DDX_Control(pDX, IDC_COMBO_PRTR_SN, m_printerList);
    DDX_Control(pDX, IDC_MESSAGE_PANE, m_messagePane);
    DDX_Control(pDX, IDC_PRINTER_STATE, m_printerState);
    const auto& ids = PanelFieldIds();
    for (size_t i = 0; i < ids.size(); ++i) DDX_Control(pDX, ids[i], m_statusFields[i]);
    DDX_Control(pDX, IDC_STATUS_CAPTION, m_statusCaption);
}

BOOL CTallwindDiagToolDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Every loop of this thread, the system's boxes and file dialogs among them, takes
    // its messages through the gate, the start-up's waits too.
    wait_gate::Install();
    m_printerState.EnableToolTips();

    CString format;
    format.LoadString(IDS_ABOUTBOX);
    CString aboutItem;
    aboutItem.Format(format, AfxGetAppName());
    if (HMENU systemMenu = ::GetSystemMenu(m_hWnd, FALSE); systemMenu && !aboutItem.IsEmpty()) {
        AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(systemMenu, MF_STRING, kAboutSysCommand, aboutItem);
    }
    SetIcon(m_icon, TRUE);
    SetIcon(m_icon, FALSE);
    AfxGetApp()->EnableWaitCursor(true);

    m_splash = std::make_unique<CTWDiagToolSplash>(this);
    if (m_splash->Create(IDD_SPLASH, this)) {
        ::SetWindowPos(m_splash->GetSafeHwnd(), HWND_TOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        m_splash->CenterWindow();
        m_splash->UpdateWindow();
    } else {
        m_splash.reset();
    }

    SetWindowText(AfxGetAppName());
    SetHeadingFont();
    m_statusCaption.SetTextId(IDS_STATUS_CAPTION_SUSPENDED, kTextRed);
    OnBnClickedStatusPanel();  // the panel starts closed, polling suspended
    LoadAccelTable(IDR_ACCELERATORS);

    UINT error = 0;
    if (!m_tabCtrl.CreatePages(this)) {
        error = IDS_TAB_WINDOW_FAILED;
    } else {
        vrk::RegKey key;
        if (key.open(HKEY_CURRENT_USER, LoadText(IDS_SERVICE_MODE_KEY).str(),
                     KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) == ERROR_SUCCESS) {
            key.close();
            m_serviceMode = 1;
            m_tabCtrl.EnterServiceMode();
        } else {
            m_serviceMode = 0;
            m_tabCtrl.LeaveServiceMode();
        }
        StartTaskThread();
        if (!m_thread) {
            error = IDS_TASK_THREAD_FAILED;
        } else {
            RequestEnumeratePrinters();
            const CString last = m_app.GetLastSelectedPrinter();
            int index = FindPrinterInList(last);
            if (index < 0 && m_printerList.GetCount() > 0) index = 0;
            m_printerList.SetCurSel(index);
            const CString selected = index >= 0 ? m_printerList.GetLBText(index) : CString();
            m_app.SetLastSelectedPrinter(selected);
            SetSelectedPrinterName(selected);
            if (index >= 0) {
                RunWait(kOpenAtStartWaitMs, true, WM_OPEN_PRINTER_TASK);
                AfxGetApp()->RestoreWaitCursor();
                m_tabCtrl.ResetCurrentPage();
            }
        }
    }
    if (m_splash) {
        m_splash->DestroyWindow();
        m_splash.reset();
    }
    AfxGetApp()->EnableWaitCursor(false);
    if (error != 0) {
        AfxMessageBox(error, MB_ICONHAND);
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

void CTallwindDiagToolDlg::StartTaskThread() {
    CWinThread* thread = AfxBeginThread(PrinterTaskThreadProc, m_host.get(), THREAD_PRIORITY_NORMAL,
                                        0, CREATE_SUSPENDED);
    if (!thread) return;
    // The dialog keeps the handle until it has seen the thread end.
    thread->m_bAutoDelete = FALSE;
    m_thread.reset(thread);
    thread->ResumeThread();
    // The thread says it runs once its queue exists; one that ends before that
    // failed to start. There is no fixed time to give it: a loaded machine may
    // take long to schedule a new thread.
    HANDLE handle = thread->m_hThread;
    while (!m_host->ThreadIsRunning) {
        const DWORD signalled = MsgWaitForMultipleObjects(1, &handle, FALSE, 10, QS_SENDMESSAGE);
        if (signalled == WAIT_OBJECT_0 || signalled == WAIT_FAILED) break;
        if (signalled == WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    if (!m_host->ThreadIsRunning) {
        m_thread.reset();
        return;
    }
    m_taskThreadId = thread->m_nThreadID;
}

void CTallwindDiagToolDlg::TerminateTaskThread() {
    if (!m_thread) return;
    const bool ended = ::TerminateTaskThread(*m_host, m_thread->m_nThreadID, m_thread->m_hThread);
    m_taskThreadId = 0;
    if (ended) {
        m_thread.reset();
    }
}

void CTallwindDiagToolDlg::SetHeadingFont() {
    LOGFONTW font{};
    const HFONT dialogFont = GetFont();
    if (!dialogFont || !::GetObjectW(dialogFont, sizeof font, &font)) return;
    font.lfWeight = kHeadingWeight;
    font.lfUnderline = TRUE;
    if (!m_headingFont.CreateFontIndirect(&font)) return;
    for (int id : kHeadingIds)
        if (const HWND heading = ::GetDlgItem(m_hWnd, id))
            ::SendMessageW(heading, WM_SETFONT, reinterpret_cast<WPARAM>(HFONT(m_headingFont)),
                           TRUE);
}

// ---------------------------------------------------------------------------
// The saved report

void CTallwindDiagToolDlg::CreateReport() {
    MainDialogReportHooks hooks;
    hooks.taskThreadId = [this] { return m_taskThreadId; };
    hooks.serviceMode = [this] { return IsServiceMode(); };
    hooks.confirmSerialNumber = [this](const std::wstring& serial) {
        CSerialNumberDlg confirm(CSerialNumberDlg::kConfirmMode, CString(serial), this);
        switch (confirm.DoModal()) {
            case IDYES:
                return SerialConfirmation{SerialConfirmation::Confirmed, L""};
            case IDOK:  // a new number was written to the printer
                return SerialConfirmation{SerialConfirmation::Changed,
                                          confirm.GetSerialNumber().str()};
            default:
                return SerialConfirmation{SerialConfirmation::Cancelled, L""};
        }
    };
    hooks.openPrinter = [this] {
        return IsPrinterSelected() ? GetSelectedPrinterName().str() : std::wstring();
    };
    hooks.replaceSelectedPrinter = [this](const std::wstring& serial) {
        ReplacePrinterInList(CString(serial));
    };
    hooks.messagePaneText = [this] {
        CString text;
        m_messagePane.GetWindowText(text);
        return text.str();
    };
    hooks.showMessage = [this](const std::wstring& text, int kind) {
        ShowMessage(CString(text), static_cast<MessageKind>(kind));
    };
    hooks.writeReportSections = [this](FILE* file) { return m_tabCtrl.WriteReportSections(file); };
    hooks.updateCurrentPage = [this] { m_tabCtrl.UpdateCurrentPage(); };
    hooks.reportRunning = [this](bool running) { SetReportRunning(running); };
    m_report = std::make_unique<CMainDialogReport>(*this, m_app, std::move(hooks));
}

// ---------------------------------------------------------------------------
// Requests and their waits

bool CTallwindDiagToolDlg::PostRequest(UINT request, HWND requester) {
    return m_taskThreadId != 0 && PostTaskRequest(m_taskThreadId, request, requester);
}

void CTallwindDiagToolDlg::RunWait(DWORD timeoutMs, bool showCursor, UINT request) {
    // One wait at a time: a second one would return at once and go on as if
    // answered, and the first one's reply would end the wrong wait. The request
    // still goes; its reply is handled when it comes.
    if (m_waitDialog.IsWaiting()) {
        DIAG_TRACE(L"RunWait: 0x%X not waited for, the dialog waits already\n", request);
        PostRequest(request, m_hWnd);
        return;
    }
    m_waitDialog.SetTimeout(timeoutMs);
    m_waitDialog.SetShowWaitCursor(showCursor);
    if (!PostRequest(request, m_hWnd)) return;
    // The task thread answers each request with the message that follows it.
    m_waitDialog.DoModalFor(request + 1);
    if (m_refreshDeferred || m_closeUpDeferred) PostMessage(kRunDeferredListOperations);
}

void CTallwindDiagToolDlg::CloseWaitDialog(UINT reply) {
    m_waitDialog.Close(reply);
}

void CTallwindDiagToolDlg::RunDeferredListOperations() {
    if (ListOperationRunning()) return;  // the end of that wait posts again
    if (m_refreshDeferred) {
        DIAG_TRACE(L"Deferred refresh\n");
        m_refreshDeferred = false;
        m_closeUpDeferred = false;
        OnBnClickedRefresh();
    } else if (m_closeUpDeferred) {
        DIAG_TRACE(L"Deferred printer list close-up\n");
        OnCbnCloseupComboPrtrSn();
    }
}

// The list keeps its entries and its selection while the printers are listed, so
// that nothing looking at it meanwhile finds it empty; the reply replaces them.
// Returns false when another listing or open is being waited for: the list is then
// left to that one.
bool CTallwindDiagToolDlg::RequestEnumeratePrinters() {
    if (ListOperationRunning()) {
        DIAG_TRACE(L"RequestEnumeratePrinters: another wait runs, the list stays\n");
        return false;
    }
    m_enumerationAnswered = false;
    RunWait(kRequestWaitMs, true, WM_ENUMERATE_PRINTERS_TASK);
    // No answer: no printer is known to be there.
    if (!m_enumerationAnswered) m_printerList.ResetContent();
    return true;
}

void CTallwindDiagToolDlg::OnEnumeratePrintersTaskDone(WPARAM code, LPARAM names) {
    CloseWaitDialog(WM_ENUMERATE_PRINTERS_TASK_DONE);
    m_enumerationAnswered = true;
    const auto* printers = reinterpret_cast<const std::vector<CString>*>(names);
    const int shownIndex = m_printerList.GetCurSel();
    const CString shown = shownIndex == CB_ERR ? CString() : m_printerList.GetLBText(shownIndex);
    m_printerList.ResetContent();
    if (code == 0 && printers) {
        for (const CString& name : *printers) m_printerList.AddString(name);
        if (const int again = FindPrinterInList(shown); again >= 0) m_printerList.SetCurSel(again);
    }
    DIAG_TRACE(L"OnEnumeratePrintersTaskDone\n");
}

void CTallwindDiagToolDlg::OnOpenPrinterTaskDone(WPARAM code) {
    CloseWaitDialog(WM_OPEN_PRINTER_TASK_DONE);
    if (code != 0) {
        m_printerList.SetCurSel(-1);
        return;
    }
    // The panel fills at once instead of at the next polling cycle.
    PostRequest(WM_GET_PRINTER_STATUS_TASK, nullptr);
    PostRequest(WM_GET_MEDIA_STATUS_TASK, nullptr);
}

void CTallwindDiagToolDlg::OnSetLoggingTaskDone(WPARAM code) {
    if (code == 0) return;
    m_logToFile = m_logToFile ? 0 : 1;
    CheckDlgButton(IDC_LOG_TO_FILE, m_logToFile ? BST_CHECKED : BST_UNCHECKED);
}

// ---------------------------------------------------------------------------
// Messages and the printer list

void CTallwindDiagToolDlg::ShowMessage(const CString& text, MessageKind kind) {
    m_messagePane.SetMessage(text, kind);
}

void CTallwindDiagToolDlg::ShowMessageId(UINT id, MessageKind kind) {
    m_messagePane.SetMessageId(id, kind);
}

bool CTallwindDiagToolDlg::IsPrinterSelected() const {
    return m_printerList.GetSafeHwnd() && m_printerList.GetCurSel() != CB_ERR;
}

CString CTallwindDiagToolDlg::GetSelectedPrinterName() const {
    std::lock_guard lock(m_printerNameLock);
    return m_selectedPrinter;
}

void CTallwindDiagToolDlg::SetSelectedPrinterName(const CString& name) {
    std::lock_guard lock(m_printerNameLock);
    m_selectedPrinter = name;
}

int CTallwindDiagToolDlg::FindPrinterInList(const CString& name) const {
    if (name.IsEmpty()) return -1;
    const int index = m_printerList.FindStringExact(-1, name);
    return index == CB_ERR ? -1 : index;
}

void CTallwindDiagToolDlg::ReplacePrinterInList(const CString& name) {
    const int old = FindPrinterInList(m_app.GetLastSelectedPrinter());
    if (old >= 0) m_printerList.DeleteString(static_cast<UINT>(old));
    const int added = m_printerList.AddString(name);
    m_printerList.SetCurSel(added);
    m_app.SetLastSelectedPrinter(name);
    SetSelectedPrinterName(name);
}

void CTallwindDiagToolDlg::FitPrinterListWidth() {
    CClientDC dc(&m_printerList);
    const HGDIOBJ oldFont = ::SelectObject(dc.GetSafeHdc(), m_printerList.GetFont());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc.GetSafeHdc(), &metrics);
    CRect client;
    m_printerList.GetClientRect(&client);
    int width = client.Width();
    for (int i = 0; i < m_printerList.GetCount(); ++i) {
        const CString text = m_printerList.GetLBText(i);
        SIZE extent{};
        if (::GetTextExtentPoint32W(dc.GetSafeHdc(), text, static_cast<int>(text.GetLength()),
                                    &extent))
            width = std::max(width, static_cast<int>(extent.cx + metrics.tmAveCharWidth));
    }
    ::SelectObject(dc.GetSafeHdc(), oldFont);
    m_printerList.SendMessage(CB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width));
    m_printerList.SetDroppedWidth(static_cast<UINT>(width));
}

void CTallwindDiagToolDlg::OnCbnDropdownComboPrtrSn() {
    DIAG_TRACE(L"OnCbnDropdownComboPrtrSn\n");
    // Disabling the list takes the focus from it, and the end of the wait below hands
    // the focus to the dialog's first button: the keys that choose a printer in the
    // dropped list would then press buttons instead (Reset Printer among them).
    const bool listHadFocus = ::GetFocus() == m_printerList.GetSafeHwnd();
    m_printerList.EnableWindow(FALSE);
    AfxGetApp()->EnableWaitCursor(true);
    ShowMessage(CString(), MSGKIND_CLEAR);
    ClearDisplay();
    if (m_tabCtrl.GetCurrentPageId() == kTestsPageId) m_tabCtrl.ResetCurrentPage();
    const int shownIndex = m_printerList.GetCurSel();
    const CString shown = shownIndex == CB_ERR ? CString() : m_printerList.GetLBText(shownIndex);
    m_printerChoice.OnDropDown();
    m_printerShownAtDrop = shown;
    RequestEnumeratePrinters();
    if (m_printerList.GetCount() == 0) {
        ShowMessageId(IDS_NO_PRINTERS_FOUND, MSGKIND_INFO);
    } else {
        FitPrinterListWidth();
        // The printer shown before stays chosen in the fresh list, so that the
        // arrow keys step on from it, and closing the list unchanged keeps it.
        if (const int again = FindPrinterInList(shown); again >= 0) m_printerList.SetCurSel(again);
    }
    AfxGetApp()->EnableWaitCursor(false);
    m_printerList.EnableWindow(TRUE);
    if (listHadFocus) ::SetFocus(m_printerList.GetSafeHwnd());
}

bool CTallwindDiagToolDlg::PrinterChangeMustWait() const {
    return AfxModalLoopRunsAbove(m_hWnd) && !ListOperationRunning();
}

void CTallwindDiagToolDlg::DeferPrinterChange() {
    DIAG_TRACE(L"A printer change waits for the loops above the main window\n");
    SetTimer(kDeferredPrinterChangeTimer, kDeferredCloseCheckMs);
}

void CTallwindDiagToolDlg::RunDeferredPrinterChange() {
    if (AfxModalLoopRunsAbove(m_hWnd)) return;
    KillTimer(kDeferredPrinterChangeTimer);
    // What the list shows now is the choice; the same printer shown needs nothing, as
    // nothing was listed meanwhile.
    OpenPrinterShown();
}

void CTallwindDiagToolDlg::OnPrinterListDropped() {
    if (PrinterChangeMustWait()) {
        // Browsing only: the listing closes the printer open in the SDK and the Tests
        // page's reset belongs to the change; both come once the page's action is over.
        DIAG_TRACE(L"The printer list dropped while a page's action runs: no listing\n");
        const int shownIndex = m_printerList.GetCurSel();
        m_printerShownAtDrop =
            shownIndex == CB_ERR ? CString() : m_printerList.GetLBText(shownIndex);
        m_printerChoice.OnDropDown();
        return;
    }
    OnCbnDropdownComboPrtrSn();
}

void CTallwindDiagToolDlg::OnPrinterListClosed() {
    if (!m_printerChoice.TakeChoice()) {
        // Browsing is no choice: the printer shown before is the one that stays open.
        const int shown = FindPrinterInList(m_printerShownAtDrop);
        if (shown != m_printerList.GetCurSel()) {
            DIAG_TRACE(L"The printer list closed without a choice\n");
            m_printerList.SetCurSel(shown);
        }
    }
    if (PrinterChangeMustWait()) {
        DeferPrinterChange();
        return;
    }
    OnCbnCloseupComboPrtrSn();
}

void CTallwindDiagToolDlg::OnPrinterListSelChange() {
    // While the list is dropped a move only browses; the change that follows its
    // close-up finds the printer open already. The list is still in the middle of
    // the key or the wheel: the listing below, which refills it, waits until it is done.
    if (!m_printerList.GetDroppedState()) PostMessage(kOpenPrinterShown);
}

void CTallwindDiagToolDlg::OpenPrinterShown() {
    // A close-up left for the end of a wait opens what the list shows then.
    if (m_printerList.GetDroppedState() || m_closeUpDeferred) return;
    if (PrinterChangeMustWait()) {
        DeferPrinterChange();
        return;
    }
    const int index = m_printerList.GetCurSel();
    if (index == CB_ERR || m_printerList.GetLBText(index) == GetSelectedPrinterName()) return;
    DIAG_TRACE(L"The closed printer list moved: the printer it shows is opened\n");
    // As a visit that chose: a fresh listing, then the printer shown is opened.
    OnCbnDropdownComboPrtrSn();
    OnCbnCloseupComboPrtrSn();
}

void CTallwindDiagToolDlg::OnCbnCloseupComboPrtrSn() {
    // Whether a printer is lost is decided from a finished listing only, and one
    // open at a time.
    if (ListOperationRunning()) {
        m_closeUpDeferred = true;
        return;
    }
    m_closeUpDeferred = false;
    CString name = GetSelectedPrinterName();
    int index = m_printerList.GetCurSel();
    if (index == CB_ERR) {
        name = m_app.GetLastSelectedPrinter();
        index = FindPrinterInList(name);
    }
    if (index >= 0) {
        const CString selected = m_printerList.GetLBText(index);
        DIAG_TRACE(L"Selected printer: %s\n", static_cast<const wchar_t*>(selected));
        m_printerList.SetCurSel(index);
        m_app.SetLastSelectedPrinter(selected);
        SetSelectedPrinterName(selected);
        OpenSelectedPrinter(selected);
    } else if (!name.IsEmpty()) {
        CString text;
        text.Format(LoadText(IDS_COMMUNICATION_LOST), static_cast<const wchar_t*>(name));
        ShowMessage(text, MSGKIND_ALERT);
    }
}

void CTallwindDiagToolDlg::OpenSelectedPrinter(const CString& name) {
    if (name != m_app.GetLastSelectedPrinter()) ReplacePrinterInList(name);
    RunWait(kRequestWaitMs, false, WM_OPEN_PRINTER_TASK);
    if (IsPrinterSelected()) {
        if (IsStatusPanelOpen()) PostRequest(WM_RESUME_POLLING, nullptr);
        m_tabCtrl.RefreshPages(false);
    } else {
        PostRequest(WM_SUSPEND_POLLING, nullptr);
    }
    AfxGetApp()->EnableWaitCursor(false);
}

// ---------------------------------------------------------------------------
// Buttons

void CTallwindDiagToolDlg::OnBnClickedRefresh() {
    // A tab switched while the printers are listed or one is opened: the page is
    // refreshed once that is over, against the list it gives.
    if (ListOperationRunning()) {
        m_refreshDeferred = true;
        return;
    }
    CWnd* button = GetDlgItem(IDC_REFRESH);
    if (button) button->EnableWindow(FALSE);
    ShowMessage(CString(), MSGKIND_CLEAR);
    const bool wasSelected = IsPrinterSelected();
    ClearDisplay();
    RequestEnumeratePrinters();
    if (m_printerList.GetCount() > 0) {
        FitPrinterListWidth();
        WaitHandlingSentMessages(kSettleMs);
        OnCbnCloseupComboPrtrSn();
    }
    if (!IsPrinterSelected()) {
        if (wasSelected) {
            CString text;
            text.Format(LoadText(IDS_COMMUNICATION_LOST),
                        static_cast<const wchar_t*>(m_app.GetLastSelectedPrinter()));
            ShowMessage(text, MSGKIND_ERROR);
        } else {
            m_tabCtrl.RefreshPages(false);
            ShowMessageId(IDS_NO_PRINTER_SELECTED, MSGKIND_ALERT);
        }
    }
    button = GetDlgItem(IDC_REFRESH);
    if (button) button->EnableWindow(TRUE);
}

void CTallwindDiagToolDlg::OnBnClickedResetPrinter() {
    ShowMessage(CString(), MSGKIND_CLEAR);
    if (!IsPrinterSelected()) {
        ShowMessageId(IDS_NO_PRINTER_SELECTED, MSGKIND_ALERT);
        return;
    }
    ClearDisplay();
    if (IsStatusPanelOpen()) {
        PostRequest(WM_RESUME_POLLING, nullptr);
        WaitHandlingSentMessages(kSettleMs);
    }
    CResetPrinterDlg reset(m_taskThreadId, this);
    reset.SetTimeout(m_resetTimeoutMs);
    if (reset.DoModal(false) == IDOK) {
        OnCbnDropdownComboPrtrSn();
        OnCbnCloseupComboPrtrSn();
        ShowMessageId(IDS_PRINTER_RESET_COMPLETE, MSGKIND_SUCCESS);
        if (m_tabCtrl.GetCurrentPageId() == kTestsPageId) m_tabCtrl.ResetCurrentPage();
    } else {
        CString text;
        text.Format(LoadText(IDS_COMMUNICATION_LOST),
                    static_cast<const wchar_t*>(m_app.GetLastSelectedPrinter()));
        ShowMessage(text, MSGKIND_ERROR);
    }
}

void CTallwindDiagToolDlg::OnBnClickedLogToFile() {
    ShowMessage(CString(), MSGKIND_CLEAR);
    m_logToFile = IsDlgButtonChecked(IDC_LOG_TO_FILE) == BST_CHECKED ? 1 : 0;
    if (m_taskThreadId != 0)
        PostTaskRequest<WM_SET_LOGGING_TASK>(m_taskThreadId, m_hWnd, m_logToFile);
}

void CTallwindDiagToolDlg::OnAbout() {
    ShowMessage(CString(), MSGKIND_CLEAR);
    AppVersions versions;
    m_app.GetAppVersions(versions);
    CAboutDlg about(versions, this);
    about.DoModal();
}

// ---------------------------------------------------------------------------
// Status display

void CTallwindDiagToolDlg::SetStatusCaption(const CString& text, COLORREF color) {
    m_statusCaption.SetText(text, color);
}

void CTallwindDiagToolDlg::ShowPrinterState(uint32_t status) {
    m_host->ShowPrinterState(status);
}

void CTallwindDiagToolDlg::ShowMediaStatus(const MediaStatus& media, bool failed) {
    const bool blank = failed || (m_printerList.GetSafeHwnd() && m_printerList.GetDroppedState());
    const MediaFields fields = DecodeMediaStatus(media, blank, LoadTextOf);
    for (const std::wstring& trace : fields.traces) DIAG_TRACE(L"%s", trace.c_str());
    const std::wstring* texts[] = {&fields.ribbonType, &fields.ribbonRemaining, &fields.paperWidth,
                                   &fields.paperRemaining};
    for (size_t i = 0; i < std::size(kMediaFieldIds); ++i)
        if (const HWND field = ::GetDlgItem(m_hWnd, kMediaFieldIds[i]))
            ::SetWindowTextW(field, texts[i]->c_str());
}

void CTallwindDiagToolDlg::ShowSensorStatus(const SensorStatus& sensors, bool failed) {
    if (failed) {
        ClearStatusPanel();
        return;
    }
    const SensorPanel panel = DecodeSensorStatus(sensors, false, LoadTextOf);
    for (const std::wstring& trace : panel.traces) DIAG_TRACE(L"%s", trace.c_str());
    for (size_t i = 0; i < panel.fields.size(); ++i)
        m_statusFields[i].SetText(CString(panel.fields[i].value.text), panel.fields[i].value.color);
}

void CTallwindDiagToolDlg::ClearStatusPanel() {
    const HWND caption = m_statusCaption.GetSafeHwnd();
    if (!caption || !::IsWindowVisible(caption)) return;
    for (CStaticClr& field : m_statusFields) field.SetText(CString(), kTextBlack);
}

void CTallwindDiagToolDlg::ClearDisplay() {
    ShowMessage(CString(), MSGKIND_CLEAR);
    for (CStaticClr& field : m_statusFields) field.SetText(CString(), kTextBlack);
    for (int id : kMediaFieldIds)
        if (const HWND field = ::GetDlgItem(m_hWnd, id)) ::SetWindowTextW(field, L"");
    if (m_printerState.GetSafeHwnd()) m_printerState.SetWindowText(L"");
    m_tabCtrl.ClearCurrentPage();
}

void CTallwindDiagToolDlg::OnBnClickedStatusPanel() {
    ShowMessage(CString(), MSGKIND_CLEAR);
    CRect dialog;
    GetWindowRect(&dialog);
    CRect groupBox;
    m_statusCaption.GetWindowRect(&groupBox);
    PanelPlacement placement;
    if (IsStatusPanelOpen()) {
        m_panelOpen = 0;
        placement = ClosedPanelPlacement(ToScreenRect(dialog), ToScreenRect(groupBox));
        PostRequest(WM_SUSPEND_POLLING, nullptr);
    } else {
        m_panelOpen = 1;
        if (IsPrinterSelected()) {
            PostRequest(WM_RESUME_POLLING, nullptr);
        } else {
            PostRequest(WM_SUSPEND_POLLING, nullptr);
            ShowMessageId(IDS_NO_PRINTER_SELECTED, MSGKIND_ALERT);
        }
        RECT workArea{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
        placement = OpenPanelPlacement(ToScreenRect(dialog), ToScreenRect(groupBox),
                                       ToScreenRect(workArea));
    }
    const ScreenRect& to = placement.dialog;
    MoveWindow(CRect(static_cast<int>(to.left), static_cast<int>(to.top),
                     static_cast<int>(to.right), static_cast<int>(to.bottom)),
               TRUE);
    SetDlgItemText(IDC_STATUS_PANEL, LoadText(placement.buttonTextId));
}

// ---------------------------------------------------------------------------
// Keyboard, service mode and tabs

namespace {

// Behind a modal dialog (or while another window is active) the keys are not the
// main window's: service mode and the selected page stay as they are.
bool AcceleratorsApply(HWND mainWindow) {
    return ::GetActiveWindow() == mainWindow && ::IsWindowEnabled(mainWindow);
}

}  // namespace

// A mouse button pressed while a closed drop-down list holds the mouse. Wine's lists
// can keep it after a release that a wait of the program took; the click would then
// go to the hidden list, which swallows it (or drops itself open).
static bool PressedOnAClosedList(const MSG& msg) {
    const bool press = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                       msg.message == WM_MBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK;
    if (!press || !msg.hwnd || msg.hwnd != ::GetCapture() || ::IsWindowVisible(msg.hwnd))
        return false;
    wchar_t className[16] = {};
    ::GetClassNameW(msg.hwnd, className, 16);
    return std::wstring_view(className) == L"ComboLBox";
}

BOOL CTallwindDiagToolDlg::PreTranslateMessage(MSG* pMsg) {
    m_printerChoice.OnKey(*pMsg, m_printerList.GetSafeHwnd());
    if (PressedOnAClosedList(*pMsg)) {
        // The list lets the mouse go, and the click goes where it was aimed.
        DIAG_TRACE(L"A closed list held the mouse; the click goes to the window under it\n");
        ::ReleaseCapture();
        const HWND under = ::WindowFromPoint(pMsg->pt);
        if (!m_reportRunning && under &&
            ::GetWindowThreadProcessId(under, nullptr) == ::GetCurrentThreadId()) {
            POINT at = pMsg->pt;
            ::ScreenToClient(under, &at);
            ::PostMessageW(under, pMsg->message, pMsg->wParam, MAKELPARAM(at.x, at.y));
        }
        return TRUE;
    }
    if (m_reportRunning) {
        // Its keys and clicks the wait gate holds.
        AfxGetApp()->RestoreWaitCursor();
    } else if (pMsg->message == WM_KEYDOWN && IsWindowVisible()) {
        const WPARAM key = pMsg->wParam;
        // A dropped list takes Enter as its choice and Escape as its cancel, and
        // the page's own rules have let them through.
        if ((key == VK_ESCAPE || key == VK_RETURN) && IsDroppedListFocused())
            return CDialog::PreTranslateMessage(pMsg);
        if (key == VK_ESCAPE) return TRUE;
        if (AcceleratorsApply(m_hWnd) && m_hAccelTable &&
            ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, pMsg))
            return TRUE;
        // An arrow on the closed printer list moves it, as every other key and the
        // wheel do: that is a choice, and the printer it shows is opened.
        const HWND focus = ::GetFocus();
        const bool listClosed =
            focus && focus == m_printerList.GetSafeHwnd() && !m_printerList.GetDroppedState();
        if (key == VK_RETURN) {
            if (listClosed) return TRUE;
            for (int id : kEnterClickButtons) {
                const HWND button = ::GetDlgItem(m_hWnd, id);
                if (button && button == focus) {
                    ::SendMessageW(button, BM_CLICK, 0, 0);
                    return TRUE;
                }
            }
        }
    }
    return AcceleratorsApply(m_hWnd) ? CDialog::PreTranslateMessage(pMsg) : FALSE;
}

void CTallwindDiagToolDlg::OnToggleServiceMode() {
    if (m_serviceMode) {
        m_serviceMode = 0;
        m_tabCtrl.LeaveServiceMode();
        Invalidate(TRUE);
        ShowMessageId(IDS_SERVICE_MODE_DISABLED, MSGKIND_INFO);
        return;
    }
    const HWND focus = ::GetFocus();
    CQXPasswdDlg password(this);
    password.DoModal();
    if (password.m_accepted) {
        m_serviceMode = 1;
        m_tabCtrl.EnterServiceMode();
        Invalidate(TRUE);
        ShowMessageId(IDS_SERVICE_MODE_ENABLED, MSGKIND_INFO);
    }
    if (CanTakeFocus(focus)) ::SetFocus(focus);
}

// ---------------------------------------------------------------------------
// Exit

// A close that comes while any modal loop runs above the main dialog (a wait, a
// dialog such as About, a message box, a file dialog) is taken once that loop has
// returned: closing destroys the pages, and code of a page may still be running
// beneath it. A report being written (its steps run between loops) is finished first,
// and so is the start, until the dialog shows.
bool CTallwindDiagToolDlg::CloseMustWait() const {
    // Until the dialog shows, it is starting: the splash's listing and open run.
    return !IsWindowVisible() || AfxModalLoopRunsAbove(m_hWnd) ||
           (m_report && m_report->IsRunning());
}

bool CTallwindDiagToolDlg::FirmwareUpdating() {
    auto* firmware = dynamic_cast<CUpdateFirmwareTab*>(m_tabCtrl.GetPage(kUpdateFirmwarePage));
    return firmware && firmware->IsUpdating();
}

void CTallwindDiagToolDlg::SetReportRunning(bool running) {
    m_reportRunning = running;
    if (!running && m_hWnd) ::ShutdownBlockReasonDestroy(m_hWnd);
}

BOOL CTallwindDiagToolDlg::OnQueryEndSession() {
    // Windows' way: the session waits, showing why, while what the program writes
    // (the printer's firmware, the report the technician saved) is still being written.
    UINT reason = 0;
    if (FirmwareUpdating())
        reason = IDS_SESSION_END_FIRMWARE;
    else if (m_report && m_report->IsRunning())
        reason = IDS_SESSION_END_REPORT;
    DIAG_TRACE(L"WM_QUERYENDSESSION: %s\n", reason ? L"refused" : L"agreed");
    if (reason == 0) {
        ::ShutdownBlockReasonDestroy(m_hWnd);
        return TRUE;
    }
    if (!::ShutdownBlockReasonCreate(m_hWnd, LoadText(reason)))
        DIAG_TRACE(L"ShutdownBlockReasonCreate: %lu\n", GetLastError());
    return FALSE;
}

void CTallwindDiagToolDlg::OnEndSession(bool ending) {
    DIAG_TRACE(L"WM_ENDSESSION: %s\n", ending ? L"the session ends" : L"the session goes on");
    // The process ends once this returns, whichever loop runs beneath: the printers and
    // the settings are left now as the exit leaves them.
    if (ending) CloseDependencies();
}

void CTallwindDiagToolDlg::CloseDependencies() {
    if (m_dependenciesClosed) return;
    m_dependenciesClosed = true;
    PostRequest(WM_SUSPEND_POLLING, nullptr);
    ShowMessageId(IDS_CLOSING, MSGKIND_INFO);
    m_app.SaveSettings();
    m_tabCtrl.RestorePrinterIfTesting();
    // The thread closes the printer as it ends.
    TerminateTaskThread();
}

void CTallwindDiagToolDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kDeferredPrinterChangeTimer) {
        RunDeferredPrinterChange();
        return;
    }
    if (nIDEvent != kDeferredCloseTimer) {
        CDialog::OnTimer(nIDEvent);
        return;
    }
    if (CloseMustWait()) return;
    KillTimer(kDeferredCloseTimer);
    PostMessage(WM_CLOSE);
}

void CTallwindDiagToolDlg::OnClose() {
    // The question open answers every close that comes while it is asked.
    if (m_exitQuestionOpen) {
        DIAG_TRACE(L"OnClose: the exit question is open already\n");
        return;
    }
    if (m_hWnd && CloseMustWait()) {
        DIAG_TRACE(L"OnClose: a modal loop or a report runs, the close waits for it\n");
        SetTimer(kDeferredCloseTimer, kDeferredCloseCheckMs);
        return;
    }
    // Power or connection lost mid-update can leave the printer without firmware.
    if (FirmwareUpdating()) return;
    // A close left waiting for a loop is answered by this question too.
    KillTimer(kDeferredCloseTimer);
    CExitDlg question(this);
    m_exitQuestionOpen = true;
    const INT_PTR answer = question.DoModal();
    m_exitQuestionOpen = false;
    if (answer != IDYES) return;
    CloseDependencies();
    if (m_tabCtrl.GetSafeHwnd()) m_tabCtrl.DestroyWindow();
    ShowWindow(SW_HIDE);
    EndDialog(IDCANCEL);
}
