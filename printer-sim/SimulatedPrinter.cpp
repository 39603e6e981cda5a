/*
 * Plays the printer's end of a byte protocol, on a clock that its caller moves. receive cuts the
 * incoming bytes into requests, executes each and returns its framed answer, or holds it when a
 * fault asks for that. advance moves the clock and gives the time to runEngine, which spends it on
 * restarts, mechanism work, initialising and printing. Both sides share m_jobs: commands open,
 * fill and close jobs, and the engine prints the closed ones in turn. Held answers leave through
 * takeDueAnswers or ahead of the next request's answer.
 */
#include "printer-sim/SimulatedPrinter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "printer-sim/PngWriter.h"
#include "tallwind/TallwindLexantoJobSettings.h"

namespace printersim {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'W', 'P', '1'};
// Limits both the log a host can read and the list of events not yet taken.
constexpr size_t kEventLogLines = 200;
constexpr size_t kKeptFinishedJobs = 32;
constexpr uint32_t kUnitsPerPrint = 12;  // a foot of ribbon and paper per print
constexpr uint32_t kUsePerPrint = 3600;  // the same foot in the counters' 1/3600 units

void putBig16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    putBig16(out, value >> 16);
    putBig16(out, value);
}

// Needs at least four bytes, high byte first. The casts come before the shifts because a byte
// promoted to int could run into the sign bit at 24.
uint32_t big32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// A zero-terminated text in a fixed field; longer texts are cut.
void putText(std::vector<uint8_t>& out, size_t at, size_t field, const std::string& text) {
    // One byte is kept for the terminator, which is there already because the caller fills the
    // field with zeros. A text of 70 characters in a field of 64 keeps 63.
    const size_t n = std::min(text.size(), field - 1);
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), out.begin() + at);
}

// Severity nibble the printer gives a status: retry for transient states, user
// for what an operator can mend, fatal for the rest.
uint8_t severityOf(uint16_t status) {
    if (status == 0) return 0;
    if (status == kCodeBusy || status == kCodeInputBufferFull) return 1;
    const uint8_t category = static_cast<uint8_t>(status >> 8);
    if (category >= 0x01 && category <= 0x05) return 2;
    if (category == 0x20) return 2;
    return 3;
}

}  // namespace

// The built-in test prints, by id: each its own picture of 600 x 400 after the
// print's name (greys, grids, dots, registration marks, magenta steps, ramps).
PrintedPage testPrintPicture(int id) {
    PrintedPage page;
    page.width = 600;
    page.height = 400;
    page.rgb.resize(size_t{page.width} * page.height * 3);
    constexpr uint8_t kMid = 128, kMax = 16;
    auto grey = [](uint8_t v) { return std::array<uint8_t, 3>{v, v, v}; };
    auto pixel = [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
        const bool left = x < page.width / 2;
        switch (id) {
            case 0:  // Mid Gray
                return grey(kMid);
            case 1:  // Grid on Gray
                return grey(x % 50 == 0 || y % 50 == 0 ? 0 : kMid);
            case 2:  // One Pixel Grid
                return grey(x % 10 == 0 || y % 10 == 0 ? 0 : 255);
            case 3:  // Two Pixel Grid
                return grey(x % 20 < 2 || y % 20 < 2 ? 0 : 255);
            case 4:  // Max Gray
                return grey(kMax);
            case 5: {  // Offset Dots: every other row of dots shifted by half a step
                // The differences from 10 are unsigned and may wrap, yet their squares come out
                // right modulo 2^32: a dx of 8 gives 4. The limit 16 makes dots of radius 4.
                const uint32_t row = y / 20, dx = (x + (row % 2) * 10) % 20, dy = y % 20;
                return grey((dx - 10) * (dx - 10) + (dy - 10) * (dy - 10) <= 16 ? 0 : 255);
            }
            case 6: {  // Registration Squares: a square in each corner and the middle
                auto inSquare = [&](uint32_t cx, uint32_t cy) {
                    // Written with + 30 on the left so that nothing unsigned is subtracted. Around
                    // 40 the square covers 10 to 69.
                    return x + 30 >= cx && x < cx + 30 && y + 30 >= cy && y < cy + 30;
                };
                const bool mark = inSquare(40, 40) || inSquare(560, 40) || inSquare(40, 360) ||
                                  inSquare(560, 360) || inSquare(300, 200);
                return grey(mark ? 0 : 255);
            }
            case 7:  // Matte Lamguard: a light field in a frame
                return grey(x < 8 || y < 8 || x >= page.width - 8 || y >= page.height - 8 ? 0
                                                                                          : 235);
            case 8:  // Max Gray Mid Gray
                return grey(left ? kMax : kMid);
            case 9:  // Mid Gray Max Gray
                return grey(left ? kMid : kMax);
            case 10:  // Min Magenta
                return {255, 235, 255};
            case 11: {  // Magenta 6 Box: six boxes, each a deeper magenta
                // Six boxes of 100 fill the width of 600, and green falls from 215 in box 0 to 15
                // in box 5.
                const uint32_t box = x / 100;
                const bool inBox = y >= 100 && y < 300 && x % 100 >= 10 && x % 100 < 90;
                return inBox
                           ? std::array<uint8_t, 3>{255, static_cast<uint8_t>(215 - box * 40), 255}
                           : grey(255);
            }
            case 12: {  // Gradient Boxes: a red, a green and a blue ramp, one box each
                // Dividing by the height less one lets the ramp reach both ends: row 0 gives 0 and
                // row 399 gives 255.
                const uint8_t ramp = static_cast<uint8_t>(y * 255 / (page.height - 1));
                if (x < 200) return {ramp, 0, 0};
                if (x < 400) return {0, ramp, 0};
                return {0, 0, ramp};
            }
            case 13:  // Smear: a grey ramp with dark bars across it
                return grey(y % 80 < 10 ? 0 : static_cast<uint8_t>(x * 255 / (page.width - 1)));
            default:
                return grey(255);
        }
    };
    for (uint32_t y = 0; y < page.height; ++y) {
        for (uint32_t x = 0; x < page.width; ++x) {
            const std::array<uint8_t, 3> rgb = pixel(x, y);
            std::copy(rgb.begin(), rgb.end(), &page.rgb[(size_t{y} * page.width + x) * 3]);
        }
    }
    return page;
}

namespace {

// Items that can only be set, and start something on the mechanism.
constexpr uint8_t kItemMotorControl = 2;
constexpr uint8_t kItemStageMedia = 26;
constexpr uint8_t kItemEjectAndCut = 28;
constexpr uint8_t kItemCutTest = 29;
constexpr uint8_t kItemCutterRegistration = 23;
constexpr uint8_t kItemPageRegistration = 33;
constexpr uint8_t kMotorRibbonAdvance = 5;
constexpr uint8_t kMotorPark = 9;
constexpr size_t kSensorRibbonPanel = 4;
constexpr size_t kSensorMediaState = 5;
constexpr uint8_t kMediaNone = 0;
constexpr uint8_t kMediaStaged = 1;
constexpr uint8_t kMediaParked = 3;
// More cuts than a blade lasts in a test are taken as a garbled request.
constexpr uint32_t kMaxCutRepeats = 10000;

constexpr uint8_t kItemHeadHeatingMode = 3;
constexpr uint8_t kItemHeadTemperature = 31;

// Items a host can set and never read back.
bool isSetOnlyItem(uint8_t item) {
    // Item 20 is the firmware download, which diagSet handles on its own.
    return item == kItemMotorControl || item == kItemHeadHeatingMode || item == 20 ||
           item == kItemStageMedia || item == kItemEjectAndCut || item == kItemCutTest ||
           item == kItemHeadTemperature;
}

bool startsMechanismAction(uint8_t item) {
    return item == kItemMotorControl || item == kItemStageMedia || item == kItemEjectAndCut ||
           item == kItemCutTest;
}

}  // namespace

// Built anew on every call, so a serial number set through diagSet shows up in it.
std::string PrinterConfig::deviceId() const {
    return "MFG:" + manufacturer + ";CMD:QWP;MDL:" + model + ";CLS:PRINTER;SN:" + serialNumber +
           ";";
}

