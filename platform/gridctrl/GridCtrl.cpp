/*
 * Keeps the cells, row heights and column widths of a scrolling grid, paints them, and turns
 * mouse, keyboard and scroll messages into focus, selection and resizing. WindowProc passes
 * messages to the handlers, which change the shared focus, selection and scroll offsets and tell
 * the parent through WM_NOTIFY. Painting and hit testing both rest on ColumnLeft and RowTop, so
 * they agree on where a cell is. The cell rows, heights and widths must stay in step with the
 * counts, and changes to them end in ResetScrollBars. The item setters do not repaint; that is
 * left to the caller.
 */
#include "platform/gridctrl/GridCtrl.h"

#include <windowsx.h>

#include <algorithm>

#include "vrk/win/Owners.h"

namespace {

// How near a divider the mouse must be to drag it.
constexpr int kDividerSlack = 3;

}  // namespace

CGridCtrl::CGridCtrl(int nRows, int nCols, int nFixedRows, int nFixedCols)
    : m_crBk(GetSysColor(COLOR_3DFACE)),
      m_crTextBk(GetSysColor(COLOR_WINDOW)),
      m_crFixedBk(GetSysColor(COLOR_3DFACE)),
      m_crText(GetSysColor(COLOR_WINDOWTEXT)),
      m_crGridLine(GetSysColor(COLOR_3DSHADOW)) {
    // Must be set before SetRowCount, which copies it into each new row.
    m_nDefRowHeight = 20;
    SetColumnCount(nCols);
    SetRowCount(nRows);
    // The fixed counts come last and can enlarge the grid: no rows but one fixed row gives a grid
    // of one row.
    SetFixedRowCount(nFixedRows);
    SetFixedColumnCount(nFixedCols);
}

CGridCtrl::~CGridCtrl() {
    // Needed when the tip outlives the grid window; otherwise WM_DESTROY has already destroyed it.
    if (m_titleTip.m_hWnd) m_titleTip.DestroyWindow();
}

BOOL CGridCtrl::RegisterWindowClass(HINSTANCE hInstance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(hInstance, GRIDCTRL_CLASSNAME, &existing)) return TRUE;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and a double click on a divider
    // would not fit the column.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
    wc.lpszClassName = GRIDCTRL_CLASSNAME;
    // A class registered by someone else since the check above is as good as our own.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

BOOL CGridCtrl::Create(const RECT& rect, CWnd* pParentWnd, UINT nID, DWORD dwStyle) {
    if (!RegisterWindowClass(AfxGetInstanceHandle())) return FALSE;
    if (!CreateEx(0, GRIDCTRL_CLASSNAME, L"", dwStyle, rect, pParentWnd, nID)) return FALSE;
    // The counts set before the window existed could not set up the bars, as ResetScrollBars does
    // nothing without a window.
    ResetScrollBars();
    return TRUE;
}

std::unique_ptr<CGridCellBase> CGridCtrl::NewCell(int nRow, int nCol) const {
    auto cell = std::make_unique<CGridCell>();
    if (IsCellFixed(nRow, nCol)) cell->SetState(GVIS_FIXED);
    return cell;
}

// Swaps in another kind of cell while keeping the text, format, data, colours and state of the old
// one. The position must be valid, as it is not checked, and pointers to the old cell dangle
// afterwards.
void CGridCtrl::ReplaceCell(int nRow, int nCol, std::unique_ptr<CGridCellBase> cell) {
    const CGridCellBase& old = *m_rows[nRow][nCol];
    cell->SetText(old.GetText());
    cell->SetFormat(old.GetFormat());
    cell->SetData(old.GetData());
    cell->SetBackClr(old.GetBackClr());
    cell->SetTextClr(old.GetTextClr());
    cell->SetState(old.GetState());
    m_rows[nRow][nCol] = std::move(cell);
}

// Brings the GVIS_FIXED bit of each cell back in line with the fixed counts. Cells carry the bit
// themselves for drawing, so this has to run whenever the fixed boundary moves over existing
// cells.
void CGridCtrl::UpdateFixedStates() {
    for (int r = 0; r < GetRowCount(); ++r)
        for (int c = 0; c < m_nCols; ++c) {
            CGridCellBase& cell = *m_rows[r][c];
            cell.SetState(IsCellFixed(r, c) ? (cell.GetState() | GVIS_FIXED)
                                            : (cell.GetState() & ~GVIS_FIXED));
        }
}

// Drops rows from the end or appends rows of new cells at the default height. The fixed count
// shrinks with the grid, and a focus on a removed row is cleared so that it cannot point outside
// the grid.
BOOL CGridCtrl::SetRowCount(int nRows) {
    if (nRows < 0) return FALSE;
    while (GetRowCount() > nRows) {
        m_rows.pop_back();
        m_rowHeights.pop_back();
    }
    while (GetRowCount() < nRows) {
        const int row = GetRowCount();
        m_rows.emplace_back();
        for (int c = 0; c < m_nCols; ++c) m_rows.back().push_back(NewCell(row, c));
        m_rowHeights.push_back(m_nDefRowHeight);
    }
    m_nFixedRows = std::min(m_nFixedRows, nRows);
    if (m_focus.row >= nRows) m_focus = CCellID();
    if (m_selection.maxRow >= nRows) m_selection = CCellRange();
    ResetScrollBars();
    return TRUE;
}

