// The tab frame of the service pages in a host window under Wine: pages created,
// switched by click and by Ctrl+Tab, the Tests page inserted and removed with
// service mode, the keyboard rules, the report writer into a real file; and the
// serial-number dialog against a task thread that answers when the test says.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/TabPageTestHost.h"
#include "dialogs/SerialNumberDlg.h"
#include "pages/IdentificationPage.h"
#include "task/TaskRequests.h"

namespace {

using diagtest::PumpMessages;
using vrk::testsupport::Narrow;
using vrk::testsupport::ProgramFolder;

// Shared by all recording pages and kept outside them, so that the note written by a page's
// destructor can still be read after the page is gone.
std::vector<std::string> g_events;
std::string g_failingSection;  // the page whose report section fails

// Indexed by page id. These names begin the recorded events and are not always the tab captions:
// page 5 is Update here but Update Firmware on the strip.
const char* const kPageNames[kTabPageCount] = {"History",     "Identification", "Tests",
                                               "Adjustments", "Printing",       "Update"};

// A page that notes what the tab control asks of it.
class RecordingPage : public CTabDialog {
  public:
    // The page id must be below kTabPageCount, as it indexes kPageNames. The handlers are
    // registered in the constructor, so they are in place before the page's window exists.
    RecordingPage(int pageId, CWnd* owner, UINT templateId = IDD_IDENTIFICATION_TAB)
        : CTabDialog(templateId, owner), m_name(kPageNames[pageId]) {
        OnMessage(WM_TAB_RESTORE_PRINTER, [this](WPARAM, LPARAM) {
            Note("restore");
            return LRESULT{0};
        });
        OnMessage(WM_TAB_SERVICE_MODE, [this](WPARAM on, LPARAM) {
            Note(on ? "service on" : "service off");
            return LRESULT{0};
        });
        // The note is taken first and the message then goes on to its default handling; the two
        // handlers above answer 0 and end there.
        OnMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) {
            Note(shown ? "shown" : "hidden");
            return Default();
        });
    }
    // Noted even for a page whose window could not be made, which is how a test sees that the
    // object was freed.
    ~RecordingPage() override { Note("deleted"); }

    void ClearPage() override { Note("clear"); }
    void RefreshPage() override { Note("refresh"); }
    void ResetPage() override { Note("reset"); }
    // Writes its line before it reports failure, so the text of a failing section is still in the
    // file. An empty g_failingSection matches no page.
    bool WriteReportSection(FILE* reportFile) override {
        Note("report");
        return WrapReportText(reportFile, 1, CString(m_wide.c_str()), L"section", true) &&
               m_name != g_failingSection;
    }

  private:
    void Note(const char* what) { g_events.push_back(m_name + " " + what); }
    std::string m_name;
    // Built from m_name, so it must stay declared after it: members are initialized in the order
    // of declaration.
    std::wstring m_wide = std::wstring(m_name.begin(), m_name.end());
};

// A page maker is given only the owner, so the page id has to be part of the function's type. Each
// id yields a separate function for the table below.
template <int PageId>
std::unique_ptr<CTabDialog> MakeRecordingPage(CWnd* owner) {
    return std::make_unique<RecordingPage>(PageId, owner);
}

// A page whose template does not exist: its window cannot be made.
std::unique_ptr<CTabDialog> MakeBrokenPage(CWnd* owner) {
    return std::make_unique<RecordingPage>(kAdjustmentsPage, owner, 9999);
}

// The position in this table is the page id that the maker builds.
const TabPageMaker kRecordingMakers[kTabPageCount] = {&MakeRecordingPage<0>, &MakeRecordingPage<1>,
                                                      &MakeRecordingPage<2>, &MakeRecordingPage<3>,
                                                      &MakeRecordingPage<4>, &MakeRecordingPage<5>};

// Returns the events since the last call and empties the list. A bare call therefore discards what
// the setup produced, so that the next one shows only the step under test.
std::vector<std::string> Events() {
    return std::exchange(g_events, {});
}

bool Contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// An absent event gives events.size(), which is beyond every real position, so EXPECT_LT fails
// when the event that should come first is missing.
size_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

// Opened in binary mode so that the carriage returns in the file stay visible to the comparison. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::wstring& path) {
    std::string content;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t read;
        while ((read = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, read);
        fclose(file);
    }
    return content;
}

class TabFrameTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(diagtest::InitFramework()); }
    // The event list is global and outlives each fixture, so notes left by the pages of an earlier
    // test are dropped before anything else.
    void SetUp() override {
        g_events.clear();
        ASSERT_TRUE(host.Create());
        AfxSetMainWnd(&host);
        AfxGetApp()->m_pMainWnd = &host;
    }
    // The window is destroyed and its remaining messages are handled before the count is read. A
    // count of 0 shows that every wait cursor begun during the test was also ended.
    void TearDown() override {
        AfxGetApp()->m_pMainWnd = nullptr;
        AfxSetMainWnd(nullptr);
        host.DestroyWindow();
        PumpMessages();
        EXPECT_EQ(AfxGetApp()->GetWaitCursorCount(), 0u);
    }

    // Must come before CreatePages, which calls the makers. A test that leaves it out gets the
    // real pages.
    void UseRecordingPages() {
        for (int pageId = 0; pageId < kTabPageCount; ++pageId)
            host.tab.SetPageMaker(pageId, kRecordingMakers[pageId]);
    }

    // Captions in the order of the strip, which skips pages that have no tab.
    std::vector<std::string> TabCaptions() {
        std::vector<std::string> captions;
        for (int i = 0; i < host.tab.GetItemCount(); ++i)
            captions.push_back(Narrow(host.tab.GetItemText(i)));
        return captions;
    }

    // The page ids whose windows are visible.
    std::vector<int> VisiblePages() {
        std::vector<int> visible;
        // GetPage gives null for a page that is not there, such as Tests outside service mode, so
        // the pointer is checked first. IsWindowVisible also needs every parent to be visible.
        for (int pageId = 0; pageId < kTabPageCount; ++pageId)
            if (CTabDialog* page = host.tab.GetPage(pageId); page && page->IsWindowVisible())
                visible.push_back(pageId);
        return visible;
    }

    // A real click on a tab of the strip, through the tab control's own handling.
    void ClickTab(int tabIndex) {
        // Takes the middle of the tab's rectangle in the strip's client coordinates, the form that
        // mouse messages carry. A failed assertion here leaves only this helper, not the calling
        // test.
        RECT item{};
        ASSERT_TRUE(host.tab.GetItemRect(tabIndex, &item));
        const LPARAM point = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        host.tab.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, point);
        host.tab.SendMessage(WM_LBUTTONUP, 0, point);
    }

    // A posted key does not change what the thread sees as held down, so Ctrl and Shift are set in
    // its keyboard state by hand. They must stay set until the pump has handled the key, and are
    // released afterwards so that they do not affect later input.
    void PressKey(HWND target, WPARAM key, bool control = false, bool shift = false) {
        BYTE state[256] = {};
        if (control) state[VK_CONTROL] = 0x80;
        if (shift) state[VK_SHIFT] = 0x80;
        SetKeyboardState(state);
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        PumpMessages();
        BYTE released[256] = {};
        SetKeyboardState(released);
    }

    TabPageTestHost host;
};

// Five of the six pages are made, because Tests has no tab until service mode is entered.
TEST_F(TabFrameTest, CreatesTheStandardPagesInOrderAndShowsTheFirst) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    EXPECT_EQ(TabCaptions(), (std::vector<std::string>{"History", "Identification", "Adjustments",
                                                       "Printing", "Update Firmware"}));
    EXPECT_EQ(host.tab.GetPageCount(), 5);
    EXPECT_EQ(host.tab.GetPage(kTestsPage), nullptr);
    EXPECT_EQ(host.tab.GetCurSel(), 0);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kHistoryPage});
    EXPECT_TRUE(host.tab.GetExStyle() & WS_EX_CONTROLPARENT);
    for (int pageId : {kHistoryPage, kUpdateFirmwarePage}) {
        CTabDialog* page = host.tab.GetPage(pageId);
        EXPECT_EQ(::GetParent(page->GetSafeHwnd()), host.tab.GetSafeHwnd());
        RECT rect{};
        // GetWindowRect gives screen coordinates. Mapping both corners into the strip's client
        // area makes the values independent of where the host window lies, so the page's corner
        // can be expected at 8, 30.
        page->GetWindowRect(&rect);
        ::MapWindowPoints(nullptr, host.tab.GetSafeHwnd(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, 8);
        EXPECT_EQ(rect.top, 30);
    }
}