SimulatedPrinter::SimulatedPrinter(PrinterConfig config) : m_config(std::move(config)) {
    for (auto& history : m_histories) history.reserve(kHistoryRecords);
    logEvent("Power on, firmware " + m_config.firmwareVersion);
}

// ---------------------------------------------------------------- framing

std::vector<uint8_t> SimulatedPrinter::receive(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    // Off the bus, the bytes are dropped and not kept for later.
    if (!m_plugged || m_silentRemaining > 0) return out;
    // The stall time runs from a request's first byte, so the start is noted only when nothing was
    // waiting.
    if (m_input.empty() && !bytes.empty()) m_requestStartedAt = m_now;
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());

    // A call may bring part of a request or several. Whole ones are taken here, and the rest stays
    // in m_input for the next call. The header holds the magic, four bytes that the answer echoes,
    // the longest answer wanted at 8 and the data length at 12.
    while (m_input.size() >= kHeaderSize) {
        const std::span<const uint8_t> header(m_input.data(), kHeaderSize);
        Request request;
        request.command = header[4];
        request.subCommand = header[5];
        request.p1 = header[6];
        request.p2 = header[7];
        request.maxRead = big32(header.subspan(8, 4));
        const uint32_t dataLength = big32(header.subspan(12, 4));

        // The length is checked before it is used to wait for data, so a garbled one cannot leave
        // the printer waiting for bytes that never come.
        if (!std::equal(kMagic, kMagic + 4, header.begin()) || dataLength > kMaxRequestData) {
            // Nothing after a broken header can be trusted to start a request.
            Reply reply;
            reply.status =
                dataLength > kMaxRequestData ? kCodeProtocolOutOfSync : kCodeInvalidHeaderId;
            recordError(reply.status, 0);
            appendResponse(out, request, reply, std::nullopt);
            m_input.clear();
            break;
        }
        if (m_input.size() < kHeaderSize + dataLength) break;

        // A view into m_input, not a copy: a handler has to be done with it before a restart
        // empties the input.
        request.data = std::span<const uint8_t>(m_input.data() + kHeaderSize, dataLength);
        // Taken before the request runs, since a lost request is neither counted nor executed.
        std::optional<PendingFault> fault = takeFault(request.command);
        if (!fault || fault->fault != ReplyFault::kLost) ++m_requestsTaken[request.command];
        // Those answers were waiting for just this, a next whole request, and go out ahead of its
        // own answer.
        while (!m_held.empty() && m_held.front().untilNextRequest) {
            out.insert(out.end(), m_held.front().bytes.begin(), m_held.front().bytes.end());
            m_held.pop_front();
        }
        // The printer answers in order: behind a late answer everything waits.
        std::vector<uint8_t> answer;
        handle(request, fault, answer);
        if (!answer.empty()) {
            if (m_held.empty()) {
                out.insert(out.end(), answer.begin(), answer.end());
            } else {
                // Taking over the due time and the wait of the answer ahead makes both leave
                // together.
                const HeldAnswer& last = m_held.back();
                m_held.push_back(HeldAnswer{last.due, last.untilNextRequest, std::move(answer)});
            }
        }
        // A restart while handling (the firmware update with instant durations)
        // has already dropped the input, this request with it.
        const size_t used = std::min(m_input.size(), kHeaderSize + dataLength);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<ptrdiff_t>(used));
        // The bytes after it are the next request's, which began here.
        m_requestStartedAt = m_now;
        // When the request took the printer off the bus, the bytes behind it are lost as well.
        if (!m_plugged || m_silentRemaining > 0) {
            m_input.clear();
            break;
        }
    }
    return out;
}

// Ends a request that stays incomplete for too long and queues an error answer for it. The time
// allowed is requestStallMillis plus 1 ms for each 1024 bytes of announced data: with 500 ms and
// 102400 bytes it is 600 ms from the first byte. A setting of 0 turns the check off.
void SimulatedPrinter::endStalledRequest() {
    if (m_input.empty() || m_config.requestStallMillis == 0 || !onBus()) return;
    uint64_t allowed = m_config.requestStallMillis;
    if (m_input.size() >= kHeaderSize) {
        allowed += big32(std::span<const uint8_t>(m_input.data() + 12, 4)) / 1024;
    }
    if (m_now - m_requestStartedAt < allowed) return;
    // What came of the header is echoed; a header cut short echoes zeros for the rest.
    std::array<uint8_t, kHeaderSize> header{};
    std::copy_n(m_input.begin(), std::min(m_input.size(), kHeaderSize), header.begin());
    Request request;
    request.command = header[4];
    request.subCommand = header[5];
    request.p1 = header[6];
    request.p2 = header[7];
    Reply reply;
    char line[160];
    if (m_input.size() < kHeaderSize) {
        reply.status = kCodeProtocolHeaderShort;
        std::snprintf(line, sizeof line,
                      "Request ended, not whole %llu ms after its first byte: %zu of its "
                      "header's %zu bytes came (%04X)",
                      static_cast<unsigned long long>(allowed), m_input.size(), kHeaderSize,
                      reply.status);
    } else {
        reply.status = kCodeProtocolDataShort;
        std::snprintf(line, sizeof line,
                      "Request 0x%02X ended, not whole %llu ms after its first byte: %zu of its "
                      "%u data bytes came (%04X)",
                      request.command, static_cast<unsigned long long>(allowed),
                      m_input.size() - kHeaderSize,
                      static_cast<unsigned>(big32(std::span<const uint8_t>(header).subspan(12, 4))),
                      reply.status);
    }
    // Not an error of the printer's: a host that stopped in the middle of a request
    // (a client that died) leaves no entry in the error histories, only in the event log.
    logEvent(line);
    ++m_stalledRequests;
    m_input.clear();
    HeldAnswer answer;
    appendResponse(answer.bytes, request, reply, std::nullopt);
    // In order behind any answer still held, as every answer goes.
    answer.due = m_now;
    if (!m_held.empty()) {
        answer.due = std::max(answer.due, m_held.back().due);
        answer.untilNextRequest = m_held.back().untilNextRequest;
    }
    m_held.push_back(std::move(answer));
}

// With the connection closed there is nobody to answer, so the part received is only logged,
// counted and dropped. Left in m_input, it would swallow the start of the next host's request.
void SimulatedPrinter::endUnfinishedRequest() {
    if (m_input.empty()) return;
    char line[160];
    if (m_input.size() < kHeaderSize) {
        std::snprintf(line, sizeof line,
                      "Request ended as its host's connection closed: %zu of its header's %zu "
                      "bytes came",
                      m_input.size(), kHeaderSize);
    } else {
        std::snprintf(
            line, sizeof line,
            "Request 0x%02X ended as its host's connection closed: %zu of its %u data "
            "bytes came",
            m_input[4], m_input.size() - kHeaderSize,
            static_cast<unsigned>(big32(std::span<const uint8_t>(m_input.data() + 12, 4))));
    }
    logEvent(line);
    ++m_stalledRequests;
    m_input.clear();
}

// Carries one request from its fault to its answer. A lost request and a protocol error return
// before execute and leave the command undone, while a withheld or late answer belongs to a
// command that did take effect. The remaining faults go to appendResponse, which alters the frame.
void SimulatedPrinter::handle(const Request& request, const std::optional<PendingFault>& fault,
                              std::vector<uint8_t>& out) {
    if (fault && fault->fault == ReplyFault::kLost) return;
    if (fault && fault->fault == ReplyFault::kProtocolError) {
        Reply reply;
        reply.status = fault->status;
        recordError(reply.status, 0);
        appendResponse(out, request, reply, std::nullopt);
        return;
    }
    Reply reply = execute(request);
    // Instant durations: whatever the command started is over before it answers.
    runEngine(0);
    pruneFinishedJobs();
    // An answer longer than the host will take becomes an error without data, but the command has
    // been carried out all the same.
    if (reply.data.size() > request.maxRead) {
        reply.status = kCodeResponseTooLarge;
        reply.data.clear();
    }
    if (fault && fault->fault == ReplyFault::kWithhold) return;
    if (fault && fault->fault == ReplyFault::kLate) {
        HeldAnswer late;
        appendResponse(late.bytes, request, reply, std::nullopt);
        // Never ahead of an answer held before it: one held for a request holds this one too.
        late.untilNextRequest =
            fault->untilNextRequest || (!m_held.empty() && m_held.back().untilNextRequest);
        if (!late.untilNextRequest) {
            // Never due before the answer ahead, so the queue stays in order: at time 1000 with a
            // delay of 300, behind an answer due at 2000, this one waits until 2000 as well.
            late.due = std::max(m_now + fault->delayMillis, m_held.empty() ? 0 : m_held.back().due);
        }
        m_held.push_back(std::move(late));
        return;
    }
    appendResponse(out, request, reply,
                   fault ? std::optional<ReplyFault>(fault->fault) : std::nullopt);
}

