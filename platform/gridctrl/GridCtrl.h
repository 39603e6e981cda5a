// The grid window: rows and columns of cells with fixed header rows and
// columns, drawn with grid lines, a focus cell and a selection, scroll bars,
// column widths set by code, by automatic sizing or by dragging a divider in
// a fixed row, keyboard movement between cells, title tips, and WM_NOTIFY
// messages to the parent when the selection changes. No editing, printing,
// drag-and-drop or virtual mode.
#pragma once

#include <windows.h>
// After windows.h, whose types it needs.
#include <commctrl.h>

#include <memory>
#include <vector>

#include "platform/afx/afx.h"
#include "platform/gridctrl/GridBtnCell.h"
#include "platform/gridctrl/GridCell.h"
#include "platform/gridctrl/TitleTip.h"

// The window class of grids in dialog templates.
#define GRIDCTRL_CLASSNAME L"MFCGridCtrl"

// WM_NOTIFY codes the grid sends its parent, with an NM_GRIDVIEW.
constexpr int GVN_SELCHANGING = -100;
constexpr int GVN_SELCHANGED = -101;

struct NM_GRIDVIEW {
    NMHDR hdr;
    int iRow;
    int iColumn;
};

struct CCellID {
    int row = -1;
    int col = -1;
    CCellID() = default;
    CCellID(int nRow, int nCol) : row(nRow), col(nCol) {}
    bool IsValid() const { return row >= 0 && col >= 0; }
    bool operator==(const CCellID&) const = default;
};

// An inclusive range of cells; invalid when empty.
struct CCellRange {
    int minRow = -1, minCol = -1, maxRow = -1, maxCol = -1;
    CCellRange() = default;
    CCellRange(int r1, int c1, int r2, int c2) : minRow(r1), minCol(c1), maxRow(r2), maxCol(c2) {}
    bool IsValid() const {
        return minRow >= 0 && minCol >= 0 && maxRow >= minRow && maxCol >= minCol;
    }
    int Count() const { return IsValid() ? (maxRow - minRow + 1) * (maxCol - minCol + 1) : 0; }
    bool InRange(int row, int col) const {
        return IsValid() && row >= minRow && row <= maxRow && col >= minCol && col <= maxCol;
    }
    bool operator==(const CCellRange&) const = default;
};

class CGridCtrl : public CWnd {
  public:
    CGridCtrl(int nRows = 0, int nCols = 0, int nFixedRows = 0, int nFixedCols = 0);
    ~CGridCtrl() override;

    // Registers GRIDCTRL_CLASSNAME for hInstance (the default window procedure:
    // the object that subclasses the window handles it) unless it is there.
    static BOOL RegisterWindowClass(HINSTANCE hInstance);
    BOOL Create(const RECT& rect, CWnd* pParentWnd, UINT nID,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER);

    // Shape. New cells are plain text cells.
    BOOL SetRowCount(int nRows);
    BOOL SetColumnCount(int nCols);
    BOOL SetFixedRowCount(int nFixedRows);
    BOOL SetFixedColumnCount(int nFixedCols);
    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    int GetColumnCount() const { return m_nCols; }
    int GetFixedRowCount() const { return m_nFixedRows; }
    int GetFixedColumnCount() const { return m_nFixedCols; }
    // Inserts a row before nRow (-1: at the end) with heading in column 0;
    // returns its index or -1.
    virtual int InsertRow(LPCWSTR heading, int nRow = -1);
    virtual BOOL DeleteRow(int nRow);
    BOOL DeleteNonFixedRows();
    BOOL DeleteAllItems();

    // Cells.
    bool IsValid(int nRow, int nCol) const {
        return nRow >= 0 && nRow < GetRowCount() && nCol >= 0 && nCol < m_nCols;
    }
    CGridCellBase* GetCell(int nRow, int nCol) const;
    // Replaces the cell with a new one of type T that keeps its text, format,
    // data and colours; returns it (null for an invalid cell).
    template <class T>
    T* SetCellType(int nRow, int nCol) {
        if (!IsValid(nRow, nCol)) return nullptr;
        auto cell = std::make_unique<T>();
        T* result = cell.get();
        ReplaceCell(nRow, nCol, std::move(cell));
        return result;
    }
    bool IsCellFixed(int nRow, int nCol) const {
        return nRow < m_nFixedRows || nCol < m_nFixedCols;
    }
    BOOL SetItemText(int nRow, int nCol, LPCWSTR text);
    CString GetItemText(int nRow, int nCol) const;
    BOOL SetItemFormat(int nRow, int nCol, UINT nFormat);
    UINT GetItemFormat(int nRow, int nCol) const;
    BOOL SetItemData(int nRow, int nCol, LPARAM lParam);
    LPARAM GetItemData(int nRow, int nCol) const;
    BOOL SetItemBkColour(int nRow, int nCol, COLORREF clr = CLR_DEFAULT);
    BOOL SetItemFgColour(int nRow, int nCol, COLORREF clr = CLR_DEFAULT);
    UINT GetItemState(int nRow, int nCol) const;

