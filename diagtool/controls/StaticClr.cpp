/*
 * Changes a label's text and colour as a pair and paints them at once, with CtlColor supplying the
 * stored colour.
 */
#include "controls/StaticClr.h"

#include "app/Texts.h"

CStaticClr::CStaticClr() : m_background(::GetSysColor(COLOR_BTNFACE)) {}

CStaticClr::~CStaticClr() = default;

void CStaticClr::SetText(const CString& text, COLORREF color) {
    const HWND window = GetSafeHwnd();
    if (!window || !::IsWindow(window)) return;
    if (GetWindowText() == text) return;
    // Stored before the window calls, because the repaint may read it on another thread.
    m_textColor = color;
    Invalidate(TRUE);
    SetWindowText(text);
    UpdateWindow();
}

void CStaticClr::SetTextId(UINT id, COLORREF color) {
    SetText(LoadText(id), color);
}

HBRUSH CStaticClr::CtlColor(HDC hDC, UINT) {
    ::SetTextColor(hDC, m_textColor);
    ::SetBkMode(hDC, TRANSPARENT);
    return static_cast<HBRUSH>(m_background.GetSafeHandle());
}
