// The grid of the service pages: the kit's grid made to behave like one dialog
// control (Tab into and out of it, Enter clicks the current cell), with single
// cell selection, columns fitted to the window and title tips that may come
// from a text kept per row.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/gridctrl/GridCtrl.h"

class CTallwindDiagToolGridCtrl : public CGridCtrl {
  public:
    // Registers the grid's window class where dialog templates look for it;
    // throws CResourceException when that fails.
    CTallwindDiagToolGridCtrl();

    void SetFillLastColumn(bool bFill) { m_bFillLastColumn = bFill; }
    // Tips show the text stored per row (SetTipText) instead of the cell's own.
    void SetTipsFromTable(bool bFromTable) { m_bTipsFromTable = bFromTable; }
    bool GetTipsFromTable() const { return m_bTipsFromTable; }
    // Shown for a row without a text of its own when tips come from the table.
    void SetDefaultTipText(LPCWSTR text) { m_defaultTipText = text; }
    void SetTipsOnFixedCells(bool bOn) { m_bTipsOnFixedCells = bOn; }
    // -1: every column shows tips.
    void SetTipColumn(int nCol) { m_nTipColumn = nCol; }
    // The tip's shift to the right of its cell: pixels, or with bPercent a whole
    // number of percent of the cell's width.
    void SetTipOffset(int nOffset, bool bPercent = false) {
        m_nTipOffset = nOffset;
        m_bTipOffsetPercent = bPercent;
    }
    bool IsFirstFitPending() const { return m_bFirstFitPending; }

    // The table's text for the row of the cell (empty unless tips come from the
    // table); setting stores it under the row's key.
    CString GetTipText(int nRow, int nCol) const;
    void SetTipText(int nRow, int nCol, LPCWSTR text);

    // No column below 5 pixels, the last one ending at the client area's right
    // edge: widened when the columns fall short, the rightmost shrunk when they
    // reach past it.
    void FitColumns();

    int InsertRow(LPCWSTR heading, int nRow = -1) override;
    BOOL DeleteRow(int nRow) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    void OnSetFocus(HWND hOldWnd) override;
    void OnEndColumnResize(int nCol) override;
    void ShowTitleTipFor(CCellID cell, CPoint point) override;

  private:
    // The focus cell loses its selection and the focus moves to the control
    // before (bPrevious) or after the grid.
    void LeaveGrid(bool bPrevious);
    uint32_t RowKey(int nRow, int nCol) const;

    static constexpr int kMinColumnWidth = 5;

    std::unordered_map<uint32_t, CString> m_tipTable{10};
    uint32_t m_nLastRowKey = 0x80000000u;
    bool m_bFillLastColumn = false;
    bool m_bTipsFromTable = false;
    bool m_bFirstFitPending = true;
    CString m_defaultTipText;
    bool m_bTipsOnFixedCells = false;
    int m_nTipColumn = -1;
    int m_nTipOffset = 0;
    bool m_bTipOffsetPercent = false;
};

// The cell type of the grid cells that carry check boxes.
class CTallwindDiagToolGridBtnCell : public CGridBtnCell {};
