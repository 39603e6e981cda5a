// The Adjustments page in a host that stands in for the main dialog, against a
// task thread of the test's own: a printer whose reads fail, and a printer that
// prints the registration page as the test says.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "pages/AdjustmentsPage.h"
#include "resource.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/ServerRegistration.h"

namespace {

// A task thread whose printer cannot be read: both reads fail, writes succeed and
// are kept.
class FailingReadsThread {
  public:
    FailingReadsThread() : m_thread([this] { Run(); }) {
        diagtest::WaitUntil([this] { return m_id.load() != 0; }, 5);
    }
    ~FailingReadsThread() {
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }
    std::vector<OffsetSettings> Written() {
        std::lock_guard lock(m_lock);
        return m_written;
    }
    // Replies the page has handled (a sent reply returns once it has).
    int Answered() const { return m_answered; }

  private:
    void Run() {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before the id is known
        m_id = GetCurrentThreadId();
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            const HWND requester = reinterpret_cast<HWND>(message.wParam);
            std::unique_ptr<TaskPayload> payload = TakeTaskPayload(message.lParam);
            switch (message.message) {
                case WM_GET_OFFSETS_TASK:
                    SendMessageW(requester, WM_GET_OFFSETS_TASK_DONE, 1, 0);
                    break;
                case WM_GET_MATTE_LEVEL_TASK:
                    SendMessageW(requester, WM_GET_MATTE_LEVEL_TASK_DONE, 1, 0);
                    break;
                case WM_SET_OFFSETS_TASK:
                    if (const auto* offsets = PayloadAs<OffsetSettings>(payload.get())) {
                        std::lock_guard lock(m_lock);
                        m_written.push_back(*offsets);
                    }
                    SendMessageW(requester, WM_SET_OFFSETS_TASK_DONE, 0, 0);
                    break;
                default:
                    continue;
            }
            ++m_answered;
        }
        DropTaskPayloads(GetCurrentThreadId());
    }

    std::atomic<DWORD> m_id{0};
    std::atomic<int> m_answered{0};
    std::mutex m_lock;
    std::vector<OffsetSettings> m_written;
    std::thread m_thread;
};

// The main dialog's part the page uses: the message pane, a selected printer and
// the task thread.
class AdjustmentsHost : public CWnd, public TabPageHost {
  public:
    void Create() {
        CreateEx(0, AfxRegisterWndClass(0), L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                 CRect(0, 0, 800, 600), nullptr, 0);
    }
    void ShowMessage(const CString& text, MessageKind) override {
        if (!text.IsEmpty()) messages.push_back(text.str());
    }
    void ShowMessageId(UINT stringId, MessageKind kind) override {
        CString text;
        text.LoadString(stringId);
        ShowMessage(text, kind);
    }
    DWORD GetTaskThreadId() const override { return taskThreadId; }
    bool IsPrinterSelected() const override { return true; }
    void OpenSelectedPrinter(const CString&) override {}
    UserPreferences& GetSettings() override { return settings; }
    CString GetProgramFolder() const override { return CString(vrk::testsupport::ProgramFolder()); }

    DWORD taskThreadId = 0;
    std::vector<std::wstring> messages;
    UserPreferences settings;
};

