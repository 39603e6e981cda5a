// The Adjustments, Update-firmware, Tests and Printing pages inside the main
// dialog, run modally in this process against the SDK and a simulated printer on
// the simulated USB bus.
// A script on a timer of this thread acts as the user inside whatever modal loop
// runs, waiting for what the pages show.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types they need.
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "app/UserSettings.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/MainDialogScript.h"
#include "main/TallwindDiagToolDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "pages/TestsPage.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "res/pages_ids.h"
#include "res/printing_ids.h"
#include "res/tabs_ids.h"
#include "rules/RegistrationTestPage.h"
#include "rules/TestsPageRules.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/AnswerWatch.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/ListEndings.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

constexpr COLORREF kGreen = RGB(0, 125, 0);

using diagtest::CloseEveryWindowOfTheProgram;
using diagtest::PageItem;
using diagtest::Pane;
using diagtest::ReadFile;
using diagtest::Select;
using diagtest::StoredLastPrinter;
using diagtest::Tabs;
using diagtest::WindowsOfTheProgram;
using vrk::testsupport::DrawsIn;
using vrk::testsupport::WindowText;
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

    // Printers of these serial stems on the bus, each with the options; the first is
    // the one last selected, which the dialog opens at start. Returns their names.
    std::vector<std::wstring> PlugPrinters(const std::vector<std::string>& stems,
                                           const std::string& options) {
        std::vector<std::string> printers;
        std::vector<std::wstring> names;
        for (const std::string& stem : stems) {
            const std::string serial = printersim::UsbBusPrinters::uniqueSerial(stem);
            printers.push_back("serial=" + serial + options);
            names.emplace_back(serial.begin(), serial.end());
        }
        m_bus = std::make_unique<printersim::UsbBusPrinters>(printers);
        EXPECT_TRUE(m_bus->ready()) << m_bus->error();
        m_serial = vrk::testsupport::Narrow(names.front());
        theApp.SetLastSelectedPrinter(CString(names.front()));
        return names;
    }
    std::wstring Plug(const std::string& stem, const std::string& options) {
        return PlugPrinters({stem}, options).front();
    }

    INT_PTR Run(CTallwindDiagToolDlg& dialog, Script& script) {
        script.Exit(dialog);
        return script.Run(dialog);
    }

    // The command of the versions the Identification page reads, and the serial it shows.
    static constexpr unsigned kProductIdCommand = 0x13;
    static std::wstring IdentificationSerial(CTallwindDiagToolDlg& dialog) {
        return WindowText(PageItem(dialog, kIdentificationPage, IDC_ID_PRINTER_SN));
    }

    // How many requests of this command the printer (the first plugged unless named)
    // has taken so far.
    unsigned Requests(unsigned command, const std::string& serial = {}) {
        const auto taken = m_bus->requestsTaken(serial.empty() ? m_serial : serial);
        EXPECT_TRUE(taken) << "the bus did not tell what the printer took";
        if (!taken) return 0;
        const auto count = taken->find(command);
        return count != taken->end() ? static_cast<unsigned>(count->second) : 0;
    }

    // What the printer holds, read through the SDK once the dialog has let it go.
    struct Adjustments {
        int matte = 0;
        OffsetSettings offsets{};
    };
    Adjustments ReadAdjustments(const std::wstring& name) {
        Adjustments held;
        vrk::ComPtr<IPrinter> printer;
        EXPECT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   reinterpret_cast<void**>(printer.put())),
                  S_OK);
        if (!printer) return held;
        CTallwindDiagToolPrinterUtils utils(printer.get(),
                                            CString(vrk::testsupport::ProgramFolder()));
        OperationResult result;
        EXPECT_TRUE(diagtest::WaitUntil([&] {
            return utils.OpenPrinter(CString(name), result) == 0;
        })) << vrk::testsupport::Narrow(result.text.str());
        uint8_t level = 0;
        EXPECT_EQ(utils.ReadMatteLevel(level, result), 0);
        held.matte = static_cast<int8_t>(level);
        EXPECT_EQ(utils.ReadRegistrationOffsets(held.offsets, result), 0);
        utils.ClosePrinter(result);
        return held;
    }

    // Whether the printer's job queue is empty, read through the SDK.
    bool HoldsNoJob(const std::wstring& name) {
        vrk::ComPtr<IPrinter> printer;
        EXPECT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   reinterpret_cast<void**>(printer.put())),
                  S_OK);
        if (!printer) return false;
        EXPECT_TRUE(
            diagtest::WaitUntil([&] { return printer->Open(vrk::Bstr(name).get()) == S_OK; }));
        vrk::Variant ids, statuses, pages, copies, printedCopies, conditions;
        EXPECT_EQ(printer->GetJobQueueStatus(ids.get(), statuses.get(), pages.get(), copies.get(),
                                             printedCopies.get(), conditions.get()),
                  S_OK);
        printer->Close();
        // An empty queue leaves the lists as they were given.
        return ids.get()->vt == VT_EMPTY;
    }

    std::wstring m_folder;
    std::string m_serial;
    std::unique_ptr<printersim::UsbBusPrinters> m_bus;
};

bool Opened(CTallwindDiagToolDlg& dialog, const std::wstring& name) {
    return dialog.IsWindowVisible() && WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) == name &&
           dialog.GetTaskThreadId() != 0;
}

// Opened on the printer and idle: no wait runs, nothing holds the mouse, Refresh can
// be pressed.
bool Settled(CTallwindDiagToolDlg& dialog, const std::wstring& name) {
    return Opened(dialog, name) && !MainDialogScript::AWaitRuns() && GetCapture() == nullptr &&
           IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
}

// A common file dialog of this thread, shown: the program's own dialogs hold no
// file name box.
HWND FileDialogShown() {
    return vrk::testsupport::FindThreadWindow([](HWND window) {
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        return std::wstring(className) == L"#32770" &&
               (GetDlgItem(window, cmb13) != nullptr || GetDlgItem(window, edt1) != nullptr);
    });
}

std::vector<std::filesystem::path> FilesIn(const std::wstring& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
        if (item.is_regular_file()) files.push_back(item.path());
    return files;
}

