// The printer list: a sorted drop-down list whose list part may be wider than the
// box. The owner widens the list before it drops; this control keeps a widened
// list inside the main window by lining its right edge up with the box's.
#pragma once

#include "platform/afx/afx.h"

class CTWDTComboBox : public CComboBox {
  public:
    CTWDTComboBox();
    ~CTWDTComboBox() override;

    // The drop-down list window, once it has asked for its colours.
    HWND GetDropDownList() const { return m_listBox.GetSafeHwnd(); }

  protected:
    HBRUSH OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor) override;
    void OnDestroy() override;

  private:
    CListBox m_listBox;
};
