/*
 * Lays out, draws and operates a row of buttons inside one grid cell. Draw and OnClick both take
 * their rectangles from GetButtonRect, so a click lands where the button was painted. A click or
 * the space bar ends in Press, which changes the state bits in m_buttons; repainting is left to
 * the grid.
 */
#include "platform/gridctrl/GridBtnCell.h"

#include <algorithm>

#include "platform/gridctrl/GridCtrl.h"

// Replaces button nWhich entirely, for indexes 0 to 16. Gaps are filled with unchecked check
// boxes: index 2 on an empty cell makes three buttons, the first two being such fillers.
BOOL CGridBtnCell::SetupBtns(int nWhich, UINT nType, UINT nState, CTL_ALIGN align, int nWidth,
                             LPCWSTR text) {
    if (nWhich < 0 || nWhich > 16) return FALSE;
    if (static_cast<size_t>(nWhich) >= m_buttons.size())
        m_buttons.resize(nWhich + 1, Button{DFC_BUTTON, DFCS_BUTTONCHECK, CTL_ALIGN_LEFT, 0, L""});
    m_buttons[nWhich] = Button{nType, nState, align, nWidth, text ? text : L""};
    return TRUE;
}

UINT CGridBtnCell::GetDrawCtlType(int nWhich) const {
    return nWhich >= 0 && nWhich < GetDrawCtlNbr() ? m_buttons[nWhich].type : 0;
}

UINT CGridBtnCell::GetDrawCtlState(int nWhich) const {
    return nWhich >= 0 && nWhich < GetDrawCtlNbr() ? m_buttons[nWhich].state : 0;
}

// Replaces all the state bits, so the caller must pass the button's kind along with DFCS_CHECKED.
// Other radio buttons are not cleared here, and a missing index is ignored.
void CGridBtnCell::SetDrawCtlState(int nWhich, UINT nState) {
    if (nWhich >= 0 && nWhich < GetDrawCtlNbr()) m_buttons[nWhich].state = nState;
}

CRect CGridBtnCell::GetButtonRect(int nWhich, const RECT& cellRect) const {
    if (nWhich < 0 || nWhich >= GetDrawCtlNbr()) return CRect();
    // Buttons sit side by side in their order, each aligned in its share.
    const CRect cell(cellRect);
    // The count is not zero here, since the index check above has passed. With two buttons in a
    // cell from 0 to 100 the share is 50 and button 1 gets 50 to 100; a 13 pixel wide button
    // starts at 52 when left aligned, 68 centred and 85 right aligned.
    const int share = cell.Width() / GetDrawCtlNbr();
    const CRect slot(cell.left + share * nWhich, cell.top, cell.left + share * (nWhich + 1),
                     cell.bottom);
    const Button& button = m_buttons[nWhich];
    const bool box = (button.state & (DFCS_BUTTONCHECK | DFCS_BUTTONRADIO)) != 0 &&
                     (button.state & DFCS_BUTTONPUSH) == 0;
    const int width = std::min(button.width > 0 ? button.width : BoxSize(), slot.Width());
    const int height = box ? std::min(BoxSize(), slot.Height()) : slot.Height() - 2;
    int left = slot.left + 2;
    if (button.align == CTL_ALIGN_CENTER) left = slot.left + (slot.Width() - width) / 2;
    if (button.align == CTL_ALIGN_RIGHT) left = slot.right - width - 2;
    const int top = slot.top + (slot.Height() - height) / 2;
    return CRect(left, top, left + width, top + height);
}

void CGridBtnCell::Draw(CGridCtrl& grid, HDC hDC, int nRow, int nCol, const RECT& rect) {
    // The text is drawn beside the buttons, so draw the background without it.
    const CString text = GetText();
    SetText(L"");
    CGridCell::Draw(grid, hDC, nRow, nCol, rect);
    SetText(text);
    for (int i = 0; i < GetDrawCtlNbr(); ++i) {
        CRect box = GetButtonRect(i, rect);
        ::DrawFrameControl(hDC, &box, m_buttons[i].type, m_buttons[i].state);
        if (!m_buttons[i].text.IsEmpty()) {
            RECT label{box.right + 3, rect.top, rect.right, rect.bottom};
            if (m_buttons[i].state & DFCS_BUTTONPUSH) label = box;
            ::SetBkMode(hDC, TRANSPARENT);
            ::DrawTextW(hDC, m_buttons[i].text, m_buttons[i].text.GetLength(), &label,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                            ((m_buttons[i].state & DFCS_BUTTONPUSH) ? DT_CENTER : DT_LEFT));
        }
    }
}

CSize CGridBtnCell::GetCellExtent(CGridCtrl& grid, HDC hDC) {
    CSize extent = CGridCell::GetCellExtent(grid, hDC);
    int width = 0;
    for (const Button& button : m_buttons)
        width += (button.width > 0 ? button.width : BoxSize()) + 4;
    // The extra pixel is for the grid line. Two default boxes need 2 * (13 + 4) + 1 = 35.
    extent.cx = std::max<LONG>(extent.cx, width + 1);
    extent.cy = std::max<LONG>(extent.cy, BoxSize() + 4);
    return extent;
}

BOOL CGridBtnCell::OnClick(CGridCtrl& grid, int nRow, int nCol, CPoint pointInCell) {
    RECT cellRect;
    if (!grid.GetCellRect(nRow, nCol, &cellRect)) return FALSE;
    // One pixel less each way, because DrawGrid keeps the last column and row of pixels for the
    // grid line and hands Draw the rest.
    const CRect local(0, 0, cellRect.right - cellRect.left - 1, cellRect.bottom - cellRect.top - 1);
    for (int i = 0; i < GetDrawCtlNbr(); ++i) {
        if (!GetButtonRect(i, local).PtInRect(pointInCell)) continue;
        Press(m_buttons[i]);
        return TRUE;
    }
    return FALSE;
}

BOOL CGridBtnCell::OnSpace(CGridCtrl&, int, int) {
    if (GetDrawCtlNbr() == 0) return FALSE;
    Press(m_buttons[0]);
    return TRUE;
}

// A push button keeps no state, yet its click still counts as handled. The radio buttons of a cell
// form one group: all are cleared, the pressed one included, so its check must be set after the
// loop.
void CGridBtnCell::Press(Button& button) {
    if (button.state & DFCS_BUTTONPUSH) return;
    if (button.state & DFCS_BUTTONRADIO) {
        for (Button& other : m_buttons)
            if (other.state & DFCS_BUTTONRADIO) other.state &= ~DFCS_CHECKED;
        button.state |= DFCS_CHECKED;
    } else {
        button.state ^= DFCS_CHECKED;
    }
}