// A message of the session's end, sent as the system sends it, from a thread of its own:
// the program's window answers it whichever loop runs. Any other message the system sends
// (its close of a window) comes the same way.
class SessionEndMessage {
  public:
    SessionEndMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam = ENDSESSION_LOGOFF)
        : m_thread([this, window, message, wParam, lParam] {
              DWORD_PTR answer = 0;
              SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 600000, &answer);
              m_answer = answer;
              m_done = true;
          }) {}
    ~SessionEndMessage() { m_thread.join(); }
    SessionEndMessage(const SessionEndMessage&) = delete;
    SessionEndMessage& operator=(const SessionEndMessage&) = delete;
    bool Answered() const { return m_done; }
    DWORD_PTR Answer() const { return m_answer; }

  private:
    std::atomic<DWORD_PTR> m_answer{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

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
            vrk::testsupport::KeysToEntry(item(IDC_ADJ_MATTE_LIST), L"-2");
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
        vrk::testsupport::PostClick(item(edit));
        vrk::testsupport::PostKey(item(edit), VK_END);
        vrk::testsupport::PostKey(item(edit), VK_BACK);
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
        [&] { vrk::testsupport::ClickTab(GetDlgItem(dialog, IDC_TAB_PAGES), L"Adjustments"); });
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
        [&] { vrk::testsupport::PostChars(item(IDC_ADJ_CUTTER_OFFSET), L"-"); });
    script.When(
        "a lone minus", [&] { return shows(IDC_ADJ_CUTTER_OFFSET, L"-"); },
        [&] { vrk::testsupport::PostKey(item(IDC_ADJ_CUTTER_OFFSET), VK_TAB); });
    script.When(
        "left, it reads 0",
        [&] { return !focused(IDC_ADJ_CUTTER_OFFSET) && shows(IDC_ADJ_CUTTER_OFFSET, L"0"); },
        [&] { empty(IDC_ADJ_CUTTER_OFFSET); });
    // BackSpace's character follows its key through the queue: the digits wait for it.
    script.When(
        "the cutter offset emptied again",
        [&] { return focused(IDC_ADJ_CUTTER_OFFSET) && shows(IDC_ADJ_CUTTER_OFFSET, L""); },
        [&] { vrk::testsupport::PostChars(item(IDC_ADJ_CUTTER_OFFSET), L"-5"); });
    script.When(
        "-5 for the cutter", [&] { return shows(IDC_ADJ_CUTTER_OFFSET, L"-5"); },
        [&] { empty(IDC_ADJ_PAGE_OFFSET); });
    script.When(
        "the page offset emptied",
        [&] { return focused(IDC_ADJ_PAGE_OFFSET) && shows(IDC_ADJ_PAGE_OFFSET, L""); },
        [&] { vrk::testsupport::PostChars(item(IDC_ADJ_PAGE_OFFSET), L"-5"); });
    script.When(
        "-5 for the page", [&] { return shows(IDC_ADJ_PAGE_OFFSET, L"-5"); },
        [&] {
            EXPECT_EQ(WindowText(item(IDC_ADJ_CUTTER_OFFSET)), L"-5");
            EXPECT_EQ(Pane(dialog).find(L"must be a value between"), std::wstring::npos);
            vrk::testsupport::PostClick(item(IDC_ADJ_UPDATE));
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
    // Asked as the system asks it when the user logs off or shuts down.
    std::unique_ptr<SessionEndMessage> sessionEnd;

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
            sessionEnd = std::make_unique<SessionEndMessage>(dialog, WM_QUERYENDSESSION, 0);
        });
    script.When(
        "a second later", [&] { return shows(IDC_FW_ELAPSED, L"Elapsed time: 00:02"); },
        [&] { EXPECT_EQ(Script::ExitYes(), nullptr) << "no exit mid-update"; });
    script.When(
        "the session's end answered mid-update", [&] { return sessionEnd->Answered(); },
        [&] {
            EXPECT_EQ(sessionEnd->Answer(), FALSE) << "the session may end mid-update";
            EXPECT_TRUE(shows(IDC_FW_WARNING, warning)) << "answered only after the update";
        });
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
            HWND run = vrk::testsupport::FindThreadDialog(L"Stage, Eject and Cut");
            return run && WindowText(GetDlgItem(run, IDC_SEC_STATUS)) == L"Pass";
        },
        [&] {
            HWND run = vrk::testsupport::FindThreadDialog(L"Stage, Eject and Cut");
            EXPECT_TRUE(DrawsIn(GetDlgItem(run, IDC_SEC_STATUS), kGreen));
            EXPECT_EQ(WindowText(GetDlgItem(run, IDC_SEC_BUTTON)), L"Done");
            PostMessageW(GetDlgItem(run, IDC_SEC_BUTTON), BM_CLICK, 0, 0);
        });
    script.When(
        "the run closed",
        [&] { return !vrk::testsupport::FindThreadDialog(L"Stage, Eject and Cut"); },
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
        [&] { return vrk::testsupport::FindThreadDialog(L"Initializing Printer") != nullptr; },
        [&] {
            resetSeen = true;
            EXPECT_EQ(Pane(dialog),
                      L"Tests have been performed which may have left the printer in "
                      L"an unusual state.\r\nInitializing the printer.");
        });
    script.When("reset over",
                [&] { return !vrk::testsupport::FindThreadDialog(L"Initializing Printer"); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_TRUE(resetSeen);
}

// Each command clicked as soon as the page shows the one before it ended: the
// printer takes it, whatever the one before was (a setting the program does not
// wait out, an action waited out on the sensors or the cut count, one with
// nothing to move), and the pane never reads Busy. The printer's mechanism actions
// take the time scripts/sim gives them (phase=300: 1.8 s each). Each command's
// answer differs from the one before it, so a pane not yet changed is never taken
// for the next command's end.
TEST_F(TestsPageTest, EachCommandIsTakenRightAfterTheOneBeforeItEnded) {
    const std::wstring name = Plug("N", ",ribbon=3,phase=300");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
    struct Command {
        int button;
        std::wstring ended;  // what the pane shows once it is over
    };
    const Command heatOff{teststab::kHeatOff, L"Head temperature control off."};
    const Command fanOn{teststab::kFanOn, L"Fan on."};
    const Command fanOff{teststab::kFanOff, L"Fan off."};
    const Command park{teststab::kPark, L"Park passed."};
    const Command toCyan{teststab::kCyan, L"Ribbon advance test passed."};
    const Command cutTest{teststab::kAdvanceAndCut, L"Advance and cut test passed."};
    const Command ejectAndCut{teststab::kEjectAndCut, L"Eject and Cut passed."};
    // Heat off, then the fan; a park while parked, then the next; an advance to the
    // panel under the head, then the next; a cut test, then the next.
    const std::vector<Command> chain{heatOff, fanOn,  park,   fanOff,  park,       fanOn,
                                     toCyan,  fanOff, toCyan, cutTest, ejectAndCut};

    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kTestsPage); });
    // The page shows the command before `at` over (a refusal, shown at once, ends it
    // as well), and a click would reach the page.
    auto readyFor = [&](size_t at) {
        const std::wstring pane = Pane(dialog);
        const bool shown = at == 0 ? IsWindowVisible(item(teststab::kHeatOff)) != 0
                                   : pane == chain[at - 1].ended || pane.starts_with(L"ERROR");
        return shown && !Script::AWaitRuns() && GetCapture() == nullptr;
    };
    for (size_t at = 0; at <= chain.size(); ++at) {
        const std::string what =
            at == 0 ? "the Tests page" : vrk::testsupport::Narrow(chain[at - 1].ended);
        script.When(
            what, [&, at] { return readyFor(at); },
            [&, at] {
                if (at > 0) {
                    EXPECT_EQ(Pane(dialog), chain[at - 1].ended)
                        << "clicked right after "
                        << (at > 1 ? vrk::testsupport::Narrow(chain[at - 2].ended)
                                   : std::string("the page opened"));
                }
                if (at < chain.size()) vrk::testsupport::ClickScreenAt(item(chain[at].button));
            });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// A wait that begins while a box is open: the paper transport started on the Tests
// page, About opened, and the paper guard turns the transport off 5 s later from its
// timer, a command the page waits for beneath About (its answer held back 4 s by the
// printer). About stays the active window meanwhile. Closed with Escape while that
// wait runs, it closes and the wait goes on; left open until the wait is over, the
// focus is given back into About, never to the disabled main window beneath, and it
// closes with a click on OK.
TEST_F(TestsPageTest, AWaitBeginningBeneathAboutLeavesAboutActiveWithTheFocus) {
    const std::wstring name = Plug("G", ",ribbon=3,phase=50");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kTestsPage;
    constexpr unsigned kDiagSetCommand = 0x80;  // the mechanism commands
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    const std::wstring guarded =
        L"The paper transport has been running for more than 5 seconds. The motor "
        L"has been turned off.";
    auto focusShown = [](const std::string& when) {
        const HWND focus = GetFocus();
        EXPECT_TRUE(vrk::testsupport::IsShownAndEnabled(focus))
            << when << ": the focus is on " << vrk::testsupport::DescribeWindow(focus);
    };
    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kPage); });
    script.When("the Tests page", [&] {
        return item(teststab::kPaperFwd) && IsWindowVisible(item(teststab::kPaperFwd));
    });
    for (const bool duringTheWait : {true, false}) {
        const std::string row =
            duringTheWait ? "Escape during the guard's wait" : "OK once the guard's wait is over";
        script.Then(row + ": paper forward",
                    [&] { vrk::testsupport::PostClick(item(teststab::kPaperFwd)); });
        script.When(
            row + ": the paper transport runs",
            [&] {
                return pressed(teststab::kPaperFwd) && !Script::AWaitRuns() &&
                       Pane(dialog) != guarded;
            },
            [&] {
                ASSERT_TRUE(m_bus->control("fault " + m_serial + " late 4000 " +
                                           std::to_string(kDiagSetCommand) + " 1"));
                vrk::testsupport::PostClick(GetDlgItem(dialog, IDC_ABOUT));
            });
        script.When(row + ": About shown",
                    [&] { return about() != nullptr && GetActiveWindow() == about(); });
        script.When(
            row + ": the guard's wait runs beneath About",
            [&] { return about() != nullptr && Script::AWaitRuns(); },
            [&, row, duringTheWait] {
                EXPECT_EQ(GetActiveWindow(), about()) << row << ": About stays active";
                if (duringTheWait) vrk::testsupport::PressKey(VK_ESCAPE);
            });
        if (duringTheWait) {
            script.When(
                row + ": About closed, the wait over",
                [&] {
                    return about() == nullptr && Pane(dialog) == guarded && !Script::AWaitRuns();
                },
                [=] { focusShown(row); });
            continue;
        }
        script.When(
            row + ": the guard's wait began and ended beneath About",
            [&] { return Pane(dialog) == guarded && !Script::AWaitRuns(); },
            [&, row] {
                const HWND box = about();
                ASSERT_NE(box, nullptr) << "About stays open through the guard's wait";
                EXPECT_TRUE(pressed(teststab::kPaperOff));
                EXPECT_EQ(GetActiveWindow(), box) << "About stays the active window";
                const HWND focus = GetFocus();
                EXPECT_TRUE(focus && GetAncestor(focus, GA_ROOT) == box)
                    << "the focus is given back to About, not "
                    << vrk::testsupport::DescribeWindow(focus);
                vrk::testsupport::ClickScreenAt(GetDlgItem(box, IDOK));
            });
        script.When(
            row + ": About closed", [&] { return about() == nullptr; }, [=] { focusShown(row); });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// Tests commands the printer refuses as Busy (it is still at an earlier command, and
// carries this one out not at all), each after a command it takes: the pane shows the
// printer's answer and no success, the page releases the button that a failure
// releases (a cam, a ribbon advance, Stage), leaves a heat or transport button pressed
// as it was (a refused command rolls nothing back), and stops the paper guard of a
// refused Fwd, so no Paper Off follows.
TEST_F(TestsPageTest, ABusyAnswerToATestsCommandFailsItAsThePageSays) {
    const std::wstring name = Plug("U", ",ribbon=3,phase=50");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto page = [&] { return dynamic_cast<CTestsTab*>(Tabs(dialog)->GetPage(kTestsPage)); };
    const std::wstring busy =
        L"ERROR: Busy - The printer cannot currently respond to the QWP command (can occur "
        L"when a previous QWP command is in process).";
    struct Row {
        const char* name;
        int button;
        bool pressedAfter;
    };
    // Stage before any command that leaves the media in doubt; the transport last, as
    // it disables the mechanism buttons while it runs.
    const Row rows[] = {
        {"heat high", teststab::kHeatHigh, true},
        {"stage", teststab::kStage, false},
        {"cam to loading", teststab::kCamLoading, false},
        {"ribbon to yellow", teststab::kYellow, false},
        {"paper forward", teststab::kPaperFwd, true},
    };
    auto idle = [&] { return !Script::AWaitRuns() && GetCapture() == nullptr; };

    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kTestsPage); });
    script.When("the Tests page", [&] {
        return item(teststab::kPowerOn) && IsWindowVisible(item(teststab::kPowerOn)) && idle();
    });
    bool powerOn = true;
    for (const Row& row : rows) {
        // A command the printer takes, whose answer tells this row's from the last.
        const int power = powerOn ? teststab::kPowerOn : teststab::kPowerOff;
        const std::wstring taken = powerOn ? L"OCP power LED on." : L"OCP power LED off.";
        powerOn = !powerOn;
        script.Then(std::string(row.name) + ": a command taken first",
                    [&, power] { vrk::testsupport::ClickScreenAt(item(power)); });
        script.When(
            std::string(row.name) + ": refused as Busy",
            [&, taken] { return Pane(dialog) == taken && idle(); },
            [&, row] {
                ASSERT_TRUE(m_bus->control("fault " + m_serial + " busy 128 1"));
                vrk::testsupport::ClickScreenAt(item(row.button));
            });
        script.When(
            std::string(row.name) + ": the refusal shown",
            [&] { return Pane(dialog) == busy && idle(); },
            [&, row] {
                EXPECT_EQ(pressed(row.button), row.pressedAfter) << row.name;
                if (row.button == teststab::kPaperFwd) {
                    ASSERT_NE(page(), nullptr);
                    EXPECT_FALSE(page()->PaperGuardRunning()) << "the guard of a refused Fwd";
                }
            });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// The printer's own event history, as the simulated printer keeps it, one line each.
std::vector<std::string> EventsOf(printersim::UsbBusPrinters& bus, const std::string& serial) {
    std::vector<std::string> lines;
    EXPECT_TRUE(bus.control("events " + serial, &lines)) << serial;
    return lines;
}

// Paper Fwd on printer A (its guard turns the transport off 5 s later) and the
// program asked to open printer B: during the command's wait, by the wheel turned over
// the closed printer list as a technician turns it, or by a move of the closed list as
// the list reports it; or once the command is over, inside the guard's 5 s, by a key
// on the closed list. A printer change never happens inside the page's action: the
// change (the Tests page's reset of A first) comes once the wait is over, or never,
// as the program may drop what comes during a wait, and then the guard turns A's
// transport off. Either way A is re-initialised once and takes no command after its
// reset (a guard that outlived it sent Paper Off to A and marked tests performed
// again), and B, on which no test ran, takes no mechanism command and no reset, also
// when the Tests page is left afterwards.
TEST_F(TestsPageTest, APrinterChangeNeverHappensInsideThePagesAction) {
    enum class Change { kWheelDuringTheWait, kListMoveDuringTheWait, kKeyWithinTheGuard };
    struct Row {
        const char* name;
        Change change;
        bool mayBeDropped;  // the program may drop it (input during a wait)
    };
    const Row rows[] = {
        {"the wheel over the closed list during the wait", Change::kWheelDuringTheWait, true},
        {"the closed list moved during the wait", Change::kListMoveDuringTheWait, false},
        {"a key on the closed list within the guard's time", Change::kKeyWithinTheGuard, false},
    };
    constexpr unsigned kDiagSetCommand = 0x80;  // the mechanism commands
    const std::wstring fwdAnswer = L"Paper transport running forward.";
    const std::wstring guarded =
        L"The paper transport has been running for more than 5 seconds. The motor "
        L"has been turned off.";
    auto failures = [] {
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int failuresBefore = failures();
        const std::vector<std::wstring> names = PlugPrinters({"W", "X"}, ",ribbon=3,phase=50");
        const std::wstring& a = names[0];
        const std::wstring& b = names[1];
        const std::string serialA = vrk::testsupport::Narrow(a);
        const std::string serialB = vrk::testsupport::Narrow(b);
        CTallwindDiagToolDlg dialog(theApp);
        Script script(dialog);
        auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
        auto list = [&] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
        auto indexOf = [&](const std::wstring& name) {
            return static_cast<int>(SendMessageW(list(), CB_FINDSTRINGEXACT,
                                                 static_cast<WPARAM>(-1),
                                                 reinterpret_cast<LPARAM>(name.c_str())));
        };
        auto fwdPressed = [&] {
            return SendMessageW(item(teststab::kPaperFwd), BM_GETCHECK, 0, 0) == BST_CHECKED;
        };
        auto resetShown = [] {
            return vrk::testsupport::FindThreadDialog(L"Initializing Printer") != nullptr;
        };
        bool changed = false;
        constexpr UINT kLeaveTestsPage = WM_APP + 0x200;
        script.OnMessage(kLeaveTestsPage, [&](WPARAM, LPARAM) {
            Select(dialog, kIdentificationPage);
            return LRESULT{0};
        });

        script.When(
            "opened on A in service mode",
            [&] { return Opened(dialog, a) && dialog.IsServiceMode(); },
            [&] { Select(dialog, kTestsPage); });
        script.When(
            "the Tests page",
            [&] {
                return item(teststab::kPaperFwd) && IsWindowVisible(item(teststab::kPaperFwd)) &&
                       !Script::AWaitRuns() && GetCapture() == nullptr;
            },
            [&] {
                if (row.change != Change::kKeyWithinTheGuard) {
                    // The answer held back, so the change comes while the page waits.
                    ASSERT_TRUE(m_bus->control("fault " + serialA + " late 2500 " +
                                               std::to_string(kDiagSetCommand) + " 1"));
                }
                vrk::testsupport::ClickScreenAt(item(teststab::kPaperFwd));
            });
        if (row.change == Change::kKeyWithinTheGuard) {
            script.When(
                "Paper Fwd answered",
                [&] { return Pane(dialog) == fwdAnswer && !Script::AWaitRuns(); },
                [&] {
                    SetForegroundWindow(dialog);
                    SetFocus(list());
                    vrk::testsupport::PressKey(indexOf(b) > indexOf(a) ? VK_DOWN : VK_UP);
                });
        } else {
            script.When(
                "Paper Fwd's wait runs", [&] { return fwdPressed() && Script::AWaitRuns(); },
                [&] {
                    if (row.change == Change::kWheelDuringTheWait) {
                        vrk::testsupport::TurnWheel(list(), indexOf(b) < indexOf(a));
                    } else {
                        // No input reaches the list during a wait (the wait's gate drops
                        // it), so this row is about the change handler's own rule, the
                        // defence behind the gate: the list's notification is posted.
                        SendMessageW(list(), CB_SETCURSEL, static_cast<WPARAM>(indexOf(b)), 0);
                        PostMessageW(dialog, WM_COMMAND,
                                     MAKEWPARAM(IDC_COMBO_PRTR_SN, CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(list()));
                    }
                });
        }
        // The change resets A first, as the Tests page is left for it; dropped, the
        // guard turns A's transport off.
        script.When(
            "A reset for the change, or the guard over",
            [&] { return resetShown() || Pane(dialog) == guarded; },
            [&] {
                changed = resetShown();
                EXPECT_FALSE(Script::AWaitRuns())
                    << "the printer change began inside the page's wait";
                EXPECT_TRUE(changed || row.mayBeDropped) << "the change was lost";
            });
        script.When(
            "settled on the printer shown",
            [&] {
                return !resetShown() && !Script::AWaitRuns() &&
                       Script::AnyDialogAbove(dialog) == nullptr &&
                       Opened(dialog, changed ? b : a) &&
                       IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
            },
            [&] { PostMessageW(script.GetSafeHwnd(), kLeaveTestsPage, 0, 0); });
        script.When("the Tests page left", [&] {
            return !resetShown() && !Script::AWaitRuns() &&
                   IdentificationSerial(dialog) == WindowText(list());
        });
        EXPECT_EQ(Run(dialog, script), IDCANCEL);

        const std::vector<std::string> eventsA = EventsOf(*m_bus, serialA);
        const std::vector<std::string> eventsB = EventsOf(*m_bus, serialB);
        auto tells = [](const std::string& line, const char* what) {
            return line.find(what) != std::string::npos;
        };
        int resetsOfA = 0;
        for (const std::string& line : eventsA) {
            if (tells(line, "Warm reset")) ++resetsOfA;
            if (resetsOfA > 0 && tells(line, "Mechanism test item"))
                ADD_FAILURE() << "A took a mechanism command after its reset: " << line;
        }
        EXPECT_EQ(resetsOfA, 1) << "A, on which the test ran, is re-initialised once";
        for (const std::string& line : eventsB)
            EXPECT_FALSE(tells(line, "Mechanism test item") || tells(line, "Warm reset"))
                << "B, on which no test ran: " << line;
        if (failures() != failuresBefore) {
            std::string all;
            for (const std::string& line : eventsA) all += "\n  A " + line;
            for (const std::string& line : eventsB) all += "\n  B " + line;
            ADD_FAILURE() << "the printers' events:" << all;
        }
        m_bus.reset();
        for (const std::wstring& name : names)
            ASSERT_TRUE(WaitUntilUnlisted(vrk::testsupport::Narrow(name)));
    }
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
        HWND queue = vrk::testsupport::FindDialogWith(IDC_PQ_BUTTON);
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

// Print Checked clicked while a refresh (a tab switch's) waits for the printer's open,
// the page emptied until then, with another thread reading every window's text ten
// times a second as an accessibility tool does; then clicked again once the page
// shows its list. The first click starts nothing (the page holds nothing to print)
// and the second prints the list as it was checked. A click on the emptied page once
// waited out its time for the printer's state (the panel's fill after the open, a
// read no window waits for, took the page's reply) and refused a Ready printer as in
// state "Error"; answered, it would have stored the emptied page as the list.
TEST_F(ServicePagesTest, PrintCheckedDuringTheOpenGetsThePrintersStateAndPrints) {
    const std::string out(m_folder.begin(), m_folder.end());
    const std::wstring name = Plug("O", ",ribbon=3,phase=5,out=" + out);
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kPrintingPage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto click = [](HWND window) { vrk::testsupport::ClickScreenAt(window); };
    auto queueButton = [] {
        HWND queue = vrk::testsupport::FindDialogWith(IDC_PQ_BUTTON);
        return queue ? GetDlgItem(queue, IDC_PQ_BUTTON) : nullptr;
    };
    std::wstring paneAfterRefresh;
    std::wstring finalStatus;

    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            if (HWND main = dialog.GetSafeHwnd()) {
                EnumChildWindows(
                    main,
                    [](HWND child, LPARAM) {
                        wchar_t text[256] = {};
                        DWORD_PTR copied = 0;
                        SendMessageTimeoutW(child, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                                            SMTO_ABORTIFHUNG, 1000, &copied);
                        return TRUE;
                    },
                    0);
            }
            Sleep(100);
        }
    });

    script.When(
        "opened", [&] { return Settled(dialog, name); }, [&] { Select(dialog, kPage); });
    script.When(
        "the Printing page",
        [&] { return Settled(dialog, name) && IsWindowVisible(item(IDC_PT_TEST_PRINTS)); },
        [&] { click(item(IDC_PT_TEST_PRINTS)); });
    script.When(
        "the test prints listed",
        [&] {
            return SendMessageW(item(IDC_PT_TEST_PRINTS), BM_GETCHECK, 0, 0) == BST_CHECKED &&
                   IsWindowEnabled(item(IDC_PT_CHECK_ALL));
        },
        [&] { click(item(IDC_PT_CHECK_ALL)); });
    script.When(
        "all checked",
        [&] { return Settled(dialog, name) && IsWindowEnabled(item(IDC_PT_PRINT_CHECKED)); },
        [&] { click(GetDlgItem(dialog, IDC_REFRESH)); });
    // The open waits without the wait cursor, so nothing holds the mouse; the listing
    // before it holds it.
    script.When(
        "the refresh's open waits",
        [&] {
            return !IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) && Script::AWaitRuns() &&
                   GetCapture() == nullptr;
        },
        [&] { click(item(IDC_PT_PRINT_CHECKED)); });
    script.When(
        "the refresh over",
        [&] {
            return Settled(dialog, name) && IsWindowEnabled(item(IDC_PT_CHECK_ALL)) &&
                   !Script::AnyDialogAbove(dialog);
        },
        [&] {
            paneAfterRefresh = Pane(dialog);
            click(item(IDC_PT_PRINT_CHECKED));
        });
    script.When(
        "the queue prints, or nothing is left to print",
        [&] {
            HWND button = queueButton();
            return (button && IsWindowEnabled(button) && WindowText(button) == L"Done") ||
                   (!button && Settled(dialog, name) &&
                    !IsWindowEnabled(item(IDC_PT_PRINT_CHECKED)));
        },
        [&] {
            if (HWND button = queueButton()) {
                finalStatus = WindowText(GetDlgItem(GetParent(button), IDC_PQ_STATUS));
                PostMessageW(button, BM_CLICK, 0, 0);
            }
        });
    script.When("the queue closed", [&] { return queueButton() == nullptr; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    reading = false;
    reader.join();
    EXPECT_EQ(paneAfterRefresh, L"");
    EXPECT_EQ(finalStatus, L"Completed copy 1");
    EXPECT_TRUE(printersim::waitForStoredPng(out + "\\" + m_serial + "-job1-page1.png"));
}

// The technician's list of image files on the Printing page, its printer gone: Refresh
// empties the page, finds no printer ("Communication lost") and leaves it empty, and
// another tab is chosen. The page, hidden, stores what it shows as the list; emptied,
// it shows no list, so the list stays as it was and fills the page again when it is
// chosen anew, with its checks. (Stored, the empty page was the list from then on.)
TEST_F(ServicePagesTest, TheListOfFilesSurvivesACommunicationLostRefreshAndATabSwitch) {
    const std::wstring name = Plug("L", ",ribbon=3,phase=5");
    RecentFileList files;
    for (const wchar_t* file : {L"first.jpg", L"second.jpg", L"third.tif"})
        files.push_back({std::wstring(file) == L"second.jpg", CString(m_folder + L"\\" + file)});
    theApp.Prefs().ImageFileMRUList = files;
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int id) { return PageItem(dialog, kPrintingPage, id); };
    auto clickTab = [&](const wchar_t* caption) {
        const HWND tabs = GetDlgItem(dialog, IDC_TAB_PAGES);
        POINT centre{};
        ASSERT_TRUE(vrk::testsupport::TabCentre(tabs, caption, centre));
        vrk::testsupport::ClickScreenAt(tabs, centre);
    };
    // The list shown: the page offers its checked entry for printing.
    auto listShown = [&] {
        return IsWindowVisible(item(IDC_PT_PRINT_CHECKED)) &&
               IsWindowEnabled(item(IDC_PT_PRINT_CHECKED)) && !Script::AWaitRuns();
    };

    script.When(
        "opened", [&] { return Settled(dialog, name); }, [&] { Select(dialog, kPrintingPage); });
    script.When("the list shown", listShown, [&] {
        ASSERT_TRUE(m_bus->control("unplug " + m_serial));
        vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH));
    });
    script.When(
        "the printer lost",
        [&] {
            return Pane(dialog).rfind(L"ERROR: Communication lost", 0) == 0 &&
                   !Script::AWaitRuns() && IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
        },
        [&] {
            EXPECT_FALSE(IsWindowEnabled(item(IDC_PT_PRINT_CHECKED))) << "the page is emptied";
            clickTab(L"History");
        });
    script.When(
        "the History page",
        [&] {
            const HWND history = Tabs(dialog)->GetPage(kHistoryPage)->GetSafeHwnd();
            return IsWindowVisible(history) && !IsWindowVisible(item(IDC_PT_PRINT_CHECKED)) &&
                   !Script::AWaitRuns();
        },
        [&] {
            EXPECT_TRUE(theApp.Prefs().ImageFileMRUList == files)
                << "the list of files was stored as the emptied page showed it";
            clickTab(L"Printing");
        });
    // The tab switch's refresh finds no printer and fills the page from the list.
    script.When(
        "the Printing page again",
        [&] {
            return IsWindowVisible(item(IDC_PT_PRINT_CHECKED)) && !Script::AWaitRuns() &&
                   IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) && !Pane(dialog).empty();
        },
        [&] {
            EXPECT_TRUE(IsWindowEnabled(item(IDC_PT_PRINT_CHECKED)))
                << "the page shows the list with its checked entry";
            EXPECT_TRUE(theApp.Prefs().ImageFileMRUList == files);
        });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

namespace {

// The matte list's items and the levels they stand for, in the list's order.
const std::wstring kMatteItems[] = {L"-4", L"-3", L"-2", L"-1", L"Default", L"1", L"2", L"3", L"4"};
constexpr int kMatteLevels[] = {-4, -3, -2, -1, 0, 1, 2, 3, 4};

int MatteIndex(const std::wstring& item) {
    for (int i = 0; i < 9; ++i)
        if (kMatteItems[i] == item) return i;
    return -1;
}

HWND DroppedListOf(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return GetComboBoxInfo(combo, &info) ? info.hwndList : nullptr;
}

// A printer list left dropped (a click that closed it came while the program
// waited, and the wait took it) is closed with Escape, as the technician would,
// before a step that needs the mouse; then no wait holds it. A closed list that
// kept the mouse gets a click on the message pane, which does nothing else.
void LetGoOfTheMouse(MainDialogScript& script, CTallwindDiagToolDlg& dialog,
                     const std::string& what) {
    auto printerList = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto heldByAClosedList = [] {
        wchar_t className[16] = {};
        const HWND holder = GetCapture();
        return holder && !IsWindowVisible(holder) && GetClassNameW(holder, className, 16) &&
               std::wstring(className) == L"ComboLBox" && !Script::AWaitRuns();
    };
    script.When(
        what + ": the printer list closed",
        [=] {
            return GetCapture() == nullptr ||
                   SendMessageW(printerList(), CB_GETDROPPEDSTATE, 0, 0) != 0 ||
                   heldByAClosedList();
        },
        [=, &dialog] {
            if (SendMessageW(printerList(), CB_GETDROPPEDSTATE, 0, 0) != 0)
                vrk::testsupport::PostKey(printerList(), VK_ESCAPE);
            else if (heldByAClosedList())
                vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_MESSAGE_PANE));
        });
}

// What a printer holds of the matte level, as the script follows it: the list's item
// of its level (-1 before it is known) and how many levels were written to it.
struct MatteHeld {
    int level = -1;
    int writes = 0;
};

// The entries a drop-down list's dropped list shows at once.
int ListPage(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info)) return 1;
    RECT client{};
    GetClientRect(info.hwndList, &client);
    const LRESULT height = SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0);
    return height > 0 ? std::max(1, static_cast<int>(client.bottom / height)) : 1;
}

// The key that finds the matte item `index` by its first character ("D" for Default).
WORD MatteLetter(int index) {
    return static_cast<WORD>(kMatteItems[index] == L"Default" ? 'D' : kMatteItems[index].back());
}

