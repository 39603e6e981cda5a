// The History page and the clear-history dialog with real windows, against the
// SDK and a simulated printer on the USB bus, through the printer task thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "pages/HistoryPage.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "resource.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"

// Lets gtest print a CString in a failed comparison. It sits outside the unnamed namespace because
// gtest finds PrintTo through the namespace of the argument's type. Characters from 128 up come
// out as '?', so two texts that differ only there look alike in the failure message.
inline void PrintTo(const CString& text, std::ostream* out) {
    for (wchar_t c : text.str()) *out << (c < 128 ? static_cast<char>(c) : '?');
}

namespace {

using diagtest::PumpUntil;

// What the test makes the printer do: one print that completes, then one that runs
// out of paper, recorded as the second print started.
constexpr const wchar_t* kPaperOutCode = L"0X2002";
constexpr const wchar_t* kPaperOutText = L"Out of Paper (Only detectable while printing).";
// Checked twice: as the text "2" in the grid's first column, and padded to a fixed width at the
// start of the report line.
constexpr unsigned kPaperOutPrint = 2;

// Formats printf style. Nothing checks the arguments against the format, so their types must match
// it, as %u does with the unsigned kPaperOutPrint.
CString Text(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return text;
}

CString WindowTextOf(HWND window) {
    return CString(vrk::testsupport::WindowText(window));
}

// The main dialog as the page sees it.
class PageHost : public CWnd, public TabPageHost {
  public:
    // Keeps the reply to the open request instead of acting on it. SetUp pumps messages until one
    // is here and expects 0, which means the open did not fail.
    PageHost() {
        OnMessage(WM_OPEN_PRINTER_TASK_DONE, [this](WPARAM failed, LPARAM) {
            openReplies.push_back(static_cast<int>(failed));
            return LRESULT{0};
        });
    }
    void Create() {
        CreateEx(0, AfxRegisterWndClass(0), L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                 CRect(0, 0, 700, 560), nullptr, 0);
    }

    // Recorded rather than displayed, so no message box can halt the test while it waits for a
    // user.
    void ShowMessage(const CString& text, MessageKind kind) override {
        messages.emplace_back(text, kind);
    }
    void ShowMessageId(UINT stringId, MessageKind kind) override {
        CString text;
        text.LoadString(stringId);
        ShowMessage(text, kind);
    }
    DWORD GetTaskThreadId() const override { return taskThreadId; }
    bool IsPrinterSelected() const override { return printerSelected; }
    // Does nothing, because SetUp opens the printer itself by posting to the task thread.
    void OpenSelectedPrinter(const CString&) override {}
    UserPreferences& GetSettings() override { return settings; }
    CString GetProgramFolder() const override { return CString(vrk::testsupport::ProgramFolder()); }

    DWORD taskThreadId = 0;
    bool printerSelected = true;
    UserPreferences settings;
    std::vector<std::pair<CString, MessageKind>> messages;
    std::vector<int> openReplies;
    // Run while the modal loops of the page and its dialogs run.
    TestSteps steps;
};

class HistoryPageTest : public SdkPrinterFixture {
  protected:
    static void SetUpTestSuite() {
        SdkPrinterFixture::SetUpTestSuite();
        ASSERT_TRUE(diagtest::InitFramework());
    }

