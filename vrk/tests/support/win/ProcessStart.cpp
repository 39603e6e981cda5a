/*
 * Starts helper processes through a single retry loop around CreateProcessW. The narrow overload
 * and runProcess both go through that loop; runProcess then waits on the handle it returns and
 * ends the process on timeout.
 */
#include "vrk/tests/support/win/ProcessStart.h"

#include <utility>

#include "vrk/win/TextConversion.h"

namespace vrk::testsupport {

namespace {

constexpr int kAttempts = 5;
constexpr DWORD kPauseMillis = 200;

}  // namespace

// Taken by value because CreateProcessW needs a command line buffer it may write to.
UniqueHandle startProcess(std::wstring commandLine, const ProcessStartOptions& options) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.startup != nullptr) startup = *options.startup;
    DWORD refusal = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // The pause comes before attempts 2 to 5, so a start refused all five times sleeps 4 x 200
        // = 800 ms.
        if (attempt > 1) Sleep(kPauseMillis);
        PROCESS_INFORMATION started{};
        if (CreateProcessW(options.application, commandLine.data(), nullptr, nullptr,
                           options.inheritHandles ? TRUE : FALSE, options.creationFlags, nullptr,
                           nullptr, &startup, &started)) {
            const UniqueHandle thread(started.hThread);  // no caller needs it
            return UniqueHandle(started.hProcess);
        }
        refusal = GetLastError();
        if (refusal != ERROR_INTERNAL_ERROR) break;
    }
    // Put back last, so the caller reads the refusal itself and not what a later call left.
    SetLastError(refusal);
    return {};
}

UniqueHandle startProcess(const std::string& commandLine, const ProcessStartOptions& options) {
    return startProcess(widen(commandLine), options);
}

DWORD runProcess(std::wstring commandLine, DWORD timeoutMs) {
    const UniqueHandle process = startProcess(std::move(commandLine));
    if (!process.valid()) return static_cast<DWORD>(-1);
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.get(), &exitCode);
    } else {
        // The 1 goes to the ended process only; exitCode is still -1 here.
        TerminateProcess(process.get(), 1);
    }
    return exitCode;
}

}  // namespace vrk::testsupport
