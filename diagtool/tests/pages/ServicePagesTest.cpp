// The Adjustments, Update-firmware, Tests and Printing pages inside the main
// dialog, run modally in this process against the SDK and a simulated printer on
// the simulated USB bus.
// A script on a timer of this thread acts as the user inside whatever modal loop
// runs, waiting for what the pages show.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "app/UserSettings.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/KeyboardInput.h"
#include "diagtool/tests/support/MainDialogScript.h"
#include "diagtool/tests/support/MouseInput.h"
#include "diagtool/tests/support/WindowQueries.h"
#include "main/TallwindDiagToolDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "res/pages_ids.h"
#include "res/printing_ids.h"
#include "rules/RegistrationTestPage.h"
#include "rules/TestsPageRules.h"
#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

constexpr COLORREF kGreen = RGB(0, 125, 0);

using diagtest::DrawsIn;
using diagtest::WindowText;
using Script = MainDialogScript;

class ServicePagesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(diagtest::InitFramework());
        theApp.RegisterWindowClass();
        RegisterSdkAndConverter();
    }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
        theApp.LoadSettings();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + L"diagtool-pages-" + std::to_wstring(GetCurrentProcessId());
        std::filesystem::create_directories(m_folder);
    }

    void TearDown() override {
        m_bus.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        CoUninitialize();
    }

    std::wstring Plug(const std::string& stem, const std::string& options) {
        m_serial = printersim::UsbBusPrinters::uniqueSerial(stem);
        m_bus = std::make_unique<printersim::UsbBusPrinters>(
            std::vector<std::string>{"serial=" + m_serial + options});
        EXPECT_TRUE(m_bus->ready()) << m_bus->error();
        const std::wstring name(m_serial.begin(), m_serial.end());
        theApp.SetLastSelectedPrinter(CString(name));
        return name;
    }

    INT_PTR Run(CTallwindDiagToolDlg& dialog, Script& script) {
        script.Exit(dialog);
        return script.Run(dialog);
    }

    static CTallwindDiagToolTabCtrl* Tabs(CTallwindDiagToolDlg& dialog) {
        return static_cast<CTallwindDiagToolTabCtrl*>(
            CWnd::FromHandlePermanent(GetDlgItem(dialog, IDC_TAB_PAGES)));
    }
    static void Select(CTallwindDiagToolDlg& dialog, int pageId) {
        CTallwindDiagToolTabCtrl* tabs = Tabs(dialog);
        for (int i = 0; i < tabs->GetPageCount() && tabs->GetCurrentPageId() != pageId; ++i)
            tabs->SelectNextPage();
    }
    static HWND PageItem(CTallwindDiagToolDlg& dialog, int pageId, int id) {
        CTabDialog* page = Tabs(dialog)->GetPage(pageId);
        return page ? GetDlgItem(page->GetSafeHwnd(), id) : nullptr;
    }
    static std::wstring Pane(CTallwindDiagToolDlg& dialog) {
        return WindowText(GetDlgItem(dialog, IDC_MESSAGE_PANE));
    }

    std::wstring m_folder;
    std::string m_serial;
    std::unique_ptr<printersim::UsbBusPrinters> m_bus;
};

bool Opened(CTallwindDiagToolDlg& dialog, const std::wstring& name) {
    return dialog.IsWindowVisible() && WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) == name &&
           dialog.GetTaskThreadId() != 0;
}

}  // namespace