    // An ASSERT inside a called function ends only that function, hence the HasFatalFailure check
    // after each stage. The print history is made first, over the fixture's own connection. That
    // connection is closed before the task thread opens the printer for the page.
    void SetUp() override {
        SdkPrinterFixture::SetUp();
        if (HasFatalFailure()) return;
        Open();
        if (HasFatalFailure()) return;
        PrintOnceAndRunOutOfPaperOnTheSecond();
        if (HasFatalFailure()) return;
        utils->ClosePrinter(result);

        // The window has to exist before the task host and the open request are made, since both
        // are given its handle.
        host.Create();
        AfxGetApp()->m_pMainWnd = &host;
        AfxSetMainWnd(&host);
        taskHost = std::make_unique<TaskThreadTestHost>(sdkPrinter.get(), host.m_hWnd, name);
        taskThread = std::make_unique<TaskThreadRun>(*taskHost);
        ASSERT_TRUE(taskThread->Started());
        host.taskThreadId = taskThread->Id();
        // The request is only queued here. The answer arrives as a message to the host window, so
        // this thread must pump to see it.
        ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_OPEN_PRINTER_TASK, host.m_hWnd));
        ASSERT_TRUE(PumpUntil([&] { return !host.openReplies.empty(); }));
        ASSERT_EQ(host.openReplies.front(), 0);

        page = std::make_unique<CHistoryTab>(&host);
        ASSERT_TRUE(page->Create(IDD_HISTORY_TAB, &host));
        ::SetWindowPos(page->m_hWnd, nullptr, 8, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        page->ShowWindow(SW_SHOW);
    }

    // gtest calls this even after a fatal failure in SetUp, so the thread, the application and the
    // window are each tested first. The page goes before its parent window, and the thread is
    // stopped before the window it answers to and the task host it was built on are gone.
    void TearDown() override {
        page.reset();
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        if (AfxGetApp()) AfxGetApp()->m_pMainWnd = nullptr;
        AfxSetMainWnd(nullptr);
        if (host.m_hWnd) host.DestroyWindow();
        taskHost.reset();
        SdkPrinterFixture::TearDown();
    }

    // A test print that completes, then one during which the printer runs out of
    // paper: the job fails and the printer records the fault.
    void PrintOnceAndRunOutOfPaperOnTheSecond() {
        // The good print has to come first: that makes the fault belong to print 2 and leaves the
        // totals at two started and one completed.
        for (bool paperRunsOut : {false, true}) {
            if (paperRunsOut) {
                // Set before the job starts, so the paper runs out while that job is printing.
                ASSERT_TRUE(bus->control("fault " + serial + " paper-out while-printing"));
            }
            PrintJobRecord job;
            int32_t jobId = -1;
            ASSERT_EQ(utils->StartTestPrint(1, 1, jobId, result), 0) << std::wstring(result.text);
            job.jobId = jobId;
            ASSERT_TRUE(WaitForJobEnd(job));
            EXPECT_EQ(job.jobStatus, paperRunsOut ? 3 : 2);  // error, completed
        }
        // Ends the simulated fault, so that only its recorded entry remains when the page is
        // opened.
        ASSERT_TRUE(bus->control("fault " + serial + " paper-out off"));
    }

    HWND Item(int id) const { return ::GetDlgItem(page->m_hWnd, id); }
    CString ItemText(int id) const { return WindowTextOf(Item(id)); }
    CTallwindDiagToolGridCtrl& Grid() { return page->GetGrid(); }

    // The codes in the grid, top to bottom.
    std::vector<CString> GridCodes() {
        // Row 0 holds the column headings, so entries start at row 1. An empty list has a row
        // count of 1 and gives an empty vector.
        std::vector<CString> codes;
        for (int row = 1; row < Grid().GetRowCount(); ++row)
            codes.push_back(Grid().GetItemText(row, 4));
        return codes;
    }
    // Shows the list of another button, clicked as a user clicks.
    void ShowList(int button, int32_t type) {
        // The click is posted and takes effect only while PumpUntil runs. The wait proves
        // something only if another list was showing before; with the same type its condition
        // holds before the click is handled. Callers therefore always switch to a different list.
        vrk::testsupport::PostClick(Item(button));
        ASSERT_TRUE(PumpUntil([&] { return page->GetHistoryType() == type; }));
    }

    // Each step leaves the page as the next one needs it; clearing comes last.
    void ShowsThePaperOutEntryTheTotalsAndTheOtherListsByTheirButtons();
    void ReportSectionWritesHeadingsColumnsAndEntriesWithCrLf();
    void ClearHistoryDialogConfirmsThePackedChoiceAndClears();

