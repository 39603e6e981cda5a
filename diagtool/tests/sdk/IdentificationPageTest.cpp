// The Identification page in the tab control of a host window, against the real
// printer task thread, the SDK and a simulated printer on the USB bus: what it
// shows, the report section it writes, and the serial-number change.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "diagtool/IdentificationTab.h"
#include "diagtool/PrinterTaskThread.h"
#include "diagtool/SerialNumberDlg.h"
#include "diagtool/TaskRequests.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/TabPageTestHost.h"

namespace {

std::string Narrow(const CString& text) {
    std::string narrow;
    for (wchar_t c : text.str()) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// What the task thread needs of the main dialog, over the test host.
class HostForTaskThread : public CPrinterTaskHost {
  public:
    HostForTaskThread(IPrinter* printer, HWND main) : m_printer(printer), m_main(main) {}

    HWND GetMainHwnd() const override { return m_main; }
    IPrinter* GetPrinter() const override { return m_printer; }
    bool IsMainWindowVisible() const override { return true; }
    bool IsStatusPanelOpen() const override { return false; }
    CString GetSelectedPrinterName() const override {
        std::lock_guard lock(m_lock);
        return m_name;
    }
    bool IsStatusCaptionVisible() const override { return false; }
    void SetStatusCaption(const CString&, COLORREF) override {}
    void ClearStatusPanel() override {}
    void ShowMediaStatus(const MediaStatus&) override {}
    void SetLogToFileCheck(bool) override {}
    void SetLoggingFolder(const CString&) override {}
    void SendMessageToDescendants(UINT, WPARAM, LPARAM) override {}
    void OnTaskThreadEnded() override {}

    void SetSelectedPrinterName(const CString& name) {
        std::lock_guard lock(m_lock);
        m_name = name;
    }

  protected:
    void WritePrinterStateField(const CString&) override {}

  private:
    IPrinter* m_printer;
    HWND m_main;
    mutable std::mutex m_lock;
    CString m_name;
};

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
        taskHost = std::make_unique<HostForTaskThread>(sdkPrinter.get(), host.GetSafeHwnd());
        thread = AfxBeginThread(PrinterTaskThreadProc, taskHost.get(), THREAD_PRIORITY_NORMAL, 0,
                                CREATE_SUSPENDED);
        ASSERT_TRUE(thread);
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
        ASSERT_TRUE(PumpUntil([&] { return taskHost->ThreadIsRunning == 1; }));
        host.taskThreadId = thread->m_nThreadID;
        ASSERT_TRUE(host.tab.CreatePages(&host));
        page = dynamic_cast<CIdentificationTab*>(host.tab.GetPage(kIdentificationPage));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(OpenPrinter(name));
        host.selectedPrinter = name;
    }

    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(TerminateTaskThread(*taskHost, thread->m_nThreadID, thread->m_hThread,
                                            TaskThreadExitWait{1000, 500}));
            delete thread;
        }
        AfxSetMainWnd(nullptr);
        host.DestroyWindow();
        PumpFrameworkMessages();
        taskHost.reset();
        SdkPrinterFixture::TearDown();
    }

    // A printer just plugged in may refuse the first opens for a moment.
    bool OpenPrinter(const CString& printer) {
        taskHost->SetSelectedPrinterName(printer);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const size_t before = openReplies.size();
            if (!PostTaskRequest(thread->m_nThreadID, WM_OPEN_PRINTER_TASK, host.GetSafeHwnd()))
                return false;
            if (!PumpUntil([&] { return openReplies.size() > before; })) return false;
            if (openReplies.back() == 0) return true;
            Sleep(300);
        }
        return false;
    }

    CString Shown(int id) { return ControlText(page->GetSafeHwnd(), id); }

    std::vector<std::string> PaneTexts(int kind) {
        std::vector<std::string> texts;
        for (const PaneEntry& entry : host.pane)
            if (entry.kind == kind) texts.push_back(Narrow(entry.text));
        return texts;
    }

    TabPageTestHost host;
    std::unique_ptr<HostForTaskThread> taskHost;
    CWinThread* thread = nullptr;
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
    std::string shownInDialog;
    host.When([] { return FindThreadDialog(L"Edit Serial Number") != nullptr; },
              [&] {
                  HWND dialog = FindThreadDialog(L"Edit Serial Number");
                  HWND edit = GetDlgItem(dialog, IDC_SN_EDIT);
                  shownInDialog = Narrow(ControlText(dialog, IDC_SN_EDIT));
                  for (wchar_t c : std::wstring(L"T123")) SendMessageW(edit, WM_CHAR, c, 1);
                  SendMessageW(GetDlgItem(dialog, IDC_SN_OK), BM_CLICK, 0, 0);
                  // The reply cannot arrive before this step returns to the dialog's loop.
                  MSG escape{edit, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
                  controlsLockedWhileWriting =
                      !IsWindowEnabled(GetDlgItem(dialog, IDC_SN_OK)) &&
                      !IsWindowEnabled(GetDlgItem(dialog, IDC_SN_CANCEL)) &&
                      !IsWindowEnabled(edit) && AfxPreTranslateMessage(&escape);
              });
    SendMessageW(editButton, BM_CLICK, 0, 0);

    EXPECT_EQ(shownInDialog, serial);
    EXPECT_TRUE(controlsLockedWhileWriting);
    EXPECT_EQ(host.openedPrinters, std::vector<CString>{L"T123"});
    EXPECT_EQ(PaneTexts(MSGKIND_SUCCESS),
              std::vector<std::string>{"Printer serial number successfully changed: T123"});
    EXPECT_EQ(Narrow(Shown(IDC_ID_PRINTER_SN)), "T123");
}

}  // namespace
