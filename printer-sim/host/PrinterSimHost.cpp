// printer-sim: runs simulated M410 printers for tests and demos under Wine.
//
//   printer-sim [--pipe-prefix NAME] [--usb-bus] --printer
//   serial=S[,ribbon=R][,media=M][,phase=MS][,restart=MS][,stall=MS]
//               [,buffer=BYTES][,out=FOLDER] ...
//
// A reset or a firmware update restarts a printer: it is off the bus for
// restart= milliseconds (default kDefaultRestartMillis), its pipe down. With
// --usb-bus its printers are plugged into the simulated USB bus (by whoever
// starts it), and the program takes each one off the bus for its restart and
// plugs it back with the same identity. A request not whole stall= milliseconds
// after its first byte (default printersim::kDefaultRequestStallMillis, plus a
// millisecond per kilobyte it announces; 0: never) is ended with 0xFF04, so that a
// client that stopped while writing leaves the printer in step; one whose client's
// connection closed before it was whole is ended then, unanswered, so that the next
// client's bytes start a request of their own.
//
// What the printers do, and every control command, goes to the standard output,
// one line each: the log file of scripts/sim and scripts/demo.
//
// Printer S is served on the pipe \\.\pipe\NAME.S (raw QWP bytes, one client at a
// time; on the USB bus the bytes the client writes come through a ring the bus
// shares, OstrelUsbBusControl.h). The control pipe \\.\pipe\NAME takes one command
// per line and answers each with lines ending in "OK" or "ERR <reason>":
//   list                          "<serial>\t<IEEE 1284 device id>" per plugged printer
//   plug S | unplug S
//   events S                      the printer's event log, one entry per line
//   requests S                    "0xCC\tCOUNT" per command: the whole requests it took
//   pending S                     "BYTES\tENDED": bytes of the request now coming in,
//                                 and the requests ended since start as not whole in time
//                                 or when their client's connection closed
//   fault S paper-out|ribbon-out|cover-open on|off
//   fault S media RIBBON MEDIA
//   fault S paper-out|ribbon-out|cover-open while-printing [AFTER_PRINTS]
//   fault S withhold|short|overlong|oob|magic|echo|protocol|busy|lose [COMMAND] [TIMES]
//                                 busy: refused 0x0501, not carried out; lose: the
//                                 request never arrives (not carried out, no answer)
//   fault S late MILLISECONDS|next [COMMAND] [TIMES]
//   fault S buffer-full COUNT     the next COUNT free-buffer answers are 0
//   fault S clear                 drops the answer faults not yet used
//   fault S cancel-open BYTES     the open job is cancelled, as by another host, once
//                                 BYTES of write data came for it
//   faults S                      "COUNT": the answers still to go wrong by those faults
//   fault S state 8|9|off         reports that printer state and holds printing
//   quit
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/busdriver/OstrelUsbBusControl.h"
#include "printer-sim/busdriver/OstrelUsbBusSetup.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace {

using printersim::PrinterConfig;
using printersim::ReplyFault;
using printersim::SimulatedPrinter;

// A printer restart as printer firmware takes it: long enough that a host polling
// every second or two sees the printer gone.
constexpr uint32_t kDefaultRestartMillis = 8000;
// How long a restarting printer waits for the host to take the answer it sent
// last before it leaves the bus; a host that has not read it by then has given up.
constexpr DWORD kAnswerTakenMillis = 10000;

std::atomic<bool> g_running{true};
bool g_usbBus = false;
std::mutex g_logLock;

// One line of the log; the caller holds g_logLock.
void writeLogLine(const std::string& line) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::printf("%02u:%02u:%02u.%03u %s\n", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                line.c_str());
    std::fflush(stdout);
}

void logLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_logLock);
    writeLogLine(line);
}