TEST_F(ServicePagesTest, AdjustmentsWriteOffsetsAgainstTheBasesAndPrintTheTestPage) {
    const std::string out(m_folder.begin(), m_folder.end());
    const std::wstring name = Plug("J", ",ribbon=3,phase=20,out=" + out);
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kAdjustmentsPage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto shows = [&](int id, const std::wstring& text) { return WindowText(item(id)) == text; };
    auto click = [&](int id) { PostMessageW(item(id), BM_CLICK, 0, 0); };

    bool basesWritten = false;
    script.OnMessage(WM_SET_OFFSETS_TASK_DONE, [&](WPARAM failed, LPARAM) {
        basesWritten = failed == 0;
        return LRESULT{0};
    });
    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] {
            OffsetSettings bases{};
            bases.cutterRegistration = 10;
            bases.pageRegistration = 5;
            EXPECT_TRUE(PostTaskRequest<WM_SET_OFFSETS_TASK>(dialog.GetTaskThreadId(),
                                                             script.GetSafeHwnd(), bases));
            Select(dialog, kPage);
        });
    script.When(
        "the bases written", [&] { return basesWritten; },
        [&] { Tabs(dialog)->GetPage(kPage)->RefreshPage(); });
    script.When(
        "the bases read",
        [&] {
            return shows(IDC_ADJ_CUTTER_BASE, L"10") && shows(IDC_ADJ_PAGE_BASE, L"5") &&
                   IsWindowEnabled(item(IDC_ADJ_UPDATE));
        },
        [&] {
            EXPECT_EQ(WindowText(item(IDC_ADJ_CUTTER_OFFSET)), L"0");
            SetWindowTextW(item(IDC_ADJ_CUTTER_OFFSET), L"-3");
            click(IDC_ADJ_UPDATE);
        });
    script.When(
        "base plus offset written and read back",
        [&] {
            return shows(IDC_ADJ_CUTTER_BASE, L"7") &&
                   Pane(dialog) == L"Registration offsets have been applied.";
        },
        [&] {
            EXPECT_EQ(WindowText(item(IDC_ADJ_PAGE_BASE)), L"5");
            EXPECT_EQ(WindowText(item(IDC_ADJ_CUTTER_OFFSET)), L"0");
            click(IDC_ADJ_UPDATE);
        });
    script.When(
        "nothing to apply",
        [&] {
            return Pane(dialog) ==
                   L"Offsets have not been applied to the printer. No offset value was entered.";
        },
        [&] { SetWindowTextW(item(IDC_ADJ_PAGE_OFFSET), L"300"); });
    script.When(
        "clamped", [&] { return shows(IDC_ADJ_PAGE_OFFSET, L"255"); },
        [&] {
            EXPECT_EQ(Pane(dialog), L"The print offset must be a value between -255 and 255.");
            click(IDC_ADJ_PRINT);
        });
    script.When(
        "no print with an offset entered",
        [&] {
            return Pane(dialog).rfind(
                       L"Offsets have not been applied to the printer. Before printing", 0) == 0;
        },
        [&] {
            SetWindowTextW(item(IDC_ADJ_PAGE_OFFSET), L"0");
            click(IDC_ADJ_RESTORE);
        });
    script.When(
        "factory defaults",
        [&] {
            // Both reads of the refresh answered (the matte level is shown too).
            return shows(IDC_ADJ_CUTTER_BASE, L"-14") && shows(IDC_ADJ_PAGE_BASE, L"2") &&
                   SendMessageW(item(IDC_ADJ_MATTE_LIST), CB_GETCURSEL, 0, 0) >= 0 &&
                   Pane(dialog) == L"Printer's factory default registrations have been restored.";
        },
        [&] { click(IDC_ADJ_PRINT); });
    script.When(
        "the test page printed", [&] { return Pane(dialog).rfind(L"Test page complete.", 0) == 0; },
        [&] {
            EXPECT_TRUE(DrawsIn(GetDlgItem(dialog, IDC_MESSAGE_PANE), kGreen));
            // The ribbon now in the printer has no matte levels.
            EXPECT_FALSE(IsWindowEnabled(item(IDC_ADJ_MATTE_LIST)));
            EXPECT_TRUE(m_bus->control("fault " + m_serial + " media 2 2"));
            PostTaskRequest(dialog.GetTaskThreadId(), WM_GET_MEDIA_STATUS_TASK, nullptr);
        });
    script.When(
        "a matte ribbon", [&] { return IsWindowEnabled(item(IDC_ADJ_MATTE_LIST)) != FALSE; },
        [&] {
            // F4 drops the list, the arrows move in it and F4 closes it on -2.
            SetFocus(item(IDC_ADJ_MATTE_LIST));
            PostMessageW(item(IDC_ADJ_MATTE_LIST), WM_KEYDOWN, VK_F4, 1);
        });
    script.When(
        "the matte list dropped",
        [&] { return SendMessageW(item(IDC_ADJ_MATTE_LIST), CB_GETDROPPEDSTATE, 0, 0) != 0; },
        [&] {
            diagtest::KeysToEntry(item(IDC_ADJ_MATTE_LIST), L"-2");
            PostMessageW(item(IDC_ADJ_MATTE_LIST), WM_KEYDOWN, VK_F4, 1);
        });
    script.When(
        "the matte level set", [&] { return Pane(dialog) == L"Matte Level Adjustment: -2"; },
        [&] { EXPECT_TRUE(DrawsIn(GetDlgItem(dialog, IDC_MESSAGE_PANE), kGreen)); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);

    // What the printer printed is the page the build drew.
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        if (entry.path().extension() == ".png") pages.push_back(entry.path());
    ASSERT_EQ(pages.size(), 1u);
    const auto printed = printersim::readStoredPng(pages[0].string());
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(printed->width, registration::kPageWidth);
    EXPECT_EQ(printed->height, registration::kPageHeight);
    EXPECT_TRUE(printed->rgb == registration::RenderTestPage()) << "the printed page differs";
}

