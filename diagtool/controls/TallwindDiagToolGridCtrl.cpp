/*
 * Adapts the base grid's keyboard, mouse, tip and column handling. Keys are caught in
 * PreTranslateMessage before the grid sees them, and focus that arrives by Tab or click goes
 * through OnSetFocus, which picks the cell to enter. Row tips hang on a key that InsertRow writes
 * into the item data of the row's cells and that GetTipText, SetTipText and DeleteRow read back.
 * Column resizes and double clicks on the focus cell end in FitColumns.
 */
#include "controls/TallwindDiagToolGridCtrl.h"

#include <algorithm>
#include <numeric>

CTallwindDiagToolGridCtrl::CTallwindDiagToolGridCtrl() {
    // Our dialogs create their controls for the program's module whichever module
    // the template came from (a language library included), so the class belongs
    // there.
    if (!RegisterWindowClass(AfxGetInstanceHandle())) AfxThrowResourceException();
}

// Cells of a row share one key, so a text stored through one column is found through the others.
// Overwriting a cell's item data cuts it off from the row's tip.
uint32_t CTallwindDiagToolGridCtrl::RowKey(int nRow, int nCol) const {
    return static_cast<uint32_t>(GetItemData(nRow, nCol));
}

CString CTallwindDiagToolGridCtrl::GetTipText(int nRow, int nCol) const {
    if (!m_bTipsFromTable || !GetCell(nRow, nCol)) return CString();
    const auto found = m_tipTable.find(RowKey(nRow, nCol));
    return found != m_tipTable.end() ? found->second : CString();
}

void CTallwindDiagToolGridCtrl::SetTipText(int nRow, int nCol, LPCWSTR text) {
    if (!GetCell(nRow, nCol)) return;
    m_tipTable[RowKey(nRow, nCol)] = text;
}

int CTallwindDiagToolGridCtrl::InsertRow(LPCWSTR heading, int nRow) {
    const int row = CGridCtrl::InsertRow(heading, nRow);
    // Keys are handed out only while tips come from the table, so that mode must be on before the
    // rows are inserted. The first key is 0x80000001, and deleting a row does not lower the
    // counter, so a new row does not take over an old row's text.
    if (row >= 0 && m_bTipsFromTable) {
        ++m_nLastRowKey;
        for (int col = 0; col < GetColumnCount(); ++col) SetItemData(row, col, m_nLastRowKey);
    }
    return row;
}

BOOL CTallwindDiagToolGridCtrl::DeleteRow(int nRow) {
    // The key is read before the base class removes the row, because it goes with the cells.
    if (m_bTipsFromTable && GetCell(nRow, 0)) m_tipTable.erase(RowKey(nRow, 0));
    return CGridCtrl::DeleteRow(nRow);
}

void CTallwindDiagToolGridCtrl::LeaveGrid(bool bPrevious) {
    const CCellID focus = GetFocusCell();
    ResetSelectedRange();
    Refresh();
    SendMessageToParent(focus.row, focus.col, GVN_SELCHANGED);
    // Posted, so the focus moves after the current key message is done. With FALSE as the last
    // argument, the dialog takes bPrevious as a direction and not as a window handle.
    if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageW(parent, WM_NEXTDLGCTL, bPrevious, FALSE);
}