// The ring through which the bus hands on what a client writes: the pipe brings
// the length of each run the bus put in it.
class BusRing {
  public:
    bool create(const std::string& name) {
        m_section.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           OstrelBusRingHeaderBytes + OstrelBusRingBytes,
                                           name.c_str()));
        if (!m_section.valid()) return false;
        m_view.reset(MapViewOfFile(m_section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        return m_view.valid();
    }

    // Before each connection: the bus starts the ring afresh too.
    void restart() {
        m_taken = 0;
        m_lengths.clear();
        InterlockedExchange64(&header()->consumed, 0);
    }

    // The client's bytes announced by what came over the pipe, appended to bytes;
    // false when a length is more than the ring holds.
    bool take(std::span<const uint8_t> fromPipe, std::vector<uint8_t>& bytes) {
        m_lengths.insert(m_lengths.end(), fromPipe.begin(), fromPipe.end());
        size_t used = 0;
        const auto* ring = static_cast<const uint8_t*>(m_view.get()) + OstrelBusRingHeaderBytes;
        for (; m_lengths.size() - used >= 4; used += 4) {
            const uint32_t length = uint32_t{m_lengths[used]} | uint32_t{m_lengths[used + 1]} << 8 |
                                    uint32_t{m_lengths[used + 2]} << 16 |
                                    uint32_t{m_lengths[used + 3]} << 24;
            if (length > OstrelBusRingBytes) return false;
            const size_t start = m_taken % OstrelBusRingBytes;
            const size_t first = std::min<size_t>(length, OstrelBusRingBytes - start);
            bytes.insert(bytes.end(), ring + start, ring + start + first);
            bytes.insert(bytes.end(), ring, ring + (length - first));
            m_taken += length;
        }
        m_lengths.erase(m_lengths.begin(), m_lengths.begin() + static_cast<ptrdiff_t>(used));
        // Only once the bytes are out may the bus write there again.
        InterlockedExchange64(&header()->consumed, static_cast<LONG64>(m_taken));
        return true;
    }

  private:
    OstrelBusRingHeader* header() { return static_cast<OstrelBusRingHeader*>(m_view.get()); }

    vrk::UniqueHandle m_section;
    vrk::MappedView m_view;
    uint64_t m_taken = 0;
    std::vector<uint8_t> m_lengths;  // a length not yet whole
};

struct HostedPrinter {
    explicit HostedPrinter(PrinterConfig config) : model(std::move(config)) {
        onBus = model.onBus();
        restarting = model.restarting();
        plugged = model.plugged();
    }
    std::mutex lock;
    SimulatedPrinter model;
    std::string pipeName;
    std::string ringName;  // on the USB bus
    // On the simulated USB bus (--usb-bus): the identity it was plugged with, and
    // whether this program has taken it off the bus for a restart.
    printersim::UsbBusPrinter busIdentity;
    bool offBusForRestart = false;
    bool pluggedBackByUs = false;
    // The model's bus state as of the last change under the lock, for the serving
    // thread to make its next pipe instance without the lock: the clock thread
    // holds it while a finished job's pictures are written, and the bus refuses a
    // connection whose pipe is not there within half a second.
    std::atomic<bool> onBus{true};
    std::atomic<bool> restarting{false};
    std::atomic<bool> plugged{true};
};

// The model under its lock; what may have changed of its bus state is noted as
// the lock is let go.
class ModelLock {
  public:
    explicit ModelLock(HostedPrinter& printer) : m_printer(printer), m_guard(printer.lock) {}
    ~ModelLock() {
        m_printer.onBus = m_printer.model.onBus();
        m_printer.restarting = m_printer.model.restarting();
        m_printer.plugged = m_printer.model.plugged();
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

  private:
    HostedPrinter& m_printer;
    std::lock_guard<std::mutex> m_guard;
};

// The printer's events since the last call, into the log, in the order they
// happened whichever thread takes them.
void logEvents(HostedPrinter& printer) {
    std::lock_guard<std::mutex> logGuard(g_logLock);
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> guard(printer.lock);
        events = printer.model.takeNewEvents();
    }
    const std::string serial = vrk::narrow(printer.busIdentity.serial);
    for (const std::string& event : events) writeLogLine(serial + ": " + event);
}

// Off the bus while the printer restarts, back on the bus once it is done.
void followRestart(HostedPrinter& printer) {
    const bool restarting = printer.restarting;
    const bool plugged = printer.plugged;
    const std::string serial = vrk::narrow(printer.busIdentity.serial);
    if (restarting && !printer.offBusForRestart) {
        printer.offBusForRestart = true;
        if (!g_usbBus) return;
        const DWORD error = printersim::unplugUsbPrinter(printer.busIdentity.serial);
        logLine(serial + ": off the USB bus for the restart" +
                (error == ERROR_SUCCESS ? "" : " (bus: error " + std::to_string(error) + ")"));
    } else if (!restarting && printer.offBusForRestart) {
        printer.offBusForRestart = false;
        // Unplugged meanwhile by the operator: it stays out.
        if (!g_usbBus || !plugged || !g_running) return;
        const DWORD error = printersim::plugUsbPrinter(printer.busIdentity);
        printer.pluggedBackByUs = error == ERROR_SUCCESS;
        logLine(serial + ": back on the USB bus" +
                (error == ERROR_SUCCESS ? "" : " (bus: error " + std::to_string(error) + ")"));
    }
}

