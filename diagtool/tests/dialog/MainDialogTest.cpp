// The main dialog run modally in this process, as the program runs it, against
// the SDK server and simulated printers on the simulated USB bus. A script on a
// timer of this thread acts as the user: it waits for what the dialog shows and
// then clicks, types or changes the printer, inside whatever modal loop runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ServicePassword.h"
#include "app/TallwindDiagTool.h"
#include "app/UserSettings.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/MainDialogScript.h"
#include "diagtool/tests/support/ReportGolden.h"
#include "main/TallwindDiagToolDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "res/pages_ids.h"
#include "rules/TestsPageRules.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

// The text colours by meaning: green for good states and success, red for faults and errors, blue
// for information and movement, black for plain text. The tests look for them in the drawn pixels.
constexpr COLORREF kGreen = RGB(0, 125, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

using vrk::testsupport::DrawsIn;
using vrk::testsupport::FindDescendant;
using vrk::testsupport::Narrow;
using vrk::testsupport::Pixels;
using vrk::testsupport::PressKey;
using vrk::testsupport::PressKeys;
using vrk::testsupport::ProgramFolder;
using vrk::testsupport::WindowText;
using Script = MainDialogScript;

// A screenshot of a window, as a 24-bit BMP test artefact.
void SaveScreenshot(HWND window, const std::wstring& name) {
    int w = 0;
    int h = 0;
    const std::vector<COLORREF> pixels = Pixels(window, &w, &h);
    CreateDirectoryW(DIAG_ARTIFACT_DIR, nullptr);
    const std::wstring path = std::wstring(DIAG_ARTIFACT_DIR) + L"\\" + name + L".bmp";
    // Rows of a BMP are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes
    // 16. The padding stays zero from the vector's initialisation.
    const int stride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    // A negative height means that the rows run from top to bottom, the order in which the loop
    // below writes them.
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * h);
    std::vector<BYTE> data(static_cast<size_t>(stride * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = pixels[static_cast<size_t>(y * w + x)];
            BYTE* p = &data[static_cast<size_t>(y * stride + x * 3)];
            // A BMP pixel is stored as blue, green, red, so the parts of the COLORREF are written
            // one by one.
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
        }
    const vrk::UniqueHandle out(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // A failure here leaves only this function; the script step that asked for the screenshot goes
    // on.
    ASSERT_TRUE(out);
    DWORD written = 0;
    WriteFile(out.get(), &file, sizeof file, &written, nullptr);
    WriteFile(out.get(), &header, sizeof header, &written, nullptr);
    WriteFile(out.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

// A visible window of this thread, other than the main dialog, that has a control
// with this id (or this caption when the id is 0).
HWND FindDialog(HWND main, int controlId, const wchar_t* caption = nullptr) {
    // When a caption is given the id is not looked at. The result is null while no window matches,
    // so the script steps can poll this both for a dialog's arrival and for its end.
    return vrk::testsupport::FindThreadWindow([&](HWND window) {
        return window != main &&
               (caption ? WindowText(window) == caption : GetDlgItem(window, controlId) != nullptr);
    });
}

// Reads the window's own style bit. IsWindowVisible would also ask the parents, and so report a
// control as hidden just because its tab page is not the one shown.
bool HasVisibleStyle(HWND window) {
    return window && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Prepares what a run of the dialog needs: the framework and window class once per process, the
// SDK server for each suite, and COM, the registry settings and the SDK's logging option for each
// test. The dialog is a local of the test while the simulated bus belongs to the fixture, so the
// dialog is gone before its printers are.
class MainDialogTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // KeyboardTest inherits this function and gtest calls it for each suite, so the flag keeps
        // the framework and the window class from being set up twice in one process.
        static bool initialised = false;
        if (!initialised) {
            ASSERT_TRUE(diagtest::InitFramework());
            // The main dialog's template names the program's window class.
            ASSERT_TRUE(theApp.RegisterWindowClass());
            initialised = true;
        }
        ASSERT_EQ(RegisterServer(DIAG_TWPM380_PATH), S_OK);
    }

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // Deleted before the test as well as after it, since a run that stopped midway does not
        // reach TearDown. LoadSettings below then starts from an empty key.
        RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
        // The SDK keeps its logging option for every client of the machine, and
        // a run that stopped midway may have left it on: each test starts with it
        // off, as a fresh installation has it.
        vrk::ComPtr<IPrinter> sdk;
        ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                                   reinterpret_cast<void**>(sdk.put())),
                  S_OK);
        OperationResult result;
        ASSERT_EQ(CTallwindDiagToolPrinterUtils(sdk.get(), ProgramFolder())
                      .ApplyLoggingOptions(false, result),
                  0)
            << Narrow(result.text.str());
        theApp.SetAppPath(ProgramFolder());
        theApp.LoadSettings();
    }

    void TearDown() override {
        // The printers are removed first, and then each serial is awaited until it is no longer
        // listed, so that the next test does not find a printer of this one. COM is left last.
        m_bus.reset();
        for (const std::string& serial : m_serials) EXPECT_TRUE(WaitUntilUnlisted(serial));
        RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
        CoUninitialize();
    }

    // Printers S1, S2... with unique serials; returns their names.
    std::vector<std::wstring> Plug(std::vector<std::string> stems,
                                   const std::string& options = "") {
        std::vector<std::string> printerOptions;
        std::vector<std::wstring> names;
        for (const std::string& stem : stems) {
            // The same index leads to the same printer in both lists: names[0] is the wide form
            // the dialog shows, m_serials[0] the narrow form the bus commands take.
            const std::string serial = printersim::UsbBusPrinters::uniqueSerial(stem);
            m_serials.push_back(serial);
            names.emplace_back(serial.begin(), serial.end());
            // The options are appended as they are, so they must begin with a comma: ",phase=1500"
            // makes "serial=...,ribbon=3,phase=1500".
            printerOptions.push_back("serial=" + serial + ",ribbon=3" + options);
        }
        // A test plugs all its printers in one call, because a second call would replace the bus
        // and the printers on it.
        m_bus = std::make_unique<printersim::UsbBusPrinters>(printerOptions);
        EXPECT_TRUE(m_bus->ready()) << m_bus->error();
        return names;
    }

    static HWND Item(CTallwindDiagToolDlg& dialog, int id) { return GetDlgItem(dialog, id); }
    // Shown, and the task thread's first word (the logging state) is in the pane,
    // so it cannot replace what a step shows next.
    static bool Started(CTallwindDiagToolDlg& dialog) {
        return dialog.IsWindowVisible() && dialog.GetTaskThreadId() != 0 &&
               !WindowText(GetDlgItem(dialog, IDC_MESSAGE_PANE)).empty();
    }
    static std::wstring ItemText(CTallwindDiagToolDlg& dialog, int id) {
        return WindowText(Item(dialog, id));
    }
    static void Click(CTallwindDiagToolDlg& dialog, int id) {
        // Posted, not sent: the script step returns first and the click is handled by whichever
        // modal loop is running. A sent click that opens a modal dialog would hold the step until
        // that dialog closed.
        PostMessageW(Item(dialog, id), BM_CLICK, 0, 0);
    }

    std::unique_ptr<printersim::UsbBusPrinters> m_bus;
    std::vector<std::string> m_serials;
};

