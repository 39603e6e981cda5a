// The simulated M410: the printer side of QWP. It reassembles requests from
// writes of any size, answers each command the way the printer does, keeps the
// state a printer keeps (jobs, input buffer, media, counters, histories, event
// log, diagnostic items), prints the jobs it receives into pictures, and breaks
// on request. It knows nothing of how bytes reach it: tests feed it from the
// loopback stream, the host program from named pipes.
//
// Time is the caller's: advance() moves the printer's clock. With the default
// durations of 0 everything a command starts is over before its answer goes out,
// which is what unit tests want.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "printer-sim/JobReader.h"

namespace printersim {

enum PrinterStatus : uint8_t {
    kPrinterIdle = 0,
    kPrinterInitializing = 1,
    kPrinterPrinting = 2,
    kPrinterCanceling = 5,
    kPrinterSetup = 8,
    kPrinterTempOutOfRange = 9,
};

enum JobStatus : uint8_t {
    kJobWaiting = 0,
    kJobPrinting = 1,
    kJobCompleted = 2,
    kJobError = 3,
    kJobCanceled = 4,
};

enum PrintingProgress : uint8_t {
    kProgressNone = 0,
    kProgressStaging = 1,
    kProgressYellow = 2,
    kProgressMagenta = 3,
    kProgressCyan = 4,
    kProgressLaminate = 5,
    kProgressEjecting = 6,
};

// Printer status codes the simulation answers with (the printer's own numbering).
enum PrinterCode : uint16_t {
    kCodeOK = 0,
    kCodeInvalidHeaderId = 0x0101,
    kCodeUnsupportedCmd = 0x0102,
    kCodeUnsupportedSubCmd = 0x0103,
    kCodeResponseTooLarge = 0x0104,
    kCodeJobAlreadyOpen = 0x0105,
    kCodeBadParam1 = 0x0201,
    kCodeBadParam2 = 0x0202,
    kCodeJobNotOpen = 0x0203,
    kCodeInvalidJobId = 0x0204,
    kCodeInvalidParam = 0x0401,
    kCodeUnexpectedEndOfJob = 0x0407,
    kCodeCannotComplyNow = 0x0405,
    kCodeBusy = 0x0501,
    kCodeInputBufferFull = 0x0502,
    kCodeDoorOpen = 0x0504,
    kCodeRibbonOut = 0x2001,
    kCodePaperOut = 0x2002,
    kCodeIncompatibleUpgrade = 0x4205,
    kCodeProtocolHeaderShort = 0xFF03,
    kCodeProtocolDataShort = 0xFF04,
    kCodeProtocolOutOfSync = 0xFFFF,
};

// How long the printer waits for the rest of a request whose bytes stopped coming.
constexpr uint32_t kDefaultRequestStallMillis = 3000;

struct PrinterConfig {
    std::string serialNumber = "A1B2C3";
    std::string manufacturer = "Ostrel";
    std::string model = "Ostrel Photo Printer M380";
    std::string firmwareVersion = "1.04.0";
    uint16_t ribbonCode = 3;  // MarkingMediaEnum: 8x12 Glossy
    uint16_t mediaCode = 3;
    // Remaining ribbon and paper in the printer's units (12 per foot).
    uint32_t ribbonRemaining = 1200;
    uint32_t paperRemaining = 1200;
    uint32_t bufferCapacity = 0x17FFF0;
    // Durations in the printer's clock; 0 makes the step instant.
    uint32_t phaseMillis = 0;       // each printing phase of each print
    uint32_t initialiseMillis = 0;  // after reset, plug-in and firmware update
    // A mechanism action that moves something (a motor, a stage, a park; a cut test
    // lasts its cuts) and the firmware update's busy phase.
    uint32_t busyMillis = 0;
    // A restart after a reset or a firmware update: the printer is off the USB bus
    // (answers nothing) for this long, then initialises. 0: it only initialises.
    uint32_t restartMillis = 0;
    uint32_t cutMillis = 0;  // each cut of a cut test
    // Input buffer drain while a job is open; 0 takes the data in at once.
    uint32_t drainBytesPerSecond = 0;
    // A request not whole this long after its first byte is ended: answered with
    // 0xFF04 (less data than its header announced; 0xFF03 for a header cut short)
    // and dropped, so that the next host's requests are not taken as its data.
    // Counted from the first byte, not the last: a host that died mid-write is
    // followed by hosts whose own bytes would otherwise keep it coming. A request
    // announcing data gets a millisecond more per kilobyte, so no host still
    // writing a whole buffer in one go is cut off. 0: never.
    uint32_t requestStallMillis = kDefaultRequestStallMillis;
    // Where printed pages are written as PNG files, one page at a time, and then
    // not kept; empty: the last printed pages are kept in memory only.
    std::string outputFolder;