// A negative offset typed as a technician types it: a click into the edit, End and
// BackSpace empty it, and "-" and the digits follow; leaving an edit that holds a
// lone "-" makes it "0". Update writes the typed offsets onto bases of 0.
TEST_F(ServicePagesTest, NegativeOffsetsAreTypedIntoEmptiedEditsAndReachThePrinter) {
    const std::wstring name = Plug("K", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kAdjustmentsPage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto shows = [&](int id, const std::wstring& text) { return WindowText(item(id)) == text; };
    auto focused = [&](int id) { return GetFocus() == item(id); };
    auto empty = [&](int edit) {
        diagtest::PostClick(item(edit));
        diagtest::PostKey(item(edit), VK_END);
        diagtest::PostKey(item(edit), VK_BACK);
    };

    bool basesWritten = false;
    script.OnMessage(WM_SET_OFFSETS_TASK_DONE, [&](WPARAM failed, LPARAM) {
        basesWritten = failed == 0;
        return LRESULT{0};
    });
    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] {
            EXPECT_TRUE(PostTaskRequest<WM_SET_OFFSETS_TASK>(
                dialog.GetTaskThreadId(), script.GetSafeHwnd(), OffsetSettings{0, 0}));
        });
    script.When(
        "the bases written", [&] { return basesWritten; },
        [&] { diagtest::ClickTab(GetDlgItem(dialog, IDC_TAB_PAGES), L"Adjustments"); });
    script.When(
        "the bases read",
        [&] {
            return item(IDC_ADJ_CUTTER_OFFSET) && IsWindowVisible(item(IDC_ADJ_CUTTER_OFFSET)) &&
                   shows(IDC_ADJ_CUTTER_BASE, L"0") && shows(IDC_ADJ_PAGE_BASE, L"0") &&
                   IsWindowEnabled(item(IDC_ADJ_UPDATE));
        },
        [&] {
            EXPECT_EQ(WindowText(item(IDC_ADJ_CUTTER_OFFSET)), L"0");
            empty(IDC_ADJ_CUTTER_OFFSET);
        });
    script.When(
        "the cutter offset emptied",
        [&] { return focused(IDC_ADJ_CUTTER_OFFSET) && shows(IDC_ADJ_CUTTER_OFFSET, L""); },
        [&] { diagtest::PostChars(item(IDC_ADJ_CUTTER_OFFSET), L"-"); });
    script.When(
        "a lone minus", [&] { return shows(IDC_ADJ_CUTTER_OFFSET, L"-"); },
        [&] { diagtest::PostKey(item(IDC_ADJ_CUTTER_OFFSET), VK_TAB); });
    script.When(
        "left, it reads 0",
        [&] { return !focused(IDC_ADJ_CUTTER_OFFSET) && shows(IDC_ADJ_CUTTER_OFFSET, L"0"); },
        [&] { empty(IDC_ADJ_CUTTER_OFFSET); });
    // BackSpace's character follows its key through the queue: the digits wait for it.
    script.When(
        "the cutter offset emptied again",
        [&] { return focused(IDC_ADJ_CUTTER_OFFSET) && shows(IDC_ADJ_CUTTER_OFFSET, L""); },
        [&] { diagtest::PostChars(item(IDC_ADJ_CUTTER_OFFSET), L"-5"); });
    script.When(
        "-5 for the cutter", [&] { return shows(IDC_ADJ_CUTTER_OFFSET, L"-5"); },
        [&] { empty(IDC_ADJ_PAGE_OFFSET); });
    script.When(
        "the page offset emptied",
        [&] { return focused(IDC_ADJ_PAGE_OFFSET) && shows(IDC_ADJ_PAGE_OFFSET, L""); },
        [&] { diagtest::PostChars(item(IDC_ADJ_PAGE_OFFSET), L"-5"); });
    script.When(
        "-5 for the page", [&] { return shows(IDC_ADJ_PAGE_OFFSET, L"-5"); },
        [&] {
            EXPECT_EQ(WindowText(item(IDC_ADJ_CUTTER_OFFSET)), L"-5");
            EXPECT_EQ(Pane(dialog).find(L"must be a value between"), std::wstring::npos);
            diagtest::PostClick(item(IDC_ADJ_UPDATE));
        });
    script.When("written and read back from the printer", [&] {
        return Pane(dialog) == L"Registration offsets have been applied." &&
               shows(IDC_ADJ_CUTTER_BASE, L"-5") && shows(IDC_ADJ_PAGE_BASE, L"-5");
    });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

