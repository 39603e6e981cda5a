// The printer operations' long waits in virtual time, one table a wait: the wait
// for the printer after a reset or a firmware update, the watch over
// a firmware update, the cut test, and the status read
//. Each row's printer is a script over the virtual clock; a sleep of
// the wait moves the clock on at once, so a time-out of minutes takes
// microseconds. Expected values come from the Parts: the limits, the codes and the
// text ids they name.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rules/PrinterWaits.h"

using namespace waits;

namespace {

constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();

// Virtual time: a sleep moves the clock on at once. It starts a minute before the
// tick counter wraps, as a program's clock may, so every wait here crosses the
// wrap and must measure by differences.
class VirtualClock : public WaitClock {
  public:
    uint32_t NowMs() override { return kStart + m_elapsed; }
    void SleepMs(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        m_elapsed += milliseconds;
    }
    // Time spent in a call to the printer.
    void Spend(uint32_t milliseconds) { m_elapsed += milliseconds; }
    // Milliseconds since the test began.
    uint32_t Elapsed() const { return m_elapsed; }

    std::vector<uint32_t> sleeps;

  private:
    static constexpr uint32_t kStart = 0xFFFFFFFFu - 60000;
    uint32_t m_elapsed = 0;
};

// The fatal categories of a device error.
bool FatalByCategory(int32_t error) {
    switch ((static_cast<uint32_t>(error) >> 8) & 0xFF) {
        case 0x01:
        case 0x02:
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43:
        case 0xFF:
            return true;
        default:
            return false;
    }
}

// An SDK call that failed; the host throws it, as the program's host raises the
// SDK's error, and the wait lets it through to the operation's handler.
struct SdkFailure {
    int32_t error;
};

// ---------------------------------------------------------------------------
// WaitForPrinterInitialization

// A printer through a reset or a firmware update, by the time on the clock (ms
// since the test began). Each call to it takes 10 ms.
struct RestartScript {
    bool heldOpen = true;                // the program holds the printer open at entry
    uint32_t leavesBusAt = kNever;       // the SDK's open flag drops then
    uint32_t initializingFrom = kNever;  // phase 1's status reads answer 1 from then
    bool stopsAnswering = false;         // ... or 255 with 0x8002, device not responding
    // Phase 1's status read of this number (from 1) comes just after the printer left
    // the bus and came back Ready: the SDK closed it after the look at its open flag,
    // and the read, as the program's reads do, finds it closed, opens it again and
    // reads Ready. Every look before and after sees it open and Ready.
    int restartsBeforeRead = 0;
    uint32_t listedFrom = 0;       // listed by name again from then
    bool opens = true;             // a reopen succeeds
    uint32_t readyFrom = 0;        // status 0 from then, 1 (initializing) before
    uint32_t errorFrom = kNever;   // status 255 with errorCondition from then
    uint32_t errorUntil = kNever;  // ... until then
    uint32_t errorCondition = 0;
    bool statusFails = false;  // IPrinter::GetPrinterStatus fails in phase 2
};

class RestartingPrinter : public InitializationHost {
  public:
    RestartingPrinter(VirtualClock& clock, RestartScript script)
        : m_clock(clock), m_script(script), m_open(script.heldOpen) {}

    bool HeldOpen() override { return m_open; }
    bool SdkOpen() override {
        Call("is open");
        return m_clock.Elapsed() < m_script.leavesBusAt;
    }
    bool LeftTheBus() override { return m_leftTheBus; }
    PrinterAnswer ReadStatus() override {
        Call("read status");
        if (++m_statusReads == m_script.restartsBeforeRead) m_leftTheBus = true;
        if (m_clock.Elapsed() < m_script.initializingFrom) return {true, kStatusIdle, 0};
        if (m_script.stopsAnswering) return {true, kStatusError, 0x8002};
        return {true, kStatusInitializing, 0};
    }
    void ReadSensors() override { Call("sensors"); }
    std::optional<std::vector<std::wstring>> ListPrinters() override {
        Call("list");
        m_open = false;  // the SDK lists printers only while none is open
        std::vector<std::wstring> names{L"M410OTHER"};
        if (m_clock.Elapsed() >= m_script.listedFrom) names.push_back(kName);
        return names;
    }
    std::wstring PrinterName() override { return kName; }
    void Reopen() override {
        Call("reopen");
        m_open = m_script.opens;
    }
    PrinterAnswer GetStatus() override {
        Call("status");
        if (m_script.statusFails) throw SdkFailure{kErrDeviceNotResponding};
        const uint32_t now = m_clock.Elapsed();
        if (now >= m_script.errorFrom && now < m_script.errorUntil)
            return {true, kStatusError, m_script.errorCondition};
        return {true, now >= m_script.readyFrom ? kStatusIdle : kStatusInitializing, 0};
    }
    void ShowState(uint32_t status) override { shownStates.push_back(status); }
    void ShowIgnoredError(int32_t error) override { ignoredErrors.push_back(error); }
    bool IsFatal(int32_t error) override { return FatalByCategory(error); }

