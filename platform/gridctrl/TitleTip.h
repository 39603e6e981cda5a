// The grid's title tip: a borderless pop-up in the tool-tip colours that shows
// a cell's whole text over the cell, and goes when the mouse leaves the cell,
// clicks or a key is pressed.
#pragma once

#include <windows.h>

#include "platform/afx/afx.h"

class CTitleTip : public CWnd {
  public:
    CTitleTip();
    // Shows text at cellRect's top-left (screen coordinates), at least as wide
    // as the text; hoverRect (screen) is where the mouse may stay.
    void Show(CWnd* pParent, const RECT& cellRect, const RECT& hoverRect, LPCWSTR text,
              HFONT hFont);
    void Hide();
    bool IsShown() const { return m_hWnd && IsWindowVisible(); }

  private:
    void ForwardMouse(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hParent = nullptr;
    HFONT m_hFont = nullptr;
    CRect m_hoverRect;
};
