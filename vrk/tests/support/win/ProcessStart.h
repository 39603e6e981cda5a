// How every Windows test program starts its helper processes (the simulated
// printers' host, regsvr32, cscript, the programs under test). Wine on a heavily
// loaded machine now and then refuses a process start with ERROR_INTERNAL_ERROR
// although a new attempt starts it; starting here, no test fails on that refusal.
#pragma once

#include <windows.h>

#include <string>

#include "vrk/win/Owners.h"

namespace vrk::testsupport {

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

}  // namespace vrk::testsupport
