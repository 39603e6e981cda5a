// sim-control: sends one command line to a simulated printer program's control pipe
// and prints its answer; scripts/sim runs it under Wine.
//
//   sim-control PIPE COMMAND...     e.g. sim-control OstrelPrinterSim.42 fault M410S1 cover-open on
//
// The words after PIPE are sent as one line. The exit code is 0 when the answer's
// last line is "OK", 1 for "ERR ...", 2 when the pipe cannot be reached.
#include <windows.h>

#include <cstdio>
#include <string>

#include "printer-sim/host/ControlPipe.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sim-control PIPE COMMAND...\n");
        return 2;
    }
    std::string request;
    for (int i = 2; i < argc; ++i) request += (i > 2 ? " " : "") + std::string(argv[i]);

    std::string answer;
    const DWORD error = printersim::exchangeControlCommand(argv[1], request, answer);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "sim-control: no answer from pipe %s (error %lu)\n", argv[1],
                     static_cast<unsigned long>(error));
        return 2;
    }
    return printersim::lastAnswerLine(answer) == "OK" ? 0 : 1;
}