void SimulatedPrinter::injectLateAnswer(uint32_t delayMillis, std::optional<uint8_t> command,
                                        uint32_t times) {
    // An entry with a count of 0 must not be queued: takeFault lowers the count before it tests
    // for zero, so an unsigned 0 would wrap and the fault would go on and on.
    if (times == 0) return;
    m_faults.push_back(PendingFault{ReplyFault::kLate, command, times, kCodeOK, delayMillis});
}

void SimulatedPrinter::injectLateAnswerUntilNextRequest(std::optional<uint8_t> command,
                                                        uint32_t times) {
    if (times == 0) return;
    // Such an answer has no due time. takeDueAnswers stops at it however far the clock runs, until
    // receive gets a next whole request.
    m_faults.push_back(PendingFault{ReplyFault::kLate, command, times, kCodeOK, 0, true});
}

// Reads the queue from the front and stops at the first answer not yet due, so none overtakes
// another. Call it after advance, which returns no bytes itself.
std::vector<uint8_t> SimulatedPrinter::takeDueAnswers() {
    std::vector<uint8_t> out;
    while (!m_held.empty() && !m_held.front().untilNextRequest && m_held.front().due <= m_now) {
        out.insert(out.end(), m_held.front().bytes.begin(), m_held.front().bytes.end());
        m_held.pop_front();
    }
    return out;
}

// The first entry that fits is used, in the order they were injected; an entry without a command
// fits any. A fault for 0x10 stays in the list while other commands pass. The copy is needed
// because the entry may be erased before the return.
std::optional<SimulatedPrinter::PendingFault> SimulatedPrinter::takeFault(uint8_t command) {
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->command && *it->command != command) continue;
        PendingFault taken = *it;
        if (--it->times == 0) m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

// Appends a header of 20 bytes and then the data: magic, four echoed bytes, flags, severity,
// status, printer state and progress with a zero after each, and the data length. Faults alter
// bytes counted from start, because out may already hold earlier answers.
void SimulatedPrinter::appendResponse(std::vector<uint8_t>& out, const Request& request,
                                      const Reply& reply, std::optional<ReplyFault> fault) const {
    const size_t start = out.size();
    if (fault == ReplyFault::kOutOfBand) {
        // An out-of-band message takes the answer's place.
        const std::string body = "Printer notice: cover opened and closed\r\n";
        // The same 20-byte layout as an ordinary answer, but with FF 01 00 00 in place of the echo
        // and 0x80 where the flags are otherwise 0.
        out.insert(out.end(), kMagic, kMagic + 4);
        out.insert(out.end(), {0xFF, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00});
        out.insert(out.end(), {printerStatus(), 0x00, progress(), 0x00});
        putBig32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return;
    }

    out.insert(out.end(), kMagic, kMagic + 4);
    if (fault == ReplyFault::kBadMagic) out[start + 3] = '2';
    out.insert(out.end(), {request.command, request.subCommand, request.p1, request.p2});
    // Flips the lowest bit of the echoed subcommand; the rest of the frame stays valid.
    if (fault == ReplyFault::kBadEcho) out[start + 5] ^= 0x01;
    out.push_back(0x00);  // flags
    out.push_back(severityOf(reply.status));
    putBig16(out, reply.status);
    out.push_back(printerStatus());
    out.push_back(0x00);
    out.push_back(reply.progress.value_or(progress()));
    out.push_back(0x00);
    putBig32(out, static_cast<uint32_t>(reply.data.size()));
    out.insert(out.end(), reply.data.begin(), reply.data.end());

    // A short header ends after 10 of its 20 bytes, just before the status word. An over-long
    // answer carries eight bytes more than its length field announces.
    if (fault == ReplyFault::kShortHeader) out.resize(start + 10);
    if (fault == ReplyFault::kOverLong) out.insert(out.end(), 8, 0xEE);
}

// ---------------------------------------------------------------- commands

SimulatedPrinter::Reply SimulatedPrinter::execute(const Request& request) {
    // Noted before the command runs, so a status query for the last command reports itself.
    m_lastCommand = request.command;
    m_lastSubCommand = request.subCommand;
    Reply reply;
    switch (request.command) {
        case 0x00:
            return writeData(request);
        case 0x01: {
            uint32_t answer = freeBuffer();
            // Each scripted answer is used once and brings its own progress value. When the script
            // is empty, the true free space is told again.
            if (!m_freeScript.empty()) {
                answer = m_freeScript.front().freeBytes;
                reply.progress = m_freeScript.front().progress;
                m_freeScript.pop_front();
            }
            putBig32(reply.data, answer);
            return reply;
        }
        case 0x06:
            return readStatus(request);
        case 0x08:
            return eventLog(request.maxRead);
        case 0x0C:
            if (request.subCommand < 1 || request.subCommand > 3) {
                reply.status = kCodeUnsupportedSubCmd;
                return reply;
            }
            return errorHistory(request.subCommand);
        case 0x0F:
            // Subcommands 5 to 7 clear the histories that command 0x0C reads as 1 to 3.
            if (request.subCommand < 5 || request.subCommand > 7) {
                reply.status = kCodeUnsupportedSubCmd;
                return reply;
            }
            m_histories[request.subCommand - 5].clear();
            logEvent("Error history " + std::to_string(request.subCommand - 4) + " cleared");
            return reply;
        case 0x10: {
            // A second job is refused while one is open, so openJob has at most one to find.
            if (m_initRemaining > 0) {
                reply.status = kCodeBusy;
            } else if (openJob() != nullptr) {
                reply.status = kCodeJobAlreadyOpen;
            } else {
                Job job;
                job.id = m_nextJobId++;
                // The input memory of the job printed last: a job of pages arrives
                // with no growing and no fresh memory to fault in.
                job.data = std::move(m_spareJobData);
                job.data.clear();
                m_jobs.push_back(std::move(job));
                putBig32(reply.data, m_jobs.back().id);
                logEvent("Job " + std::to_string(m_jobs.back().id) + " opened");
            }
            return reply;
        }
        case 0x11: {
            Job* job = openJob();
            if (job == nullptr) {
                reply.status = kCodeJobNotOpen;
                return reply;
            }
            // Closing only marks the job. The engine may start it at once, in the runEngine(0)
            // that handle calls next.
            job->closed = true;
            logEvent("Job " + std::to_string(job->id) + " closed, " +
                     std::to_string(job->data.size()) + " bytes");
            return reply;
        }
        case 0x12:
            return cancel(request);
        case 0x13:
            return productId(request);
        case 0x14:
            if (request.subCommand != 1) {
                reply.status = kCodeUnsupportedSubCmd;
                return reply;
            }
            // The jobs are cancelled before the restart, because one that leaves the bus would end
            // an open job as an error instead.
            for (Job& job : m_jobs) {
                if (job.status != kJobWaiting && job.status != kJobPrinting) continue;
                // A cancelled job is no longer open: the next one may open.
                job.closed = true;
                finishJob(job, kJobCanceled, 0);
            }
            m_pendingBytes = 0;
            restart("Warm reset");
            return reply;
        case 0x3F:
            // The request framing is already back in step: this header was read whole.
            logEvent("Protocol resynchronised");
            return reply;
        case 0x80:
            return diagSet(request);
        case 0x81:
            return diagGet(request);
        case 0x82:
            return testPrint(request);
        default:
            reply.status = kCodeUnsupportedCmd;
            return reply;
    }
}

