// The History page and the clear-history dialog with real windows, against the
// SDK and a simulated printer on the USB bus, through the printer task thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "diagtool/HistoryTab.h"
#include "diagtool/TallwindDiagTool.h"
#include "diagtool/resource.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "diagtool/tests/support/TestSteps.h"
#include "diagtool/tests/support/WindowQueries.h"

inline void PrintTo(const CString& text, std::ostream* out) {
    for (wchar_t c : text.str()) *out << (c < 128 ? static_cast<char>(c) : '?');
}

namespace {

using diagtest::PumpUntil;

constexpr uint16_t kRibbonOut = 0x2001;

unsigned Feet(uint32_t value) {
    return static_cast<unsigned>(value / 3600.0 + 0.5);
}

CString Text(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return text;
}

CString WindowTextOf(HWND window) {
    return CString(diagtest::WindowText(window));
}

// The main dialog as the page sees it.
class PageHost : public CWnd, public TabPageHost {
  public:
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
    void OpenSelectedPrinter(const CString&) override {}

    DWORD taskThreadId = 0;
    bool printerSelected = true;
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

    void SetUp() override {
        SdkPrinterFixture::SetUp();
        if (HasFatalFailure()) return;
        Open();
        if (HasFatalFailure()) return;
        FailAJobWithRibbonOut();
        if (HasFatalFailure()) return;
        for (int type = 1; type <= 3; ++type)
            ASSERT_EQ(utils->ReadErrorHistory(type, expected[type - 1], result), 0)
                << std::wstring(result.text);
        utils->ClosePrinter(result);

        host.Create();
        AfxGetApp()->m_pMainWnd = &host;
        AfxSetMainWnd(&host);
        taskHost = std::make_unique<TaskThreadTestHost>(sdkPrinter.get(), host.m_hWnd, name);
        taskThread = std::make_unique<TaskThreadRun>(*taskHost);
        ASSERT_TRUE(taskThread->Started());
        host.taskThreadId = taskThread->Id();
        ASSERT_TRUE(PostTaskRequest(taskThread->Id(), WM_OPEN_PRINTER_TASK, host.m_hWnd));
        ASSERT_TRUE(PumpUntil([&] { return !host.openReplies.empty(); }));
        ASSERT_EQ(host.openReplies.front(), 0);

        page = std::make_unique<CHistoryTab>(&host);
        ASSERT_TRUE(page->Create(IDD_HISTORY_TAB, &host));
        ::SetWindowPos(page->m_hWnd, nullptr, 8, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        page->ShowWindow(SW_SHOW);
    }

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

    // The simulated printer runs out of ribbon while the job prints; the job fails
    // and the printer records the fault.
    void FailAJobWithRibbonOut() {
        ASSERT_TRUE(bus->control("fault " + serial + " ribbon-out while-printing"));
        PrintJobRecord job;
        int32_t jobId = -1;
        ASSERT_EQ(utils->StartTestPrint(1, 1, jobId, result), 0) << std::wstring(result.text);
        job.jobId = jobId;
        ASSERT_TRUE(WaitForJobEnd(job));
        ASSERT_TRUE(bus->control("fault " + serial + " ribbon-out off"));
    }

    HWND Item(int id) const { return ::GetDlgItem(page->m_hWnd, id); }
    CString ItemText(int id) const { return WindowTextOf(Item(id)); }
    CTallwindDiagToolGridCtrl& Grid() { return page->GetGrid(); }

    // The codes in the grid, top to bottom.
    std::vector<CString> GridCodes() {
        std::vector<CString> codes;
        for (int row = 1; row < Grid().GetRowCount(); ++row)
            codes.push_back(Grid().GetItemText(row, 4));
        return codes;
    }
    static std::vector<CString> Codes(const PrinterHistory& history) {
        std::vector<CString> codes;
        for (size_t i = 0; i < history.errorCodes.size() && i < 32; ++i)
            codes.push_back(Text(L"0X%04X", history.errorCodes[i]));
        return codes;
    }
    static size_t IndexOf(const PrinterHistory& history, uint16_t code) {
        for (size_t i = 0; i < history.errorCodes.size(); ++i)
            if (history.errorCodes[i] == code) return i;
        return history.errorCodes.size();
    }

    // Each step leaves the page as the next one needs it; clearing comes last.
    void ShowsTheRibbonOutEntryTheTotalsAndTheOtherListsByTheirButtons();
    void ReportSectionWritesHeadingsColumnsAndEntriesWithCrLf();
    void ClearHistoryDialogConfirmsThePackedChoiceAndClears();

    PageHost host;
    std::unique_ptr<TaskThreadTestHost> taskHost;
    std::unique_ptr<TaskThreadRun> taskThread;
    std::unique_ptr<CHistoryTab> page;
    PrinterHistory expected[3];  // user, service, interface
};

void HistoryPageTest::ShowsTheRibbonOutEntryTheTotalsAndTheOtherListsByTheirButtons() {
    const PrinterHistory& user = expected[0];
    const size_t entry = IndexOf(user, kRibbonOut);
    ASSERT_LT(entry, user.errorCodes.size()) << "the failed job left no ribbon-out entry";
    page->ResetPage();

    ASSERT_EQ(GridCodes(), Codes(user));
    const int row = static_cast<int>(entry) + 1;
    const CString cells[] = {
        Text(L"%u", user.printNumbers[entry]),
        CString(std::wstring(1, user.planes[entry])),
        Text(L"%07u", Feet(user.paperUsed[entry])),
        Text(L"%07u", Feet(user.ribbonUsed[entry])),
        L"0X2001",
        L"Check Ribbon (Ribbon is out or jammed).",
    };
    for (int col = 0; col < 6; ++col) EXPECT_EQ(Grid().GetItemText(row, col), cells[col]) << col;
    EXPECT_EQ(Grid().GetItemText(0, 4), CString(L"Code    "));

    const CounterValues& counters = user.counters;
    EXPECT_EQ(ItemText(IDC_HIST_PAPER_USE), Text(L"%u", Feet(counters.paperUseForPrinter)));
    EXPECT_EQ(ItemText(IDC_HIST_RIBBON_USE), Text(L"%u", Feet(counters.ribbonUseForHead)));
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_STARTED), Text(L"%u", counters.printsStarted));
    EXPECT_EQ(ItemText(IDC_HIST_PRINTS_COMPLETED), Text(L"%u", counters.printsCompleted));
    EXPECT_EQ(ItemText(IDC_HIST_CUTTER_ACTUATIONS), Text(L"%u", counters.cutterActuations));
    EXPECT_GE(counters.printsStarted, 1u);

