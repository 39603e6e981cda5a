/*
 * Start posts the request before it starts the timer and the wait, so a failed post has nothing to
 * undo. The time-out and the reply meet in Finish, which undoes both before it ends the dialog.
 */
#include "rules/ResetPrinterRules.h"

namespace reset_printer {
namespace {

// Win32's values, which this file cannot include.
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmSysDeadChar = 0x0107;
constexpr uintptr_t kVkReturn = 0x0D;
constexpr uintptr_t kVkEscape = 0x1B;

}  // namespace

void ResetWait::Start() {
    if (!m_host.PostRequest()) {
        m_host.End(Ending::kCancel);
        return;
    }
    m_host.StartTimer(m_timeoutMs);
    m_host.BeginWaiting();
    m_waiting = true;
}

void ResetWait::Finish(Ending ending) {
    if (m_waiting) {
        m_host.StopTimer();
        m_host.EndWaiting();
    }
    m_waiting = false;
    m_host.End(ending);
}

void ResetWait::OnTimer() {
    // A timer message that arrives after the wait has ended does nothing.
    if (m_waiting) Finish(Ending::kCancel);
}

void ResetWait::OnReply(bool success) {
    Finish(success ? Ending::kOk : Ending::kCancel);
}

bool SwallowsMessage(uint32_t message, uintptr_t key) {
    // Character messages carry a character code instead of a key code, but both are the same for
    // Enter and Escape.
    return message >= kWmKeyDown && message <= kWmSysDeadChar &&
           (key == kVkEscape || key == kVkReturn);
}

}  // namespace reset_printer