    // The calls in order, each with the time it began.
    std::vector<std::pair<std::string, uint32_t>> calls;
    std::vector<uint32_t> shownStates;
    std::vector<int32_t> ignoredErrors;

    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& [name, at] : calls) n += name == call;
        return n;
    }

  private:
    static constexpr const wchar_t* kName = L"M410S1234561";
    void Call(const char* name) {
        calls.emplace_back(name, m_clock.Elapsed());
        m_clock.Spend(10);
    }
    VirtualClock& m_clock;
    RestartScript m_script;
    bool m_open;
    int m_statusReads = 0;
    bool m_leftTheBus = false;
};

using End = InitializationEnd;
constexpr int kEveryStatus = -1;

TEST(PrinterWaits, TheWaitAfterAResetOrUpdateEndsByItsRules) {
    struct Row {
        const char* what;
        RestartScript script;
        bool afterFirmwareUpdate;
        InitializationEnd end;
        uint32_t endsAfter;  // the wait ends between these two times (ms since its start)
        uint32_t endsBefore;
        bool phaseTwoRuns;
        int ignoredErrors;  // 5103 shown in the main window (kEveryStatus: at each status read)
    };
    const Row rows[] = {
        // Success: off the bus, listed again, reopened, initialising, ready.
        {"ready after a reset",
         {.leavesBusAt = 2000, .listedFrom = 12000, .readyFrom = 20000},
         false,
         {End::kReady},
         20000,
         23000,
         true,
         0},
        {"ready after a firmware update",
         {.leavesBusAt = 2000, .listedFrom = 12000, .readyFrom = 20000},
         true,
         {End::kReady},
         20000,
         23000,
         true,
         0},
        // Early ends of phase 1 that are not the bus.
        {"phase 1 ends when the printer says it is initialising",
         {.initializingFrom = 3000, .listedFrom = 0, .readyFrom = 9000},
         false,
         {End::kReady},
         9000,
         12000,
         true,
         0},
        {"phase 1 ends when the printer stops answering",
         {.initializingFrom = 3000, .stopsAnswering = true, .readyFrom = 9000},
         false,
         {End::kReady},
         9000,
         12000,
         true,
         0},
        {"no printer held open: phase 1 is skipped",
         {.heldOpen = false, .readyFrom = 0},
         false,
         {End::kReady},
         1500,
         1600,
         true,
         0},
        // Gone and back Ready between two looks: the read that reopened it tells.
        {"a reset whose restart falls between two looks",
         {.restartsBeforeRead = 3, .listedFrom = 0, .readyFrom = 0},
         false,
         {End::kReady},
         1000,
         4000,
         true,
         0},
        {"a firmware update whose restart falls between two looks",
         {.restartsBeforeRead = 2, .listedFrom = 0, .readyFrom = 0},
         true,
         {End::kReady},
         500,
         3500,
         true,
         0},
        // The time-outs: 180000 ms in either phase, "ERROR: Timeout waiting for response."
        {"phase 1 time-out: the printer never leaves nor initialises",
         {},
         false,
         {End::kTimedOut},
         180000,
         181100,
         false,
         0},
        {"phase 2 time-out: never listed again",
         {.leavesBusAt = 1000, .listedFrom = kNever},
         false,
         {End::kTimedOut},
         181000,
         184000,
         true,
         0},
        {"phase 2 time-out: listed but never reopened",
         {.leavesBusAt = 1000, .listedFrom = 5000, .opens = false},
         false,
         {End::kTimedOut},
         181000,
         184000,
         true,
         0},
        {"phase 2 time-out: back but never ready",
         {.leavesBusAt = 1000, .listedFrom = 5000, .readyFrom = kNever},
         false,
         {End::kTimedOut},
         181000,
         184000,
         true,
         0},
        {"phase 2 time-out after a firmware update: a non-fatal error that stays",
         {.leavesBusAt = 1000,
          .listedFrom = 5000,
          .readyFrom = kNever,
          .errorFrom = 0,
          .errorCondition = 0x0504},
         true,
         {End::kTimedOut},
         181000,
         184000,
         true,
         kEveryStatus},
        // Status 255: after a reset the wait ends at once with the printer's error.
        {"status 255 after a reset ends the wait at once",
         {.leavesBusAt = 1000,
          .listedFrom = 5000,
          .readyFrom = kNever,
          .errorFrom = 0,
          .errorCondition = 0x0504},
         false,
         {End::kPrinterError, static_cast<int32_t>(0x80040504)},
         5000,
         6000,
         true,
         0},
        {"a fatal status 255 after a firmware update ends the wait",
         {.leavesBusAt = 1000,
          .listedFrom = 5000,
          .readyFrom = kNever,
          .errorFrom = 0,
          .errorCondition = 0x4001},
         true,
         {End::kPrinterError, static_cast<int32_t>(0x80044001)},
         5000,
         6000,
         true,
         0},
        {"a non-fatal status 255 after a firmware update is shown and waited out",
         {.leavesBusAt = 1000,
          .listedFrom = 5000,
          .readyFrom = 0,
          .errorFrom = 0,
          .errorUntil = 10000,
          .errorCondition = 0x0504},
         true,
         {End::kReady},
         10000,
         13000,
         true,
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualClock clock;
        RestartingPrinter printer(clock, row.script);
        const InitializationEnd end =
            WaitForInitialization(printer, clock, false, row.afterFirmwareUpdate);
        EXPECT_EQ(end.kind, row.end.kind);
        EXPECT_EQ(end.error, row.end.error);
        EXPECT_GT(clock.Elapsed(), row.endsAfter);
        EXPECT_LT(clock.Elapsed(), row.endsBefore);
        EXPECT_EQ(printer.Count("list") > 0, row.phaseTwoRuns);
        EXPECT_EQ(static_cast<int>(printer.ignoredErrors.size()),
                  row.ignoredErrors == kEveryStatus ? printer.Count("status") : row.ignoredErrors);
        for (int32_t error : printer.ignoredErrors) EXPECT_EQ(error, PrinterError(0x0504));
    }
    // The text the operation reports for a time-out.
    EXPECT_EQ(kTextTimeout, 5012);
}

TEST(PrinterWaits, PhaseTwoListsThenReopensWithoutSleepingThenReadsTheStatus) {
    VirtualClock clock;
    RestartingPrinter printer(clock, {.heldOpen = false, .readyFrom = 0});
    EXPECT_EQ(WaitForInitialization(printer, clock, false, false).kind, End::kReady);
    ASSERT_EQ(printer.calls.size(), 3u);
    EXPECT_EQ(printer.calls[0], std::make_pair(std::string("list"), 1500u));
    EXPECT_EQ(printer.calls[1], std::make_pair(std::string("reopen"), 1510u));
    EXPECT_EQ(printer.calls[2], std::make_pair(std::string("status"), 1520u));
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{kReturnPollMs});
    EXPECT_EQ(printer.shownStates, std::vector<uint32_t>{kStatusIdle});
}