std::wstring SettingText(const wchar_t* name) {
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey, name, RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// Takes one printer through an open door, an empty ribbon, empty paper and a print, and then
// through both answers to the exit question. The action of each step causes what the next step
// waits for, so the steps cannot be reordered one by one.
TEST_F(MainDialogTest, StatusPanelFollowsThePrinterThroughFaultsAndTheProgramExitsCleanly) {
    // Each print's phases last long enough for a polling cycle to see them.
    const std::wstring s = Plug({"S"}, ",phase=1500")[0];
    theApp.SetLastSelectedPrinter(CString(s));
    CTallwindDiagToolDlg dialog(theApp);
    ASSERT_EQ(dialog.GetPrinterCreationResult(), S_OK);
    // The calls below only line up the steps; they run on the timer once script.Run has started
    // the modal loop. The lambdas refer to locals of the test, so whatever they use must live
    // until Run returns.
    Script script(dialog);
    const std::string serial = m_serials[0];
    auto fieldIs = [&](int id, const std::wstring& text) { return ItemText(dialog, id) == text; };

    script.When(
        "S opened and shown",
        [&] {
            return Started(dialog) && fieldIs(IDC_COMBO_PRTR_SN, s) &&
                   dialog.GetTaskThreadId() != 0;
        },
        [&] {
            EXPECT_EQ(ItemText(dialog, IDC_STATUS_PANEL), L"&Open Status >");
            Click(dialog, IDC_STATUS_PANEL);
        });
    // Waits for several fields at once, because the action then reads further ones a single time,
    // without waiting for them.
    script.When(
        "the panel polls",
        [&] {
            return fieldIs(IDC_STATUS_CAPTION, L"Printer status") &&
                   fieldIs(IDC_PRINTER_STATE, L"Ready") && fieldIs(IDC_DOOR_ALARM, L"Closed") &&
                   fieldIs(IDC_RIBBON_REMAINING, L"100");
        },
        [&] {
            EXPECT_EQ(ItemText(dialog, IDC_STATUS_PANEL), L"< Cl&ose Status");
            EXPECT_EQ(ItemText(dialog, IDC_PAPER_REMAINING), L"100");
            EXPECT_EQ(ItemText(dialog, IDC_COLOR_DETECTION), L"OK");
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_DOOR_ALARM), kGreen));
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_COLOR_DETECTION), kGreen));
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_STATUS_CAPTION), kBlack));
            SaveScreenshot(dialog, L"main-dialog-ready");
            // The fault is raised at the simulated printer and nothing is clicked, so the next
            // step can only be reached by the panel's own polling.
            EXPECT_TRUE(m_bus->control("fault " + serial + " cover-open on"));
        });
    script.When(
        "the door opens",
        [&] {
            return fieldIs(IDC_DOOR_ALARM, L"Open") && fieldIs(IDC_PRINTER_STATE, L"Error") &&
                   fieldIs(IDC_MESSAGE_PANE, L"ERROR: The printer's door is open.");
        },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_DOOR_ALARM), kRed));
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_MESSAGE_PANE), kRed));
            SaveScreenshot(dialog, L"main-dialog-door-open");
            EXPECT_TRUE(m_bus->control("fault " + serial + " cover-open off"));
        });
    script.When(
        "the door closes",
        [&] { return fieldIs(IDC_DOOR_ALARM, L"Closed") && fieldIs(IDC_PRINTER_STATE, L"Ready"); },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_DOOR_ALARM), kGreen));
            // The error stays until something clears the pane.
            EXPECT_EQ(ItemText(dialog, IDC_MESSAGE_PANE), L"ERROR: The printer's door is open.");
            EXPECT_TRUE(m_bus->control("fault " + serial + " ribbon-out on"));
        });
    // The action lifts the ribbon fault and raises the paper fault together. That is why the next
    // condition asks for both, paper empty and ribbon back to OK: either alone could be met by a
    // panel that is half updated.
    script.When(
        "the ribbon runs out", [&] { return fieldIs(IDC_RIBBON_ROLL, L"Empty"); },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_RIBBON_ROLL), kRed));
            EXPECT_TRUE(m_bus->control("fault " + serial + " ribbon-out off"));
            EXPECT_TRUE(m_bus->control("fault " + serial + " paper-out on"));
        });
    script.When(
        "the paper runs out",
        [&] { return fieldIs(IDC_PAPER_ROLL, L"Empty") && fieldIs(IDC_RIBBON_ROLL, L"OK"); },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_PAPER_ROLL), kRed));
            EXPECT_EQ(ItemText(dialog, IDC_PAPER_REMAINING), L"0");
            EXPECT_TRUE(m_bus->control("fault " + serial + " paper-out off"));
        });
    script.When(
        "paper back", [&] { return fieldIs(IDC_PAPER_ROLL, L"OK"); },
        [&] {
            // The job goes straight to the task thread, past the Printing page. The envelope
            // carries a copy of the record, so this local may end with the step.
            PrintJobRecord print;
            print.sourceId = 1;
            print.copies = 1;
            EXPECT_TRUE(PostTaskRequest<WM_PRINT_TEST_PRINT_TASK>(dialog.GetTaskThreadId(), nullptr,
                                                                  print));
        });
    // "Moving" is a passing state. It is seen only because each phase of the print lasts 1500 ms;
    // with phases shorter than a polling cycle this step could wait in vain.
    script.When(
        "the mechanism moves while printing", [&] { return fieldIs(IDC_RIBBON_SUPPLY, L"Moving"); },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_RIBBON_SUPPLY), kBlue));
            SaveScreenshot(dialog, L"main-dialog-printing");
        });
    // "No" keeps the program; "Yes" ends it.
    script.Then("close", [&] { dialog.PostMessage(WM_CLOSE); });
    script.When(
        "the exit question", [&] { return FindDialog(dialog, IDC_EXIT_NO) != nullptr; },
        [&] {
            PostMessageW(GetDlgItem(FindDialog(dialog, IDC_EXIT_NO), IDC_EXIT_NO), BM_CLICK, 0, 0);
        });
    script.When(
        "the question gone", [&] { return FindDialog(dialog, IDC_EXIT_NO) == nullptr; },
        [&] { EXPECT_TRUE(dialog.IsWindowVisible()); });
    script.Exit(dialog);

    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    // The thread must have ended by the time the modal run returns, while the dialog object still
    // exists. An id of 0 means that no request can be addressed to it any more.
    EXPECT_TRUE(dialog.HasTaskThreadEnded());
    EXPECT_EQ(dialog.GetTaskThreadId(), 0u);
    EXPECT_EQ(SettingText(L"LastSelectedPrinter"), s);
}

// Losing the printer while the panel polls suspends polling and empties the fields. The first
// Refresh finds the printer missing and clears the selection; the second one, after it is plugged
// in again, opens it without a choice from the list.
TEST_F(MainDialogTest, UnpluggedPrinterSuspendsPollingUntilItIsBackAndRefreshed) {
    const std::wstring s = Plug({"U"})[0];
    const std::string serial = m_serials[0];
    theApp.SetLastSelectedPrinter(CString(s));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto fieldIs = [&](int id, const std::wstring& text) { return ItemText(dialog, id) == text; };
    script.When(
        "S opened", [&] { return Started(dialog) && fieldIs(IDC_COMBO_PRTR_SN, s); },
        [&] { Click(dialog, IDC_STATUS_PANEL); });
    script.When(
        "polling", [&] { return fieldIs(IDC_DOOR_ALARM, L"Closed"); },
        [&] { EXPECT_TRUE(m_bus->unplug(serial)); });
    const std::wstring hint = L"Click 'Refresh' to resume polling printer status.";
    script.When(
        "polling suspended",
        [&] {
            const std::wstring pane = ItemText(dialog, IDC_MESSAGE_PANE);
            // Only the end of the pane is compared, as other text stands before the hint. The size
            // check comes first: with a shorter pane the unsigned subtraction would wrap round and
            // substr would throw.
            return fieldIs(IDC_STATUS_CAPTION, L"Printer status suspended") &&
                   pane.size() > hint.size() && pane.substr(pane.size() - hint.size()) == hint;
        },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_STATUS_CAPTION), kRed));
            EXPECT_EQ(ItemText(dialog, IDC_DOOR_ALARM), L"");
            EXPECT_EQ(ItemText(dialog, IDC_COLOR_DETECTION), L"");
            Click(dialog, IDC_REFRESH);
        });
    script.When(
        "the printer is missed",
        [&] { return fieldIs(IDC_MESSAGE_PANE, L"ERROR: Communication lost with printer " + s); },
        [&] {
            // The selection has to be empty here, so that finding the serial again in the next
            // step proves the printer was reopened.
            EXPECT_EQ(ItemText(dialog, IDC_COMBO_PRTR_SN), L"");
            EXPECT_TRUE(m_bus->plug(serial));
            Click(dialog, IDC_REFRESH);
        });
    script.When("reopened and polling again", [&] {
        return fieldIs(IDC_COMBO_PRTR_SN, s) && fieldIs(IDC_STATUS_CAPTION, L"Printer status") &&
               fieldIs(IDC_DOOR_ALARM, L"Closed") && fieldIs(IDC_PRINTER_STATE, L"Ready");
    });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    EXPECT_TRUE(dialog.HasTaskThreadEnded());
}

