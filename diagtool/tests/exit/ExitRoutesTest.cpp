// Every way the program ends, against what it leaves behind: the exit button, Alt+X, a
// close from another program (of the main window, of every window of the program) and
// the session's end as the system ends it, each with a tested printer, a report being
// written, a report whose read fails, a firmware update, or a box open above a wait. The
// main dialog runs modally in this process against the SDK and a simulated printer on the
// simulated USB bus; the printer's own log, the settings in the registry and the report
// file tell what each way left.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "rules/TestsPageRules.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

using diagtest::CloseEveryWindowOfTheProgram;
using diagtest::PageItem;
using diagtest::Pane;
using diagtest::ReadFile;
using diagtest::Select;
using diagtest::StoredLastPrinter;
using diagtest::WindowsOfTheProgram;
using vrk::testsupport::Narrow;
using vrk::testsupport::WindowText;
using Script = MainDialogScript;

constexpr unsigned kStatusReadCommand = 0x06;
constexpr unsigned kResetCommand = 0x14;
constexpr unsigned kDiagSetCommand = 0x80;
const wchar_t kGuardedText[] =
    L"The paper transport has been running for more than 5 seconds. The motor has been "
    L"turned off.";

// What the printer, the registry and the report folder hold at one moment.
struct LeftBehind {
    unsigned resets = 0;
    // Its event log: whether its last event of a test (a setting or a mechanism item)
    // comes before its last warm reset.
    bool resetAfterTheTests = false;
    bool firmwareTaken = false;
    std::wstring storedPrinter;
    std::string events;  // for a failure's message
};

// Read off the UI thread: the task thread sends the program's window what it reads, and
// would wait for a window whose thread waits for the bus.
LeftBehind ReadLeftBehind(printersim::UsbBusPrinters& bus, const std::string& serial) {
    LeftBehind left;
    if (const auto taken = bus.requestsTaken(serial)) {
        const auto resets = taken->find(kResetCommand);
        left.resets = resets == taken->end() ? 0 : static_cast<unsigned>(resets->second);
    } else {
        ADD_FAILURE() << "the bus did not tell what " << serial << " took";
    }
    std::vector<std::string> events;
    EXPECT_TRUE(bus.control("events " + serial, &events)) << serial;
    long lastTest = -1, lastReset = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].find("Setting item") != std::string::npos ||
            events[i].find("Mechanism test item") != std::string::npos)
            lastTest = static_cast<long>(i);
        if (events[i].find("Warm reset") != std::string::npos) lastReset = static_cast<long>(i);
        if (events[i].find("Firmware download") != std::string::npos) left.firmwareTaken = true;
        left.events += events[i] + "\n";
    }
    left.resetAfterTheTests = lastReset > lastTest;
    left.storedPrinter = StoredLastPrinter();
    return left;
}

