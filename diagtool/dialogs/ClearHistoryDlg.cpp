/*
 * Runs two stages in one window: a selection stage with the tick boxes and a confirmation stage
 * with Yes and No, switched by showing one set of controls and hiding the other. Clear builds the
 * confirmation text, and Yes posts the ticked bits to the task thread and sets m_busy. From then
 * until the reply, keyboard and mouse input is swallowed. The reply comes back as a window message
 * to OnClearReply, which either returns to the confirmation or keeps the choice and lets OnOK end
 * the dialog.
 */
#include "dialogs/ClearHistoryDlg.h"

#include <iterator>

#include "resource.h"
#include "task/TaskRequests.h"

namespace {

// One row ties a tick box to its request bit and its confirmation line, so the loops over kOptions
// keep the three in step.
struct ClearOption {
    int checkBoxId;
    uint32_t bit;
    UINT confirmationLineId;
};

// In the order the confirmation lists them.
constexpr ClearOption kOptions[] = {
    {IDC_CLR_ERROR_HISTORY, CClearHistoryDlg::kErrorHistory, IDS_CLEAR_LINE_ERROR_HISTORY},
    {IDC_CLR_PRINT_COUNTS, CClearHistoryDlg::kPrintCounts, IDS_CLEAR_LINE_PRINT_COUNTS},
    {IDC_CLR_PAPER_USE, CClearHistoryDlg::kPaperUse, IDS_CLEAR_LINE_PAPER_USE},
    {IDC_CLR_CUTTER_ACTUATIONS, CClearHistoryDlg::kCutterActuations,
     IDS_CLEAR_LINE_CUTTER_ACTUATIONS},
};

constexpr int kSelectionControls[] = {IDC_CLR_ERROR_HISTORY, IDC_CLR_PRINT_COUNTS,
                                      IDC_CLR_PAPER_USE,     IDC_CLR_CUTTER_ACTUATIONS,
                                      IDC_CLR_CANCEL,        IDC_CLR_CLEAR};
constexpr int kConfirmationControls[] = {IDC_CLR_ICON, IDC_CLR_TEXT, IDC_CLR_YES, IDC_CLR_NO};

// Disabling goes with hiding, as a control that is only hidden could still answer its mnemonic.
// The reverse holds too: showing a control enables it again, whatever disabled it before.
void ShowControl(HWND dialog, int id, bool show) {
    HWND control = ::GetDlgItem(dialog, id);
    if (!control) return;
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    ::EnableWindow(control, show);
}

bool IsInputMessage(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK);
}

}  // namespace

CClearHistoryDlg::CClearHistoryDlg(DWORD taskThreadId, UserPreferences& settings, CWnd* pParent)
    : CDialog(IDD_CLEAR_HISTORY, pParent), m_taskThreadId(taskThreadId), m_settings(settings) {
    for (const ClearOption& option : kOptions)
        OnCommandId(option.checkBoxId, [this, id = option.checkBoxId] {
            // Clearing the print counters always clears the error history.
            if (id == IDC_CLR_PRINT_COUNTS && IsDlgButtonChecked(IDC_CLR_PRINT_COUNTS))
                CheckDlgButton(IDC_CLR_ERROR_HISTORY, BST_CHECKED);
            UpdateClearButton();
        });
    // The buttons have ids of their own, so IDOK and IDCANCEL from the dialog manager reach OnOK
    // and OnCancel, which check the state first.
    OnCommandId(IDC_CLR_CLEAR, [this] { OnClear(); });
    OnCommandId(IDC_CLR_NO, [this] { ShowSelectionStage(); });
    OnCommandId(IDC_CLR_YES, [this] { OnYes(); });
    OnCommandId(IDC_CLR_CANCEL, [this] { EndDialog(IDCANCEL); });
    OnMessage(WM_CLEAR_HISTORY_TASK_DONE,
              [this](WPARAM failed, LPARAM) { return OnClearReply(failed); });
}

BOOL CClearHistoryDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SendDlgItemMessageW(m_hWnd, IDC_CLR_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_EXCLAMATION)), 0);
    const uint32_t stored = m_settings.ClearHistoryOptions;
    for (const ClearOption& option : kOptions)
        CheckDlgButton(option.checkBoxId, (stored & option.bit) ? BST_CHECKED : BST_UNCHECKED);
    ShowSelectionStage();
    return FALSE;  // the focus is on Cancel
}

// Reads the boxes themselves, which keep their ticks while hidden, so it also works in the
// confirmation stage. Error history and print counts ticked give 1 | 2 = 3.
uint32_t CClearHistoryDlg::CheckedOptions() const {
    uint32_t options = 0;
    for (const ClearOption& option : kOptions)
        if (IsDlgButtonChecked(option.checkBoxId)) options |= option.bit;
    return options;
}