// Queues on the script one visit to the matte list of the Adjustments page, ended as
// given: from the level of the printer the page shows (`held` gives what that
// printer holds, or nothing while no printer is shown), a dropped list is browsed
// `steps` items further; a closed list is moved by its key or the wheel (a letter
// finds the item `letterItem`). A choice is written and shown; anything else leaves
// the printer's level shown.
void VisitMatteList(MainDialogScript& script, CTallwindDiagToolDlg& dialog,
                    std::function<HWND(int)> item, vrk::testsupport::ListEnding ending, int steps,
                    int letterItem, std::function<MatteHeld*()> held) {
    auto list = [item] { return item(IDC_ADJ_MATTE_LIST); };
    auto shown = [list] { return WindowText(list()); };
    auto dropped = [list] { return SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
    auto target = std::make_shared<int>(0);
    auto chosen = std::make_shared<bool>(vrk::testsupport::Chooses(ending));
    // The printer whose list is visited, fixed when the visit begins.
    auto visited = std::make_shared<MatteHeld*>(nullptr);
    const std::string what = vrk::testsupport::Describe(ending);
    const bool dropsFirst = vrk::testsupport::DropsFirst(ending);
    LetGoOfTheMouse(script, dialog, what);
    script.When(
        what + ": the list shows the printer's level",
        [=] {
            // Neither a wait of the program nor a list holds the mouse: the click lands.
            const MatteHeld* printer = held();
            return printer && printer->level >= 0 && IsWindowEnabled(list()) && !dropped() &&
                   IsWindowVisible(list()) && GetCapture() == nullptr && !Script::AWaitRuns() &&
                   shown() == kMatteItems[printer->level];
        },
        [=, &dialog] {
            *visited = held();
            const int current = (*visited)->level;
            SetForegroundWindow(dialog);
            if (!dropsFirst) {
                // One key or notch: it chooses the item it moves to; one that does not
                // move the list chooses nothing new.
                *target = vrk::testsupport::ClosedListTarget(ending, current, 9, ListPage(list()),
                                                             letterItem);
                *chosen = *target != current;
                SetFocus(list());
                vrk::testsupport::SendListEnding(
                    ending, list(), *target, item(IDC_ADJ_CUTTER_OFFSET), MatteLetter(letterItem));
                return;
            }
            *target = std::clamp(current + steps, 0, 8);
            // Never where the last click fell: two there would make a double-click.
            static bool left = false;
            left = !left;
            RECT client{};
            GetClientRect(list(), &client);
            vrk::testsupport::ClickScreenAt(
                list(), POINT{left ? client.right / 4 : client.right * 3 / 4, client.bottom / 2});
        });
    if (dropsFirst) {
        script.When(what + ": dropped", dropped, [=] {
            if (ending != vrk::testsupport::ListEnding::kClickOnEntry)
                for (int step = 0; step != steps; step += steps > 0 ? 1 : -1)
                    PostMessageW(list(), WM_KEYDOWN, steps > 0 ? VK_DOWN : VK_UP, 1);
            vrk::testsupport::SendListEnding(ending, list(), *target, item(IDC_ADJ_CUTTER_OFFSET));
        });
    }
    script.When(
        what + ": closed, showing what the printer holds",
        [=, &dialog] {
            if (dropped()) return false;
            if (!*chosen) return shown() == kMatteItems[(*visited)->level];
            return shown() == kMatteItems[*target] &&
                   WindowText(GetDlgItem(dialog, IDC_MESSAGE_PANE)) ==
                       L"Matte Level Adjustment: " + kMatteItems[*target];
        },
        [=] {
            if (*chosen) {
                (*visited)->level = *target;
                ++(*visited)->writes;
            }
        });
}

}  // namespace

// A matte level is written when the technician chooses one, once, whichever way the
// visit ends (the shared table of list endings): a click or Enter in the dropped
// list, F4 or Alt+Up/Down closing it on its item, or a key or the wheel moving the
// closed list. A list browsed and closed with Escape or by a click elsewhere writes
// nothing and shows the printer's level again. What the printer holds afterwards is
// read through the SDK.
TEST_F(ServicePagesTest, MatteLevelIsWrittenOnlyWhenChosen) {
    const std::wstring name = Plug("M", ",ribbon=2");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&dialog](int id) { return PageItem(dialog, kAdjustmentsPage, id); };
    MatteHeld held;
    unsigned writesBefore = 0;
    script.When(
        "opened", [&] { return Opened(dialog, name); }, [&] { Select(dialog, kAdjustmentsPage); });
    script.When(
        "the printer's level shown",
        [&] {
            return IsWindowEnabled(item(IDC_ADJ_MATTE_LIST)) &&
                   MatteIndex(WindowText(item(IDC_ADJ_MATTE_LIST))) >= 0;
        },
        [&] {
            held.level = MatteIndex(WindowText(item(IDC_ADJ_MATTE_LIST)));
            writesBefore = Requests(0x80);
        });
    // Every ending, the dropped ones browsing two items down and up in turn; the
    // letter finds an item two from the middle.
    int steps = 2;
    for (const vrk::testsupport::ListEnding ending : vrk::testsupport::kAllListEndings) {
        VisitMatteList(script, dialog, item, ending, steps, 6, [&] { return &held; });
        steps = -steps;
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    ASSERT_GE(held.level, 0);
    EXPECT_EQ(Requests(0x80) - writesBefore, static_cast<unsigned>(held.writes));
    EXPECT_EQ(ReadAdjustments(name).matte, kMatteLevels[held.level]);
}