    // The IEEE 1284 device id the USB side reports.
    std::string deviceId() const;
};

// One scripted answer to the free-input-buffer command.
struct FreeBufferAnswer {
    uint32_t freeBytes = 0;
    std::optional<uint8_t> progress;  // the progress byte to report with it
};

enum class ReplyFault {
    kWithhold,       // the command is carried out, its answer never comes
    kShortHeader,    // only the first bytes of the response header come
    kOverLong,       // bytes follow beyond the announced response data
    kOutOfBand,      // an out-of-band message comes instead of the answer
    kBadMagic,       // the response header does not start with "QWP1"
    kBadEcho,        // the echoed sub-command differs from the request's
    kProtocolError,  // a protocol-error status; the command is not carried out
    kLost,           // the request never arrives: not carried out, not counted, not answered
    kLate,           // the answer comes after a delay; later answers queue behind it
};

// A condition of the printer that comes on by itself while a job prints.
enum class DeviceFault {
    kPaperOut,
    kRibbonOut,
    kCoverOpen,
};

struct Job {
    uint32_t id = 0;
    JobStatus status = kJobWaiting;
    bool closed = false;
    uint16_t errorCode = 0;
    uint16_t page = 0;  // page and copy now printing, 1-based
    uint16_t copy = 0;
    uint16_t copiesPrinted = 0;
    uint8_t progress = kProgressNone;
    uint64_t elapsedMillis = 0;  // printing time spent so far
    std::vector<uint8_t> data;   // the received job stream
    ReadJob content;             // what it prints, read when it starts
    int testPrint = -1;          // built-in test print id, -1 for a received job
};

struct Counters {
    uint32_t cutterActuations = 0;
    uint32_t printsCompleted = 0;
    uint32_t ribbonUse = 0;  // 1/3600 foot
    uint32_t paperUse = 0;   // 1/3600 foot
    uint32_t printsStarted = 0;
};

struct PrintedFile {
    uint32_t jobId = 0;
    uint32_t pageIndex = 0;
    std::string path;  // empty when no output folder is set
    // Its pixels only when there is no file (no output folder, or writing failed).
    PrintedPage page;
};

// The picture the built-in test print with this id (0 to 13) prints.
PrintedPage testPrintPicture(int id);

class SimulatedPrinter {
  public:
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kResponseHeaderSize = 20;
    static constexpr size_t kHistoryRecords = 32;
    static constexpr size_t kHistoryRecordSize = 16;
    static constexpr size_t kKeptPrintedPages = 16;
    // Built-in test prints: ids 0 to kTestPrints - 1.
    static constexpr uint8_t kTestPrints = 14;
    // The registration items (cutter 0x17, page 0x21) take values in this range.
    static constexpr int16_t kRegistrationLimit = 255;
    // A request announcing more data than this is taken as a lost framing.
    static constexpr uint32_t kMaxRequestData = 256u << 20;

    explicit SimulatedPrinter(PrinterConfig config = {});

    // Takes bytes the host wrote; returns what the printer answers to every
    // request they complete (nothing while a request is still incomplete).
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes);
    // Moves the printer's clock on: jobs print, the buffer drains, phases end.
    void advance(uint32_t milliseconds);

