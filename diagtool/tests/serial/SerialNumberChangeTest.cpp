// The serial-number change as a technician makes it in the running main dialog,
// against the SDK and a simulated printer on the USB bus: the printer takes the
// number (without the blanks typed around it), and the printer list and the
// remembered printer follow it.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "app/TallwindDiagTool.h"
#include "app/UserSettings.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "main/TallwindDiagToolDlg.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"

// The program's application object, as diagtool.exe has one.
CTallwindDiagToolApp theApp;

namespace {

using vrk::testsupport::FindDescendant;
using vrk::testsupport::FindDialogWith;
using vrk::testsupport::FindThreadDialog;
using vrk::testsupport::ProgramFolder;
using vrk::testsupport::WindowText;

// Queues every step before DoModal starts, because that call blocks until the dialog ends and the
// steps run inside its message loops. Each step waits for a visible sign of the previous one, so
// the order of the When calls is the order of the technician's actions. What the steps capture is
// compared after the loop returns, and the registry is read last.
TEST(SerialNumberChangeTest, NewNumberRenamesTheSelectedPrinterInTheListAndTheSettings) {
    ASSERT_TRUE(diagtest::InitFramework());
    // The main dialog's template names the program's window class; the other
    // tests of this program register it themselves, so it is given back after.
    WNDCLASSW registered{};
    // True when the class was not yet registered, so the end of the test unregisters only what it
    // registered itself.
    const bool classHere =
        !GetClassInfoW(AfxGetInstanceHandle(), CTallwindDiagToolApp::kWindowClassName, &registered);
    if (classHere) {
        ASSERT_TRUE(theApp.RegisterWindowClass());
    }
    ASSERT_EQ(RegisterServer(DIAG_TWPM380_PATH), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Cleared before LoadSettings, so that values left by an earlier run are not read.
    RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
    theApp.SetAppPath(ProgramFolder());
    theApp.LoadSettings();
    CString serviceModeKey;
    serviceModeKey.LoadString(IDS_SERVICE_MODE_KEY);
    ASSERT_EQ(vrk::RegKey().create(HKEY_CURRENT_USER, serviceModeKey.str(), KEY_WRITE),
              ERROR_SUCCESS);

    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("N");
    // Widening character by character is right only for ASCII serials.
    const std::wstring name(serial.begin(), serial.end());
    {
        // The bus lives until the end of this block, so the simulated printer goes away before the
        // wait for its unlisting.
        printersim::UsbBusPrinters bus({"serial=" + serial + ",ribbon=3"});
        ASSERT_TRUE(bus.ready()) << bus.error();
        theApp.SetLastSelectedPrinter(name.c_str());

        CTallwindDiagToolDlg dialog(theApp);
        theApp.m_pMainWnd = &dialog;
        AfxSetMainWnd(&dialog);
        TestSteps steps;
        std::wstring paneAfterWrite;
        bool editLockedWhileWriting = false;
        steps.When(
            [&] {
                return dialog.IsWindowVisible() &&
                       WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) == name;
            },
            [&] {
                vrk::testsupport::ClickTab(GetDlgItem(dialog, IDC_TAB_PAGES), L"Identification");
            });
        // The click is posted, not sent: it opens a modal dialog, and a sent message would not
        // return until that dialog closed, holding this act up while the next step has to run.
        steps.When(
            [&] { return WindowText(FindDescendant(dialog, IDC_ID_PRINTER_SN)) == name; },
            [&] { PostMessageW(FindDescendant(dialog, IDC_ID_EDIT_SERIAL), BM_CLICK, 0, 0); });
        steps.When([] { return FindThreadDialog(L"Edit Serial Number") != nullptr; },
                   [&] {
                       HWND serialDialog = FindThreadDialog(L"Edit Serial Number");
                       HWND edit = GetDlgItem(serialDialog, IDC_SN_EDIT);
                       // Blanks typed around the number do not reach the printer.
                       for (wchar_t c : std::wstring(L"  T123 ")) SendMessageW(edit, WM_CHAR, c, 1);
                       // Sent, so the OK handler has returned by the time the next line reads
                       // whether the edit is enabled.
                       SendMessageW(GetDlgItem(serialDialog, IDC_SN_OK), BM_CLICK, 0, 0);
                       editLockedWhileWriting = !IsWindowEnabled(edit);
                   });
        steps.When(
            [&] {
                return WindowText(GetDlgItem(dialog, IDC_MESSAGE_PANE)).find(L"T123") !=
                       std::wstring::npos;
            },
            [&] { paneAfterWrite = WindowText(GetDlgItem(dialog, IDC_MESSAGE_PANE)); });
        // The remembered printer is checked in memory here; its registry value is checked after
        // the dialog has closed.
        steps.When([&] { return WindowText(GetDlgItem(dialog, IDC_COMBO_PRTR_SN)) == L"T123"; },
                   [&] {
                       EXPECT_EQ(theApp.GetLastSelectedPrinter(), CString(L"T123"));
                       dialog.PostMessage(WM_CLOSE);
                   });
        steps.When([] { return FindDialogWith(IDC_EXIT_YES) != nullptr; },
                   [] {
                       HWND exit = FindDialogWith(IDC_EXIT_YES);
                       PostMessageW(GetDlgItem(exit, IDC_EXIT_YES), BM_CLICK, 0, 0);
                   });
        dialog.DoModal();
        // Both main window pointers are cleared while the dialog, a local of this block, still
        // exists, so neither is left dangling.
        AfxSetMainWnd(nullptr);
        theApp.m_pMainWnd = nullptr;
        EXPECT_TRUE(steps.Done()) << "stopped before step " << steps.Reached();
        steps.DestroyWindow();
        EXPECT_TRUE(editLockedWhileWriting);
        EXPECT_EQ(paneAfterWrite, L"Printer serial number successfully changed: T123");
    }
    // Waits on the old serial, the one the bus was set up with, not on T123.
    EXPECT_TRUE(WaitUntilUnlisted(serial));
    wchar_t saved[64] = {};
    // RegGetValueW counts bytes, not characters: 64 wide characters of 2 bytes give 128.
    DWORD size = sizeof saved;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey, L"LastSelectedPrinter",
                           RRF_RT_REG_SZ, nullptr, saved, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(saved), L"T123");
    // Windows refuses to unregister a class that still has windows, so this comes after the
    // dialog's block.
    if (classHere) UnregisterClassW(CTallwindDiagToolApp::kWindowClassName, AfxGetInstanceHandle());
    RegDeleteKeyW(HKEY_CURRENT_USER, serviceModeKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey);
    CoUninitialize();
}

}  // namespace
