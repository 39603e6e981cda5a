// The service pages' grid under Wine with a real display: focus and keys as a
// dialog control, column fitting, title tips and the selection's colour.
#include <gtest/gtest.h>

#include <numeric>

#include "controls/TallwindDiagToolGridCtrl.h"
#include "diagtool/tests/MessagePump.h"
#include "platform/gridctrl/tests/GridTestDialog.h"

// Texts in failure messages.
inline void PrintTo(const CString& text, std::ostream* out) {
    // Characters from 128 up print as '?', so a failure message stays plain ASCII whatever the
    // cell holds.
    for (wchar_t c : text.str()) *out << (c < 128 ? static_cast<char>(c) : '?');
}

namespace {

using gridtest::GridTestDialog;
using gridtest::Notification;

class DiagGridTest : public ::testing::Test {
  protected:
    // Runs once, before gtest constructs the first fixture object, so the framework is up before a
    // grid or dialog exists.
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    // nRows data rows below one header row.
    void Shape(int nRows, int nCols, int nWidth = 60) {
        grid.SetColumnCount(nCols);
        grid.SetRowCount(1);
        // Row 0 must exist before it can be made the header; the data rows come after it. Shape(2,
        // 2) thus gives header row 0 and data rows 1 and 2, the numbering the tests rely on.
        grid.SetFixedRowCount(1);
        for (int col = 0; col < nCols; ++col) {
            grid.SetColumnWidth(col, nWidth);
            grid.SetItemText(0, col, L"head");
        }
        for (int row = 0; row < nRows; ++row) grid.InsertRow(L"cell");
        grid.Refresh();
    }
    int ClientWidth() {
        RECT client;
        grid.GetClientRect(&client);
        // A client rectangle starts at 0, so its right edge is the width.
        return client.right;
    }
    std::vector<int> Widths() {
        std::vector<int> widths;
        for (int col = 0; col < grid.GetColumnCount(); ++col)
            widths.push_back(grid.GetColumnWidth(col));
        return widths;
    }
    // Posts a mouse move to the middle of the cell and pumps, since a posted message does nothing
    // until it is dispatched. The ASSERT leaves only this helper: the calling test goes on to its
    // own checks.
    void Hover(int row, int col) {
        RECT rect;
        ASSERT_TRUE(grid.GetCellRect(row, col, &rect));
        grid.PostMessage(WM_MOUSEMOVE, 0,
                         MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        dialog.Pump();
    }
    // A hidden tip reads as "(none)", so a table of cases can expect "no tip" like any other text.
    CString TipText() {
        return grid.GetTitleTip().IsShown() ? grid.GetTitleTip().GetWindowText()
                                            : CString(L"(none)");
    }

    // The dialog is constructed from a reference to the grid, so the grid must stay declared
    // first: it is then built before the dialog and destroyed after it.
    CTallwindDiagToolGridCtrl grid;
    GridTestDialog dialog{grid};
};

TEST_F(DiagGridTest, TabEntersAtTheFirstCellLeavesFromTheLastAndShiftTabComesBackToIt) {
    Shape(2, 2);
    ::SetFocus(dialog.Before());
    dialog.PressKey(VK_TAB);
    ASSERT_TRUE(dialog.PumpUntil([&] { return ::GetFocus() == grid.m_hWnd; }));
    // Row 0 is the header, so the first cell that can take the focus is (1, 0).
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 0));
    EXPECT_EQ(grid.GetSelectedRange(), CCellRange(1, 0, 1, 0));
    EXPECT_EQ(dialog.notifications,
              (std::vector<Notification>{{GVN_SELCHANGING, 1, 0}, {GVN_SELCHANGED, 1, 0}}));

    // Inside the grid Tab moves from cell to cell.
    dialog.PressKey(VK_TAB);
    dialog.PressKey(VK_TAB);
    dialog.PressKey(VK_TAB);
    // Three Tabs from (1, 0) must reach the last cell, as a walk along the rows does: (1, 1), (2,
    // 0), (2, 1).
    EXPECT_EQ(grid.GetFocusCell(), CCellID(2, 1));
    EXPECT_EQ(::GetFocus(), grid.m_hWnd);

    dialog.notifications.clear();
    dialog.PressKey(VK_TAB);
    ASSERT_TRUE(dialog.PumpUntil([&] { return ::GetFocus() == dialog.After(); }));
    // Leaving clears the selection and reports only GVN_SELCHANGED, with the cell that was left;
    // no GVN_SELCHANGING precedes it as it does on entering.
    EXPECT_FALSE(grid.GetSelectedRange().IsValid());
    EXPECT_EQ(dialog.notifications, (std::vector<Notification>{{GVN_SELCHANGED, 2, 1}}));

