// How every Windows test program starts its helper processes (the simulated
// printers' host, regsvr32, cscript, the programs under test). Wine on a heavily
// loaded machine now and then refuses a process start with ERROR_INTERNAL_ERROR
// although a new attempt starts it; starting here, no test fails on that refusal.
#pragma once

#include <windows.h>

#include <string>

#include "vrk/win/Owners.h"

namespace vrk::testsupport {

// How long a helper process (regsvr32, a child test run) may take.
constexpr DWORD kHelperTimeoutMs = 120000;

// What the caller would hand CreateProcess besides the command line.
struct ProcessStartOptions {
    const wchar_t* application = nullptr;  // null: the command line's first word names it
    bool inheritHandles = false;
    DWORD creationFlags = 0;
    const STARTUPINFOW* startup = nullptr;  // null: an empty one
};

// The started process's handle (its first thread's handle is closed), or an empty
// owner with the final refusal as the thread's last error. ERROR_INTERNAL_ERROR is
// tried again a few times after a short pause; any other refusal is final.
UniqueHandle startProcess(std::wstring commandLine, const ProcessStartOptions& options = {});
// A command line in the ANSI code page, as CreateProcessA would take it.
UniqueHandle startProcess(const std::string& commandLine, const ProcessStartOptions& options = {});

// Starts the command line as startProcess does and waits for it: its exit code,
// or (DWORD)-1 when it did not start or did not end within timeoutMs (it is then
// ended, so no test leaves a hung helper behind).
DWORD runProcess(std::wstring commandLine, DWORD timeoutMs = kHelperTimeoutMs);

}  // namespace vrk::testsupport