// Data is taken whole or not at all. When it exceeds the free space nothing is stored, so the host
// can send the same bytes again later.
SimulatedPrinter::Reply SimulatedPrinter::writeData(const Request& request) {
    Reply reply;
    Job* job = openJob();
    if (job == nullptr) {
        reply.status = kCodeJobNotOpen;
    } else if (request.data.size() > freeBuffer()) {
        reply.status = kCodeInputBufferFull;
    } else {
        job->data.insert(job->data.end(), request.data.begin(), request.data.end());
        // The job keeps all its bytes, while m_pendingBytes counts only those still filling the
        // input buffer. drain lowers that count with time; without a drain rate the buffer is
        // empty at once.
        m_pendingBytes += static_cast<uint32_t>(request.data.size());
        if (m_config.drainBytesPerSecond == 0) m_pendingBytes = 0;
        if (m_cancelOpenAfter) {
            // The count stops at zero because what is taken off is capped: with 100 left and 4096
            // arriving, the job is cancelled after this write.
            const uint64_t taken = request.data.size();
            *m_cancelOpenAfter -= std::min(*m_cancelOpenAfter, taken);
            if (*m_cancelOpenAfter == 0) {
                // Behind its host's back, as another host's cancel by id: the write
                // itself was taken and is answered as such.
                m_cancelOpenAfter.reset();
                m_pendingBytes = 0;
                job->closed = true;
                logEvent("Job " + std::to_string(job->id) + " cancelled by another host");
                finishJob(*job, kJobCanceled, 0);
            }
        }
    }
    return reply;
}

void SimulatedPrinter::cancelOpenJobAfter(uint64_t afterBytes) {
    // At least 1, so the cancel comes with a write that brings data, even when 0 is asked for.
    m_cancelOpenAfter = std::max<uint64_t>(afterBytes, 1);
}

// Subcommand 0 takes the open job or, failing that, the printing one; 1 takes the id in the data;
// 2 takes every waiting or printing job. Finding nothing to cancel is an error for 0 and 1, but
// not for 2.
SimulatedPrinter::Reply SimulatedPrinter::cancel(const Request& request) {
    Reply reply;
    auto cancelJob = [this](Job& job) {
        // The buffer's fill belongs to the open job. It is reset before the job is marked closed,
        // after which openJob would no longer find it.
        if (!job.closed && openJob() == &job) m_pendingBytes = 0;
        job.closed = true;
        finishJob(job, kJobCanceled, 0);
    };
    switch (request.subCommand) {
        case 0: {
            Job* job = openJob();
            if (job == nullptr) job = printingJob();
            if (job == nullptr) {
                reply.status = kCodeJobNotOpen;
            } else {
                cancelJob(*job);
            }
            break;
        }
        case 1: {
            if (request.data.size() < 4) {
                reply.status = kCodeInvalidJobId;
                break;
            }
            Job* job = jobById(big32(request.data));
            if (job == nullptr || job->status > kJobPrinting) {
                reply.status = kCodeInvalidJobId;
            } else {
                cancelJob(*job);
            }
            break;
        }
        case 2:
            for (Job& job : m_jobs)
                if (job.status <= kJobPrinting) cancelJob(job);
            break;
        default:
            reply.status = kCodeUnsupportedSubCmd;
    }
    return reply;
}

// Names one condition only: an open cover hides a missing ribbon, and that hides missing paper.
// The alarm bits of status subcommand 0x80 show all of them together.
uint16_t SimulatedPrinter::deviceCondition() const {
    if (m_coverOpen) return kCodeDoorOpen;
    if (m_ribbonOut) return kCodeRibbonOut;
    if (m_paperOut) return kCodePaperOut;
    return kCodeOK;
}

SimulatedPrinter::Reply SimulatedPrinter::readStatus(const Request& request) {
    Reply reply;
    // Status answers carry the device's condition in their status word.
    reply.status = deviceCondition();
    // 14 bytes for each job, so a host can split the list of subcommand 5 by length. With no job
    // waiting or printing, that list is empty.
    auto jobRecord = [&reply](const Job& job) {
        putBig32(reply.data, job.id);
        reply.data.push_back(job.status);
        reply.data.push_back(0);
        putBig16(reply.data, job.errorCode);
        putBig16(reply.data, job.page);
        putBig16(reply.data, job.copy);
        putBig16(reply.data, job.copiesPrinted);
    };
    switch (request.subCommand) {
        case 0:
            break;
        case 3: {
            // Data too short to hold an id is answered like an unknown id.
            const Job* job = request.data.size() >= 4 ? findJob(big32(request.data)) : nullptr;
            if (job == nullptr) {
                reply.status = kCodeInvalidJobId;
            } else {
                jobRecord(*job);
            }
            break;
        }
        case 4:
            reply.data = {m_lastCommand,
                          m_lastSubCommand,
                          0,
                          0,
                          static_cast<uint8_t>(m_busyRemaining > 0 ? 1 : 0),
                          0,
                          0,
                          0};
            break;
        case 5:
            for (const Job& job : m_jobs)
                if (job.status <= kJobPrinting) jobRecord(job);
            break;
        case 0x40:
        case 0x81:
            // A missing supply reads as code 0 with nothing remaining. The configured values are
            // kept and show again once it is loaded.
            putBig16(reply.data, m_ribbonOut ? 0 : m_config.ribbonCode);
            putBig16(reply.data, m_paperOut ? 0 : m_config.mediaCode);
            putBig16(reply.data, 0);
            putBig16(reply.data, 0);
            putBig32(reply.data, m_ribbonOut ? 0 : m_config.ribbonRemaining);
            putBig32(reply.data, m_paperOut ? 0 : m_config.paperRemaining);
            break;
        case 0x80: {
            uint8_t alarms = 0;
            if (m_ribbonOut) alarms |= 0x10;
            if (m_paperOut) alarms |= 0x08;
            if (m_coverOpen) alarms |= 0x02;
            // Ribbon supply, ribbon take-up and paper supply move while printing.
            const uint8_t motion = printerStatus() == kPrinterPrinting ? 0x15 : 0x00;
            // A cut the host has not seen yet turns the cutter bits over now, one
            // cut per read, so that a host polling slower than the cutter still
            // counts every cut.
            // The first read after the command still finds the blade where it
            // was, as no cut is quicker than one exchange with the host.
            if (m_cutsShown < m_cutsDone && m_cutReads > 0) {
                // With three cuts done before the first read, that read shows no change, the next
                // three each flip both bits, and then the bits rest.
                ++m_cutsShown;
                m_cutterBits ^= 0x03;
            }
            ++m_cutReads;
            reply.data = {alarms,
                          0,
                          static_cast<uint8_t>(m_cutterBits | (m_coverOpen ? 0x04 : 0)),
                          motion,
                          m_ribbonPanel,
                          m_mediaState,
                          0,
                          0};
            break;
        }
        case 0x82:
            // diagSet sets 1 when a download is taken and 3 when it is empty; runEngine sets 2 as
            // the restart begins. Only 2 reports 100.
            putBig16(reply.data, m_firmwareState);
            putBig16(reply.data, m_firmwareState == 2 ? 100 : 0);
            break;
        default:
            reply.status = kCodeUnsupportedSubCmd;
    }
    return reply;
}

// Walks back from the newest line as long as whole lines fit, then copies them oldest first. With
// lines of 40 bytes and a limit of 100, the last two go out. A limit below the newest line gives
// an empty answer.
SimulatedPrinter::Reply SimulatedPrinter::eventLog(uint32_t maxRead) const {
    // The newest lines that fit in what the host will take.
    Reply reply;
    size_t total = 0;
    auto first = m_eventLog.end();
    while (first != m_eventLog.begin()) {
        auto previous = std::prev(first);
        if (total + previous->size() > maxRead) break;
        total += previous->size();
        first = previous;
    }
    for (auto it = first; it != m_eventLog.end(); ++it)
        reply.data.insert(reply.data.end(), it->begin(), it->end());
    return reply;
}

// The answer has its full size whatever the history holds, with zeros in the unused records. The
// type must be 1 to 3, which execute has checked.
SimulatedPrinter::Reply SimulatedPrinter::errorHistory(uint8_t type) const {
    Reply reply;
    reply.data.assign(kHistoryRecords * kHistoryRecordSize, 0);
    const auto& history = m_histories[type - 1];
    // Newest first.
    size_t slot = 0;
    for (auto it = history.rbegin(); it != history.rend() && slot < kHistoryRecords; ++it, ++slot)
        std::copy(it->begin(), it->end(), reply.data.begin() + slot * kHistoryRecordSize);
    return reply;
}

