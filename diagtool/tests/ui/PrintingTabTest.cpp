// The Printing page as a user meets it: a real page window in a host that stands in
// for the main dialog, driven with window messages, texts read back from controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diagtool/PrintingTab.h"
#include "diagtool/TallwindDiagTool.h"
#include "diagtool/resource.h"
#include "diagtool/tests/MessagePump.h"

namespace {

// Checks CPrintingTab through its grid, its copies field and the messages it sends to its host.
// The image list and the number of copies are reached through DiagApp() and not held by the
// fixture, so SetUp resets both before it creates the page. PageHostWindow collects the page's
// messages, and the tests compare them and the values from DiagApp() with what the controls show.
// A list stored by a test is followed by RefreshPage before the grid is read.
struct PaneMessage {
    std::wstring text;
    MessageKind kind;
};

// The main dialog's part the page uses: the message pane, and no printer.
class PageHostWindow : public CWnd, public TabPageHost {
  public:
    void Create() {
        CreateEx(0, AfxRegisterWndClass(0), L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                 CRect(0, 0, 800, 600), nullptr, 0);
    }
    // Blank texts are skipped, so an empty list means that the page had nothing to say.
    void ShowMessage(const CString& text, MessageKind kind) override {
        if (!text.IsEmpty()) messages.push_back({text.str(), kind});
    }
    // Loads the string first and hands it on, so the test sees the final text whichever call the
    // page used.
    void ShowMessageId(UINT stringId, MessageKind kind) override {
        CString text;
        text.LoadString(stringId);
        ShowMessage(text, kind);
    }
    DWORD GetTaskThreadId() const override { return 0; }
    bool IsPrinterSelected() const override { return false; }
    void OpenSelectedPrinter(const CString&) override {}

    std::vector<PaneMessage> messages;
};

// Looks the expected text up by id, which ties the checks to the resource and not to its wording.
CString Text(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// Empties the queue without blocking, including messages that are posted during the dispatch.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

class PrintingTabTest : public ::testing::Test {
  protected:
    // Runs once before the first test, as the host's window class and windows need the framework.
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        folder = std::filesystem::temp_directory_path() /
                 ("PrintingTab" + std::to_string(GetCurrentProcessId()));
        // The path is the same for every test of this process, so files from an earlier one must
        // not be counted by the next scan.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Test Images");
        // An empty list and one copy are the known start; values stored by the previous test would
        // otherwise carry over.
        DiagApp().SetImageFileMRUList({});
        DiagApp().SetCopies(L"1");
        host.Create();
        ASSERT_NE(host.GetSafeHwnd(), nullptr);
        page = std::make_unique<CPrintingTab>(&host);
        page->SetTestImagesFolder((folder / "Test Images").wstring().c_str());
        ASSERT_TRUE(page->Create(IDD_PRINTING_TAB, &host));
        page->ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override {
        // Destroys the page's window while both its object and its parent still exist, then the
        // object, then the host.
        page->DestroyWindow();
        page.reset();
        host.DestroyWindow();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        CoUninitialize();
    }

    // The content is no image; the tests need only a file with the right name.
    void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }
    std::wstring CopiesText() { return page->GetDlgItemText(IDC_PT_COPIES).str(); }
    void TypeCopies(const wchar_t* text) {
        ::SetWindowTextW(page->GetDlgItem(IDC_PT_COPIES)->GetSafeHwnd(), text);
        Pump();
    }

    std::filesystem::path folder;
    PageHostWindow host;
    std::unique_ptr<CPrintingTab> page;
};

TEST_F(PrintingTabTest, AFolderOfFortyImagesListsTheFirstThirtyOnTheSecondRefresh) {
    for (int i = 0; i < 40; ++i)
        Touch(folder / "Test Images" / ("image" + std::to_string(i) + ".jpg"));
    Touch(folder / "Test Images" / "other.tif");
    page->RefreshPage();
    EXPECT_EQ(page->Grid().GetRowCount(), 0);  // the first refresh never scans
    // With the list still empty, this second refresh scans the folder, and the result shows in the
    // grid and in the stored list alike.
    page->RefreshPage();
    EXPECT_EQ(page->Grid().GetRowCount(), 30);
    const RecentFileList stored = DiagApp().GetImageFileMRUList();
    ASSERT_EQ(stored.size(), 30u);
    for (const RecentFileEntry& entry : stored) {
        EXPECT_FALSE(entry.marked);
        // Compares the last four characters, so every path must have at least four; full paths in
        // the temporary folder do.
        EXPECT_EQ(entry.path.str().substr(entry.path.str().size() - 4), L".jpg");
    }
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back().text, Text(IDS_PT_SCAN_LIMIT).str());
    EXPECT_EQ(host.messages.back().kind, MSGKIND_INFO);
}

TEST_F(PrintingTabTest, AddingFilesPastThirtyAddsNoneAndSaysSo) {
    RecentFileList list;
    // 27 entries leave room for three, so the five picked below (32 in all) go over the limit of
    // 30.
    for (int i = 0; i < 27; ++i)
        list.push_back({false, (folder / ("old" + std::to_string(i) + ".jpg")).wstring().c_str()});
    DiagApp().SetImageFileMRUList(list);
    page->RefreshPage();
    ASSERT_EQ(page->Grid().GetRowCount(), 27);

    // The user picks five files in the open dialog.
    AfxFileDialogScope pick([&](OPENFILENAMEW& ofn, BOOL) {
        // Folder and names are separated by nulls and closed by an extra one, as the open dialog
        // returns several files.
        std::wstring selection = folder.wstring() + L'\0';
        for (int i = 0; i < 5; ++i) selection += L"new" + std::to_wstring(i) + L".jpg" + L'\0';
        selection += L'\0';
        std::copy(selection.begin(), selection.end(), ofn.lpstrFile);
        return TRUE;
    });
    // SendMessage returns only after the click has been handled; Pump then takes care of what was
    // posted meanwhile.
    page->GetDlgItem(IDC_PT_ADD_FILE)->SendMessage(BM_CLICK);
    Pump();
    EXPECT_EQ(page->Grid().GetRowCount(), 27);
    EXPECT_EQ(DiagApp().GetImageFileMRUList().size(), 27u);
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
    EXPECT_EQ(DiagApp().GetCopies().str(), L"7");
    EXPECT_TRUE(host.messages.empty());

    // A letter makes the whole entry invalid, so the last good value, 7, returns and one alert is
    // recorded.
    TypeCopies(L"12a");
    EXPECT_EQ(CopiesText(), L"7");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages.back().text, Text(IDS_PT_COPIES_RANGE).str());
    EXPECT_EQ(host.messages.back().kind, MSGKIND_ALERT);

    // Digits only but above the range: the value becomes the maximum, 999, both on screen and in
    // the store, with a second message.
    TypeCopies(L"1500");
    EXPECT_EQ(CopiesText(), L"999");
    EXPECT_EQ(DiagApp().GetCopies().str(), L"999");
    EXPECT_EQ(host.messages.size(), 2u);
}

}  // namespace