// A technician in a hurry: a tab clicked, the printer list clicked while that tab's
// refresh lists the printers, and another tab clicked while the list is dropped,
// with the mouse itself at several short gaps. The attached printer stays chosen,
// no loss is reported and the window answers throughout.
TEST_F(ServicePagesTest, QuickTabSwitchesAroundThePrinterListKeepTheAttachedPrinter) {
    const std::wstring name = Plug("Q", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    std::unique_ptr<vrk::testsupport::AnswerWatch> watch;
    ULONGLONG actedAt = 0;
    auto clickTab = [&](const wchar_t* caption) {
        const HWND tabs = GetDlgItem(dialog, IDC_TAB_PAGES);
        POINT centre{};
        ASSERT_TRUE(vrk::testsupport::TabCentre(tabs, caption, centre));
        vrk::testsupport::ClickScreenAt(tabs, centre);
        actedAt = GetTickCount64();
    };
    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] { watch = std::make_unique<vrk::testsupport::AnswerWatch>(dialog, IDC_MESSAGE_PANE); });
    const wchar_t* pairs[][2] = {{L"Identification", L"Adjustments"},
                                 {L"History", L"Printing"},
                                 {L"Adjustments", L"History"}};
    for (ULONGLONG gap : {0ull, 100ull, 300ull, 600ull})
        for (const auto& pair : pairs) {
            const std::string round = vrk::testsupport::Narrow(pair[0]) + " then " +
                                      vrk::testsupport::Narrow(pair[1]) + " " +
                                      std::to_string(gap) + " ms apart";
            const wchar_t* first = pair[0];
            const wchar_t* second = pair[1];
            script.When(
                round + ": the printer shown",
                [&] { return WindowText(list()) == name && IsWindowEnabled(list()); },
                [&, first] { clickTab(first); });
            script.When(
                round + ": the list clicked",
                [&, gap] { return GetTickCount64() - actedAt >= gap; },
                [&] {
                    vrk::testsupport::ClickScreenAt(list());
                    actedAt = GetTickCount64();
                });
            script.When(
                round + ": the second tab clicked",
                [&, gap] { return GetTickCount64() - actedAt >= gap; },
                [&, second] { clickTab(second); });
        }
    script.When("the printer still chosen", [&] {
        // A list dropped before a wait stays dropped through the clicks the wait held:
        // the technician closes it with Escape.
        if (!Script::AWaitRuns() && SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0) {
            vrk::testsupport::PostKey(list(), VK_ESCAPE);
            return false;
        }
        return WindowText(list()) == name && IsWindowEnabled(list()) &&
               SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) == 0 &&
               IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
    });
    // The end of the task thread at exit is a wait of its own.
    script.Then("the watch ends", [&] { watch->Stop(); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    ASSERT_TRUE(watch);
    watch->Stop();
    EXPECT_EQ(watch->Silences(), 0)
        << "the window did not answer within 3 s:" << watch->SilenceReport();
    EXPECT_FALSE(watch->EverShowed(L"ERROR: Communication lost"));
    EXPECT_FALSE(watch->EverShowed(L"ERROR: No printer selected"));
}

// A closed drop-down list left holding the mouse (as one was once found at the end of
// a technician session, after clicks on the printer list that waits held back)
// gives up the technician's next click: the tab clicked is shown, and the mouse is
// free afterwards. Each list's own drop list, the printer list's and the matte list's.
TEST_F(ServicePagesTest, AClosedListHoldingTheMouseLetsTheNextClickReachItsWindow) {
    const std::wstring name = Plug("C", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto idle = [&] {
        return Opened(dialog, name) && IsWindowEnabled(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) &&
               !Script::AWaitRuns() && IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) &&
               GetCapture() == nullptr;
    };
    auto currentTab = [&dialog] {
        const HWND tabControl = GetDlgItem(dialog, IDC_TAB_PAGES);
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tabControl, TCM_GETITEMW,
                     static_cast<WPARAM>(SendMessageW(tabControl, TCM_GETCURSEL, 0, 0)),
                     reinterpret_cast<LPARAM>(&item));
        return std::wstring(text);
    };
    struct Round {
        const char* list;
        std::function<HWND()> combo;
        const wchar_t* tab;
    };
    const Round rounds[] = {
        {"the printer list", [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); },
         L"History"},
        {"the matte list",
         [&dialog] { return PageItem(dialog, kAdjustmentsPage, IDC_ADJ_MATTE_LIST); },
         L"Adjustments"},
    };
    for (const Round& round : rounds) {
        const std::string what = std::string(round.list) + "'s drop list";
        script.When(what + ": the printer open", idle, [&round] {
            SetCapture(DroppedListOf(round.combo()));
            ASSERT_FALSE(IsWindowVisible(GetCapture()));
        });
        script.Then(what + ": a tab clicked", [&dialog, &round] {
            const HWND tabControl = GetDlgItem(dialog, IDC_TAB_PAGES);
            POINT centre{};
            ASSERT_TRUE(vrk::testsupport::TabCentre(tabControl, round.tab, centre));
            vrk::testsupport::ClickScreenAt(tabControl, centre);
        });
        script.When(what + ": the tab shown, the mouse free",
                    [&] { return currentTab() == round.tab && GetCapture() == nullptr; });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

namespace {

// Seeded technician sessions: the seeds CI runs, and how many more an environment
// variable asks for (VRK_DIAG_RANDOM_SESSIONS=N runs N sessions from the same list).
std::vector<unsigned> SessionSeeds() {
    int count = 2;
    wchar_t value[16] = {};
    if (GetEnvironmentVariableW(L"VRK_DIAG_RANDOM_SESSIONS", value, 16) && _wtoi(value) > 0)
        count = _wtoi(value);
    // VRK_DIAG_SESSION_SEED=S replays the one session a failing run printed.
    if (GetEnvironmentVariableW(L"VRK_DIAG_SESSION_SEED", value, 16) && _wtoi(value) > 0)
        return {static_cast<unsigned>(_wtoi(value))};
    std::vector<unsigned> seeds;
    for (int i = 0; i < count; ++i) seeds.push_back(static_cast<unsigned>(1009 + 7919 * i));
    return seeds;
}

constexpr int kActsPerSession = 16;
using vrk::testsupport::ListEnding;
constexpr ListEnding kDroppedEndings[] = {ListEnding::kEscape, ListEnding::kClickElsewhere,
                                          ListEnding::kEnter,  ListEnding::kClickOnEntry,
                                          ListEnding::kF4,     ListEnding::kAltUp,
                                          ListEnding::kAltDown};
constexpr ListEnding kClosedEndings[] = {
    ListEnding::kClosedUp,     ListEnding::kClosedDown,    ListEnding::kClosedHome,
    ListEnding::kClosedEnd,    ListEnding::kClosedPageUp,  ListEnding::kClosedPageDown,
    ListEnding::kClosedLetter, ListEnding::kClosedWheelUp, ListEnding::kClosedWheelDown};
const wchar_t* const kTabCaptions[] = {L"History",     L"Identification", L"Tests",
                                       L"Adjustments", L"Printing",       L"Update Firmware"};

// The QWP status read, which the program's polling sends the printer open at every cycle.
constexpr unsigned kStatusReadCommand = 0x06;
// The commands that change the printer: a diagnostic set (a setting written, the
// mechanism moved) and a reset.
constexpr unsigned kDiagSetCommand = 0x80;
constexpr unsigned kResetCommand = 0x14;

// The requests a simulated printer has taken since it was plugged, as it counts them
// itself: its status reads, the commands that change it, and all of them.
struct RequestsTaken {
    unsigned statusReads = 0;
    unsigned diagSets = 0;
    unsigned resets = 0;
    unsigned all = 0;
};

std::optional<RequestsTaken> TakenBy(printersim::UsbBusPrinters& bus, const std::string& serial) {
    const auto counts = bus.requestsTaken(serial);
    if (!counts) return std::nullopt;
    RequestsTaken taken;
    for (const auto& [command, count] : *counts) {
        taken.all += static_cast<unsigned>(count);
        if (command == kStatusReadCommand) taken.statusReads = static_cast<unsigned>(count);
        if (command == kDiagSetCommand) taken.diagSets = static_cast<unsigned>(count);
        if (command == kResetCommand) taken.resets = static_cast<unsigned>(count);
    }
    return taken;
}

// What the printers have taken, read on a thread of its own in the order given: the
// program's task thread sends its window what it reads, and would wait for a window
// whose thread waits for the bus.
class RequestsReading {
  public:
    RequestsReading(printersim::UsbBusPrinters& bus, std::vector<std::string> serials,
                    std::vector<size_t> order)
        : m_taken(serials.size()) {
        m_thread = std::thread([this, &bus, serials = std::move(serials), order] {
            for (size_t i : order) m_taken[i] = TakenBy(bus, serials[i]);
            m_done = true;
        });
    }
    ~RequestsReading() { m_thread.join(); }
    RequestsReading(const RequestsReading&) = delete;
    RequestsReading& operator=(const RequestsReading&) = delete;

    bool Done() const { return m_done; }
    // Once done: each printer's counts, nothing where the bus did not tell them.
    const std::vector<std::optional<RequestsTaken>>& Taken() const { return m_taken; }

  private:
    std::vector<std::optional<RequestsTaken>> m_taken;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The boxes a session opens over the main window and closes without consequence: the
// control that tells the box, its button that closes it, and the main window's button
// that opens it.
struct SessionBox {
    const char* name;
    int control;
    int closeButton;
    int opener;
};
constexpr SessionBox kSessionBoxes[] = {
    {"About", IDC_ABOUT_PROGRAM, IDOK, IDC_ABOUT},
    {"the exit question", IDC_EXIT_YES, IDC_EXIT_NO, IDC_EXIT},
};
constexpr const SessionBox& kAboutBox = kSessionBoxes[0];
constexpr const SessionBox& kExitQuestion = kSessionBoxes[1];

// A session's end asked of every top-level window of the program and then called off,
// as the system does when another program refuses it: WM_QUERYENDSESSION to each
// window, then WM_ENDSESSION with FALSE to each, sent from outside the program's thread
// as the system's are. The test's own steps window is left out.
class SessionEndCalledOff {
  public:
    SessionEndCalledOff() : m_thread([this] { Run(); }) {}
    ~SessionEndCalledOff() { m_thread.join(); }
    SessionEndCalledOff(const SessionEndCalledOff&) = delete;
    SessionEndCalledOff& operator=(const SessionEndCalledOff&) = delete;

    bool Done() const { return m_done; }

  private:
    void Run() {
        const std::vector<HWND> windows = WindowsOfTheProgram();
        constexpr UINT kAnswerMs = 60000;
        for (HWND window : windows) {
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                kAnswerMs, &answer);
        }
        for (HWND window : windows) {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                kAnswerMs, &ignored);
        }
        m_done = true;
    }

    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace

// A technician in a hurry, drawn from fixed seeds, with two printers attached: tab
// clicks, Ctrl+Tab, the printer list clicked and keyed (Escape, Enter, arrows, which
// may choose the other printer), Refresh, texts typed into the offset edits (never
// sent: Update is not pressed), Restore, and visits to the matte list ended every
// way (the shared table of list endings), the registration test page printed, Alt with
// an unused letter and typed characters, About and the exit question opened (a wait
// running or not) and closed with Escape or a click, the printer list browsed to the
// other printer and closed every way, every key and the wheel on the closed printer
// list, and closes from another program at random moments (a wait running or not, and
// while About or the exit question is open), each answered by one exit question, No,
// in service mode, with short random gaps.
// The status panel is open throughout, so the program polls the printer it works on.
// Throughout, the window answers within 3 s, the focus rests on a shown window after every step,
// every box the session opened is closed by it, no other dialog comes up, Escape on the dropped
// printer list and a click elsewhere leave the printer open before open, Enter and a
// click on an item open the one chosen, and no loss of an attached printer is reported. Which
// printer is open is what the printers see: whenever the program has settled, the printer the
// list shows takes a status read before the other takes any request at all. Afterwards the list
// holds both printers, and each printer holds exactly the matte level and registrations the
// session chose and applied while the list showed it, printed each test page asked of it and
// holds no job.
TEST_F(TestsPageTest, SeededTechnicianSessionsKeepEveryRule) {
    for (const unsigned seed : SessionSeeds()) {
        const std::string out(m_folder.begin(), m_folder.end());
        // What each printer holds, as the session follows it.
        struct Printer {
            std::wstring name;
            std::string serial;
            Adjustments before;
            MatteHeld matte;
            int restores = 0;
            int prints = 0;
            unsigned writesBefore = 0;
        };
        std::vector<Printer> printers;
        for (const std::wstring& name : PlugPrinters({"R", "S"}, ",ribbon=2,phase=20,out=" + out)) {
            Printer printer;
            printer.name = name;
            printer.serial = vrk::testsupport::Narrow(name);
            printer.before = ReadAdjustments(name);
            printer.matte.level = MatteIndex(
                printer.before.matte == 0 ? L"Default" : std::to_wstring(printer.before.matte));
            ASSERT_GE(printer.matte.level, 0) << "the printer's level at start is outside the list";
            printer.writesBefore = Requests(0x80, printer.serial);
            printers.push_back(printer);
        }
        {
            // A listing sends the printers nothing (their serials come from the USB
            // device ids), so the program's listings leave the counts below alone.
            std::vector<std::optional<RequestsTaken>> before;
            for (const Printer& printer : printers)
                before.push_back(TakenBy(*m_bus, printer.serial));
            vrk::ComPtr<IPrinter> sdk;
            ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                       reinterpret_cast<void**>(sdk.put())),
                      S_OK);
            vrk::Variant listed;
            EXPECT_EQ(sdk->EnumeratePrinters(listed.get()), S_OK);
            for (size_t i = 0; i < printers.size(); ++i) {
                const std::optional<RequestsTaken> after = TakenBy(*m_bus, printers[i].serial);
                ASSERT_TRUE(before[i] && after) << "the bus did not tell what the printers took";
                EXPECT_EQ(after->all, before[i]->all)
                    << "a listing sent " << printers[i].serial << " requests";
            }
        }
        std::vector<std::string> steps;
        std::mt19937 draw(seed);
        auto pick = [&draw](int count) {
            return std::uniform_int_distribution<int>(0, count - 1)(draw);
        };

        CTallwindDiagToolDlg dialog(theApp);
        Script script(dialog);
        auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
        auto item = [&dialog](int id) { return PageItem(dialog, kAdjustmentsPage, id); };
        auto dropped = [&] { return SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
        auto indexOf = [&](const std::wstring& name) -> std::optional<size_t> {
            for (size_t i = 0; i < printers.size(); ++i)
                if (printers[i].name == name) return i;
            return std::nullopt;
        };
        // The printer the list shows, which the model credits with what is done to it.
        auto shownPrinter = [&]() -> Printer* {
            const std::optional<size_t> shown = indexOf(WindowText(list()));
            return shown ? &printers[*shown] : nullptr;
        };
        std::unique_ptr<vrk::testsupport::AnswerWatch> watch;
        ULONGLONG actedAt = 0;
        std::string lastRun = "the start";
        auto noDialogAbove = [&dialog, &lastRun] {
            // The wait window holds no control; any other dialog is one that came up.
            const HWND above = Script::AnyDialogAbove(dialog);
            if (above && !GetWindow(above, GW_CHILD)) return;
            std::wstring texts;
            if (above)
                for (HWND child = GetWindow(above, GW_CHILD); child;
                     child = GetWindow(child, GW_HWNDNEXT))
                    texts += L" \"" + WindowText(child) + L"\"";
            EXPECT_EQ(above, nullptr)
                << "a dialog \"" << vrk::testsupport::Narrow(WindowText(above))
                << "\" came up after " << lastRun << ":" << vrk::testsupport::Narrow(texts);
        };
        // Outside a wait the focus rests on a shown, enabled window; inside one it may
        // be nowhere (a list disabled while it is listed), never on a hidden window.
        auto focusOnAShownWindow = [&lastRun] {
            const HWND focus = GetFocus();
            if (!focus && Script::AWaitRuns()) return;
            EXPECT_TRUE(vrk::testsupport::IsShownAndEnabled(focus))
                << "after " << lastRun << " the focus is on "
                << vrk::testsupport::DescribeWindow(focus);
        };
        // No wait runs, the printer list is closed and no box is above the main window.
        auto settled = [&] {
            return !Script::AWaitRuns() && !dropped() && Script::AnyDialogAbove(dialog) == nullptr;
        };

        // Which printer the program works on is what the printers see: it polls the
        // printer open, and no other. A watch notes what each printer has taken; once
        // the program has settled, the printer the list shows must take a status read
        // before the other takes any request. Inside a dropped list, the printer open
        // is the one that takes a status read while the other takes nothing.
        struct PrinterWatch {
            std::optional<size_t> shown;
            std::vector<RequestsTaken> noted;
            std::function<void(const std::wstring&)> found;
            std::unique_ptr<RequestsReading> reading;
        };
        std::optional<PrinterWatch> printerWatch;
        std::vector<std::string> serials;
        for (const Printer& printer : printers) serials.push_back(printer.serial);
        auto counted = [&](const std::vector<std::optional<RequestsTaken>>& taken) {
            std::vector<RequestsTaken> counts;
            for (size_t i = 0; i < taken.size(); ++i) {
                EXPECT_TRUE(taken[i]) << "the bus did not tell what " << serials[i] << " took";
                counts.push_back(taken[i].value_or(RequestsTaken{}));
            }
            return counts;
        };
        auto takenNow = [&] {
            std::vector<std::optional<RequestsTaken>> taken;
            for (const std::string& serial : serials) taken.push_back(TakenBy(*m_bus, serial));
            return counted(taken);
        };
        auto watchTheShownPrinter = [&] {
            const std::wstring name = WindowText(list());
            const std::optional<size_t> shown = indexOf(name);
            if (!shown) {
                ADD_FAILURE() << "after " << lastRun << " the list shows \""
                              << vrk::testsupport::Narrow(name) << "\", no attached printer";
                return;
            }
            printerWatch = PrinterWatch{shown, takenNow(), {}, nullptr};
        };
        auto watchTheOpenPrinter = [&](std::function<void(const std::wstring&)> found) {
            printerWatch = PrinterWatch{std::nullopt, takenNow(), std::move(found), nullptr};
        };
        // Whether the watch is over, as the printers' counts decide it.
        auto watchOver = [&]() -> bool {
            if (!printerWatch) return true;
            std::unique_ptr<RequestsReading>& reading = printerWatch->reading;
            if (!reading) {
                // The printer shown is read first: a status read seen there came before
                // anything seen in the other after it.
                std::vector<size_t> order;
                if (printerWatch->shown) order.push_back(*printerWatch->shown);
                for (size_t i = 0; i < printers.size(); ++i)
                    if (i != printerWatch->shown) order.push_back(i);
                reading = std::make_unique<RequestsReading>(*m_bus, serials, order);
                return false;
            }
            if (!reading->Done()) return false;
            const std::vector<RequestsTaken> now = counted(reading->Taken());
            reading.reset();
            // No printer took a command the screen did not ask for: the settings the
            // session wrote to it (a matte level chosen, Restore's two registrations),
            // and never a reset.
            for (size_t i = 0; i < printers.size(); ++i) {
                const Printer& printer = printers[i];
                const unsigned asked = printer.writesBefore +
                                       static_cast<unsigned>(printer.matte.writes) +
                                       2 * static_cast<unsigned>(printer.restores);
                if (now[i].diagSets > asked || now[i].resets != 0)
                    ADD_FAILURE() << "after " << lastRun << ": " << printer.serial << " took "
                                  << now[i].diagSets - printer.writesBefore
                                  << " settings or mechanism commands, the screen asked for "
                                  << asked - printer.writesBefore << ", and " << now[i].resets
                                  << " resets";
            }
            const std::vector<RequestsTaken>& noted = printerWatch->noted;
            auto tookAny = [&](size_t i) { return now[i].all != noted[i].all; };
            if (printerWatch->shown) {
                const size_t shown = *printerWatch->shown;
                for (size_t i = 0; i < printers.size(); ++i) {
                    if (i == shown || !tookAny(i)) continue;
                    ADD_FAILURE() << "after " << lastRun << ": the list shows "
                                  << printers[shown].serial << ", but the program sent "
                                  << printers[i].serial << " " << now[i].all - noted[i].all
                                  << " requests (" << now[i].statusReads - noted[i].statusReads
                                  << " status reads) and " << printers[shown].serial << " "
                                  << now[shown].all - noted[shown].all << " meanwhile";
                    printerWatch.reset();
                    return true;
                }
                if (now[shown].statusReads == noted[shown].statusReads) return false;
                printerWatch.reset();
                return true;
            }
            std::vector<size_t> busy;
            for (size_t i = 0; i < printers.size(); ++i)
                if (tookAny(i)) busy.push_back(i);
            if (busy.size() > 1) {
                ADD_FAILURE() << "after " << lastRun
                              << " the program sent requests to both printers while the "
                                 "printer list was dropped";
                printerWatch.reset();
                return true;
            }
            if (busy.empty() || now[busy[0]].statusReads == noted[busy[0]].statusReads)
                return false;
            const auto found = std::move(printerWatch->found);
            printerWatch.reset();
            found(printers[busy[0]].name);
            return true;
        };
        // Once the program has settled: the printer the list shows is the one it works on.
        auto checkTheShownPrinter = [&](const std::string& when) {
            script.When(when + ": settled", settled, [&] {
                noDialogAbove();
                watchTheShownPrinter();
            });
            script.When(when + ": the printer shown is polled", watchOver);
        };
        auto clickTab = [&dialog](const wchar_t* caption) {
            const HWND tabs = GetDlgItem(dialog, IDC_TAB_PAGES);
            POINT centre{};
            if (vrk::testsupport::TabCentre(tabs, caption, centre))
                vrk::testsupport::ClickScreenAt(tabs, centre);
        };
        // After Escape on the dropped printer list, the printer open before it: the next
        // step waits until the list is closed and no wait runs, and finds it shown still
        // (and, as it has settled, polled).
        std::optional<std::wstring> escapedFrom;
        auto escapeKeptThePrinter = [&] {
            if (!escapedFrom) return true;
            if (Script::AWaitRuns() || dropped()) return false;
            EXPECT_EQ(vrk::testsupport::Narrow(WindowText(list())),
                      vrk::testsupport::Narrow(*escapedFrom))
                << "the printer shown after Escape on the printer list";
            escapedFrom.reset();
            return true;
        };
        // A step after a random gap of up to half a second. A program that has settled
        // by then is checked first; `openFound`, when given, learns inside a dropped
        // printer list which printer is open.
        auto act = [&](std::string what, std::function<void()> doIt,
                       std::function<void(const std::wstring&)> openFound = {}) {
            const ULONGLONG gap = static_cast<ULONGLONG>(pick(6)) * 100;
            steps.push_back(what + " after " + std::to_string(gap) + " ms");
            script.When(
                what,
                [&actedAt, gap, &escapeKeptThePrinter] {
                    return GetTickCount64() - actedAt >= gap && escapeKeptThePrinter();
                },
                [&, openFound] {
                    noDialogAbove();
                    focusOnAShownWindow();
                    if (settled())
                        watchTheShownPrinter();
                    else if (openFound && !Script::AWaitRuns() && dropped())
                        watchTheOpenPrinter(openFound);
                });
            script.When(what + ": acting", watchOver, [&, doIt, what] {
                lastRun = what;
                doIt();
                actedAt = GetTickCount64();
            });
        };
        // A box closed once it is the active window, by Escape or by a click on its
        // closing button, after another program's close if asked. A key or click the
        // box did not take (it came while the box settled) is given again, as the
        // technician would.
        auto closeBox = [&](SessionBox box, bool byEscape, bool closedFromOutside,
                            const std::string& why, bool openedByAClick = false) {
            const std::string name = box.name;
            const std::string closing = byEscape ? "Escape" : "a click";
            auto closedAt = std::make_shared<ULONGLONG>(0);
            auto shownBox = [box] {
                const HWND found = vrk::testsupport::FindDialogWith(box.control);
                return found && GetActiveWindow() == found ? found : nullptr;
            };
            auto close = [=] {
                if (byEscape)
                    vrk::testsupport::PressKey(VK_ESCAPE);
                else
                    vrk::testsupport::ClickScreenAt(GetDlgItem(shownBox(), box.closeButton));
                *closedAt = GetTickCount64();
            };
            // A click on its button that a wait took (the wait drops it) is given
            // again once no wait runs, as the technician would.
            auto clickedAt = std::make_shared<ULONGLONG>(0);
            script.When(
                name + " shown" + why,
                [=, &dialog] {
                    if (shownBox()) return true;
                    if (*clickedAt == 0) *clickedAt = GetTickCount64();
                    if (openedByAClick && !Script::AWaitRuns() &&
                        !vrk::testsupport::FindDialogWith(box.control) &&
                        GetTickCount64() - *clickedAt >= 1000) {
                        vrk::testsupport::PostClick(GetDlgItem(dialog, box.opener));
                        *clickedAt = GetTickCount64();
                    }
                    return false;
                },
                [=, &dialog, &steps] {
                    if (closedFromOutside) {
                        dialog.PostMessage(WM_CLOSE);
                        steps.push_back("  a close from another program while " + name +
                                        " is open");
                    }
                    close();
                });
            script.When(
                name + " closed with " + closing,
                [=] {
                    if (!vrk::testsupport::FindDialogWith(box.control)) return true;
                    if (shownBox() && GetTickCount64() - *closedAt >= 1000) close();
                    return false;
                },
                [&] { actedAt = GetTickCount64(); });
        };
        // The Adjustments page on display, ready for a visit.
        auto toAdjustments = [&](const std::string& why) {
            act("the Adjustments tab clicked for " + why, [=] { clickTab(L"Adjustments"); });
            script.When(
                "the Adjustments page shown for " + why,
                [&] {
                    if (IsWindowVisible(item(IDC_ADJ_RESTORE))) return true;
                    // A click that the program's wait or a dropped list took is
                    // clicked again, as the technician would once the hourglass is
                    // gone; a dropped printer list is closed first.
                    if (Script::AWaitRuns() || GetTickCount64() - actedAt < 500) return false;
                    if (dropped())
                        vrk::testsupport::PostKey(list(), VK_ESCAPE);
                    else if (GetCapture() == nullptr)
                        clickTab(L"Adjustments");
                    actedAt = GetTickCount64();
                    return false;
                },
                [] {});
        };
        // A button of the Adjustments page clicked once nothing holds the mouse, for
        // the printer shown then; `done` counts it for that printer once the pane
        // gives the button's answer.
        auto clickOnAdjustments = [&](const std::string& what, int button,
                                      const std::wstring& answer,
                                      std::function<void(Printer&)> done) {
            toAdjustments(what);
            steps.push_back(what + " clicked");
            LetGoOfTheMouse(script, dialog, what);
            auto clickedFor = std::make_shared<Printer*>(nullptr);
            script.When(
                what + " clicked",
                [&, button] {
                    if (!Script::AWaitRuns() && dropped()) {
                        // A printer list left dropped is closed first, as the
                        // technician would.
                        vrk::testsupport::PostKey(list(), VK_ESCAPE);
                        return false;
                    }
                    return IsWindowVisible(item(button)) && IsWindowEnabled(item(button)) &&
                           GetCapture() == nullptr && !Script::AWaitRuns() && shownPrinter();
                },
                [&, what, button, clickedFor] {
                    noDialogAbove();
                    lastRun = what + " clicked";
                    *clickedFor = shownPrinter();
                    vrk::testsupport::ClickScreenAt(item(button));
                });
            script.When(
                "the answer to " + what, [&, answer] { return Pane(dialog).rfind(answer, 0) == 0; },
                [&, done, clickedFor] {
                    done(**clickedFor);
                    actedAt = GetTickCount64();
                });
        };

        // A page's wait: the History or the Identification tab clicked (whichever is not
        // on display), whose refresh reads the printer shown and waits for the answer,
        // here held back 1.5 s; while it runs, what else the technician does: `input`.
        // Whatever of it the program takes, it takes once the wait is over, and a printer
        // change it makes comes after the page has its answer.
        auto inputDuringAPageWait = [&](const std::string& what, std::function<void()> input,
                                        std::function<bool()> inputOver) {
            steps.push_back(what);
            LetGoOfTheMouse(script, dialog, what);
            script.When(
                what + ": a tab clicked",
                [&] {
                    if (!Script::AWaitRuns() && dropped()) {
                        vrk::testsupport::PostKey(list(), VK_ESCAPE);
                        return false;
                    }
                    return settled() && GetCapture() == nullptr && shownPrinter() &&
                           IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
                },
                [&, what] {
                    noDialogAbove();
                    lastRun = what;
                    // The History and Identification pages read a diagnostic item first.
                    ASSERT_TRUE(
                        m_bus->control("fault " + shownPrinter()->serial + " late 1500 129 1"));
                    clickTab(Tabs(dialog)->GetCurrentPageId() == kHistoryPage ? L"Identification"
                                                                              : L"History");
                });
            script.When(
                what + ": the page's wait", [] { return Script::AWaitRuns(); },
                [input] { input(); });
            script.When(what + ": the input over", inputOver);
            script.When(
                what + ": the page answered, the printer shown open",
                [&] {
                    return settled() && IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) &&
                           WindowText(list()) == dialog.GetSelectedPrinterName().str();
                },
                [&] { actedAt = GetTickCount64(); });
            checkTheShownPrinter(what);
        };
        auto sessionEnd = std::make_shared<std::unique_ptr<SessionEndCalledOff>>();
        auto endTheSession = [sessionEnd] {
            *sessionEnd = std::make_unique<SessionEndCalledOff>();
        };
        auto sessionEndOver = [sessionEnd] { return !*sessionEnd || (*sessionEnd)->Done(); };

        script.When(
            "opened in service mode",
            [&] { return Opened(dialog, printers.front().name) && dialog.IsServiceMode(); },
            [&] {
                watch = std::make_unique<vrk::testsupport::AnswerWatch>(dialog, IDC_MESSAGE_PANE);
            });
        // The status panel opened with a click once no wait takes it (a click that
        // did not land is given again): the program polls the printer open from now on.
        auto panelClickedAt = std::make_shared<ULONGLONG>(0);
        script.When("the status panel open", [&, panelClickedAt] {
            const HWND button = GetDlgItem(dialog, IDC_STATUS_PANEL);
            if (WindowText(button) == L"< Cl&ose Status") return true;
            if (settled() && GetCapture() == nullptr &&
                GetTickCount64() - *panelClickedAt >= 1000) {
                vrk::testsupport::ClickScreenAt(button);
                *panelClickedAt = GetTickCount64();
            }
            return false;
        });
        for (int n = 0; n < kActsPerSession; ++n) {
            switch (pick(20)) {
                case 0: {
                    const wchar_t* caption = kTabCaptions[pick(6)];
                    act("the " + vrk::testsupport::Narrow(caption) + " tab clicked",
                        [=] { clickTab(caption); });
                    break;
                }
                case 1: {
                    const bool back = pick(2) == 1;
                    act(back ? "Ctrl+Shift+Tab" : "Ctrl+Tab", [back] {
                        if (back)
                            vrk::testsupport::PressKeys({VK_CONTROL, VK_SHIFT, VK_TAB});
                        else
                            vrk::testsupport::PressKeys({VK_CONTROL, VK_TAB});
                    });
                    break;
                }
                case 2:
                    act("the printer list clicked",
                        [&] { vrk::testsupport::ClickScreenAt(list()); });
                    break;
                case 3: {
                    const WORD keys[] = {VK_ESCAPE, VK_RETURN, VK_DOWN, VK_UP};
                    const char* names[] = {"Escape", "Enter", "Down", "Up"};
                    const int key = pick(4);
                    const WORD code = keys[key];
                    // Inside a dropped list, which printer is open is learnt first: Escape
                    // chooses nothing, and that printer stays open however the list was
                    // browsed.
                    auto openSeen = std::make_shared<std::wstring>();
                    act(
                        std::string(names[key]) + " on the printer list",
                        [&, code, openSeen] {
                            const bool cancels =
                                code == VK_ESCAPE && !Script::AWaitRuns() && dropped();
                            SetFocus(list());
                            vrk::testsupport::PostKey(list(), code);
                            if (cancels && !openSeen->empty()) escapedFrom = *openSeen;
                        },
                        code != VK_ESCAPE
                            ? std::function<void(const std::wstring&)>()
                            : [openSeen](const std::wstring& open) { *openSeen = open; });
                    break;
                }
                case 4:
                    act("Refresh clicked",
                        [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH)); });
                    break;
                case 5: {
                    const wchar_t alphabet[] = L"-0123456789x ";
                    std::wstring text;
                    for (int length = 1 + pick(4); length > 0; --length) text += alphabet[pick(13)];
                    const int edit = pick(2) ? IDC_ADJ_CUTTER_OFFSET : IDC_ADJ_PAGE_OFFSET;
                    toAdjustments("typing");
                    act("\"" + vrk::testsupport::Narrow(text) + "\" typed into an offset edit",
                        [=] {
                            if (!IsWindowVisible(item(edit))) return;
                            SetFocus(item(edit));
                            vrk::testsupport::PostChars(item(edit), text);
                        });
                    break;
                }
                case 6:
                    clickOnAdjustments(
                        "Restore", IDC_ADJ_RESTORE,
                        L"Printer's factory default registrations have been restored.",
                        [](Printer& printer) { ++printer.restores; });
                    break;
                case 9:
                    clickOnAdjustments("Print", IDC_ADJ_PRINT, L"Test page complete.",
                                       [](Printer& printer) { ++printer.prints; });
                    break;
                case 10: {
                    // A printer chosen with the mouse in the dropped list; a click that
                    // a wait took is clicked again once the hourglass is gone.
                    const std::wstring name = printers[static_cast<size_t>(pick(2))].name;
                    steps.push_back("printer " + vrk::testsupport::Narrow(name) +
                                    " chosen in the printer list");
                    LetGoOfTheMouse(script, dialog, "choosing a printer");
                    script.When(
                        "the printer list dropped for a choice",
                        [&] {
                            return vrk::testsupport::ClickedUntilDropped(list(), actedAt,
                                                                         Script::AWaitRuns());
                        },
                        [&, name] {
                            const HWND dropList = DroppedListOf(list());
                            const LRESULT index =
                                SendMessageW(list(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(name.c_str()));
                            RECT rect{};
                            SendMessageW(dropList, LB_GETITEMRECT, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(&rect));
                            if (index != CB_ERR)
                                vrk::testsupport::ClickScreenAt(
                                    dropList, POINT{(rect.left + rect.right) / 2,
                                                    (rect.top + rect.bottom) / 2});
                            actedAt = GetTickCount64();
                        });
                    break;
                }
                case 11:
                    // Alt with a letter no control uses, and a character no mnemonic
                    // matches, wherever the focus is.
                    act("Alt+Z and a typed Q", [] {
                        vrk::testsupport::PressKeys({VK_MENU, 'Z'});
                        vrk::testsupport::PressKey('Q');
                    });
                    break;
                case 12:
                case 13: {
                    // A box opened whenever the technician likes, a wait running or not,
                    // and closed by the session: About, or the exit question answered No.
                    const SessionBox& box = kSessionBoxes[pick(2)];
                    const bool byEscape = pick(2) == 0;
                    // Another program's close while the box is open: About defers it to
                    // one question after the box; the exit question answers it itself.
                    const bool closedFromOutside = pick(3) == 0;
                    act(std::string(box.name) + " opened, to be closed with " +
                            (byEscape ? "Escape" : "a click"),
                        [&, opener = box.opener] {
                            // A dropped printer list holds the mouse, and the technician's
                            // click would only close it: it is closed first.
                            if (dropped()) vrk::testsupport::PostKey(list(), VK_ESCAPE);
                            vrk::testsupport::PostClick(GetDlgItem(dialog, opener));
                        });
                    closeBox(box, byEscape, closedFromOutside, "", true);
                    if (closedFromOutside && &box == &kAboutBox)
                        closeBox(kExitQuestion, false, false,
                                 " after a close from another program while About was open");
                    break;
                }
                case 14: {
                    // The printer list dropped and browsed to the other printer, then
                    // closed: Escape and a click elsewhere keep the printer open before,
                    // Enter, a click on the other's entry, F4 and Alt+Up/Down open that one.
                    const ListEnding ending =
                        kDroppedEndings[pick(static_cast<int>(std::size(kDroppedEndings)))];
                    const std::string what =
                        std::string("the printer list ") + vrk::testsupport::Describe(ending);
                    steps.push_back(what);
                    LetGoOfTheMouse(script, dialog, what);
                    auto clickedAt = std::make_shared<ULONGLONG>(0);
                    auto before = std::make_shared<std::wstring>();
                    auto expected = std::make_shared<std::wstring>();
                    script.When(
                        what + ": dropped",
                        [&, clickedAt] {
                            return vrk::testsupport::ClickedUntilDropped(list(), *clickedAt,
                                                                         Script::AWaitRuns());
                        },
                        [&, before] {
                            // The printer open before, as the printers see it.
                            watchTheOpenPrinter(
                                [before](const std::wstring& open) { *before = open; });
                        });
                    script.When(what + ": the printer open seen", watchOver,
                                [&, ending, before, expected, what] {
                                    lastRun = what;
                                    const std::wstring other = *before == printers[0].name
                                                                   ? printers[1].name
                                                                   : printers[0].name;
                                    *expected = vrk::testsupport::Chooses(ending) ? other : *before;
                                    if (ending != ListEnding::kClickOnEntry)
                                        vrk::testsupport::KeysToEntry(list(), other);
                                    vrk::testsupport::SendListEnding(
                                        ending, list(),
                                        static_cast<int>(SendMessageW(
                                            list(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(other.c_str()))),
                                        GetDlgItem(dialog, IDC_MESSAGE_PANE));
                                });
                    script.When(
                        what + ": closed, the model's printer shown",
                        [&] {
                            return !Script::AWaitRuns() && !dropped() && IsWindowEnabled(list());
                        },
                        [&, what, expected] {
                            EXPECT_EQ(vrk::testsupport::Narrow(WindowText(list())),
                                      vrk::testsupport::Narrow(*expected))
                                << what;
                        });
                    checkTheShownPrinter(what);
                    script.Then(what + ": done", [&] { actedAt = GetTickCount64(); });
                    break;
                }
                case 15: {
                    // A key or the wheel on the closed printer list, which has the
                    // focus: a move chooses, and the printer shown is opened.
                    const ListEnding ending =
                        kClosedEndings[pick(static_cast<int>(std::size(kClosedEndings)))];
                    const std::string what =
                        std::string("the printer list: ") + vrk::testsupport::Describe(ending);
                    steps.push_back(what);
                    LetGoOfTheMouse(script, dialog, what);
                    script.When(
                        what,
                        [&] {
                            if (!Script::AWaitRuns() && dropped()) {
                                // A list a click left dropped (it came during a wait) is
                                // closed first, as the technician would.
                                vrk::testsupport::PostKey(list(), VK_ESCAPE);
                                return false;
                            }
                            return settled() && IsWindowEnabled(list());
                        },
                        [&] {
                            noDialogAbove();
                            watchTheShownPrinter();
                        });
                    script.When(what + ": moved", watchOver, [&, ending, what] {
                        lastRun = what;
                        SetForegroundWindow(dialog);
                        SetFocus(list());
                        // The letter of the printer not shown.
                        const std::wstring other = WindowText(list()) == printers[0].name
                                                       ? printers[1].name
                                                       : printers[0].name;
                        vrk::testsupport::SendListEnding(ending, list(), 0,
                                                         GetDlgItem(dialog, IDC_MESSAGE_PANE),
                                                         static_cast<WORD>(other.front()));
                    });
                    checkTheShownPrinter(what);
                    script.Then(what + ": done", [&] { actedAt = GetTickCount64(); });
                    break;
                }
                case 16: {
                    // Another program closes the window, or every window of the
                    // program as taskkill does, at a random moment (a wait may run, a
                    // list may be dropped): one exit question, once no loop runs
                    // above the main window, answered No.
                    const bool everyWindow = pick(2) == 0;
                    act(everyWindow ? "a close of every window from another program"
                                    : "a close from another program",
                        [&, everyWindow] {
                            if (everyWindow)
                                CloseEveryWindowOfTheProgram();
                            else
                                dialog.PostMessage(WM_CLOSE);
                        });
                    closeBox(kExitQuestion, false, false, " after a close from another program");
                    break;
                }
                case 17: {
                    const bool up = pick(2) == 0;
                    inputDuringAPageWait(
                        std::string("the wheel turned ") + (up ? "up" : "down") +
                            " over the printer list during a page's wait",
                        [&, up] { vrk::testsupport::TurnWheel(list(), up); }, [] { return true; });
                    break;
                }
                case 18: {
                    // The printer list's keys with the focus on it, a character and the
                    // tab switch.
                    const WORD key = pick(2) == 0 ? VK_DOWN : VK_UP;
                    inputDuringAPageWait(
                        std::string("keys typed during a page's wait: ") +
                            (key == VK_DOWN ? "Down" : "Up") + " on the printer list, Q, Ctrl+Tab",
                        [&, key] {
                            SetFocus(list());
                            vrk::testsupport::PressKey(key);
                            vrk::testsupport::PressKey('Q');
                            vrk::testsupport::PressKeys({VK_CONTROL, VK_TAB});
                        },
                        [] { return true; });
                    break;
                }
                case 19:
                    // A session's end asked for and called off, while a page waits or
                    // at any moment: the program goes on as it was, with no question.
                    if (pick(2) == 0) {
                        inputDuringAPageWait("a session's end called off during a page's wait",
                                             endTheSession, sessionEndOver);
                    } else {
                        act("a session's end asked for and called off", endTheSession);
                        script.When("the session's end called off", sessionEndOver,
                                    [&] { actedAt = GetTickCount64(); });
                    }
                    break;
                default: {
                    const ListEnding ending = vrk::testsupport::kAllListEndings[pick(
                        static_cast<int>(std::size(vrk::testsupport::kAllListEndings)))];
                    int stepsToMove = pick(7) - 3;
                    if (stepsToMove == 0) stepsToMove = 1;
                    const int letterItem = 4 + pick(5);
                    toAdjustments("the matte list");
                    steps.push_back(std::string("the matte list ") +
                                    vrk::testsupport::Describe(ending) + ", " +
                                    std::to_string(stepsToMove) + " items");
                    VisitMatteList(script, dialog, item, ending, stepsToMove, letterItem,
                                   [&]() -> MatteHeld* {
                                       Printer* printer = shownPrinter();
                                       return printer ? &printer->matte : nullptr;
                                   });
                    script.Then("after the matte list", [&] { actedAt = GetTickCount64(); });
                    break;
                }
            }
        }
        LetGoOfTheMouse(script, dialog, "the end of the session");
        script.When("a printer still chosen", [&] {
            if (!Script::AWaitRuns() && GetTickCount64() - actedAt >= 500 && dropped()) {
                // A click that a wait held back has dropped the list since: the
                // technician closes it.
                vrk::testsupport::PostKey(list(), VK_ESCAPE);
                actedAt = GetTickCount64();
                return false;
            }
            return shownPrinter() && IsWindowEnabled(list()) && !dropped() &&
                   IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
        });
        script.When("the last Escape's printer shown", escapeKeptThePrinter);
        checkTheShownPrinter("the end of the session");
        script.Then("the list holds every attached printer", [&] {
            EXPECT_EQ(SendMessageW(list(), CB_GETCOUNT, 0, 0),
                      static_cast<LRESULT>(printers.size()));
            for (const Printer& printer : printers)
                EXPECT_NE(SendMessageW(list(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(printer.name.c_str())),
                          CB_ERR)
                    << vrk::testsupport::Narrow(printer.name);
            noDialogAbove();
            // The end of the task thread at exit is a wait of its own.
            watch->Stop();
        });
        auto printSteps = [&] {
            std::string all;
            for (const std::string& step : steps) all += "\n  " + step;
            ADD_FAILURE() << "seed " << seed << " drew:" << all;
        };
        EXPECT_EQ(Run(dialog, script), IDCANCEL);
        ASSERT_TRUE(watch);
        watch->Stop();
        EXPECT_EQ(watch->Silences(), 0)
            << "the window did not answer within 3 s:" << watch->SilenceReport();
        EXPECT_FALSE(watch->EverShowed(L"ERROR: Communication lost"));
        EXPECT_FALSE(watch->EverShowed(L"ERROR: No printer selected"));
        if (HasFailure()) return printSteps();

        for (const Printer& printer : printers) {
            SCOPED_TRACE(printer.serial);
            const Adjustments after = ReadAdjustments(printer.name);
            EXPECT_EQ(after.matte, kMatteLevels[printer.matte.level]);
            const bool restored = printer.restores > 0;
            EXPECT_EQ(after.offsets.cutterRegistration,
                      restored ? -14 : printer.before.offsets.cutterRegistration);
            EXPECT_EQ(after.offsets.pageRegistration,
                      restored ? 2 : printer.before.offsets.pageRegistration);
            // A Restore writes both registration items.
            EXPECT_EQ(Requests(0x80, printer.serial) - printer.writesBefore,
                      static_cast<unsigned>(printer.matte.writes + 2 * printer.restores));
            // Every test page asked for came out, and nothing is left in the printer.
            int printed = 0;
            for (const auto& entry : std::filesystem::directory_iterator(m_folder))
                if (entry.path().extension() == ".png" &&
                    entry.path().filename().string().rfind(printer.serial + "-job", 0) == 0)
                    ++printed;
            EXPECT_EQ(printed, printer.prints);
            EXPECT_TRUE(HoldsNoJob(printer.name));
        }
        if (HasFailure()) return printSteps();
        printerWatch.reset();
        m_bus.reset();
        for (const Printer& printer : printers) ASSERT_TRUE(WaitUntilUnlisted(printer.serial));
    }
}

namespace {

// How the technician moves to another page; the printer list may then be dropped
// before the page has settled (its refresh lists the printers and opens the printer).
enum class PageSwitch { TabClick, CtrlTab, CtrlShiftTab };

const char* Describe(PageSwitch route) {
    switch (route) {
        case PageSwitch::TabClick:
            return "the next tab clicked";
        case PageSwitch::CtrlTab:
            return "Ctrl+Tab";
        case PageSwitch::CtrlShiftTab:
            return "Ctrl+Shift+Tab";
    }
    return "";
}

std::wstring CurrentTab(HWND tabControl) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(tabControl, TCM_GETITEMW,
                 static_cast<WPARAM>(SendMessageW(tabControl, TCM_GETCURSEL, 0, 0)),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}

// Alt with a letter that no control of the program uses as its mnemonic, and a
// character typed that matches none either: the dialog manager looks for the control
// from the one with the focus on.
void PressUnusedMnemonics() {
    vrk::testsupport::PressKeys({VK_MENU, 'Z'});
    vrk::testsupport::PressKey('Q');
}

}  // namespace

// Every way of switching pages, alone and with the printer list opened while the new
// page is still being refreshed, then Alt with a letter no control uses and a typed
// character: the window answers within 3 s and the focus rests on a shown, enabled
// window. Last the technician's route that once left the focus on the hidden
// Update Firmware page's file name: Ctrl+Shift+Tab, the Identification tab clicked
// while that page's refresh opens the printer, Alt+Down three times on the list.
TEST_F(ServicePagesTest, EveryPageSwitchLeavesTheFocusOnAShownWindow) {
    const std::wstring name = Plug("W", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto tabs = [&dialog] { return GetDlgItem(dialog, IDC_TAB_PAGES); };
    std::unique_ptr<vrk::testsupport::AnswerWatch> watch;
    // Settled: no wait runs, nothing holds the mouse, the list is closed again (a list
    // the route left dropped is closed with Escape, as the technician would).
    auto settled = [&] {
        if (Script::AWaitRuns() || GetCapture() != nullptr) return false;
        if (SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0) {
            vrk::testsupport::PostKey(list(), VK_ESCAPE);
            return false;
        }
        return Opened(dialog, name) && IsWindowEnabled(list()) &&
               IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH));
    };
    auto switchPage = [&](PageSwitch route) {
        switch (route) {
            case PageSwitch::TabClick: {
                const HWND tabControl = tabs();
                const int count =
                    static_cast<int>(SendMessageW(tabControl, TCM_GETITEMCOUNT, 0, 0));
                const int next =
                    (static_cast<int>(SendMessageW(tabControl, TCM_GETCURSEL, 0, 0)) + 1) % count;
                RECT rect{};
                SendMessageW(tabControl, TCM_GETITEMRECT, next, reinterpret_cast<LPARAM>(&rect));
                vrk::testsupport::ClickScreenAt(
                    tabControl, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
                break;
            }
            case PageSwitch::CtrlTab:
                vrk::testsupport::PressKeys({VK_CONTROL, VK_TAB});
                break;
            case PageSwitch::CtrlShiftTab:
                vrk::testsupport::PressKeys({VK_CONTROL, VK_SHIFT, VK_TAB});
                break;
        }
    };
    // The keys are taken off the thread's input queue; then the focus is looked at.
    auto checkAfterTheKeys = [&](const std::string& row) {
        auto pressedAt = std::make_shared<ULONGLONG>(0);
        script.Then(row + ": Alt+Z and a typed Q", [pressedAt] {
            PressUnusedMnemonics();
            *pressedAt = GetTickCount64();
        });
        script.When(
            row + ": the keys taken",
            [pressedAt] {
                return GetTickCount64() - *pressedAt >= 200 &&
                       HIWORD(GetQueueStatus(QS_INPUT)) == 0 && !Script::AWaitRuns();
            },
            [row] {
                const HWND focus = GetFocus();
                EXPECT_TRUE(vrk::testsupport::IsShownAndEnabled(focus))
                    << row << ": the focus is on " << vrk::testsupport::DescribeWindow(focus);
            });
    };

    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] {
            watch = std::make_unique<vrk::testsupport::AnswerWatch>(dialog, IDC_MESSAGE_PANE);
            watch->EndProgramAfterSilenceOf(60000);
        });
    // Each page switch alone, then with every way of dropping the printer list.
    using vrk::testsupport::ListDrop;
    std::vector<std::optional<ListDrop>> drops{std::nullopt};
    for (const ListDrop drop : vrk::testsupport::kAllListDrops) drops.emplace_back(drop);
    for (PageSwitch route : {PageSwitch::TabClick, PageSwitch::CtrlTab, PageSwitch::CtrlShiftTab})
        for (const std::optional<ListDrop>& drop : drops) {
            const std::string row = std::string(Describe(route)) + ", " +
                                    (drop ? vrk::testsupport::Describe(*drop) : "alone");
            script.When(row + ": settled", settled, [=] { switchPage(route); });
            script.Then(row + ": the list dropped before the page settles", [=] {
                if (drop) vrk::testsupport::SendListDrop(*drop, list());
            });
            script.When(row + ": settled again", settled);
            checkAfterTheKeys(row);
        }

    // Refresh clicked: the button takes the focus and disables itself while the page
    // is read, so when the waits end the focus is on no window and must be put back on
    // a shown control.
    script.When("Refresh clicked: settled", settled,
                [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH)); });
    script.When("Refresh clicked: settled again", settled);
    checkAfterTheKeys("Refresh clicked");

    // A page's control keeps the focus while About, opened from the window menu, takes
    // the activation; the dialog manager gives that control the focus back, and then
    // another tab hides it and Refresh reads the new page.
    const std::string aboutRow = "About from the window menu over a page's control";
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    auto cutterOffset = [&dialog] {
        return PageItem(dialog, kAdjustmentsPage, IDC_ADJ_CUTTER_OFFSET);
    };
    script.When(aboutRow + ": settled", settled,
                [&] { vrk::testsupport::ClickTab(tabs(), L"Adjustments"); });
    script.When(
        aboutRow + ": the Adjustments page shown",
        [&] { return settled() && IsWindowVisible(cutterOffset()); },
        [&] { vrk::testsupport::ClickScreenAt(cutterOffset()); });
    script.When(
        aboutRow + ": the page's control focused", [&] { return GetFocus() == cutterOffset(); },
        [] {
            vrk::testsupport::PressKeys({VK_MENU, VK_SPACE});
        });
    script.When(
        aboutRow + ": the window menu shown",
        [] {
            return vrk::testsupport::FindThreadWindow([](HWND window) {
                       wchar_t className[16] = {};
                       GetClassNameW(window, className, 16);
                       return std::wstring(className) == L"#32768";
                   }) != nullptr;
        },
        [] {
            // About is the menu's last item: Up from the first goes round to it.
            vrk::testsupport::PressKey(VK_UP);
            vrk::testsupport::PressKey(VK_RETURN);
        });
    script.When(
        aboutRow + ": About shown", [&] { return about() && GetActiveWindow() == about(); },
        [] { vrk::testsupport::PressKey(VK_ESCAPE); });
    script.When(
        aboutRow + ": About closed, the focus back on the page's control",
        [&] { return !about() && settled() && GetFocus() == cutterOffset(); },
        [] {
            vrk::testsupport::PressKeys({VK_CONTROL, VK_TAB});
        });
    script.When(
        aboutRow + ": another tab shown",
        [&] { return settled() && !IsWindowVisible(cutterOffset()); },
        [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH)); });
    script.When(aboutRow + ": another tab, Refresh: settled", settled);
    checkAfterTheKeys(aboutRow + ", another tab, Refresh");

    const std::string route = "the technician's route";
    script.When(route + ": settled", settled, [&] {
        POINT centre{};
        ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), L"History", centre));
        vrk::testsupport::ClickScreenAt(tabs(), centre);
    });
    script.When(
        route + ": History settled", [&] { return CurrentTab(tabs()) == L"History" && settled(); },
        [] {
            vrk::testsupport::PressKeys({VK_CONTROL, VK_SHIFT, VK_TAB});
        });
    script.When(
        route + ": Update Firmware shown, its refresh opening the printer",
        [&] {
            return CurrentTab(tabs()) == L"Update Firmware" && Script::AWaitRuns() &&
                   GetCapture() == nullptr;
        },
        [&] {
            POINT centre{};
            ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), L"Identification", centre));
            vrk::testsupport::ClickScreenAt(tabs(), centre);
        });
    // The wait holds the program still: a click it took is dropped, and the technician
    // clicks again once it is over.
    script.When(route + ": the Update Firmware page's wait over", settled, [&] {
        if (CurrentTab(tabs()) == L"Identification") return;
        POINT centre{};
        ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), L"Identification", centre));
        vrk::testsupport::ClickScreenAt(tabs(), centre);
    });
    script.When(route + ": Identification shown",
                [&] { return CurrentTab(tabs()) == L"Identification"; });
    auto altDownAt = std::make_shared<ULONGLONG>(0);
    for (int press = 0; press < 3; ++press)
        script.When(
            route + ": Alt+Down " + std::to_string(press + 1),
            [altDownAt] { return GetTickCount64() - *altDownAt >= 120; },
            [&, altDownAt] {
                vrk::testsupport::SendListDrop(vrk::testsupport::ListDrop::kAltDown, list());
                *altDownAt = GetTickCount64();
            });
    script.When(route + ": settled again", settled);
    checkAfterTheKeys(route);
    script.Then("the watch ends", [&] { watch->Stop(); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    ASSERT_TRUE(watch);
    watch->Stop();
    EXPECT_EQ(watch->Silences(), 0)
        << "the window did not answer within 3 s:" << watch->SilenceReport();
    EXPECT_FALSE(watch->EverShowed(L"ERROR: Communication lost"));
}

// The firmware update's wait holds the program still: About clicked with the mouse while
// it runs is not opened (the click is dropped), and the update ends as it would have;
// clicked once the update is over, About opens and closes with Escape. (About above a
// wait that began beneath it, closed by its keys and its OK, is the wait gate's table.)
TEST_F(ServicePagesTest, AboutClickedDuringAWaitIsHeldStill) {
    const std::wstring name = Plug("B", ",ribbon=3,phase=1500");
    const std::wstring rom = m_folder + L"\\m410.rom";
    std::ofstream(std::filesystem::path(rom), std::ios::binary) << std::string(8192, '\x5A');
    AfxFileDialogScope files([&](OPENFILENAMEW& ofn, BOOL) {
        wcsncpy_s(ofn.lpstrFile, ofn.nMaxFile, rom.c_str(), _TRUNCATE);
        ofn.nFileOffset = static_cast<WORD>(rom.rfind(L'\\') + 1);
        return TRUE;
    });
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    constexpr int kPage = kUpdateFirmwarePage;
    auto item = [&](int id) { return PageItem(dialog, kPage, id); };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    std::unique_ptr<vrk::testsupport::AnswerWatch> watch;
    script.When(
        "opened", [&] { return Opened(dialog, name); },
        [&] {
            watch = std::make_unique<vrk::testsupport::AnswerWatch>(dialog, IDC_MESSAGE_PANE);
            Select(dialog, kPage);
            PostMessageW(item(IDC_FW_BROWSE), BM_CLICK, 0, 0);
        });
    script.When(
        "the file chosen", [&] { return WindowText(item(IDC_FW_FILE_NAME)) == L"m410.rom"; },
        [&] { PostMessageW(item(IDC_FW_UPDATE), BM_CLICK, 0, 0); });
    vrk::testsupport::InputMark mark;
    auto aboutSeen = std::make_shared<bool>(false);
    script.When(
        "About clicked during the update's wait",
        [&] { return IsWindowVisible(item(IDC_FW_WARNING)) && Script::AWaitRuns() && !about(); },
        [&] {
            vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT));
            mark.Send();
        });
    auto succeeded = [&] {
        return IsWindowVisible(item(IDC_FW_RESULT_TEXT)) &&
               WindowText(item(IDC_FW_RESULT_TEXT))
                       .rfind(
                           L"The firmware update and initialization "
                           L"was successful!",
                           0) == 0;
    };
    script.When(
        "the update succeeded, About never shown",
        [&] {
            *aboutSeen = *aboutSeen || about() != nullptr;
            return mark.Reached() && succeeded() && !Script::AWaitRuns();
        },
        [&] {
            EXPECT_FALSE(*aboutSeen) << "a click during the wait opened About";
            vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT));
        });
    script.When(
        "About shown after the update", [&] { return about() && GetActiveWindow() == about(); },
        [] { vrk::testsupport::PressKey(VK_ESCAPE); });
    script.When(
        "About closed with Escape", [&] { return about() == nullptr; },
        [] {
            const HWND focus = GetFocus();
            EXPECT_TRUE(vrk::testsupport::IsShownAndEnabled(focus))
                << "the focus is on " << vrk::testsupport::DescribeWindow(focus);
        });
    script.Then("the watch ends", [&] { watch->Stop(); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    ASSERT_TRUE(watch);
    watch->Stop();
    EXPECT_EQ(watch->Silences(), 0)
        << "the window did not answer within 3 s:" << watch->SilenceReport();
}

// The printer list with three printers, visited every way the platform ends a visit
// to a drop-down list: dropped, browsed and closed by Escape or a click elsewhere
// chooses nothing, and the printer shown and open before stays; Enter, a click on an
// entry, F4 and Alt+Up/Down in the dropped list choose; so does every key and the
// wheel on the closed list. After each visit the printer shown is the printer the
// program works on: the one the simulated printers see polled. At the end Reset, Save
// report and the registration test page reach the printer shown, and only that one.
TEST_F(ServicePagesTest, ThePrinterShownIsThePrinterOpenAfterEveryListEnding) {
    using vrk::testsupport::ListEnding;
    // The printers' pages go beside the report, into a folder of their own.
    const std::wstring prints = m_folder + L"\\prints";
    std::filesystem::create_directories(prints);
    const std::vector<std::wstring> names =
        PlugPrinters({"E", "F", "G"}, ",ribbon=3,out=" + vrk::testsupport::Narrow(prints));
    theApp.SetReportFilePath(CString(m_folder));
    CTallwindDiagToolDlg dialog(theApp);
    dialog.SetResetTimeout(10 * 60 * 1000);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto dropped = [&] { return SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
    auto settled = [&] {
        return !Script::AWaitRuns() && GetCapture() == nullptr && !dropped() &&
               IsWindowEnabled(list()) && IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) &&
               dialog.GetTaskThreadId() != 0 && Script::AnyDialogAbove(dialog) == nullptr;
    };
    auto entry = [&](int index) {
        const LRESULT length = SendMessageW(list(), CB_GETLBTEXTLEN, index, 0);
        if (length == CB_ERR) return std::wstring();
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(list(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(length));
        return text;
    };
    auto indexOf = [&](const std::wstring& name) {
        return static_cast<int>(SendMessageW(list(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(name.c_str())));
    };
    // The entries the dropped list shows at once.
    auto page = [&] {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (!GetComboBoxInfo(list(), &info)) return 1;
        RECT client{};
        GetClientRect(info.hwndList, &client);
        const LRESULT height = SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0);
        return height > 0 ? std::max(1, static_cast<int>(client.bottom / height)) : 1;
    };
    // The reads of the versions each printer has answered, as the simulated printers
    // count them: the Identification page on display reads them from the printer open
    // whenever one is opened.
    auto taken = [&] {
        std::vector<unsigned> counts;
        for (const std::wstring& name : names)
            counts.push_back(Requests(kProductIdCommand, vrk::testsupport::Narrow(name)));
        return counts;
    };
    auto indexOfName = [names](const std::wstring& name) {
        return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    auto expected = std::make_shared<std::wstring>(names.front());
    script.When(
        "opened", [&] { return settled() && WindowText(list()) == names.front(); },
        [&] { Select(dialog, kIdentificationPage); });
    script.When("the Identification page read",
                [&] { return settled() && IdentificationSerial(dialog) == names.front(); });
    // The dropped endings drop the list each way in turn.
    size_t drops = 0;
    for (const ListEnding ending : vrk::testsupport::kAllListEndings) {
        const vrk::testsupport::ListDrop drop =
            vrk::testsupport::kAllListDrops[drops++ % std::size(vrk::testsupport::kAllListDrops)];
        const std::string what = vrk::testsupport::DropsFirst(ending)
                                     ? vrk::testsupport::Describe(drop) + std::string(", ") +
                                           vrk::testsupport::Describe(ending)
                                     : vrk::testsupport::Describe(ending);
        auto target = std::make_shared<std::wstring>();
        auto clickedAt = std::make_shared<ULONGLONG>(0);
        auto before = std::make_shared<std::vector<unsigned>>();
        script.When(
            what + ": the open printer shown",
            [=, &dialog] {
                return settled() && WindowText(list()) == *expected &&
                       dialog.GetSelectedPrinterName().str() == *expected;
            },
            [=, &dialog] {
                *before = taken();
                SetForegroundWindow(dialog);
                const int current = indexOf(*expected);
                const int count = static_cast<int>(SendMessageW(list(), CB_GETCOUNT, 0, 0));
                ASSERT_EQ(count, 3) << what;
                if (!vrk::testsupport::DropsFirst(ending)) {
                    // The letter finds the middle entry: the wheel then has room both ways.
                    const WORD letter = static_cast<WORD>(entry(1).front());
                    *target = entry(
                        vrk::testsupport::ClosedListTarget(ending, current, count, page(), 1));
                    SetFocus(list());
                    vrk::testsupport::SendListEnding(ending, list(), indexOf(*target),
                                                     GetDlgItem(dialog, IDC_MESSAGE_PANE), letter);
                    return;
                }
                *target = entry((current + 1) % count);
                vrk::testsupport::SendListDrop(drop, list());
                *clickedAt = GetTickCount64();
            });
        if (vrk::testsupport::DropsFirst(ending)) {
            script.When(
                what + ": dropped",
                [=] {
                    // A click that the listing's wait took is clicked again once it is
                    // over, as the technician would; keys reach the settled program.
                    if (drop != vrk::testsupport::ListDrop::kClick)
                        return dropped() && !Script::AWaitRuns();
                    return vrk::testsupport::ClickedUntilDropped(list(), *clickedAt,
                                                                 Script::AWaitRuns());
                },
                [=, &dialog] {
                    if (ending != ListEnding::kClickOnEntry)
                        vrk::testsupport::KeysToEntry(list(), *target);
                    vrk::testsupport::SendListEnding(ending, list(), indexOf(*target),
                                                     GetDlgItem(dialog, IDC_MESSAGE_PANE));
                });
        }
        script.When(
            what + ": closed and settled on the printer chosen, which was read",
            [=, &dialog] {
                const std::wstring now = vrk::testsupport::Chooses(ending) ? *target : *expected;
                return settled() && WindowText(list()) == now &&
                       dialog.GetSelectedPrinterName().str() == now &&
                       IdentificationSerial(dialog) == now &&
                       taken()[indexOfName(now)] > (*before)[indexOfName(now)];
            },
            [=, &dialog] {
                if (vrk::testsupport::Chooses(ending)) *expected = *target;
                EXPECT_EQ(Pane(dialog).find(L"ERROR"), std::wstring::npos) << what;
                // The printer shown is the one read; the others hear nothing.
                const std::vector<unsigned> now = taken();
                for (size_t i = 0; i < names.size(); ++i) {
                    if (names[i] == *expected) continue;
                    EXPECT_EQ(now[i], (*before)[i])
                        << what << ": " << vrk::testsupport::Narrow(names[i]) << " was read while "
                        << vrk::testsupport::Narrow(*expected) << " is shown";
                }
            });
    }
    // Reset reaches the printer shown, and only that one.
    auto resetsBefore = std::make_shared<std::vector<unsigned>>();
    script.When("Reset", settled, [&] {
        for (const std::wstring& name : names)
            resetsBefore->push_back(Requests(0x14, vrk::testsupport::Narrow(name)));
        vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_RESET_PRINTER));
    });
    script.When(
        "reset", [&] { return settled() && Pane(dialog) == L"Printer initialization complete."; },
        [&] {
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(Requests(0x14, vrk::testsupport::Narrow(names[i])) - (*resetsBefore)[i],
                          names[i] == *expected ? 1u : 0u)
                    << vrk::testsupport::Narrow(names[i]);
            EXPECT_EQ(WindowText(list()), *expected);
            vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT));
        });
    // Save report names the printer shown, in its file's name and its header.
    script.When(
        "the report's file dialog", [] { return FileDialogShown() != nullptr; },
        [] { vrk::testsupport::PressKey(VK_RETURN); });
    script.When(
        "the report saved",
        [&] { return settled() && Pane(dialog).rfind(L"Save report file succeeded", 0) == 0; },
        [&] { Select(dialog, kAdjustmentsPage); });
    // The registration test page prints on the printer shown.
    script.When(
        "the Adjustments page shown",
        [&] {
            const HWND print = PageItem(dialog, kAdjustmentsPage, IDC_ADJ_PRINT);
            return settled() && IsWindowVisible(print) && IsWindowEnabled(print);
        },
        [&] {
            vrk::testsupport::ClickScreenAt(PageItem(dialog, kAdjustmentsPage, IDC_ADJ_PRINT));
        });
    script.When("the test page printed",
                [&] { return settled() && Pane(dialog).rfind(L"Test page complete.", 0) == 0; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    for (const std::wstring& name : names) {
        const std::string serial = vrk::testsupport::Narrow(name);
        if (name == *expected) {
            EXPECT_TRUE(printersim::waitForStoredPng(vrk::testsupport::Narrow(prints) + "\\" +
                                                     serial + "-job1-page1.png"))
                << "the test page of " << serial << ", the printer shown";
        }
        std::vector<std::string> pages;
        for (const std::filesystem::path& file : FilesIn(prints))
            if (file.filename().string().rfind(serial + "-", 0) == 0)
                pages.push_back(file.filename().string());
        EXPECT_EQ(pages.size(), name == *expected ? 1u : 0u) << serial;
    }
    const std::vector<std::filesystem::path> reports = FilesIn(m_folder);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].filename().wstring().rfind(*expected + L"_", 0), 0u)
        << reports[0].filename().string();
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("Printer serial no: " + vrk::testsupport::Narrow(*expected)),
              std::string::npos)
        << report;
}