void CClearHistoryDlg::UpdateClearButton() {
    if (CWnd* clear = GetDlgItem(IDC_CLR_CLEAR)) clear->EnableWindow(CheckedOptions() != 0);
}

void CClearHistoryDlg::ShowSelectionStage() {
    for (int id : kConfirmationControls) ShowControl(m_hWnd, id, false);
    for (int id : kSelectionControls) ShowControl(m_hWnd, id, true);
    // Must follow the loops: ShowControl has just enabled Clear, even if no box is ticked.
    UpdateClearButton();
    // WM_NEXTDLGCTL moves the default button along with the focus, which a plain SetFocus would
    // not do.
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, IDC_CLR_CANCEL)),
                TRUE);
}

void CClearHistoryDlg::ShowConfirmationStage() {
    for (int id : kSelectionControls) ShowControl(m_hWnd, id, false);
    for (int id : kConfirmationControls) ShowControl(m_hWnd, id, true);
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, IDC_CLR_NO)), TRUE);
}

void CClearHistoryDlg::OnClear() {
    // Ticked lines are packed to the front and the rest stay empty, so the format gets four
    // strings in any case. With only paper use and cutter actuations ticked, lines[0] and lines[1]
    // are filled and lines[2] and lines[3] are empty.
    CString lines[std::size(kOptions)];
    size_t used = 0;
    for (const ClearOption& option : kOptions)
        if (IsDlgButtonChecked(option.checkBoxId))
            lines[used++].LoadString(option.confirmationLineId);
    CString format;
    format.LoadString(IDS_CLEAR_HISTORY_CONFIRM);
    CString text;
    text.Format(format, static_cast<const wchar_t*>(lines[0]),
                static_cast<const wchar_t*>(lines[1]), static_cast<const wchar_t*>(lines[2]),
                static_cast<const wchar_t*>(lines[3]));
    SetDlgItemText(IDC_CLR_TEXT, text);
    ShowConfirmationStage();
}

// The wait cursor is counted, so each +1 needs its -1. The m_busy checks in OnYes and OnClearReply
// keep the calls in pairs.
void CClearHistoryDlg::SetBusy(bool busy) {
    m_busy = busy;
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(busy ? 1 : -1);
}

void CClearHistoryDlg::OnYes() {
    if (m_busy) return;
    // Taken once here, so that the choice stored after success is the one that was sent.
    m_options = CheckedOptions();
    SetBusy(true);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_CLR_YES), FALSE);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_CLR_NO), FALSE);
    // A request that could not be posted gets no reply, so the failure path is run directly; it
    // ends the busy state and enables Yes and No again.
    if (!PostTaskRequest<WM_CLEAR_HISTORY_TASK>(m_taskThreadId, m_hWnd, m_options)) OnClearReply(1);
}

LRESULT CClearHistoryDlg::OnClearReply(WPARAM failed) {
    if (!m_busy) return 0;
    SetBusy(false);
    if (failed != 0) {
        ShowConfirmationStage();
        return 0;
    }
    m_settings.ClearHistoryOptions = m_options;
    m_cleared = true;
    // Posted, so the dialog ends through OnOK after this handler has returned; m_cleared must be
    // set by then.
    PostMessage(WM_COMMAND, IDOK);
    return 0;
}

void CClearHistoryDlg::OnOK() {
    // Only a clear that succeeded ends the dialog with IDOK.
    if (m_cleared) EndDialog(IDOK);
}

void CClearHistoryDlg::OnCancel() {
    if (!m_busy) EndDialog(IDCANCEL);
}

BOOL CClearHistoryDlg::PreTranslateMessage(MSG* pMsg) {
    if (m_busy) {
        // Other messages must still pass, or the window would not be painted while it waits.
        if (!IsInputMessage(pMsg->message)) return CDialog::PreTranslateMessage(pMsg);
        if (CWinApp* app = AfxGetApp()) app->RestoreWaitCursor();
        return TRUE;
    }
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
        const int focusId = ::GetDlgCtrlID(::GetFocus());
        const bool clickable = focusId == IDC_CLR_ERROR_HISTORY ||
                               focusId == IDC_CLR_PRINT_COUNTS || focusId == IDC_CLR_PAPER_USE ||
                               focusId == IDC_CLR_CUTTER_ACTUATIONS || focusId == IDC_CLR_NO ||
                               focusId == IDC_CLR_YES;
        // The parent is checked too, since a control of another window may have the same id.
        if (clickable && ::GetParent(::GetFocus()) == m_hWnd) {
            ::SendMessageW(::GetFocus(), BM_CLICK, 0, 0);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}