// A null maker leaves a page out. Tab indexes 0, 1 and 2 then stand for page ids 1, 3 and 5, so an
// index must not be used as a page id.
TEST_F(TabFrameTest, PagesNotBuiltAreAbsentAndTheRestKeepTheirIds) {
    UseRecordingPages();
    host.tab.SetPageMaker(kHistoryPage, nullptr);
    host.tab.SetPageMaker(kPrintingPage, nullptr);
    ASSERT_TRUE(host.tab.CreatePages(&host));
    EXPECT_EQ(TabCaptions(),
              (std::vector<std::string>{"Identification", "Adjustments", "Update Firmware"}));
    EXPECT_EQ(host.tab.GetCurrentPageId(), kIdentificationPage);
    host.tab.SelectNextPage();
    EXPECT_EQ(host.tab.GetCurrentPageId(), kAdjustmentsPage);
    host.tab.SelectNextPage();
    EXPECT_EQ(host.tab.GetCurrentPageId(), kUpdateFirmwarePage);
}

// The pages made before the failure stay. Printing comes after Adjustments and is never made,
// although its own maker would succeed.
TEST_F(TabFrameTest, APageThatCannotBeCreatedLeavesNoTabAndStopsTheRest) {
    UseRecordingPages();
    host.tab.SetPageMaker(kAdjustmentsPage, &MakeBrokenPage);
    EXPECT_FALSE(host.tab.CreatePages(&host));
    EXPECT_EQ(TabCaptions(), (std::vector<std::string>{"History", "Identification"}));
    EXPECT_EQ(host.tab.GetPage(kAdjustmentsPage), nullptr);
    EXPECT_EQ(host.tab.GetPageTabIndex(kAdjustmentsPage), -1);
    EXPECT_EQ(host.tab.GetPage(kPrintingPage), nullptr);
    EXPECT_TRUE(Contains(Events(), "Adjustments deleted"));
}

TEST_F(TabFrameTest, ClickingATabHidesTheOldPageShowsTheNewAndClicksRefreshOnce) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    // Drops the events from creating the pages, where History was already shown once.
    Events();
    // Without Tests, tab index 3 is Printing, whose page id is 4.
    ClickTab(3);
    EXPECT_EQ(host.tab.GetCurSel(), 3);
    EXPECT_EQ(host.tab.GetCurrentPageId(), kPrintingPage);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kPrintingPage});
    EXPECT_EQ(host.refreshClicks, 1);
    const auto events = Events();
    // Hide the old, show the new, then the Refresh button refreshes the new one.
    EXPECT_LT(IndexOf(events, "History hidden"), IndexOf(events, "Printing shown"));
    EXPECT_LT(IndexOf(events, "Printing shown"), IndexOf(events, "Printing refresh"));
    EXPECT_FALSE(Contains(events, "History refresh"));
    HWND printing = host.tab.GetPage(kPrintingPage)->GetSafeHwnd();
    HWND focus = ::GetFocus();
    // The focus may rest on the page itself or on one of its controls; the handles are printed if
    // it is elsewhere.
    EXPECT_TRUE(focus == printing || ::IsChild(printing, focus))
        << focus << " " << ::GetParent(focus) << " " << printing;
}

TEST_F(TabFrameTest, CtrlTabAndCtrlShiftTabGoRoundTheTabsFromTheFocusedPage) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    std::vector<int> forward;
    for (int i = 0; i < 5; ++i) {
        // The focus is read anew for each press, because every switch moves it to the page just
        // shown. Five presses visit all five tabs and end on History again.
        PressKey(::GetFocus(), VK_TAB, true);
        forward.push_back(host.tab.GetCurrentPageId());
        EXPECT_EQ(VisiblePages(), std::vector<int>{forward.back()});
    }
    EXPECT_EQ(forward, (std::vector<int>{kIdentificationPage, kAdjustmentsPage, kPrintingPage,
                                         kUpdateFirmwarePage, kHistoryPage}));
    // Going back from History wraps to the last tab, Update Firmware, and then to Printing. With
    // the five forward switches that makes seven Refresh clicks.
    std::vector<int> backward;
    for (int i = 0; i < 2; ++i) {
        PressKey(::GetFocus(), VK_TAB, true, true);
        backward.push_back(host.tab.GetCurrentPageId());
    }
    EXPECT_EQ(backward, (std::vector<int>{kUpdateFirmwarePage, kPrintingPage}));
    // Every switch ran both steps: one Refresh click each, one page visible.
    EXPECT_EQ(host.refreshClicks, 7);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kPrintingPage});
}