    struct Case {
        int button;
        int32_t type;
        const PrinterHistory& history;
    } const cases[] = {
        {IDC_HIST_SERVICE_ERRORS, 2, expected[1]},
        {IDC_HIST_INTERFACE_ERRORS, 3, expected[2]},
        {IDC_HIST_USER_ERRORS, 1, expected[0]},
    };
    for (const Case& c : cases) {
        ::SendMessageW(Item(c.button), BM_CLICK, 0, 0);
        EXPECT_EQ(page->GetHistoryType(), c.type);
        EXPECT_EQ(GridCodes(), Codes(c.history)) << "type " << c.type;
    }
    EXPECT_LT(IndexOf(expected[1], kRibbonOut), expected[1].errorCodes.size())
        << "the service history keeps every fault";
}

void HistoryPageTest::ClearHistoryDialogConfirmsThePackedChoiceAndClears() {
    page->ResetPage();
    ASSERT_GT(Grid().GetRowCount(), 1);
    DiagApp().SetClearHistoryOptions(1);
    HWND dialog = nullptr;
    auto item = [&](int id) { return ::GetDlgItem(dialog, id); };
    auto click = [&](int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); };
    auto visible = [&](int id) { return ::IsWindowVisible(item(id)) != FALSE; };
    struct Seen {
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
            EXPECT_EQ(::IsDlgButtonChecked(dialog, IDC_CLR_ERROR_HISTORY), BST_CHECKED);
            click(IDC_CLR_ERROR_HISTORY);
            seen.clearEnabledWithNothing = ::IsWindowEnabled(item(IDC_CLR_CLEAR)) != FALSE;
            click(IDC_CLR_PRINT_COUNTS);
            seen.historyTickedByPrints =
                ::IsDlgButtonChecked(dialog, IDC_CLR_ERROR_HISTORY) == BST_CHECKED;
            seen.clearEnabledAgain = ::IsWindowEnabled(item(IDC_CLR_CLEAR)) != FALSE;
            click(IDC_CLR_CLEAR);
            seen.confirmation = WindowTextOf(item(IDC_CLR_TEXT));
            seen.confirmationStage = visible(IDC_CLR_YES) && visible(IDC_CLR_NO) &&
                                     visible(IDC_CLR_TEXT) && !visible(IDC_CLR_CLEAR) &&
                                     !visible(IDC_CLR_ERROR_HISTORY);
            click(IDC_CLR_NO);
            seen.backToSelectionKeepsBoxes =
                visible(IDC_CLR_CLEAR) && !visible(IDC_CLR_YES) &&
                ::IsDlgButtonChecked(dialog, IDC_CLR_PRINT_COUNTS) == BST_CHECKED &&
                ::IsDlgButtonChecked(dialog, IDC_CLR_ERROR_HISTORY) == BST_CHECKED;
            click(IDC_CLR_CLEAR);
            click(IDC_CLR_YES);
        });
    // Shown only in service mode; the tab control shows it then.
    ::ShowWindow(Item(IDC_SERVICE_CLEAR_HISTORY), SW_SHOW);
    ::EnableWindow(Item(IDC_SERVICE_CLEAR_HISTORY), TRUE);
    ::SendMessageW(Item(IDC_SERVICE_CLEAR_HISTORY), BM_CLICK, 0, 0);
    ASSERT_TRUE(host.steps.Done());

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
    EXPECT_EQ(DiagApp().GetClearHistoryOptions(), 3u);
    for (int button : {IDC_HIST_SERVICE_ERRORS, IDC_HIST_INTERFACE_ERRORS}) {
        ::SendMessageW(Item(button), BM_CLICK, 0, 0);
        EXPECT_EQ(Grid().GetRowCount(), 1) << button;
    }
}