TEST_F(ServicePagesTest, FirmwareUpdateShowsEachStepWithItsClockAndCannotBeClosedMeanwhile) {
    // The simulated printer's own restart time: it leaves the bus and comes back.
    const std::wstring name = Plug("F", ",ribbon=3,phase=1000");
    const std::wstring rom = m_folder + L"\\m410.rom";
    std::ofstream(std::filesystem::path(rom), std::ios::binary) << std::string(8192, '\x5A');
    const std::wstring notes = m_folder + L"\\notes.txt";
    std::wstring chosen = notes;
    AfxFileDialogScope files([&](OPENFILENAMEW& ofn, BOOL) {
        EXPECT_STREQ(ofn.lpstrDefExt, L"rom");
        wcsncpy_s(ofn.lpstrFile, ofn.nMaxFile, chosen.c_str(), _TRUNCATE);
        ofn.nFileOffset = static_cast<WORD>(chosen.rfind(L'\\') + 1);
        return TRUE;
    });
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kUpdateFirmwarePage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto shows = [&](int id, const std::wstring& text) {
        return IsWindowVisible(item(id)) && WindowText(item(id)) == text;
    };
    auto click = [&](int id) { PostMessageW(item(id), BM_CLICK, 0, 0); };
    const std::wstring warning =
        L"WARNING!\r\nDo not disconnect or power off printer\r\nuntil initialization is complete.";

    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] {
            PostMessageW(GetDlgItem(dialog, IDC_STATUS_PANEL), BM_CLICK, 0, 0);
            Select(dialog, kPage);
        });
    script.When(
        "polling",
        [&] { return WindowText(GetDlgItem(dialog, IDC_STATUS_CAPTION)) == L"Printer status"; },
        [&] {
            EXPECT_FALSE(IsWindowEnabled(item(IDC_FW_UPDATE)));
            click(IDC_FW_BROWSE);
        });
    script.When(
        "another extension refused",
        [&] { return Pane(dialog) == L"ERROR: Bad file type selected:\r\nnotes.txt"; },
        [&] {
            EXPECT_FALSE(IsWindowEnabled(item(IDC_FW_UPDATE)));
            chosen = rom;
            click(IDC_FW_BROWSE);
        });
    script.When(
        "the file chosen", [&] { return WindowText(item(IDC_FW_FILE_NAME)) == L"m410.rom"; },
        [&] {
            EXPECT_TRUE(IsWindowEnabled(item(IDC_FW_UPDATE)));
            click(IDC_FW_UPDATE);
        });
    script.When(
        "updating",
        [&] {
            return shows(IDC_FW_WARNING, warning) &&
                   shows(IDC_FW_STEP, L"Updating printer firmware, may take 4 minutes...") &&
                   shows(IDC_FW_ELAPSED, L"Elapsed time: 00:01");
        },
        [&] {
            EXPECT_FALSE(IsWindowEnabled(item(IDC_FW_BROWSE)));
            EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_STATUS_CAPTION)),
                      L"Printer status suspended");
            dialog.PostMessage(WM_CLOSE);
        });
    script.When(
        "a second later", [&] { return shows(IDC_FW_ELAPSED, L"Elapsed time: 00:02"); },
        [&] { EXPECT_EQ(Script::ExitYes(), nullptr) << "no exit mid-update"; });
    script.When("initializing with its clock from zero", [&] {
        return shows(IDC_FW_STEP, L"Initializing printer firmware, may take 1 minute...") &&
               shows(IDC_FW_ELAPSED, L"Elapsed time: 00:01");
    });
    script.When(
        "succeeded",
        [&] {
            return shows(
                IDC_FW_RESULT_TEXT,
                L"The firmware update and initialization was successful!\r\n\r\nThe printer "
                L"is now ready for use.");
        },
        [&] {
            EXPECT_FALSE(IsWindowVisible(item(IDC_FW_WARNING)));
            EXPECT_TRUE(IsWindowVisible(item(IDC_FW_RESULT_ICON)));
            EXPECT_TRUE(IsWindowEnabled(item(IDC_FW_UPDATE)));
        });
    script.When("polling again", [&] {
        return WindowText(GetDlgItem(dialog, IDC_STATUS_CAPTION)) == L"Printer status";
    });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