TEST(AdjustmentsPageTest, RestoreWritesTheFactoryDefaultsWhenTheRegistrationReadFails) {
    ASSERT_TRUE(diagtest::InitFramework());
    FailingReadsThread task;
    AdjustmentsHost host;
    host.taskThreadId = task.Id();
    host.Create();
    ASSERT_NE(host.GetSafeHwnd(), nullptr);
    CAdjustmentsTab page(&host);
    ASSERT_TRUE(page.Create(IDD_ADJUSTMENTS_TAB, &host));
    page.ShowWindow(SW_SHOW);

    page.RefreshPage();
    ASSERT_TRUE(diagtest::PumpUntil([&] { return task.Answered() == 2; }));  // both reads failed
    const HWND update = page.GetDlgItem(IDC_ADJ_UPDATE)->GetSafeHwnd();
    const HWND restore = page.GetDlgItem(IDC_ADJ_RESTORE)->GetSafeHwnd();
    // Update adds to bases that were never read; Restore needs none.
    EXPECT_FALSE(IsWindowEnabled(update));
    ASSERT_TRUE(IsWindowEnabled(restore));

    page.SetDlgItemText(IDC_ADJ_CUTTER_OFFSET, L"7");
    vrk::testsupport::PostClick(restore);
    ASSERT_TRUE(diagtest::PumpUntil([&] { return !task.Written().empty(); }));
    const OffsetSettings written = task.Written().front();
    EXPECT_EQ(written.cutterRegistration, -14);
    EXPECT_EQ(written.pageRegistration, 2);
    ASSERT_TRUE(diagtest::PumpUntil([&] {
        return !host.messages.empty() &&
               host.messages.back() ==
                   L"Printer's factory default registrations have been restored.";
    }));
    page.DestroyWindow();
    host.DestroyWindow();
}

// A printer that is in a given state and prints the registration page: each job
// status request is answered with what jobStatus says, after advance() has moved
// the test's clock on.
class PrintingThread {
  public:
    PrintingThread(int32_t state, std::function<void(PrintJobRecord&)> jobStatus,
                   std::function<void()> advance)
        : m_state(state),
          m_jobStatus(std::move(jobStatus)),
          m_advance(std::move(advance)),
          m_thread([this] { Run(); }) {
        diagtest::WaitUntil([this] { return m_id.load() != 0; }, 5);
    }
    ~PrintingThread() {
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }
    int Prints() const { return m_prints; }
    int StatusRequests() const { return m_statusRequests; }

  private:
    void Run() {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before the id is known
        m_id = GetCurrentThreadId();
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            const HWND requester = reinterpret_cast<HWND>(message.wParam);
            std::unique_ptr<TaskPayload> payload = TakeTaskPayload(message.lParam);
            switch (message.message) {
                case WM_GET_PRINTER_STATUS_TASK: {
                    int32_t state = m_state;
                    SendMessageW(requester, WM_GET_PRINTER_STATUS_TASK_DONE, 0,
                                 reinterpret_cast<LPARAM>(&state));
                    break;
                }
                case WM_PRINT_REGISTRATION_TASK: {
                    ++m_prints;
                    PrintJobRecord job;
                    job.jobId = 1;
                    SendMessageW(requester, WM_PRINT_REGISTRATION_TASK_DONE, 0,
                                 reinterpret_cast<LPARAM>(&job));
                    break;
                }
                case WM_GET_JOB_STATUS_TASK: {
                    ++m_statusRequests;
                    m_advance();
                    PrintJobRecord job;
                    job.jobId = 1;
                    m_jobStatus(job);
                    SendMessageW(requester, WM_GET_JOB_STATUS_TASK_DONE, 0,
                                 reinterpret_cast<LPARAM>(&job));
                    break;
                }
                default:
                    break;
            }
        }
        DropTaskPayloads(GetCurrentThreadId());
    }

    const int32_t m_state;
    const std::function<void(PrintJobRecord&)> m_jobStatus;
    const std::function<void()> m_advance;
    std::atomic<DWORD> m_id{0};
    std::atomic<int> m_prints{0};
    std::atomic<int> m_statusRequests{0};
    std::thread m_thread;
};

class RegistrationPrintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(diagtest::InitFramework());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The page draws its test page through the image converter.
        ASSERT_EQ(vrk::callServerFileExport(DIAG_QXIMGCNV_PATH, vrk::ServerCall::kRegister), S_OK);
    }
    void TearDown() override {
        vrk::callServerFileExport(DIAG_QXIMGCNV_PATH, vrk::ServerCall::kUnregister);
        CoUninitialize();
    }

    // Print pressed on a page of a host whose task thread is the given one;
    // returns the page's messages once `done` holds for them.
    std::vector<std::wstring> PressPrint(PrintingThread& task,
                                         std::function<bool(const std::vector<std::wstring>&)> done,
                                         std::function<uint32_t()> clock = nullptr) {
        AdjustmentsHost host;
        host.taskThreadId = task.Id();
        host.Create();
        EXPECT_NE(host.GetSafeHwnd(), nullptr);
        CAdjustmentsTab page(&host);
        EXPECT_TRUE(page.Create(IDD_ADJUSTMENTS_TAB, &host));
        if (clock) page.SetClock(std::move(clock));
        page.ShowWindow(SW_SHOW);
        // Shown, the page offers offsets of "0": nothing to apply before printing.
        page.RefreshPage();
        vrk::testsupport::PostClick(page.GetDlgItem(IDC_ADJ_PRINT)->GetSafeHwnd());
        EXPECT_TRUE(diagtest::PumpUntil([&] { return done(host.messages); }));
        std::vector<std::wstring> messages = host.messages;
        page.DestroyWindow();
        host.DestroyWindow();
        return messages;
    }
};

TEST_F(RegistrationPrintTest, PrintIsRefusedInAStateThatCannotPrint) {
    struct Row {
        int32_t state;
        const wchar_t* text;
    };
    const Row rows[] = {
        {1, L"ERROR: The printer cannot print while in this state: Initializing"},
        {255, L"ERROR: The printer cannot print while in this state: Error"},
        {8, L"ERROR: The printer cannot print while in this state: OCP In Use"},
        {3, L"ERROR: The printer cannot print while in this state: [UNKNOWN]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        PrintingThread task(
            row.state, [](PrintJobRecord&) {}, [] {});
        const std::vector<std::wstring> messages =
            PressPrint(task, [](const auto& shown) { return !shown.empty(); });
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), row.text);
        EXPECT_EQ(task.Prints(), 0);
    }
}

// The progress stays at 3 while 20 s pass on the page's clock between status
// replies: more than 90 s after it last changed, the print has failed.
TEST_F(RegistrationPrintTest, APrintWhoseProgressStopsEndsWithTheTimeoutText) {
    std::atomic<uint32_t> now{5000};
    PrintingThread task(
        0,
        [](PrintJobRecord& job) {
            job.jobStatus = 1;  // printing
            job.printingProgress = 3;
        },
        [&] { now += 20000; });
    const std::vector<std::wstring> messages = PressPrint(
        task,
        [](const auto& shown) {
            return !shown.empty() && shown.back() == L"ERROR: Timeout waiting for response.";
        },
        [&] { return now.load(); });
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), L"Printing registration test page.");
    EXPECT_EQ(messages.back(), L"ERROR: Timeout waiting for response.");
    EXPECT_EQ(task.Prints(), 1);
    // The progress came at the first reply, 20 s after Print; the fifth reply after
    // it, 100 s later, is the first over the 90 s.
    EXPECT_EQ(task.StatusRequests(), 6);
}

TEST_F(RegistrationPrintTest, ACompletedPrintSaysWhereToReadTheOffsets) {
    std::atomic<uint32_t> now{5000};
    std::atomic<int> replies{0};
    PrintingThread task(
        10,  // standby prints too
        [&](PrintJobRecord& job) {
            job.jobStatus = ++replies < 3 ? 1 : 2;  // printing, then completed
            job.printingProgress = replies < 3 ? replies.load() : 0;
        },
        [&] { now += 20000; });
    const std::vector<std::wstring> messages = PressPrint(
        task, [](const auto& shown) { return shown.size() >= 2; }, [&] { return now.load(); });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back(),
              L"Test page complete. Enter offset location of cut in Cutter Offset box and edge of "
              L"print in Page Offset box.");
}

}  // namespace