    // Declared first and so destroyed last, which keeps it alive for the page that was given its
    // address.
    PageHost host;
    std::unique_ptr<TaskThreadTestHost> taskHost;
    std::unique_ptr<TaskThreadRun> taskThread;
    std::unique_ptr<CHistoryTab> page;
};

void HistoryPageTest::ShowsThePaperOutEntryTheTotalsAndTheOtherListsByTheirButtons() {
    page->ResetPage();
    // The user's list holds the one fault, the service list keeps every fault, and
    // no exchange went wrong.
    const std::vector<CString> paperOut{CString(kPaperOutCode)};
    ASSERT_EQ(GridCodes(), paperOut);
    EXPECT_EQ(Grid().GetItemText(1, 0), Text(L"%u", kPaperOutPrint));
    EXPECT_EQ(Grid().GetItemText(1, 5), CString(kPaperOutText));
    // The trailing blanks are part of the heading and of the comparison.
    EXPECT_EQ(Grid().GetItemText(0, 4), CString(L"Code    "));
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_STARTED), CString(L"2"));
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_COMPLETED), CString(L"1"));

    struct Case {
        int button;
        int32_t type;
        std::vector<CString> codes;
    } const cases[] = {
        {IDC_HIST_SERVICE_ERRORS, 2, paperOut},
        {IDC_HIST_INTERFACE_ERRORS, 3, {}},
        {IDC_HIST_USER_ERRORS, 1, paperOut},
    };
    // The user's list comes last, so each click changes the type and the page ends on the list it
    // started with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ShowList(c.button, c.type);
        EXPECT_EQ(GridCodes(), c.codes);
    }
}

