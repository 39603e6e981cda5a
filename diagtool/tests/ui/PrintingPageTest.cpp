// The Printing page as a user meets it: a real page window in a host that stands in
// for the main dialog, driven with window messages, texts read back from controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "controls/TallwindDiagToolGridCtrl.h"
#include "diagtool/tests/MessagePump.h"
#include "pages/PrintingPage.h"
#include "resource.h"
#include "vrk/tests/support/win/WindowQueries.h"

namespace {

// Runs CPrintingTab against a recording host and checks that the window, the stored settings and
// the message pane agree. The page reports through TabPageHost; PageHostWindow keeps each
// non-empty message in order and lends out its own UserPreferences, so a test can compare both
// with the grid and controls. SetUp builds folder, host and page in that order, and TearDown
// undoes them in reverse. A list put into the settings by a test is followed by RefreshPage, and
// queued messages are pumped before results of typing or clicking are read.
struct PaneMessage {
    std::wstring text;
    MessageKind kind;
};

// The main dialog's part the page uses: the message pane, and no printer.
class PageHostWindow : public CWnd, public TabPageHost {
  public:
    // The null parent makes this a top-level window. It is created visible because a child window
    // counts as visible only while its parents are.
    void Create() {
        CreateEx(0, AfxRegisterWndClass(0), L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                 CRect(0, 0, 800, 600), nullptr, 0);
    }
    // An empty text is not recorded, so back() stays the last real message even if the pane is
    // blanked afterwards.
    void ShowMessage(const CString& text, MessageKind kind) override {
        if (!text.IsEmpty()) messages.push_back({text.str(), kind});
    }
    // Goes through ShowMessage, so messages given by id and by text end up in the same list and
    // order.
    void ShowMessageId(UINT stringId, MessageKind kind) override {
        CString text;
        text.LoadString(stringId);
        ShowMessage(text, kind);
    }
    // Zero is never the id of a Windows thread, so it stands for having no task thread.
    DWORD GetTaskThreadId() const override { return 0; }
    bool IsPrinterSelected() const override { return false; }
    void OpenSelectedPrinter(const CString&) override {}
    // Returned by reference: what the page writes lands in the member the tests read.
    UserPreferences& GetSettings() override { return settings; }
    CString GetProgramFolder() const override { return CString(vrk::testsupport::ProgramFolder()); }