// A tab clicked while the main dialog waits for the printer to open is held still:
// the wait drops the click. The Identification page is visited once as usual, which
// costs the printer one refresh's reads of its versions; then, from the History page,
// Refresh is clicked and the Identification tab while Refresh opens the printer: once
// the wait is over History still shows and the versions were not read; the tab clicked
// again reads them once.
TEST_F(ServicePagesTest, ATabClickedDuringAWaitIsHeldStill) {
    const std::wstring name = Plug("D", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto tabs = [&dialog] { return GetDlgItem(dialog, IDC_TAB_PAGES); };
    auto serial = [&] { return IdentificationSerial(dialog); };
    auto settled = [&] { return Settled(dialog, name); };
    auto clickTab = [&](const wchar_t* caption) {
        POINT centre{};
        ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), caption, centre));
        vrk::testsupport::ClickScreenAt(tabs(), centre);
    };
    unsigned before = 0;
    unsigned oneRefresh = 0;
    script.When("opened", settled, [&] {
        before = Requests(kProductIdCommand);
        clickTab(L"Identification");
    });
    script.When(
        "the Identification page refreshed once",
        [&] { return CurrentTab(tabs()) == L"Identification" && settled() && !serial().empty(); },
        [&] {
            oneRefresh = Requests(kProductIdCommand) - before;
            EXPECT_GT(oneRefresh, 0u);
            clickTab(L"History");
        });
    script.When(
        "back on History", [&] { return CurrentTab(tabs()) == L"History" && settled(); },
        [&] {
            before = Requests(kProductIdCommand);
            vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH));
        });
    // The wait holds the program still: a tab clicked while it runs is dropped, and
    // the technician clicks it again once the wait is over.
    vrk::testsupport::InputMark mark;
    auto heldByTheWait = std::make_shared<bool>(false);
    script.When(
        "Refresh opens the printer", [&] { return Script::AWaitRuns() && GetCapture() == nullptr; },
        [&] {
            clickTab(L"Identification");
            mark.Send();
        });
    script.When(
        "the click taken", [&] { return mark.Reached(); },
        [=] { *heldByTheWait = Script::AWaitRuns(); });
    script.When(
        "Refresh over",
        [&] { return settled() && IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)); },
        [&] {
            // A click the wait never saw (it had ended) switched as any click does.
            if (!*heldByTheWait) return;
            EXPECT_EQ(CurrentTab(tabs()), L"History") << "a click during the wait switched";
            EXPECT_EQ(Requests(kProductIdCommand) - before, 0u);
            before = Requests(kProductIdCommand);
            clickTab(L"Identification");
        });
    script.When(
        "the Identification page refreshed",
        [&] {
            return CurrentTab(tabs()) == L"Identification" && settled() &&
                   (!*heldByTheWait || Requests(kProductIdCommand) - before >= oneRefresh);
        },
        [&] {
            if (*heldByTheWait) {
                EXPECT_EQ(Requests(kProductIdCommand) - before, oneRefresh);
            }
        });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// A close that comes while a page waits for the printer (another program's, or the