BOOL CGridCtrl::SetColumnCount(int nCols) {
    if (nCols < 0) return FALSE;
    for (int r = 0; r < GetRowCount(); ++r) {
        auto& row = m_rows[r];
        // Only ever shortens the row; the loop below adds the missing cells, since resize would
        // add null pointers.
        row.resize(std::min<size_t>(row.size(), nCols));
        for (int c = static_cast<int>(row.size()); c < nCols; ++c) row.push_back(NewCell(r, c));
    }
    m_colWidths.resize(nCols, m_nDefColWidth);
    m_nCols = nCols;
    m_nFixedCols = std::min(m_nFixedCols, nCols);
    if (m_focus.col >= nCols) m_focus = CCellID();
    if (m_selection.maxCol >= nCols) m_selection = CCellRange();
    ResetScrollBars();
    return TRUE;
}

BOOL CGridCtrl::SetFixedRowCount(int nFixedRows) {
    if (nFixedRows < 0) return FALSE;
    // Asking for more fixed rows than there are adds the missing ones, so the fixed count never
    // exceeds the row count.
    if (nFixedRows > GetRowCount()) SetRowCount(nFixedRows);
    m_nFixedRows = nFixedRows;
    UpdateFixedStates();
    ResetScrollBars();
    return TRUE;
}

BOOL CGridCtrl::SetFixedColumnCount(int nFixedCols) {
    if (nFixedCols < 0) return FALSE;
    if (nFixedCols > m_nCols) SetColumnCount(nFixedCols);
    m_nFixedCols = nFixedCols;
    UpdateFixedStates();
    ResetScrollBars();
    return TRUE;
}

// Inserts before nRow, or appends for -1, and returns the new index or -1 when nRow is out of
// range. The heading goes into column 0.
int CGridCtrl::InsertRow(LPCWSTR heading, int nRow) {
    if (nRow < -1 || nRow > GetRowCount()) return -1;
    const int row = nRow == -1 ? GetRowCount() : nRow;
    std::vector<std::unique_ptr<CGridCellBase>> cells;
    for (int c = 0; c < m_nCols; ++c) cells.push_back(NewCell(row, c));
    m_rows.insert(m_rows.begin() + row, std::move(cells));
    m_rowHeights.insert(m_rowHeights.begin() + row, m_nDefRowHeight);
    // A row put among the fixed rows becomes fixed itself. With two fixed rows, inserting at 1
    // makes three, while inserting at 2 adds the first scrolling row.
    if (row < m_nFixedRows) ++m_nFixedRows;
    if (m_nCols > 0 && heading) m_rows[row][0]->SetText(heading);
    // The new cells were marked using the old fixed count, so the bits are set again now that it
    // may have changed.
    UpdateFixedStates();
    // Focus and selection are kept as indexes, so they move down with the cells they stand for.
    if (m_focus.IsValid() && m_focus.row >= row) ++m_focus.row;
    if (m_selection.IsValid() && m_selection.minRow >= row) {
        ++m_selection.minRow;
        ++m_selection.maxRow;
    }
    ResetScrollBars();
    return row;
}

BOOL CGridCtrl::DeleteRow(int nRow) {
    if (nRow < 0 || nRow >= GetRowCount()) return FALSE;
    m_rows.erase(m_rows.begin() + nRow);
    m_rowHeights.erase(m_rowHeights.begin() + nRow);
    // The rows below move up into the band, so the fixed count must drop or a scrolling row would
    // become fixed.
    if (nRow < m_nFixedRows) --m_nFixedRows;
    if (m_focus.row == nRow)
        m_focus = CCellID();
    else if (m_focus.row > nRow)
        --m_focus.row;
    // The selection's own first column is passed so that the row alone decides.
    if (m_selection.InRange(nRow, m_selection.minCol))
        m_selection = CCellRange();
    else if (m_selection.IsValid() && m_selection.minRow > nRow) {
        --m_selection.minRow;
        --m_selection.maxRow;
    }
    ResetScrollBars();
    return TRUE;
}

BOOL CGridCtrl::DeleteNonFixedRows() {
    // Goes from the last row up, so that a deletion does not shift the rows still to be deleted.
    for (int row = GetRowCount() - 1; row >= m_nFixedRows; --row) DeleteRow(row);
    return TRUE;
}

// Removes the columns as well, fixed ones included, so SetColumnCount must be called again before
// new rows can hold cells.
BOOL CGridCtrl::DeleteAllItems() {
    m_rows.clear();
    m_rowHeights.clear();
    m_colWidths.clear();
    m_nCols = m_nFixedRows = m_nFixedCols = 0;
    m_focus = CCellID();
    m_selection = CCellRange();
    m_nHScroll = m_nVScroll = 0;
    m_titleTip.Hide();
    ResetScrollBars();
    return TRUE;
}

// Returns null for a position outside the grid; the item functions below rely on it as their range
// check. The grid keeps ownership, so the pointer is good only until the cell is replaced or
// removed.
CGridCellBase* CGridCtrl::GetCell(int nRow, int nCol) const {
    return IsValid(nRow, nCol) ? m_rows[nRow][nCol].get() : nullptr;
}

BOOL CGridCtrl::SetItemText(int nRow, int nCol, LPCWSTR text) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return FALSE;
    cell->SetText(text);
    return TRUE;
}

CString CGridCtrl::GetItemText(int nRow, int nCol) const {
    const CGridCellBase* cell = GetCell(nRow, nCol);
    return cell ? cell->GetText() : CString();
}

BOOL CGridCtrl::SetItemFormat(int nRow, int nCol, UINT nFormat) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return FALSE;
    cell->SetFormat(nFormat);
    return TRUE;
}

