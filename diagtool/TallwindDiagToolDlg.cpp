/*
 * Runs the main window: it creates the SDK's Printer object and wires commands and messages to
 * small handlers. The constructor registers the handlers and loads the icon, while the system
 * menu, caption and accelerators wait for OnInitDialog, when the window exists. Closing goes
 * through WM_CLOSE to OnClose, which asks first and saves the settings only after a yes.
 */
#include "diagtool/TallwindDiagToolDlg.h"

#include "diagtool/AboutDlg.h"
#include "diagtool/ExitDlg.h"
#include "diagtool/QXPasswdDlg.h"
#include "diagtool/TallwindDiagTool.h"

namespace {

// Windows uses the low four bits of a WM_SYSCOMMAND value itself, so this number keeps them zero.
// The handler masks with 0xFFF0 before comparing, so 0x0013 still matches 0x0010.
constexpr UINT kAboutSysCommand = 0x0010;
// In-process server, in-process handler, local server, remote server.
constexpr DWORD kPrinterContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

CTallwindDiagToolDlg::CTallwindDiagToolDlg(CWnd* pParent)
    : CDialog(IDD_TALLWINDDIAGTOOL_DIALOG, pParent) {
    m_printerCreation = CoCreateInstance(CLSID_Printer, nullptr, kPrinterContext, IID_IPrinter,
                                         reinterpret_cast<void**>(m_printer.put()));
    if (m_printerCreation == E_NOINTERFACE) m_printer.put();
    m_icon = static_cast<HICON>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                           IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));

    OnCommandId(IDC_ABOUT, [this] { OnAbout(); });
    // Posted rather than handled here, so the button takes the same OnClose path as the window's
    // close box.
    OnCommandId(IDC_EXIT, [this] { PostMessage(WM_CLOSE); });
    OnCommandId(ID_TOGGLE_SERVICE_MODE, [this] { OnToggleServiceMode(); });
    OnMessage(WM_SYSCOMMAND, [this](WPARAM wParam, LPARAM) {
        if ((wParam & 0xFFF0) == kAboutSysCommand) {
            OnAbout();
            return LRESULT{0};
        }
        return Default();
    });
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

CTallwindDiagToolDlg::~CTallwindDiagToolDlg() = default;

BOOL CTallwindDiagToolDlg::OnInitDialog() {
    CDialog::OnInitDialog();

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
    SetWindowText(AfxGetAppName());
    LoadAccelTable(IDR_ACCELERATORS);
    return TRUE;
}

BOOL CTallwindDiagToolDlg::PreTranslateMessage(MSG* pMsg) {
    // Escape never closes the program.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE && IsWindowVisible()) return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}

void CTallwindDiagToolDlg::OnAbout() {
    CAboutDlg about(this);
    about.DoModal();
}

// Leaving service mode needs no password; entering it does, and a dialog that was not accepted
// leaves the mode off.
void CTallwindDiagToolDlg::OnToggleServiceMode() {
    if (m_serviceMode) {
        m_serviceMode = false;
        return;
    }
    HWND focus = ::GetFocus();
    CQXPasswdDlg password(this);
    password.DoModal();
    if (password.m_accepted) m_serviceMode = true;
    // The focused window may be gone once the modal dialog ends, so the handle is tested first.
    if (focus && ::IsWindow(focus)) ::SetFocus(focus);
}

void CTallwindDiagToolDlg::OnClose() {
    CExitDlg question(this);
    if (question.DoModal() != IDYES) return;
    DiagApp().SaveSettings();
    CDialog::OnClose();
}