    std::vector<PaneMessage> messages;
    UserPreferences settings;
};

// Takes the expected wording from the same string resource as the page, so rewording a string does
// not break a test.
CString Text(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// Returns once the queue is empty instead of waiting. Messages posted while others are dispatched
// are handled too, as the loop looks again each time.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

class PrintingTabTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    void SetUp() override {
        // S_FALSE, for COM already started on this thread in the same mode, also passes. Each
        // success is paired with the CoUninitialize in TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The process id keeps runs going on at the same time apart; tests within one process
        // reuse the same path.
        folder = std::filesystem::temp_directory_path() /
                 ("PrintingTab" + std::to_string(GetCurrentProcessId()));
        // Clears what an interrupted run may have left. A folder that does not exist is no error
        // here.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Test Images");
        host.settings.ImageFileMRUList.clear();
        host.settings.Copies = L"1";
        host.Create();
        ASSERT_NE(host.GetSafeHwnd(), nullptr);
        page = std::make_unique<CPrintingTab>(&host);
        // Set before the window is created, so the page has the temporary folder from the start.
        page->SetTestImagesFolder((folder / "Test Images").wstring().c_str());
        ASSERT_TRUE(page->Create(IDD_PRINTING_TAB, &host));
        page->ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override {
        // The window goes before its C++ object, and the page before the host, whose destruction
        // would otherwise take the page's window with it.
        page->DestroyWindow();
        page.reset();
        host.DestroyWindow();
        // With an error code remove_all does not throw, so a file still held open cannot fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        CoUninitialize();
    }

    void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }
    std::wstring CopiesText() { return page->GetDlgItemText(IDC_PT_COPIES).str(); }
    // Replaces the whole text at once, so the page gets "12a" in one change rather than "1", "12",
    // "12a".
    void TypeCopies(const wchar_t* text) {
        ::SetWindowTextW(page->GetDlgItem(IDC_PT_COPIES)->GetSafeHwnd(), text);
        Pump();
    }

    std::filesystem::path folder;
    // Declared before the page, which is given its address, so the host is destroyed after it.
    PageHostWindow host;
    std::unique_ptr<CPrintingTab> page;
};

TEST_F(PrintingTabTest, AFolderOfFortyImagesListsTheFirstThirtyOnTheSecondRefresh) {
    // Forty names against a limit of 30 leave ten that the scan has to drop.
    for (int i = 0; i < 40; ++i)
        Touch(folder / "Test Images" / ("image" + std::to_string(i) + ".jpg"));
    Touch(folder / "Test Images" / "other.tif");
    page->RefreshPage();
    EXPECT_EQ(page->Grid().GetRowCount(), 0);  // the first refresh never scans
    page->RefreshPage();
    EXPECT_EQ(page->Grid().GetRowCount(), 30);
    const RecentFileList stored = host.settings.ImageFileMRUList;
    ASSERT_EQ(stored.size(), 30u);
    for (const RecentFileEntry& entry : stored) {
        EXPECT_FALSE(entry.marked);
        EXPECT_EQ(entry.path.str().substr(entry.path.str().size() - 4), L".jpg");
    }
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back().text, Text(IDS_PT_SCAN_LIMIT).str());
    EXPECT_EQ(host.messages.back().kind, MSGKIND_INFO);
}

TEST_F(PrintingTabTest, AddingFilesPastThirtyAddsNoneAndSaysSo) {
    RecentFileList list;
    // 27 stored and 5 picked make 32, over the limit of 30. Three would still fit, so a count
    // staying at 27 proves that the page takes all or none. The files are only named, never
    // created.
    for (int i = 0; i < 27; ++i)
        list.push_back({false, (folder / ("old" + std::to_string(i) + ".jpg")).wstring().c_str()});
    host.settings.ImageFileMRUList = list;
    page->RefreshPage();
    ASSERT_EQ(page->Grid().GetRowCount(), 27);

    // The user picks five files in the open dialog.
    AfxFileDialogScope pick([&](OPENFILENAMEW& ofn, BOOL) {
        // The layout of a multiple selection: the folder, then each file name, each ended by a
        // null, and one more null to close the list.
        std::wstring selection = folder.wstring() + L'\0';
        for (int i = 0; i < 5; ++i) selection += L"new" + std::to_wstring(i) + L".jpg" + L'\0';
        selection += L'\0';
        std::copy(selection.begin(), selection.end(), ofn.lpstrFile);
        return TRUE;
    });
    page->GetDlgItem(IDC_PT_ADD_FILE)->SendMessage(BM_CLICK);
    Pump();
    EXPECT_EQ(page->Grid().GetRowCount(), 27);
    EXPECT_EQ(host.settings.ImageFileMRUList.size(), 27u);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back().text,
              L"ERROR: Adding the selected files will exceed the allowable limit for the list. "
              L"Maximum files = 30");
    EXPECT_EQ(host.messages.back().kind, MSGKIND_ALERT);
}

TEST_F(PrintingTabTest, CopiesOutsideTheRangeOrWithOtherCharactersAreReplaced) {
    page->RefreshPage();
    TypeCopies(L"7");
    EXPECT_EQ(CopiesText(), L"7");
    EXPECT_EQ(host.settings.Copies.str(), L"7");
    EXPECT_TRUE(host.messages.empty());

    // The entry is refused as a whole: 7 comes back, not 12. Exactly one message also shows that
    // putting the text back raises no second one.
    TypeCopies(L"12a");
    EXPECT_EQ(CopiesText(), L"7");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages.back().text, Text(IDS_PT_COPIES_RANGE).str());
    EXPECT_EQ(host.messages.back().kind, MSGKIND_ALERT);

    // A number that is too large is cut to 999 instead of going back to 7, and the cut value is
    // stored.
    TypeCopies(L"1500");
    EXPECT_EQ(CopiesText(), L"999");
    EXPECT_EQ(host.settings.Copies.str(), L"999");
    EXPECT_EQ(host.messages.size(), 2u);
}