// system's, WM_CLOSE: the technician's own keys and clicks are held back meanwhile)
// is taken once the page has its answer. Closing destroys the pages, and the page's
// code still runs beneath its wait: the exit question comes only after the read.
TEST_F(ServicePagesTest, ACloseDuringAPagesWaitIsTakenOnceThePageHasItsAnswer) {
    const std::wstring name = Plug("W", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto tabs = [&dialog] { return GetDlgItem(dialog, IDC_TAB_PAGES); };
    auto serial = [&] { return IdentificationSerial(dialog); };
    script.When(
        "opened", [&] { return Settled(dialog, name); },
        [&] {
            ASSERT_TRUE(m_bus->control("fault " + m_serial + " late 2500 " +
                                       std::to_string(kProductIdCommand) + " 1"));
            POINT centre{};
            ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), L"Identification", centre));
            vrk::testsupport::ClickScreenAt(tabs(), centre);
        });
    script.When(
        "the Identification page waits for the printer's versions",
        [&] {
            return CurrentTab(tabs()) == L"Identification" && Script::AWaitRuns() &&
                   serial().empty() && Requests(kProductIdCommand) > 0;
        },
        [&] { dialog.PostMessage(WM_CLOSE); });
    script.When(
        "the exit question", [] { return Script::ExitYes() != nullptr; },
        [&] {
            EXPECT_FALSE(Script::AWaitRuns()) << "asked while the page still waits";
            EXPECT_EQ(vrk::testsupport::Narrow(serial()), vrk::testsupport::Narrow(name))
                << "asked before the page had its answer";
            ::PostMessageW(Script::ExitYes(), BM_CLICK, 0, 0);
        });
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
}

