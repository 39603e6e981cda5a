// The printer task thread run by a test: what the thread needs of the main
// dialog, with nothing shown unless a test overrides it, and the thread itself,
// started at once and ended the way the main dialog ends it.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

#include "diagtool/tests/MessagePump.h"
#include "task/PrinterTaskThread.h"
#include "task/TaskRequests.h"
#include "vrk/tests/support/win/WindowQueries.h"

// How the main dialog's status panel stands for the thread.
struct TestStatusPanel {
    bool open = false;
    bool captionVisible = false;
};

class TaskThreadTestHost : public CPrinterTaskHost {
  public:
    TaskThreadTestHost(IPrinter* printer, HWND main, const CString& name = CString(),
                       TestStatusPanel panel = {})
        : m_printer(printer), m_main(main), m_panel(panel), m_name(name) {}

    HWND GetMainHwnd() const override { return m_main; }
    IPrinter* GetPrinter() const override { return m_printer; }
    CString GetProgramFolder() const override { return CString(vrk::testsupport::ProgramFolder()); }
    bool IsMainWindowVisible() const override { return true; }
    bool IsStatusPanelOpen() const override { return m_panel.open; }
    CString GetSelectedPrinterName() const override {
        std::lock_guard lock(m_nameLock);
        return m_name;
    }
    bool IsStatusCaptionVisible() const override { return m_panel.captionVisible; }
    void SetStatusCaption(const CString&, COLORREF) override {}
    void ClearStatusPanel() override {}
    void ShowMediaStatus(const MediaStatus&) override {}
    void SetLogToFileCheck(bool) override {}
    void SetLoggingFolder(const CString&) override {}
    void SendMessageToDescendants(UINT, WPARAM, LPARAM) override {}
    void OnTaskThreadEnded() override {}

    // As the main dialog changes its selection while the thread runs.
    void SetSelectedPrinterName(const CString& name) {
        std::lock_guard lock(m_nameLock);
        m_name = name;
    }

  protected:
    void WritePrinterStateField(const CString&) override {}

  private:
    IPrinter* m_printer;
    HWND m_main;
    TestStatusPanel m_panel;
    mutable std::mutex m_nameLock;
    CString m_name;
};

// The task thread of a host, running from construction (check Started()) to Stop().
class TaskThreadRun {
  public:
    explicit TaskThreadRun(CPrinterTaskHost& host) : m_host(host) {
        m_thread = AfxBeginThread(PrinterTaskThreadProc, &host, THREAD_PRIORITY_NORMAL, 0,
                                  CREATE_SUSPENDED);
        if (!m_thread) return;
        m_thread->m_bAutoDelete = FALSE;
        m_thread->ResumeThread();
        m_started = diagtest::PumpUntil([&] { return host.ThreadIsRunning == 1; });
    }
    ~TaskThreadRun() { Stop(); }
    TaskThreadRun(const TaskThreadRun&) = delete;
    TaskThreadRun& operator=(const TaskThreadRun&) = delete;

    bool Started() const { return m_started; }
    DWORD Id() const { return m_thread ? m_thread->m_nThreadID : 0; }
    HANDLE Handle() const { return m_thread ? m_thread->m_hThread : nullptr; }

    // Ends the thread as the main dialog does; true when it has ended.
    bool Stop() {
        if (!m_thread) return true;
        const bool ended = TerminateTaskThread(m_host, m_thread->m_nThreadID, m_thread->m_hThread,
                                               TaskThreadExitWait{1000, 500});
        delete m_thread;
        m_thread = nullptr;
        return ended;
    }

  private:
    CPrinterTaskHost& m_host;
    CWinThread* m_thread = nullptr;
    bool m_started = false;
};

// Opens the host's selected printer on the task thread, asking again while a
// printer just plugged in refuses; openReplies gets each WM_OPEN_PRINTER_TASK_DONE
// code the requester receives.
inline bool OpenOnTaskThread(DWORD threadId, HWND requester, const std::vector<int>& openReplies) {
    return diagtest::RetryUntil([&] {
        const size_t before = openReplies.size();
        return PostTaskRequest(threadId, WM_OPEN_PRINTER_TASK, requester) &&
               diagtest::PumpUntil([&] { return openReplies.size() > before; }) &&
               openReplies.back() == 0;
    });
}