// Until the client has read everything written to the pipe, at most limitMillis.
void waitUntilAnswerTaken(HANDLE pipe, DWORD limitMillis) {
    vrk::UniqueHandle flushed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!flushed.valid()) return;
    HANDLE done = flushed.get();
    // Flushing a pipe returns once the other end has read all; it ends early when
    // the pipe is disconnected, which is how a client that never reads is left.
    std::thread flusher([pipe, done] {
        FlushFileBuffers(pipe);
        SetEvent(done);
    });
    if (WaitForSingleObject(done, limitMillis) != WAIT_OBJECT_0) DisconnectNamedPipe(pipe);
    flusher.join();
}

// Writes all of bytes to the pipe, waiting for it; false when the pipe failed.
bool writeWhole(HANDLE pipe, const std::vector<uint8_t>& bytes) {
    vrk::UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return false;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD count = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &count, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    return GetOverlappedResult(pipe, &ov, &count, TRUE) != FALSE && count == bytes.size();
}

// Waits for an overlapped operation while watching for the printer's removal.
// Returns false when it did not complete (the operation is then cancelled).
// While it waits for the host's bytes, late answers whose time has come go out.
bool waitWhilePlugged(HostedPrinter& printer, HANDLE pipe, OVERLAPPED& ov, DWORD& count,
                      bool sendDueAnswers = false) {
    while (g_running) {
        if (WaitForSingleObject(ov.hEvent, 20) == WAIT_OBJECT_0)
            return GetOverlappedResult(pipe, &ov, &count, FALSE) != FALSE;
        std::vector<uint8_t> due;
        {
            std::lock_guard<std::mutex> guard(printer.lock);
            if (!printer.model.onBus()) break;
            if (sendDueAnswers) due = printer.model.takeDueAnswers();
        }
        if (!due.empty() && !writeWhole(pipe, due)) break;
    }
    CancelIo(pipe);
    GetOverlappedResult(pipe, &ov, &count, TRUE);
    return false;
}

void servePrinter(HostedPrinter& printer) {
    std::vector<uint8_t> buffer(1 << 16);
    std::vector<uint8_t> fromRing;
    std::unique_ptr<BusRing> ring;
    if (g_usbBus) {
        ring = std::make_unique<BusRing>();
        if (!ring->create(printer.ringName)) {
            logLine("cannot make " + printer.ringName + " (" + std::to_string(GetLastError()) +
                    "): the printer is not served");
            return;
        }
    }
    while (g_running) {
        followRestart(printer);
        // Unplugged or restarting: no pipe instance exists, so opening it fails.
        if (!printer.onBus) goto wait_a_moment;
        {
            // Before the pipe exists, so no connection of the bus can find it old.
            if (ring) ring->restart();
            vrk::UniqueHandle pipe(CreateNamedPipeA(
                printer.pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 20, 1 << 20, 0, nullptr));
            if (!pipe.valid()) goto wait_a_moment;
            vrk::UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            DWORD count = 0;
            bool connected = ConnectNamedPipe(pipe.get(), &ov) != FALSE;
            const DWORD err = GetLastError();
            if (!connected && err == ERROR_PIPE_CONNECTED) connected = true;
            if (!connected && err == ERROR_IO_PENDING)
                connected = waitWhilePlugged(printer, pipe.get(), ov, count);
            // ReadFile and WriteFile clear the event as they start.
            while (connected && g_running) {
                ov = OVERLAPPED{};
                ov.hEvent = event.get();
                count = 0;
                if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                              &ov) &&
                    GetLastError() != ERROR_IO_PENDING)
                    break;
                if (!waitWhilePlugged(printer, pipe.get(), ov, count, true)) break;
                std::span<const uint8_t> came(buffer.data(), count);
                if (ring) {
                    fromRing.clear();
                    if (!ring->take(came, fromRing)) {
                        logLine("the bus announced more than its ring holds");
                        break;
                    }
                    came = fromRing;
                }
                std::vector<uint8_t> answer;
                {
                    ModelLock guard(printer);
                    // Late answers due by now go before anything new.
                    answer = printer.model.takeDueAnswers();
                    const std::vector<uint8_t> fresh = printer.model.receive(came);
                    answer.insert(answer.end(), fresh.begin(), fresh.end());
                }
                if (answer.empty()) continue;
                ov = OVERLAPPED{};
                ov.hEvent = event.get();
                if (!WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &count,
                               &ov) &&
                    GetLastError() != ERROR_IO_PENDING)
                    break;
                if (!waitWhilePlugged(printer, pipe.get(), ov, count)) break;
            }
            // The client is gone (the bus hands on all it wrote before it closes the
            // connection): a request it left unfinished must not take the next
            // client's bytes as its rest, nor wait out a time-out they announce.
            {
                ModelLock guard(printer);
                printer.model.endUnfinishedRequest();
            }
            // A printer restarts once the host has its last answer (a reset's).
            if (printer.restarting) waitUntilAnswerTaken(pipe.get(), kAnswerTakenMillis);
            DisconnectNamedPipe(pipe.get());
        }
    wait_a_moment:
        Sleep(20);
    }
}