// Returns 0 for a missing cell, which is also a valid format (DT_LEFT with DT_TOP), so the result
// alone does not tell the two apart.
UINT CGridCtrl::GetItemFormat(int nRow, int nCol) const {
    const CGridCellBase* cell = GetCell(nRow, nCol);
    return cell ? cell->GetFormat() : 0;
}

BOOL CGridCtrl::SetItemData(int nRow, int nCol, LPARAM lParam) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return FALSE;
    cell->SetData(lParam);
    return TRUE;
}

LPARAM CGridCtrl::GetItemData(int nRow, int nCol) const {
    const CGridCellBase* cell = GetCell(nRow, nCol);
    return cell ? cell->GetData() : 0;
}

// CLR_DEFAULT gives the cell back the grid's colour.
BOOL CGridCtrl::SetItemBkColour(int nRow, int nCol, COLORREF clr) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return FALSE;
    cell->SetBackClr(clr);
    return TRUE;
}

BOOL CGridCtrl::SetItemFgColour(int nRow, int nCol, COLORREF clr) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return FALSE;
    cell->SetTextClr(clr);
    return TRUE;
}

UINT CGridCtrl::GetItemState(int nRow, int nCol) const {
    const CGridCellBase* cell = GetCell(nRow, nCol);
    return cell ? cell->GetState() : 0;
}

// A width of 0 is allowed and hides the column from the mouse: GetCellFromPt finds no point inside
// it.
BOOL CGridCtrl::SetColumnWidth(int nCol, int nWidth) {
    if (nCol < 0 || nCol >= m_nCols || nWidth < 0) return FALSE;
    m_colWidths[nCol] = nWidth;
    ResetScrollBars();
    return TRUE;
}

int CGridCtrl::GetColumnWidth(int nCol) const {
    return nCol >= 0 && nCol < m_nCols ? m_colWidths[nCol] : 0;
}

BOOL CGridCtrl::SetRowHeight(int nRow, int nHeight) {
    if (nRow < 0 || nRow >= GetRowCount() || nHeight < 0) return FALSE;
    m_rowHeights[nRow] = nHeight;
    ResetScrollBars();
    return TRUE;
}

int CGridCtrl::GetRowHeight(int nRow) const {
    return nRow >= 0 && nRow < GetRowCount() ? m_rowHeights[nRow] : 0;
}

