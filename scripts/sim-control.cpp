// sim-control: sends one command line to a simulated printer program's control pipe
// and prints its answer; scripts/sim builds and runs it under Wine.
//
//   sim-control PIPE COMMAND...     e.g. sim-control OstrelSim42 fault M410S1 cover-open on
//
// The words after PIPE are sent as one line. The exit code is 0 when the answer's
// last line is "OK", 1 for "ERR ...", 2 when the pipe cannot be reached.
#include <windows.h>

#include <cstdio>
#include <string>

#include "vrk/win/Owners.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sim-control PIPE COMMAND...\n");
        return 2;
    }
    const std::string name = std::string("\\\\.\\pipe\\") + argv[1];
    std::string request;
    for (int i = 2; i < argc; ++i) request += (i > 2 ? " " : "") + std::string(argv[i]);
    request += "\n";

    // The program serves one control client at a time: wait for our turn, a while.
    vrk::UniqueHandle pipe;
    for (int attempt = 0; attempt < 100 && !pipe.valid(); ++attempt) {
        pipe.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
        if (pipe.valid()) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) break;
        if (!WaitNamedPipeA(name.c_str(), 100)) Sleep(100);
    }
    if (!pipe.valid()) {
        std::fprintf(stderr, "sim-control: cannot reach %s (error %lu)\n", name.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    DWORD count = 0;
    if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &count,
                   nullptr)) {
        std::fprintf(stderr, "sim-control: writing to %s failed\n", name.c_str());
        return 2;
    }
    std::string answer;
    char chunk[1024];
    for (;;) {
        if (!ReadFile(pipe.get(), chunk, sizeof chunk, &count, nullptr) || count == 0) break;
        answer.append(chunk, count);
        // The answer ends with its "OK" or "ERR ..." line.
        if (answer.back() != '\n') continue;
        const size_t start = answer.rfind('\n', answer.size() - 2);
        const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
        if (last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0) break;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    const size_t start = answer.empty() ? 0 : answer.rfind('\n', answer.size() - 2);
    const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
    return last.rfind("OK", 0) == 0 ? 0 : 1;
}
