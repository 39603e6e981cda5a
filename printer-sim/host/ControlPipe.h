// The client side of a printer-sim program's control pipe: one command line out,
// its answer back. The host's tests and the scripts' sim-control both use it.
#pragma once

#include <windows.h>

#include <string>

namespace printersim {

// Sends command (one line, no newline) to the control pipe \\.\pipe\<pipeName> and
// reads the whole answer, up to and including its last line: "OK" or "ERR <reason>".
// ERROR_SUCCESS when the answer came whole; otherwise the Win32 error that stopped it.
// The program serves one control client at a time, so a busy pipe is waited for.
DWORD exchangeControlCommand(const std::string& pipeName, const std::string& command,
                             std::string& answer);

// The answer's last line, without its newline.
std::string lastAnswerLine(const std::string& answer);

}  // namespace printersim