// The session's end as the system ends it, from a thread of its own: WM_QUERYENDSESSION to
// every top-level window of the program, then WM_ENDSESSION to each, TRUE when all agreed
// (what is left is read at once: the process ends when the last one returns), else FALSE.
class SessionEnd {
  public:
    SessionEnd(std::function<LeftBehind()> read) {
        m_thread = std::thread([this, read = std::move(read)] {
            const std::vector<HWND> windows = WindowsOfTheProgram();
            bool agreed = true;
            for (HWND window : windows) {
                DWORD_PTR answer = TRUE;
                if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                        SMTO_NORMAL, 600000, &answer) &&
                    answer == FALSE)
                    agreed = false;
            }
            for (HWND window : windows) {
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(window, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_LOGOFF,
                                    SMTO_NORMAL, 600000, &ignored);
            }
            if (agreed) m_left = read();
            m_agreed = agreed;
            m_done = true;
        });
    }
    ~SessionEnd() { m_thread.join(); }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;
    bool Done() const { return m_done; }
    bool Agreed() const { return m_agreed; }
    // Once done and agreed: what was left as the process ended.
    const LeftBehind& Left() const { return m_left; }

  private:
    LeftBehind m_left;
    std::atomic<bool> m_agreed{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

std::vector<std::filesystem::path> ReportsIn(const std::wstring& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
        if (item.is_regular_file() && item.path().extension() == ".txt")
            files.push_back(item.path());
    return files;
}

enum class Route { kExitButton, kAltX, kCloseMain, kCloseEvery, kSessionEnd };
const char* Describe(Route route) {
    switch (route) {
        case Route::kExitButton:
            return "the exit button";
        case Route::kAltX:
            return "Alt+X";
        case Route::kCloseMain:
            return "a close of the main window from another program";
        case Route::kCloseEvery:
            return "a close of every window of the program";
        case Route::kSessionEnd:
            return "the session's end";
    }
    return "";
}
constexpr Route kRoutes[] = {Route::kExitButton, Route::kAltX, Route::kCloseMain,
                             Route::kCloseEvery, Route::kSessionEnd};

enum class State { kTestedPrinter, kReport, kFailingReport, kFirmwareUpdate, kBoxAboveAWait };

class ExitRoutesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(diagtest::InitFramework());
        theApp.RegisterWindowClass();
        RegisterSdkAndConverter();
    }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        CString key;
        key.LoadString(IDS_SERVICE_MODE_KEY);
        m_serviceKey = key.str();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + L"diagtool-exit-" + std::to_wstring(GetCurrentProcessId());
        std::filesystem::create_directories(m_folder);
        m_rom = m_folder + L"\\m410.rom";
        std::ofstream(std::filesystem::path(m_rom), std::ios::binary) << std::string(8192, '\x5A');
    }

    void TearDown() override {
        m_bus.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, m_serviceKey.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        CoUninitialize();
    }

    void Plug(const std::string& options) {
        m_serial = printersim::UsbBusPrinters::uniqueSerial("X");
        m_name = std::wstring(m_serial.begin(), m_serial.end());
        m_bus = std::make_unique<printersim::UsbBusPrinters>(
            std::vector<std::string>{"serial=" + m_serial + options});
        ASSERT_TRUE(m_bus->ready()) << m_bus->error();
    }

    // One row: a fresh program with the state built, the way out taken while the state
    // holds (and again once it is over, when what the technician did was held by it),
    // then what the program left: the printer re-initialised when, and only when, tests
    // ran on it, the settings stored, a report written whole.
    void RunRow(State state, Route route);

    std::wstring m_serviceKey;
    std::wstring m_folder;
    std::wstring m_rom;
    std::string m_serial;
    std::wstring m_name;
    std::unique_ptr<printersim::UsbBusPrinters> m_bus;
};