// The dialog runs its own modal loop, so its checks are queued as steps beforehand. Each step
// waits for a state, notes what it sees in seen and posts the next click. The expectations follow
// once the dialog is done.
void HistoryPageTest::ClearHistoryDialogConfirmsThePackedChoiceAndClears() {
    page->ResetPage();
    ASSERT_GT(Grid().GetRowCount(), 1);
    // The choice is packed into bits: 1 ticks the error history box when the dialog opens. Print
    // counts add 2, so confirming both stores 1 + 2 = 3, which is checked at the end.
    host.settings.ClearHistoryOptions = 1;
    // Null until the first step finds the window. The helpers below capture it by reference, so
    // they work only in steps after that.
    HWND dialog = nullptr;
    auto item = [&](int id) { return ::GetDlgItem(dialog, id); };
    auto checked = [&](int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; };
    auto visible = [&](int id) { return ::IsWindowVisible(item(id)) != FALSE; };
    // Each flag starts at the opposite of its expected value, so a step that never ran fails its
    // check instead of passing unnoticed.
    struct Seen {
        bool historyCheckedAtFirst = false;
        bool clearEnabledWithNothing = true;
        bool historyTickedByPrints = false;
        bool clearEnabledAgain = false;
        CString confirmation;
        bool confirmationStage = false;
        bool backToSelectionKeepsBoxes = false;
    } seen;
    host.steps.When(
        [&] {
            dialog = FindWindowW(nullptr, L"Clear History");
            return dialog && ::IsWindowVisible(dialog);
        },
        [&] {
            seen.historyCheckedAtFirst = checked(IDC_CLR_ERROR_HISTORY);
            vrk::testsupport::PostClick(item(IDC_CLR_ERROR_HISTORY));
        });
    // Waits for the box to be clear, as the posted click is handled later. With nothing chosen,
    // the Clear button must be disabled.
    host.steps.When([&] { return !checked(IDC_CLR_ERROR_HISTORY); },
                    [&] {
                        seen.clearEnabledWithNothing =
                            ::IsWindowEnabled(item(IDC_CLR_CLEAR)) != FALSE;
                        vrk::testsupport::PostClick(item(IDC_CLR_PRINT_COUNTS));
                    });
    // Only print counts was clicked, yet the error history box must be ticked as well.
    host.steps.When([&] { return checked(IDC_CLR_PRINT_COUNTS); },
                    [&] {
                        seen.historyTickedByPrints = checked(IDC_CLR_ERROR_HISTORY);
                        seen.clearEnabledAgain = ::IsWindowEnabled(item(IDC_CLR_CLEAR)) != FALSE;
                        vrk::testsupport::PostClick(item(IDC_CLR_CLEAR));
                    });
    // Confirmation happens in the same window: the question with Yes and No replaces the boxes and
    // the Clear button.
    host.steps.When([&] { return visible(IDC_CLR_YES); },
                    [&] {
                        seen.confirmation = WindowTextOf(item(IDC_CLR_TEXT));
                        seen.confirmationStage = visible(IDC_CLR_NO) && visible(IDC_CLR_TEXT) &&
                                                 !visible(IDC_CLR_CLEAR) &&
                                                 !visible(IDC_CLR_ERROR_HISTORY);
                        vrk::testsupport::PostClick(item(IDC_CLR_NO));
                    });
    // After No, the selection must return with both boxes still ticked. Clear is then pressed
    // again to reach the confirmation a second time, so the same condition on Yes appears in two
    // steps and their order matters.
    host.steps.When([&] { return visible(IDC_CLR_CLEAR) && !visible(IDC_CLR_YES); },
                    [&] {
                        seen.backToSelectionKeepsBoxes =
                            checked(IDC_CLR_PRINT_COUNTS) && checked(IDC_CLR_ERROR_HISTORY);
                        vrk::testsupport::PostClick(item(IDC_CLR_CLEAR));
                    });
    host.steps.When([&] { return visible(IDC_CLR_YES); },
                    [&] { vrk::testsupport::PostClick(item(IDC_CLR_YES)); });
    // Shown only in service mode; the tab control shows it then.
    ::ShowWindow(Item(IDC_SERVICE_CLEAR_HISTORY), SW_SHOW);
    ::EnableWindow(Item(IDC_SERVICE_CLEAR_HISTORY), TRUE);
    vrk::testsupport::PostClick(Item(IDC_SERVICE_CLEAR_HISTORY));
    // A row count of 1 means only the headings are left, so the wait also covers the page
    // refilling its grid after the dialog closes.
    ASSERT_TRUE(PumpUntil([&] { return host.steps.Done() && Grid().GetRowCount() == 1; }));

    EXPECT_TRUE(seen.historyCheckedAtFirst);
    EXPECT_FALSE(seen.clearEnabledWithNothing);
    EXPECT_TRUE(seen.historyTickedByPrints);
    EXPECT_TRUE(seen.clearEnabledAgain);
    EXPECT_EQ(seen.confirmation,
              CString(L"You are about to clear (reset to 0) the following counters:\n"
                      L"  All Error history\n  Prints started and Prints completed\n  \n  \n\n"
                      L"Do you want to continue?"));
    EXPECT_TRUE(seen.confirmationStage);
    EXPECT_TRUE(seen.backToSelectionKeepsBoxes);

    EXPECT_EQ(Grid().GetRowCount(), 1) << "the lists are empty";
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_STARTED), CString(L"0"));
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_COMPLETED), CString(L"0"));
    EXPECT_EQ(host.settings.ClearHistoryOptions, 3u);
    // The grid check above covers just the list on display, so the other two are opened in turn.
    for (const auto& [button, type] :
         {std::pair{IDC_HIST_SERVICE_ERRORS, 2}, std::pair{IDC_HIST_INTERFACE_ERRORS, 3}}) {
        ShowList(button, type);
        EXPECT_EQ(Grid().GetRowCount(), 1) << button;
    }
}