TEST_F(TabFrameTest, ServiceModeInsertsTestsAfterIdentificationAndLeavingRemovesIt) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    Events();
    // The new tab goes in at index 2 and moves the later ones up by one, while the selection and
    // the visible page stay on History.
    host.tab.EnterServiceMode();
    EXPECT_EQ(TabCaptions(),
              (std::vector<std::string>{"History", "Identification", "Tests", "Adjustments",
                                        "Printing", "Update Firmware"}));
    EXPECT_EQ(host.tab.GetCurSel(), 0);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kHistoryPage});
    EXPECT_TRUE(Contains(Events(), "Printing service on"));
    // Every tab index names its page.
    for (int tabIndex = 0; tabIndex < 6; ++tabIndex) {
        // SetCurSel moves only the selection and does not switch pages, so the loop checks the
        // mapping from index to page without showing or refreshing anything.
        host.tab.SetCurSel(tabIndex);
        EXPECT_EQ(host.tab.GetCurrentPageId(),
                  (std::vector<int>{0, 1, 2, 3, 4, 5})[static_cast<size_t>(tabIndex)]);
    }
    host.tab.SetCurSel(0);  // back to the page on display

    // Switching to Tests refreshes it before it is shown, and once more by Refresh.
    host.tab.SelectNextPage();
    // The first step goes from History to Identification and this one to Tests, so the events
    // below cover both switches.
    host.tab.SelectNextPage();
    EXPECT_EQ(host.tab.GetCurrentPageId(), kTestsPage);
    auto events = Events();
    EXPECT_LT(IndexOf(events, "Tests refresh"), IndexOf(events, "Tests shown"));
    EXPECT_EQ(std::count(events.begin(), events.end(), "Tests refresh"), 2);

    // Leaving it for another tab lets it put the printer back first.
    host.tab.SelectNextPage();
    events = Events();
    EXPECT_LT(IndexOf(events, "Tests restore"), IndexOf(events, "Tests hidden"));
    EXPECT_EQ(host.tab.GetCurrentPageId(), kAdjustmentsPage);

    // Leaving service mode on Adjustments keeps Adjustments.
    host.tab.LeaveServiceMode();
    EXPECT_EQ(host.tab.GetPage(kTestsPage), nullptr);
    EXPECT_EQ(host.tab.GetItemCount(), 5);
    EXPECT_EQ(host.tab.GetCurrentPageId(), kAdjustmentsPage);
    // With Tests gone, Update Firmware moves back from index 5 to 4.
    EXPECT_EQ(host.tab.GetPageTabIndex(kUpdateFirmwarePage), 4);
    events = Events();
    // Tests was restored when its tab was left earlier. It is not selected now, so removing it
    // must not ask for a second restore.
    EXPECT_FALSE(Contains(events, "Tests restore"));
    EXPECT_TRUE(Contains(events, "Tests deleted"));
    EXPECT_TRUE(Contains(events, "Printing service off"));
    EXPECT_EQ(VisiblePages(), std::vector<int>{kAdjustmentsPage});
}

// When Tests is the page on display, its restore has to come before its removal, because a deleted
// page can no longer answer the message.
TEST_F(TabFrameTest, LeavingServiceModeOnTheTestsTabRestoresThePrinterAndShowsHistory) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    host.tab.EnterServiceMode();
    host.tab.SelectNextPage();
    host.tab.SelectNextPage();
    ASSERT_EQ(host.tab.GetCurrentPageId(), kTestsPage);
    Events();
    // The earlier switches have already clicked Refresh, so only the difference is compared:
    // falling back to History must click it exactly once.
    const int clicksBefore = host.refreshClicks;
    host.tab.LeaveServiceMode();
    const auto events = Events();
    EXPECT_LT(IndexOf(events, "Tests restore"), IndexOf(events, "Tests deleted"));
    EXPECT_EQ(host.tab.GetCurSel(), 0);
    EXPECT_EQ(host.tab.GetCurrentPageId(), kHistoryPage);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kHistoryPage});
    EXPECT_EQ(host.refreshClicks, clicksBefore + 1);

    // Again without a Tests page: nothing to remove, the page shown stays.
    host.tab.LeaveServiceMode();
    EXPECT_EQ(host.tab.GetItemCount(), 5);
    EXPECT_EQ(VisiblePages(), std::vector<int>{kHistoryPage});
}

