/*
 * Polls a printer through a host until an operation has ended: each loop pauses, takes an answer,
 * compares it with what ends the wait, and otherwise checks the elapsed time. Nothing is kept
 * between calls, so all progress lives in locals and in the host. The host and the clock are the
 * only way out to the device and to time. Elapsed times are unsigned differences, which stay right
 * when the millisecond counter wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms.
 */
#include "rules/PrinterWaits.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <iterator>

namespace waits {
namespace {

// Used for trace lines only; the buffer holds 255 characters and the terminator.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t text[256] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vswprintf(text, std::size(text), format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

// Keeps the low 16 bits of both answers. Status 255 with condition 0x0503 gives error 0x80040503
// and status 8, so a caller that tests only for status 255 misses the off-line case; the error
// field still carries it.
StatusReading ReadStatusAnswer(uint32_t statusAnswer, uint32_t conditionAnswer) {
    StatusReading reading;
    reading.status = statusAnswer & 0xFFFF;
    const uint32_t code = conditionAnswer & 0xFFFF;
    if (reading.status == kStatusError) {
        reading.error = PrinterError(code);
        // An off-line printer is one whose operator panel is in use.
        if (reading.error == kErrDevOffLine) reading.status = kStatusOcpInUse;
    } else {
        reading.condition = code;
    }
    return reading;
}

// The two phases have a time-out of 180000 ms each, so the whole wait can last about twice that.
InitializationEnd WaitForInitialization(InitializationHost& host, WaitClock& clock,
                                        bool updateSensors, bool afterFirmwareUpdate) {
    if (afterFirmwareUpdate) updateSensors = false;

    // Phase 1: the printer goes away or reports that it is initialising.
    if (host.HeldOpen()) {
        const uint32_t start = clock.NowMs();
        for (;;) {
            if (!host.SdkOpen()) {
                host.Trace(L"Printer is resetting (not communicating).\n");
                break;
            }
            // A read of the pass before found it gone and opened it again.
            if (host.LeftTheBus()) {
                host.Trace(L"Printer has restarted.\n");
                break;
            }
            const uint32_t elapsed = clock.NowMs() - start;
            if (elapsed > kInitTimeoutMs) return {InitializationEnd::kTimedOut};
            host.Trace(Format(L"Waiting for printer to enter initialization - E.T. = %u\n",
                              static_cast<unsigned>(elapsed)));
            const PrinterAnswer answer = host.ReadStatus();
            // Asked again because the read just made may itself have found the printer closed and
            // reopened it. Without this the loop would go on waiting for an initialization that is
            // already over.
            if (host.LeftTheBus()) {
                host.Trace(L"Printer has restarted.\n");
                break;
            }
            // A failed read carries the default status 0, so answered is tested first; such a pass
            // just sleeps and tries again.
            if (answer.answered && answer.status == kStatusInitializing) {
                host.Trace(L"Printer is initializing.\n");
                break;
            }
            // A printer that stops answering is going into its reset too.
            if (answer.answered && answer.status == kStatusError &&
                PrinterError(answer.condition) == kErrDeviceNotResponding) {
                host.Trace(L"Device not responding (assume printer is initializing).\n");
                break;
            }
            if (updateSensors) host.ReadSensors();
            clock.SleepMs(kEnterPollMs);
        }
    }

    // Phase 2: back on the bus, reopened, and ready.
    const uint32_t start = clock.NowMs();
    // Stays true once the name has been listed. Listing closes the printer, so it must not be
    // repeated after the reopening.
    bool seen = false;
    bool noSleep = false;
    uint32_t status = 1;
    do {
        if (!noSleep) clock.SleepMs(kReturnPollMs);
        // Reset on each pass to a value other than idle, so a pass that reads no status cannot end
        // the loop as ready.
        status = 1;
        if (!seen) {
            host.Trace(L"Waiting for printer to return...\n");
            if (const auto printers = host.ListPrinters()) {
                const std::wstring name = host.PrinterName();
                for (const std::wstring& printer : *printers) {
                    host.Trace(Format(L"Found a printer: %ls\n", printer.c_str()));
                    if (printer == name) {
                        seen = true;
                        host.Trace(L"Printer is alive!\n");
                    }
                }
            }
        }
        if (seen && !host.HeldOpen()) {
            // Failed opens are tried again back to back until the time-out.
            host.Reopen();
            // Skips the next pause, so a successful reopening is followed at once by a status
            // read, and a failed one by another attempt.
            noSleep = true;
        } else if (seen) {
            noSleep = false;
            const PrinterAnswer answer = host.GetStatus();
            status = answer.status;
            host.Trace(Format(L"Printer reset status = %u\n", static_cast<unsigned>(status)));
            host.ShowState(status);
            if (status == kStatusError) {
                const uint32_t condition = answer.condition & 0xFFFF;
                const int32_t error = PrinterError(condition);
                if (afterFirmwareUpdate && !host.IsFatal(error)) {
                    host.Trace(Format(L"Ignoring error 0x%02x 0x%02x while waiting on FW update.\n",
                                      condition >> 8, condition & 0xFF));
                    // The status is still 255 here, so the loop goes on until the printer turns
                    // idle, fails fatally or runs out of time.
                    host.ShowIgnoredError(error);
                } else {
                    if (afterFirmwareUpdate)
                        host.Trace(
                            Format(L"ERROR INITIALIZING PRINTER! 0x%02x 0x%02x while waiting on FW "
                                   L"update.\n",
                                   condition >> 8, condition & 0xFF));
                    return {InitializationEnd::kPrinterError, error};
                }
            } else if (updateSensors) {
                host.ReadSensors();
            }
        }
        const uint32_t elapsed = clock.NowMs() - start;
        // Tested before the loop's own condition: a printer that reads idle in a pass ending after
        // 180000 ms still counts as timed out.
        if (elapsed > kInitTimeoutMs) return {InitializationEnd::kTimedOut};
        host.Trace(Format(L"Waiting for printer to return to Ready - E.T. = %u\n",
                          static_cast<unsigned>(elapsed)));
    } while (status != kStatusIdle);
    return {InitializationEnd::kReady};
}

// Polls the command status after sending. An error whose answer carried no bytes leaves busy at 2,
// so it neither completes nor fails the update and the next pass asks again.
FirmwareEnd UpdateFirmwareAndWatch(FirmwareHost& host, WaitClock& clock) {
    const int32_t sent = host.SendFirmware();
    if (sent < 0 && host.IsFatal(sent)) return {FirmwareEnd::kFailed, sent};
    // Any other error (a time-out while the printer restarts, say) is ignored.
    const uint32_t start = clock.NowMs();
    for (;;) {
        clock.SleepMs(kFirmwarePollMs);
        const CommandStatusAnswer answer = host.ReadCommandStatus();
        if (answer.error < 0) {
            // The printer goes quiet once it has taken the new firmware.
            if (answer.error == kErrDeviceNotResponding || answer.error == kErrPrinterNotOpen) {
                host.Trace(L"Printer is not responding - assume UpdateFW command has completed.\n");
                return {FirmwareEnd::kDone, 0, true};
            }
            // Only a fatal error with busy at 0 fails the update; a non-fatal one with busy at 0
            // falls through and counts as completed.
            if (answer.busy == 0 && host.IsFatal(answer.error))
                return {FirmwareEnd::kFailed, answer.error};
        }
        if (answer.busy == 0) {
            host.Trace(L"UpdateFW command has completed.\n");
            return {FirmwareEnd::kDone};
        }
        if (clock.NowMs() - start >= kFirmwareTimeoutMs) return {FirmwareEnd::kTimedOut};
    }
}

// A size of 1200 gives (4 - 1) * 300 + 3000 = 3900 ms. The division drops the remainder, so 1350
// gives 3900 ms too.
uint32_t CutTimePerCut(int16_t cutSize) {
    return static_cast<uint32_t>((cutSize / 300 - 1) * 300 + 3000);
}

// Five cuts of size 1200 get 5 * 3900 = 19500 ms. A negative count is raised to 0 before the cast,
// which would otherwise make it huge.
uint32_t CutTestTotalTime(int16_t cutSize, int32_t repeats) {
    return CutTimePerCut(cutSize) * static_cast<uint32_t>(std::max(repeats, 0));
}

// The XOR marks the bits that changed and the mask drops the other six. From 01 to 10 gives 11, a
// cut; from 01 to 11 gives 10, none.
bool IsCut(uint8_t cutterByteBefore, uint8_t cutterByteNow) {
    return ((cutterByteBefore ^ cutterByteNow) & 0x03) == 0x03;
}

CutTestEnd WatchCutTest(CutTestHost& host, WaitClock& clock, int16_t cutSize, int32_t repeats) {
    const uint32_t perCut = CutTimePerCut(cutSize);
    const uint32_t total = CutTestTotalTime(cutSize, repeats);
    clock.SleepMs(kCutSettleMs);
    const uint32_t start = clock.NowMs();
    uint32_t lastCut = start;
    int32_t cuts = 0;
    // The first reading is only the baseline that the first pass compares with.
    uint8_t cutter = host.ReadSensors(false).cutterByte;
    for (;;) {
        clock.SleepMs(kCutPollMs);
        const SensorAnswer answer = host.ReadSensors(true);
        // A failed read leaves the baseline alone, so the next good read is compared with the last
        // good one.
        if (answer.succeeded) {
            if (IsCut(cutter, answer.cutterByte)) {
                ++cuts;
                lastCut = clock.NowMs();
                host.ShowMediaAfterCut();
            }
            // The bits are compared pass by pass: one that turned over alone is no
            // cut, now or together with the other in a later pass.
            cutter = answer.cutterByte;
        }
        const uint32_t now = clock.NowMs();
        host.Trace(Format(L"Cut test timeout per cut is %u\n Last cut E.T. =     %u\n",
                          static_cast<unsigned>(perCut), static_cast<unsigned>(now - lastCut)));
        host.Trace(
            Format(L"Cut test timeout is %u\n Current E.T. =     %u\n Cut count =        %i\n",
                   static_cast<unsigned>(total), static_cast<unsigned>(now - start),
                   static_cast<int>(cuts)));
        // The order decides the result: enough cuts win over a time-out or a sensor failure in the
        // same pass, and a time-out wins over a sensor failure. With repeats of 0 the first pass
        // ends as done.
        if (cuts >= repeats) return {CutTestEnd::kDone, cuts};
        if (now - start > total || now - lastCut > perCut) return {CutTestEnd::kTimedOut, cuts};
        if (answer.reported) return {CutTestEnd::kSensorFailed, cuts};
    }
}

}  // namespace waits