std::optional<ReplyFault> replyFaultNamed(const std::string& name) {
    static const std::map<std::string, ReplyFault> kFaults = {
        {"withhold", ReplyFault::kWithhold},      {"short", ReplyFault::kShortHeader},
        {"overlong", ReplyFault::kOverLong},      {"oob", ReplyFault::kOutOfBand},
        {"magic", ReplyFault::kBadMagic},         {"echo", ReplyFault::kBadEcho},
        {"protocol", ReplyFault::kProtocolError}, {"lose", ReplyFault::kLost},
        {"busy", ReplyFault::kProtocolError}};
    auto it = kFaults.find(name);
    if (it == kFaults.end()) return std::nullopt;
    return it->second;
}

// One control command; the answer's last line is "OK" or "ERR ...".
std::string runCommand(const std::string& line,
                       std::map<std::string, std::unique_ptr<HostedPrinter>>& printers) {
    std::istringstream in(line);
    std::string verb, serial;
    in >> verb;
    if (verb == "quit") {
        g_running = false;
        return "OK\n";
    }
    if (verb == "list") {
        std::string out;
        for (auto& [name, printer] : printers) {
            std::lock_guard<std::mutex> guard(printer->lock);
            if (printer->model.plugged())
                out += name + "\t" + printer->model.config().deviceId() + "\n";
        }
        return out + "OK\n";
    }
    in >> serial;
    auto it = printers.find(serial);
    if (it == printers.end()) return "ERR no printer " + serial + "\n";
    HostedPrinter& printer = *it->second;
    ModelLock guard(printer);
    SimulatedPrinter& model = printer.model;
    if (verb == "plug") {
        model.plug();
        return "OK\n";
    }
    if (verb == "unplug") {
        model.unplug();
        return "OK\n";
    }
    if (verb == "events") {
        // What the printer did, as its event history keeps it: a test sees there
        // whether a request reached it (a reset, a job), not only what the host shows.
        std::string out;
        std::istringstream log(model.eventLogText());
        for (std::string entry; std::getline(log, entry);) {
            if (!entry.empty() && entry.back() == '\r') entry.pop_back();
            out += entry + "\n";
        }
        return out + "OK\n";
    }
    if (verb == "pending") {
        // Whether a request is coming in now: a test times a client's death by it.
        return std::to_string(model.pendingRequestBytes()) + "\t" +
               std::to_string(model.stalledRequests()) + "\nOK\n";
    }
    if (verb == "requests") {
        // What a host's exchanges cost is counted where no host can miscount it.
        std::string out;
        char line[32];
        for (const auto& [command, count] : model.requestsTaken()) {
            std::snprintf(line, sizeof line, "0x%02X\t%llu\n", command,
                          static_cast<unsigned long long>(count));
            out += line;
        }
        return out + "OK\n";
    }
    if (verb == "faults") {
        // Whether an answer fault has met its request yet: a test tells by it which
        // call the fault reached.
        return std::to_string(model.pendingReplyFaults()) + "\nOK\n";
    }
    if (verb != "fault") return "ERR unknown command " + verb + "\n";
    std::string what, arg;
    in >> what >> arg;
    if (what == "paper-out" || what == "ribbon-out" || what == "cover-open") {
        if (arg == "while-printing") {
            unsigned afterPrints = 0;
            in >> afterPrints;
            const printersim::DeviceFault fault =
                what == "paper-out"    ? printersim::DeviceFault::kPaperOut
                : what == "ribbon-out" ? printersim::DeviceFault::kRibbonOut
                                       : printersim::DeviceFault::kCoverOpen;
            model.raiseWhilePrinting(fault, afterPrints);
            return "OK\n";
        }
        const bool on = arg != "off";
        if (what == "paper-out") model.setPaperOut(on);
        if (what == "ribbon-out") model.setRibbonOut(on);
        if (what == "cover-open") model.setCoverOpen(on);
        return "OK\n";
    }
    if (what == "media") {
        unsigned media = 0;
        in >> media;
        model.setInstalledMedia(static_cast<uint16_t>(std::stoul(arg)),
                                static_cast<uint16_t>(media));
        return "OK\n";
    }
    if (what == "state") {
        if (arg == "off") {
            model.setReportedState(std::nullopt);
            return "OK\n";
        }
        if (arg != "8" && arg != "9") return "ERR state must be 8, 9 or off\n";
        model.setReportedState(static_cast<uint8_t>(std::stoul(arg)));
        return "OK\n";
    }
    if (what == "cancel-open") {
        model.cancelOpenJobAfter(arg.empty() ? 1 : std::stoull(arg));
        return "OK\n";
    }
    if (what == "clear") {
        model.clearReplyFaults();
        return "OK\n";
    }
    if (what == "buffer-full") {
        const unsigned long count = arg.empty() ? 1 : std::stoul(arg);
        model.scriptFreeBuffer(std::vector<printersim::FreeBufferAnswer>(count));
        return "OK\n";
    }
    if (what == "late") {
        std::string commandText;
        unsigned times = 1;
        in >> commandText >> times;
        std::optional<uint8_t> command;
        if (!commandText.empty() && commandText != "any")
            command = static_cast<uint8_t>(std::stoul(commandText, nullptr, 0));
        if (times == 0) times = 1;
        if (arg == "next") {
            model.injectLateAnswerUntilNextRequest(command, times);
        } else {
            model.injectLateAnswer(static_cast<uint32_t>(std::stoul(arg)), command, times);
        }
        return "OK\n";
    }
    if (auto fault = replyFaultNamed(what)) {
        std::optional<uint8_t> command;
        if (!arg.empty() && arg != "any")
            command = static_cast<uint8_t>(std::stoul(arg, nullptr, 0));
        unsigned times = 1;
        in >> times;
        // Busy is the refusal a printer gives a command it cannot take now, which the
        // host may send again; any other protocol error is the framing's.
        model.injectReplyFault(
            *fault, command, times == 0 ? 1 : times,
            what == "busy" ? printersim::kCodeBusy : printersim::kCodeProtocolDataShort);
        return "OK\n";
    }
    return "ERR unknown fault " + what + "\n";
}