// The first call is made with History selected although the Tests page exists, which shows that
// selection decides and not presence. The second must produce that one event and nothing from any
// other page.
TEST_F(TabFrameTest, RestorePrinterIfTestingAsksOnlyTheSelectedTestsPage) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    host.tab.EnterServiceMode();
    Events();
    host.tab.RestorePrinterIfTesting();
    EXPECT_FALSE(Contains(Events(), "Tests restore"));
    host.tab.SelectNextPage();
    host.tab.SelectNextPage();
    Events();
    host.tab.RestorePrinterIfTesting();
    EXPECT_EQ(Events(), std::vector<std::string>{"Tests restore"});
}

TEST_F(TabFrameTest, CommandsReachTheSelectedPageOrEveryPage) {
    UseRecordingPages();
    ASSERT_TRUE(host.tab.CreatePages(&host));
    host.tab.SelectNextPage();
    Events();
    host.tab.ClearCurrentPage();
    host.tab.ResetCurrentPage();
    // False refreshes the current page alone. True, used below, goes through all the pages in page
    // id order, without Tests as service mode is off.
    host.tab.RefreshPages(false);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Identification clear", "Identification reset",
                                                  "Identification refresh"}));
    host.tab.RefreshPages(true);
    EXPECT_EQ(Events(), (std::vector<std::string>{"History refresh", "Identification refresh",
                                                  "Adjustments refresh", "Printing refresh",
                                                  "Update refresh"}));
}

TEST_F(TabFrameTest, EscapeAndEnterNeverReachTheHostFromTheStripOrAPage) {
    ASSERT_TRUE(host.tab.CreatePages(&host));  // the program's own pages
    // Needed for the last part of the test: the Edit button is visible and enabled only in service
    // mode.
    host.tab.EnterServiceMode();
    host.tab.SelectNextPage();
    CTabDialog* page = host.tab.GetPage(kIdentificationPage);
    ASSERT_NE(page, nullptr);
    bool hostHeard = false;
    // Listens on the host for the commands that Escape and Enter would turn into if the strip or a
    // page let them through.
    host.OnMessage(WM_COMMAND, [&](WPARAM wParam, LPARAM) {
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) hostHeard = true;
        return LRESULT{0};
    });
    for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
        // The message is built by hand and given straight to PreTranslateMessage. True means that
        // the key was used up and would not be dispatched further.
        MSG onStrip{host.tab.GetSafeHwnd(), WM_KEYDOWN, key, 0, 0, {}};
        EXPECT_TRUE(host.tab.PreTranslateMessage(&onStrip));
        MSG onPage{page->GetSafeHwnd(), WM_KEYDOWN, key, 0, 0, {}};
        EXPECT_TRUE(page->PreTranslateMessage(&onPage));
    }
    EXPECT_FALSE(hostHeard);

    // Enter on a focused button of a page clicks it: "&Edit..." without a printer.
    HWND edit = ::GetDlgItem(page->GetSafeHwnd(), IDC_ID_EDIT_SERIAL);
    ::SetFocus(edit);
    host.pane.clear();
    PressKey(edit, VK_RETURN);
    // Asserted before the entries are indexed: one that clears the pane, then the error.
    ASSERT_EQ(host.pane.size(), 2u);
    EXPECT_EQ(host.pane[0].kind, MSGKIND_CLEAR);
    EXPECT_EQ(Narrow(host.pane[1].text), "ERROR: No printer selected.");
    EXPECT_EQ(host.pane[1].kind, MSGKIND_ALERT);
}

TEST_F(TabFrameTest, ServiceModeShowsAndHidesTheEditButtonOfIdentification) {
    ASSERT_TRUE(host.tab.CreatePages(&host));
    HWND edit =
        ::GetDlgItem(host.tab.GetPage(kIdentificationPage)->GetSafeHwnd(), IDC_ID_EDIT_SERIAL);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(Narrow(ControlText(::GetParent(edit), IDC_ID_EDIT_SERIAL)), "&Edit...");
    struct State {
        bool visible;
        bool enabled;
    };
    // History is on display, so the Identification page is hidden and IsWindowVisible would be
    // false for its button in either mode. The button's own style bit shows what service mode
    // changed.
    auto state = [&] {
        return State{(GetWindowLongW(edit, GWL_STYLE) & WS_VISIBLE) != 0,
                     IsWindowEnabled(edit) != FALSE};
    };
    EXPECT_FALSE(state().visible);
    EXPECT_FALSE(state().enabled);
    host.tab.EnterServiceMode();
    EXPECT_TRUE(state().visible);
    EXPECT_TRUE(state().enabled);
    host.tab.LeaveServiceMode();
    EXPECT_FALSE(state().visible);
    EXPECT_FALSE(state().enabled);
}