TEST(PrinterWaits, AFailedStatusCallInPhaseTwoEndsTheWaitAtOnce) {
    VirtualClock clock;
    RestartingPrinter printer(clock, {.leavesBusAt = 0, .statusFails = true});
    EXPECT_THROW(WaitForInitialization(printer, clock, false, false), SdkFailure);
    EXPECT_EQ(printer.Count("status"), 1);
    EXPECT_LT(clock.Elapsed(), 2000u);
}

TEST(PrinterWaits, SensorsAreReadWhileWaitingAfterAResetButNotAfterAnUpdate) {
    const RestartScript script{.initializingFrom = 1000, .readyFrom = 6000};
    for (const bool afterUpdate : {false, true}) {
        SCOPED_TRACE(afterUpdate);
        VirtualClock clock;
        RestartingPrinter printer(clock, script);
        EXPECT_EQ(WaitForInitialization(printer, clock, true, afterUpdate).kind, End::kReady);
        // Phase 1 reads them after each status other than initialising, phase 2
        // after each status once the printer is open again.
        EXPECT_EQ(printer.Count("sensors") > 0, !afterUpdate);
        if (!afterUpdate) {
            EXPECT_EQ(printer.Count("sensors"), 2 + printer.Count("status"));
        }
    }
}

// ---------------------------------------------------------------------------
// UpdateFirmwareAndWait

