/*
 * Gives the tab pages their common services: report lines, messages in the host's pane, keyboard
 * handling and waiting for a printer reply. Messages and printer queries go through m_host, which
 * is null when the owner is not a TabPageHost; messages are then dropped and no printer counts as
 * selected. A command starts with StartPrinterCommand, posts its request and calls WaitFor, whose
 * modal loop lets the reply's handler run and call CloseWaitDialog. WaitFor, CloseWaitDialog and
 * LetAwaitedReplyCome share m_replyAwaited, which is true only while a reply is outstanding.
 */
#include "pages/TabDialog.h"

#include <string>

#include "app/Texts.h"
#include "report/ReportFile.h"
#include "resource.h"
#include "rules/ReportText.h"

namespace {

// The report file is an 8-bit text file in the system's code page: a character
// the code page cannot hold fails the write rather than becoming a '?'.
bool WriteReportLine(FILE* reportFile, const std::wstring& line) {
    return CReportFile::WriteLineTo(reportFile, line);
}

// A missing control, or one without a window, gives an empty text.
CString WindowText(CWnd* window) {
    CString text;
    if (window && window->GetSafeHwnd()) window->GetWindowText(text);
    return text;
}

// Check boxes and radio buttons have the class "Button" too, so Enter clicks them as well.
bool IsButton(HWND window) {
    wchar_t className[16] = {};
    return window && GetClassNameW(window, className, 16) > 0 &&
           lstrcmpiW(className, L"Button") == 0;
}

}  // namespace

bool IsDroppedListFocused() {
    const HWND focus = ::GetFocus();
    wchar_t className[16] = {};
    return focus && GetClassNameW(focus, className, 16) > 0 &&
           lstrcmpiW(className, L"ComboBox") == 0 &&
           ::SendMessageW(focus, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

CTabDialog::CTabDialog(UINT nIDTemplate, CWnd* pOwner)
    : CDialog(nIDTemplate, pOwner), m_owner(pOwner), m_host(dynamic_cast<TabPageHost*>(pOwner)) {}

bool CTabDialog::WrapReportText(FILE* reportFile, int mode, CString label, CString value,
                                bool clean) {
    // The leading :: calls the free function of the same name; without it the member would be
    // looked up instead.
    return ::WrapReportText(
        [reportFile](const std::wstring& line) { return WriteReportLine(reportFile, line); }, mode,
        label.str(), value.str(), clean);
}

bool CTabDialog::WriteReportField(FILE* reportFile, int mode, UINT labelId, UINT valueId,
                                  bool clean) {
    return WrapReportText(reportFile, mode, LoadText(labelId), LoadText(valueId), clean);
}

bool CTabDialog::WriteReportControls(FILE* reportFile, int mode, CWnd* labelWindow,
                                     CWnd* valueWindow, bool clean) {
    return WrapReportText(reportFile, mode, WindowText(labelWindow), WindowText(valueWindow),
                          clean);
}

// A hidden page stays silent, so it cannot overwrite the message of the page on view.
void CTabDialog::ShowPageMessage(const CString& text, MessageKind kind) {
    if (m_host && GetSafeHwnd() && IsWindowVisible()) m_host->ShowMessage(text, kind);
}

void CTabDialog::ShowPageMessageId(UINT stringId, MessageKind kind) {
    if (m_host && GetSafeHwnd() && IsWindowVisible()) m_host->ShowMessageId(stringId, kind);
}

bool CTabDialog::IsPrinterSelected() const {
    return m_host && m_host->IsPrinterSelected();
}

CString CTabDialog::GetSelectedPrinterName() const {
    return m_host ? m_host->GetSelectedPrinterName() : CString();
}

// Clears the old message first, so that what the pane shows afterwards belongs to this command. On
// false the user has already been told, and the caller just returns.
bool CTabDialog::StartPrinterCommand() {
    ShowPageMessage(CString(), MSGKIND_CLEAR);
    if (IsPrinterSelected()) return true;
    ShowPageMessageId(IDS_NO_PRINTER_SELECTED, MSGKIND_ALERT);
    return false;
}

BOOL CTabDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // With this style the Tab key can move from the parent dialog into the page's own controls.
    ModifyStyleEx(0, WS_EX_CONTROLPARENT);
    LoadAccelTable(IDR_ACCELERATORS);
    return TRUE;
}

void CTabDialog::OnShowWindow(BOOL bShow, UINT nStatus) {
    CDialog::OnShowWindow(bShow, nStatus);
    // Only a tab switch hides a page, and the same switch shows the next one, which
    // takes the focus from it.
    if (bShow) TakeFocus();
}

void CTabDialog::TakeFocus() {
    if (!GetSafeHwnd()) return;
    // By the controls' own styles: the page itself may not be shown yet.
    const HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE);
    ::SetFocus(first ? first : m_hWnd);
}

BOOL CTabDialog::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || !GetSafeHwnd() || !IsWindowVisible())
        return CWnd::PreTranslateMessage(pMsg);
    // A dropped list takes Enter as its choice and Escape as its cancel.
    if ((pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN) && IsDroppedListFocused())
        return FALSE;
    // Swallowed, because a dialog would otherwise take Escape as Cancel and close the page.
    if (pMsg->wParam == VK_ESCAPE) return TRUE;
    if (pMsg->wParam == VK_RETURN) {
        // Enter clicks the focused button and is swallowed in other controls, so it cannot trigger
        // the dialog's default OK.
        if (HWND focus = ::GetFocus(); IsButton(focus)) ::SendMessageW(focus, BM_CLICK, 0, 0);
        return TRUE;
    }
    // The main dialog's keys (service mode, tab switching) go to the main dialog
    // alone: it acts on them once, whichever window has the focus.
    if (m_hAccelTable && ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, pMsg)) {
        CWnd* mainWindow = m_owner ? m_owner : AfxGetMainWnd();
        if (mainWindow && mainWindow->GetSafeHwnd())
            ::PostMessageW(mainWindow->GetSafeHwnd(), pMsg->message, pMsg->wParam, pMsg->lParam);
        return TRUE;
    }
    return CWnd::PreTranslateMessage(pMsg);
}

INT_PTR CTabDialog::WaitFor(UINT reply, DWORD timeoutMs, bool showWaitCursor) {
    m_waitDialog.SetTimeout(timeoutMs);
    m_waitDialog.SetShowWaitCursor(showWaitCursor);
    // Set before the modal loop starts, as the reply can arrive at any time inside it.
    m_replyAwaited = true;
    m_awaitedReply = reply;
    m_awaitedSince = ::GetTickCount();
    m_awaitTimeoutMs = timeoutMs;
    const INT_PTR result = m_waitDialog.DoModalFor(reply);
    m_replyAwaited = false;
    return result;
}

void CTabDialog::CloseWaitDialog(UINT reply) {
    // 0 stands for whichever reply is awaited. Another reply's number leaves the flag set, so a
    // late answer to an earlier request does not end this wait.
    if (reply == 0 || reply == m_awaitedReply) m_replyAwaited = false;
    m_waitDialog.Close(reply);
}

// Handles messages until the awaited reply has come or its timeout has run out; with no reply
// outstanding it returns at once.
void CTabDialog::LetAwaitedReplyCome() {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // is 0x200, 512 ms. The 50 ms waits below let the time be tested even when no message comes.
    while (m_replyAwaited && ::GetTickCount() - m_awaitedSince < m_awaitTimeoutMs) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (m_replyAwaited && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit message was taken off the queue here, so it is posted again for the outer
            // message loop, which needs it to end.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}
