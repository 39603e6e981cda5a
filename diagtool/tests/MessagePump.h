// Message pumps of the tests that talk to the printer task thread: the thread
// sends to the test's windows, so a test waits by delivering messages.
#pragma once

#include <windows.h>

#include <functional>

namespace diagtest {

// Only keeps a lost reply from hanging the test; no rule is timed by it.
constexpr DWORD kHangGuardMs = 180000;

// Delivers messages (the task thread's sent ones included) until the condition holds.
inline bool PumpUntil(const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kHangGuardMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

// Handles one message at a time and stops as soon as the condition holds, so
// what the task thread sends next waits for a later pump.
inline bool PumpOneByOneUntil(const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kHangGuardMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

inline void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    PumpUntil([&] { return GetTickCount() - start >= ms; });
}

}  // namespace diagtest