// No printer is plugged and the remembered name matches none. The start must forget that name, so
// the exit saves an empty text and not the old name.
TEST_F(MainDialogTest, WithoutAPrinterNothingIsOpenedAndRefreshSaysSo) {
    theApp.SetLastSelectedPrinter(CString(L"GONE"));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    script.When(
        "shown", [&] { return Started(dialog); },
        [&] {
            EXPECT_EQ(SendMessageW(Item(dialog, IDC_COMBO_PRTR_SN), CB_GETCOUNT, 0, 0), 0);
            EXPECT_EQ(dialog.GetSelectedPrinterName(), CString());
            EXPECT_EQ(theApp.GetLastSelectedPrinter(), CString());
            Click(dialog, IDC_REFRESH);
        });
    std::vector<std::pair<DWORD, DWORD>> beeps;
    // The seam records each beep as frequency and duration in place of a sound. It is set up
    // before script.Run and lasts until the end of the test, so it covers the whole run.
    AfxBeepScope beepSeam([&](DWORD frequency, DWORD duration) {
        beeps.emplace_back(frequency, duration);
        return TRUE;
    });
    script.When(
        "refresh answered",
        [&] { return ItemText(dialog, IDC_MESSAGE_PANE) == L"ERROR: No printer selected."; },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_MESSAGE_PANE), kRed));
            EXPECT_EQ(beeps, (std::vector<std::pair<DWORD, DWORD>>{{800, 80}}));
            // The pane's rules as the pages meet them: an error stays until a
            // clear or another error, each kind in its colour.
            struct Case {
                const wchar_t* text;
                MessageKind kind;
                const wchar_t* shown;
                COLORREF colour;
            };
            // The rows run in order on one pane, and each builds on the one before. The info and
            // the alert leave the first error standing, the second error replaces it, and the
            // clear empties the pane whatever its text says. Only then does an info show. The
            // unknown kind 7 changes neither text nor colour.
            const Case cases[] = {
                {L"first error", MSGKIND_ERROR, L"first error", kRed},
                {L"an info", MSGKIND_INFO, L"first error", kRed},
                {L"an alert", MSGKIND_ALERT, L"first error", kRed},
                {L"second error", MSGKIND_ERROR, L"second error", kRed},
                {L"ignored", MSGKIND_CLEAR, L"", kBlack},
                {L"an info", MSGKIND_INFO, L"an info", kBlue},
                {L"a success", MSGKIND_SUCCESS, L"a success", kGreen},
                {L"no such kind", static_cast<MessageKind>(7), L"a success", kGreen},
            };
            for (const Case& c : cases) {
                dialog.ShowMessage(CString(c.text), c.kind);
                EXPECT_EQ(ItemText(dialog, IDC_MESSAGE_PANE), c.shown) << Narrow(c.text);
                // An empty pane has no text whose colour could be looked for.
                if (*c.shown) {
                    EXPECT_TRUE(DrawsIn(Item(dialog, IDC_MESSAGE_PANE), c.colour));
                }
            }
            // By string id: the text already shown changes nothing; errors beep.
            dialog.ShowMessageId(IDS_NO_PRINTERS_FOUND, MSGKIND_INFO);
            dialog.ShowMessageId(IDS_NO_PRINTERS_FOUND, MSGKIND_ERROR);
            EXPECT_EQ(ItemText(dialog, IDC_MESSAGE_PANE), L"No printers found.");
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_MESSAGE_PANE), kBlue));
            // One beep came from Refresh and one from the error shown by id. The errors passed to
            // ShowMessage above made none. The second beep sounds although the text was already
            // there and kept its blue.
            EXPECT_EQ(beeps.size(), 2u);
        });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    EXPECT_EQ(SettingText(L"LastSelectedPrinter"), L"");
}

TEST_F(MainDialogTest, OfTwoPrintersTheLastSelectedIsOpenedAndCanBeReset) {
    // A reset initialises for six phases.
    const std::vector<std::wstring> names = Plug({"A", "B"}, ",phase=300");
    // The printer that comes second is the remembered one, so opening simply the first in the list
    // would not pass.
    theApp.SetLastSelectedPrinter(CString(names[1]));
    CTallwindDiagToolDlg dialog(theApp);
    dialog.SetResetTimeout(10 * 60 * 1000);  // the simulated printer's reset is quick
    Script script(dialog);
    bool resetDialogSeen = false;
    script.When(
        "B opened",
        [&] { return Started(dialog) && ItemText(dialog, IDC_COMBO_PRTR_SN) == names[1]; },
        [&] {
            // The search starts at the top with -1 and compares whole entries. Both printers must
            // be listed, though only one is open.
            for (const std::wstring& name : names)
                EXPECT_NE(
                    SendMessageW(Item(dialog, IDC_COMBO_PRTR_SN), CB_FINDSTRINGEXACT,
                                 static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str())),
                    CB_ERR);
            EXPECT_EQ(dialog.GetSelectedPrinterName(), CString(names[1]));
            Click(dialog, IDC_RESET_PRINTER);
        });
    script.When(
        "the reset dialog",
        [&] { return FindDialog(dialog, 0, L"Initializing Printer") != nullptr; },
        [&] {
            resetDialogSeen = true;
            HWND reset = FindDialog(dialog, 0, L"Initializing Printer");
            EXPECT_EQ(WindowText(GetDlgItem(reset, IDC_RESET_PRINTER_TEXT)),
                      L"Printer initializing.\n\nMay take 60 seconds, please wait...");
            // Escape does not end it.
            PostMessageW(reset, WM_KEYDOWN, VK_ESCAPE, 0);
        });
    script.When(
        "initialised",
        [&] { return ItemText(dialog, IDC_MESSAGE_PANE) == L"Printer initialization complete."; },
        [&] {
            EXPECT_TRUE(DrawsIn(Item(dialog, IDC_MESSAGE_PANE), kGreen));
            EXPECT_EQ(ItemText(dialog, IDC_COMBO_PRTR_SN), names[1]);
        });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    // Shows that the success text came by way of the reset dialog and that its step was really
    // run.
    EXPECT_TRUE(resetDialogSeen);
    EXPECT_EQ(SettingText(L"LastSelectedPrinter"), names[1]);
}

