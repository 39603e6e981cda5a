// The printer operations' long waits without the SDK: the wait for the printer
// after a reset or a firmware update, the watch over a firmware
// update, the cut test's count of cuts, and how a status
// answer is read. The printer operations
// (task/TallwindDiagToolPrinterUtils) give them the SDK's answers through a host
// and the time through a WaitClock, so waits of minutes run in virtual time in the
// tests. Errors are the SDK's HRESULTs as 32-bit values (negative: a failure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/WaitClock.h"

namespace waits {

constexpr int kTextTimeout = 5012;  // "ERROR: Timeout waiting for response."

// PrinterStatusEnum values the waits look at.
constexpr uint32_t kStatusIdle = 0;
constexpr uint32_t kStatusInitializing = 1;
constexpr uint32_t kStatusOcpInUse = 8;
constexpr uint32_t kStatusError = 255;

// The SDK's HRESULT for a printer error code (the low word of 0x8004xxxx).
constexpr int32_t PrinterError(uint32_t code) {
    return static_cast<int32_t>(0x80040000u | (code & 0xFFFF));
}
constexpr int32_t kErrDevOffLine = PrinterError(0x0503);
constexpr int32_t kErrDeviceNotResponding = PrinterError(0x8002);
// The SDK's "Printer is not open.": it closed the printer, which left the bus.
constexpr int32_t kErrPrinterNotOpen = static_cast<int32_t>(0x80049302u);

// ---- ReadPrinterStatus: the status and condition answers as the program reads them.

struct StatusReading {
    uint32_t status = 0;     // 16 bits of the answer; an off-line printer reads 8
    uint32_t condition = 0;  // 0 while the status is an error
    int32_t error = 0;       // status 255: the printer's error, whose text the read reports
};
StatusReading ReadStatusAnswer(uint32_t statusAnswer, uint32_t conditionAnswer);

// ---- WaitForPrinterInitialization.

constexpr uint32_t kInitTimeoutMs = 180000;
constexpr uint32_t kEnterPollMs = 500;    // phase 1, between status reads
constexpr uint32_t kReturnPollMs = 1500;  // phase 2, between looks for the printer

// A status answer: answered is false when the read failed.
struct PrinterAnswer {
    bool answered = false;
    uint32_t status = 0;
    uint32_t condition = 0;  // as the printer gave it (16 bits)
};

class InitializationHost {
  public:
    virtual ~InitializationHost() = default;
    // The program holds the printer open (mPrinterOpen).
    virtual bool HeldOpen() = 0;
    // IPrinter::get_IsOpen: false once the printer has left the bus.
    virtual bool SdkOpen() = 0;
    // Whether the printer has left the bus since the reset or update was sent, though
    // it may be back already: a read found it closed and opened it again, or the
    // update's watch saw it go. A printer that restarts between two looks reads Ready
    // at both.
    virtual bool LeftTheBus() = 0;
    // ReadPrinterStatus into a scratch result, the condition as the printer gave it.
    virtual PrinterAnswer ReadStatus() = 0;
    // ReadSensorStatus for the main window, which shows the sensors.
    virtual void ReadSensors() = 0;
    // ListPrinters into a fresh list (it closes the printer); nothing when it failed.
    virtual std::optional<std::vector<std::wstring>> ListPrinters() = 0;
    virtual std::wstring PrinterName() = 0;
    // OpenPrinter with that name into a scratch result.
    virtual void Reopen() = 0;
    // IPrinter::GetPrinterStatus itself; a failure throws and so ends the wait.
    virtual PrinterAnswer GetStatus() = 0;
    // The main window shows the state the wait read (WM_PRINTER_STATUS_UPDATE).
    virtual void ShowState(uint32_t status) = 0;
    // The main window shows 5103, "Ignoring non-fatal error: %s ...", with the
    // error's text (WM_SHOW_MESSAGE).
    virtual void ShowIgnoredError(int32_t error) = 0;
    // IsFatalDeviceError.
    virtual bool IsFatal(int32_t error) = 0;
    virtual void Trace(const std::wstring& line) { (void)line; }
};

struct InitializationEnd {
    enum Kind { kReady, kTimedOut, kPrinterError } kind = kReady;
    int32_t error = 0;  // kPrinterError: 0x80040000 OR the condition