    // Colours: the window's background beyond the cells, normal and fixed cell
    // backgrounds, text and grid lines.
    void SetBkColor(COLORREF clr) { m_crBk = clr; }
    COLORREF GetBkColor() const { return m_crBk; }
    void SetTextBkColor(COLORREF clr) { m_crTextBk = clr; }
    COLORREF GetTextBkColor() const { return m_crTextBk; }
    void SetFixedBkColor(COLORREF clr) { m_crFixedBk = clr; }
    COLORREF GetFixedBkColor() const { return m_crFixedBk; }
    void SetTextColor(COLORREF clr) { m_crText = clr; }
    COLORREF GetTextColor() const { return m_crText; }
    void SetGridLineColor(COLORREF clr) { m_crGridLine = clr; }

    // Sizes in pixels.
    BOOL SetColumnWidth(int nCol, int nWidth);
    int GetColumnWidth(int nCol) const;
    BOOL SetRowHeight(int nRow, int nHeight);
    int GetRowHeight(int nRow) const;
    // Every column as wide, every row as high as its widest, highest cell.
    void AutoSize();
    BOOL AutoSizeColumn(int nCol);
    void AutoSizeRows();
    // The sum of the column widths.
    int GetVirtualWidth() const;
    int GetVirtualHeight() const;
    // The cell margin around texts.
    int GetMargin() const { return m_nMargin; }

    // Geometry in client coordinates (scrolling applied).
    BOOL GetCellRect(int nRow, int nCol, LPRECT pRect) const;
    BOOL GetCellOrigin(int nRow, int nCol, LPPOINT pPoint) const;
    // The cell under a client point; invalid when none.
    CCellID GetCellFromPt(CPoint point) const;
    bool IsCellVisible(int nRow, int nCol) const;
    void EnsureVisible(int nRow, int nCol);
    int GetScrollPos32(int nBar) const { return nBar == SB_HORZ ? m_nHScroll : m_nVScroll; }

    // Focus cell and selection. SetFocusCell moves the focus mark only;
    // SelectCell makes one cell the focus cell and the whole selection and
    // tells the parent (GVN_SELCHANGING before, GVN_SELCHANGED after).
    void SetFocusCell(int nRow, int nCol);
    CCellID GetFocusCell() const { return m_focus; }
    void SelectCell(int nRow, int nCol);
    void SetSelectedRange(const CCellRange& range);
    CCellRange GetSelectedRange() const { return m_selection; }
    void ResetSelectedRange();
    bool IsCellSelected(int nRow, int nCol) const { return m_selection.InRange(nRow, nCol); }

    void EnableTitleTips(BOOL bEnable = TRUE) { m_bTitleTips = bEnable != FALSE; }
    BOOL GetTitleTipsEnabled() const { return m_bTitleTips; }
    CTitleTip& GetTitleTip() { return m_titleTip; }
    HFONT GetGridFont() const;

    // Repaints at once.
    void Refresh();
    // No drag, divider resize or selection by mouse in progress.
    bool IsIdle() const { return m_mouseMode == MouseMode::None; }

    // Sends the parent WM_NOTIFY code with the cell; returns its result.
    LRESULT SendMessageToParent(int nRow, int nCol, int nCode) const;

  protected:
    enum class MouseMode { None, Selecting, ResizingColumn };

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Message handlers a derived grid refines.
    virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    virtual void OnSetFocus(HWND hOldWnd);
    virtual void OnKillFocus(HWND hNewWnd);
    // A divider drag by the mouse ended on column nCol.
    virtual void OnEndColumnResize(int nCol);
    // The title tip for the mouse at point over cell; the default shows the
    // cell's text when it does not fit.
    virtual void ShowTitleTipFor(CCellID cell, CPoint point);
    // Shows text over rect (client coordinates) while the mouse stays there.
    void ShowTitleTip(const RECT& cellRect, LPCWSTR text, int nOffset = 0);
    // The width the cell's text needs, margins included.
    int GetCellTextExtent(int nRow, int nCol);
    // The column whose right divider lies under point in a fixed row; -1 none.
    int ColumnDividerAt(CPoint point) const;
    void ResetScrollBars();
    MouseMode m_mouseMode = MouseMode::None;

  private:
    void ReplaceCell(int nRow, int nCol, std::unique_ptr<CGridCellBase> cell);
    std::unique_ptr<CGridCellBase> NewCell(int nRow, int nCol) const;
    void UpdateFixedStates();
    void OnPaint();
    void DrawGrid(HDC hDC, const RECT& client);
    void OnScroll(int nBar, UINT nCode);
    int FixedWidth() const;
    int FixedHeight() const;
    int ColumnLeft(int nCol) const;
    int RowTop(int nRow) const;
    void MoveFocus(int nRow, int nCol);

    std::vector<std::vector<std::unique_ptr<CGridCellBase>>> m_rows;
    std::vector<int> m_rowHeights;
    std::vector<int> m_colWidths;
    int m_nCols = 0;
    int m_nFixedRows = 0;
    int m_nFixedCols = 0;
    int m_nDefRowHeight = 0;
    int m_nDefColWidth = 60;
    int m_nMargin = 3;
    CCellID m_focus;
    CCellRange m_selection;
    CCellID m_selectAnchor;
    int m_nHScroll = 0;
    int m_nVScroll = 0;
    int m_nResizeCol = -1;
    int m_nResizeStartX = 0;
    int m_nResizeStartWidth = 0;
    CCellID m_downCell;
    bool m_bTitleTips = true;
    COLORREF m_crBk;
    COLORREF m_crTextBk;
    COLORREF m_crFixedBk;
    COLORREF m_crText;
    COLORREF m_crGridLine;
    HFONT m_hFont = nullptr;
    CTitleTip m_titleTip;
};
