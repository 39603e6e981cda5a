// The cells of the grid: a base with the text, format, item data, colours and
// selection state every cell has, and the plain text cell.
#pragma once

#include <windows.h>

#include "platform/afx/afx.h"

class CGridCtrl;

// Cell states.
constexpr UINT GVIS_FOCUSED = 0x0001;
constexpr UINT GVIS_SELECTED = 0x0002;
constexpr UINT GVIS_FIXED = 0x0010;

class CGridCellBase {
  public:
    CGridCellBase() = default;
    virtual ~CGridCellBase() = default;
    CGridCellBase(const CGridCellBase&) = delete;
    CGridCellBase& operator=(const CGridCellBase&) = delete;

    void SetText(LPCWSTR text) { m_text = text; }
    const CString& GetText() const { return m_text; }
    // DT_* flags of DrawText.
    void SetFormat(UINT nFormat) { m_nFormat = nFormat; }
    UINT GetFormat() const { return m_nFormat; }
    void SetData(LPARAM lParam) { m_lParam = lParam; }
    LPARAM GetData() const { return m_lParam; }
    // CLR_DEFAULT: the grid's colour for the kind of cell.
    void SetBackClr(COLORREF clr) { m_crBack = clr; }
    COLORREF GetBackClr() const { return m_crBack; }
    void SetTextClr(COLORREF clr) { m_crText = clr; }
    COLORREF GetTextClr() const { return m_crText; }
    void SetState(UINT nState) { m_nState = nState; }
    UINT GetState() const { return m_nState; }
    bool IsSelected() const { return (m_nState & GVIS_SELECTED) != 0; }
    bool IsFocused() const { return (m_nState & GVIS_FOCUSED) != 0; }
    bool IsFixed() const { return (m_nState & GVIS_FIXED) != 0; }

    // Draws the cell into rect (its whole area, grid lines excluded).
    virtual void Draw(CGridCtrl& grid, HDC hDC, int nRow, int nCol, const RECT& rect);
    // The space the cell's content needs, margins included.
    virtual CSize GetCellExtent(CGridCtrl& grid, HDC hDC);
    // A click released on the cell; point is relative to the cell's top-left.
    // TRUE when the cell acted on it.
    virtual BOOL OnClick(CGridCtrl& grid, int nRow, int nCol, CPoint pointInCell);
    // Space on the focus cell. TRUE when the cell acted on it.
    virtual BOOL OnSpace(CGridCtrl& grid, int nRow, int nCol);

  protected:
    // Draws the background and the text in the cell's colours.
    void DrawBackAndText(CGridCtrl& grid, HDC hDC, const RECT& rect, const RECT& textRect);

  private:
    CString m_text;
    UINT m_nFormat = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    LPARAM m_lParam = 0;
    COLORREF m_crBack = CLR_DEFAULT;
    COLORREF m_crText = CLR_DEFAULT;
    UINT m_nState = 0;
};

// The plain text cell every new cell is.
class CGridCell : public CGridCellBase {};