SimulatedPrinter::Reply SimulatedPrinter::productId(const Request& request) const {
    Reply reply;
    if (request.subCommand == 0) {
        reply.data.assign(256, 0);
        putText(reply.data, 0, 64, m_config.manufacturer);
        putText(reply.data, 64, 64, m_config.model);
        putText(reply.data, 128, 64, m_config.serialNumber);
        putText(reply.data, 192, 64, m_config.firmwareVersion);
    } else if (request.subCommand == 0x80) {
        reply.data.assign(60, 0);
        const std::string versions[5] = {m_config.firmwareVersion, "BOOT 1.00", "ENG 2.10",
                                         "DSP 3.01", "HEAD 1.00"};
        // Each field is full without a terminator when its text has 12 characters.
        for (size_t i = 0; i < 5; ++i) {
            const size_t n = std::min<size_t>(versions[i].size(), 12);
            std::copy(versions[i].begin(), versions[i].begin() + static_cast<ptrdiff_t>(n),
                      reply.data.begin() + static_cast<ptrdiff_t>(i * 12));
        }
    } else {
        reply.status = kCodeUnsupportedSubCmd;
    }
    return reply;
}

// Answers for an item until diagSet stores a value for it. From then on diagGet returns the stored
// bytes.
std::vector<uint8_t> SimulatedPrinter::diagItemDefault(uint8_t item) const {
    switch (item) {
        case 5:
        case 6:
        case 7:
        case 9:
        case 13:
            return std::vector<uint8_t>(10, 0);
        case 8:
        case 12:
            return std::vector<uint8_t>(40, 0);
        case 10:
            return std::vector<uint8_t>(1610, 0);
        case 15:
            return std::vector<uint8_t>(5120, 0);
        case 27:
            return std::vector<uint8_t>(20, 0);
        case 36:
            return {0x00, 0x05};  // matte level 5
        case 14:
        case 16:
        case 23:
        case 24:
        case 32:
        case 33:
            return {0x00, 0x00};
        default:
            return std::vector<uint8_t>(16, 0);
    }
}

// The same order in which diagSet item 4 takes them, so a host can write back the 20 bytes it
// read.
std::vector<uint8_t> SimulatedPrinter::counterBytes() const {
    std::vector<uint8_t> out;
    putBig32(out, m_counters.cutterActuations);
    putBig32(out, m_counters.printsCompleted);
    putBig32(out, m_counters.ribbonUse);
    putBig32(out, m_counters.paperUse);
    putBig32(out, m_counters.printsStarted);
    return out;
}

// Items run from 1 to 36. A number out of range is refused before the busy check, and nothing has
// changed at either refusal.
SimulatedPrinter::Reply SimulatedPrinter::diagSet(const Request& request) {
    Reply reply;
    const uint8_t item = request.subCommand;
    if (item == 0 || item > 36) {
        reply.status = kCodeUnsupportedSubCmd;
        return reply;
    }
    if (m_busyRemaining > 0 || m_initRemaining > 0) {
        reply.status = kCodeBusy;
        return reply;
    }
    switch (item) {
        case 1: {
            // The text ends at the first zero byte, or with the data when there is none. Its 63
            // characters at most leave room for the terminator in the 64-byte field of productId.
            const auto end = std::find(request.data.begin(), request.data.end(), 0);
            const std::string serial(request.data.begin(), end);
            if (serial.empty() || serial.size() > 63) {
                reply.status = kCodeBadParam1;
                return reply;
            }
            m_config.serialNumber = serial;
            logEvent("Serial number set to " + serial);
            return reply;
        }
        case 4: {
            if (request.data.size() < 20) {
                reply.status = kCodeBadParam1;
                return reply;
            }
            m_counters.cutterActuations = big32(request.data.subspan(0, 4));
            m_counters.printsCompleted = big32(request.data.subspan(4, 4));
            m_counters.ribbonUse = big32(request.data.subspan(8, 4));
            m_counters.paperUse = big32(request.data.subspan(12, 4));
            m_counters.printsStarted = big32(request.data.subspan(16, 4));
            return reply;
        }
        case 11: {
            std::vector<uint8_t> table(2048, 0);
            // A short table is filled up with zeros and a long one cut, so it has 2048 bytes like
            // those that startNextJob stores.
            std::copy_n(request.data.begin(), std::min<size_t>(2048, request.data.size()),
                        table.begin());
            m_calTables[request.p2] = std::move(table);
            logEvent("Calibration table " + std::to_string(request.p2) + " written");
            return reply;
        }
        case kItemCutterRegistration:
        case kItemPageRegistration: {
            // The printer keeps its registration within its range and refuses the rest.
            if (request.data.size() < 2) {
                reply.status = kCodeInvalidParam;
                return reply;
            }
            // Read as signed, so 0xFFFE is -2 and the registration can move either way.
            const auto value = static_cast<int16_t>(request.data[0] << 8 | request.data[1]);
            if (value < -kRegistrationLimit || value > kRegistrationLimit) {
                logEvent("Registration item " + std::to_string(item) + " refused " +
                         std::to_string(value));
                reply.status = kCodeInvalidParam;
                return reply;
            }
            m_diagItems[item].assign(request.data.begin(), request.data.begin() + 2);
            logEvent("Registration item " + std::to_string(item) + " set to " +
                     std::to_string(value));
            return reply;
        }
        case 20:
            if (request.data.empty()) {
                m_firmwareState = 3;
                reply.status = kCodeIncompatibleUpgrade;
                return reply;
            }
            // The download itself only starts the busy time; runEngine restarts the printer when
            // that is over. With busyMillis at 0 this happens within the same request, before its
            // answer is framed.
            m_firmwareState = 1;
            ++m_firmwareUpdates;
            logEvent("Firmware download, " + std::to_string(request.data.size()) + " bytes");
            m_busyRemaining = m_config.busyMillis;
            m_restartAfterBusy = true;
            return reply;
        default:
            break;
    }
    if (startsMechanismAction(item)) {
        startMechanismAction(request);
        return reply;
    }
    // Settings, the head's heating mode and temperature among them, move nothing:
    // they are taken at once, and a host sends its next command right behind them.
    m_diagItems[item].assign(request.data.begin(), request.data.end());
    if (item == kItemHeadHeatingMode || item == kItemHeadTemperature)
        logEvent("Setting item " + std::to_string(item) + " taken");
    return reply;
}

// Notes the item, its busy time and the sensor change it will bring. runEngine spends the time,
// and finishMechanismAction then makes the change visible. An action with no busy time left is
// finished here, before the answer.
void SimulatedPrinter::startMechanismAction(const Request& request) {
    const uint8_t item = request.subCommand;
    logEvent("Mechanism test item " + std::to_string(item));
    m_actionItem = item;
    m_busyRemaining = m_config.busyMillis;
    m_actionSensor.reset();
    // Panels are 0 to 3. A higher p2 still takes its busy time but changes no sensor.
    if (item == kItemMotorControl && request.p1 == kMotorRibbonAdvance && request.p2 <= 3) {
        m_actionSensor = {kSensorRibbonPanel, request.p2};
        // Hosts wait for the panel to show under the head: one already there has
        // nowhere to go, and the host's next command comes at once.
        if (m_ribbonPanel == request.p2) m_busyRemaining = 0;
    }
    if (item == kItemMotorControl && request.p1 == kMotorPark) {
        m_actionSensor = {kSensorMediaState, kMediaParked};
        if (m_mediaState == kMediaParked) m_busyRemaining = 0;  // the same: nothing to move
    }
    if (item == kItemStageMedia) m_actionSensor = {kSensorMediaState, kMediaStaged};
    if (item == kItemEjectAndCut) {
        // Hosts do not wait for it: it is over before its answer, so the next
        // command (the next sheet's stage) is not refused as busy.
        ++m_counters.cutterActuations;
        m_actionSensor = {kSensorMediaState, kMediaNone};
        m_busyRemaining = 0;
    }
    if (item == kItemCutTest) {
        // Repeats (32 bits) then the cut size (16 bits), in the printer's order.
        const uint32_t repeats = request.data.size() >= 4 ? big32(request.data) : 0;
        m_cutsToDo = std::min(repeats, kMaxCutRepeats);
        // Reset for every test, so readStatus does not show cuts left over from the one before.
        m_cutsDone = m_cutsShown = m_cutReads = 0;
        m_cutCarry = 0;
        // Busy while the blade cuts, no longer: hosts follow the cuts on the sensors
        // and send their next command once the last one showed.
        m_busyRemaining = uint64_t{m_cutsToDo} * m_config.cutMillis;
        // Without a cut time no later call would have time to count by, so all the cuts are done
        // here.
        runCuts(0);
    }
    if (m_busyRemaining == 0) finishMechanismAction();
}

