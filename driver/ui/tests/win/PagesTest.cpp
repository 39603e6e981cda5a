// The pages in a property sheet: controls set as a user would set them, the
// private DEVMODE, the message boxes and the calibration utility's command line
// checked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver/ui/PackageFile.h"
#include "driver/ui/tests/win/UiPluginFixture.h"
#include "driver/ui/win/resource.h"
#include "vrk/win/Owners.h"
// After windows.h, which the headers above bring.
#include <shlobj.h>
#include <tlhelp32.h>

namespace {

using namespace uitest;

// Zero-based positions in the document sheet, as passed to selectPage and pageHandle. The device
// sheet that CalibrationTest opens counts its own pages, so index 0 there is a different page.
constexpr int kPackagesPage = 0;
constexpr int kAdjustColorPage = 1;

// Fixture for the document sheet. Its static helpers address the controls of one adjustment by
// row, where a row is an index such as qxrender::kContrast that also selects the entry in the
// DEVMODE's adjustments.
class PagesTest : public UiPluginTest {
  protected:
    // The preview files lie in a folder that outlasts the test, so they are removed here.
    // DeleteFileW just fails for a test that wrote none, and that result is ignored.
    void TearDown() override {
        DeleteFileW((PreviewFolder() + L"\\QXM410.ini").c_str());
        DeleteFileW((PreviewFolder() + L"\\sample.bmp").c_str());
    }
    static std::wstring EditText(HWND page, int row) { return Text(page, RowEditId(row)); }
    // Replaces the whole text at once. The edit control still notifies the page of the change
    // during the call, but no WM_CHAR is sent, so this reaches the page's handling of finished
    // text and not its filter for single keys.
    static void TypeInto(HWND page, int row, const wchar_t* text) {
        SetDlgItemTextW(page, RowEditId(row), text);
    }
    // Reads the colour actually drawn in the window, so the box must be visible and painted before
    // the call. A client area of 100 by 80 is sampled at (50, 40).
    static COLORREF CentrePixel(HWND page, int boxId) {
        HWND box = GetDlgItem(page, boxId);
        RECT client{};
        GetClientRect(box, &client);
        HDC dc = GetDC(box);
        const COLORREF colour = GetPixel(dc, client.right / 2, client.bottom / 2);
        ReleaseDC(box, dc);
        return colour;
    }
};

TEST_F(PagesTest, AdjustColorEditsClampAndFilter) {
    // The message box expected below depends on there being no preview file, and an interrupted
    // earlier run could have left one.
    DeleteFileW((PreviewFolder() + L"\\QXM410.ini").c_str());
    ASSERT_TRUE(harness.openDocumentSheet());
    HWND page = harness.selectPage(kAdjustColorPage);
    ASSERT_NE(page, nullptr);
    // Without a preview file the page says so once.
    ASSERT_EQ(harness.messageBoxes().size(), 1u);
    EXPECT_EQ(harness.messageBoxes()[0].caption, L"Ostrel M410");
    // rfind with position 0 matches at the start and nowhere else, which makes this a prefix test.
    // What follows is a path that differs between machines.
    EXPECT_EQ(harness.messageBoxes()[0].text.rfind(L"Invalid image preview file.\n\nFile: ", 0), 0u)
        << harness.messageBoxes()[0].text;
    EXPECT_EQ(EditText(page, qxrender::kBrightness), L"0");

    // The rows run in order on the same control, and the last one depends on the row before it.
    // "99" is cut to 25 and "-99" to -25; an empty text stays empty and counts as 0; "+4" keeps
    // its sign on show. "1-" is no number, so the page goes back to the last good value, 4, and
    // writes it without the plus.
    const struct {
        const wchar_t* typed;
        const wchar_t* shown;
        int16_t value;
    } cases[] = {{L"7", L"7", 7}, {L"99", L"25", 25}, {L"-99", L"-25", -25},
                 {L"", L"", 0},   {L"+4", L"+4", 4},  {L"1-", L"4", 4}};
    for (const auto& c : cases) {
        TypeInto(page, qxrender::kContrast, c.typed);
        EXPECT_EQ(EditText(page, qxrender::kContrast), c.shown) << c.typed;
        EXPECT_EQ(devMode().adjustments[qxrender::kContrast], c.value) << c.typed;
        // The trackbar must follow the edit, so one typed text is checked in three places: the
        // edit, the DEVMODE and the slider.
        EXPECT_EQ(SendDlgItemMessageW(page, RowTrackbarId(qxrender::kContrast), TBM_GETPOS, 0, 0),
                  c.value)
            << c.typed;
    }

    // From here single keys are sent, to reach the filter that TypeInto passes by. EM_SETSEL with
    // equal ends places the caret without selecting, so a key inserts and replaces nothing.
    HWND edit = GetDlgItem(page, RowEditId(qxrender::kRed));
    SetWindowTextW(edit, L"-5");
    SendMessageW(edit, EM_SETSEL, 0, 0);
    // At caret 0 this would give "3-5", a digit before the sign, so the key must be refused and
    // the text stay.
    SendMessageW(edit, WM_CHAR, L'3', 0);
    EXPECT_EQ(EditText(page, qxrender::kRed), L"-5");
    SendMessageW(edit, EM_SETSEL, 1, 1);
    // At caret 1 this would give "--5", which is refused as well.
    SendMessageW(edit, WM_CHAR, L'-', 0);
    EXPECT_EQ(EditText(page, qxrender::kRed), L"-5");
    SendMessageW(edit, EM_SETSEL, 2, 2);
    // At caret 2 the text becomes "-51", a proper number below the lower limit, so the key is
    // taken and the result is clamped to -25.
    SendMessageW(edit, WM_CHAR, L'1', 0);
    EXPECT_EQ(EditText(page, qxrender::kRed), L"-25");
    EXPECT_EQ(devMode().adjustments[qxrender::kRed], -25);

    HWND trackbar = GetDlgItem(page, RowTrackbarId(qxrender::kGamma));
    // TBM_SETPOS moves the slider without telling the parent. The WM_HSCROLL that a user's drag
    // would cause is therefore sent by hand, with the trackbar's handle in lParam so that the page
    // can tell which row moved.
    SendMessageW(trackbar, TBM_SETPOS, TRUE, -10);
    SendMessageW(page, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(trackbar));
    EXPECT_EQ(devMode().adjustments[qxrender::kGamma], -10);
    EXPECT_EQ(EditText(page, qxrender::kGamma), L"-10");

    // Each page that was created answers Apply, and the results are expected in page order. The
    // Packages page counts although the test never selected it, because the sheet opened on it.
    ASSERT_TRUE(harness.apply());
    // Both pages that were shown report OK for their own handles.
    ASSERT_EQ(harness.results().size(), 2u);
    EXPECT_EQ(harness.results()[0].first, harness.pageHandle(kPackagesPage));
    EXPECT_EQ(harness.results()[1].first, harness.pageHandle(kAdjustColorPage));
}

TEST_F(PagesTest, AdjustColorPreviewFollowsTheAdjustments) {
    const std::wstring folder = PreviewFolder();
    // Fails without harm when the folder exists already. Both files must be in place before the
    // sheet opens, or the page would report an invalid preview file.
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteFile(folder + L"\\sample.bmp", GreyBmp());
    WriteFile(folder + L"\\QXM410.ini", "[Image Preview]\r\nFile=sample.bmp\r\n");
    ASSERT_TRUE(harness.openDocumentSheet());
    HWND page = harness.selectPage(kAdjustColorPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(harness.messageBoxes().empty());
    // Painting normally waits until the message queue is empty. It is forced here because the
    // pixels are read straight afterwards.
    UpdateWindow(harness.sheet());
    SendMessageW(page, WM_PAINT, 0, 0);
    const COLORREF original = CentrePixel(page, IDC_ORIGINAL_BOX);
    EXPECT_EQ(original, RGB(100, 100, 100));
    // With no adjustment made yet, both boxes must show the same grey; this is the baseline for
    // the comparison after the brightness changes.
    EXPECT_EQ(CentrePixel(page, IDC_PREVIEW_BOX), original);
    TypeInto(page, qxrender::kBrightness, L"25");
    // The adjustment must reach the preview box alone. The original box has to keep its grey, or
    // the user would have nothing to compare with.
    EXPECT_NE(CentrePixel(page, IDC_PREVIEW_BOX), original);
    EXPECT_EQ(CentrePixel(page, IDC_ORIGINAL_BOX), original);
}

TEST_F(PagesTest, PackagesFormatAndList) {
    ASSERT_TRUE(harness.openDocumentSheet());
    HWND page = harness.selectPage(kPackagesPage);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_FORMAT_NORMAL), BST_CHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_PACKAGE_LIST)));

    Command(page, IDC_FORMAT_PACKAGE, BN_CLICKED);
    EXPECT_EQ(devMode().printFormat, qxrender::kPrintFormatPackage);
    // The 16 built-in packages take indexes 0 to 15. A seventeenth entry, index 16, appears once a
    // custom package is present, as the later tests show.
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETCOUNT, 0, 0), 16);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_BROWSE)));
    // CB_GETLBTEXT takes no buffer size, so the array must be large enough for the longest name
    // that may stand at this index, with its terminator.
    wchar_t name[64] = {};
    SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETLBTEXT, 15, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, L"Passport Photos 2 x 2s");

    // CB_SETCURSEL sends no CBN_SELCHANGE to the parent, so the notification that a user's choice
    // would bring is sent separately. Without it the DEVMODE would keep the old index.
    SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_SETCURSEL, 4, 0);
    Command(page, IDC_PACKAGE_LIST, CBN_SELCHANGE);
    EXPECT_EQ(devMode().packageIndex, 4);
    EXPECT_EQ(devMode().customPackage, 0);

    Command(page, IDC_FORMAT_NORMAL, BN_CLICKED);
    EXPECT_EQ(devMode().printFormat, qxrender::kPrintFormatNormal);
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_BROWSE)));
}