TEST_F(TabFrameTest, ReportSectionsComeInOrderAndStopAtTheFirstFailureOrMissingPage) {
    const std::wstring path = ProgramFolder() + L"\\tabframe-report.txt";
    struct Case {
        const char* name;
        int missingPage;  // -1: all there
        std::string failingSection;
        bool result;
        std::string content;
    };
    // A failing Identification leaves its line in the file but stops Adjustments from being asked.
    // A missing one stops the report after History. Printing and Update Firmware add no section
    // even when all goes well.
    const Case cases[] = {
        {"all written", -1, "", true,
         "History section\r\nIdentification section\r\nAdjustments section\r\n"},
        {"identification fails", -1, "Identification", false,
         "History section\r\nIdentification section\r\n"},
        {"no identification page", kIdentificationPage, "", false, "History section\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs pages made from a different set of makers, so each has its own host;
        // the fixture's host stays without pages.
        TabPageTestHost caseHost;
        ASSERT_TRUE(caseHost.Create());
        for (int pageId = 0; pageId < kTabPageCount; ++pageId)
            caseHost.tab.SetPageMaker(pageId,
                                      pageId == c.missingPage ? nullptr : kRecordingMakers[pageId]);
        ASSERT_TRUE(caseHost.tab.CreatePages(&caseHost));
        g_failingSection = c.failingSection;
        // Text mode turns each line feed into a carriage return and line feed, which is why the
        // expected contents end in both.
        FILE* file = _wfopen(path.c_str(), L"wt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(caseHost.tab.WriteReportSections(file), c.result);
        // Closing flushes the buffered text, so it has to happen before the file is read back.
        fclose(file);
        // This is a global, so it is reset before it can make a page fail in a later case or test.
        g_failingSection.clear();
        EXPECT_EQ(ReadFile(path), c.content);
        caseHost.DestroyWindow();
    }
    DeleteFileW(path.c_str());
}

TEST_F(TabFrameTest, ReportLinesReachTheFileAndAnUnstorableCharacterFailsTheWrite) {
    const std::wstring path = ProgramFolder() + L"\\tabframe-lines.txt";
    FILE* file = _wfopen(path.c_str(), L"wt");
    ASSERT_NE(file, nullptr);
    // At level 1 the label loses its & and its colon, and a single space separates it from the
    // value.
    EXPECT_TRUE(host.tab.WriteReportText(file, 1, L"&Log to file:", L"On", true));
    // At level 2 the label is right-aligned in 30 columns and followed by a colon and a space.
    // Paper width has 11 characters, so 19 blanks come first; Identification Information has 26
    // and gets 4.
    EXPECT_TRUE(host.tab.WriteReportText(file, 2, L"Paper width", L"8in", true));
    // A value id of 0 stands for an empty value, so the line ends after the colon and the space.
    EXPECT_TRUE(host.tab.WriteReportField(file, 2, IDS_REPORT_IDENTIFICATION, 0));
    // Level 0 writes just the line end and ignores both texts.
    EXPECT_TRUE(host.tab.WriteReportText(file, 0, L"ignored", L"ignored", true));
    // Null controls count as empty texts and not as a failure: the line is 30 blanks, a colon and
    // a space.
    EXPECT_TRUE(host.tab.WriteReportControls(file, 2, nullptr, nullptr));
    // A lone surrogate is no character at all: no code page stores it.
    EXPECT_FALSE(host.tab.WriteReportText(file, 2, L"Serial", L"A\xD800", true));
    fclose(file);
    // The refused Serial line is absent from the file, so the failed write left no partial text
    // behind.
    EXPECT_EQ(ReadFile(path),
              "Log to file On\r\n"
              "                   Paper width: 8in\r\n"
              "    Identification Information: \r\n"
              "\r\n"
              "                              : \r\n");
    DeleteFileW(path.c_str());
}

}  // namespace