// TRUE ends the key here; FALSE lets it go on without the base class's translation.
BOOL CTallwindDiagToolGridCtrl::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || pMsg->hwnd != m_hWnd || !IsWindowVisible())
        return CGridCtrl::PreTranslateMessage(pMsg);
    const CCellID focus = GetFocusCell();
    switch (pMsg->wParam) {
        case VK_ESCAPE:
            // Swallowed, because a dialog would take Escape as Cancel.
            return TRUE;
        case VK_RETURN: {
            POINT origin{0, 0};
            if (focus.IsValid() && GetCellOrigin(focus.row, focus.col, &origin)) {
                // A click on the cell as the mouse makes it, so the cell acts as on a click.
                const LPARAM at = MAKELPARAM(origin.x, origin.y);
                // Both messages are posted, so the cell acts only after this key has been handled.
                // Without a valid focus cell the key is simply dropped.
                PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
                Sleep(10);
                PostMessage(WM_LBUTTONUP, MK_LBUTTON, at);
            }
            return TRUE;
        }
        case VK_TAB: {
            const bool shift = GetKeyState(VK_SHIFT) < 0;
            // Only the two corner cells let Tab out. With 5 rows, 3 columns, one fixed row and no
            // fixed column, Tab leaves at (4, 2) and Shift+Tab at (1, 0).
            const CCellID last(GetRowCount() - 1, GetColumnCount() - 1);
            const CCellID first(GetFixedRowCount(), GetFixedColumnCount());
            if (!shift && focus.IsValid() && focus == last) {
                LeaveGrid(false);
                return TRUE;
            }
            if (shift && focus.IsValid() && focus == first) {
                LeaveGrid(true);
                return TRUE;
            }
            return FALSE;
        }
        case 'A':
            // Dropped to keep the selection to a single cell.
            if (GetKeyState(VK_CONTROL) < 0) return TRUE;
            return FALSE;
        default:
            return CGridCtrl::PreTranslateMessage(pMsg);
    }
}

void CTallwindDiagToolGridCtrl::OnSetFocus(HWND hOldWnd) {
    CGridCtrl::OnSetFocus(hOldWnd);
    HWND parent = ::GetParent(m_hWnd);
    // Focus coming from the next control in tab order means the user is going backwards, so the
    // grid is entered at its last cell.
    const bool fromNext =
        parent && hOldWnd && ::GetNextDlgTabItem(parent, m_hWnd, FALSE) == hOldWnd;
    if (GetRowCount() <= GetFixedRowCount() || GetColumnCount() <= GetFixedColumnCount()) {
        // A grid with nothing but fixed cells passes the focus on in the direction it came, once
        // this focus change is over.
        if (parent) ::PostMessageW(parent, WM_NEXTDLGCTL, fromNext, FALSE);
        return;
    }
    const CCellID cell = fromNext ? CCellID(GetRowCount() - 1, GetColumnCount() - 1)
                                  : CCellID(GetFixedRowCount(), GetFixedColumnCount());
    SelectCell(cell.row, cell.col);
    EnsureVisible(cell.row, cell.col);
}

void CTallwindDiagToolGridCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    if (nFlags & MK_CONTROL) return;  // one cell at a time
    CGridCtrl::OnLButtonDown(nFlags, point);
}

void CTallwindDiagToolGridCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) {
    const CCellID cell = GetCellFromPt(point);
    // A double click counts as one only on the cell that already has the focus; elsewhere it is a
    // plain click. The columns are fitted again in case the base handler resized one.
    if (cell.IsValid() && cell == GetFocusCell()) {
        CGridCtrl::OnLButtonDblClk(nFlags, point);
        FitColumns();
        Refresh();
    } else {
        OnLButtonDown(nFlags, point);
    }
}

void CTallwindDiagToolGridCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    CGridCtrl::OnMouseMove(nFlags, point);
    if (m_mouseMode != MouseMode::Selecting || !(nFlags & MK_LBUTTON)) return;
    // A drag that has spread over several cells is cut back to the one under the pointer.
    if (GetSelectedRange().Count() <= 1) return;
    const CCellID cell = GetCellFromPt(point);
    if (cell.IsValid() && !IsCellFixed(cell.row, cell.col)) SelectCell(cell.row, cell.col);
}

void CTallwindDiagToolGridCtrl::OnEndColumnResize(int nCol) {
    CGridCtrl::OnEndColumnResize(nCol);
    FitColumns();
    Refresh();
}