void serveControl(const std::string& pipeName,
                  std::map<std::string, std::unique_ptr<HostedPrinter>>& printers) {
    while (g_running) {
        vrk::UniqueHandle pipe(CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                                4096, 4096, 0, nullptr));
        if (!pipe.valid()) {
            std::fprintf(stderr, "printer-sim: cannot create %s (%lu)\n", pipeName.c_str(),
                         GetLastError());
            g_running = false;
            return;
        }
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            continue;
        std::string pending;
        char chunk[512];
        DWORD count = 0;
        while (g_running && ReadFile(pipe.get(), chunk, sizeof chunk, &count, nullptr) &&
               count > 0) {
            pending.append(chunk, count);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::string answer;
                try {
                    answer = runCommand(line, printers);
                } catch (const std::exception& e) {
                    answer = std::string("ERR ") + e.what() + "\n";
                }
                // What the command made the printers do goes before the command's line.
                for (auto& [serial, printer] : printers) logEvents(*printer);
                if (line != "list") {
                    // The answer's last line: "OK" or "ERR ...".
                    std::string outcome = answer;
                    while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
                    outcome.erase(0, outcome.rfind('\n') + 1);
                    logLine("control: " + line + " -> " + outcome);
                }
                DWORD written = 0;
                WriteFile(pipe.get(), answer.data(), static_cast<DWORD>(answer.size()), &written,
                          nullptr);
            }
        }
        FlushFileBuffers(pipe.get());
        DisconnectNamedPipe(pipe.get());
    }
}

