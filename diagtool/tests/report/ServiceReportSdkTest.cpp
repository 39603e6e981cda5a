// The saved report against a simulated printer on the USB bus: the real task
// thread reads the printer between the steps, the file is written in the code
// page with CR LF, and it is compared with a golden file. A window plays the main
// dialog's controls and status panel; the pages' sections are played by a
// History-like section, since the pages are not part of this program yet.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "diagtool/tests/support/ReportGolden.h"
#include "diagtool/tests/support/TaskThreadTestHost.h"
#include "dialogs/WaitGate.h"
#include "pages/TabDialog.h"
#include "report/MainDialogReport.h"
#include "resource.h"
#include "rules/StatusPanelDecoding.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/WindowQueries.h"

// The report reads the application's settings and versions.
CTallwindDiagToolApp theApp;

namespace {

using diagtest::PumpUntil;

std::wstring Text(unsigned id) {
    CString text;
    text.LoadString(id);
    return text.str();
}

// The labels of the main dialog's status panel and fields, as its template has them.
const std::pair<int, const wchar_t*> kLabels[] = {
    {1004, L"&Printer serial no:"},
    {1005, L"Printer State"},
    {1054, L"Color detection:"},
    {1055, L"Cutter stall:"},
    {1056, L"Ribbon roll:"},
    {1057, L"Paper roll:"},
    {1058, L"Paper path:"},
    {1059, L"Door:"},
    {1238, L"VM range:"},
    {1240, L"Ribbon ADC:"},
    {1242, L"Cam homing:"},
    {1244, L"Barcode code:"},
    {1246, L"Barcode sense:"},
    {1060, L"Ribbon supply:"},
    {1061, L"Ribbon takeup:"},
    {1062, L"Paper lead edge:"},
    {1063, L"Paper supply:"},
    {1064, L"Door:"},
    {1065, L"Cutter left:"},
    {1066, L"Cutter right:"},
    {1067, L"Cam:"},
    {1068, L"Ribbon color at sensor:"},
    {1071, L"Media:"},
    {1073, L"Current:"},
    {1075, L"Target:"},
};

// The main dialog as far as the report reads it.
class ReportMainWindow : public CWnd {
  public:
    ReportMainWindow() {
        OnMessage(WM_REFRESH_STATUS, [this](WPARAM wParam, LPARAM lParam) {
            return report->OnRefreshStatus(wParam, lParam);
        });
        for (UINT reply : {WM_GET_PRINTER_STATUS_TASK_DONE, WM_GET_MEDIA_STATUS_TASK_DONE,
                           WM_GET_SENSOR_STATUS_TASK_DONE})
            OnMessage(reply, [this, reply](WPARAM wParam, LPARAM) {
                report->OnTaskReply(reply, wParam);
                return LRESULT{0};
            });
        OnMessage(WM_OPEN_PRINTER_TASK_DONE, [this](WPARAM wParam, LPARAM) {
            openReplies.push_back(static_cast<int>(wParam));
            return LRESULT{0};
        });
        OnMessage(WM_SENSOR_STATUS_UPDATE, [this](WPARAM wParam, LPARAM lParam) {
            const SensorPanel panel =
                DecodeSensorStatus(*reinterpret_cast<SensorStatus*>(lParam), wParam != 0, Text);
            for (const PanelField& field : panel.fields)
                ::SetDlgItemTextW(m_hWnd, field.controlId, field.value.text.c_str());
            return LRESULT{0};
        });
        OnMessage(WM_SHOW_MESSAGE, [this](WPARAM, LPARAM lParam) {
            if (const auto* result = reinterpret_cast<const OperationResult*>(lParam))
                if (result->MessageKind != MSGKIND_CLEAR || !result->text.IsEmpty())
                    ::SetDlgItemTextW(m_hWnd, IDC_MESSAGE_PANE, result->text);
            return LRESULT{0};
        });
    }