void ExitRoutesTest::RunRow(State state, Route route) {
    const std::string row = std::string(Describe(route)) + " with " +
                            (state == State::kTestedPrinter    ? "a tested printer"
                             : state == State::kReport         ? "a report being written"
                             : state == State::kFailingReport  ? "a report whose read fails"
                             : state == State::kFirmwareUpdate ? "a firmware update"
                                                               : "a box open above a wait");
    SCOPED_TRACE(row);
    const bool tested = state == State::kTestedPrinter || state == State::kBoxAboveAWait;
    const bool report = state == State::kReport || state == State::kFailingReport;
    if (state == State::kFailingReport) {
        Plug(",ribbon=3,phase=50");
    } else if (!m_bus) {
        Plug(state == State::kFirmwareUpdate ? ",ribbon=3,phase=1000" : ",ribbon=3,phase=50");
    }
    if (HasFatalFailure()) return;
    RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
    theApp.LoadSettings();
    theApp.SetLastSelectedPrinter(CString(m_name));
    theApp.SetReportFilePath(CString(m_folder));
    for (const auto& file : ReportsIn(m_folder)) std::filesystem::remove(file);
    if (tested)
        ASSERT_EQ(vrk::RegKey().create(HKEY_CURRENT_USER, m_serviceKey, KEY_WRITE), ERROR_SUCCESS);
    else
        RegDeleteKeyW(HKEY_CURRENT_USER, m_serviceKey.c_str());
    const LeftBehind before = ReadLeftBehind(*m_bus, m_serial);

    AfxFileDialogScope files([&](OPENFILENAMEW& ofn, BOOL) {
        // The firmware page opens a file; the report saves one, under the name offered.
        if (state == State::kFirmwareUpdate) {
            wcsncpy_s(ofn.lpstrFile, ofn.nMaxFile, m_rom.c_str(), _TRUNCATE);
            ofn.nFileOffset = static_cast<WORD>(m_rom.rfind(L'\\') + 1);
        }
        return TRUE;
    });
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto item = [&](int page, int id) { return PageItem(dialog, page, id); };
    auto pressed = [&](int id) {
        return SendMessageW(item(kTestsPage, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
    };
    auto about = [] { return vrk::testsupport::FindDialogWith(IDC_ABOUT_PROGRAM); };
    auto late = [&](unsigned command, int ms) {
        ASSERT_TRUE(m_bus->control("fault " + m_serial + " late " + std::to_string(ms) + " " +
                                   std::to_string(command) + " 1"));
    };
    auto idle = [&] {
        return dialog.IsWindowVisible() &&
               WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) == m_name &&
               !Script::AWaitRuns() && GetCapture() == nullptr &&
               Script::AnyDialogAbove(dialog) == nullptr;
    };
    // Idle whatever the printer list shows (a printer that left is no longer listed).
    auto calm = [&] {
        return dialog.IsWindowVisible() && !Script::AWaitRuns() && GetCapture() == nullptr &&
               Script::AnyDialogAbove(dialog) == nullptr;
    };
    // The report's file ends with its end marker.
    auto reportOver = [&] {
        const auto reports = ReportsIn(m_folder);
        if (reports.size() != 1) return false;
        const std::string text = ReadFile(reports.front());
        return text.ends_with("- End - \r\n") || text.ends_with("- End - \n");
    };
    auto firmwareOver = [&] {
        return IsWindowVisible(item(kUpdateFirmwarePage, IDC_FW_RESULT_TEXT)) != FALSE;
    };
    auto guardOver = [&] {
        return Pane(dialog) == kGuardedText && !Script::AWaitRuns() && pressed(teststab::kPaperOff);
    };

    // The state, built as the technician builds it.
    script.When(
        "opened", [&] { return idle() && dialog.IsServiceMode() == tested; },
        [&] {
            SetForegroundWindow(dialog);
            if (tested) Select(dialog, kTestsPage);
            if (state == State::kFirmwareUpdate) Select(dialog, kUpdateFirmwarePage);
        });
    std::function<bool()> holds;  // the state holds, ready for the way out
    std::function<bool()> over;   // what the state was doing is over
    switch (state) {
        case State::kTestedPrinter:
            script.When(
                "the Tests page",
                [&] { return IsWindowVisible(item(kTestsPage, teststab::kPaperFwd)) && idle(); },
                [&] { vrk::testsupport::ClickScreenAt(item(kTestsPage, teststab::kPaperFwd)); });
            holds = [&] { return guardOver() && idle(); };
            over = [] { return true; };
            break;
        case State::kBoxAboveAWait:
            script.When(
                "the Tests page",
                [&] { return IsWindowVisible(item(kTestsPage, teststab::kPaperFwd)) && idle(); },
                [&] { vrk::testsupport::ClickScreenAt(item(kTestsPage, teststab::kPaperFwd)); });
            script.When(
                "the paper transport runs", [&] { return pressed(teststab::kPaperFwd) && idle(); },
                [&] {
                    late(kDiagSetCommand, 3000);
                    vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_ABOUT));
                });
            holds = [&] {
                return about() != nullptr && Script::AWaitRuns() && Pane(dialog) != kGuardedText;
            };
            over = guardOver;
            break;
        case State::kReport:
        case State::kFailingReport:
            script.When("settled", idle, [&] {
                late(kStatusReadCommand, 2500);
                vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_SAVE_REPORT));
            });
            holds = [&] { return Script::AWaitRuns() && !reportOver(); };
            over = reportOver;
            break;
        case State::kFirmwareUpdate:
            script.When(
                "the Update Firmware page",
                [&] { return IsWindowVisible(item(kUpdateFirmwarePage, IDC_FW_BROWSE)) && idle(); },
                [&] { PostMessageW(item(kUpdateFirmwarePage, IDC_FW_BROWSE), BM_CLICK, 0, 0); });
            script.When(
                "the file chosen",
                [&] {
                    return WindowText(item(kUpdateFirmwarePage, IDC_FW_FILE_NAME)) == L"m410.rom" &&
                           idle();
                },
                [&] { vrk::testsupport::ClickScreenAt(item(kUpdateFirmwarePage, IDC_FW_UPDATE)); });
            holds = [&] {
                return IsWindowVisible(item(kUpdateFirmwarePage, IDC_FW_WARNING)) &&
                       Script::AWaitRuns();
            };
            over = firmwareOver;
            break;
    }

    std::unique_ptr<SessionEnd> sessionEnd;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    auto readLeft = [this] { return ReadLeftBehind(*m_bus, m_serial); };
    auto take = [&] {
        switch (route) {
            case Route::kExitButton:
                vrk::testsupport::ClickScreenAt(GetDlgItem(dialog, IDC_EXIT));
                break;
            case Route::kAltX:
                vrk::testsupport::PressKeys({VK_MENU, 'X'});
                break;
            case Route::kCloseMain:
                dialog.PostMessage(WM_CLOSE);
                break;
            case Route::kCloseEvery:
                CloseEveryWindowOfTheProgram();
                break;
            case Route::kSessionEnd:
                sessionEnd = std::make_unique<SessionEnd>(readLeft);
                break;
        }
    };
    if (state == State::kFailingReport) {
        // The printer leaves while the report waits for its first read, which then fails.
        script.When("the report waits for the printer", holds, [&] {
            ASSERT_TRUE(m_bus->unplug(m_serial));
            take();
        });
    } else {
        script.When("the state holds", holds, take);
    }
    if (route == Route::kSessionEnd) {
        script.When(
            "the session's end answered", [&] { return sessionEnd->Done(); },
            [&] {
                // The failing report may have ended by then.
                const bool refused = state == State::kReport || state == State::kFirmwareUpdate;
                if (state != State::kFailingReport) {
                    EXPECT_EQ(sessionEnd->Agreed(), !refused)
                        << "refused only while something is written";
                }
                if (!sessionEnd->Agreed()) sessionEnd.reset();
            });
        // Refused: the technician lets the writing end, and the session is ended again.
        script.When(
            "the session over", [&] { return sessionEnd || (over() && calm()); },
            [&] {
                if (!sessionEnd) take();
            });
        script.When(
            "the session's end agreed to", [&] { return sessionEnd && sessionEnd->Done(); },
            [&] {
                EXPECT_TRUE(sessionEnd->Agreed());
                *ended = true;
                // The process ends now: every loop of the program goes with it.
                Script::EndEveryLoop(dialog, IDCANCEL);
            });
    } else {
        // Once what the state was doing is over, the way out is taken again when what the
        // technician did was held (a click or a key during a wait, the exit button beneath
        // a box), as the technician takes it again; a close waits for it and asks then.
        // The exit button clears the pane, which may be what told the state's end.
        auto overSeen = std::make_shared<bool>(false);
        script.When(
            "the state over, or the exit question",
            [&, overSeen] {
                if (Script::ExitYes()) return true;
                if (!over()) return false;
                *overSeen = true;
                // About is the technician's to close, and the technician closes it.
                if (about()) {
                    vrk::testsupport::PressKey(VK_ESCAPE);
                    return false;
                }
                return calm();
            },
            [&] {
                if (Script::ExitYes()) return;
                if (route == Route::kCloseMain || route == Route::kCloseEvery) return;
                SetForegroundWindow(dialog);
                take();
            });
        script.When(
            "the exit question", [] { return Script::ExitYes() != nullptr; },
            [&, overSeen] {
                EXPECT_TRUE(*overSeen || over()) << "asked while the state still holds";
                EXPECT_EQ(about(), nullptr) << "asked over About";
                *ended = true;
                vrk::testsupport::ClickScreenAt(Script::ExitYes());
            });
    }
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    ASSERT_TRUE(*ended);

    LeftBehind left;
    if (route == Route::kSessionEnd) {
        left = sessionEnd->Left();
    } else {
        std::thread reader([&] { left = readLeft(); });
        reader.join();
    }
    if (state == State::kFailingReport) {
        EXPECT_EQ(left.storedPrinter, m_name);
    } else {
        EXPECT_EQ(left.resets - before.resets, tested ? 1u : 0u) << "resets as the program ended";
        if (tested) {
            EXPECT_TRUE(left.resetAfterTheTests) << "a test's command after the reset:\n"
                                                 << left.events;
        }
        EXPECT_EQ(left.storedPrinter, m_name) << "the settings as the program ended";
    }
    if (state == State::kFirmwareUpdate) {
        EXPECT_TRUE(left.firmwareTaken);
    }
    if (report) {
        const auto reports = ReportsIn(m_folder);
        ASSERT_EQ(reports.size(), 1u);
        const std::string text = ReadFile(reports.front());
        EXPECT_NE(text.find("Printer serial no: " + m_serial), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("- End - \r\n") || text.ends_with("- End - \n")) << text;
        EXPECT_EQ(text.find("Error writing to report file") != std::string::npos,
                  state == State::kFailingReport)
            << text;
    }
    if (state == State::kFailingReport) m_bus.reset();
}

}  // namespace

TEST_F(ExitRoutesTest, EveryWayOutLeavesATestedPrinterAsTheExitDoes) {
    for (Route route : kRoutes) RunRow(State::kTestedPrinter, route);
}

TEST_F(ExitRoutesTest, EveryWayOutWithABoxAboveAWaitLeavesThePrinterAsTheExitDoes) {
    for (Route route : kRoutes) RunRow(State::kBoxAboveAWait, route);
}

TEST_F(ExitRoutesTest, EveryWayOutDuringAReportLeavesItWrittenWhole) {
    for (Route route : kRoutes) RunRow(State::kReport, route);
}

TEST_F(ExitRoutesTest, EveryWayOutAfterAReportWhoseReadFailed) {
    for (Route route : kRoutes) RunRow(State::kFailingReport, route);
}

TEST_F(ExitRoutesTest, EveryWayOutDuringAFirmwareUpdateLetsItEnd) {
    for (Route route : kRoutes) RunRow(State::kFirmwareUpdate, route);
}
