// Waiting in the tests of the program's windows and its task thread: the task
// thread sends to the test's windows and modal loops run inside steps, so a test
// waits by delivering messages, and only on a condition it can observe.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/afx/afx.h"

namespace diagtest {

// Only keeps a lost reply or a broken run from hanging the test; no rule is timed by it.
constexpr DWORD kHangGuardMs = 180000;

// The framework's start as the program's entry makes it, once for the process
// (it keeps the command line it is given, hence the static one).
inline bool InitFramework() {
    static wchar_t commandLine[] = L"";
    return AfxWinInit(GetModuleHandleW(nullptr), commandLine, SW_SHOWNORMAL) != FALSE;
}

// Delivers what is queued for this thread the way the program's loops do.
inline void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (AfxPreTranslateMessage(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Delivers messages (the task thread's sent ones included) until the condition
// holds; false only when it never does within the hang guard.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD guardMs = kHangGuardMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        PumpMessages();
        if (condition()) return true;
        if (GetTickCount64() - start > guardMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Handles one message at a time and stops as soon as the condition holds, so
// what the task thread sends next waits for a later pump.
inline bool PumpOneByOneUntil(const std::function<bool()>& condition) {
    const ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > kHangGuardMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

// Looks at something outside this thread's windows (the simulated printer, the
// bus) until it holds, without delivering messages; false only at the hang guard.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD lookEveryMs = 100) {
    const ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > kHangGuardMs) return false;
        Sleep(lookEveryMs);
    }
    return true;
}

// Asks again until an attempt succeeds: for a printer just plugged in, which
// refuses the first opens while it starts up, longer on a busy machine. False
// only when no attempt succeeds within the hang guard.
inline bool RetryUntil(const std::function<bool()>& attempt, DWORD retryAfterMs = 100) {
    const ULONGLONG start = GetTickCount64();
    while (!attempt()) {
        if (GetTickCount64() - start > kHangGuardMs) return false;
        // Delivers meanwhile: the attempt's replies come by message.
        const ULONGLONG pause = GetTickCount64();
        PumpUntil([&] { return GetTickCount64() - pause >= retryAfterMs; });
    }
    return true;
}

}  // namespace diagtest