// A close from another program (WM_CLOSE, as an "end task" posts it) that comes while
// any modal loop runs above the main dialog — a common file dialog, a message box, a
// dialog of the program's own — waits until that loop has returned: the exit
// question comes after it, and the code beneath the loop (the report written, the
// firmware file taken) finishes first. Each question is answered No and the program
// goes on whole.
TEST_F(ServicePagesTest, ACloseFromAnotherProgramWaitsForEveryModalLoop) {
    const std::wstring name = Plug("K", ",ribbon=3");
    theApp.SetReportFilePath(CString(m_folder));
    const std::wstring rom = m_folder + L"\\m410.rom";
    std::ofstream(std::filesystem::path(rom), std::ios::binary) << std::string(8192, '\x5A');
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    auto closeQueued = [&dialog] {
        MSG msg{};
        return PeekMessageW(&msg, dialog, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) != FALSE;
    };
    auto passwordBox = [] { return vrk::testsupport::FindThreadDialog(L"Password Incorrect"); };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    auto firmwareItem = [&](int id) { return PageItem(dialog, kUpdateFirmwarePage, id); };
    auto printingItem = [&](int id) { return PageItem(dialog, kPrintingPage, id); };
    struct Loop {
        const char* what;
        std::function<void()> open;   // from the settled dialog
        std::function<bool()> shown;  // the loop runs, ready for the user
        std::function<void()> end;    // the user ends it
        std::function<bool()> ended;  // and what that did is done
        // A box may take a close sent to it as its Cancel; a wait never ends by one.
        bool endsByAClose = true;
    };
    const Loop loops[] = {
        {"Save report's file dialog",
         [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT)); },
         [] { return FileDialogShown() != nullptr; }, [] { vrk::testsupport::PressKey(VK_RETURN); },
         [&] { return Pane(dialog).rfind(L"Save report file succeeded", 0) == 0; }},
        {"the Update Firmware page's file dialog",
         [&] {
             Select(dialog, kUpdateFirmwarePage);
             PostMessageW(firmwareItem(IDC_FW_BROWSE), BM_CLICK, 0, 0);
         },
         [] { return FileDialogShown() != nullptr; },
         [&] {
             vrk::testsupport::TypeChars(rom);
             vrk::testsupport::PressKey(VK_RETURN);
         },
         [&] { return WindowText(firmwareItem(IDC_FW_FILE_NAME)) == L"m410.rom"; }},
        {"the Printing page's file dialog",
         [&] {
             Select(dialog, kPrintingPage);
             PostMessageW(printingItem(IDC_PT_ADD_FILE), BM_CLICK, 0, 0);
         },
         [] { return FileDialogShown() != nullptr; }, [] { vrk::testsupport::PressKey(VK_ESCAPE); },
         [] { return true; }},
        {"a message box above the password dialog",
         [&] {
             SetForegroundWindow(dialog);
             SetFocus(GetDlgItem(dialog, IDC_EXIT));
             vrk::testsupport::PressKeys({VK_CONTROL, VK_MENU, 'S'});
         },
         [&] { return passwordBox() != nullptr; },
         [&] {
             vrk::testsupport::PressKey(VK_RETURN);  // the box's OK
             vrk::testsupport::PressKey(VK_ESCAPE);  // the password dialog
         },
         [&] { return passwordBox() == nullptr; }},
        {"About", [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT)); },
         [&] { return about() != nullptr; }, [] { vrk::testsupport::PressKey(VK_ESCAPE); },
         [] { return true; }},
        // The page has its answer when Refresh, which disables itself while the page
        // is read, can be pressed again.
        {"Refresh's wait",
         [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_REFRESH)); },
         [] { return Script::AWaitRuns(); }, [] {},
         [&] {
             EXPECT_EQ(Pane(dialog).find(L"ERROR"), std::wstring::npos)
                 << vrk::testsupport::Narrow(Pane(dialog));
             return IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) != FALSE;
         },
         false},
    };
    // Another program closes the main window (as Task Manager's End task does), or
    // every top-level window of the program, hidden ones too (as taskkill does).
    struct Close {
        const char* how;
        std::function<void()> send;
    };
    const Close closes[] = {
        {"the main window", [&dialog] { dialog.PostMessage(WM_CLOSE); }},
        {"every window of the program", CloseEveryWindowOfTheProgram},
    };
    auto reportsSaved = std::make_shared<size_t>(0);
    for (const Close& close : closes)
        for (const Loop& loop : loops) {
            const std::string what = std::string(loop.what) + ", a close of " + close.how;
            script.When(what + ": settled", settled, [&dialog, open = loop.open] {
                SetForegroundWindow(dialog);
                open();
            });
            // The password dialog's box needs a wrong password first.
            if (what.find("password") != std::string::npos)
                script.When(
                    what + ": the password dialog",
                    [] {
                        const HWND password = vrk::testsupport::FindDialogWith(IDC_PASSWORD);
                        return password && GetFocus() == GetDlgItem(password, IDC_PASSWORD);
                    },
                    [] {
                        vrk::testsupport::TypeChars(L"wrong");
                        vrk::testsupport::PressKey(VK_RETURN);
                    });
            // A box that every window's close reached itself may have taken it as its
            // Cancel; one still open is ended by the user.
            auto endedByUser = std::make_shared<bool>(false);
            const bool savesReport = loop.what == std::string("Save report's file dialog");
            script.When(what + ": shown", loop.shown, close.send);
            script.When(
                what + ": the close taken off the queue", [=] { return !closeQueued(); },
                [=, shown = loop.shown, end = loop.end] {
                    if (const HWND question = Script::ExitYes()) {
                        ADD_FAILURE() << what << ": the exit question came while the loop runs";
                        ::PostMessageW(::GetDlgItem(::GetParent(question), IDC_EXIT_NO), BM_CLICK,
                                       0, 0);
                        return;
                    }
                    if (!shown() && loop.endsByAClose) return;
                    *endedByUser = true;
                    if (savesReport) ++*reportsSaved;
                    end();
                });
            script.When(
                what + ": the exit question once the loop is over",
                [] { return Script::ExitYes() != nullptr; },
                [=, ended = loop.ended] {
                    EXPECT_TRUE(!*endedByUser || ended())
                        << what << ": asked before the loop's work was done";
                    EXPECT_EQ(FileDialogShown(), nullptr) << what;
                    ::PostMessageW(::GetDlgItem(::GetParent(Script::ExitYes()), IDC_EXIT_NO),
                                   BM_CLICK, 0, 0);
                });
        }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    const std::vector<std::filesystem::path> reports = FilesIn(m_folder);
    size_t written = 0;
    for (const auto& file : reports) {
        if (file.extension() != ".txt") continue;
        ++written;
        EXPECT_NE(ReadFile(file).find("Printer serial no: " + m_serial), std::string::npos)
            << file.string();
    }
    // Every report the user saved is written whole, and none other; the main window's
    // close leaves the file dialog to the user.
    EXPECT_EQ(written, *reportsSaved);
    EXPECT_GE(*reportsSaved, 1u);
}

// taskkill closes every window of the program while the printer list is dropped: the
// list that shows the printers is not destroyed under it, and the close asks the exit
// question; after No the list drops again with its printer.
TEST_F(ServicePagesTest, ACloseOfEveryWindowLeavesADroppedPrinterListWhole) {
    const std::wstring name = Plug("L", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto dropped = [&] { return SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr && !dropped();
    };
    auto clickedAt = std::make_shared<ULONGLONG>(0);
    auto dropByClick = [&] {
        SetForegroundWindow(dialog);
        vrk::testsupport::ClickScreenAt(list());
        *clickedAt = GetTickCount64();
    };
    auto droppedByClick = [&] {
        return vrk::testsupport::ClickedUntilDropped(list(), *clickedAt, Script::AWaitRuns());
    };
    script.When("settled", settled, dropByClick);
    script.When("the printer list dropped", droppedByClick, CloseEveryWindowOfTheProgram);
    script.When(
        "the exit question", [] { return Script::ExitYes() != nullptr; },
        [] {
            ::PostMessageW(::GetDlgItem(::GetParent(Script::ExitYes()), IDC_EXIT_NO), BM_CLICK, 0,
                           0);
        });
    script.When("settled after No", settled, [&] {
        EXPECT_TRUE(IsWindow(DroppedListOf(list()))) << "the printer list lost its list";
        EXPECT_EQ(SendMessageW(list(), CB_GETCOUNT, 0, 0), 1);
        dropByClick();
    });
    script.When("the printer list dropped again", droppedByClick, [&] {
        const HWND dropList = DroppedListOf(list());
        EXPECT_TRUE(IsWindowVisible(dropList));
        EXPECT_EQ(SendMessageW(dropList, LB_GETCOUNT, 0, 0), 1);
        vrk::testsupport::PressKey(VK_ESCAPE);
    });
    script.When("closed on the printer", [&] { return settled() && WindowText(list()) == name; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// A close from another program while the exit question is open (the question asked
// by Exit) is answered by that question: after No the program goes on, and no second
// question comes.
TEST_F(ServicePagesTest, ACloseWhileTheExitQuestionIsOpenIsAnsweredByIt) {
    const std::wstring name = Plug("Q", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    auto closeQueued = [&dialog] {
        MSG msg{};
        return PeekMessageW(&msg, dialog, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) != FALSE;
    };
    auto questionsAfterNo = std::make_shared<int>(0);
    script.When("the exit question asked by Exit", settled,
                [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_EXIT)); });
    script.When(
        "the exit question", [] { return Script::ExitYes() != nullptr; },
        [&] { dialog.PostMessage(WM_CLOSE); });
    script.When(
        "the second close taken while the question is open", [=] { return !closeQueued(); },
        [&] {
            ASSERT_NE(Script::ExitYes(), nullptr);
            ::PostMessageW(::GetDlgItem(::GetParent(Script::ExitYes()), IDC_EXIT_NO), BM_CLICK, 0,
                           0);
        });
    // Long enough for a close left waiting to come back: the script's own timer seen
    // 25 times in a row with the program idle, no loop above the main window, where
    // the main window's timers are seen as often. A question that comes meanwhile is
    // counted and answered No.
    auto noSecondQuestion = [=] {
        if (!Script::ExitYes()) return true;
        ++*questionsAfterNo;
        ::PostMessageW(::GetDlgItem(::GetParent(Script::ExitYes()), IDC_EXIT_NO), BM_CLICK, 0, 0);
        return false;
    };
    auto idleTicks = std::make_shared<int>(0);
    script.When("after No, the program idle", [=] {
        *idleTicks = noSecondQuestion() && settled() ? *idleTicks + 1 : 0;
        return *idleTicks >= 25;
    });
    script.Then("No answered both closes",
                [=] { EXPECT_EQ(*questionsAfterNo, 0) << "a second exit question after No"; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

namespace {

const wchar_t kGuardedText[] =
    L"The paper transport has been running for more than 5 seconds. The motor has been "
    L"turned off.";
unsigned AllTaken(printersim::UsbBusPrinters& bus, const std::string& serial) {
    const auto taken = TakenBy(bus, serial);
    EXPECT_TRUE(taken) << "the bus did not tell what " << serial << " took";
    return taken ? taken->all : 0;
}

void AnswerNo() {
    ::PostMessageW(::GetDlgItem(::GetParent(Script::ExitYes()), IDC_EXIT_NO), BM_CLICK, 0, 0);
}

}  // namespace

// The wheel turned over the closed printer list while a page's command waits for the
// printer (the Tests page's paper guard turning the transport off, its answer late): the
// wait holds it, so no printer is listed or opened from inside the command, the guard's
// command reaches the printer it began on, and the other printer takes no request at all.
TEST_F(TestsPageTest, TheWheelDuringACommandsWaitChangesNoPrinter) {
    const std::vector<std::wstring> names = PlugPrinters({"WA", "WB"}, ",ribbon=3,phase=50");
    const std::string other = vrk::testsupport::Narrow(names[1]);
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    vrk::testsupport::InputMark mark;
    script.When(
        "opened in service mode",
        [&] { return Settled(dialog, names[0]) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kTestsPage); });
    script.When(
        "the Tests page",
        [&] { return IsWindowVisible(item(teststab::kPaperFwd)) && !Script::AWaitRuns(); },
        [&] { vrk::testsupport::ClickScreenAt(item(teststab::kPaperFwd)); });
    script.When(
        "the paper transport runs",
        [&] { return pressed(teststab::kPaperFwd) && !Script::AWaitRuns(); },
        [&] {
            ASSERT_TRUE(m_bus->control("fault " + m_serial + " late 6000 " +
                                       std::to_string(kDiagSetCommand) + " 1"));
        });
    script.When(
        "the guard's command waits for the printer",
        [&] { return Script::AWaitRuns() && Pane(dialog) != kGuardedText; },
        [&] {
            // Towards the other printer, whichever place the list gives it.
            const bool otherAbove = SendMessageW(list(), CB_GETCURSEL, 0, 0) > 0;
            vrk::testsupport::TurnWheel(list(), otherAbove);
            mark.Send();
        });
    script.When(
        "the wheel taken", [&] { return mark.Reached(); },
        [&] { EXPECT_TRUE(Script::AWaitRuns()) << "the wheel came after the wait: no row"; });
    script.When(
        "the guard's answer", [&] { return Pane(dialog) == kGuardedText && !Script::AWaitRuns(); },
        [&] {
            EXPECT_EQ(WindowText(list()), names[0]) << "the wheel changed the printer";
            EXPECT_TRUE(pressed(teststab::kPaperOff));
        });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_EQ(AllTaken(*m_bus, other), 0u) << "the printer no one chose took requests";
}

// Reset Printer's box shows the reset's wait: a close from another program, of the main
// window or of every window of the program, waits until the printer is back and the
// program has listed and opened it again; then the exit question comes, once.
TEST_F(ServicePagesTest, ResetsBoxIsPartOfItsWaitAndACloseWaitsForIt) {
    const std::wstring name = Plug("RB", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto resetBox = [] { return vrk::testsupport::FindThreadDialog(L"Initializing Printer"); };
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    const std::pair<const char*, std::function<void()>> closes[] = {
        {"the main window", [&dialog] { dialog.PostMessage(WM_CLOSE); }},
        {"every window of the program", CloseEveryWindowOfTheProgram},
    };
    for (const auto& [how, send] : closes) {
        const std::string row = std::string("a close of ") + how;
        script.When(row + ": settled", settled, [&] {
            SetForegroundWindow(dialog);
            vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_RESET_PRINTER));
        });
        script.When(
            row + ": the reset's box", [&] { return resetBox() != nullptr; }, send);
        script.When(
            row + ": the exit question", [] { return Script::ExitYes() != nullptr; },
            [&, row] {
                EXPECT_EQ(resetBox(), nullptr) << row << ": asked while the reset runs";
                EXPECT_EQ(Pane(dialog), L"Printer initialization complete.") << row;
                EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)), name) << row;
                AnswerNo();
            });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// A close sent to Reset's box alone, and to nothing else of the program: the system's
// close of the box (sent, as the window manager sends Alt+F4 or the close
// button), another program's close of Reset's box (posted, as taskkill posts it). None
// ends the wait: the reset goes on until the printer is back; the close is the main
// window's, which asks once the wait is over, and once only. Alt+F4 typed on Reset's box
// is held with the wait's keys: it neither ends the reset nor asks.
TEST_F(ServicePagesTest, ACloseOfResetsBoxAloneIsAskedOnceAfterTheReset) {
    const std::wstring name = Plug("CW", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto resetBox = [] { return vrk::testsupport::FindThreadDialog(L"Initializing Printer"); };
    auto questions = std::make_shared<int>(0);
    // Idle with no box; a question that comes meanwhile is one too many.
    auto settled = [&, questions] {
        if (Script::ExitYes()) {
            ++*questions;
            AnswerNo();
            return false;
        }
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    struct Row {
        const char* name;
        std::function<void()> begin;  // settled
        std::function<bool()> runs;   // the wait runs, its window there
        std::function<void()> close;  // the close, sent
        std::function<bool()> over;   // the wait's own outcome
        bool asks = true;             // a close came: the exit question follows
    };
    auto resetOver = [&] {
        return resetBox() == nullptr && Pane(dialog) == L"Printer initialization complete.";
    };
    auto clickReset = [&] {
        vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_RESET_PRINTER));
    };
    // The system's close comes from a thread of its own, sent.
    std::unique_ptr<SessionEndMessage> systemClose;
    const Row rows[] = {
        {"the system's close of Reset's box", clickReset, [&] { return resetBox() != nullptr; },
         [&] {
             systemClose =
                 std::make_unique<SessionEndMessage>(resetBox(), WM_SYSCOMMAND, SC_CLOSE, 0);
         },
         resetOver},
        {"another program's close of Reset's box", clickReset,
         [&] { return resetBox() != nullptr; }, [&] { PostMessageW(resetBox(), WM_CLOSE, 0, 0); },
         resetOver},
        {"Alt+F4 on Reset's box", clickReset,
         [&] { return resetBox() != nullptr && GetActiveWindow() == resetBox(); },
         [] {
             vrk::testsupport::PressKeys({VK_MENU, VK_F4});
         },
         resetOver, false},
    };
    vrk::testsupport::InputMark mark;
    for (const Row& row : rows) {
        const std::string what = row.name;
        script.When(what + ": settled", settled, [&] {
            SetForegroundWindow(dialog);
            row.begin();
        });
        script.When(what + ": the wait runs", row.runs, [&] {
            row.close();
            mark.Send();
        });
        script.When(
            what + ": the close taken",
            [&] { return mark.Reached() && (!systemClose || systemClose->Answered()); },
            [&, what] {
                systemClose.reset();
                EXPECT_FALSE(row.over()) << what << ": the wait was over before its close";
            });
        if (!row.asks) {
            script.When(what + ": the wait's outcome", row.over);
            continue;
        }
        script.When(
            what + ": the exit question", [] { return Script::ExitYes() != nullptr; },
            [&, what] {
                EXPECT_TRUE(row.over()) << what << ": asked before the wait's outcome";
                EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)), name) << what;
                AnswerNo();
            });
    }
    script.When("the rows done", settled);
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_EQ(*questions, 0) << "a close asked more than once";
}