// The Packages page as its own answer to Apply leaves it, read before the sheet
// goes on (Wine's sheet activates the page again after Apply, which would redraw it
// anyway; Windows' does not).
struct PageAfterApply {
    // Tells a real reading from the defaults: it stays false if the page never received PSN_APPLY
    // while being watched.
    bool seen = false;
    UINT normal = 0, package = 0;
    LRESULT listed = -1, selected = -1;
    bool listEnabled = false, browseEnabled = false, errorShown = false;
    std::wstring errorText;

    // Subclass procedure whose reference data points to the PageAfterApply to fill. The page
    // handles the message first and is read second; the other order would record the page before
    // its own answer to Apply had changed it.
    static LRESULT CALLBACK Watch(HWND page, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR self) {
        const LRESULT result = DefSubclassProc(page, message, wParam, lParam);
        // lParam is a notification header for WM_NOTIFY and something else for other messages, so
        // the message is tested before the pointer is followed.
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (message == WM_NOTIFY && header != nullptr && header->code == PSN_APPLY) {
            *reinterpret_cast<PageAfterApply*>(self) = Read(page);
        }
        return result;
    }
    // Takes the reading from the controls themselves and not from the DEVMODE. Watch uses it in
    // the middle of Apply and the test calls it again afterwards, so both readings can be compared
    // field by field.
    static PageAfterApply Read(HWND page) {
        PageAfterApply shown;
        const HWND list = GetDlgItem(page, IDC_PACKAGE_LIST);
        shown.seen = true;
        shown.normal = IsDlgButtonChecked(page, IDC_FORMAT_NORMAL);
        shown.package = IsDlgButtonChecked(page, IDC_FORMAT_PACKAGE);
        shown.listed = SendMessageW(list, CB_GETCOUNT, 0, 0);
        shown.selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
        shown.listEnabled = IsWindowEnabled(list) != FALSE;
        shown.browseEnabled = IsWindowEnabled(GetDlgItem(page, IDC_BROWSE)) != FALSE;
        // IsWindowVisible also needs every parent to be visible, so this reading means something
        // only while the page is the one on show.
        shown.errorShown = IsWindowVisible(GetDlgItem(page, IDC_LAYOUT_ERROR)) != FALSE;
        wchar_t text[512] = {};
        GetDlgItemTextW(page, IDC_LAYOUT_ERROR, text, 512);
        shown.errorText = text;
        return shown;
    }
};