void HistoryPageTest::ReportSectionWritesHeadingsColumnsAndEntriesWithCrLf() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"history-section.txt";
    // Opened in text mode, where the Windows C runtime writes each "\n" as "\r\n". The file is
    // read back in binary so that the real bytes are compared.
    FILE* file = _wfopen(path.c_str(), L"w");
    ASSERT_NE(file, nullptr);
    // The result is kept and asserted after fclose, so a failed write does not leave the file
    // open.
    const bool written = page->WriteReportSection(file);
    fclose(file);
    ASSERT_TRUE(written);
    std::string report;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) report.append(buffer, n);
        fclose(in);
    }
    DeleteFileW(path.c_str());

    size_t bareLineFeeds = 0;
    // Counts each line feed without a carriage return before it; the test for index 0 keeps
    // report[i - 1] within the string.
    for (size_t i = 0; i < report.size(); ++i)
        bareLineFeeds += report[i] == '\n' && (i == 0 || report[i - 1] != '\r');
    EXPECT_EQ(bareLineFeeds, 0u);

    const std::string header =
        "Print          Paper    Ribbon\r\n"
        "Started  Plane Use      Use      Code   Description\r\n"
        "-------- ----- -------- -------- ------ --------------------------------------- \r\n";
    // The paper-out entry in the user's and the service list, none in the interface list.
    char entry[64];
    // Gives "2" followed by ten blanks, which fills the nine characters of the first column and
    // runs two into the next.
    snprintf(entry, sizeof entry, "%-11u", kPaperOutPrint);
    const std::string entryStart = entry;
    const std::string entryEnd = "0X2002 Out of Paper (Only detectable while printing). \r\n";
    struct Section {
        const char* heading;
        bool paperOut;
    };
    size_t at = report.find("History Information");
    ASSERT_NE(at, std::string::npos);
    for (const Section section : {Section{"User Errors --------------------------- \r\n", true},
                                  Section{"Service Errors ------------------------ \r\n", true},
                                  Section{"Interface Errors ---------------------- \r\n", false}}) {
        SCOPED_TRACE(section.heading);
        // The search goes on from the previous section, so the sections must come in this order.
        // The leading line break ties the heading to the start of a line.
        at = report.find(std::string("\r\n") + section.heading + header, at);
        ASSERT_NE(at, std::string::npos);
        // Skips the line break (2), the heading and the column headings, leaving at on the first
        // entry or, in an empty list, on the closing blank line.
        at += 2 + strlen(section.heading) + header.size();
        if (section.paperOut) {
            const size_t end = report.find("\r\n", at) + 2;
            const std::string line = report.substr(at, end - at);
            EXPECT_EQ(line.rfind(entryStart, 0), 0u) << line;
            // Guards the substr below, which throws if the line is shorter than 33 characters;
            // entryEnd alone is longer than that.
            ASSERT_GE(line.size(), entryEnd.size()) << line;
            // The code column starts at 33: the four columns before it take 9 + 6 + 9 + 9
            // characters with their separating blanks.
            EXPECT_EQ(line.substr(33), entryEnd) << line;
            at = end;
        }
        EXPECT_EQ(report.compare(at, 2, "\r\n"), 0) << "an empty line ends the list";
    }
}

// One printer and one task thread for the whole walk through the page: a
// process that set up and took down the simulated bus, the SDK and a task thread
// several times at times did not end under Wine after its last test.
TEST_F(HistoryPageTest, ListsTotalsReportAndClearingAgainstTheSimulatedPrinter) {
    {
        // A fatal failure in one step does not stop the next ones, so the label shows which step a
        // message belongs to.
        SCOPED_TRACE("lists and totals");
        ShowsThePaperOutEntryTheTotalsAndTheOtherListsByTheirButtons();
    }
    {
        SCOPED_TRACE("report section");
        ReportSectionWritesHeadingsColumnsAndEntriesWithCrLf();
    }
    {
        SCOPED_TRACE("clearing");
        ClearHistoryDialogConfirmsThePackedChoiceAndClears();
    }
}

}  // namespace