// The printer's own event history, as the simulated printer keeps it.
std::string EventsOf(printersim::UsbBusPrinters& bus, const std::string& serial) {
    std::vector<std::string> lines;
    // A failed command is recorded as a test failure here. Without that, the empty text would look
    // to the callers like a history without a reset.
    EXPECT_TRUE(bus.control("events " + serial, &lines));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Choosing a printer by keyboard must open it and do nothing else. The test therefore watches for
// the reset dialog while it waits, and afterwards reads the event history of both printers for a
// reset that showed no window.
TEST_F(MainDialogTest, TheNextPrinterChosenByKeyboardIsOpenedAndNoPrinterIsReset) {
    const std::vector<std::wstring> names = Plug({"A", "B"});
    theApp.SetLastSelectedPrinter(CString(names[0]));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    const auto list = [&dialog] { return Item(dialog, IDC_COMBO_PRTR_SN); };
    bool resetAsked = false;
    script.When(
        "A opened",
        [&] {
            return Started(dialog) && ItemText(dialog, IDC_COMBO_PRTR_SN) == names[0] &&
                   ItemText(dialog, IDC_PRINTER_STATE) == L"Ready";
        },
        [&] {
            SetForegroundWindow(dialog);
            // The focus starts on another control, so it is the Alt+P below that has to bring it
            // to the printer list before Down is pressed.
            SetFocus(Item(dialog, IDC_EXIT));
            // Down on the closed list chooses the next printer, as the platform's
            // lists commit, and opens it.
            PressKeys({VK_MENU, 'P'});
            PressKey(VK_DOWN);
        });
    script.When(
        "a printer opened, or one reset",
        [&] {
            // Remembers the reset dialog once it has been seen. The condition ends only when no
            // dialog is open, and by then the window itself can no longer be found. Accepting this
            // wrong outcome as an end lets the step fail at its check instead of waiting for a
            // printer that is never opened.
            resetAsked = resetAsked || FindDialog(dialog, 0, L"Initializing Printer") != nullptr;
            return Script::AnyDialogAbove(dialog) == nullptr &&
                   !SendMessageW(list(), CB_GETDROPPEDSTATE, 0, 0) &&
                   ((ItemText(dialog, IDC_COMBO_PRTR_SN) == names[1] &&
                     ItemText(dialog, IDC_PRINTER_STATE) == L"Ready") ||
                    resetAsked);
        },
        [&] {
            EXPECT_FALSE(resetAsked);
            EXPECT_EQ(ItemText(dialog, IDC_COMBO_PRTR_SN), names[1]);
            EXPECT_EQ(dialog.GetSelectedPrinterName(), CString(names[1]));
            EXPECT_EQ(SendMessageW(list(), CB_GETCOUNT, 0, 0), 2);
            for (const std::string& serial : m_serials)
                EXPECT_EQ(EventsOf(*m_bus, serial).find("reset"), std::string::npos)
                    << serial << ":\n"
                    << EventsOf(*m_bus, serial);
        });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    EXPECT_EQ(SettingText(L"LastSelectedPrinter"), names[1]);
}

// Clicks the check box twice and checks each switch in two places: in the reply the pane shows,
// and in the option as a second SDK client reads it.
TEST_F(MainDialogTest, LogToFileSwitchesTheSdkOptionBothWays) {
    const std::wstring s = Plug({"L"})[0];
    theApp.SetLastSelectedPrinter(CString(s));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    // The SDK's option as another client reads it.
    vrk::ComPtr<IPrinter> probe;
    ASSERT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                               reinterpret_cast<void**>(probe.put())),
              S_OK);
    // Reads through an IPrinter object of its own, not through the dialog's, so a change that
    // stayed inside the dialog would not be seen here.
    auto sdkLogging = [&] {
        CTallwindDiagToolPrinterUtils reader(probe.get(), CString());
        bool enabled = false;
        uint32_t size = 0;
        CString folder;
        OperationResult result;
        EXPECT_EQ(reader.ReadLoggingOptions(enabled, size, folder, result), 0);
        return enabled;
    };
    // The starting state is read, not assumed. Everything below is expressed through it, so the
    // test holds for either direction of the first click.
    const bool before = sdkLogging();
    std::vector<std::wstring> texts;
    script.When(
        "opened",
        [&] {
            return Started(dialog) && ItemText(dialog, IDC_COMBO_PRTR_SN) == s &&
                   !ItemText(dialog, IDC_MESSAGE_PANE).empty();
        },
        [&] {
            EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LOG_TO_FILE) == BST_CHECKED, before);
            Click(dialog, IDC_LOG_TO_FILE);
        });
    // Each step waits for the reply of its own click: a pane text left by another
    // reply, seen while the first switch is still on its way, would click again
    // before the first reply has set the check box.
    const auto showsSwitchTo = [&](bool on) {
        const std::wstring pane = ItemText(dialog, IDC_MESSAGE_PANE);
        static constexpr std::wstring_view kOn = L"Logging enabled.";
        // For "on" only the beginning is compared, since the log folder follows it. For "off" the
        // whole text must match.
        return on ? std::wstring_view(pane).substr(0, kOn.size()) == kOn
                  : pane == L"Logging is off.";
    };
    script.When(
        "switched", [&] { return showsSwitchTo(!before) && sdkLogging() != before; },
        [&] {
            texts.push_back(ItemText(dialog, IDC_MESSAGE_PANE));
            Click(dialog, IDC_LOG_TO_FILE);
        });
    script.When(
        "switched back", [&] { return showsSwitchTo(before) && sdkLogging() == before; },
        [&] { texts.push_back(ItemText(dialog, IDC_MESSAGE_PANE)); });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
    ASSERT_EQ(texts.size(), 2u);
    // texts[0] is the reply to the first click. With logging off at the start that is the
    // "enabled" text, and texts[1] the "off" text; with logging on it is the other way round.
    const std::wstring on = before ? texts[1] : texts[0];
    const std::wstring off = before ? texts[0] : texts[1];
    EXPECT_EQ(on.rfind(L"Logging enabled. Log file folder:", 0), 0u) << Narrow(on);
    EXPECT_EQ(off, L"Logging is off.");
}

// Adds what tests with key combinations leave behind. The keyboard state belongs to the thread and
// outlives a test, so all keys are released. The service mode key is deleted too, since a dialog
// started while it exists is in service mode from the beginning.
class KeyboardTest : public MainDialogTest {
  protected:
    void TearDown() override {
        BYTE released[256] = {};
        SetKeyboardState(released);
        RegDeleteKeyW(HKEY_CURRENT_USER, LoadServiceModeKey().c_str());
        MainDialogTest::TearDown();
    }
    static std::wstring LoadServiceModeKey() {
        CString key;
        key.LoadString(IDS_SERVICE_MODE_KEY);
        return key.str();
    }
    // Ctrl+Alt+S as the keyboard gives it to the focused window.
    static void PressServiceModeKeys(HWND focus) {
        // A set high bit, 0x80, means that the key is down. Accelerators take Ctrl and Alt from
        // this thread state and not from the message, so posting the message alone would not be
        // enough. The keys stay down until the caller sets a released state.
        BYTE pressed[256] = {};
        pressed[VK_CONTROL] = pressed[VK_LCONTROL] = pressed[VK_MENU] = pressed[VK_LMENU] = 0x80;
        SetKeyboardState(pressed);
        // 0x20000000 is bit 29 of the key data, which says that Alt is held.
        PostMessageW(focus, WM_SYSKEYDOWN, 'S', 0x20000000);
    }
};