// Does nothing when no action is under way, so runEngine can call it on every pass. The sensor
// changes only here, and a host that polls sees the old value until the action is over.
void SimulatedPrinter::finishMechanismAction() {
    if (!m_actionItem) return;
    if (m_actionSensor) {
        if (m_actionSensor->first == kSensorRibbonPanel) m_ribbonPanel = m_actionSensor->second;
        if (m_actionSensor->first == kSensorMediaState) m_mediaState = m_actionSensor->second;
        m_actionSensor.reset();
    }
    logEvent("Mechanism test item " + std::to_string(*m_actionItem) + " over");
    m_actionItem.reset();
}

// Turns time into whole cuts and carries the rest over. At 200 ms a cut, two steps of 150 ms give
// no cut and then one, with 100 ms carried on.
void SimulatedPrinter::runCuts(uint64_t milliseconds) {
    if (m_cutsDone >= m_cutsToDo) return;
    uint32_t cuts = m_cutsToDo - m_cutsDone;
    if (m_config.cutMillis > 0) {
        m_cutCarry += milliseconds;
        cuts = static_cast<uint32_t>(std::min<uint64_t>(cuts, m_cutCarry / m_config.cutMillis));
        m_cutCarry -= uint64_t{cuts} * m_config.cutMillis;
    }
    m_cutsDone += cuts;
    m_counters.cutterActuations += cuts;
}

SimulatedPrinter::Reply SimulatedPrinter::diagGet(const Request& request) {
    Reply reply;
    const uint8_t item = request.subCommand;
    if (item == 0 || item > 36 || isSetOnlyItem(item)) {
        reply.status = kCodeUnsupportedSubCmd;
        return reply;
    }
    switch (item) {
        case 1:
            reply.data.assign(m_config.serialNumber.begin(), m_config.serialNumber.end());
            reply.data.push_back(0);
            break;
        case 4:
            reply.data = counterBytes();
            break;
        case 11: {
            auto it = m_calTables.find(request.p2);
            // In the factory table an index of 255 becomes 255 * 257 = 65535, so the values span
            // the 16-bit range. 1024 of them make the 2048 bytes of a stored table.
            if (it != m_calTables.end()) {
                reply.data = it->second;
            } else {
                // The factory table: three identity curves over 16-bit values.
                for (int i = 0; i < 1024; ++i) putBig16(reply.data, (i % 256) * 257);
            }
            break;
        }
        default: {
            auto it = m_diagItems.find(item);
            reply.data = it != m_diagItems.end() ? it->second : diagItemDefault(item);
        }
    }
    return reply;
}

// Queues a job that is closed from the start and already has its page, so the engine prints it in
// turn with the jobs from hosts. Fewer than two data bytes mean one copy.
SimulatedPrinter::Reply SimulatedPrinter::testPrint(const Request& request) {
    Reply reply;
    if (request.p1 >= kTestPrints) {
        reply.status = kCodeBadParam1;
        return reply;
    }
    uint32_t copies = 1;
    if (request.data.size() >= 2)
        copies = static_cast<uint32_t>(request.data[0] << 8 | request.data[1]);
    if (copies == 0) {
        reply.status = kCodeBadParam2;
        return reply;
    }
    Job job;
    job.id = m_nextJobId++;
    job.closed = true;
    // An id of 0 or more marks a built-in print: startNextJob and completeJob read a job's stream
    // only when this is below 0.
    job.testPrint = request.p1;
    m_jobs.push_back(std::move(job));
    m_jobs.back().content.pages.push_back(testPrintPicture(request.p1));
    m_jobs.back().content.pages.back().copies = copies;
    putBig32(reply.data, m_jobs.back().id);
    logEvent("Test print " + std::to_string(request.p1) + " queued as job " +
             std::to_string(m_jobs.back().id));
    return reply;
}

// ---------------------------------------------------------------- state

uint32_t SimulatedPrinter::freeBuffer() const {
    if (m_initRemaining > 0) return 0;
    // The fill is capped at the capacity, as the unsigned difference would otherwise wrap to a
    // huge free space.
    return m_config.bufferCapacity - std::min(m_pendingBytes, m_config.bufferCapacity);
}

// Initialising wins over a state set by setReportedState, which in turn wins over what the jobs
// say.
uint8_t SimulatedPrinter::printerStatus() const {
    if (m_initRemaining > 0) return kPrinterInitializing;
    if (m_reportedState) return *m_reportedState;
    for (const Job& job : m_jobs)
        if (job.status == kJobPrinting) return kPrinterPrinting;
    return kPrinterIdle;
}

uint8_t SimulatedPrinter::progress() const {
    for (const Job& job : m_jobs)
        if (job.status == kJobPrinting) return job.progress;
    return kProgressNone;
}

const Job* SimulatedPrinter::findJob(uint32_t id) const {
    for (const Job& job : m_jobs)
        if (job.id == id) return &job;
    return nullptr;
}

Job* SimulatedPrinter::jobById(uint32_t id) {
    // findJob only adds the const. The job belongs to this non-const object, so taking it off
    // again is well defined.
    return const_cast<Job*>(findJob(id));
}

std::optional<uint32_t> SimulatedPrinter::openJobId() const {
    for (const Job& job : m_jobs)
        if (!job.closed) return job.id;
    return std::nullopt;
}

// Whatever ends an open job also marks it closed. Without that it would be found here for ever and
// no new job could open.
Job* SimulatedPrinter::openJob() {
    for (Job& job : m_jobs)
        if (!job.closed) return &job;
    return nullptr;
}

Job* SimulatedPrinter::printingJob() {
    for (Job& job : m_jobs)
        if (job.status == kJobPrinting) return &job;
    return nullptr;
}

// Arms a single fault and replaces one armed before.
void SimulatedPrinter::raiseWhilePrinting(DeviceFault fault, uint32_t afterPrints) {
    m_armed = ArmedDeviceFault{fault, afterPrints};
}

void SimulatedPrinter::setDeviceFault(DeviceFault fault, bool on) {
    switch (fault) {
        case DeviceFault::kPaperOut:
            setPaperOut(on);
            break;
        case DeviceFault::kRibbonOut:
            setRibbonOut(on);
            break;
        case DeviceFault::kCoverOpen:
            setCoverOpen(on);
            break;
    }
}

// Sets off the armed fault half a phase into the print after afterPrints. With phases of 1000 ms
// and afterPrints 2, that is 2 * 6 * 1000 + 500 = 12500 ms into the job. A job with too few prints
// leaves the fault armed for a later one.
bool SimulatedPrinter::raiseArmedFault(Job& job, uint64_t& milliseconds) {
    if (!m_armed || m_armed->afterPrints >= printsOf(job)) return false;
    const uint64_t at =
        uint64_t{m_armed->afterPrints} * 6 * m_config.phaseMillis + m_config.phaseMillis / 2;
    if (job.elapsedMillis + milliseconds < at) return false;
    // Only the time up to the fault is taken; the rest stays with the caller. It is 0 when the job
    // was already past that moment.
    const uint64_t used = at - std::min(at, job.elapsedMillis);
    milliseconds -= used;
    job.elapsedMillis += used;
    // Brought up to date before the fault shows, because runEngine writes the progress into the
    // error record.
    updateProgress(job);
    const DeviceFault fault = m_armed->fault;
    m_armed.reset();
    setDeviceFault(fault, true);
    return true;
}

void SimulatedPrinter::setPaperOut(bool out) {
    m_paperOut = out;
    logEvent(out ? "Paper out" : "Paper loaded");
}

void SimulatedPrinter::setRibbonOut(bool out) {
    m_ribbonOut = out;
    logEvent(out ? "Ribbon out" : "Ribbon loaded");
}

