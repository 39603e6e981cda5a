/*
 * Paints a plain grid cell and measures the space its text needs. Draw fills the background, adds
 * the text and then the focus rectangle, and the grid's auto-sizing calls GetCellExtent. Both work
 * with the font the grid has already selected into the device context.
 */
#include "platform/gridctrl/GridCell.h"

#include <algorithm>

#include "platform/gridctrl/GridCtrl.h"

void CGridCellBase::DrawBackAndText(CGridCtrl& grid, HDC hDC, const RECT& rect,
                                    const RECT& textRect) {
    COLORREF back;
    COLORREF text;
    // Fixed wins over selected, and selected wins over the cell's own colours, so a coloured cell
    // shows the system highlight while it is selected.
    if (IsFixed()) {
        back = m_crBack != CLR_DEFAULT ? m_crBack : grid.GetFixedBkColor();
        text = m_crText != CLR_DEFAULT ? m_crText : GetSysColor(COLOR_BTNTEXT);
    } else if (IsSelected()) {
        back = GetSysColor(COLOR_HIGHLIGHT);
        text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
        back = m_crBack != CLR_DEFAULT ? m_crBack : grid.GetTextBkColor();
        text = m_crText != CLR_DEFAULT ? m_crText : grid.GetTextColor();
    }
    CBrush brush(back);
    ::FillRect(hDC, &rect, brush);
    if (IsFixed()) {
        RECT edge = rect;
        ::DrawEdge(hDC, &edge, BDR_RAISEDINNER, BF_RECT);
    }
    if (m_text.IsEmpty()) return;
    ::SetBkMode(hDC, TRANSPARENT);
    ::SetTextColor(hDC, text);
    RECT textArea = textRect;
    ::InflateRect(&textArea, -grid.GetMargin(), 0);
    UINT format = m_nFormat;
    // Vertical alignment needs a single line.
    if (format & (DT_VCENTER | DT_BOTTOM)) format |= DT_SINGLELINE;
    ::DrawTextW(hDC, m_text, m_text.GetLength(), &textArea, format | DT_NOPREFIX);
}

void CGridCellBase::Draw(CGridCtrl& grid, HDC hDC, int, int, const RECT& rect) {
    RECT textRect = rect;
    ::InflateRect(&textRect, 0, -1);
    DrawBackAndText(grid, hDC, rect, textRect);
    // The rectangle shows only while the grid has the keyboard focus, which is why the grid
    // repaints when it gains or loses it.
    if (IsFocused() && !IsFixed() && ::GetFocus() == grid.m_hWnd) {
        RECT focus = rect;
        ::InflateRect(&focus, -1, -1);
        ::DrawFocusRect(hDC, &focus);
    }
}

CSize CGridCellBase::GetCellExtent(CGridCtrl& grid, HDC hDC) {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(hDC, &metrics);
    RECT rect{0, 0, 0, 0};
    if (!m_text.IsEmpty())
        ::DrawTextW(hDC, m_text, m_text.GetLength(), &rect,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // An empty cell still gets the height of one text line.
    const int height = std::max<int>(rect.bottom - rect.top, metrics.tmHeight);
    // The extra pixel of width is the grid line: text 40 wide with a margin of 3 needs 40 + 6 + 1
    // = 47.
    return CSize(rect.right - rect.left + 2 * grid.GetMargin() + 1, height + 2 * grid.GetMargin());
}

BOOL CGridCellBase::OnClick(CGridCtrl&, int, int, CPoint) {
    return FALSE;
}

BOOL CGridCellBase::OnSpace(CGridCtrl&, int, int) {
    return FALSE;
}