namespace {

class TestsPageTest : public ServicePagesTest {
  protected:
    void SetUp() override {
        ServicePagesTest::SetUp();
        CString key;
        key.LoadString(IDS_SERVICE_MODE_KEY);
        m_serviceKey = key.str();
        ASSERT_EQ(vrk::RegKey().create(HKEY_CURRENT_USER, m_serviceKey, KEY_WRITE), ERROR_SUCCESS);
    }
    void TearDown() override {
        RegDeleteKeyW(HKEY_CURRENT_USER, m_serviceKey.c_str());
        ServicePagesTest::TearDown();
    }
    std::wstring m_serviceKey;
};

}  // namespace

TEST_F(TestsPageTest, MechanismCommandsRunAndLeavingThePageResetsThePrinter) {
    const std::wstring name = Plug("T", ",ribbon=3,phase=50");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kTestsPage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto click = [&](int id) { PostMessageW(item(id), BM_CLICK, 0, 0); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto paneIs = [&](const std::wstring& text) { return Pane(dialog) == text; };
    bool resetSeen = false;
    constexpr UINT kLeaveTestsPage = WM_APP + 0x200;
    script.OnMessage(kLeaveTestsPage, [&](WPARAM, LPARAM) {
        Select(dialog, kIdentificationPage);
        return LRESULT{0};
    });

    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kPage); });
    script.When(
        "the Tests page",
        [&] { return item(teststab::kHeatOff) && IsWindowVisible(item(teststab::kHeatOff)); },
        [&] {
            EXPECT_FALSE(IsWindowEnabled(item(teststab::kFanOn)));
            click(teststab::kHeatOff);
        });
    script.When(
        "heat off", [&] { return paneIs(L"Head temperature control off."); },
        [&] {
            EXPECT_TRUE(IsWindowEnabled(item(teststab::kFanOn)));
            EXPECT_TRUE(IsWindowEnabled(item(teststab::kFanOff)));
            SetFocus(item(teststab::kFanOn));
            PostMessageW(item(teststab::kFanOn), WM_KEYDOWN, VK_RIGHT, 0);
        });
    script.When(
        "an arrow toggles within the fan row", [&] { return paneIs(L"Fan off."); },
        [&] {
            EXPECT_TRUE(pressed(teststab::kFanOff));
            EXPECT_FALSE(pressed(teststab::kFanOn));
            SetWindowTextW(item(teststab::kSizeEdit), L"3");
            SetWindowTextW(item(teststab::kRepeatsEdit), L"2");
            click(teststab::kAdvanceAndCut);
        });
    script.When(
        "advance and cut", [&] { return paneIs(L"Advance and cut test passed."); },
        [&] { click(teststab::kStage); });
    script.When(
        "media in doubt refuses staging",
        [&] {
            return paneIs(
                L"ERROR: Media is in an unknown state. An 'Eject and Cut' or a 'Reset "
                L"Printer' must be performed before running this test.");
        },
        [&] { click(teststab::kEjectAndCut); });
    script.When(
        "ejected", [&] { return paneIs(L"Eject and Cut passed."); },
        [&] {
            SetWindowTextW(item(teststab::kSheetsEdit), L"2");
            click(teststab::kStageEjectCut);
        });
    script.When(
        "two sheets pass",
        [&] {
            HWND run = diagtest::FindThreadDialog(L"Stage, Eject and Cut");
            return run && WindowText(GetDlgItem(run, IDC_SEC_STATUS)) == L"Pass";
        },
        [&] {
            HWND run = diagtest::FindThreadDialog(L"Stage, Eject and Cut");
            EXPECT_TRUE(DrawsIn(GetDlgItem(run, IDC_SEC_STATUS), kGreen));
            EXPECT_EQ(WindowText(GetDlgItem(run, IDC_SEC_BUTTON)), L"Done");
            PostMessageW(GetDlgItem(run, IDC_SEC_BUTTON), BM_CLICK, 0, 0);
        });
    script.When(
        "the run closed", [&] { return !diagtest::FindThreadDialog(L"Stage, Eject and Cut"); },
        [&] {
            EXPECT_FALSE(pressed(teststab::kStageEjectCut));
            click(teststab::kPaperFwd);
        });
    script.When(
        "the paper guard turned the transport off",
        [&] {
            return paneIs(
                L"The paper transport has been running for more than 5 seconds. The motor "
                L"has been turned off.");
        },
        [&] {
            EXPECT_TRUE(pressed(teststab::kPaperOff));
            EXPECT_TRUE(IsWindowEnabled(item(teststab::kStage)));
            // Posted: the reset it starts runs a modal loop in which the script goes on.
            PostMessageW(script.GetSafeHwnd(), kLeaveTestsPage, 0, 0);
        });
    script.When(
        "leaving resets the printer",
        [&] { return diagtest::FindThreadDialog(L"Initializing Printer") != nullptr; },
        [&] {
            resetSeen = true;
            EXPECT_EQ(Pane(dialog),
                      L"Tests have been performed which may have left the printer in "
                      L"an unusual state.\r\nInitializing the printer.");
        });
    script.When("reset over", [&] { return !diagtest::FindThreadDialog(L"Initializing Printer"); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_TRUE(resetSeen);
}

// All fourteen built-in test prints of the service-mode list, checked on the
// Printing page and printed through its queue: each comes out of the printer as
// the picture of its id, the position the page sends, in the order of the list.
TEST_F(TestsPageTest, TheFourteenTestPrintsPrintThroughThePrintingPage) {
    const std::string out(m_folder.begin(), m_folder.end());
    const std::wstring name = Plug("P", ",ribbon=3,phase=5,out=" + out);
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kPrintingPage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto click = [&](int id) { PostMessageW(item(id), BM_CLICK, 0, 0); };
    auto queueButton = [] {
        HWND queue = diagtest::FindDialogWith(IDC_PQ_BUTTON);
        return queue ? GetDlgItem(queue, IDC_PQ_BUTTON) : nullptr;
    };
    std::wstring finalStatus;

    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kPage); });
    script.When(
        "the Printing page",
        [&] { return item(IDC_PT_TEST_PRINTS) && IsWindowVisible(item(IDC_PT_TEST_PRINTS)); },
        [&] { click(IDC_PT_TEST_PRINTS); });
    script.When(
        "the test prints listed",
        [&] {
            return SendMessageW(item(IDC_PT_TEST_PRINTS), BM_GETCHECK, 0, 0) == BST_CHECKED &&
                   IsWindowEnabled(item(IDC_PT_CHECK_ALL));
        },
        [&] { click(IDC_PT_CHECK_ALL); });
    script.When(
        "all checked", [&] { return IsWindowEnabled(item(IDC_PT_PRINT_CHECKED)); },
        [&] { click(IDC_PT_PRINT_CHECKED); });
    script.When(
        "all printed",
        [&] {
            HWND button = queueButton();
            return button && IsWindowEnabled(button) && WindowText(button) == L"Done";
        },
        [&] {
            finalStatus = WindowText(GetDlgItem(GetParent(queueButton()), IDC_PQ_STATUS));
            PostMessageW(queueButton(), BM_CLICK, 0, 0);
        });
    script.When("the queue closed", [&] { return queueButton() == nullptr; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_EQ(finalStatus, L"Completed copy 1");

    // Job ids count from 1 on a fresh printer: job n is the list's entry n - 1.
    for (int id = 0; id < 14; ++id) {
        SCOPED_TRACE(id);
        const std::string png =
            out + "\\" + m_serial + "-job" + std::to_string(id + 1) + "-page1.png";
        const std::optional<printersim::DecodedPng> printed = printersim::waitForStoredPng(png);
        ASSERT_TRUE(printed) << png;
        const printersim::PrintedPage expected = printersim::testPrintPicture(id);
        EXPECT_EQ(printed->width, expected.width);
        EXPECT_TRUE(printed->rgb == expected.rgb) << "the printed picture differs";
    }
    EXPECT_FALSE(std::filesystem::exists(out + "\\" + m_serial + "-job15-page1.png"));
}