void SimulatedPrinter::setCoverOpen(bool open) {
    m_coverOpen = open;
    logEvent(open ? "Cover opened" : "Cover closed");
}

// While a state is set, a printing job pauses and no new one starts. Clearing it lets them go on
// the next time the engine runs.
void SimulatedPrinter::setReportedState(std::optional<uint8_t> state) {
    m_reportedState = state;
    logEvent(state ? "State " + std::to_string(*state) : "State cleared");
}

void SimulatedPrinter::setInstalledMedia(uint16_t ribbonCode, uint16_t mediaCode) {
    m_config.ribbonCode = ribbonCode;
    m_config.mediaCode = mediaCode;
    logEvent("Ribbon " + std::to_string(ribbonCode) + " and media " + std::to_string(mediaCode) +
             " installed");
}

void SimulatedPrinter::scriptFreeBuffer(std::vector<FreeBufferAnswer> answers) {
    m_freeScript.insert(m_freeScript.end(), answers.begin(), answers.end());
}

void SimulatedPrinter::injectReplyFault(ReplyFault fault, std::optional<uint8_t> command,
                                        uint32_t times, uint16_t status) {
    if (times == 0) return;
    m_faults.push_back(PendingFault{fault, command, times, status});
}

// Jobs already closed are kept, but runEngine stands still until plug, and the initialising
// started there has to end before they print.
void SimulatedPrinter::unplug() {
    if (!m_plugged) return;
    m_plugged = false;
    m_input.clear();
    m_held.clear();  // answers on their way are lost with the connection
    // What was received of an open job is lost with the connection.
    if (Job* job = openJob()) {
        job->closed = true;
        finishJob(*job, kJobError, kCodeUnexpectedEndOfJob);
    }
    m_pendingBytes = 0;
    // A restart under way ends with the power: plugged in again, it starts afresh.
    m_silentRemaining = 0;
    logEvent("USB cable removed");
}

void SimulatedPrinter::plug() {
    if (m_plugged) return;
    m_plugged = true;
    logEvent("USB cable connected");
    startInitialising();
}

void SimulatedPrinter::startInitialising() {
    m_initRemaining = m_config.initialiseMillis;
}

// Without a restart time the printer stays on the bus and only initialises again, keeping its
// input and held answers. Otherwise it falls silent, receive drops what comes in, and runEngine
// starts the initialising when the time is over.
void SimulatedPrinter::restart(const std::string& why) {
    if (m_config.restartMillis == 0) {
        logEvent(why);
        startInitialising();
        return;
    }
    // Off the bus as on a pulled cable: answers on their way and an open job are lost.
    m_input.clear();
    m_held.clear();
    if (Job* job = openJob()) {
        job->closed = true;
        finishJob(*job, kJobError, kCodeUnexpectedEndOfJob);
    }
    m_pendingBytes = 0;
    m_silentRemaining = m_config.restartMillis;
    logEvent(why + ", off the USB bus for " + std::to_string(m_config.restartMillis) + " ms");
}

// The stamp is the simulated time in at least eight digits: an event at 1500 ms starts with
// 00001500. The log for hosts gets line ends, the list for takeNewEvents does not.
void SimulatedPrinter::logEvent(const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%08llu ", static_cast<unsigned long long>(m_now));
    m_eventLog.push_back(stamp + text + "\r\n");
    while (m_eventLog.size() > kEventLogLines) m_eventLog.pop_front();
    // Kept for a log file until taken; a host that never takes them keeps the newest.
    if (m_newEvents.size() == kEventLogLines) m_newEvents.erase(m_newEvents.begin());
    m_newEvents.push_back(stamp + text);
}

std::vector<std::string> SimulatedPrinter::takeNewEvents() {
    return std::exchange(m_newEvents, {});
}

std::string SimulatedPrinter::eventLogText() const {
    std::string text;
    for (const std::string& line : m_eventLog) text += line;
    return text;
}

// A record has 16 bytes: a class by category, the code, the plane and three counters as they stand
// now. errorHistory copies it whole into a slot, so it must not outgrow kHistoryRecordSize.
void SimulatedPrinter::recordError(uint16_t code, uint8_t plane) {
    std::vector<uint8_t> record;
    const uint8_t category = static_cast<uint8_t>(code >> 8);
    record.push_back(category == 0xFF ? 3 : category == 0x20 ? 1 : 2);
    putBig16(record, code);
    record.push_back(plane);
    putBig32(record, m_counters.printsStarted);
    putBig32(record, m_counters.ribbonUse);
    putBig32(record, m_counters.paperUse);
    // Protocol errors go to the interface history, media faults to the user's,
    // and the service history keeps everything.
    auto add = [&record](std::vector<std::vector<uint8_t>>& history) {
        if (history.size() == kHistoryRecords) history.erase(history.begin());
        history.push_back(record);
    };
    if (category == 0xFF || category == 0x01) {
        add(m_histories[2]);
    } else {
        add(m_histories[0]);
    }
    add(m_histories[1]);
}

// ---------------------------------------------------------------- engine

void SimulatedPrinter::advance(uint32_t milliseconds) {
    // The clock moves first, so the stall check sees the new time, and events logged during a long
    // step bear the time of its end.
    m_now += milliseconds;
    endStalledRequest();
    runEngine(milliseconds);
    pruneFinishedJobs();
}

// The carry keeps what is less than a byte. At 1500 bytes a second, a step of 1 ms drains 1 byte
// and carries 500, and the next drains 2.
void SimulatedPrinter::drain(uint64_t milliseconds) {
    if (m_config.drainBytesPerSecond == 0) {
        m_pendingBytes = 0;
        return;
    }
    m_drainCarry += milliseconds * m_config.drainBytesPerSecond;
    const uint64_t bytes = m_drainCarry / 1000;
    m_drainCarry %= 1000;
    m_pendingBytes -= static_cast<uint32_t>(std::min<uint64_t>(bytes, m_pendingBytes));
}

// Leads the time through the stages in turn: off the bus, mechanism, initialising, then jobs. Each
// takes what it needs and leaves the rest to the next, or returns when the time is used up. A call
// with 0 still finishes whatever needs no time.
void SimulatedPrinter::runEngine(uint64_t milliseconds) {
    if (!m_plugged) return;
    drain(milliseconds);

    // 100 ms against 30 remaining ends the stage and leaves 70.
    auto spend = [&milliseconds](uint64_t& remaining) {
        const uint64_t used = std::min(milliseconds, remaining);
        remaining -= used;
        milliseconds -= used;
    };
    if (m_silentRemaining > 0) {
        spend(m_silentRemaining);
        if (m_silentRemaining > 0) return;
        logEvent("Back on the USB bus");
        startInitialising();
    }
    // Must come before the busy time is spent, which takes the same milliseconds away.
    runCuts(milliseconds);
    spend(m_busyRemaining);
    if (m_busyRemaining > 0) return;
    finishMechanismAction();
    if (m_restartAfterBusy) {
        m_restartAfterBusy = false;
        m_firmwareState = 2;
        // What the host sent meanwhile is lost in the restart.
        m_input.clear();
        restart("Restarting with new firmware");
        // With no time off the bus, restart has only set the initialising time, which is spent
        // next.
        if (m_silentRemaining > 0) return;
    }
    if (m_initRemaining > 0) {
        spend(m_initRemaining);
        if (m_initRemaining > 0) return;
        logEvent("Ready");
    }

    // Several short jobs can end in one call. startNextJob also returns true for a job that failed
    // at its start, so the loop looks again instead of assuming that one is printing.
    while (true) {
        Job* job = printingJob();
        if (job == nullptr) {
            if (!startNextJob()) return;
            continue;
        }
        // Printing pauses until the cover is closed and while a reported state holds.
        if (m_coverOpen || m_reportedState) return;
        // After a fault the loop starts over, so the cover and supply checks see it before more
        // time is printed.
        if (raiseArmedFault(*job, milliseconds)) continue;
        if (m_paperOut || m_ribbonOut) {
            const uint16_t code = m_paperOut ? kCodePaperOut : kCodeRibbonOut;
            recordError(code, job->progress);
            finishJob(*job, kJobError, code);
            continue;
        }
        // Six phases for each print: 3 prints with phases of 1000 ms take 18000 ms. A job without
        // pages has a total of 0 and is complete at once.
        const uint64_t total = static_cast<uint64_t>(printsOf(*job)) * 6 * m_config.phaseMillis;
        const uint64_t left = total - std::min(total, job->elapsedMillis);
        if (milliseconds >= left) {
            milliseconds -= left;
            job->elapsedMillis = total;
            completeJob(*job);
            continue;
        }
        job->elapsedMillis += milliseconds;
        updateProgress(*job);
        return;
    }
}

