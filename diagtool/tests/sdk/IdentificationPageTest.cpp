// The Identification page in the tab control of a host window, against the real
// printer task thread, the SDK and a simulated printer on the USB bus: what it
// shows, the report section it writes, and the serial-number change.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TabPageTestHost.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "dialogs/SerialNumberDlg.h"
#include "pages/IdentificationPage.h"

namespace {

using diagtest::PumpMessages;
using diagtest::PumpUntil;
using vrk::testsupport::FindThreadDialog;
using vrk::testsupport::Narrow;

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    if (FILE* file = _wfopen(path.c_str(), L"rt")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, file)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        fclose(file);
    }
    return lines;
}

class IdentificationPageTest : public SdkPrinterFixture {
  protected:
    static void SetUpTestSuite() {
        SdkPrinterFixture::SetUpTestSuite();
        // The pages wait in the program's wait dialog, which counts the
        // application's wait cursor: this process needs an application object.
        if (!AfxGetApp()) new CWinApp(L"IdentificationPageTest");
    }

    void SetUp() override {
        SdkPrinterFixture::SetUp();
        if (HasFatalFailure()) return;
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(host.Create());
        AfxSetMainWnd(&host);
        host.OnMessage(WM_OPEN_PRINTER_TASK_DONE, [this](WPARAM code, LPARAM) {
            openReplies.push_back(static_cast<int>(code));
            return LRESULT{0};
        });
        // As the main dialog after a serial-number change. The simulated bus
        // keeps announcing the number the printer was plugged in with, so the
        // open stays on the task thread's renamed printer; the page shown is
        // refreshed from it.
        host.onOpen = [this](const CString&) { host.tab.RefreshPages(false); };
        taskHost = std::make_unique<TaskThreadTestHost>(sdkPrinter.get(), host.GetSafeHwnd());
        taskThread = std::make_unique<TaskThreadRun>(*taskHost);
        ASSERT_TRUE(taskThread->Started());
        host.taskThreadId = taskThread->Id();
        // Only the page under test: the others read the program's own
        // application object, which this process does not have.
        for (int id = 0; id < kTabPageCount; ++id)
            if (id != kIdentificationPage) host.tab.SetPageMaker(id, nullptr);
        ASSERT_TRUE(host.tab.CreatePages(&host));
        page = dynamic_cast<CIdentificationTab*>(host.tab.GetPage(kIdentificationPage));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(OpenPrinter(name));
        host.selectedPrinter = name;
    }

    void TearDown() override {
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        AfxSetMainWnd(nullptr);
        host.DestroyWindow();
        PumpMessages();
        taskHost.reset();
        SdkPrinterFixture::TearDown();
    }

    bool OpenPrinter(const CString& printer) {
        taskHost->SetSelectedPrinterName(printer);
        return OpenOnTaskThread(taskThread->Id(), host.GetSafeHwnd(), openReplies);
    }

    CString Shown(int id) { return ControlText(page->GetSafeHwnd(), id); }

    std::vector<std::string> PaneTexts(int kind) {
        std::vector<std::string> texts;
        for (const PaneEntry& entry : host.pane)
            if (entry.kind == kind) texts.push_back(Narrow(entry.text));
        return texts;
    }

    TabPageTestHost host;
    std::unique_ptr<TaskThreadTestHost> taskHost;
    std::unique_ptr<TaskThreadRun> taskThread;
    CIdentificationTab* page = nullptr;
    std::vector<int> openReplies;
};