    // --- faults and changes a test or an operator makes ---
    void setPaperOut(bool out);
    void setRibbonOut(bool out);
    void setCoverOpen(bool open);
    void setInstalledMedia(uint16_t ribbonCode, uint16_t mediaCode);
    // The printer reports this state in every answer instead of idle or printing
    // (8 setup with the operator panel in use, 9 head temperature out of range)
    // and holds printing meanwhile; nullopt ends it.
    void setReportedState(std::optional<uint8_t> state);
    // Answers given to the next free-buffer queries, in order, before the real ones.
    void scriptFreeBuffer(std::vector<FreeBufferAnswer> answers);
    // The next `times` answers to `command` (any command when empty) go wrong.
    void injectReplyFault(ReplyFault fault, std::optional<uint8_t> command = std::nullopt,
                          uint32_t times = 1, uint16_t status = kCodeProtocolDataShort);
    // Faults injected and not yet used are dropped.
    void clearReplyFaults() { m_faults.clear(); }
    // The answers still to go wrong by the faults injected (late ones included).
    uint32_t pendingReplyFaults() const {
        uint32_t left = 0;
        for (const PendingFault& fault : m_faults) left += fault.times;
        return left;
    }
    // The next `times` answers to `command` (any when empty) come delayMillis late
    // on the printer's clock; whatever is answered meanwhile waits behind them.
    void injectLateAnswer(uint32_t delayMillis, std::optional<uint8_t> command = std::nullopt,
                          uint32_t times = 1);
    // The same, but held until the next request has come in whole rather than for
    // a time: a late answer that meets the host's next call however slow the host runs.
    void injectLateAnswerUntilNextRequest(std::optional<uint8_t> command = std::nullopt,
                                          uint32_t times = 1);
    // Answers whose time has come, in order: what a host must still send once
    // the clock has moved on, without a request.
    std::vector<uint8_t> takeDueAnswers();
    bool answersHeld() const { return !m_held.empty(); }
    // The fault comes on while the next job prints, once afterPrints of its
    // prints are done (midway through the first phase of the next one).
    void raiseWhilePrinting(DeviceFault fault, uint32_t afterPrints = 0);
    // The open job is cancelled, as another host's cancel by its id would, right
    // after a write request brings the job's data taken since this call to
    // `afterBytes` or more (once). Its host learns of it at its next request.
    void cancelOpenJobAfter(uint64_t afterBytes);
    // Removal: the open job is lost, nothing is answered until plug().
    void unplug();
    void plug();
    bool plugged() const { return m_plugged; }
    // Off the USB bus for a restart (after reset or firmware update); back by
    // itself once restartMillis have passed.
    bool restarting() const { return m_silentRemaining > 0; }
    bool onBus() const { return m_plugged && m_silentRemaining == 0; }

    // --- what a test looks at ---
    const PrinterConfig& config() const { return m_config; }
    uint32_t freeBuffer() const;
    uint8_t printerStatus() const;
    uint8_t progress() const;
    const Job* findJob(uint32_t id) const;
    std::optional<uint32_t> openJobId() const;
    const Counters& counters() const { return m_counters; }
    const std::vector<PrintedFile>& printedPages() const { return m_printed; }
    std::string eventLogText() const;
    // Event lines logged since the last call, oldest first: what a log file keeps.
    std::vector<std::string> takeNewEvents();
    bool commandBusy() const { return m_busyRemaining > 0; }
    uint32_t firmwareUpdates() const { return m_firmwareUpdates; }
    // Cuts of the running (or last) cut test done so far, and those still to do.
    uint32_t cutsDone() const { return m_cutsDone; }
    uint32_t cutsToDo() const { return m_cutsToDo; }
    // Bytes of the request now being reassembled.
    size_t pendingRequestBytes() const { return m_input.size(); }
    // Requests ended because their bytes stopped coming (requestStallMillis) or
    // their host's connection closed (endUnfinishedRequest).
    uint64_t stalledRequests() const { return m_stalledRequests; }
    // The host's connection closed in the middle of a request: nobody is left to
    // finish or to take its answer, so it is dropped at once, unanswered, rather
    // than completed by the next host's bytes (which would then give its length).
    void endUnfinishedRequest();
    // Whole requests taken since power-on, by command: the exchanges a host made.
    const std::map<uint8_t, uint64_t>& requestsTaken() const { return m_requestsTaken; }

  private:
    struct Request {
        uint8_t command = 0;
        uint8_t subCommand = 0;
        uint8_t p1 = 0;
        uint8_t p2 = 0;
        uint32_t maxRead = 0;
        std::span<const uint8_t> data;
    };
    struct Reply {
        uint16_t status = kCodeOK;
        std::vector<uint8_t> data;
        std::optional<uint8_t> progress;
    };
    struct PendingFault {
        ReplyFault fault;
        std::optional<uint8_t> command;
        uint32_t times;
        uint16_t status;
        uint32_t delayMillis = 0;
        bool untilNextRequest = false;  // a late answer held for a request, not for a time
    };
    struct HeldAnswer {
        uint64_t due = 0;               // on the printer's clock, unless held for a request
        bool untilNextRequest = false;  // out ahead of the next whole request's answer
        std::vector<uint8_t> bytes;
    };
    struct ArmedDeviceFault {
        DeviceFault fault;
        uint32_t afterPrints;
    };

    // `fault` is the answer fault this request met, taken as it came in whole.
    void handle(const Request& request, const std::optional<PendingFault>& fault,
                std::vector<uint8_t>& out);
    // Ends the request being reassembled once its bytes stopped coming for
    // requestStallMillis: its answer is queued as an answer due now.
    void endStalledRequest();
    void setDeviceFault(DeviceFault fault, bool on);
    // Raises an armed fault when the printing job has come to its point; true
    // when it did (the engine then looks at the job again).
    bool raiseArmedFault(Job& job, uint64_t& milliseconds);
    Reply execute(const Request& request);
    Reply readStatus(const Request& request);
    Reply writeData(const Request& request);
    Reply cancel(const Request& request);
    Reply diagSet(const Request& request);
    Reply diagGet(const Request& request);
    Reply testPrint(const Request& request);
    Reply productId(const Request& request) const;
    Reply errorHistory(uint8_t type) const;
    Reply eventLog(uint32_t maxRead) const;