// The grid only borrows the font given by WM_SETFONT, so whoever sent it must keep it alive. The
// fallback is a stock object, which needs no deleting.
HFONT CGridCtrl::GetGridFont() const {
    return m_hFont ? m_hFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

namespace {

// The grid's context with the grid's font selected, for measuring: the font is
// put back and the context released at the end.
struct MeasureDC {
    MeasureDC(HWND hWnd, HFONT hFont) : dc(hWnd), font(dc.get(), hFont) {}
    operator HDC() const { return dc.get(); }

    // The order of these two members matters: font is built from dc, and being destroyed first it
    // leaves the context before dc is released.
    vrk::WindowDC dc;
    vrk::SelectedObject font;
};

}  // namespace

// Sets the width to that of the widest cell, fixed cells included. Without rows the width becomes
// 0.
BOOL CGridCtrl::AutoSizeColumn(int nCol) {
    if (nCol < 0 || nCol >= m_nCols) return FALSE;
    MeasureDC dc(m_hWnd, GetGridFont());
    int width = 0;
    for (int r = 0; r < GetRowCount(); ++r)
        width = std::max<int>(width, m_rows[r][nCol]->GetCellExtent(*this, dc).cx);
    m_colWidths[nCol] = width;
    ResetScrollBars();
    return TRUE;
}

// Gives each row the height of its tallest cell; without columns the heights become 0.
void CGridCtrl::AutoSizeRows() {
    MeasureDC dc(m_hWnd, GetGridFont());
    for (int r = 0; r < GetRowCount(); ++r) {
        int height = 0;
        for (int c = 0; c < m_nCols; ++c)
            height = std::max<int>(height, m_rows[r][c]->GetCellExtent(*this, dc).cy);
        m_rowHeights[r] = height;
    }
    ResetScrollBars();
}

void CGridCtrl::AutoSize() {
    for (int c = 0; c < m_nCols; ++c) AutoSizeColumn(c);
    AutoSizeRows();
}

// The result includes the margins and the grid line, so it can be compared directly with a full
// column width.
int CGridCtrl::GetCellTextExtent(int nRow, int nCol) {
    CGridCellBase* cell = GetCell(nRow, nCol);
    if (!cell) return 0;
    MeasureDC dc(m_hWnd, GetGridFont());
    return cell->GetCellExtent(*this, dc).cx;
}

int CGridCtrl::GetVirtualWidth() const {
    int width = 0;
    for (int w : m_colWidths) width += w;
    return width;
}

int CGridCtrl::GetVirtualHeight() const {
    int height = 0;
    for (int h : m_rowHeights) height += h;
    return height;
}

int CGridCtrl::FixedWidth() const {
    int width = 0;
    for (int c = 0; c < m_nFixedCols; ++c) width += m_colWidths[c];
    return width;
}

int CGridCtrl::FixedHeight() const {
    int height = 0;
    for (int r = 0; r < m_nFixedRows; ++r) height += m_rowHeights[r];
    return height;
}

// Client x of the column's left edge; only scrolling columns are moved by the scroll offset. With
// widths 30, 50, 50, one fixed column and an offset of 20, column 0 stays at 0, column 1 starts at
// 10 and column 2 at 60. Column 1 then lies partly under the fixed column, which ends at 30, and
// callers must allow for that.
int CGridCtrl::ColumnLeft(int nCol) const {
    int left = 0;
    for (int c = 0; c < nCol; ++c) left += m_colWidths[c];
    return nCol >= m_nFixedCols ? left - m_nHScroll : left;
}

int CGridCtrl::RowTop(int nRow) const {
    int top = 0;
    for (int r = 0; r < nRow; ++r) top += m_rowHeights[r];
    return nRow >= m_nFixedRows ? top - m_nVScroll : top;
}

// Gives the whole cell in client coordinates, its grid line included. It is not clipped, so a
// scrolled cell can lie under the fixed ones or outside the window.
BOOL CGridCtrl::GetCellRect(int nRow, int nCol, LPRECT pRect) const {
    if (!IsValid(nRow, nCol)) return FALSE;
    const int left = ColumnLeft(nCol);
    const int top = RowTop(nRow);
    *pRect = RECT{left, top, left + m_colWidths[nCol], top + m_rowHeights[nRow]};
    return TRUE;
}

BOOL CGridCtrl::GetCellOrigin(int nRow, int nCol, LPPOINT pPoint) const {
    RECT rect;
    if (!GetCellRect(nRow, nCol, &rect)) return FALSE;
    *pPoint = POINT{rect.left, rect.top};
    return TRUE;
}

CCellID CGridCtrl::GetCellFromPt(CPoint point) const {
    CCellID cell;
    const int fixedWidth = FixedWidth();
    const int fixedHeight = FixedHeight();
    int x = 0;
    for (int c = 0; c < m_nCols; ++c) {
        const int left = ColumnLeft(c);
        if (c >= m_nFixedCols && left + m_colWidths[c] <= fixedWidth) continue;
        // A scrolling column counts only from the edge of the fixed columns onwards. If it spans
        // 10 to 60 and the fixed columns end at 30, it is hit from 30 to 59.
        if (point.x >= std::max(left, c >= m_nFixedCols ? fixedWidth : 0) &&
            point.x < left + m_colWidths[c]) {
            cell.col = c;
            break;
        }
        x = left + m_colWidths[c];
    }
    (void)x;
    for (int r = 0; r < GetRowCount(); ++r) {
        const int top = RowTop(r);
        if (point.y >= std::max(top, r >= m_nFixedRows ? fixedHeight : 0) &&
            point.y < top + m_rowHeights[r]) {
            cell.row = r;
            break;
        }
    }
    // A point that hits a column but no row, or a row but no column, is no cell at all.
    if (!cell.IsValid()) return CCellID();
    return cell;
}

bool CGridCtrl::IsCellVisible(int nRow, int nCol) const {
    RECT rect;
    if (!m_hWnd || !GetCellRect(nRow, nCol, &rect)) return false;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // A scrolling cell hidden behind the fixed ones is not visible, so their area is taken off
    // first. A cell that shows only partly counts as visible.
    if (nCol >= m_nFixedCols) client.left = FixedWidth();
    if (nRow >= m_nFixedRows) client.top = FixedHeight();
    RECT visible;
    return ::IntersectRect(&visible, &rect, &client) != FALSE;
}

void CGridCtrl::EnsureVisible(int nRow, int nCol) {
    if (!m_hWnd || !IsValid(nRow, nCol)) return;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    RECT rect;
    GetCellRect(nRow, nCol, &rect);
    if (nCol >= m_nFixedCols) {
        // The far edge comes first and the near edge second, so a cell wider than the view ends up
        // showing its left side. With a client width of 200, a cell from 180 to 260 adds 60 to the
        // offset and moves to 120 to 200.
        if (rect.right > client.right) m_nHScroll += rect.right - client.right;
        // The rectangle depends on the offset just changed, so it must be read again before the
        // left edge is tested.
        GetCellRect(nRow, nCol, &rect);
        if (rect.left < FixedWidth()) m_nHScroll -= FixedWidth() - rect.left;
    }
    if (nRow >= m_nFixedRows) {
        if (rect.bottom > client.bottom) m_nVScroll += rect.bottom - client.bottom;
        GetCellRect(nRow, nCol, &rect);
        if (rect.top < FixedHeight()) m_nVScroll -= FixedHeight() - rect.top;
    }
    ResetScrollBars();
    Invalidate(FALSE);
}

// Clamps both scroll offsets to the content and sets the bars to match. It has to run after each
// change of the counts, the sizes or the window, or the grid could stay scrolled past its end.
void CGridCtrl::ResetScrollBars() {
    if (!m_hWnd) return;
    // Shared by all grids of the thread. The test lets the first call and two nested ones run.
    static thread_local int depth = 0;
    // Showing a bar changes the client area, which asks again: twice settles it.
    if (depth > 2) return;
    ++depth;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // Page and range leave out the fixed part, which does not scroll.
    const int pageX = std::max<int>(0, client.right - FixedWidth());
    const int pageY = std::max<int>(0, client.bottom - FixedHeight());
    const int rangeX = GetVirtualWidth() - FixedWidth();
    const int rangeY = GetVirtualHeight() - FixedHeight();
    // The inner max keeps the upper bound from going below 0, which std::clamp requires.
    m_nHScroll = std::clamp(m_nHScroll, 0, std::max(0, rangeX - pageX));
    m_nVScroll = std::clamp(m_nVScroll, 0, std::max(0, rangeY - pageY));
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // Windows lets the thumb go to nMax - nPage + 1. For a range of 500 and a page of 200 that is
    // 499 - 200 + 1 = 300, the same limit as the clamp above. When everything fits, zeros make the
    // bar disappear.
    info.nMax = rangeX > pageX ? rangeX - 1 : 0;
    info.nPage = rangeX > pageX ? pageX : 0;
    info.nPos = m_nHScroll;
    ::SetScrollInfo(m_hWnd, SB_HORZ, &info, TRUE);
    info.nMax = rangeY > pageY ? rangeY - 1 : 0;
    info.nPage = rangeY > pageY ? pageY : 0;
    info.nPos = m_nVScroll;
    ::SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
    --depth;
}

void CGridCtrl::OnScroll(int nBar, UINT nCode) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, nBar, &info);
    // The cases below may push the position out of range in either direction; ResetScrollBars
    // brings it back.
    int& pos = nBar == SB_HORZ ? m_nHScroll : m_nVScroll;
    const int line = nBar == SB_HORZ ? m_nDefColWidth / 2 : m_nDefRowHeight;
    switch (nCode) {
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= static_cast<int>(info.nPage);
            break;
        case SB_PAGEDOWN:
            pos += static_cast<int>(info.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // Taken from the scroll info because the position in the message itself has only 16
            // bits.
            pos = info.nTrackPos;
            break;
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            // Beyond the last valid position, which the clamp then makes the real end.
            pos = info.nMax;
            break;
        default:
            return;
    }
    m_titleTip.Hide();
    ResetScrollBars();
    Invalidate(FALSE);
}