    dialog.PressKey(VK_TAB, true);
    ASSERT_TRUE(dialog.PumpUntil([&] { return ::GetFocus() == grid.m_hWnd; }));
    EXPECT_EQ(grid.GetFocusCell(), CCellID(2, 1));
    EXPECT_TRUE(grid.IsCellSelected(2, 1));

    // Shift+Tab on the first cell leaves backwards.
    grid.SelectCell(1, 0);
    dialog.PressKey(VK_TAB, true);
    ASSERT_TRUE(dialog.PumpUntil([&] { return ::GetFocus() == dialog.Before(); }));
}

TEST_F(DiagGridTest, AGridWithoutRowsPassesTheFocusOnInTheDirectionItCameFrom) {
    Shape(0, 2);
    // Both directions are needed: a grid that always passed the focus forward would meet the first
    // case, but in the second would hand it back to the control it came from.
    struct Case {
        HWND from;
        bool shift;
        HWND expected;
    } const cases[] = {{dialog.Before(), false, dialog.After()},
                       {dialog.After(), true, dialog.Before()}};
    for (const Case& c : cases) {
        ::SetFocus(c.from);
        dialog.PressKey(VK_TAB, c.shift);
        EXPECT_TRUE(dialog.PumpUntil([&] { return ::GetFocus() == c.expected; }))
            << "shift " << c.shift;
    }
    EXPECT_TRUE(dialog.notifications.empty());
}

TEST_F(DiagGridTest, EnterOnTheCurrentCellClicksItAndEscapeIsSwallowed) {
    Shape(2, 2);
    ::SetFocus(grid.m_hWnd);
    grid.SelectCell(2, 0);
    // Drops whatever taking the focus and selecting the cell reported, so that what follows comes
    // from Enter alone.
    dialog.notifications.clear();
    dialog.PressKey(VK_RETURN);
    ASSERT_TRUE(dialog.PumpUntil([&] { return dialog.notifications.size() >= 2; }));
    // The pair is expected although (2, 0) was already selected: Enter reports the cell again
    // without the selection moving.
    EXPECT_EQ(dialog.notifications,
              (std::vector<Notification>{{GVN_SELCHANGING, 2, 0}, {GVN_SELCHANGED, 2, 0}}));

    // Keys that would end a dialog or select everything stay in the grid.
    bool dialogGotEscape = false;
    // The dialog manager turns an Escape that the control does not claim into an IDCANCEL command,
    // so this handler notices a key the grid let through.
    dialog.OnCommandId(IDCANCEL, [&] { dialogGotEscape = true; });
    dialog.PressKey(VK_ESCAPE);
    EXPECT_FALSE(dialogGotEscape);
    EXPECT_EQ(::GetFocus(), grid.m_hWnd);
}

TEST_F(DiagGridTest, ReleasingADividerFitsTheColumnsToTheClientArea) {
    struct Case {
        const char* name;
        std::vector<int> widths;
        int column;
        int dragBy;
    } const cases[] = {
        {"wider than the window", {120, 120, 120, 120}, 0, 60},
        {"narrower than the window", {30, 30, 30}, 1, -10},
        {"one column squeezed to nothing", {100, 100, 100}, 1, -100},
    };
    for (const Case& c : cases) {
        // One grid serves all cases, so each starts from an empty one.
        grid.DeleteAllItems();
        Shape(3, static_cast<int>(c.widths.size()));
        for (size_t col = 0; col < c.widths.size(); ++col)
            grid.SetColumnWidth(static_cast<int>(col), c.widths[col]);
        grid.Refresh();
        RECT header;
        grid.GetCellRect(0, c.column, &header);
        const int y = (header.top + header.bottom) / 2;
        // One pixel inside the right edge of the header cell takes hold of that column's divider.
        // Press, move and release are queued in this order and handled together by the Pump below.
        grid.PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(header.right - 1, y));
        grid.PostMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(header.right - 1 + c.dragBy, y));
        grid.PostMessage(WM_LBUTTONUP, 0, MAKELPARAM(header.right - 1 + c.dragBy, y));
        dialog.Pump();

        const std::vector<int> widths = Widths();
        // The last case drags a column set to 100 by -100, which would leave it no width; it must
        // still come out at 5 or more.
        for (int width : widths) EXPECT_GE(width, 5) << c.name;
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), ClientWidth()) << c.name;
        RECT last;
        grid.GetCellRect(1, grid.GetColumnCount() - 1, &last);
        // The sum alone would also hold for a grid scrolled sideways; this checks that the last
        // column really ends at the window's edge.
        EXPECT_EQ(last.right, ClientWidth()) << c.name;
        EXPECT_FALSE(grid.IsFirstFitPending());
    }
}