// A printer taking new firmware: the update call's answer, then its command
// status by the time on the clock. Calls take no time here, so each status read
// falls exactly on a whole second of the watch.
struct FirmwareScript {
    int32_t updateError = 0;       // IPrinter::UpdateFirmware's HRESULT
    uint32_t busyUntil = kNever;   // byte 4 non-zero until then
    uint32_t silentFrom = kNever;  // reads fail with 0x80048002 from then
    uint32_t errorFrom = kNever;   // reads fail with readError from then
    int32_t readError = 0;
    bool errorKeepsBytes = true;  // the failed read still hands back the status bytes
};

class UpdatingPrinter : public FirmwareHost {
  public:
    UpdatingPrinter(VirtualClock& clock, FirmwareScript script)
        : m_clock(clock), m_script(script) {}
    int32_t SendFirmware() override {
        ++sent;
        return m_script.updateError;
    }
    CommandStatusAnswer ReadCommandStatus() override {
        ++reads;
        const uint32_t now = m_clock.Elapsed();
        CommandStatusAnswer answer;
        if (now >= m_script.silentFrom) {
            answer.error = kErrDeviceNotResponding;
            return answer;
        }
        const uint8_t busy = now < m_script.busyUntil ? 1 : 0;
        if (now >= m_script.errorFrom) {
            answer.error = m_script.readError;
            if (m_script.errorKeepsBytes) answer.busy = busy;
            return answer;
        }
        answer.busy = busy;
        return answer;
    }
    bool IsFatal(int32_t error) override { return FatalByCategory(error); }

    int sent = 0;
    int reads = 0;

  private:
    VirtualClock& m_clock;
    FirmwareScript m_script;
};

TEST(PrinterWaits, FirmwareUpdateWatchEndsByItsRules) {
    const auto fatal = static_cast<int32_t>(0x80044001);
    const auto notFatal = static_cast<int32_t>(0x80040501);  // busy
    const auto timeout = static_cast<int32_t>(0x80048003);   // category 0x80: not fatal
    struct Row {
        const char* what;
        FirmwareScript script;
        FirmwareEnd end;
        uint32_t endsAt;  // ms after the update call
        int reads;
    };
    const Row rows[] = {
        {"done: the busy byte clears", {.busyUntil = 42000}, {FirmwareEnd::kDone}, 42000, 42},
        {"done: silent at the first read",
         {.silentFrom = 0},
         {FirmwareEnd::kDone, 0, true},
         1000,
         1},
        {"done: silent while still busy",
         {.silentFrom = 30000},
         {FirmwareEnd::kDone, 0, true},
         30000,
         30},
        // The SDK closed the printer under the watch: it left the bus to restart.
        {"done: gone from the bus while still busy",
         {.errorFrom = 3000, .readError = kErrPrinterNotOpen, .errorKeepsBytes = false},
         {FirmwareEnd::kDone, 0, true},
         3000,
         3},
        // A non-fatal UpdateFirmware error keeps watching.
        {"a non-fatal update error keeps watching",
         {.updateError = timeout, .busyUntil = 5000},
         {FirmwareEnd::kDone},
         5000,
         5},
        {"a non-fatal update error, then silence",
         {.updateError = notFatal, .silentFrom = 2000},
         {FirmwareEnd::kDone, 0, true},
         2000,
         2},
        {"a fatal update error ends it unwatched",
         {.updateError = fatal},
         {FirmwareEnd::kFailed, fatal},
         0,
         0},
        // The busy time-out: still busy at the first read 600000 ms or more after
        // the start.
        {"still busy after ten minutes", {}, {FirmwareEnd::kTimedOut}, 600000, 600},
        {"busy until just past the limit",
         {.busyUntil = 600001},
         {FirmwareEnd::kTimedOut},
         600000,
         600},
        {"done at the last read before the limit",
         {.busyUntil = 599000},
         {FirmwareEnd::kDone},
         599000,
         599},
        // Status read errors.
        {"a fatal read error while not busy ends it",
         {.busyUntil = 3000, .errorFrom = 3000, .readError = fatal},
         {FirmwareEnd::kFailed, fatal},
         3000,
         3},
        {"a fatal read error while busy is ignored until the printer is not busy",
         {.busyUntil = 6000, .errorFrom = 2000, .readError = fatal, .errorKeepsBytes = true},
         {FirmwareEnd::kFailed, fatal},
         6000,
         6},
        {"a fatal read error without bytes is ignored",
         {.busyUntil = 0, .errorFrom = 0, .readError = fatal, .errorKeepsBytes = false},
         {FirmwareEnd::kTimedOut},
         600000,
         600},
        {"a non-fatal read error while not busy: done",
         {.busyUntil = 4000, .errorFrom = 1000, .readError = notFatal},
         {FirmwareEnd::kDone},
         4000,
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualClock clock;
        UpdatingPrinter printer(clock, row.script);
        const FirmwareEnd end = UpdateFirmwareAndWatch(printer, clock);
        EXPECT_EQ(end.kind, row.end.kind);
        EXPECT_EQ(end.error, row.end.error);
        EXPECT_EQ(end.printerLeft, row.end.printerLeft);
        EXPECT_EQ(clock.Elapsed(), row.endsAt);
        EXPECT_EQ(printer.sent, 1);
        EXPECT_EQ(printer.reads, row.reads);
        for (uint32_t sleep : clock.sleeps) EXPECT_EQ(sleep, kFirmwarePollMs);
    }
}

// ---------------------------------------------------------------------------
// RunCutTest

TEST(PrinterWaits, TimeAllowedPerCutAndInAll) {
    struct Row {
        int16_t cutSize;
        int32_t repeats;
        uint32_t perCut;
        uint32_t total;
    };
    const Row rows[] = {
        {1200, 1, 3900, 3900}, {299, 1, 2700, 2700}, {300, 2, 3000, 6000}, {1200, 5, 3900, 19500},
        {900, 3, 3600, 10800}, {1200, 0, 3900, 0},   {1200, -2, 3900, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.cutSize) + " x " + std::to_string(row.repeats));
        EXPECT_EQ(CutTimePerCut(row.cutSize), row.perCut);
        EXPECT_EQ(CutTestTotalTime(row.cutSize, row.repeats), row.total);
    }
}