// Moves the focus mark without notifying the parent or scrolling. An invalid position leaves the
// grid without a focus cell.
void CGridCtrl::SetFocusCell(int nRow, int nCol) {
    // The old position is checked again because the grid may have shrunk since it was stored.
    if (m_focus.IsValid() && IsValid(m_focus.row, m_focus.col)) {
        CGridCellBase* old = GetCell(m_focus.row, m_focus.col);
        old->SetState(old->GetState() & ~GVIS_FOCUSED);
    }
    m_focus = IsValid(nRow, nCol) ? CCellID(nRow, nCol) : CCellID();
    if (m_focus.IsValid()) {
        CGridCellBase* cell = GetCell(nRow, nCol);
        cell->SetState(cell->GetState() | GVIS_FOCUSED);
    }
    if (m_hWnd) Invalidate(FALSE);
}

// Visits all cells and sets or clears GVIS_SELECTED, so the bits match the new range whatever they
// were before. Fixed cells are never marked, even when the range covers them.
void CGridCtrl::SetSelectedRange(const CCellRange& range) {
    for (int r = 0; r < GetRowCount(); ++r)
        for (int c = 0; c < m_nCols; ++c) {
            CGridCellBase& cell = *m_rows[r][c];
            const bool selected = range.InRange(r, c) && !IsCellFixed(r, c);
            cell.SetState(selected ? (cell.GetState() | GVIS_SELECTED)
                                   : (cell.GetState() & ~GVIS_SELECTED));
        }
    m_selection = range.IsValid() ? range : CCellRange();
    if (m_hWnd) Invalidate(FALSE);
}

void CGridCtrl::ResetSelectedRange() {
    SetSelectedRange(CCellRange());
}

void CGridCtrl::SelectCell(int nRow, int nCol) {
    if (!IsValid(nRow, nCol)) return;
    // The parent's answer is not used, so it cannot refuse the change.
    SendMessageToParent(nRow, nCol, GVN_SELCHANGING);
    if (!IsValid(nRow, nCol)) return;  // the parent may have changed the grid
    SetFocusCell(nRow, nCol);
    // The fixed corner of a later drag; OnMouseMove spans the range from here to the cell under
    // the mouse.
    m_selectAnchor = CCellID(nRow, nCol);
    SetSelectedRange(CCellRange(nRow, nCol, nRow, nCol));
    SendMessageToParent(nRow, nCol, GVN_SELCHANGED);
}

// The parent handles the notification before this returns, and it may change the grid meanwhile.
// Callers must not rely on cell pointers or positions they looked up earlier without checking them
// again.
LRESULT CGridCtrl::SendMessageToParent(int nRow, int nCol, int nCode) const {
    if (!m_hWnd) return 0;
    HWND parent = ::GetParent(m_hWnd);
    if (!parent) return 0;
    NM_GRIDVIEW notify{};
    notify.hdr.hwndFrom = m_hWnd;
    notify.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
    notify.hdr.code = static_cast<UINT>(nCode);
    notify.iRow = nRow;
    notify.iColumn = nCol;
    return ::SendMessageW(parent, WM_NOTIFY, notify.hdr.idFrom, reinterpret_cast<LPARAM>(&notify));
}

void CGridCtrl::Refresh() {
    if (!m_hWnd) return;
    ResetScrollBars();
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
}

