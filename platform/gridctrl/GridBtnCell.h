// A cell that draws buttons (check boxes, radio buttons, push buttons) with
// DrawFrameControl and toggles a check box when a click lands on it.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/gridctrl/GridCell.h"

// What the button cells of one grid share: the size of a check box or radio
// button as the cells draw it.
class CBtnDataBase {
  public:
    void SetBoxSize(int nPixels) { m_nBoxSize = nPixels; }
    int GetBoxSize() const { return m_nBoxSize; }

  private:
    int m_nBoxSize = 13;
};

class CGridBtnCell : public CGridCell {
  public:
    enum CTL_ALIGN { CTL_ALIGN_LEFT, CTL_ALIGN_CENTER, CTL_ALIGN_RIGHT };

    // The shared data this cell reads (the defaults when none).
    void SetBtnDataBase(CBtnDataBase* pBtnDataBase) { m_pBtnDataBase = pBtnDataBase; }
    // Button nWhich of the cell: nType DFC_BUTTON with nState DFCS_BUTTONCHECK,
    // DFCS_BUTTONRADIO or DFCS_BUTTONPUSH (plus DFCS_CHECKED); nWidth 0 is the
    // box size; text is drawn right of a check box or radio button, inside a
    // push button.
    BOOL SetupBtns(int nWhich, UINT nType, UINT nState, CTL_ALIGN align, int nWidth,
                   LPCWSTR text = L"");
    int GetDrawCtlNbr() const { return static_cast<int>(m_buttons.size()); }
    UINT GetDrawCtlType(int nWhich) const;
    UINT GetDrawCtlState(int nWhich) const;
    void SetDrawCtlState(int nWhich, UINT nState);
    bool IsChecked(int nWhich) const { return (GetDrawCtlState(nWhich) & DFCS_CHECKED) != 0; }
    // Button nWhich's rectangle in a cell of rect.
    CRect GetButtonRect(int nWhich, const RECT& cellRect) const;

    void Draw(CGridCtrl& grid, HDC hDC, int nRow, int nCol, const RECT& rect) override;
    CSize GetCellExtent(CGridCtrl& grid, HDC hDC) override;
    // Toggles the check box (or checks the radio button) under the point only.
    BOOL OnClick(CGridCtrl& grid, int nRow, int nCol, CPoint pointInCell) override;
    // Space acts on the cell's first button as a click on it does.
    BOOL OnSpace(CGridCtrl& grid, int nRow, int nCol) override;

  private:
    struct Button {
        UINT type;
        UINT state;
        CTL_ALIGN align;
        int width;
        CString text;
    };
    int BoxSize() const { return m_pBtnDataBase ? m_pBtnDataBase->GetBoxSize() : 13; }

    CBtnDataBase* m_pBtnDataBase = nullptr;
    void Press(Button& button);
    std::vector<Button> m_buttons;
};
