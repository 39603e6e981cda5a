// The service-mode password dialog. Only one can be open at a time: a second one
// closes itself at once. A wrong entry costs nothing but a message.
#pragma once

#include "platform/afx/afx.h"
#include "resource.h"

class CQXPasswdDlg : public CDialog {
  public:
    explicit CQXPasswdDlg(CWnd* pParent = nullptr);
    // The Settings key whose "ServicePasswordHash" the entry is checked against.
    void SetSettingsKey(const CString& key) { m_settingsKey = key; }

    bool m_accepted = false;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDestroy() override;

  private:
    CString m_atomName = L"CQXPasswdDlg Atom Name";
    ATOM m_atom = 0;
    CString m_entry;
    CString m_settingsKey;
};