void CGridCtrl::OnPaint() {
    PAINTSTRUCT ps;
    HDC hDC = ::BeginPaint(m_hWnd, &ps);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // Drawn off screen first, so the grid does not flicker.
    CDC memory;
    CBitmap bitmap;
    // An empty client area or a failed bitmap leads to drawing straight to the window, so the grid
    // still paints.
    if (client.right > 0 && client.bottom > 0 && memory.CreateCompatibleDC(hDC) &&
        bitmap.CreateCompatibleBitmap(hDC, client.right, client.bottom)) {
        CSelectObjectScope selected(memory, bitmap);
        DrawGrid(memory, client);
        ::BitBlt(hDC, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    } else {
        DrawGrid(hDC, client);
    }
    ::EndPaint(m_hWnd, &ps);
}

// Paints in four steps: scrolling cells, fixed rows, fixed columns, then the corner where both
// meet. The first three are clipped so that a partly scrolled cell does not paint over the fixed
// area.
void CGridCtrl::DrawGrid(HDC hDC, const RECT& client) {
    CBrush back(m_crBk);
    ::FillRect(hDC, &client, back);
    CSelectObjectScope font(hDC, GetGridFont());
    CPen linePen(PS_SOLID, 1, m_crGridLine);
    const int fixedWidth = FixedWidth();
    const int fixedHeight = FixedHeight();
    auto drawCell = [&](int r, int c) {
        RECT rect;
        GetCellRect(r, c, &rect);
        if (rect.right <= client.left || rect.left >= client.right || rect.bottom <= client.top ||
            rect.top >= client.bottom)
            return;
        // The last column and row of pixels belong to the grid line. A cell from 0 to 50 is drawn
        // from 0 to 49, with its line at x = 49.
        RECT inner{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
        m_rows[r][c]->Draw(*this, hDC, r, c, inner);
        // LineTo leaves out its end point, so the bottom line runs to left - 1 to include the
        // cell's first pixel.
        CSelectObjectScope pen(hDC, linePen);
        ::MoveToEx(hDC, rect.right - 1, rect.top, nullptr);
        ::LineTo(hDC, rect.right - 1, rect.bottom - 1);
        ::LineTo(hDC, rect.left - 1, rect.bottom - 1);
    };
    // Scrolled cells first, clipped to the area beside and below the fixed ones.
    for (int pass = 0; pass < 3; ++pass) {
        // A clip region can only be narrowed by IntersectClipRect, so each pass starts from the
        // saved, unclipped state.
        const int saved = ::SaveDC(hDC);
        if (pass == 0)
            ::IntersectClipRect(hDC, fixedWidth, fixedHeight, client.right, client.bottom);
        if (pass == 1) ::IntersectClipRect(hDC, fixedWidth, 0, client.right, client.bottom);
        if (pass == 2) ::IntersectClipRect(hDC, 0, fixedHeight, client.right, client.bottom);
        for (int r = 0; r < GetRowCount(); ++r)
            for (int c = 0; c < m_nCols; ++c) {
                const bool fixedRow = r < m_nFixedRows;
                const bool fixedCol = c < m_nFixedCols;
                if ((pass == 0 && !fixedRow && !fixedCol) || (pass == 1 && fixedRow && !fixedCol) ||
                    (pass == 2 && fixedCol && !fixedRow))
                    drawCell(r, c);
            }
        ::RestoreDC(hDC, saved);
    }
    for (int r = 0; r < m_nFixedRows; ++r)
        for (int c = 0; c < m_nFixedCols; ++c) drawCell(r, c);
}

// Finds the column whose right edge is within reach, or -1. Only the fixed rows carry dividers, so
// a grid without them cannot be resized by mouse. Where two edges are in reach, the lower column
// wins.
int CGridCtrl::ColumnDividerAt(CPoint point) const {
    if (point.y < 0 || point.y >= FixedHeight()) return -1;
    for (int c = 0; c < m_nCols; ++c) {
        const int right = ColumnLeft(c) + m_colWidths[c];
        // This edge is hidden under the fixed columns and must not be caught there.
        if (c >= m_nFixedCols && right < FixedWidth()) continue;
        if (point.x >= right - kDividerSlack && point.x <= right + kDividerSlack) return c;
    }
    return -1;
}

// The selection may let the parent change the grid, but EnsureVisible checks the position again.
void CGridCtrl::MoveFocus(int nRow, int nCol) {
    SelectCell(nRow, nCol);
    EnsureVisible(nRow, nCol);
}

void CGridCtrl::OnKeyDown(UINT nChar, UINT, UINT) {
    m_titleTip.Hide();
    const int firstRow = m_nFixedRows;
    const int firstCol = m_nFixedCols;
    const int lastRow = GetRowCount() - 1;
    const int lastCol = m_nCols - 1;
    // With no scrolling cells there is nothing the keyboard could move to.
    if (firstRow > lastRow || firstCol > lastCol) return;
    CCellID cell = m_focus;
    // Without a usable focus cell, only these four keys enter the grid, at its first scrolling
    // cell; other keys do nothing.
    if (!cell.IsValid() || IsCellFixed(cell.row, cell.col)) {
        if (nChar == VK_TAB || nChar == VK_DOWN || nChar == VK_RIGHT || nChar == VK_HOME)
            MoveFocus(firstRow, firstCol);
        return;
    }
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    switch (nChar) {
        case VK_LEFT:
            cell.col = std::max(firstCol, cell.col - 1);
            break;
        case VK_RIGHT:
            cell.col = std::min(lastCol, cell.col + 1);
            break;
        case VK_UP:
            cell.row = std::max(firstRow, cell.row - 1);
            break;
        case VK_DOWN:
            cell.row = std::min(lastRow, cell.row + 1);
            break;
        case VK_HOME:
            cell.col = firstCol;
            if (control) cell.row = firstRow;
            break;
        case VK_END:
            cell.col = lastCol;
            if (control) cell.row = lastRow;
            break;
        case VK_PRIOR:
            // Page Up and Page Down go to the first and last scrolling row, not by one screen.
            cell.row = firstRow;
            break;
        case VK_NEXT:
            cell.row = lastRow;
            break;
        case VK_TAB:
            // Tab runs through the cells row by row, past the end of one row to the start of the
            // next. At the last cell, or the first with Shift, it stays where it is.
            if (shift) {
                if (cell.col > firstCol)
                    --cell.col;
                else if (cell.row > firstRow)
                    cell = CCellID(cell.row - 1, lastCol);
            } else {
                if (cell.col < lastCol)
                    ++cell.col;
                else if (cell.row < lastRow)
                    cell = CCellID(cell.row + 1, firstCol);
            }
            break;
        case VK_SPACE:
            // The parent hears of a click only if the cell acted on the key; in a plain text cell,
            // space does nothing.
            if (CGridCellBase* target = GetCell(cell.row, cell.col);
                target && target->OnSpace(*this, cell.row, cell.col)) {
                Invalidate(FALSE);
                SendMessageToParent(cell.row, cell.col, NM_CLICK);
            }
            return;
        case 'A':
            if (control) {
                // Selects all scrolling cells but leaves the focus cell where it is.
                SendMessageToParent(firstRow, firstCol, GVN_SELCHANGING);
                SetSelectedRange(CCellRange(firstRow, firstCol, lastRow, lastCol));
                SendMessageToParent(firstRow, firstCol, GVN_SELCHANGED);
            }
            return;
        default:
            return;
    }
    // A key that leads nowhere new sends no selection messages.
    if (!(cell == m_focus)) MoveFocus(cell.row, cell.col);
}

void CGridCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    m_titleTip.Hide();
    if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
    // Tested before the cells, because a divider lies within the header cells.
    const int divider = ColumnDividerAt(point);
    if (divider >= 0) {
        m_mouseMode = MouseMode::ResizingColumn;
        m_nResizeCol = divider;
        // The start values are kept so that each move computes the width anew from them, with no
        // drift from step to step.
        m_nResizeStartX = point.x;
        m_nResizeStartWidth = m_colWidths[divider];
        ::SetCapture(m_hWnd);
        return;
    }
    const CCellID cell = GetCellFromPt(point);
    // Cleared so that a release cannot match the cell of an earlier press.
    m_downCell = CCellID();
    if (!cell.IsValid() || IsCellFixed(cell.row, cell.col)) return;
    if (nFlags & MK_CONTROL) {
        // Adds the cell to the selection, which grows to the rectangle holding both.
        CCellRange range = m_selection.IsValid()
                               ? m_selection
                               : CCellRange(cell.row, cell.col, cell.row, cell.col);
        // From a selection of cell (2,1), a Ctrl click on (4,3) gives rows 2 to 4 and columns 1 to
        // 3. This path does not start a drag, so the release neither acts on the cell nor sends
        // NM_CLICK.
        range = CCellRange(std::min(range.minRow, cell.row), std::min(range.minCol, cell.col),
                           std::max(range.maxRow, cell.row), std::max(range.maxCol, cell.col));
        SendMessageToParent(cell.row, cell.col, GVN_SELCHANGING);
        SetFocusCell(cell.row, cell.col);
        SetSelectedRange(range);
        SendMessageToParent(cell.row, cell.col, GVN_SELCHANGED);
        return;
    }
    SelectCell(cell.row, cell.col);
    m_downCell = cell;
    m_mouseMode = MouseMode::Selecting;
    ::SetCapture(m_hWnd);
}

void CGridCtrl::OnLButtonUp(UINT, CPoint point) {
    // Kept in a local because ReleaseCapture sends WM_CAPTURECHANGED at once, and that handler
    // resets the mode.
    const MouseMode mode = m_mouseMode;
    m_mouseMode = MouseMode::None;
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    if (mode == MouseMode::ResizingColumn) {
        const int column = m_nResizeCol;
        m_nResizeCol = -1;
        Invalidate(FALSE);
        OnEndColumnResize(column);
        return;
    }
    if (mode != MouseMode::Selecting) return;
    const CCellID cell = GetCellFromPt(point);
    // A click counts only when pressed and released on the same cell; dragging off cancels it.
    if (!cell.IsValid() || !(cell == m_downCell)) return;
    // The cell expects a point relative to its own corner, so the cell's client position is taken
    // off.
    POINT origin{0, 0};
    GetCellOrigin(cell.row, cell.col, &origin);
    if (GetCell(cell.row, cell.col)
            ->OnClick(*this, cell.row, cell.col, CPoint(point.x - origin.x, point.y - origin.y)))
        Invalidate(FALSE);
    // After the cell's own action, so the parent sees what the click changed.
    SendMessageToParent(cell.row, cell.col, NM_CLICK);
}

void CGridCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // A double click on a divider fits the column to its content and starts no drag.
    const int divider = ColumnDividerAt(point);
    if (divider >= 0) {
        AutoSizeColumn(divider);
        Invalidate(FALSE);
        return;
    }
    const CCellID cell = GetCellFromPt(point);
    if (cell.IsValid()) {
        // Only a plain NMHDR is sent, so the handler must not read a row or column from it. Fixed
        // cells send it too.
        NMHDR notify{m_hWnd, static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd)),
                     static_cast<UINT>(NM_DBLCLK)};
        ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, notify.idFrom,
                       reinterpret_cast<LPARAM>(&notify));
    }
    // The second press of a double click is a press like the first.
    OnLButtonDown(nFlags, point);
}

