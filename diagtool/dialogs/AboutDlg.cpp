/*
 * Builds the box's texts in the constructor from string resources and the versions passed in; data
 * exchange then carries them to the controls. Only the title waits for OnInitDialog, as it needs
 * the window.
 */
#include "dialogs/AboutDlg.h"

namespace {

// The string resource is used as the format, so it must take exactly one wide string.
CString Formatted(UINT id, const CString& argument) {
    CString format;
    format.LoadString(id);
    CString text;
    text.Format(format, static_cast<const wchar_t*>(argument));
    return text;
}

}  // namespace

CAboutDlg::CAboutDlg(const AppVersions& versions, CWnd* pParent) : CDialog(IDD_ABOUTBOX, pParent) {
    // The members must be ready before the base OnInitDialog, which runs the first data exchange.
    CString format;
    format.LoadString(IDS_ABOUT_PROGRAM);
    m_programLine.Format(format, AfxGetAppName(),
                         static_cast<const wchar_t*>(versions.programVersion));
    m_sdkFileName = versions.sdkFileName;
    m_sdkVersion = Formatted(IDS_ABOUT_VERSION, versions.sdkVersion);
    m_converterFileName = versions.converterFileName;
    m_converterVersion = Formatted(IDS_ABOUT_VERSION, versions.converterVersion);
    // No help exists for the box.
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_ABOUT_PROGRAM, m_programLine);
    DDX_Text(pDX, IDC_ABOUT_SDK_NAME, m_sdkFileName);
    DDX_Text(pDX, IDC_ABOUT_SDK_VERSION, m_sdkVersion);
    DDX_Text(pDX, IDC_ABOUT_CONVERTER_NAME, m_converterFileName);
    DDX_Text(pDX, IDC_ABOUT_CONVERTER_VERSION, m_converterVersion);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(Formatted(IDS_ABOUT_TITLE, CString(AfxGetAppName())));
    return TRUE;
}