// Every warning of Apply, answered either way. A refused Apply leaves the page as
// it was; OK to a fall-back shows Normal on the page at once (radios, an empty and
// disabled list, no error text), with the package kept for a later Package.
TEST_F(PagesTest, PackagesApplyWarnings) {
    // On 8x10 paper someOff has one hole that fits and one that does not, while the hole in allOff
    // lies off the page. The custom rows below get their different messages from this.
    const std::vector<OemHole> someOff = {{0, 0, 100, 100}, {2000, 0, 500, 100}};
    const std::vector<OemHole> allOff = {{3000, 0, 100, 100}};
    // Ends the messages where OK falls back to Normal. The warning that some images are off the
    // page goes without it, since there OK keeps the package.
    const wchar_t* const toNormal = L"\n\nPrint format will be set to Normal.";
    // Package 16 is the custom one; 0 and 9 are built in. The built-in rows get someOff as well,
    // and the 8x10 row with package 9 shows that those holes are ignored: it expects "All images
    // are off the page", where the same holes on the same paper as package 16 give "Some images".
    const struct {
        const char* paper;
        int16_t package;
        std::vector<OemHole> holes;  // of the custom package
        int answer;
        std::wstring box;
        bool applied;
        int32_t formatAfter;
        const wchar_t* errorText;  // shown on the page before Apply, null when hidden
    } cases[] = {
        {"5x7", 0, someOff, IDCANCEL, std::wstring(L"All images are off the page.") + toNormal,
         false, qxrender::kPrintFormatPackage, L"The package requires a larger page size."},
        {"5x7", 0, someOff, IDOK, std::wstring(L"All images are off the page.") + toNormal, true,
         qxrender::kPrintFormatNormal, L"The package requires a larger page size."},
        {"8x10", 9, someOff, IDOK, std::wstring(L"All images are off the page.") + toNormal, true,
         qxrender::kPrintFormatNormal, L"The package requires a larger page size."},
        {"CUSTOMSIZE", 0, someOff, IDOK,
         std::wstring(L"Custom page sizes require custom packages.") + toNormal, true,
         qxrender::kPrintFormatNormal, L"The package requires a larger page size."},
        {"8x10", 16, someOff, IDCANCEL,
         L"Some images in the custom package file\nare off the page and will not be printed.",
         false, qxrender::kPrintFormatPackage,
         L"Some images in the custom\npackage file are off the page."},
        {"8x10", 16, someOff, IDOK,
         L"Some images in the custom package file\nare off the page and will not be printed.", true,
         qxrender::kPrintFormatPackage,
         L"Some images in the custom\npackage file are off the page."},
        {"8x10", 16, allOff, IDCANCEL,
         std::wstring(L"All images in the custom\npackage file are off the page.") + toNormal,
         false, qxrender::kPrintFormatPackage,
         L"All images in the custom\npackage file are off the page."},
        {"8x10", 16, allOff, IDOK,
         std::wstring(L"All images in the custom\npackage file are off the page.") + toNormal, true,
         qxrender::kPrintFormatNormal, L"All images in the custom\npackage file are off the page."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.paper) + " package " + std::to_string(c.package) +
                     (c.answer == IDOK ? ", OK" : ", Cancel"));
        // Paper, package and holes are all set before the sheet opens, because the list and the
        // error text are checked as soon as the page is selected.
        harness.options()["PaperSize"] = c.paper;
        OemDevMode& dm = devMode();
        dm.printFormat = qxrender::kPrintFormatPackage;
        dm.packageIndex = c.package;
        dm.customPackage = c.package == 16 ? 1 : 0;
        const wchar_t path[] = L"C:\\packages\\mine.qpg";
        // std::end of the array lies past the terminator, so the path is copied with its closing
        // null.
        std::copy(std::begin(path), std::end(path), dm.customPackagePath);
        dm.holeCount = static_cast<int16_t>(c.holes.size());
        std::copy(c.holes.begin(), c.holes.end(), dm.holes);
        // Drops the box of the previous case, so that the count of one below belongs to this case.
        harness.clearMessageBoxes();
        ASSERT_TRUE(harness.openDocumentSheet());
        HWND page = harness.selectPage(kPackagesPage);
        ASSERT_NE(page, nullptr);
        HWND list = GetDlgItem(page, IDC_PACKAGE_LIST);
        // The 16 built-in packages and the custom one. The custom entry is there even in rows
        // where customPackage is 0, so it does not hang on that flag.
        EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 17);
        HWND error = GetDlgItem(page, IDC_LAYOUT_ERROR);
        // The text is compared only when one is expected; what a hidden control still holds does
        // not matter.
        const auto expectErrorText = [&](const wchar_t* text) {
            EXPECT_EQ(IsWindowVisible(error) != FALSE, text != nullptr);
            if (text != nullptr) {
                EXPECT_EQ(Text(page, IDC_LAYOUT_ERROR), text);
            }
        };
        expectErrorText(c.errorText);
        PageAfterApply atOnce;
        // The subclass keeps the address of atOnce, so it must be removed before atOnce goes out
        // of scope at the end of this pass. The procedure and the id 1 together name it for the
        // removal.
        ASSERT_TRUE(SetWindowSubclass(page, PageAfterApply::Watch, 1,
                                      reinterpret_cast<DWORD_PTR>(&atOnce)));
        // Queued before Apply, because the message box comes up inside that call.
        harness.answerNextBoxes({c.answer});
        EXPECT_EQ(harness.apply(), c.applied);
        RemoveWindowSubclass(page, PageAfterApply::Watch, 1);
        ASSERT_EQ(harness.messageBoxes().size(), 1u);
        EXPECT_EQ(harness.messageBoxes()[0].text, c.box);
        EXPECT_EQ(harness.messageBoxes()[0].caption, L"Ostrel M410");
        EXPECT_EQ(devMode().printFormat, c.formatAfter);
        // The index and the custom flag survive in every case, also after a fall-back to Normal,
        // so that choosing Package again brings back the same package.
        EXPECT_EQ(devMode().packageIndex, c.package);
        EXPECT_EQ(devMode().customPackage, c.package == 16 ? 1 : 0);
        // The page as the page's own answer to Apply left it, and once the sheet
        // went on.
        ASSERT_TRUE(atOnce.seen);
        const PageAfterApply later = PageAfterApply::Read(page);
        const bool package = c.formatAfter == qxrender::kPrintFormatPackage;
        const PageAfterApply* const readings[] = {&atOnce, &later};
        for (const PageAfterApply* shown : readings) {
            SCOPED_TRACE(shown == &atOnce ? "at once" : "later");
            EXPECT_EQ(shown->normal, package ? BST_UNCHECKED : BST_CHECKED);
            EXPECT_EQ(shown->package, package ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(shown->listEnabled, package);
            EXPECT_EQ(shown->browseEnabled, package);
            EXPECT_EQ(shown->listed, package ? 17 : 0);
            if (package) {
                // Under Normal the list is empty and has no selection to compare.
                EXPECT_EQ(shown->selected, c.package);
            }
            // After a fall-back the error text must be gone, although the same package showed it
            // before Apply.
            const wchar_t* text = package ? c.errorText : nullptr;
            EXPECT_EQ(shown->errorShown, text != nullptr);
            if (text != nullptr) {
                EXPECT_EQ(shown->errorText, text);
            }
        }
        // Each case needs a sheet that is opened afresh on its own paper and DEVMODE.
        harness.closeSheet();
    }
}

