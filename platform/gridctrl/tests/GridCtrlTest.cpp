// The grid kit under Wine with a real display: clicks, keys, notifications to
// the parent and button cells, driven by window messages.
#include <gtest/gtest.h>

#include "platform/gridctrl/tests/GridTestDialog.h"

namespace {

using gridtest::GridTestDialog;
using gridtest::Notification;

// Each test gets a fresh grid of four rows and three columns, 80 pixels wide each, with row 0
// fixed as the header, so the cells that can be selected run from (1, 0) to (3, 2).
class GridCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, SW_SHOW));
        grid.SetColumnCount(3);
        grid.SetRowCount(4);
        grid.SetFixedRowCount(1);
        for (int col = 0; col < 3; ++col) grid.SetColumnWidth(col, 80);
    }
    POINT CellCentre(int row, int col) {
        RECT rect;
        EXPECT_TRUE(grid.GetCellRect(row, col, &rect));
        return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }
    // Queues press and release together, in the grid's client coordinates, then pumps, so both
    // have been handled when Click returns.
    void Click(POINT at) {
        grid.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        grid.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        dialog->Pump();
    }

    CWinApp app;
    CGridCtrl grid;
    // Declared last so that it is destroyed first: its destructor destroys the grid's window while
    // the grid object still exists.
    std::unique_ptr<GridTestDialog> dialog = std::make_unique<GridTestDialog>(grid);
};

TEST_F(GridCtrlTest, ClickSelectsTheCellAndTellsTheParentBeforeAndAfter) {
    Click(CellCentre(2, 1));
    EXPECT_EQ(dialog->notifications,
              (std::vector<Notification>{{GVN_SELCHANGING, 2, 1}, {GVN_SELCHANGED, 2, 1}}));
    EXPECT_EQ(grid.GetFocusCell(), CCellID(2, 1));
    EXPECT_EQ(grid.GetSelectedRange(), CCellRange(2, 1, 2, 1));
    // A click on the header row selects nothing.
    dialog->notifications.clear();
    Click(CellCentre(0, 0));
    EXPECT_TRUE(dialog->notifications.empty());
    EXPECT_EQ(grid.GetFocusCell(), CCellID(2, 1));
}

TEST_F(GridCtrlTest, ArrowKeysAndTabMoveTheFocusCellWithinTheGrid) {
    grid.SelectCell(1, 0);
    struct Case {
        UINT key;
        bool shift;
        CCellID expected;
    } const cases[] = {
        {VK_RIGHT, false, {1, 1}}, {VK_DOWN, false, {2, 1}}, {VK_TAB, false, {2, 2}},
        {VK_TAB, false, {3, 0}},   {VK_DOWN, false, {3, 0}}, {VK_TAB, true, {2, 2}},
        {VK_UP, false, {1, 2}},    {VK_UP, false, {1, 2}},   {VK_LEFT, false, {1, 1}},
    };
    ::SetFocus(grid.m_hWnd);
    // The cases form one walk, each starting where the last ended, so their order matters. Tab at
    // (2, 2) wraps to (3, 0) and Shift+Tab goes back; Down on the last row and Up just below the
    // header stay put.
    for (const Case& c : cases) {
        dialog->PressKey(c.key, c.shift);
        EXPECT_EQ(grid.GetFocusCell(), c.expected) << "key " << c.key << " shift " << c.shift;
        EXPECT_TRUE(grid.IsCellSelected(c.expected.row, c.expected.col));
    }
}

TEST_F(GridCtrlTest, ButtonCellTogglesOnlyWhenTheClickLandsOnItsBox) {
    CBtnDataBase shared;
    auto* cell = grid.SetCellType<CGridBtnCell>(1, 0);
    ASSERT_NE(cell, nullptr);
    cell->SetBtnDataBase(&shared);
    cell->SetupBtns(0, DFC_BUTTON, DFCS_BUTTONCHECK, CGridBtnCell::CTL_ALIGN_LEFT, 0);
    RECT rect;
    grid.GetCellRect(1, 0, &rect);
    const CRect box =
        cell->GetButtonRect(0, CRect(rect.left, rect.top, rect.right - 1, rect.bottom - 1));
    const POINT onBox{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    // Ten pixels in from the right edge of the 80-pixel column, away from the left-aligned box but
    // at the same height.
    const POINT beside{rect.right - 10, onBox.y};

    Click(onBox);
    EXPECT_TRUE(cell->IsChecked(0));
    // The box is already checked here, so a wrong toggle would show as unchecked.
    Click(beside);
    EXPECT_TRUE(cell->IsChecked(0));
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 0));
    Click(onBox);
    EXPECT_FALSE(cell->IsChecked(0));
}

TEST_F(GridCtrlTest, InsertedAndDeletedRowsKeepTheFocusOnTheSameCell) {
    grid.SelectCell(2, 1);
    grid.SetItemText(2, 1, L"kept");
    // The new row goes in above the focus, so (2, 1) becomes (3, 1) and its text moves with it.
    EXPECT_EQ(grid.InsertRow(L"new", 1), 1);
    EXPECT_EQ(grid.GetFocusCell(), CCellID(3, 1));
    EXPECT_EQ(grid.GetItemText(3, 1), CString(L"kept"));
    EXPECT_EQ(grid.GetItemText(1, 0), CString(L"new"));
    grid.DeleteRow(1);
    EXPECT_EQ(grid.GetFocusCell(), CCellID(2, 1));
    // Row 2 holds the focus itself, so deleting it leaves no focus cell and no selection, instead
    // of moving them to a neighbour.
    grid.DeleteRow(2);
    EXPECT_FALSE(grid.GetFocusCell().IsValid());
    EXPECT_FALSE(grid.GetSelectedRange().IsValid());
}

}  // namespace