// A box above a Tests command's wait (the paper guard turning the transport off, its
// answer late, fired while the box is up) answers its keys at once and by its own rules:
// About leaves the screen on Escape or Enter while the wait still runs; the exit
// question, the focus on No, takes Enter as No, leaves the screen, and the program goes
// on; the serial number box of the report, the focus on No, takes Enter as No and asks
// for the number.
TEST_F(TestsPageTest, ABoxAboveACommandsWaitAnswersItsKeysAtOnceByItsOwnRules) {
    const std::wstring name = Plug("BK", ",ribbon=3,phase=50");
    theApp.SetReportFilePath(CString(m_folder));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    auto question = [] { return vrk::testsupport::FindDialogWith(IDC_EXIT_NO); };
    auto serialBox = [] { return vrk::testsupport::FindDialogWith(IDC_SN_NO); };
    auto shownItem = [](HWND box, int id) {
        return box && IsWindowVisible(GetDlgItem(box, id)) != FALSE;
    };
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr &&
               Tabs(dialog)->GetCurrentPageId() == kTestsPage;
    };
    auto guardRuns = [&] { return Script::AWaitRuns() && Pane(dialog) != kGuardedText; };
    struct Row {
        const char* name;
        std::function<void()> open;
        std::function<HWND()> box;
        std::function<void()> type;   // the keys, the guard's wait running beneath
        std::function<void()> taken;  // checked once the keys are taken, the wait running
        std::function<void()> after;  // once the wait is over: ends the box if it is up
    };
    auto pressNoThenEnter = [](HWND box, int no) {
        SetFocus(GetDlgItem(box, no));
        vrk::testsupport::PressKey(VK_RETURN);
    };
    const Row rows[] = {
        {"About, Escape", [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT)); },
         about, [] { vrk::testsupport::PressKey(VK_ESCAPE); },
         [&] { EXPECT_EQ(about(), nullptr) << "About on screen after Escape"; }, [] {}},
        {"About, Enter", [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT)); },
         about, [] { vrk::testsupport::PressKey(VK_RETURN); },
         [&] { EXPECT_EQ(about(), nullptr) << "About on screen after Enter"; }, [] {}},
        {"the exit question, Enter on No", [&] { dialog.PostMessage(WM_CLOSE); }, question,
         [&] { pressNoThenEnter(question(), IDC_EXIT_NO); },
         [&] { EXPECT_EQ(question(), nullptr) << "the question on screen after its answer"; },
         [] {}},
        {"the serial number box, Enter on No",
         [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT)); },
         [&] {
             const HWND box = serialBox();
             return shownItem(box, IDC_SN_NO) || shownItem(box, IDC_SN_OK) ? box : nullptr;
         },
         [&] { pressNoThenEnter(serialBox(), IDC_SN_NO); },
         [&] {
             const HWND box = vrk::testsupport::FindDialogWith(IDC_SN_EDIT);
             ASSERT_NE(box, nullptr) << "Enter on No ended the serial number box";
             EXPECT_TRUE(shownItem(box, IDC_SN_OK) && !shownItem(box, IDC_SN_NO))
                 << "Enter on No did not ask for the number";
         },
         [&] {
             if (const HWND box = vrk::testsupport::FindDialogWith(IDC_SN_EDIT))
                 PostMessageW(GetDlgItem(box, IDC_SN_CANCEL), BM_CLICK, 0, 0);
         }},
    };

    script.When(
        "opened in service mode", [&] { return Opened(dialog, name) && dialog.IsServiceMode(); },
        [&] { Select(dialog, kTestsPage); });
    vrk::testsupport::InputMark mark;
    for (const Row& row : rows) {
        const std::string what = row.name;
        script.When(what + ": settled", settled, [&] {
            SetForegroundWindow(dialog);
            vrk::testsupport::ClickScreenAt(item(teststab::kPaperFwd));
        });
        script.When(
            what + ": the paper transport runs",
            [&] {
                return pressed(teststab::kPaperFwd) && !Script::AWaitRuns() &&
                       GetCapture() == nullptr && Pane(dialog) != kGuardedText;
            },
            [&] {
                ASSERT_TRUE(m_bus->control("fault " + m_serial + " late 4000 " +
                                           std::to_string(kDiagSetCommand) + " 1"));
                row.open();
            });
        script.When(
            what + ": the guard's wait runs beneath the box",
            [&] { return row.box() != nullptr && guardRuns(); },
            [&] {
                row.type();
                mark.Send();
            });
        script.When(
            what + ": the keys taken", [&] { return mark.Reached(); },
            [&, what] {
                ASSERT_TRUE(guardRuns()) << what << ": the wait was over: the row shows nothing";
                row.taken();
            });
        script.When(
            what + ": the guard's outcome",
            [&] { return Pane(dialog) == kGuardedText && !Script::AWaitRuns(); },
            [&, what] {
                EXPECT_TRUE(pressed(teststab::kPaperOff)) << what;
                EXPECT_EQ(Script::ExitYes(), nullptr) << what << ": asked to exit";
                row.after();
            });
        script.When(what + ": the box gone", settled, [&, what] {
            const HWND focus = GetFocus();
            EXPECT_TRUE(vrk::testsupport::IsShownAndEnabled(focus))
                << what << ": the focus is on " << vrk::testsupport::DescribeWindow(focus);
        });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_TRUE(FilesIn(m_folder).empty()) << "a report was written";
}

// A key typed while the main window is shown never answers a box that shows after it:
// another program's close and a key typed at the same moment (Enter, the question's
// default, or Y, its mnemonic) leave the exit question open for the technician, who
// answers No, and the program goes on.
TEST_F(ServicePagesTest, AKeyTypedBeforeTheExitQuestionShowsNeverAnswersIt) {
    const std::wstring name = Plug("KQ", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    vrk::testsupport::InputMark mark;
    for (const WORD key : {WORD{VK_RETURN}, WORD{'Y'}}) {
        const std::string row = key == VK_RETURN ? "Enter" : "Y";
        script.When(row + ": settled", settled, [&, key] {
            SetForegroundWindow(dialog);
            // The closed printer list answers neither key.
            SetFocus(list());
            dialog.PostMessage(WM_CLOSE);
            vrk::testsupport::PressKey(key);
            mark.Send();
        });
        script.When(row + ": the exit question, the key taken",
                    [&] { return Script::ExitYes() != nullptr && mark.Reached(); });
        script.When(
            row + ": the question still open once the program is idle",
            [&] {
                MSG pending{};
                return PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE) == FALSE;
            },
            [&, row] {
                ASSERT_NE(Script::ExitYes(), nullptr) << row << " answered the question unseen";
                AnswerNo();
            });
    }
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// The session's end: agreed to when nothing is being written, and the settings (the
// printer last chosen) are kept as it ends; refused, with the reason Windows shows, while
// the report the technician saves is written, which is then written whole.
TEST_F(ServicePagesTest, TheSessionsEndWaitsForTheReportAndKeepsTheSettings) {
    const std::wstring name = Plug("SE", ",ribbon=3");
    theApp.SetReportFilePath(CString(m_folder));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto settled = [&] {
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr;
    };
    std::unique_ptr<SessionEndMessage> query;
    std::unique_ptr<SessionEndMessage> end;
    script.When("settled, the report asked for", settled, [&] {
        EXPECT_EQ(StoredLastPrinter(), L"") << "nothing stored before";
        SetForegroundWindow(dialog);
        vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT));
    });
    script.When(
        "the report's file dialog", [] { return FileDialogShown() != nullptr; },
        [] { vrk::testsupport::PressKey(VK_RETURN); });
    script.When(
        "the report being written",
        [&] { return FileDialogShown() == nullptr && Script::AWaitRuns(); },
        [&] { query = std::make_unique<SessionEndMessage>(dialog, WM_QUERYENDSESSION, 0); });
    script.When(
        "the session's end answered", [&] { return query->Answered(); },
        [&] {
            EXPECT_EQ(query->Answer(), FALSE) << "the session may end while the report is written";
        });
    script.When(
        "the report written",
        [&] { return Pane(dialog).rfind(L"Save report file succeeded", 0) == 0 && settled(); },
        [&] { query = std::make_unique<SessionEndMessage>(dialog, WM_QUERYENDSESSION, 0); });
    script.When(
        "the session's end asked again", [&] { return query->Answered(); },
        [&] {
            EXPECT_EQ(query->Answer(), static_cast<DWORD_PTR>(TRUE));
            end = std::make_unique<SessionEndMessage>(dialog, WM_ENDSESSION, TRUE);
        });
    script.When(
        "the session ends", [&] { return end->Answered(); },
        [&] { EXPECT_EQ(StoredLastPrinter(), name) << "the settings kept as the session ends"; });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    size_t written = 0;
    for (const auto& file : FilesIn(m_folder)) {
        if (file.extension() != ".txt") continue;
        ++written;
        EXPECT_NE(ReadFile(file).find("Printer serial no: " + m_serial), std::string::npos)
            << file.string();
    }
    EXPECT_EQ(written, 1u);
}

// A close from another program while the program starts (the splash shows while the
// printers are listed and the last one opened) waits for the start: the exit question
// comes once the splash is gone and the printer is open.
TEST_F(ServicePagesTest, ACloseDuringTheStartWaitsForIt) {
    const std::wstring name = Plug("ST", ",ribbon=3");
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto splash = [] { return vrk::testsupport::FindDialogWith(IDC_SPLASH_TEXT); };
    script.When(
        "the splash, a wait running", [&] { return splash() != nullptr && Script::AWaitRuns(); },
        [&] { dialog.PostMessage(WM_CLOSE); });
    script.When(
        "the exit question", [] { return Script::ExitYes() != nullptr; },
        [&] {
            EXPECT_EQ(splash(), nullptr) << "asked over the splash";
            EXPECT_TRUE(Opened(dialog, name)) << "asked before the window showed the printer open";
            AnswerNo();
        });
    script.When("opened after No", [&] { return Settled(dialog, name); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
}

// The wait gate's table: every kind of message that can arrive while the program waits,
// sent as the keyboard, the mouse, another program or the system sends it, during every
// kind of wait: a page's read (the Identification page's versions, late), a page command
// with its guard (the Tests page's paper guard turning the transport off, late), Reset's
// restart (its box up), a report being written (its first read late), and the guard's
// wait begun beneath About. Each row is held against the wait's own outcome, the printer
// (the list still shows the printer open, and the other printer takes no request at all),
// the box above (About closed only by what was meant for it: Escape, a click on its OK, a
// close of every window), and the exit question, which a close brings once, after the
// wait, and nothing else brings. The session's end is refused only while the report is
// written.
TEST_F(TestsPageTest, EveryMessageDuringEveryWaitIsHeldDroppedOrGivenToTheBoxAbove) {
    const std::vector<std::wstring> names = PlugPrinters({"GA", "GB"}, ",ribbon=3,phase=50");
    const std::wstring& name = names[0];
    const std::string other = vrk::testsupport::Narrow(names[1]);
    theApp.SetReportFilePath(CString(m_folder));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto list = [&dialog] { return GetDlgItem(dialog, IDC_COMBO_PRTR_SN); };
    auto tabs = [&dialog] { return GetDlgItem(dialog, IDC_TAB_PAGES); };
    auto item = [&](int id) { return PageItem(dialog, kTestsPage, id); };
    auto pressed = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    auto resetBox = [] { return vrk::testsupport::FindThreadDialog(L"Initializing Printer"); };
    auto late = [&](unsigned command, int ms) {
        ASSERT_TRUE(m_bus->control("fault " + m_serial + " late " + std::to_string(ms) + " " +
                                   std::to_string(command) + " 1"));
    };
    auto questions = std::make_shared<int>(0);
    // Idle, no box, no question (one that comes is counted as unasked for, and answered),
    // on the page (any, -1).
    auto settledOn = [&](int page) {
        if (Script::ExitYes()) {
            ++*questions;
            AnswerNo();
            return false;
        }
        return Settled(dialog, name) && Script::AnyDialogAbove(dialog) == nullptr &&
               (page < 0 || Tabs(dialog)->GetCurrentPageId() == page);
    };

    enum class Kind { kKey, kCharacter, kWheel, kClick, kCloseMain, kCloseEvery, kSessionEnd };
    struct Message {
        Kind kind;
        const char* name;
    };
    const Message messages[] = {
        {Kind::kKey, "a key"},
        {Kind::kCharacter, "a character"},
        {Kind::kWheel, "the wheel"},
        {Kind::kClick, "a click"},
        {Kind::kCloseMain, "a close of the main window"},
        {Kind::kCloseEvery, "a close of every window"},
        {Kind::kSessionEnd, "the session's end"},
    };
    struct Wait {
        const char* name;
        int page;  // the page the row starts on
        std::vector<std::pair<std::string, std::function<void()>>> begin;  // steps
        std::vector<std::function<bool()>> beginReady;                     // each step's
        std::function<bool()> runs;  // the wait runs, ready for the message
        std::function<bool()> over;  // its own outcome shows
        bool aboutAbove = false;
        bool writes = false;  // the session's end must wait for it
    };
    auto guardRuns = [&] { return Script::AWaitRuns() && Pane(dialog) != kGuardedText; };
    auto guardOver = [&] {
        return Pane(dialog) == kGuardedText && !Script::AWaitRuns() && pressed(teststab::kPaperOff);
    };
    auto transportRuns = [&] {
        return pressed(teststab::kPaperFwd) && !Script::AWaitRuns() && GetCapture() == nullptr;
    };
    const Wait waits[] = {
        {"a page's read",
         kHistoryPage,
         {{"the Identification tab clicked",
           [&] {
               late(kProductIdCommand, 2500);
               POINT centre{};
               ASSERT_TRUE(vrk::testsupport::TabCentre(tabs(), L"Identification", centre));
               vrk::testsupport::ClickScreenAt(tabs(), centre);
           }}},
         {[] { return true; }},
         [&] {
             return CurrentTab(tabs()) == L"Identification" && Script::AWaitRuns() &&
                    IdentificationSerial(dialog).empty();
         },
         [&] { return IdentificationSerial(dialog) == name && !Script::AWaitRuns(); }},
        {"a report being written",
         kIdentificationPage,
         {{"Save report clicked",
           [&] {
               // The name the file dialog offers is free: no question to replace a file.
               for (const auto& file : FilesIn(m_folder)) std::filesystem::remove(file);
               vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT));
           }},
          // In service mode the report asks first whether the serial is right.
          {"the printer's serial confirmed",
           [&] {
               vrk::testsupport::ClickScreenAt(
                   GetDlgItem(vrk::testsupport::FindDialogWith(IDC_SN_YES), IDC_SN_YES));
           }},
          {"the file dialog answered",
           [&] {
               late(kStatusReadCommand, 2500);
               vrk::testsupport::PressKey(VK_RETURN);
           }}},
         {[] { return true; },
          [] {
              const HWND box = vrk::testsupport::FindDialogWith(IDC_SN_YES);
              return box && IsWindowVisible(GetDlgItem(box, IDC_SN_YES));
          },
          [] { return FileDialogShown() != nullptr; }},
         [&] { return FileDialogShown() == nullptr && Script::AWaitRuns(); },
         [&] { return Pane(dialog).rfind(L"Save report file succeeded", 0) == 0; },
         false,
         true},
        {"Reset's restart",
         kIdentificationPage,
         {{"Reset Printer clicked",
           [&] { vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_RESET_PRINTER)); }}},
         {[] { return true; }},
         [&] { return resetBox() != nullptr; },
         [&] {
             return resetBox() == nullptr && Pane(dialog) == L"Printer initialization complete.";
         }},
        {"a page command's guard",
         kTestsPage,
         {{"Paper Fwd clicked",
           [&] { vrk::testsupport::ClickScreenAt(item(teststab::kPaperFwd)); }},
          {"the transport runs", [&] { late(kDiagSetCommand, 3000); }}},
         {[] { return true; }, transportRuns},
         guardRuns,
         guardOver},
        {"the guard's wait beneath About",
         kTestsPage,
         {{"Paper Fwd clicked",
           [&] { vrk::testsupport::ClickScreenAt(item(teststab::kPaperFwd)); }},
          {"the transport runs, About opened",
           [&] {
               late(kDiagSetCommand, 3000);
               vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT));
           }}},
         {[] { return true; }, transportRuns},
         [&] { return about() != nullptr && guardRuns(); },
         guardOver,
         true},
    };

    script.When("opened in service mode",
                [&] { return Settled(dialog, name) && dialog.IsServiceMode(); });
    vrk::testsupport::InputMark mark;
    auto query = std::make_shared<std::unique_ptr<SessionEndMessage>>();
    for (const Wait& wait : waits)
        for (const Message& message : messages) {
            const std::string row = std::string(message.name) + " during " + wait.name;
            const bool closes =
                message.kind == Kind::kCloseMain || message.kind == Kind::kCloseEvery;
            // What was meant for About reaches it: Escape, a click on its OK, its close.
            const bool aboutCloses =
                wait.aboutAbove && (message.kind == Kind::kKey || message.kind == Kind::kClick ||
                                    message.kind == Kind::kCloseEvery);
            script.When(
                row + ": settled", [&] { return settledOn(-1); },
                [&, page = wait.page] {
                    SetForegroundWindow(dialog);
                    if (Tabs(dialog)->GetCurrentPageId() != page) Select(dialog, page);
                });
            script.When(row + ": on its page", [&, page = wait.page] { return settledOn(page); });
            for (size_t i = 0; i < wait.begin.size(); ++i)
                script.When(row + ": " + wait.begin[i].first, wait.beginReady[i],
                            wait.begin[i].second);
            script.When(row + ": the wait runs", wait.runs,
                        [&, kind = message.kind, aboutAbove = wait.aboutAbove] {
                            const bool otherAbove = SendMessageW(list(), CB_GETCURSEL, 0, 0) > 0;
                            switch (kind) {
                                case Kind::kKey:
                                    // Escape is About's; the arrow would move the closed printer
                                    // list.
                                    if (aboutAbove) {
                                        vrk::testsupport::PressKey(VK_ESCAPE);
                                    } else {
                                        SetFocus(list());
                                        vrk::testsupport::PressKey(otherAbove ? VK_UP : VK_DOWN);
                                    }
                                    break;
                                case Kind::kCharacter:
                                    // A letter on the closed printer list moves it to the next
                                    // entry that begins with it: the other printer.
                                    if (!aboutAbove) SetFocus(list());
                                    vrk::testsupport::TypeChars(L"G");
                                    break;
                                case Kind::kWheel:
                                    vrk::testsupport::TurnWheel(list(), otherAbove);
                                    break;
                                case Kind::kClick:
                                    vrk::testsupport::ClickScreenAt(
                                        aboutAbove ? GetDlgItem(about(), IDOK)
                                                   : GetDlgItem(dialog, IDC_RESET_PRINTER));
                                    break;
                                case Kind::kCloseMain:
                                    dialog.PostMessage(WM_CLOSE);
                                    break;
                                case Kind::kCloseEvery:
                                    CloseEveryWindowOfTheProgram();
                                    break;
                                case Kind::kSessionEnd:
                                    *query = std::make_unique<SessionEndMessage>(
                                        dialog, WM_QUERYENDSESSION, 0);
                                    break;
                            }
                            mark.Send();
                        });
            script.When(
                row + ": the message taken",
                [&, kind = message.kind] {
                    return mark.Reached() && (kind != Kind::kSessionEnd || (*query)->Answered());
                },
                [&, row, kind = message.kind, runs = wait.runs, writes = wait.writes] {
                    if (kind == Kind::kSessionEnd) {
                        EXPECT_EQ((*query)->Answer(), static_cast<DWORD_PTR>(writes ? FALSE : TRUE))
                            << row;
                    }
                    if (kind == Kind::kCloseMain || kind == Kind::kCloseEvery) return;
                    // The close may already have ended a box; any other message came while
                    // the wait ran, or the row shows nothing.
                    EXPECT_TRUE(Script::AWaitRuns() || runs()) << row << ": the wait was over";
                });
            script.When(row + ": the wait's outcome", wait.over,
                        [&, row, aboutCloses, aboutAbove = wait.aboutAbove] {
                            EXPECT_EQ(WindowText(list()), name) << row << ": the printer changed";
                            EXPECT_EQ(resetBox(), nullptr) << row;
                            if (!aboutAbove) return;
                            EXPECT_EQ(about() == nullptr, aboutCloses) << row << ": About";
                            if (const HWND box = about())
                                vrk::testsupport::ClickScreenAt(GetDlgItem(box, IDOK));
                        });
            if (closes)
                script.When(
                    row + ": the exit question once the wait is over",
                    [] { return Script::ExitYes() != nullptr; },
                    [&, row, over = wait.over] {
                        EXPECT_TRUE(over()) << row << ": asked before the wait's outcome";
                        EXPECT_EQ(about(), nullptr) << row << ": asked over About";
                        AnswerNo();
                    });
        }
    script.When("the table done", [&] { return settledOn(kTestsPage); });
    EXPECT_EQ(Run(dialog, script), IDCANCEL);
    EXPECT_EQ(*questions, 0) << "exit questions no close asked for";
    EXPECT_EQ(AllTaken(*m_bus, other), 0u) << "the printer no one chose took requests";
}