uint32_t SimulatedPrinter::printsOf(const Job& job) const {
    uint32_t prints = 0;
    for (const PrintedPage& page : job.content.pages) prints += page.copies;
    return prints;
}

// With pages of 2 and 3 copies, phases of 1000 ms and 20500 ms gone, the phase is 20 and the print
// 20 / 6 = 3, counted from 0. That is page 2, copy 2, with 1 copy of it done. A phase time of 0
// returns first, as it would divide by zero.
void SimulatedPrinter::updateProgress(Job& job) {
    if (m_config.phaseMillis == 0) return;
    const uint64_t phase = job.elapsedMillis / m_config.phaseMillis;
    const uint64_t print = phase / 6;
    job.progress = static_cast<uint8_t>(kProgressStaging + phase % 6);
    // Which page and copy that print is.
    uint64_t before = 0;
    job.copiesPrinted = 0;
    for (size_t i = 0; i < job.content.pages.size(); ++i) {
        const uint32_t copies = job.content.pages[i].copies;
        if (print < before + copies) {
            job.page = static_cast<uint16_t>(i + 1);
            job.copy = static_cast<uint16_t>(print - before + 1);
            job.copiesPrinted = static_cast<uint16_t>(print - before);
            break;
        }
        before += copies;
    }
}

// Takes the first closed job still waiting. True means that a job changed its state, started or
// failed; false means that none can start now.
bool SimulatedPrinter::startNextJob() {
    if (m_coverOpen || m_reportedState) return false;
    for (Job& job : m_jobs) {
        if (!job.closed || job.status != kJobWaiting) continue;
        // The stream is read here to check and count, and again in completeJob for the pictures,
        // so job.data has to stay until then.
        if (job.testPrint < 0) {
            // Sizes and copies now; each picture is made when its page is printed.
            std::vector<PrintedPage> pages;
            job.content = readJob(job.data, PagePictures::kSizesOnly, [&pages](PrintedPage&& page) {
                pages.push_back(std::move(page));
            });
            if (job.content.errorCode == 0) job.content.pages = std::move(pages);
        }
        if (job.content.errorCode != 0) {
            recordError(job.content.errorCode, 0);
            finishJob(job, kJobError, job.content.errorCode);
            return true;
        }
        // A job that names no ribbon skips this check. For the others, -1 from checkMediaRules
        // lets the job go on.
        if (job.content.mediaCode != 0 && TallwindLexantoJobSettings::checkMediaRules(
                                              job.content.mediaCode, m_config.ribbonCode) != -1) {
            recordError(kCodeCannotComplyNow, 0);
            logEvent("Job " + std::to_string(job.id) + " does not match the installed ribbon");
            finishJob(job, kJobError, kCodeCannotComplyNow);
            return true;
        }
        for (auto& [slot, values] : job.content.calibrationTables) {
            // Stored high byte first, as diagGet hands it out. 768 values fill 1536 bytes, and the
            // rest stays zero.
            std::vector<uint8_t> table(2048, 0);
            for (size_t i = 0; i < values.size() && i < 1024; ++i) {
                table[2 * i] = static_cast<uint8_t>(values[i] >> 8);
                table[2 * i + 1] = static_cast<uint8_t>(values[i]);
            }
            m_calTables[slot] = std::move(table);
        }
        job.status = kJobPrinting;
        // A job with calibration tables alone has no pages: it passes through the printing state
        // with page and copy 0.
        job.page = job.content.pages.empty() ? 0 : 1;
        job.copy = job.page;
        job.progress = job.content.pages.empty() ? kProgressNone : kProgressStaging;
        m_counters.printsStarted += printsOf(job);
        logEvent("Job " + std::to_string(job.id) + " printing, " +
                 std::to_string(job.content.pages.size()) + " pages");
        return true;
    }
    return false;
}

void SimulatedPrinter::completeJob(Job& job) {
    // Counted before the pages are cleared, because printsOf reads them.
    const uint32_t prints = printsOf(job);
    uint32_t index = 0;
    // Called once for a page, whatever its copies: the copies raise the counters but make no
    // further pictures.
    auto print = [this, &job, &index](PrintedPage&& page) {
        printPage(job.id, index++, std::move(page));
    };
    if (job.testPrint < 0) {
        // One picture at a time, each gone to its file before the next is made.
        readJob(job.data, PagePictures::kCompose, print);
    } else {
        for (PrintedPage& page : job.content.pages) print(std::move(page));
    }
    job.content.pages.clear();
    job.data.clear();
    // Both buffers are empty here, so the swap only trades capacity: the larger one stays as the
    // spare for the next job, and the smaller is freed below.
    if (job.data.capacity() > m_spareJobData.capacity()) m_spareJobData.swap(job.data);
    job.data.shrink_to_fit();
    m_counters.printsCompleted += prints;
    m_counters.cutterActuations += prints;
    m_counters.ribbonUse += prints * kUsePerPrint;
    m_counters.paperUse += prints * kUsePerPrint;
    // Capped at what is left, so the supply stops at 0 and does not wrap: one print takes 12
    // units, and from 5 it leaves 0.
    m_config.ribbonRemaining -= std::min(m_config.ribbonRemaining, prints * kUnitsPerPrint);
    m_config.paperRemaining -= std::min(m_config.paperRemaining, prints * kUnitsPerPrint);
    job.copiesPrinted = static_cast<uint16_t>(prints);
    finishJob(job, kJobCompleted, 0);
}

// Every page gets an entry in m_printed, with the oldest dropped at the limit. After a successful
// write the entry has a path and no pixels; without an output folder, or after a failed write, it
// has pixels and no path.
void SimulatedPrinter::printPage(uint32_t jobId, uint32_t pageIndex, PrintedPage&& page) {
    PrintedFile file;
    file.jobId = jobId;
    file.pageIndex = pageIndex;
    file.page = std::move(page);
    if (!m_config.outputFolder.empty()) {
        file.path = (std::filesystem::path(m_config.outputFolder) /
                     (m_config.serialNumber + "-job" + std::to_string(jobId) + "-page" +
                      std::to_string(pageIndex + 1) + ".png"))
                        .string();
        if (writePng(file.path, file.page.width, file.page.height, file.page.rgb)) {
            // The file holds the picture now; a long run keeps no pages in memory.
            file.page.rgb.clear();
            file.page.rgb.shrink_to_fit();
        } else {
            logEvent("Could not write " + file.path);
            file.path.clear();
        }
    }
    if (m_printed.size() == kKeptPrintedPages) m_printed.erase(m_printed.begin());
    m_printed.push_back(std::move(file));
}

// The caller has to mark an open job closed. The status is the index into kNames, so the two must
// keep the same order.
void SimulatedPrinter::finishJob(Job& job, JobStatus status, uint16_t errorCode) {
    job.status = status;
    job.errorCode = errorCode;
    job.progress = kProgressNone;
    static const char* const kNames[] = {"waiting", "printing", "completed", "failed", "cancelled"};
    char code[16] = {};
    if (errorCode != 0) std::snprintf(code, sizeof code, " (%04X)", errorCode);
    logEvent("Job " + std::to_string(job.id) + " " + kNames[status] + code);
}

// Runs after the engine and not from finishJob, whose callers still hold a reference to the job or
// are walking the list.
void SimulatedPrinter::pruneFinishedJobs() {
    // Finished jobs are kept for status queries, the oldest dropped first.
    size_t finished = 0;
    for (const Job& job : m_jobs) finished += job.status > kJobPrinting ? 1 : 0;
    for (auto it = m_jobs.begin(); it != m_jobs.end() && finished > kKeptFinishedJobs;) {
        if (it->status > kJobPrinting) {
            it = m_jobs.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

}  // namespace printersim