TEST(PrinterWaits, ACutTurnsBothCutterSensorsOver) {
    struct Row {
        uint8_t before;
        uint8_t now;
        bool cut;
    };
    const Row rows[] = {
        {0x00, 0x03, true},  {0x03, 0x00, true},  {0x01, 0x02, true},  {0xF0, 0x03, true},
        {0x00, 0x01, false}, {0x00, 0x02, false}, {0x03, 0x03, false}, {0x00, 0xFC, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsCut(row.before, row.now), row.cut) << int(row.before) << " " << int(row.now);
}

// The cutter sensors as a script of when each bit turns over (ms since the test
// began). A sensor read shows the bits as they stand when it is made, and takes
// readMs.
struct CutScript {
    std::vector<uint32_t> bit0Turns = {};
    std::vector<uint32_t> bit1Turns = {};
    uint32_t readMs = 10;
    uint32_t failsFrom = kNever;  // reads fail with a text from then
    bool firstReadFails = false;
};

class CuttingPrinter : public CutTestHost {
  public:
    CuttingPrinter(VirtualClock& clock, CutScript script) : m_clock(clock), m_script(script) {}
    SensorAnswer ReadSensors(bool intoOperationResult) override {
        const uint32_t now = m_clock.Elapsed();
        m_clock.Spend(m_script.readMs);
        const bool fails =
            intoOperationResult ? now >= m_script.failsFrom : m_script.firstReadFails;
        if (!fails) m_byte = Bits(now);
        return {!fails, fails, m_byte};
    }
    void ShowMediaAfterCut() override { cutsShownAt.push_back(m_clock.Elapsed()); }

    std::vector<uint32_t> cutsShownAt;

  private:
    uint8_t Bits(uint32_t now) const {
        uint8_t bits = 0x40;  // other bits of the byte stay as they are
        for (uint32_t at : m_script.bit0Turns) bits ^= at <= now ? 0x01 : 0;
        for (uint32_t at : m_script.bit1Turns) bits ^= at <= now ? 0x02 : 0;
        return bits;
    }
    VirtualClock& m_clock;
    CutScript m_script;
    uint8_t m_byte = 0;
};

TEST(PrinterWaits, CutTestEndsByItsRules) {
    struct Row {
        const char* what;
        int16_t cutSize;
        int32_t repeats;
        CutScript script;
        CutTestEnd end;
        uint32_t endsAt;  // ms since the test began
    };
    const Row rows[] = {
        {"two cuts of 1200 dots",
         1200,
         2,
         {.bit0Turns = {1000, 4000}, .bit1Turns = {1000, 4000}},
         {CutTestEnd::kDone, 2},
         4050},
        {"cuts seen at the very pass their 3900 ms run out count",
         1200,
         2,
         {.bit0Turns = {4000, 7900}, .bit1Turns = {4000, 7900}},
         {CutTestEnd::kDone, 2},
         8040},
        {"no repeats: done after the first pass", 1200, 0, {}, {CutTestEnd::kDone, 0}, 270},
        // One bit at a time counts nothing: both must turn over in the same pass.
        {"the two bits in different passes are no cut",
         1200,
         1,
         {.bit0Turns = {1000}, .bit1Turns = {1500}},
         {CutTestEnd::kTimedOut, 0},
         4050},
        {"one bit alone is no cut", 299, 1, {.bit0Turns = {500}}, {CutTestEnd::kTimedOut, 0}, 2790},
        // The time allowed per cut: 3900 ms for 1200 dots, 2700 ms for 299.
        {"no cut within 3900 ms", 1200, 1, {}, {CutTestEnd::kTimedOut, 0}, 4050},
        {"no cut within 2700 ms", 299, 3, {}, {CutTestEnd::kTimedOut, 0}, 2790},
        {"the second cut comes too late",
         299,
         2,
         {.bit0Turns = {1000, 4000}, .bit1Turns = {1000, 4000}},
         {CutTestEnd::kTimedOut, 1},
         3840},
        // The total: with reads of 2600 ms each pass sees a cut, yet three cuts of
        // 2700 ms are over their 8100 ms by the second.
        {"slow reads run over the total time",
         299,
         3,
         {.bit0Turns = {2000, 4600, 7400}, .bit1Turns = {2000, 4600, 7400}, .readMs = 2600},
         {CutTestEnd::kTimedOut, 2},
         8250},
        // A failed sensor read ends the test with its text.
        {"a sensor read fails",
         1200,
         2,
         {.bit0Turns = {500}, .bit1Turns = {500}, .failsFrom = 1000},
         {CutTestEnd::kSensorFailed, 1},
         1110},
        {"the first read's failure is its own",
         1200,
         1,
         {.bit0Turns = {500}, .bit1Turns = {500}, .firstReadFails = true},
         {CutTestEnd::kDone, 1},
         690},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualClock clock;
        CuttingPrinter printer(clock, row.script);
        const CutTestEnd end = WatchCutTest(printer, clock, row.cutSize, row.repeats);
        EXPECT_EQ(end.kind, row.end.kind);
        EXPECT_EQ(end.cuts, row.end.cuts);
        EXPECT_EQ(clock.Elapsed(), row.endsAt);
        EXPECT_EQ(static_cast<int>(printer.cutsShownAt.size()), end.cuts);
        ASSERT_FALSE(clock.sleeps.empty());
        EXPECT_EQ(clock.sleeps.front(), kCutSettleMs);
        for (size_t i = 1; i < clock.sleeps.size(); ++i) EXPECT_EQ(clock.sleeps[i], kCutPollMs);
    }
}

// ---------------------------------------------------------------------------
// ReadPrinterStatus

TEST(PrinterWaits, StatusAnswersAsTheProgramReadsThem) {
    struct Row {
        uint32_t status;
        uint32_t condition;
        StatusReading reading;
    };
    const Row rows[] = {
        {0, 0, {0, 0, 0}},
        {2, 0x0012, {2, 0x0012, 0}},
        {1, 0x12345, {1, 0x2345, 0}},  // 16 bits of each
        // Status 255: the condition's error is reported and the condition read as 0;
        // an off-line printer (0x0503) reads as status 8, OCP in use.
        {255, 0x0503, {kStatusOcpInUse, 0, static_cast<int32_t>(0x80040503)}},
        {255, 0x0504, {kStatusError, 0, static_cast<int32_t>(0x80040504)}},
        {255, 0x2002, {kStatusError, 0, static_cast<int32_t>(0x80042002)}},
        {0x100FF, 0x0503, {kStatusOcpInUse, 0, static_cast<int32_t>(0x80040503)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + std::to_string(row.condition));
        const StatusReading reading = ReadStatusAnswer(row.status, row.condition);
        EXPECT_EQ(reading.status, row.reading.status);
        EXPECT_EQ(reading.condition, row.reading.condition);
        EXPECT_EQ(reading.error, row.reading.error);
    }
}

}  // namespace