void HistoryPageTest::ReportSectionWritesHeadingsColumnsAndEntriesWithCrLf() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"history-section.txt";
    FILE* file = _wfopen(path.c_str(), L"w");
    ASSERT_NE(file, nullptr);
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
    for (size_t i = 0; i < report.size(); ++i)
        bareLineFeeds += report[i] == '\n' && (i == 0 || report[i - 1] != '\r');
    EXPECT_EQ(bareLineFeeds, 0u);

    const std::string header =
        "Print          Paper    Ribbon\r\n"
        "Started  Plane Use      Use      Code   Description\r\n"
        "-------- ----- -------- -------- ------ --------------------------------------- \r\n";
    const char* headings[] = {"User Errors --------------------------- \r\n",
                              "Service Errors ------------------------ \r\n",
                              "Interface Errors ---------------------- \r\n"};
    size_t at = report.find("History Information");
    ASSERT_NE(at, std::string::npos);
    for (int type = 0; type < 3; ++type) {
        at = report.find(std::string("\r\n") + headings[type] + header, at);
        ASSERT_NE(at, std::string::npos) << headings[type];
        at += 2 + strlen(headings[type]) + header.size();
        const PrinterHistory& history = expected[type];
        for (size_t i = 0; i < history.errorCodes.size() && i < 32; ++i) {
            char line[256];
            char code[16];
            snprintf(code, sizeof code, "0X%04X", history.errorCodes[i]);
            snprintf(line, sizeof line, "%-11u%-4c%07u  %07u  %-7s", history.printNumbers[i],
                     static_cast<char>(history.planes[i]), Feet(history.paperUsed[i]),
                     Feet(history.ribbonUsed[i]), code);
            EXPECT_EQ(report.compare(at, strlen(line), line), 0)
                << "type " << type << " entry " << i << ": " << report.substr(at, 60);
            at = report.find("\r\n", at) + 2;
        }
        EXPECT_EQ(report.compare(at, 2, "\r\n"), 0) << "an empty line ends the list";
    }
    const size_t ribbonOut = report.find("0X2001 Check Ribbon (Ribbon is out or jammed). \r\n");
    EXPECT_NE(ribbonOut, std::string::npos);
}

// One printer and one task thread for the whole walk through the page: a
// process that set up and took down the simulated bus, the SDK and a task thread
// several times at times did not end under Wine after its last test.
TEST_F(HistoryPageTest, ListsTotalsReportAndClearingAgainstTheSimulatedPrinter) {
    {
        SCOPED_TRACE("lists and totals");
        ShowsTheRibbonOutEntryTheTotalsAndTheOtherListsByTheirButtons();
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