// Runs the calibration launch against a stub program, copied to the place where the page looks for
// the utility. Environment variables, which the started process inherits, tell the stub where to
// record its command line and which event to set when it is done.
class CalibrationTest : public UiPluginTest {
  protected:
    void SetUp() override {
        UiPluginTest::SetUp();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        record = std::wstring(temp) + L"calvarion-record.txt";
        DeleteFileW(record.c_str());
        SetEnvironmentVariableW(L"CALVARION_RECORD", record.c_str());
        // The process id keeps two test runs on one machine from sharing an event.
        const std::wstring doneName = L"CalvarionDone-" + std::to_wstring(GetCurrentProcessId());
        // A manual-reset event stays set once the stub has signalled it, so WaitForCommandLine can
        // check it after the stub has ended.
        done.reset(CreateEventW(nullptr, TRUE, FALSE, doneName.c_str()));
        ASSERT_NE(done.get(), nullptr);
        // If an event of this name still exists, CreateEventW opens it in its present state and
        // ignores the initial state asked for, so it is cleared explicitly.
        ResetEvent(done.get());
        SetEnvironmentVariableW(L"CALVARION_DONE", doneName.c_str());
        // Both places are emptied first, so a launch can find only what its own test installs, and
        // the test for a missing utility really has none.
        RemoveUtility(CSIDL_PROGRAM_FILES);
        RemoveUtility(CSIDL_PROGRAM_FILESX86);
    }
    void TearDown() override {
        RemoveUtility(CSIDL_PROGRAM_FILES);
        RemoveUtility(CSIDL_PROGRAM_FILESX86);
        DeleteFileW(record.c_str());
    }
    static std::wstring UtilityFolder(int folder) {
        wchar_t base[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, base);
        return std::wstring(base) + L"\\Ostrel\\Ostrel Calvarion Utility\\Calvarion";
    }
    // The directory call creates missing parents too, and its result is ignored because it also
    // reports an error for a folder that exists. The copy is the real check; it needs write access
    // to Program Files. A failed assertion leaves only this function, and the caller goes on until
    // HasFatalFailure is asked.
    static void InstallUtility(int folder) {
        const std::wstring target = UtilityFolder(folder);
        SHCreateDirectoryExW(nullptr, target.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(vrk::widen(CALVARION_STUB_PATH).c_str(),
                              (target + L"\\Calvarion.exe").c_str(), FALSE));
    }
    static void RemoveUtility(int folder) {
        DeleteFileW((UtilityFolder(folder) + L"\\Calvarion.exe").c_str());
    }
    // Waits for the object while serving the thread's messages: the sheet lives
    // on this thread.
    static void WaitServingMessages(HANDLE object) {
        // With one handle, WAIT_OBJECT_0 + 1 means that messages are waiting. Any other result,
        // the object being signalled or the wait failing, ends the loop. There is no time limit.
        while (MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            MSG message;
            // The queue is emptied completely before waiting again, since messages that were
            // already seen and left there would not wake the next wait.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    // A stub still running would also keep its program from being removed for the
    // next test.
    static void WaitForStubsToEnd() {
        const vrk::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        ASSERT_NE(snapshot.get(), nullptr) << GetLastError();
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the size has been filled in.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            // szExeFile holds the file name without its folder, so processes are matched by name
            // alone, in any letter case.
            if (_wcsicmp(entry.szExeFile, L"Calvarion.exe") != 0) continue;
            const vrk::UniqueHandle stub(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
            // The handle is null when the process ended after the snapshot was taken, or may not
            // be opened; there is then nothing to wait on.
            if (stub.get() != nullptr) WaitServingMessages(stub.get());
        }
    }
    // The command line the stub recorded. ShellExecute has returned by now, so a
    // stub it started is running or has ended: its end is waited for, and it must
    // have said it is done. Empty when nothing ran.
    std::wstring WaitForCommandLine() {
        // After a failed step, or when the page has put up a message box instead of starting the
        // utility, there is no stub to wait for.
        if (HasFatalFailure() || !harness.messageBoxes().empty()) return {};
        WaitForStubsToEnd();
        // A timeout of zero only asks for the state. The stub has ended by now, so an event that
        // is not set will not be set later.
        if (WaitForSingleObject(done.get(), 0) != WAIT_OBJECT_0) return {};
        // The record holds raw wide characters, so it is read in binary mode to keep line-end
        // translation from changing bytes.
        std::ifstream in(record.c_str(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The byte count becomes a character count: 60 bytes give 30 characters, as wchar_t has
        // two bytes on Windows.
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                            bytes.size() / sizeof(wchar_t));
    }
    // Opens the device sheet, which has a single page, and presses its button. The assertions need
    // a void function, so a failure here is noticed through HasFatalFailure in WaitForCommandLine.
    void Launch() {
        ASSERT_TRUE(harness.openDeviceSheet());
        ASSERT_EQ(harness.pageCount(), 1u);
        HWND page = harness.selectPage(0);
        ASSERT_NE(page, nullptr);
        Command(page, IDC_LAUNCH_CALIBRATION, BN_CLICKED);
    }
    std::wstring record;
    vrk::UniqueHandle done;
};

TEST_F(CalibrationTest, StartsTheUtilityFromThe32BitFolder) {
    // Installed in the 32-bit folder alone, so the launch succeeds only if the page looks there
    // too.
    InstallUtility(CSIDL_PROGRAM_FILESX86);
    Launch();
    const std::wstring line = WaitForCommandLine();
    EXPECT_NE(line.find(L"\\Calvarion.exe"), std::wstring::npos) << line;
    // No such printer to ask for its serial number.
    EXPECT_NE(line.find(L"$QMR$Ostrel M410$QMR$M380$QMR$FirstFound"), std::wstring::npos) << line;
    EXPECT_TRUE(harness.messageBoxes().empty());
}

TEST_F(CalibrationTest, LongPrinterNamesReachTheUtilityWhole) {
    InstallUtility(CSIDL_PROGRAM_FILES);
    // 300 characters are more than MAX_PATH, which is 260, so a buffer of that size anywhere on
    // the way would cut the name. The search below wants the separator directly after the last p,
    // and a shortened name would not match.
    harness.printerName() = std::wstring(300, L'p');
    Launch();
    const std::wstring line = WaitForCommandLine();
    EXPECT_NE(line.find(L"$QMR$" + std::wstring(300, L'p') + L"$QMR$M380$QMR$FirstFound"),
              std::wstring::npos)
        << line;
}

TEST_F(CalibrationTest, MissingUtilityIsReported) {
    Launch();
    ASSERT_EQ(harness.messageBoxes().size(), 1u);
    EXPECT_EQ(harness.messageBoxes()[0].caption, L"Error - Ostrel M410 Photo Printer");
    // The hexadecimal escape for the curly apostrophe ends before the s, which is no hexadecimal
    // digit. A letter from a to f in that place would be read as part of the escape.
    EXPECT_EQ(harness.messageBoxes()[0].text,
              L"The Ostrel Photo Printer Calibration Utility could not be launched.\n\n"
              L"Please install the calibration utility.  See the printer\x2019s User Guide for "
              L"more information.");
}

}  // namespace

namespace {

// Adds package files in the temporary folder to the document sheet tests. Each path is remembered
// when the file is written, so TearDown can remove it however the test ended.
class BrowseTest : public PagesTest {
  protected:
    std::wstring PackageFile(const wchar_t* name, const std::string& text) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring path = std::wstring(temp) + name;
        WriteFile(path, text);
        written.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& path : written) DeleteFileW(path.c_str());
        PagesTest::TearDown();
    }
    std::vector<std::wstring> written;
};

TEST_F(BrowseTest, ChosenFileFillsTheDevModeAndBadFilesAreOfferedAgain) {
    std::string manyHoles = "Type: QPKG\r\nVersion: 1.0\r\n";
    // 129 holes, one more than the limit of 128 named in the expected message.
    for (int i = 0; i < 129; ++i) manyHoles += "1,2,3,4\r\n";
    const std::wstring good =
        PackageFile(L"good.qpg", "Type: QPKG\r\nVersion: 1.0\r\n100,100,500,700\r\n");
    // The two header lines stand in the wrong order and no hole follows them.
    const std::wstring bad = PackageFile(L"bad.qpg", "Version: 1.0\r\nType: QPKG\r\n");
    const std::wstring tooMany = PackageFile(L"many.qpg", manyHoles);

    ASSERT_TRUE(harness.openDocumentSheet());
    HWND page = harness.selectPage(kPackagesPage);
    ASSERT_NE(page, nullptr);
    Command(page, IDC_FORMAT_PACKAGE, BN_CLICKED);

    // Each refused file brings a message box and then the dialog again, until the empty answer
    // stands for Cancel. Three answers therefore make three dialogs but two boxes.
    harness.answerNextFileDialogs({bad, tooMany, L""});
    Command(page, IDC_BROWSE, BN_CLICKED);
    EXPECT_EQ(harness.fileDialogTitles().size(), 3u);
    ASSERT_EQ(harness.messageBoxes().size(), 2u);
    EXPECT_EQ(harness.messageBoxes()[0].text, L"Invalid file.");
    EXPECT_EQ(harness.messageBoxes()[1].text, L"Invalid file.\nNumber of holes exceeds 128.");
    // The refused files must leave no trace, neither a new index nor part of the holes.
    EXPECT_EQ(devMode().packageIndex, 0);
    EXPECT_EQ(devMode().holeCount, 0);

    harness.answerNextFileDialogs({good});
    Command(page, IDC_BROWSE, BN_CLICKED);
    EXPECT_EQ(harness.fileDialogTitles().back(), L"Browse for Package");
    EXPECT_EQ(devMode().packageIndex, qxrender::kCustomPackageIndex);
    EXPECT_EQ(devMode().customPackage, 1);
    // Asserted and not just expected, because the next lines read the first hole.
    ASSERT_EQ(devMode().holeCount, 1);
    // The line "100,100,500,700" ends with width and height, so the hole is 500 wide and 700 high.
    EXPECT_EQ(devMode().holes[0].width, 500);
    EXPECT_EQ(devMode().holes[0].height, 700);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(devMode().customPackagePath)), good);
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETCOUNT, 0, 0), 17);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_LAYOUT_ERROR)));
}