void CGridCtrl::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_mouseMode == MouseMode::ResizingColumn) {
        // From a width of 80 grabbed at x = 200, moving to 230 gives 110, and moving to 100 would
        // give -20, which is held at 0.
        SetColumnWidth(m_nResizeCol,
                       std::max<int>(0, m_nResizeStartWidth + point.x - m_nResizeStartX));
        Invalidate(FALSE);
        return;
    }
    if (m_mouseMode == MouseMode::Selecting && (nFlags & MK_LBUTTON)) {
        const CCellID cell = GetCellFromPt(point);
        if (!cell.IsValid() || IsCellFixed(cell.row, cell.col)) return;
        const CCellID anchor = m_selectAnchor.IsValid() ? m_selectAnchor : cell;
        // The min and max let the drag go in any direction: anchor (5,3) and cell (2,4) give rows
        // 2 to 5 and columns 3 to 4.
        const CCellRange range(std::min(anchor.row, cell.row), std::min(anchor.col, cell.col),
                               std::max(anchor.row, cell.row), std::max(anchor.col, cell.col));
        // Moves within the same cell stop here, so the parent is told only when the range changes.
        if (range == m_selection) return;
        SendMessageToParent(cell.row, cell.col, GVN_SELCHANGING);
        SetFocusCell(cell.row, cell.col);
        SetSelectedRange(range);
        SendMessageToParent(cell.row, cell.col, GVN_SELCHANGED);
        return;
    }
    const CCellID cell = GetCellFromPt(point);
    if (!cell.IsValid()) {
        m_titleTip.Hide();
        return;
    }
    if (m_bTitleTips) ShowTitleTipFor(cell, point);
}