    void AddControls() {
        const auto add = [this](const wchar_t* kind, int id, const wchar_t* text, DWORD style) {
            CreateWindowExW(0, kind, text, WS_CHILD | style, 0, 0, 10, 10, m_hWnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
        };
        add(L"COMBOBOX", IDC_COMBO_PRTR_SN, L"", CBS_DROPDOWNLIST);
        add(L"EDIT", IDC_PRINTER_STATE, L"", ES_READONLY);
        add(L"EDIT", IDC_MESSAGE_PANE, L"", ES_MULTILINE | ES_READONLY);
        add(L"BUTTON", IDC_LOG_TO_FILE, L"&Log to file", BS_AUTOCHECKBOX);
        for (const auto& [id, text] : kLabels) add(L"STATIC", id, text, 0);
        for (int id : {IDC_RIBBON_TYPE, IDC_RIBBON_REMAINING, IDC_PAPER_WIDTH, IDC_PAPER_REMAINING})
            add(L"STATIC", id, L"", SS_NOPREFIX);
        for (int id : PanelFieldIds()) add(L"STATIC", id, L"", SS_NOPREFIX);
    }

    std::unique_ptr<CMainDialogReport> report;
    std::vector<int> openReplies;
};

// The task thread's view of the main dialog: the status panel open, the media,
// logging check and printer state written into the window's controls.
class ReportTaskHost : public TaskThreadTestHost {
  public:
    ReportTaskHost(IPrinter* printer, ReportMainWindow& main, const CString& name)
        : TaskThreadTestHost(printer, main.m_hWnd, name, {true, false}), m_main(main) {}