// In an ordinary dialog Escape means Cancel and Enter presses the default button. Here both must
// leave the window open, whether the focus is in the message pane or in an edit of a page, while
// Enter on a focused button still clicks that button.
TEST_F(KeyboardTest, EscapeAndEnterNeverEndTheProgramAndDownOpensTheList) {
    const std::wstring s = Plug({"K"})[0];
    theApp.SetLastSelectedPrinter(CString(s));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    script.When(
        "opened", [&] { return Started(dialog) && ItemText(dialog, IDC_COMBO_PRTR_SN) == s; },
        [&] {
            SetFocus(Item(dialog, IDC_MESSAGE_PANE));
            PostMessageW(Item(dialog, IDC_MESSAGE_PANE), WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageW(Item(dialog, IDC_MESSAGE_PANE), WM_KEYDOWN, VK_RETURN, 0);
            // Enter in an edit of a service page neither.
            const HWND pageEdit = FindDescendant(dialog, IDC_ID_PRINTER_SN);
            EXPECT_NE(pageEdit, nullptr);
            PostMessageW(pageEdit, WM_KEYDOWN, VK_RETURN, 0);
        });
    // A timer comes after the keys posted before it.
    script.Then("Enter on a focused button clicks it", [&] {
        EXPECT_TRUE(dialog.IsWindowVisible());
        // The panel is still closed, so none of the Enter keys posted before has clicked its
        // button. The change in the next step is then due to the Enter sent here.
        EXPECT_EQ(ItemText(dialog, IDC_STATUS_PANEL), L"&Open Status >");
        SetFocus(Item(dialog, IDC_STATUS_PANEL));
        PostMessageW(Item(dialog, IDC_STATUS_PANEL), WM_KEYDOWN, VK_RETURN, 0);
    });
    script.When(
        "the panel opened by Enter",
        [&] { return ItemText(dialog, IDC_STATUS_PANEL) == L"< Cl&ose Status"; },
        [&] {
            EXPECT_TRUE(dialog.IsWindowVisible());
            SetFocus(Item(dialog, IDC_COMBO_PRTR_SN));
            PostMessageW(Item(dialog, IDC_COMBO_PRTR_SN), WM_KEYDOWN, VK_F4, 0);
        });
    script.When(
        "the list dropped",
        [&] { return SendMessageW(Item(dialog, IDC_COMBO_PRTR_SN), CB_GETDROPPEDSTATE, 0, 0); },
        [&] { SendMessageW(Item(dialog, IDC_COMBO_PRTR_SN), CB_SHOWDROPDOWN, FALSE, 0); });
    // Closing the list without another choice leaves the same printer selected, and it must be
    // open and ready again.
    script.When(
        "S reopened from the list",
        [&] {
            return ItemText(dialog, IDC_COMBO_PRTR_SN) == s &&
                   ItemText(dialog, IDC_PRINTER_STATE) == L"Ready";
        },
        [&] { EXPECT_TRUE(dialog.IsWindowVisible()); });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
}

// Runs the dialog twice. The first run turns service mode on by password and off again by the same
// keys without one. The second starts with the registry key present and is in service mode from
// the start. The block ends the first dialog before that key is created.
TEST_F(KeyboardTest, ServiceModeByPasswordBothWaysAndByTheRegistryKeyAtStart) {
    ASSERT_TRUE(SetServicePassword(CString(CUserSettings::kSettingsKey), CString(L"m410svc")));
    {
        CTallwindDiagToolDlg dialog(theApp);
        Script script(dialog);
        script.When(
            "shown", [&] { return Started(dialog); },
            [&] {
                EXPECT_FALSE(dialog.IsServiceMode());
                SetFocus(Item(dialog, IDC_EXIT));
                PressServiceModeKeys(Item(dialog, IDC_EXIT));
            });
        script.When(
            "the password asked", [&] { return FindDialog(dialog, IDC_PASSWORD) != nullptr; },
            [&] {
                HWND password = FindDialog(dialog, IDC_PASSWORD);
                BYTE released[256] = {};
                // The keys of the combination still count as held here. They are released so that
                // the text and the Enter that follow are not taken together with Ctrl and Alt.
                SetKeyboardState(released);
                // Typed into the focused edit, then Enter.
                HWND edit = GetFocus();
                EXPECT_EQ(edit, GetDlgItem(password, IDC_PASSWORD));
                // The letters are typed in another case than the stored password has, and they
                // must be accepted all the same.
                for (wchar_t c : std::wstring(L"M410SVC")) PostMessageW(edit, WM_CHAR, c, 1);
                // The scan code belongs in bits 16 to 23 of the key data, and the lowest bits hold
                // the repeat count of 1. For the release, 0xC0000000 adds bits 30 and 31: the key
                // was down before and is now going up.
                const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_RETURN, 0)) << 16;
                PostMessageW(edit, WM_KEYDOWN, VK_RETURN, scan | 1);
                PostMessageW(edit, WM_KEYUP, VK_RETURN, scan | 0xC0000001);
            });
        script.When(
            "service mode on",
            [&] {
                return ItemText(dialog, IDC_MESSAGE_PANE) ==
                       L"Service mode has been enabled.\r\nTo exit Service mode, press the service "
                       L"mode key sequence again.";
            },
            [&] {
                EXPECT_TRUE(dialog.IsServiceMode());
                EXPECT_TRUE(HasVisibleStyle(FindDescendant(dialog, IDC_ID_EDIT_SERIAL)));
                // Closing the password dialog must give the focus back to the control that had it;
                // the next key combination is posted there.
                EXPECT_EQ(GetFocus(), Item(dialog, IDC_EXIT));
                PressServiceModeKeys(Item(dialog, IDC_EXIT));
            });
        script.When(
            "service mode off without a password",
            [&] {
                return ItemText(dialog, IDC_MESSAGE_PANE) == L"Service mode has been disabled.";
            },
            [&] {
                EXPECT_FALSE(dialog.IsServiceMode());
                EXPECT_FALSE(HasVisibleStyle(FindDescendant(dialog, IDC_ID_EDIT_SERIAL)));
                EXPECT_EQ(FindDialog(dialog, IDC_PASSWORD), nullptr);
                BYTE released[256] = {};
                SetKeyboardState(released);
            });
        script.Exit(dialog);
        EXPECT_EQ(script.Run(dialog), IDCANCEL);
    }
    // The temporary creates the key and closes it at the end of the statement. No value is
    // written: the key being there is enough for the next start.
    ASSERT_EQ(vrk::RegKey().create(HKEY_CURRENT_USER, LoadServiceModeKey(), KEY_WRITE),
              ERROR_SUCCESS);
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    script.When(
        "shown", [&] { return Started(dialog); },
        [&] {
            EXPECT_TRUE(dialog.IsServiceMode());
            EXPECT_TRUE(HasVisibleStyle(FindDescendant(dialog, IDC_ID_EDIT_SERIAL)));
        });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);
}