TEST_F(DiagGridTest, TitleTipShowsTheWholeTextOnlyWhereTheRulesAllowIt) {
    const CString longText = L"A description far longer than its narrow cell can show";
    const CString path = L"C:\\Test Images\\a rather long folder name\\photo.jpg";
    struct Case {
        const char* name;
        bool fromTable;
        // With -1 the cases expect tips in column 1 and in column 0; with 0, hovering over column
        // 1 shows none.
        int tipColumn;
        int row, col;
        CString expected;
    } const cases[] = {
        {"long text", false, -1, 1, 1, longText},
        {"short text", false, -1, 2, 1, L"(none)"},
        {"header cell", false, -1, 0, 1, L"(none)"},
        {"text from the row's table entry", true, -1, 2, 1, path},
        {"outside the tip column", true, 0, 2, 1, L"(none)"},
        {"row without an entry uses the default", true, -1, 1, 0, L"default tip"},
    };
    for (const Case& c : cases) {
        // A tip left from the previous case must not be taken for this one's.
        grid.GetTitleTip().Hide();
        grid.DeleteAllItems();
        grid.SetTipsFromTable(c.fromTable);
        grid.SetTipColumn(c.tipColumn);
        grid.SetDefaultTipText(L"default tip");
        grid.SetTipOffset(20);
        Shape(2, 2, 80);
        // The header gets the long text too, so its case shows that headers have no tip, not
        // merely that the text fitted.
        grid.SetItemText(0, 1, longText);
        grid.SetItemText(1, 1, longText);
        grid.SetItemText(2, 1, L"short");
        // Set in every case, but shown only when tips come from the table: "short text" hovers
        // over this same cell and expects none.
        grid.SetTipText(2, 1, path);
        Hover(c.row, c.col);
        EXPECT_EQ(TipText(), c.expected) << c.name;
        if (c.expected != CString(L"(none)")) {
            RECT cell, tip;
            grid.GetCellRect(c.row, c.col, &cell);
            // The cell is in client coordinates and the tip's window in screen coordinates; the 2
            // converts the rectangle as its two corner points.
            MapWindowPoints(grid.m_hWnd, nullptr, reinterpret_cast<POINT*>(&cell), 2);
            grid.GetTitleTip().GetWindowRect(&tip);
            EXPECT_EQ(tip.left, cell.left + 20) << c.name;
        }
    }
}

TEST_F(DiagGridTest, RowTextsFollowTheirRowsThroughInsertAndDelete) {
    grid.SetTipsFromTable(true);
    Shape(3, 2);
    // Row n gets n letters, so each text tells which row it began in: "x", "xx", "xxx".
    for (int row = 1; row <= 3; ++row) grid.SetTipText(row, 0, CString(std::wstring(row, L'x')));
    grid.InsertRow(L"new", 1);
    // The texts were set through column 0 and are read through column 1: they belong to the row.
    // The insert moves "x" from row 1 to row 2 and leaves the new row 1 empty.
    EXPECT_EQ(grid.GetTipText(1, 1), CString());
    EXPECT_EQ(grid.GetTipText(2, 1), CString(L"x"));
    // Removes the row holding "x", so "xx" and "xxx" move up from rows 3 and 4 to 2 and 3.
    grid.DeleteRow(2);
    EXPECT_EQ(grid.GetTipText(2, 0), CString(L"xx"));
    EXPECT_EQ(grid.GetTipText(3, 0), CString(L"xxx"));
}

TEST_F(DiagGridTest, TheSelectedCellIsDrawnInTheHighlightColour) {
    Shape(2, 2, 80);
    grid.SelectCell(2, 1);
    grid.Refresh();
    auto pixelOf = [&](int row, int col) {
        RECT rect;
        grid.GetCellRect(row, col, &rect);
        HDC dc = GetDC(grid.m_hWnd);
        // The sample must hit background: text or a grid line at this point would give another
        // colour.
        const COLORREF colour = GetPixel(dc, rect.right - 5, (rect.top + rect.bottom) / 2);
        ReleaseDC(grid.m_hWnd, dc);
        return colour;
    };
    EXPECT_EQ(pixelOf(2, 1), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(pixelOf(1, 1), grid.GetTextBkColor());
    // Moving the selection back checks both halves of the repaint: the new cell gains the
    // highlight and the old one loses it.
    grid.SelectCell(1, 1);
    grid.Refresh();
    EXPECT_EQ(pixelOf(1, 1), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(pixelOf(2, 1), grid.GetTextBkColor());
}

}  // namespace