void CTallwindDiagToolGridCtrl::ShowTitleTipFor(CCellID cell, CPoint) {
    RECT rect;
    // GetCellRect comes last and fills rect, so rect may be read only when eligible is true. An
    // empty cell gets no tip, even if the table has a text for its row.
    const bool eligible = IsIdle() && GetTitleTipsEnabled() && IsCellVisible(cell.row, cell.col) &&
                          !GetItemText(cell.row, cell.col).IsEmpty() &&
                          (m_bTipsOnFixedCells || !IsCellFixed(cell.row, cell.col)) &&
                          (m_nTipColumn == -1 || m_nTipColumn == cell.col) &&
                          GetCellRect(cell.row, cell.col, &rect);
    CString text;
    if (eligible && m_bTipsFromTable) {
        text = GetTipText(cell.row, cell.col);
        if (text.IsEmpty()) text = m_defaultTipText;
    } else if (eligible) {
        RECT client;
        GetClientRect(&client);
        const int slack = 7;
        const bool fits = GetCellTextExtent(cell.row, cell.col) <= rect.right - rect.left;
        // The cell's own text needs a tip when the column cuts it off or the cell passes the
        // client edge by more than the slack. With a client 200 wide, a cell ending at 207 still
        // counts as visible and one ending at 208 does not.
        if (!fits || rect.right - slack > client.right) text = GetItemText(cell.row, cell.col);
    }
    if (text.IsEmpty()) {
        GetTitleTip().Hide();
        return;
    }
    const int width = rect.right - rect.left;
    // Whole-number arithmetic: 25 percent of a cell 90 wide gives 22 pixels.
    const int offset = m_bTipOffsetPercent ? width * m_nTipOffset / 100 : m_nTipOffset;
    ShowTitleTip(rect, text, offset);
}

void CTallwindDiagToolGridCtrl::FitColumns() {
    m_bFirstFitPending = false;
    const int count = GetColumnCount();
    if (count == 0 || !m_hWnd) return;
    // Fitting may hide or show a scroll bar, which changes the width to fit to.
    for (int pass = 0; pass < 2; ++pass) {
        ResetScrollBars();
        RECT client;
        GetClientRect(&client);
        const int edge = client.right;
        std::vector<int> widths(count);
        for (int col = 0; col < count; ++col)
            widths[col] = std::max(kMinColumnWidth, GetColumnWidth(col));
        const int total = std::accumulate(widths.begin(), widths.end(), 0);
        if (total < edge) {
            widths[count - 1] += edge - total;
        } else if (total > edge) {
            // Works from the right, shrinking a column to the minimum when the space left for it
            // is smaller than that, and stops at the first that can take the rest. For an edge at
            // 100 and widths 60, 50 and 40, the last has 100 - 110 = -10 available and gets 5; the
            // middle one gets 100 - 5 - 60 = 35, and the sum is 100.
            int givenUp = 0;  // what the columns right of this one keep
            for (int col = count - 1; col >= 0; --col) {
                const int left = std::accumulate(widths.begin(), widths.begin() + col, 0);
                const int available = edge - givenUp - left;
                if (left + widths[col] + givenUp <= edge) break;
                if (available < kMinColumnWidth) {
                    widths[col] = kMinColumnWidth;
                    givenUp += kMinColumnWidth;
                    continue;
                }
                widths[col] = available;
                break;
            }
        }
        for (int col = 0; col < count; ++col) SetColumnWidth(col, widths[col]);
        // The widths alone do not tell where the last column ends once the grid is scrolled, so it
        // is brought into view, measured, and widened by the gap that remains.
        if (m_bFillLastColumn && GetRowCount() > 0) {
            EnsureVisible(GetRowCount() > GetFixedRowCount() ? GetFixedRowCount() : 0, count - 1);
            RECT last;
            GetCellRect(0, count - 1, &last);
            if (last.right < edge)
                SetColumnWidth(count - 1, GetColumnWidth(count - 1) + edge - last.right);
        }
        ResetScrollBars();
        RECT after;
        GetClientRect(&after);
        if (after.right == edge) break;
    }
}