TEST_F(IdentificationPageTest, ShowsThePrintersNumbersAndWritesTheReportSection) {
    ASSERT_TRUE(page->IsWindowVisible());  // the first page built
    page->RefreshPage();
    EXPECT_EQ(Narrow(Shown(IDC_ID_PRINTER_SN)), serial);
    for (int id : {IDC_ID_HEAD_SN, IDC_ID_FEE, IDC_ID_DSP, IDC_ID_ENGINE})
        EXPECT_FALSE(Shown(id).IsEmpty()) << id;

    // Written while the page is hidden: the file has the values, the page stays empty.
    const std::wstring path = Path(std::wstring(L"identification-report.txt"));
    page->ShowWindow(SW_HIDE);
    page->ClearPage();
    FILE* file = _wfopen(path.c_str(), L"wt");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(page->WriteReportSection(file));
    fclose(file);
    EXPECT_TRUE(Shown(IDC_ID_PRINTER_SN).IsEmpty());

    const PrinterIDs& ids = page->GetPrinterIDs();
    auto field = [](const char* label, const CString& value) {
        std::string line(30 - std::string(label).size(), ' ');
        return line + label + ": " + Narrow(value);
    };
    const std::vector<std::string> expected = {
        std::string(79, '=') + " ",
        field("Identification Information", L""),
        "",
        field("Printer serial number", ids.printerSerialNumber),
        field("Head serial number", ids.headSerialNumber),
        "",
        field("FEE firmware version", ids.feeVersion),
        field("DSP firmware version", ids.dspVersion),
        field("Engine firmware version", ids.engineVersion),
        field("System Interface version", ids.systemInterfaceVersion),
        field("Head Load Controller version", ids.headLoadControllerVersion),
        field("Reset Controller version", ids.resetControllerVersion),
        "",
    };
    EXPECT_EQ(ReadLines(path), expected);
    EXPECT_EQ(Narrow(ids.printerSerialNumber), serial);
    DeleteFileW(path.c_str());
}

TEST_F(IdentificationPageTest, EditWritesTheNewSerialNumberAndHandsItToTheMainDialog) {
    page->RefreshPage();
    ASSERT_EQ(Narrow(Shown(IDC_ID_PRINTER_SN)), serial);
    host.tab.EnterServiceMode();
    HWND editButton = ::GetDlgItem(page->GetSafeHwnd(), IDC_ID_EDIT_SERIAL);
    ASSERT_TRUE(IsWindowEnabled(editButton));

    bool controlsLockedWhileWriting = false;
    bool escapeLeftItWriting = false;
    std::string shownInDialog;
    host.When(
        [] { return FindThreadDialog(L"Edit Serial Number") != nullptr; },
        [&] {
            HWND dialog = FindThreadDialog(L"Edit Serial Number");
            HWND edit = GetDlgItem(dialog, IDC_SN_EDIT);
            shownInDialog = Narrow(ControlText(dialog, IDC_SN_EDIT));
            for (wchar_t c : std::wstring(L"T123")) SendMessageW(edit, WM_CHAR, c, 1);
            SendMessageW(GetDlgItem(dialog, IDC_SN_OK), BM_CLICK, 0, 0);
            controlsLockedWhileWriting = !IsWindowEnabled(GetDlgItem(dialog, IDC_SN_OK)) &&
                                         !IsWindowEnabled(GetDlgItem(dialog, IDC_SN_CANCEL)) &&
                                         !IsWindowEnabled(edit);
            // Escape while the printer writes. The reply cannot arrive before
            // this step returns to the dialog's loop, and a posted key could
            // come after it: the key takes the loop's own steps here.
            MSG escape{dialog, WM_KEYDOWN, VK_ESCAPE, 1, static_cast<DWORD>(GetMessageTime()), {}};
            if (!AfxPreTranslateMessage(&escape) && !IsDialogMessageW(dialog, &escape)) {
                TranslateMessage(&escape);
                DispatchMessageW(&escape);
            }
            escapeLeftItWriting = IsWindowVisible(dialog) && IsWindowEnabled(dialog) &&
                                  !IsWindowEnabled(GetDlgItem(dialog, IDC_SN_OK));
        });
    SendMessageW(editButton, BM_CLICK, 0, 0);

    EXPECT_EQ(shownInDialog, serial);
    EXPECT_TRUE(controlsLockedWhileWriting);
    EXPECT_TRUE(escapeLeftItWriting);
    EXPECT_EQ(host.openedPrinters, std::vector<CString>{L"T123"});
    EXPECT_EQ(PaneTexts(MSGKIND_SUCCESS),
              std::vector<std::string>{"Printer serial number successfully changed: T123"});
    EXPECT_EQ(Narrow(Shown(IDC_ID_PRINTER_SN)), "T123");
}

}  // namespace