void CGridCtrl::ShowTitleTipFor(CCellID cell, CPoint) {
    RECT rect;
    if (!GetCellRect(cell.row, cell.col, &rect)) return;
    const CString text = GetItemText(cell.row, cell.col);
    // A tip is shown only for text that does not fit its column. Both sides of the comparison
    // include the grid line.
    if (text.IsEmpty() || GetCellTextExtent(cell.row, cell.col) <= rect.right - rect.left) {
        m_titleTip.Hide();
        return;
    }
    ShowTitleTip(rect, text);
}

// Shows the full text over the cell. The cell rectangle comes in client coordinates and is
// converted to screen coordinates; nOffset moves the tip but not the hover area.
void CGridCtrl::ShowTitleTip(const RECT& cellRect, LPCWSTR text, int nOffset) {
    RECT hover = cellRect;
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&hover), 2);
    RECT tip = hover;
    ::OffsetRect(&tip, nOffset, 0);
    // This runs for each mouse move over the cell, so a tip already in place is left alone rather
    // than shown again. The position is compared too, since a neighbouring cell may hold the same
    // text.
    if (m_titleTip.IsShown() && m_titleTip.GetWindowText() == CString(text)) {
        RECT shown;
        m_titleTip.GetWindowRect(&shown);
        if (shown.left == tip.left && shown.top == tip.top) return;
    }
    m_titleTip.Show(this, tip, hover, text, GetGridFont());
}

void CGridCtrl::OnSetFocus(HWND) {
    // Cells draw the focus rectangle according to the keyboard focus, so the grid must be
    // repainted here and in OnKillFocus.
    if (m_hWnd) Invalidate(FALSE);
}

void CGridCtrl::OnKillFocus(HWND) {
    m_titleTip.Hide();
    if (m_hWnd) Invalidate(FALSE);
}

// Does nothing here; OnLButtonUp calls it with the column once a drag of its divider has ended.
void CGridCtrl::OnEndColumnResize(int) {}

LRESULT CGridCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Meaningful for mouse messages only. The signed macros matter because a captured drag can
    // leave the window on the left or top, where coordinates are negative.
    const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since DrawGrid fills the whole client area itself;
            // erasing first would flicker.
            return 1;
        case WM_GETDLGCODE:
            // Inside a dialog this keeps Tab, the arrows and other keys for the grid instead of
            // letting them move between controls.
            return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
        case WM_SETFONT:
            m_hFont = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) Invalidate(FALSE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_hFont);
        case WM_KEYDOWN:
            OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_LBUTTONDOWN:
            OnLButtonDown(static_cast<UINT>(wParam), point);
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(static_cast<UINT>(wParam), point);
            return 0;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(static_cast<UINT>(wParam), point);
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wParam), point);
            return 0;
        case WM_SETFOCUS:
            OnSetFocus(reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_KILLFOCUS:
            OnKillFocus(reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_CAPTURECHANGED:
            // Another window has taken the mouse, so the drag ends without a release being
            // handled.
            if (reinterpret_cast<HWND>(lParam) != m_hWnd) m_mouseMode = MouseMode::None;
            break;
        case WM_SETCURSOR:
            // Over the borders and scroll bars the default handling picks the cursor.
            if (LOWORD(lParam) == HTCLIENT) {
                POINT cursor;
                ::GetCursorPos(&cursor);
                ::ScreenToClient(m_hWnd, &cursor);
                // During a resize the sizing cursor stays even when the mouse has left the
                // divider.
                const bool divider = m_mouseMode == MouseMode::ResizingColumn ||
                                     ColumnDividerAt(CPoint(cursor.x, cursor.y)) >= 0;
                ::SetCursor(LoadCursorW(nullptr, divider ? IDC_SIZEWE : IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_SIZE:
            // A larger window may leave the old offsets past the end, and the page size has
            // changed as well.
            ResetScrollBars();
            break;
        case WM_HSCROLL:
            OnScroll(SB_HORZ, LOWORD(wParam));
            return 0;
        case WM_VSCROLL:
            OnScroll(SB_VERT, LOWORD(wParam));
            return 0;
        case WM_DESTROY:
            if (m_titleTip.m_hWnd) m_titleTip.DestroyWindow();
            break;
        default:
            break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