    void ShowMediaStatus(const MediaStatus& media) override {
        const MediaFields fields = DecodeMediaStatus(media, false, Text);
        ::SetDlgItemTextW(m_main.m_hWnd, IDC_RIBBON_TYPE, fields.ribbonType.c_str());
        ::SetDlgItemTextW(m_main.m_hWnd, IDC_RIBBON_REMAINING, fields.ribbonRemaining.c_str());
        ::SetDlgItemTextW(m_main.m_hWnd, IDC_PAPER_WIDTH, fields.paperWidth.c_str());
        ::SetDlgItemTextW(m_main.m_hWnd, IDC_PAPER_REMAINING, fields.paperRemaining.c_str());
    }
    void SetLogToFileCheck(bool checked) override {
        ::CheckDlgButton(m_main.m_hWnd, IDC_LOG_TO_FILE, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    void SetLoggingFolder(const CString& folder) override { theApp.SetLoggingFolder(folder); }

  protected:
    void WritePrinterStateField(const CString& text) override {
        ::SetDlgItemTextW(m_main.m_hWnd, IDC_PRINTER_STATE, text);
    }

  private:
    ReportMainWindow& m_main;
};

std::wstring TempFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = folder;
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

class ServiceReportSdkTest : public SdkPrinterFixture {
  protected:
    static void SetUpTestSuite() {
        SdkPrinterFixture::SetUpTestSuite();
        ASSERT_TRUE(diagtest::InitFramework());
        // The program's version is read from the executable in the program folder.
        theApp.SetAppPath(CString(vrk::testsupport::ProgramFolder()));
    }

    void SetUp() override {
        SdkPrinterFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(main.CreateEx(0, AfxRegisterWndClass(0), L"main", WS_OVERLAPPEDWINDOW,
                                  CRect(10, 10, 400, 300), nullptr, 0));
        main.AddControls();
        host = std::make_unique<ReportTaskHost>(sdkPrinter.get(), main, name);
        taskThread = std::make_unique<TaskThreadRun>(*host);
        ASSERT_TRUE(taskThread->Started());

        MainDialogReportHooks hooks;
        hooks.taskThreadId = [this] { return readsGoTo ? readsGoTo : taskThread->Id(); };
        hooks.writeReportSections = [this](FILE* file) { return sections(file); };
        main.report = std::make_unique<CMainDialogReport>(main, theApp, std::move(hooks));

        HWND combo = ::GetDlgItem(main.m_hWnd, IDC_COMBO_PRTR_SN);
        ::SendMessageW(combo, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(name.operator const wchar_t*()));
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Z-OTHER"));
        ::SendMessageW(combo, CB_SETCURSEL, 0, 0);

        ASSERT_TRUE(OpenOnTaskThread(taskThread->Id(), main.m_hWnd, main.openReplies));
    }

    void TearDown() override {
        if (taskThread) {
            EXPECT_TRUE(taskThread->Stop());
        }
        main.report.reset();
        if (main.m_hWnd) main.DestroyWindow();
        host.reset();
        SdkPrinterFixture::TearDown();
    }

    // Saves with the file dialog answering the name; the report runs to its end.
    std::wstring SaveAs(const std::wstring& chosen, std::time_t& before, std::time_t& after) {
        AfxFileDialogScope fileDialog([&](OPENFILENAMEW& ofn, BOOL open) {
            proposed = ofn.lpstrFile;
            if (open || chosen.size() + 1 > ofn.nMaxFile) return FALSE;
            wcscpy(ofn.lpstrFile, chosen.c_str());
            return TRUE;
        });
        before = std::time(nullptr);
        main.report->OnBnClickedSaveReport();
        EXPECT_TRUE(main.report->IsRunning());
        EXPECT_TRUE(PumpUntil([&] { return !main.report->IsRunning(); }));
        after = std::time(nullptr);
        return ::GetDlgItemTextW(main.m_hWnd, IDC_MESSAGE_PANE, paneBuffer, 1024) ? paneBuffer
                                                                                  : L"";
    }

    // The golden file with its tokens filled; the date line must be one of the
    // seconds of the save.
    void ExpectGolden(const std::string& file, const char* golden, std::time_t before,
                      std::time_t after, const std::wstring& folder, const std::wstring& fileName) {
        const std::string dateLine = ReportDateLineWithin(file, before, after);
        EXPECT_NE(dateLine, "");
        std::wstring cleanFolder = folder;
        cleanFolder.erase(std::remove(cleanFolder.begin(), cleanFolder.end(), L':'),
                          cleanFolder.end());
        EXPECT_EQ(file,
                  ExpandReportGolden(
                      std::wstring(L"" VRK_TEST_DATA_DIR L"/") +
                          std::wstring(golden, golden + strlen(golden)),
                      dateLine,
                      {{"{serial}", serial},
                       {"{clean folder}", std::string(cleanFolder.begin(), cleanFolder.end())},
                       {"{file}", std::string(fileName.begin(), fileName.end())}}));
    }

    ReportMainWindow main;
    std::unique_ptr<ReportTaskHost> host;
    std::unique_ptr<TaskThreadRun> taskThread;
    std::function<bool(FILE*)> sections = [](FILE*) { return true; };
    // Where the report's reads are posted, when not to the task thread.
    DWORD readsGoTo = 0;
    std::wstring proposed;
    wchar_t paneBuffer[1024] = {};
};

}  // namespace

TEST_F(ServiceReportSdkTest, WholeReportAgainstTheGolden) {
    // The History section stands for the pages' sections: they are not in the program yet.
    sections = [](FILE* file) {
        return CTabDialog::WrapReportText(file, kReportOneLine, Text(IDS_REPORT_RULE), L"", true) &&
               CTabDialog::WrapReportText(file, kReportField, L"History Information", L"", true) &&
               CTabDialog::WrapReportText(file, kReportBlankLine, L"", L"", true);
    };
    theApp.SetReportFilePath(CString(TempFolder()));
    const std::wstring chosen = TempFolder() + L"\\report.log";
    DeleteFileW((chosen + L".txt").c_str());
    std::time_t before = 0, after = 0;
    const std::wstring pane = SaveAs(chosen, before, after);

    std::tm local = {};
    localtime_s(&local, &before);
    wchar_t day[32];
    wcsftime(day, 32, L"_Y%YM%mD%d.txt", &local);
    EXPECT_EQ(proposed, TempFolder() + L"\\" + name.str() + day);
    EXPECT_EQ(pane, L"Save report file succeeded:\r\n" + TempFolder() + L"\\report.log.txt");
    EXPECT_EQ(theApp.GetReportFilePath().str(), TempFolder());
    const std::string file = ReadReportBytes(chosen + L".txt");
    ExpectGolden(file, "ServiceReportSdk.golden.txt", before, after, TempFolder(),
                 L"report.log.txt");
    DeleteFileW((chosen + L".txt").c_str());
}

TEST_F(ServiceReportSdkTest, UnpluggedDuringASectionTheFileStillEnds) {
    // A section that reads the printer as the History page does, after the
    // printer has gone.
    HWND page = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    sections = [&](FILE* file) {
        if (!CTabDialog::WrapReportText(file, kReportOneLine, Text(IDS_REPORT_RULE), L"", true) ||
            !CTabDialog::WrapReportText(file, kReportField, L"History Information", L"", true) ||
            !CTabDialog::WrapReportText(file, kReportBlankLine, L"", L"", true))
            return false;
        if (!bus->unplug(serial)) return false;
        // Wine announces the removal to the SDK whenever a busy machine gets to it;
        // the read waits for it, so that it meets a printer known to be gone rather
        // than racing the notice (which would fail it as not responding instead).
        if (!PumpUntil([&] {
                VARIANT_BOOL open = VARIANT_TRUE;
                return SUCCEEDED(sdkPrinter->get_IsOpen(&open)) && open == VARIANT_FALSE;
            }))
            return false;
        const std::wstring before =
            ::GetDlgItemTextW(main.m_hWnd, IDC_MESSAGE_PANE, paneBuffer, 1024) ? paneBuffer : L"";
        if (!PostTaskRequest(taskThread->Id(), WM_GET_PRINTER_STATUS_TASK, page)) return false;
        // The task thread shows why the read failed; the section then gives up.
        PumpUntil([&] {
            ::GetDlgItemTextW(main.m_hWnd, IDC_MESSAGE_PANE, paneBuffer, 1024);
            return std::wstring(paneBuffer) != before;
        });
        return false;
    };
    const std::wstring chosen = TempFolder() + L"\\UNPLUGGED.TXT";
    std::time_t before = 0, after = 0;
    const std::wstring pane = SaveAs(chosen, before, after);
    DestroyWindow(page);

    EXPECT_EQ(pane,
              L"ERROR: Error writing to report file:\r\n" + TempFolder() + L"\\UNPLUGGED.TXT");
    const std::string file = ReadReportBytes(chosen);
    ExpectGolden(file, "ServiceReportSdkUnplugged.golden.txt", before, after, TempFolder(),
                 L"UNPLUGGED.TXT");
    DeleteFileW(chosen.c_str());
}

// A page's section that throws: the report still ends, its file with the failure lines
// and the end marker, and its wait with it, so the program takes input again.
TEST_F(ServiceReportSdkTest, ASectionThatThrowsEndsTheReportAndItsWait) {
    sections = [](FILE*) -> bool { throw std::runtime_error("a section failed"); };
    const std::wstring chosen = TempFolder() + L"\\THROWN.TXT";
    std::time_t before = 0, after = 0;
    const std::wstring pane = SaveAs(chosen, before, after);
    EXPECT_FALSE(main.report->IsRunning());
    EXPECT_FALSE(wait_gate::AWaitRuns()) << "the report's wait outlived the report";
    EXPECT_EQ(pane, L"ERROR: Error writing to report file:\r\n" + TempFolder() + L"\\THROWN.TXT");
    const std::string file = ReadReportBytes(chosen);
    EXPECT_TRUE(file.ends_with("- End - \r\n")) << file;
    EXPECT_NE(file.find("Workstation Information"), std::string::npos) << file;
    DeleteFileW(chosen.c_str());
}

// A read whose reply never comes (posted to a thread that takes every request and answers
// none): the report waits its bound, then ends as after a failed read, the file whole with
// the reason, and its wait with it.
TEST_F(ServiceReportSdkTest, AReadNeverAnsweredEndsTheReportAtItsBound) {
    std::atomic<DWORD> deaf{0};
    std::thread deafThread([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        deaf = GetCurrentThreadId();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return deaf != 0; }));
    readsGoTo = deaf;
    main.report->SetStepTimeout(1000);
    const std::wstring chosen = TempFolder() + L"\\UNANSWERED.TXT";
    std::time_t before = 0, after = 0;
    const std::wstring pane = SaveAs(chosen, before, after);
    PostThreadMessageW(deaf, WM_QUIT, 0, 0);
    deafThread.join();
    readsGoTo = 0;
    EXPECT_FALSE(wait_gate::AWaitRuns()) << "the report's wait outlived the report";
    EXPECT_EQ(pane,
              L"ERROR: Error writing to report file:\r\n" + TempFolder() + L"\\UNANSWERED.TXT");
    const std::string file = ReadReportBytes(chosen);
    EXPECT_NE(file.find("Device not responding."), std::string::npos) << file;
    EXPECT_TRUE(file.ends_with("- End - \r\n")) << file;
    DeleteFileW(chosen.c_str());
}
