// A static text (or group box caption) drawn in a colour of its own on the button
// face. The printer task thread writes these too: every window call it makes is
// carried out synchronously by the UI thread, which owns the window.
#pragma once

#include <atomic>

#include "platform/afx/afx.h"

class CStaticClr : public CStatic {
  public:
    CStaticClr();
    ~CStaticClr() override;

    // Text and colour change together, and only when the text differs from the
    // shown one: the same text in another colour keeps the old colour.
    void SetText(const CString& text, COLORREF color);
    void SetTextId(UINT id, COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }

  protected:
    HBRUSH CtlColor(HDC hDC, UINT nCtlColor) override;

  private:
    std::atomic<COLORREF> m_textColor{0};
    CBrush m_background;
};
