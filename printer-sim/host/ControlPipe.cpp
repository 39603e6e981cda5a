/*
 * Sends one command over a named pipe and collects the answer chunk by chunk, using lastAnswerLine
 * to tell when the closing line has come.
 */
#include "printer-sim/host/ControlPipe.h"

#include "vrk/win/Owners.h"

namespace printersim {

std::string lastAnswerLine(const std::string& answer) {
    std::string text = answer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

DWORD exchangeControlCommand(const std::string& pipeName, const std::string& command,
                             std::string& answer) {
    answer.clear();
    const std::string name = "\\\\.\\pipe\\" + pipeName;
    vrk::UniqueHandle pipe;
    // Covers a host still starting as well as a busy one. WaitNamedPipeA returns at once when no
    // such pipe exists, so the Sleep keeps the 100 attempts from running out immediately.
    for (int attempt = 0; attempt < 100 && !pipe.valid(); ++attempt) {
        pipe.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
        if (pipe.valid()) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) return error;
        if (!WaitNamedPipeA(name.c_str(), 100)) Sleep(100);
    }
    if (!pipe.valid()) return ERROR_FILE_NOT_FOUND;
    const std::string request = command + "\n";
    DWORD count = 0;
    if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &count, nullptr))
        return GetLastError();
    char chunk[1024];
    for (;;) {
        if (!ReadFile(pipe.get(), chunk, sizeof chunk, &count, nullptr) || count == 0)
            return ERROR_GEN_FAILURE;
        answer.append(chunk, count);
        // A chunk may end inside a line, so "O" waits for "K" and the newline.
        if (answer.back() != '\n') continue;
        const std::string last = lastAnswerLine(answer);
        // An "ERR" answer is also a completed exchange; callers must read the answer to learn
        // whether the command worked.
        if (last == "OK" || last.rfind("ERR", 0) == 0) return ERROR_SUCCESS;
    }
}

}  // namespace printersim