    bool operator==(const InitializationEnd&) const = default;
};

// Phase 1 (only while the printer is held open): until the SDK reports it closed
// or it is known to have left the bus meanwhile, or it reports initialising, or
// 180000 ms. Phase 2: until it is listed again,
// reopened and ready, or it reports an error (after a firmware update only a fatal
// one), or 180000 ms.
InitializationEnd WaitForInitialization(InitializationHost& host, WaitClock& clock,
                                        bool updateSensors, bool afterFirmwareUpdate);

// ---- UpdateFirmwareAndWait.

constexpr uint32_t kFirmwareTimeoutMs = 600000;
constexpr uint32_t kFirmwarePollMs = 1000;
// The busy byte of a command status before an answer has said otherwise.
constexpr uint8_t kBusyUntilAnswered = 2;

// IQWP::ReadStatus for ReadStatusCommand: its error (0 when it succeeded) and byte
// 4 of the command status, taken from the answer whenever it carries bytes.
struct CommandStatusAnswer {
    int32_t error = 0;
    uint8_t busy = kBusyUntilAnswered;
};

class FirmwareHost {
  public:
    virtual ~FirmwareHost() = default;
    // IPrinter::UpdateFirmware with the file: its HRESULT.
    virtual int32_t SendFirmware() = 0;
    virtual CommandStatusAnswer ReadCommandStatus() = 0;
    virtual bool IsFatal(int32_t error) = 0;
    virtual void Trace(const std::wstring& line) { (void)line; }
};

struct FirmwareEnd {
    enum Kind { kDone, kFailed, kTimedOut } kind = kDone;
    int32_t error = 0;  // kFailed: the SDK's error, whose text the operation reports
    // kDone: the printer went quiet or left the bus, so it restarts with the update.
    bool printerLeft = false;

    bool operator==(const FirmwareEnd&) const = default;
};

// Sends the file; a fatal error ends there, any other is ignored. Then a status
// read each second until the printer is done with the command, stops answering or
// has left the bus (the SDK closed it), fails fatally while not busy, or is still
// busy 600000 ms or more after the start.
FirmwareEnd UpdateFirmwareAndWatch(FirmwareHost& host, WaitClock& clock);

// ---- RunCutTest, once the printer has been told to cut.

constexpr uint32_t kCutSettleMs = 50;
constexpr uint32_t kCutPollMs = 200;

// One cut may take this long: (cut size / 300 - 1) x 300 + 3000 ms, integer division.
uint32_t CutTimePerCut(int16_t cutSize);
// The time per cut times the repeats (none for a count below 1).
uint32_t CutTestTotalTime(int16_t cutSize, int32_t repeats);
// A cut turns both cutter sensors (bits 1 and 0 of sensor byte 2) over between
// two passes; one of them alone is no cut.
bool IsCut(uint8_t cutterByteBefore, uint8_t cutterByteNow);

// A sensor read: whether it succeeded, whether it left a text in its result, and
// sensor byte 2 as the record holds it after the read.
struct SensorAnswer {
    bool succeeded = false;
    bool reported = false;
    uint8_t cutterByte = 0;
};

class CutTestHost {
  public:
    virtual ~CutTestHost() = default;
    // ReadSensorStatus into the one record of the test (the window notified as
    // asked); the first read into a scratch result, the others into the
    // operation's own.
    virtual SensorAnswer ReadSensors(bool intoOperationResult) = 0;
    // After a cut: ReadMediaStatus, sent to the main window (WM_MEDIA_STATUS_UPDATE).
    virtual void ShowMediaAfterCut() = 0;
    virtual void Trace(const std::wstring& line) { (void)line; }
};

struct CutTestEnd {
    enum Kind { kDone, kTimedOut, kSensorFailed } kind = kDone;
    int32_t cuts = 0;

    bool operator==(const CutTestEnd&) const = default;
};

// Counts the cuts, a sensor read every 200 ms, until there are as many as the
// repeats, a cut takes longer than its time or the whole test longer than the
// total, or a sensor read reports a failure.
CutTestEnd WatchCutTest(CutTestHost& host, WaitClock& clock, int16_t cutSize, int32_t repeats);

}  // namespace waits