bool parsePrinter(const std::string& option, PrinterConfig& config) {
    std::istringstream in(option);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "serial") {
            config.serialNumber = value;
        } else if (key == "ribbon") {
            config.ribbonCode = static_cast<uint16_t>(std::stoul(value));
        } else if (key == "media") {
            config.mediaCode = static_cast<uint16_t>(std::stoul(value));
        } else if (key == "phase") {
            config.phaseMillis = static_cast<uint32_t>(std::stoul(value));
            config.initialiseMillis = config.busyMillis = 6 * config.phaseMillis;
        } else if (key == "restart") {
            // How long a reset or a firmware update keeps the printer off the bus
            // before it initialises.
            config.restartMillis = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "stall") {
            // How long a request's bytes may stop coming before the printer ends it.
            config.requestStallMillis = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "buffer") {
            config.bufferCapacity = static_cast<uint32_t>(std::stoul(value, nullptr, 0));
        } else if (key == "out") {
            config.outputFolder = value;
        } else {
            return false;
        }
    }
    return !config.serialNumber.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::string prefix = "OstrelPrinterSim";
    std::map<std::string, std::unique_ptr<HostedPrinter>> printers;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--pipe-prefix" && i + 1 < argc) {
                prefix = argv[++i];
            } else if (arg == "--usb-bus") {
                g_usbBus = true;
            } else if (arg == "--printer" && i + 1 < argc) {
                PrinterConfig config;
                config.restartMillis = kDefaultRestartMillis;
                if (!parsePrinter(argv[++i], config)) {
                    std::fprintf(stderr, "printer-sim: bad printer '%s'\n", argv[i]);
                    return 2;
                }
                const std::string serial = config.serialNumber;
                printers[serial] = std::make_unique<HostedPrinter>(std::move(config));
            } else {
                std::fprintf(stderr,
                             "usage: printer-sim [--pipe-prefix NAME] [--usb-bus] --printer "
                             "serial=S[,ribbon=R,media=M,phase=MS,restart=MS,stall=MS,"
                             "buffer=N,out=DIR]...\n");
                return 2;
            }
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "printer-sim: bad number in the arguments\n");
        return 2;
    }
    if (printers.empty()) {
        std::fprintf(stderr, "printer-sim: no printer given\n");
        return 2;
    }

    std::vector<std::thread> threads;
    for (auto& [serial, printer] : printers) {
        printer->pipeName = "\\\\.\\pipe\\" + prefix + "." + serial;
        printer->ringName =
            "Global\\" + prefix + "." + serial + vrk::narrow(OSTREL_BUS_RING_SUFFIX);
        printer->busIdentity.serial = vrk::widen(serial);
        printer->busIdentity.vendorId = printersim::kSimulatedVendorId;
        printer->busIdentity.productId = printersim::kSimulatedProductId;
        printer->busIdentity.hostPipe = vrk::widen(prefix + "." + serial);
        printer->busIdentity.deviceId = printer->model.config().deviceId();
        logLine(serial + ": serving " + printer->pipeName + ", restart " +
                std::to_string(printer->model.config().restartMillis) + " ms, stall " +
                std::to_string(printer->model.config().requestStallMillis) + " ms" +
                (g_usbBus ? ", on the USB bus" : ""));
        threads.emplace_back(servePrinter, std::ref(*printer));
    }
    // The printers' clock follows the wall clock.
    threads.emplace_back([&printers] {
        auto last = std::chrono::steady_clock::now();
        while (g_running) {
            Sleep(20);
            const auto now = std::chrono::steady_clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            last += ms;
            for (auto& [serial, printer] : printers) {
                {
                    ModelLock guard(*printer);
                    printer->model.advance(static_cast<uint32_t>(ms.count()));
                }
                logEvents(*printer);
            }
        }
    });
    serveControl("\\\\.\\pipe\\" + prefix, printers);
    g_running = false;
    for (std::thread& t : threads) t.join();
    // Printers this program plugged back after a restart are its own to take off.
    for (auto& [serial, printer] : printers) {
        logEvents(*printer);
        if (printer->pluggedBackByUs && !printer->offBusForRestart)
            printersim::unplugUsbPrinter(printer->busIdentity.serial);
    }
    logLine("stopped");
    return 0;
}
