/*
 * Checks the typed password against the stored hash and reports success through m_accepted and
 * IDOK. An atom with a fixed name, held from OnInitDialog to OnDestroy, marks that a dialog is
 * open.
 */
#include "dialogs/QXPasswdDlg.h"

#include <string>

#include "app/ServicePassword.h"
#include "app/UserSettings.h"

CQXPasswdDlg::CQXPasswdDlg(CWnd* pParent)
    : CDialog(IDD_PASSWORD, pParent), m_settingsKey(CUserSettings::kSettingsKey) {}

void CQXPasswdDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PASSWORD, m_entry);
}

BOOL CQXPasswdDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (FindAtomW(m_atomName))
        PostMessage(WM_CLOSE);  // a password dialog is open already
    else
        m_atom = AddAtomW(m_atomName);
    return TRUE;
}

void CQXPasswdDlg::OnOK() {
    UpdateData(TRUE);
    std::wstring entry = m_entry.str();
    // Lower-cased before the check, so capitals in the entry make no difference.
    if (!entry.empty()) CharLowerBuffW(entry.data(), static_cast<DWORD>(entry.size()));
    const bool correct = CheckServicePassword(m_settingsKey, CString(entry));
    SecureZeroMemory(entry.data(), entry.size() * sizeof(wchar_t));
    m_entry.Empty();
    if (!correct) {
        // m_entry is empty by now, so this clears the field for the next try.
        UpdateData(FALSE);
        CString text;
        CString caption;
        text.LoadString(IDS_PASSWORD_INCORRECT);
        caption.LoadString(IDS_PASSWORD_INCORRECT_CAPTION);
        MessageBox(text, caption, MB_ICONERROR);
        return;
    }
    m_accepted = true;
    EndDialog(IDOK);
}

void CQXPasswdDlg::OnDestroy() {
    // A second dialog never added the atom: its m_atom is 0, and the first one's mark stays.
    if (m_atom && FindAtomW(m_atomName)) DeleteAtom(m_atom);
    m_atom = 0;
    CDialog::OnDestroy();
}