// A package file is read whole only below a cap: a bigger one, even one that would
// parse, is refused with the page's "Invalid file." and the DEVMODE keeps what it had.
TEST_F(BrowseTest, FilesAboveTheSizeCapAreRefusedAsInvalid) {
    const std::string header = "Type: QPKG\r\nVersion: 1.0\r\n100,100,500,700\r\n";
    // Lines of spaces are ignored anywhere, so this text parses: only its size is wrong.
    std::string padded = header;
    while (padded.size() <= qxui::kMaxPackageFileBytes) padded += std::string(78, ' ') + "\r\n";
    const std::wstring overCap = PackageFile(L"padded.qpg", padded);
    // Past 4 GiB by the bytes of a good file: its low 32 bits alone would read as that
    // file. The length is set without writing, so the disk holds only the text.
    const std::wstring pastFourGiB = PackageFile(L"huge.qpg", header);
    {
        // Opened without sharing, so the handle must be closed at the end of this block before the
        // page can open the file.
        vrk::UniqueHandle file(CreateFileW(pastFourGiB.c_str(), GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        // The header has 43 bytes, so the length is 4294967296 + 43 = 4294967339, and its low 32
        // bits are 43 again.
        end.QuadPart = (1ll << 32) + static_cast<LONGLONG>(header.size());
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        // SetFilePointerEx only moves the position; this call makes it the file's length. The
        // temporary folder must be on a file system that allows files above 4 GiB.
        ASSERT_TRUE(SetEndOfFile(file.get()));
    }

    ASSERT_TRUE(harness.openDocumentSheet());
    HWND page = harness.selectPage(kPackagesPage);
    ASSERT_NE(page, nullptr);
    Command(page, IDC_FORMAT_PACKAGE, BN_CLICKED);

    harness.answerNextFileDialogs({overCap, pastFourGiB, L""});
    Command(page, IDC_BROWSE, BN_CLICKED);
    EXPECT_EQ(harness.fileDialogTitles().size(), 3u);
    ASSERT_EQ(harness.messageBoxes().size(), 2u);
    EXPECT_EQ(harness.messageBoxes()[0].text, L"Invalid file.");
    // The same plain text as for the padded file: a size above the cap is not reported as a matter
    // of its own.
    EXPECT_EQ(harness.messageBoxes()[1].text, L"Invalid file.");
    EXPECT_EQ(devMode().packageIndex, 0);
    EXPECT_EQ(devMode().holeCount, 0);
    EXPECT_EQ(devMode().customPackage, 0);
}

}  // namespace
