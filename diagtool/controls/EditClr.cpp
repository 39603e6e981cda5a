/*
 * Shows a message when the rules object hands one back, and otherwise leaves the pane alone. The
 * colour waits in a member until CtlColor applies it at painting.
 */
#include "controls/EditClr.h"

#include "app/Texts.h"

CEditClr::CEditClr() : m_background(::GetSysColor(COLOR_BTNFACE)) {}

CEditClr::~CEditClr() = default;

void CEditClr::Show(const PaneMessage& message) {
    // Stored before the repaint that UpdateWindow forces, since CtlColor reads it then.
    m_textColor = message.color;
    Invalidate(TRUE);
    SetWindowText(message.text.c_str());
    UpdateWindow();
}

void CEditClr::SetMessage(const CString& text, int kind) {
    if (!GetSafeHwnd()) return;
    if (auto shown = m_pane.SetMessage(text.str(), kind)) Show(*shown);
}

void CEditClr::SetMessageId(UINT id, int kind) {
    if (!GetSafeHwnd()) return;
    const CString text = LoadText(id);
    // Ahead of the comparison below, so a repeated text still beeps.
    if (MessagePaneState::BeepsForMessageId(kind)) AfxBeep(800, 80);
    // The rules compare with what the window shows, which a caller may have
    // written past the pane.
    if (text == GetWindowText()) return;
    if (auto shown = m_pane.SetMessage(text.str(), kind)) Show(*shown);
}

HBRUSH CEditClr::CtlColor(HDC hDC, UINT) {
    ::SetTextColor(hDC, m_textColor);
    ::SetBkMode(hDC, TRANSPARENT);
    return static_cast<HBRUSH>(m_background.GetSafeHandle());
}