// Every modal dialog the main window opens keeps its own keys (Escape ends it
// unless it ignores Escape, its mnemonics answer it), and the main window's
// accelerators never act behind it: service mode and the selected page stay.
TEST_F(KeyboardTest, ModalDialogsKeepTheirKeysAndTheMainWindowsKeysWaitBehindThem) {
    ASSERT_TRUE(SetServicePassword(CString(CUserSettings::kSettingsKey), CString(L"m410svc")));
    ASSERT_EQ(vrk::RegKey().create(HKEY_CURRENT_USER, LoadServiceModeKey(), KEY_WRITE),
              ERROR_SUCCESS);
    // A reset initialises for six short phases.
    const std::wstring s = Plug({"D"}, ",phase=300")[0];
    theApp.SetLastSelectedPrinter(CString(s));
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    // A key as the keyboard gives it to the focused window, with Ctrl and Alt held
    // as asked (with Ctrl, Alt+S is a WM_KEYDOWN); they are let go after it.
    const auto pressKeys = [&](HWND focus, WPARAM key, bool ctrl = false, bool alt = false) {
        // The array replaces the whole keyboard state, so a key left down by an earlier step is
        // released as well.
        BYTE state[256] = {};
        state[key] = 0x80;
        if (ctrl) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
        if (alt) state[VK_MENU] = state[VK_LMENU] = 0x80;
        SetKeyboardState(state);
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), 0)) << 16;
        PostMessageW(focus, WM_KEYDOWN, key, scan | 1);
        PostMessageW(focus, WM_KEYUP, key, scan | 0xC0000001);
        // The release is queued behind the key messages. Released at once, Ctrl and Alt would
        // already be up when the dialog's loop gets to the key, and the combination would arrive
        // as a plain letter.
        script.Post([] {
            BYTE released[256] = {};
            SetKeyboardState(released);
        });
    };
    // Looked up at each use, because the tab control exists only while the dialog runs and these
    // lambdas are made before that. FromHandlePermanent returns the program's own object and never
    // a temporary wrapper, which is what makes the cast possible.
    auto tabs = [&] {
        return static_cast<CTallwindDiagToolTabCtrl*>(
            CWnd::FromHandlePermanent(Item(dialog, IDC_TAB_PAGES)));
    };
    auto selectPage = [&](int pageId) {
        // Goes round the pages once at most, so a page id that does not exist ends the loop
        // instead of turning for ever.
        for (int i = 0; i < tabs()->GetPageCount() && tabs()->GetCurrentPageId() != pageId; ++i)
            tabs()->SelectNextPage();
    };
    auto pageButton = [&](int pageId, int id) {
        CTabDialog* page = tabs()->GetPage(pageId);
        return page ? GetDlgItem(page->GetSafeHwnd(), id) : nullptr;
    };
    auto clickPageButton = [&](int pageId, int id) {
        // The returned function runs long after this call has ended, so it takes copies of pageId
        // and id; references to the parameters would be dead by then.
        return [=] {
            selectPage(pageId);
            PostMessageW(pageButton(pageId, id), BM_CLICK, 0, 0);
        };
    };

    enum class Press { Escape, ServiceModeKeys, NextPageKeys, LetterN };
    // What the key does to the dialog: it ends it; or the dialog stays and ends
    // by Escape later; or the dialog ignores the key and ends its own way.
    enum class After { Ends, StaysOpen, Ignored };
    struct Case {
        const char* name;
        bool serviceMode;            // the main window's mode while the dialog is open
        std::function<void()> open;  // what the user does in the main window
        // Must give null when the dialog is not there: the same function is polled to see it open,
        // to record whether it survived the key, and to see it closed.
        std::function<HWND()> find;  // the dialog, once it shows
        Press press;
        After then;
        // A dialog that ends its own way once finishReady holds, by finish.
        std::function<bool()> finishReady = nullptr;
        std::function<void()> finish = nullptr;
    };
    const auto about = [&] { return FindDialog(dialog, IDC_ABOUT_PROGRAM); };
    const auto exitQuestion = [&] { return FindDialog(dialog, IDC_EXIT_YES); };
    const auto password = [&] { return FindDialog(dialog, IDC_PASSWORD); };
    const auto serial = [&] { return FindDialog(dialog, 0, L"Edit Serial Number"); };
    const auto clearHistory = [&] { return FindDialog(dialog, 0, L"Clear History"); };
    const auto reset = [&] { return FindDialog(dialog, 0, L"Initializing Printer"); };
    const auto stageEjectCut = [&] { return FindDialog(dialog, 0, L"Stage, Eject and Cut"); };
    const auto openStageEjectCut = [&] {
        selectPage(kTestsPage);
        SetWindowTextW(pageButton(kTestsPage, teststab::kSheetsEdit), L"1");
        PostMessageW(pageButton(kTestsPage, teststab::kStageEjectCut), BM_CLICK, 0, 0);
    };
    // This dialog is closed by its button, and the row waits for "Pass" before clicking it. That
    // keeps the run of the printer from reaching into the next row.
    const auto stageEjectCutPassed = [&] {
        HWND run = stageEjectCut();
        return run && WindowText(GetDlgItem(run, IDC_SEC_STATUS)) == L"Pass";
    };
    const auto clickDone = [&] {
        PostMessageW(GetDlgItem(stageEjectCut(), IDC_SEC_BUTTON), BM_CLICK, 0, 0);
    };
    const auto openAbout = [&] { Click(dialog, IDC_ABOUT); };
    const auto openExit = [&] { Click(dialog, IDC_EXIT); };
    const auto openSerial = clickPageButton(kIdentificationPage, IDC_ID_EDIT_SERIAL);
    const auto openClearHistory = clickPageButton(kHistoryPage, IDC_SERVICE_CLEAR_HISTORY);
    const auto openReset = [&] { Click(dialog, IDC_RESET_PRINTER); };
    const auto openPassword = [&] {
        SetFocus(Item(dialog, IDC_EXIT));
        pressKeys(Item(dialog, IDC_EXIT), 'S', true, true);
    };
    // The password rows come last and outside service mode: in service mode the same keys would
    // switch the mode off without asking for a password. The rows marked Ignored need another way
    // to end. The stage, eject and cut rows bring one, while the printer initialising rows wait
    // until that dialog closes by itself.
    const Case cases[] = {
        {"About", true, openAbout, about, Press::Escape, After::Ends},
        {"About", true, openAbout, about, Press::ServiceModeKeys, After::StaysOpen},
        {"About", true, openAbout, about, Press::NextPageKeys, After::StaysOpen},
        {"Exit question", true, openExit, exitQuestion, Press::Escape, After::Ends},
        {"Exit question", true, openExit, exitQuestion, Press::LetterN, After::Ends},
        {"Exit question", true, openExit, exitQuestion, Press::ServiceModeKeys, After::StaysOpen},
        {"Serial number", true, openSerial, serial, Press::Escape, After::Ends},
        {"Serial number", true, openSerial, serial, Press::NextPageKeys, After::StaysOpen},
        {"Clear history", true, openClearHistory, clearHistory, Press::Escape, After::Ends},
        {"Clear history", true, openClearHistory, clearHistory, Press::ServiceModeKeys,
         After::StaysOpen},
        {"Printer initialising", true, openReset, reset, Press::Escape, After::Ignored},
        {"Printer initialising", true, openReset, reset, Press::ServiceModeKeys, After::Ignored},
        {"Stage, eject and cut", true, openStageEjectCut, stageEjectCut, Press::Escape,
         After::Ignored, stageEjectCutPassed, clickDone},
        {"Stage, eject and cut", true, openStageEjectCut, stageEjectCut, Press::ServiceModeKeys,
         After::Ignored, stageEjectCutPassed, clickDone},
        {"Stage, eject and cut", true, openStageEjectCut, stageEjectCut, Press::NextPageKeys,
         After::Ignored, stageEjectCutPassed, clickDone},
        {"Password", false, openPassword, password, Press::Escape, After::Ends},
        {"Password", false, openPassword, password, Press::NextPageKeys, After::StaysOpen},
    };

    struct Seen {
        bool serviceMode = false;
        int page = -1;
        bool open = false;
    };
    // Filled inside the modal loop and read after it. A row whose steps never ran keeps open as
    // false and page as -1, and the check of before[i].open reports it.
    std::vector<Seen> before(std::size(cases)), after(std::size(cases));
    // The main window has the keys: nothing above it, not even a modal dialog
    // that is not shown yet (its owner is disabled from its creation on).
    // ... and no wait of the program runs (its window, a dialog that holds no control,
    // exists while it waits): the main window stays active meanwhile, and its keys
    // wait behind the wait.
    const auto mainWindowFree = [&] {
        return !Script::AnyDialogAbove(dialog) && dialog.IsWindowEnabled() &&
               ::GetActiveWindow() == dialog.GetSafeHwnd() && !Script::AWaitRuns();
    };
    script.When("opened",
                [&] { return Started(dialog) && ItemText(dialog, IDC_COMBO_PRTR_SN) == s; });
    // All steps of all rows are lined up before the dialog runs. The index is captured by copy
    // where a step needs it, because the loop has moved on by then; c refers to an element of the
    // array, which stays in place until the end of the test.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name = std::string(c.name) + " #" + std::to_string(i);
        script.When(name + ": the main window in the case's mode, nothing above it", mainWindowFree,
                    [&] {
                        // Service mode follows the main window's own keys.
                        if (dialog.IsServiceMode() != c.serviceMode) {
                            SetFocus(Item(dialog, IDC_EXIT));
                            pressKeys(Item(dialog, IDC_EXIT), 'S', true, true);
                        }
                    });
        // A step of its own, since the posted keys take effect only after the previous step has
        // returned. Opening the dialog there would catch the main window still in the old mode.
        script.When(
            name + ": opened",
            [&] { return dialog.IsServiceMode() == c.serviceMode && mainWindowFree(); },
            [&] { c.open(); });
        script.When(
            name + ": shown", [&] { return c.find() && IsWindowVisible(c.find()); },
            [&, i] {
                before[i] = {dialog.IsServiceMode(), tabs()->GetCurrentPageId(), true};
                HWND shown = c.find();
                HWND focus = GetFocus();
                // The key goes to the focused control if that belongs to the dialog, as a real key
                // would. Otherwise it goes to the dialog itself, so it is not posted to a control
                // of the main window behind it.
                HWND target = focus && (focus == shown || IsChild(shown, focus)) ? focus : shown;
                switch (c.press) {
                    case Press::Escape:
                        pressKeys(target, VK_ESCAPE);
                        break;
                    case Press::ServiceModeKeys:
                        pressKeys(target, 'S', true, true);
                        break;
                    case Press::NextPageKeys:
                        pressKeys(target, VK_TAB, true);
                        break;
                    case Press::LetterN:
                        pressKeys(target, 'N');
                        break;
                }
                // Runs once the dialog's loop has had the keys and the characters
                // it made of them (posted while it handled the keys).
                script.Post([&, i] {
                    script.Post([&, i] {
                        after[i] = {dialog.IsServiceMode(), tabs()->GetCurrentPageId(),
                                    c.find() != nullptr};
                        // A dialog that stays is closed by the key that closes it.
                        if (c.then == After::StaysOpen && c.find()) {
                            HWND open = c.find();
                            HWND focus = GetFocus();
                            pressKeys(focus && IsChild(open, focus) ? focus : open, VK_ESCAPE);
                        }
                    });
                });
            });
        if (c.finish) script.When(name + ": its run done", c.finishReady, c.finish);
        // The next row may only begin once this dialog is gone. A dialog that should have ended
        // but stayed also holds the script here.
        script.When(name + ": closed", [&] { return !c.find(); });
    }
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.name << " #" << i);
        EXPECT_TRUE(before[i].open);
        // For rows marked StaysOpen and Ignored the dialog must still have been there after the
        // key; only for Ends may it be gone.
        EXPECT_EQ(after[i].open, c.then != After::Ends);
        EXPECT_EQ(before[i].serviceMode, c.serviceMode);
        // The mode and the page must be as they were before the key. This is what shows that the
        // main window's accelerators did not act behind the dialog.
        EXPECT_EQ(after[i].serviceMode, c.serviceMode);
        EXPECT_EQ(after[i].page, before[i].page);
    }
}

