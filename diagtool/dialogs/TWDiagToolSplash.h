// The start-up splash: "Launching <program>. Please wait...", shown modeless by
// the main dialog while it starts.
#pragma once

#include "platform/afx/afx.h"
#include "resource.h"

class CTWDiagToolSplash : public CDialog {
  public:
    explicit CTWDiagToolSplash(CWnd* pParent = nullptr) : CDialog(IDD_SPLASH, pParent) {}

  protected:
    BOOL OnInitDialog() override;
};
