// The Adjustments page in a host that stands in for the main dialog, against a
// task thread of the test's own that answers as a printer whose reads fail.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/MouseInput.h"
#include "diagtool/tests/support/WindowQueries.h"
#include "pages/AdjustmentsPage.h"
#include "resource.h"
#include "task/TaskRequests.h"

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
    CString GetProgramFolder() const override { return CString(diagtest::ProgramFolder()); }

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
    diagtest::PostClick(restore);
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

}  // namespace