// One image listed: each click on its box, and each Space on it, leaves "Pri&nt
// Checked" enabled exactly when the box is checked, the stored list and the pane
// saying the same; a click beside the box only selects the cell.
TEST_F(PrintingTabTest, PrintCheckedFollowsTheBoxAfterEveryClickAndSpace) {
    const std::wstring image = (folder / "one.jpg").wstring();
    Touch(image);
    host.settings.ImageFileMRUList = {{false, image.c_str()}};
    page->RefreshPage();
    CTallwindDiagToolGridCtrl& grid = page->Grid();
    ASSERT_EQ(grid.GetRowCount(), 1);
    auto* cell = dynamic_cast<CGridBtnCell*>(grid.GetCell(0, 0));
    ASSERT_NE(cell, nullptr);
    RECT cellRect{};
    ASSERT_TRUE(grid.GetCellRect(0, 0, &cellRect));
    const CRect box = cell->GetButtonRect(0, cellRect);
    const CPoint onBox((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    // Two pixels inside the cell's right edge, at the height of the box; the check below makes
    // sure the box does not reach that far.
    const CPoint besideBox(cellRect.right - 2, onBox.y);
    ASSERT_FALSE(box.PtInRect(besideBox));

    enum class Act { ClickBox, ClickBeside, Space };
    struct Step {
        Act act;
        bool checked;  // what the box holds after the act
    };
    const HWND gridWindow = grid.GetSafeHwnd();
    const HWND print = page->GetDlgItem(IDC_PT_PRINT_CHECKED)->GetSafeHwnd();
    int number = 0;
    // Starting unchecked, every click on the box and every Space flips the state, while a click
    // beside it repeats the previous value. The Space steps need the focus that the earlier clicks
    // left on the grid.
    for (const Step step :
         {Step{Act::ClickBox, true}, Step{Act::ClickBox, false}, Step{Act::ClickBox, true},
          Step{Act::ClickBeside, true}, Step{Act::Space, false}, Step{Act::Space, true},
          Step{Act::ClickBeside, true}, Step{Act::Space, false}}) {
        SCOPED_TRACE("step " + std::to_string(++number));
        // Emptied for each step, so the message checked below must come from this act, a click
        // beside the box included.
        host.messages.clear();
        if (step.act == Act::Space) {
            // A posted key reaches the grid whatever has the focus, so only this check shows that
            // a real Space would go there.
            ASSERT_EQ(::GetFocus(), gridWindow);
            ::PostMessageW(gridWindow, WM_KEYDOWN, VK_SPACE, 0x00390001);
            ::PostMessageW(gridWindow, WM_CHAR, L' ', 0x00390001);
            ::PostMessageW(gridWindow, WM_KEYUP, VK_SPACE, 0xC0390001);
        } else {
            const CPoint at = step.act == Act::ClickBox ? onBox : besideBox;
            ::PostMessageW(gridWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
            ::PostMessageW(gridWindow, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        }
        // The posted input is handled here; read any earlier, the state would still be that of the
        // previous step.
        diagtest::PumpMessages();
        EXPECT_EQ(cell->IsChecked(0), step.checked);
        EXPECT_EQ(::IsWindowEnabled(print) != FALSE, step.checked);
        const RecentFileList stored = host.settings.ImageFileMRUList;
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].marked, step.checked);
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages.back().text,
                  (step.checked ? L"Image is selected for printing:\r\n"
                                : L"Image is not selected for printing:\r\n") +
                      std::wstring(L"one.jpg"));
    }
}

}  // namespace
