// The reset-printer dialog's rules without a window: it has the task
// thread reset the printer (or only wait for it) and ends with the reply, or with
// Cancel once 120 s have passed without one; Escape and Enter do not end it, so
// the time-out is its only way out when no reply comes. The dialog
// (dialogs/ResetPrinterDlg) feeds it its timer and the reply and does what it asks
// through ResetWaitHost, which owns the timer, so the two minutes run in virtual
// time in the tests.
#pragma once

#include <cstdint>

namespace reset_printer {

constexpr uint32_t kTimeoutMs = 120000;

enum class Ending { kOk = 1, kCancel = 2 };  // IDOK, IDCANCEL

class ResetWaitHost {
  public:
    virtual ~ResetWaitHost() = default;
    // WM_RESET_PRINTER_TASK, or WM_WAIT_FOR_INIT_TASK in wait mode; false when it
    // could not be posted (no task thread, no reply will come).
    virtual bool PostRequest() = 0;
    virtual void StartTimer(uint32_t millis) = 0;
    virtual void StopTimer() = 0;
    // The mouse captured and the application's wait cursor on; and off again.
    virtual void BeginWaiting() = 0;
    virtual void EndWaiting() = 0;
    virtual void End(Ending ending) = 0;
};

class ResetWait {
  public:
    explicit ResetWait(ResetWaitHost& host) : m_host(host) {}

    // 120 s unless a caller waits longer (the main dialog's tests do, for a
    // printer that restarts slowly on a loaded machine).
    void SetTimeout(uint32_t millis) { m_timeoutMs = millis; }
    uint32_t Timeout() const { return m_timeoutMs; }

    void Start();
    void OnTimer();
    // The task thread's reply: success ends with OK, a failure with Cancel.
    void OnReply(bool success);
    bool Waiting() const { return m_waiting; }

  private:
    void Finish(Ending ending);

    ResetWaitHost& m_host;
    uint32_t m_timeoutMs = kTimeoutMs;
    bool m_waiting = false;
};

// Keyboard messages (WM_KEYDOWN to WM_SYSDEADCHAR) of Escape or Enter are
// swallowed; every other message goes on to the dialog.
bool SwallowsMessage(uint32_t message, uintptr_t key);

}  // namespace reset_printer
