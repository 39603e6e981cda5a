// "Do you want to exit the diagnostic tool?": IDYES or IDNO.
#pragma once

#include "platform/afx/afx.h"
#include "resource.h"

class CExitDlg : public CDialog {
  public:
    explicit CExitDlg(CWnd* pParent = nullptr);
    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnInitDialog() override;
};