    void appendResponse(std::vector<uint8_t>& out, const Request& request, const Reply& reply,
                        std::optional<ReplyFault> fault) const;
    std::optional<PendingFault> takeFault(uint8_t command);
    uint16_t deviceCondition() const;

    void runEngine(uint64_t milliseconds);
    bool startNextJob();
    void finishJob(Job& job, JobStatus status, uint16_t errorCode);
    void pruneFinishedJobs();
    void completeJob(Job& job);
    // Writes the page to its file (then keeps only its sizes) and records it.
    void printPage(uint32_t jobId, uint32_t pageIndex, PrintedPage&& page);
    uint32_t printsOf(const Job& job) const;
    void updateProgress(Job& job);
    Job* printingJob();
    Job* openJob();
    Job* jobById(uint32_t id);
    void drain(uint64_t milliseconds);
    void startInitialising();
    // Leaves the bus for restartMillis, then initialises.
    void restart(const std::string& why);
    void logEvent(const std::string& text);
    void recordError(uint16_t code, uint8_t plane);
    std::vector<uint8_t> counterBytes() const;
    std::vector<uint8_t> diagItemDefault(uint8_t item) const;
    void startMechanismAction(const Request& request);
    void finishMechanismAction();
    void runCuts(uint64_t milliseconds);

    PrinterConfig m_config;
    bool m_plugged = true;
    bool m_paperOut = false;
    bool m_ribbonOut = false;
    bool m_coverOpen = false;
    std::optional<uint8_t> m_reportedState;
    std::vector<uint8_t> m_input;
    uint64_t m_requestStartedAt = 0;  // when the first byte of the request in m_input came
    uint64_t m_stalledRequests = 0;
    std::vector<uint8_t> m_spareJobData;  // kept from the last job printed, for the next
    std::deque<FreeBufferAnswer> m_freeScript;
    std::deque<PendingFault> m_faults;
    std::deque<HeldAnswer> m_held;
    std::optional<ArmedDeviceFault> m_armed;
    std::deque<Job> m_jobs;
    uint32_t m_nextJobId = 1;
    uint32_t m_pendingBytes = 0;                // in the input buffer, not yet taken in
    std::optional<uint64_t> m_cancelOpenAfter;  // bytes of write data still to come first
    uint64_t m_now = 0;
    uint64_t m_drainCarry = 0;
    uint64_t m_initRemaining = 0;
    uint64_t m_busyRemaining = 0;
    uint64_t m_silentRemaining = 0;
    bool m_restartAfterBusy = false;
    uint8_t m_lastCommand = 0;
    uint8_t m_lastSubCommand = 0;
    uint16_t m_firmwareState = 0;  // 0 none, 1 busy, 2 done, 3 refused
    // Sensor bytes that mechanism actions move: the ribbon panel under the head
    // (0 yellow ... 3 laminate) and the media state (3 parked).
    uint8_t m_ribbonPanel = 0;
    uint8_t m_mediaState = 0;
    // The item of the mechanism action now running, and where it leaves the sensor
    // bytes when it ends.
    std::optional<uint8_t> m_actionItem;
    std::optional<std::pair<size_t, uint8_t>> m_actionSensor;
    // The cut test: cuts to do, done, shown through the two cutter bits, which
    // turn over together once per cut.
    uint32_t m_cutsToDo = 0;
    uint32_t m_cutsDone = 0;
    uint32_t m_cutsShown = 0;
    uint32_t m_cutReads = 0;  // sensor reads since the cut test began
    uint64_t m_cutCarry = 0;
    uint8_t m_cutterBits = 0x03;
    uint32_t m_firmwareUpdates = 0;
    Counters m_counters;
    std::vector<std::vector<uint8_t>> m_histories[3];  // user, service, interface
    std::deque<std::string> m_eventLog;
    std::vector<std::string> m_newEvents;
    std::map<uint8_t, std::vector<uint8_t>> m_diagItems;
    std::map<uint8_t, std::vector<uint8_t>> m_calTables;  // by slot, 2048 bytes each
    std::vector<PrintedFile> m_printed;
    std::map<uint8_t, uint64_t> m_requestsTaken;
};

}  // namespace printersim
