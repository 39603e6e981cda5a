/*
 * Fills in the splash's text before the dialog first shows.
 */
#include "dialogs/TWDiagToolSplash.h"

BOOL CTWDiagToolSplash::OnInitDialog() {
    CDialog::OnInitDialog();
    CString format;
    format.LoadString(IDS_LAUNCHING);
    CString text;
    // The loaded resource is itself the format.
    text.Format(format, AfxGetAppName());
    SetDlgItemText(IDC_SPLASH_TEXT, text);
    return TRUE;
}