// The saved report through the dialog's button, byte for byte against the golden
// file, with the sections of the History, Identification and Adjustments pages as
// they write them; the file is kept as a test artefact.
TEST_F(MainDialogTest, SaveReportWritesEverySectionAndAppendsTheExtension) {
    const std::wstring s = Plug({"R"})[0];
    theApp.SetLastSelectedPrinter(CString(s));
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    // GetTempPathW ends the path with a backslash. It is removed because the name is joined with a
    // backslash of its own, and because the folder is compared as a whole further down.
    folder.pop_back();
    theApp.SetReportFilePath(CString(folder));
    const std::wstring chosen = folder + L"\\dialog-report.log";
    // A file left from an earlier run could be taken for the new report, so it is removed first.
    // The chosen name ends in ".log", and the program adds ".txt" behind it.
    DeleteFileW((chosen + L".txt").c_str());
    std::wstring proposed;
    // Answers the file dialog in place of a user. lpstrFile first holds the name the program
    // proposes and then takes the chosen one, so it must be read before it is overwritten. A
    // request for an open dialog is answered like a cancel.
    AfxFileDialogScope fileDialog([&](OPENFILENAMEW& ofn, BOOL open) {
        proposed = ofn.lpstrFile;
        if (open) return FALSE;
        wcscpy(ofn.lpstrFile, chosen.c_str());
        return TRUE;
    });
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    std::time_t before = 0;
    std::time_t after = 0;
    script.When(
        "R opened and shown",
        [&] {
            return dialog.IsWindowVisible() && ItemText(dialog, IDC_COMBO_PRTR_SN) == s &&
                   ItemText(dialog, IDC_PRINTER_STATE) == L"Ready";
        },
        [&] {
            // Taken before the click, as the other time is taken after the success text. The date
            // in the report has to lie between the two, whatever second the clock shows when it is
            // written.
            before = std::time(nullptr);
            Click(dialog, IDC_SAVE_REPORT);
        });
    script.When(
        "the report saved",
        [&] {
            return ItemText(dialog, IDC_MESSAGE_PANE) ==
                   L"Save report file succeeded:\r\n" + folder + L"\\dialog-report.log.txt";
        },
        [&] {
            after = std::time(nullptr);
            // The length covers the folder, one backslash, the serial and the two characters "_Y".
            // What follows in the proposed name is not compared.
            EXPECT_EQ(proposed.substr(0, folder.size() + 1 + s.size() + 2),
                      folder + L"\\" + s + L"_Y");
            // Only the folder is remembered, without the name of the file and without a backslash
            // at its end.
            EXPECT_EQ(theApp.GetReportFilePath().str(), folder);
        });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);

    const vrk::UniqueHandle file(CreateFileW((chosen + L".txt").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    // Room for 1048576 bytes, cut down to what was read. A longer report would be read in part and
    // so fail the comparison.
    std::string bytes(1 << 20, '\0');
    DWORD read = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CreateDirectoryW(DIAG_ARTIFACT_DIR, nullptr);
    // The copy is made before the file is deleted and before the comparison, so the report is at
    // hand when the test fails.
    CopyFileW((chosen + L".txt").c_str(),
              (std::wstring(DIAG_ARTIFACT_DIR) + L"\\report.txt").c_str(), FALSE);
    DeleteFileW((chosen + L".txt").c_str());
    // The date is the one line that changes from run to run. The line found is put into the golden
    // text along with the serial, so every other byte is still compared. An empty result means
    // that no date within the two times was found.
    const std::string dateLine = ReportDateLineWithin(bytes, before, after);
    EXPECT_NE(dateLine, "");
    EXPECT_EQ(bytes,
              ExpandReportGolden(std::wstring(DIAG_TEST_DATA_DIR) + L"/MainDialogReport.golden.txt",
                                 dateLine, {{"{serial}", m_serials[0]}}));
}

// Two matte printers: A set to level 3 and B to -2 through the Adjustments page, then
// A chosen again from the printer list while the Printing page shows. The report
// saved through the real pages writes A's level, read for the report itself.
TEST_F(MainDialogTest, SavedReportWritesTheMatteLevelOfTheSelectedPrinter) {
    const std::vector<std::wstring> names = Plug({"A", "B"}, ",ribbon=4");
    theApp.SetLastSelectedPrinter(CString(names[0]));
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    folder.pop_back();
    theApp.SetReportFilePath(CString(folder));
    const std::wstring chosen = folder + L"\\matte-report.log";
    DeleteFileW((chosen + L".txt").c_str());
    AfxFileDialogScope fileDialog([&](OPENFILENAMEW& ofn, BOOL open) {
        if (open) return FALSE;
        wcscpy(ofn.lpstrFile, chosen.c_str());
        return TRUE;
    });
    CTallwindDiagToolDlg dialog(theApp);
    Script script(dialog);
    auto printers = [&] { return Item(dialog, IDC_COMBO_PRTR_SN); };
    auto matteList = [&] {
        // Looked up anew each time, with null for as long as the page or its control is missing.
        // The conditions are polled and may ask before the page has been made.
        auto* tabs = static_cast<CTallwindDiagToolTabCtrl*>(
            CWnd::FromHandlePermanent(Item(dialog, IDC_TAB_PAGES)));
        CTabDialog* page = tabs ? tabs->GetPage(kAdjustmentsPage) : nullptr;
        return page ? GetDlgItem(page->GetSafeHwnd(), IDC_ADJ_MATTE_LIST) : nullptr;
    };
    auto matteShown = [&](const wchar_t* text) {
        // The list must be enabled as well as visible, since a disabled one would not take the
        // keys that the next step sends.
        const HWND list = matteList();
        return list && IsWindowVisible(list) && IsWindowEnabled(list) && WindowText(list) == text;
    };
    // The pane is emptied when another printer is chosen.
    auto opened = [&](const std::wstring& name) {
        return dialog.IsWindowVisible() && ItemText(dialog, IDC_COMBO_PRTR_SN) == name &&
               ItemText(dialog, IDC_PRINTER_STATE) == L"Ready";
    };
    // Each list is dropped by F4, arrows move in it and F4 closes it on the entry
    // reached.
    auto dropMatte = [&] {
        SetFocus(matteList());
        PostMessageW(matteList(), WM_KEYDOWN, VK_F4, 1);
    };
    // Waited for before any arrow is sent. In a closed list each arrow would choose the entry it
    // passes, and the printer would be set to every level on the way.
    auto matteDropped = [&] { return SendMessageW(matteList(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
    auto chooseLevel = [&](const wchar_t* level) {
        vrk::testsupport::KeysToEntry(matteList(), level);
        PostMessageW(matteList(), WM_KEYDOWN, VK_F4, 1);
    };
    auto dropPrinters = [&] {
        SetFocus(printers());
        PostMessageW(printers(), WM_KEYDOWN, VK_F4, 1);
    };
    auto printersDropped = [&] { return SendMessageW(printers(), CB_GETDROPPEDSTATE, 0, 0) != 0; };
    auto choosePrinter = [&](const std::wstring& name) {
        vrk::testsupport::KeysToEntry(printers(), name);
        PostMessageW(printers(), WM_KEYDOWN, VK_F4, 1);
    };
    // Only this first step also asks for Started. It keeps the task thread's first message from
    // arriving later, over the "Matte Level Adjustment" text that a following step waits for.
    script.When(
        "A opened", [&] { return Started(dialog) && opened(names[0]); },
        [&] { vrk::testsupport::ClickTab(Item(dialog, IDC_TAB_PAGES), L"Adjustments"); });
    script.When(
        "A's level read", [&] { return matteShown(L"Default"); }, dropMatte);
    script.When("A's matte list dropped", matteDropped, [&] { chooseLevel(L"3"); });
    script.When(
        "A set to 3",
        [&] { return ItemText(dialog, IDC_MESSAGE_PANE) == L"Matte Level Adjustment: 3"; },
        dropPrinters);
    script.When("the printer list dropped", printersDropped, [&] { choosePrinter(names[1]); });
    script.When(
        "B opened", [&] { return opened(names[1]); },
        [&] { vrk::testsupport::ClickTab(Item(dialog, IDC_TAB_PAGES), L"Adjustments"); });
    script.When(
        "B's level read",
        [&] {
            // Any selected entry will do here, because the step only needs to know that a level
            // has been read for B. Its value is then set to -2.
            return IsWindowVisible(matteList()) && IsWindowEnabled(matteList()) &&
                   SendMessageW(matteList(), CB_GETCURSEL, 0, 0) >= 0;
        },
        dropMatte);
    script.When("B's matte list dropped", matteDropped, [&] { chooseLevel(L"-2"); });
    script.When(
        "B set to -2",
        [&] { return ItemText(dialog, IDC_MESSAGE_PANE) == L"Matte Level Adjustment: -2"; },
        [&] { vrk::testsupport::ClickTab(Item(dialog, IDC_TAB_PAGES), L"Printing"); });
    // Showing a page refreshes it (the Refresh button is pressed for the user, and
    // is disabled until the refresh ends); a key typed meanwhile
    // does not drop the list.
    script.When(
        "Printing shown and refreshed",
        [&] {
            return !IsWindowVisible(matteList()) && IsWindowEnabled(dialog.GetSafeHwnd()) &&
                   IsWindowEnabled(Item(dialog, IDC_REFRESH));
        },
        dropPrinters);
    // The Printing page stays in front while A is chosen. The last level handled on the
    // Adjustments page is therefore B's -2, and a report that took it from there would differ from
    // A's 3.
    script.When("the printer list dropped again", printersDropped,
                [&] { choosePrinter(names[0]); });
    std::time_t before = 0;
    script.When(
        "A opened again",
        [&] {
            // A click while a wait runs is dropped: the program is still.
            return opened(names[0]) && !IsWindowVisible(matteList()) &&
                   !MainDialogScript::AWaitRuns() && IsWindowEnabled(Item(dialog, IDC_REFRESH));
        },
        [&] {
            // Both times enclose the saving, so that the date line can be checked against them.
            before = std::time(nullptr);
            vrk::testsupport::PostClick(Item(dialog, IDC_SAVE_REPORT));
        });
    std::time_t after = 0;
    script.When(
        "the report saved",
        [&] {
            return ItemText(dialog, IDC_MESSAGE_PANE) ==
                   L"Save report file succeeded:\r\n" + chosen + L".txt";
        },
        [&] { after = std::time(nullptr); });
    script.Exit(dialog);
    EXPECT_EQ(script.Run(dialog), IDCANCEL);

    const std::string bytes = ReadReportBytes(chosen + L".txt");
    CreateDirectoryW(DIAG_ARTIFACT_DIR, nullptr);
    CopyFileW((chosen + L".txt").c_str(),
              (std::wstring(DIAG_ARTIFACT_DIR) + L"\\matte-report.txt").c_str(), FALSE);
    DeleteFileW((chosen + L".txt").c_str());
    const std::string dateLine = ReportDateLineWithin(bytes, before, after);
    EXPECT_NE(dateLine, "");
    // Both serials are filled in, the selected printer's as {serial} and the other one's as
    // {other}.
    EXPECT_EQ(bytes, ExpandReportGolden(
                         std::wstring(DIAG_TEST_DATA_DIR) + L"/TwoMattePrintersReport.golden.txt",
                         dateLine, {{"{serial}", m_serials[0]}, {"{other}", m_serials[1]}}));
}

}  // namespace
