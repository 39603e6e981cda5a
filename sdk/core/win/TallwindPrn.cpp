#include "sdk/core/win/TallwindPrn.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "lexanto/LexantoTypes.h"
#include "lexanto/QWPRetryRefusal.h"
#include "sdk/core/LogFormat.h"
#include "sdk/core/PrinterNames.h"
#include "sdk/core/StatusDecoding.h"
#include "sdk/core/win/LogStream.h"
#include "sdk/core/win/Mutex.h"
#include "sdk/usb/win/WinUSBStream.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"

namespace vrk {

namespace {

constexpr const char* kSourceFile = "TallwindPrn";
constexpr const char* kTextAlreadyOpen = "A Printer is already open.";
constexpr const char* kTextAlreadyReserved = "Printer already reserved.";
constexpr const char* kTextNotAvailable = "Printer is not available.";
constexpr const char* kTextNotOpen = "Printer is not open.";
constexpr const char* kTextInvalidFile = "Invalid File";
constexpr const char* kTextNotFreeing = "Printer is not freeing memory.";
constexpr const char* kTextJobOpenForFile =
    "beginJob() already called, must call endJob before sending a job file.";

constexpr uint32_t kJobAlreadyOpen = 0x105;
constexpr uint32_t kResetDeviceWarm = 1;
constexpr uint32_t kCancelCurrentJob = 0;
constexpr uint32_t kCancelJobId = 1;
constexpr uint32_t kCancelAll = 2;
constexpr uint32_t kProductIdStandard = 0;
constexpr uint32_t kProductIdPrinter = 0x80;
constexpr size_t kNameLength = 64;
constexpr uint32_t kSensorReplySize = 8;
constexpr uint32_t kQueueRecords = 128;
constexpr size_t kCalTableRead = 1024;
constexpr uint32_t kEventLogBuffer = 65537;
constexpr uint32_t kEventLogAnnounced = 65535;
// Room for the band command around a band's rows.
constexpr uint32_t kBandOverhead = 36;
// How often a request the printer refused for now is made again, each after its
// wait, before the call fails with the refusal.
constexpr uint32_t kRefusedForNowAsks = 4;
// How often an asking whose own answer was lost is made again.
constexpr uint32_t kLostAnswerAsks = 2;

// The lists of a reply start empty, so that a failed read hands back no stale
// entries.
template <class... Lists>
void clearAll(Lists&... lists) {
    (lists.clear(), ...);
}

// The number of jobs ("BgnJob" commands) a Lexanto job file holds, found by
// stepping from command header to command header (data payloads are skipped, not
// read). The printer takes one job per printer job, so a file that holds several
// cannot be sent as one. A file whose commands cannot be stepped through is left
// to the printer to judge: the count then covers the commands read so far.
size_t jobsInLexantoFile(std::istream& file) {
    constexpr LexantoTag kBeginJob{"BgnJob  "};
    constexpr LexantoEncodingTraits kStreamHeaderEncoding{2, false};  // always AEHMotrl
    std::optional<LexantoEncodingTraits> encoding = kStreamHeaderEncoding;
    size_t jobs = 0;
    LexantoStreamHeader header{};
    while (encoding &&
           file.read(reinterpret_cast<char*>(&header.header), kLexantoCommandHeaderSize)) {
        const LexantoTag command = LexantoTag::fromBytes(header.header.command);
        const bool streamHeader = command == kLexantoTag;
        if (command == kBeginJob) ++jobs;
        const std::optional<uint64_t> length = lexantoDecodeLengthField(
            header.header.lengthField, streamHeader ? kStreamHeaderEncoding : *encoding);
        if (!length) break;
        if (streamHeader) {
            char declared[8];
            if (*length != kLexantoStreamHeaderSize - kLexantoCommandHeaderSize ||
                !file.read(header.sourceKindHex, *length) ||
                !lexantoHexToBytes(sizeof declared, header.encodingHex, declared)) {
                break;
            }
            encoding = lexantoEncodingTraits(LexantoTag::fromBytes(declared));
            continue;
        }
        if (*length > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
            !file.seekg(static_cast<std::streamoff>(*length), std::ios::cur)) {
            break;
        }
    }
    file.clear();
    return jobs;
}

}  // namespace

namespace detail {

void JobStreamHolder::emptyJobStream() {
    // The memory stays, for the next call to write into without growing.
    m_jobBuffer.clear();
    m_jobStream.clear();
}

}  // namespace detail

// --- QWP client with the log file's trace ---

TallwindPrinter::TallwindPrinterQWP::TallwindPrinterQWP(std::iostream& stream,
                                                        const TallwindPrinter& printer)
    : QWPTallwind(stream), m_printer(printer) {
    // The SDK's log has always named the request header so; its readers look for it.
    setRequestHeaderTraceLabel("Response header to printer: \n");
}

void TallwindPrinter::TallwindPrinterQWP::openJob(uint32_t& jobId, QwpStatusRecord& record,
                                                  Error& error) {
    QWPTallwind::openJob(jobId, record, error);
    if (error.isOK()) m_openedJob = jobId;
}

void TallwindPrinter::TallwindPrinterQWP::closeJob(QwpStatusRecord& record, Error& error) {
    QWPTallwind::closeJob(record, error);
    if (error.isOK()) m_openedJob = 0;
}

void TallwindPrinter::TallwindPrinterQWP::cancelJob(uint32_t type, uint32_t jobId,
                                                    QwpStatusRecord& record, Error& error) {
    const uint32_t opened = m_openedJob;
    auto settle = [&](const Error& answer) {
        // A refusal for now carried nothing out: the job is still open.
        if (isRetryRefusal(answer)) return;
        // Named by its id, the job is gone whatever the answer: cancelled, or long ended.
        if (type == kCancelJobId && jobId == opened) m_openedJob = 0;
        // The printer's current job is its open job first.
        if (answer.isOK() && type != kCancelJobId) m_openedJob = 0;
    };
    try {
        QWPTallwind::cancelJob(type, jobId, record, error);
    } catch (const Error& thrown) {
        settle(thrown);
        throw;
    }
    settle(error);
}

void TallwindPrinter::TallwindPrinterQWP::traceText(const char* text) {
    if (!m_printer.m_loggingOn || m_printer.m_printerName.empty() || text == nullptr) return;
    LogStream log(m_printer.logFilePath(), "QWP", m_logFlags, m_printer.m_logMaximum);
    // As it is: a trace line is never a format.
    log.writeEntry(text, std::strlen(text));
}

void TallwindPrinter::TallwindPrinterQWP::traceData(const uint8_t* bytes, uint32_t length) {
    if (!m_printer.m_loggingOn || m_printer.m_printerName.empty()) return;
    LogStream log(m_printer.logFilePath(), "QWP", m_logFlags, m_printer.m_logMaximum);
    log.dump(bytes, length);
}

// --- object ---

TallwindPrinter::TallwindPrinter(DeviceIOStream& stream)
    : TallwindLexantoJobBuilder(m_jobStream), m_stream(stream), m_qwp(stream, *this) {}

TallwindPrinter::~TallwindPrinter() {
    // Only a job of whole pages is ended; one with part of a picture is left to
    // close, which cancels it: handed over, it would fail on the printer, or print
    // as a picture cut short.
    if (jobPagesWhole()) {
        try {
            if (isPageOpen()) endPage();
        } catch (...) {
            VRK_TRACE(
                "TWPM380 ending the page of a printer object that goes: an exception swallowed");
        }
        try {
            if (isJobOpen()) endJob();
        } catch (...) {
            VRK_TRACE(
                "TWPM380 ending the job of a printer object that goes: an exception swallowed");
        }
    }
    try {
        if (m_opened) close();
    } catch (...) {
        VRK_TRACE("TWPM380 closing a printer object that goes: an exception swallowed");
    }
    releaseReservation();
}

void TallwindPrinter::fail(uint32_t code, const char* text, SourceLine where) {
    throw Error(kSourceFile, where.line(), kErrorComponent, code, Error::kSevFatal, text);
}

void TallwindPrinter::requireOpen(SourceLine where) {
    if (!isOpen()) fail(kErrNotOpen, kTextNotOpen, where);
}

void TallwindPrinter::requireOpenForJob(SourceLine where) {
    if (!m_opened) fail(kErrNotOpen, kTextNotOpen, where);
}

void TallwindPrinter::pause(uint32_t milliseconds) {
    Sleep(milliseconds);
}

void TallwindPrinter::throwUnlessTolerated(const Error& error) {
    if (error.isError() && !isToleratedStatusError(error.errorID())) throw Error(error);
}

std::string TallwindPrinter::logFilePath() const {
    return printerLogFilePath(m_logFolder, m_printerName);
}

void TallwindPrinter::onReservationThread(const std::function<void()>& work) {
    if (auto* usb = dynamic_cast<WinUSBStream*>(&m_stream)) {
        usb->usbWindow().runOnWindowThread(work);
    } else {
        work();
    }
}

bool TallwindPrinter::reserve(const std::string& devicePath) {
    auto reservation = std::make_unique<Mutex>(reservationMutexName(devicePath));
    bool obtained = false;
    onReservationThread([&] { obtained = reservation->wait(kReservationWaitMs); });
    if (!obtained) return false;
    m_reservation = std::move(reservation);
    m_reservedDevice = devicePath;
    return true;
}

void TallwindPrinter::releaseReservation() {
    if (!m_reservation) return;
    onReservationThread([&] { m_reservation->release(); });
    m_reservation.reset();
    m_reservedDevice.clear();
}

bool TallwindPrinter::isOpen() {
    if (m_opened && !m_stream.isOpen()) close();
    return m_opened;
}

TallwindPrinter::TallwindPrinterQWP& TallwindPrinter::getQWP() {
    requireOpen();
    return m_qwp;
}

void TallwindPrinter::open(const char* name) {
    if (isOpen()) fail(kErrOpenRefused, kTextAlreadyOpen);
    const std::string printer = name != nullptr ? name : "";
    std::vector<std::string> scratch;
    // A name no enumeration has resolved yet is looked up first: reserving an
    // unknown device would leave the opened one unguarded.
    auto known = m_deviceMap.find(printer);
    if (known == m_deviceMap.end() || known->second.empty()) {
        enumeratePrinters(scratch);
        known = m_deviceMap.find(printer);
    }
    if (known == m_deviceMap.end() || known->second.empty()) {
        fail(kErrOpenRefused, kTextNotAvailable);
    }
    const std::string device = known->second;
    if (!reserve(device)) fail(kErrOpenRefused, kTextAlreadyReserved);

    const bool mapped = setMapping(device, printer);
    m_printerName = printer;
    auto undo = [&] {
        setMapping(device, "");
        releaseReservation();
        m_printerName.clear();
    };
    // Under the reservation: is the device still this printer?
    try {
        enumeratePrinters(scratch);
    } catch (...) {
        undo();
        throw;
    }
    known = m_deviceMap.find(printer);
    if (known == m_deviceMap.end() || known->second != device) {
        undo();
        fail(kErrOpenRefused, kTextNotAvailable);
    }
    if (!mapped) setMapping(device, printer);
    if (!m_stream.open(device)) {
        undo();
        fail(kErrOpenRefused, kTextNotAvailable);
    }
    m_opened = true;
    if (m_loggingOn && !m_printerName.empty()) startLog();
    try {
        uint32_t freeBytes = 0;
        m_qwp.getInputBufferSize(freeBytes, m_status);
        if (freeBytes != 0) m_inputBufferSize = freeBytes;
    } catch (...) {
        VRK_TRACE("TWPM380 reading the input buffer size: an exception swallowed");
        // The printer's buffer size is only a hint for the band size.
    }
    // A device that opened but carried nothing closed its stream at that first
    // exchange: one the bus could not connect (under Wine a refused device still
    // opens, and fails at its first transfer) or one pulled meanwhile. That is no
    // printer opened: refused as one that cannot be opened, not left to answer
    // the next call as closed.
    if (!m_stream.isOpen()) {
        close();
        fail(kErrOpenRefused, kTextNotAvailable);
    }
}

void TallwindPrinter::close() {
    if (!m_opened) return;
    // Left open, the job would hold the printer for nobody: it takes no other job
    // until another client's first job cancels it. A cancel the printer did not
    // carry out fails Close, and the object stays open with its job, to be closed
    // or cancelled again.
    if (isJobOpen()) {
        if (m_printerJobId != 0 && m_stream.isOpen()) {
            if (std::optional<Error> refused = cancelById(m_printerJobId)) throw Error(*refused);
        }
        forgetHeldJob();
    }
    // Whatever a job left unsent belongs to no job the next Open may begin; job
    // ids are the printer's, and the next Open may be of another printer.
    emptyJobStream();
    m_ownJobs.clear();
    m_refusedForOpenJob = false;
    m_qwp.forgetOpenedJob();
    m_stream.close();
    setMapping(m_reservedDevice, "");
    releaseReservation();
    m_opened = false;
    m_printerName.clear();
}

void TallwindPrinter::enumeratePrinters(std::vector<std::string>& names) {
    names.clear();
    if (m_stream.isOpen()) {
        for (const auto& [name, path] : m_deviceMap) names.push_back(name);
        fail(kErrOpenRefused, kTextAlreadyOpen);
    }
    const std::string current = m_reservation ? m_reservedDevice : std::string();
    m_deviceMap.clear();
    std::vector<std::string> paths;
    m_stream.enumerateDevices(paths);
    for (const std::string& path : paths) {
        std::unique_ptr<Mutex> tried;
        if (current.empty() || path != current) {
            tried = std::make_unique<Mutex>(reservationMutexName(path));
            if (!tried->wait(kReservationWaitMs)) {
                // Another process has it open: it wrote the name into the mapping.
                const std::string name = getMappedName(path);
                names.push_back(name);
                m_deviceMap[name] = path;
                continue;
            }
        }
        if (m_stream.open(path)) {
            if (m_stream.model() == kModelName) {
                std::string name = m_stream.serialNumber().substr(0, kNameLength);
                if (name.empty()) {
                    uint8_t reply[kProductIdSize] = {};
                    uint32_t got = 0;
                    Error ignored;
                    m_qwp.readProductID(kProductIdStandard, reply, sizeof reply, got, m_status,
                                        ignored);
                    name = reply[kProductNameOffset] != 0
                               ? boundedText(reply + kProductNameOffset, kProductTextLength)
                               : kInvalidName;
                }
                names.push_back(name);
                m_deviceMap[name] = path;
            }
            m_stream.close();
        }
        if (tried) tried->release();
    }
}

std::string TallwindPrinter::getMappedName(const std::string& devicePath) {
    vrk::RegKey key;
    if (RegOpenKeyExA(HKEY_USERS, kMappingKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return kInvalidName;
    }
    char buffer[kNameLength + 1] = {};
    DWORD type = 0;
    DWORD size = kNameLength + 1;
    const LONG result = RegQueryValueExA(key.get(), devicePath.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(buffer), &size);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 ||
        buffer[size - 1] != 0) {
        return {};
    }
    return std::string(buffer, strnlen(buffer, kNameLength));
}

bool TallwindPrinter::setMapping(const std::string& devicePath, const std::string& printerName) {
    if (devicePath.empty()) return false;
    vrk::RegKey key;
    if (RegCreateKeyExA(HKEY_USERS, kMappingKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        return true;
    }
    if (printerName.empty()) {
        RegDeleteValueA(key.get(), devicePath.c_str());
    } else {
        RegSetValueExA(key.get(), devicePath.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(printerName.c_str()),
                       static_cast<DWORD>(printerName.size() + 1));
    }
    return true;
}

// --- job flow ---

uint32_t TallwindPrinter::beginJob(uint32_t jobType) {
    requireOpen();
    TallwindLexantoJobBuilder::beginJob(jobType);
    m_printerJobId = 0;
    m_truncatedPageEnded = false;
    uint32_t jobId = 0;
    Error failure;
    try {
        bool opened = openPrinterJob(jobId, failure);
        if (!opened && getPastOrphanJob(failure)) {
            failure = Error();
            opened = openPrinterJob(jobId, failure);
        }
        if (!opened) throw Error(failure);
    } catch (const Error&) {
        // Nothing of the job stays begun: its pages would go into whatever job the
        // printer holds open, which is not this object's.
        TallwindLexantoJobBuilder::cancelJob();
        emptyJobStream();
        throw;
    }
    m_firstJobRetryArmed = false;
    m_printerJobId = jobId;
    noteOwnJob(jobId);
    return jobId;
}

bool TallwindPrinter::openPrinterJob(uint32_t& jobId, Error& failure) {
    if (changeJobs(JobChange::kOpen, jobId, failure)) {
        m_refusedForOpenJob = false;
        return true;
    }
    // The callers hold no open job of the object's own when they open.
    if (failure.errorID() == kJobAlreadyOpen) m_refusedForOpenJob = true;
    return false;
}

bool TallwindPrinter::getPastOrphanJob(const Error& refusal) {
    if (!m_firstJobRetryArmed || refusal.errorID() != kJobAlreadyOpen) return false;
    // A job this object's QWP object opened is its own client's, alive.
    if (m_qwp.openedJob() != 0) return false;
    // A job left open by an earlier connection, whose client died mid-job (every
    // other way out cancels its job): cancelled, then ours opens. Closed as it
    // stands it would be handed over cut short, to fail on the printer with a
    // fault in its error histories or print a partial page. The printer has just
    // said that it holds a job open, and its current-job cancel reaches that open
    // job before any job that waits or prints; no queue order tells which job is
    // open (a test print queued behind it waits as it does). Errors are left to
    // the open that follows: a job still open there fails it.
    Error ignored;
    uint32_t none = 0;
    changeJobs(JobChange::kCancelOpenJob, none, ignored);
    return true;
}

std::optional<Error> TallwindPrinter::cancelPrintersOpenJob() {
    uint32_t jobId = 0;
    Error probe;
    // The probe's open goes through the same rule as any: one whose answer was
    // lost is asked again, so that a job it opened is known, never left open.
    if (changeJobs(JobChange::kOpen, jobId, probe)) {
        // The job that was open has been closed or cancelled meanwhile: the
        // current job is now another, which no one named. The probe's own goes.
        return cancelById(jobId);
    }
    // Another refusal, or no answer even when asked again: which job is open is
    // not known.
    if (probe.errorID() != kJobAlreadyOpen) {
        if (changeUnsettled(probe)) return probe;
        return std::nullopt;
    }
    // Refused for an open job: the one the client meant, or, when the probe's own
    // lost request opened it, the probe's empty job. The cancel reaches either.
    uint32_t none = 0;
    Error cancelling;
    if (changeJobs(JobChange::kCancelOpenJob, none, cancelling) || !changeUnsettled(cancelling))
        return std::nullopt;
    return cancelling;
}

void TallwindPrinter::sendJobChange(JobChange change, uint32_t& jobId, Error& error) {
    switch (change) {
        case JobChange::kOpen:
            jobId = 0;
            m_qwp.openJob(jobId, m_status, error);
            return;
        case JobChange::kClose:
            m_qwp.closeJob(m_status, error);
            return;
        case JobChange::kCancelById:
            m_qwp.cancelJob(kCancelJobId, jobId, m_status, error);
            return;
        case JobChange::kCancelOpenJob:
        case JobChange::kCancelCurrent:
            m_qwp.cancelJob(kCancelCurrentJob, 0, m_status, error);
            return;
        case JobChange::kCancelAll:
            m_qwp.cancelJob(kCancelAll, 0, m_status, error);
            return;
    }
}

void TallwindPrinter::exchangeThroughRefusals(const std::function<void(Error&)>& exchange,
                                              Error& error) {
    askPastRetryRefusals(
        [&](Error& answer) {
            answer = Error();
            exchange(answer);
        },
        [&](uint32_t milliseconds) {
            VRK_TRACE("TWPM380 the printer refused a request for now: asking again after its wait");
            pause(milliseconds);
        },
        RetryRefusalPatience{kRefusedForNowWaitMs, kRefusedForNowAsks + 1}, error);
}

void TallwindPrinter::askUntilAnswered(const std::function<void(Error&)>& exchange, Error& error) {
    for (uint32_t asked = 0;; ++asked) {
        exchangeThroughRefusals(exchange, error);
        if (!answerLost(error.errorID()) || !m_stream.isOpen() || asked == kLostAnswerAsks) return;
        VRK_TRACE("TWPM380 the answer to an asking was lost: asking again");
    }
}

bool TallwindPrinter::changeUnsettled(const Error& failure) {
    // A printer that is gone has lost its jobs with everything else.
    if (failure.isOK() || !m_stream.isOpen()) return false;
    return isRetryRefusal(failure) || answerLost(failure.errorID());
}

bool TallwindPrinter::changeJobs(JobChange change, uint32_t& jobId, Error& failure) {
    exchangeThroughRefusals([&](Error& answer) { sendJobChange(change, jobId, answer); }, failure);
    if (failure.isOK()) return true;
    // The printer's own answer says what it did; a printer that is gone has lost
    // its jobs with everything else.
    if (!answerLost(failure.errorID()) || !m_stream.isOpen()) return false;
    VRK_TRACE("TWPM380 a request that changes the printer's jobs lost its answer: asking");
    if (!settleLostJobChange(change, jobId, failure)) return false;
    failure = Error();
    return true;
}

bool TallwindPrinter::settleLostJobChange(JobChange change, uint32_t& jobId, Error& failure) {
    // The same request again, as the asking; its own lost answer is asked again.
    auto sendAgain = [&](JobChange request, uint32_t& id, Error& again) {
        askUntilAnswered([&](Error& answer) { sendJobChange(request, id, answer); }, again);
    };
    switch (change) {
        case JobChange::kOpen: {
            // Asked again: a job the lost request opened refuses the second open.
            Error again;
            uint32_t againId = 0;
            sendAgain(JobChange::kOpen, againId, again);
            if (again.isOK()) {
                // The lost requests opened nothing: this job is the object's.
                jobId = againId;
                return true;
            }
            // Refused for an open job: the lost one's, or another's; which, the
            // printer does not say.
            if (again.errorID() == kJobAlreadyOpen) failure = again;
            return false;
        }
        case JobChange::kClose:
            return closeTaken(jobId);
        case JobChange::kCancelById: {
            // Named by its id, the cancel may go again. Refused as for a job the
            // printer no longer runs, the job has ended: by the lost cancel, or
            // before it; its status says which.
            Error again;
            sendAgain(JobChange::kCancelById, jobId, again);
            if (again.isOK()) return true;
            if (again.errorID() == kInvalidJobId && readJobStatus(jobId) == kJobStatusCanceled)
                return true;
            if (!answerLost(again.errorID())) failure = again;
            return false;
        }
        case JobChange::kCancelOpenJob: {
            for (uint32_t asked = 0; asked <= kLostAnswerAsks; ++asked) {
                // Is a job still open? An open request is refused while one is.
                uint32_t probeId = 0;
                Error probe;
                if (changeJobs(JobChange::kOpen, probeId, probe)) {
                    // None is: the cancel took it (or its owner ended it meanwhile);
                    // the probe's own empty job goes by its id.
                    if (std::optional<Error> refused = cancelById(probeId)) {
                        failure = *refused;
                        return false;
                    }
                    return true;
                }
                if (probe.errorID() != kJobAlreadyOpen) {
                    if (!answerLost(probe.errorID())) failure = probe;
                    return false;
                }
                // Still open: the lost cancel was not carried out, and the printer's
                // current job is still the open one meant. Sent again; a repeat whose
                // answer is lost too is settled the same way.
                Error again;
                uint32_t none = 0;
                exchangeThroughRefusals(
                    [&](Error& answer) { sendJobChange(JobChange::kCancelOpenJob, none, answer); },
                    again);
                if (again.isOK()) return true;
                if (!answerLost(again.errorID()) || !m_stream.isOpen()) {
                    failure = again;
                    return false;
                }
            }
            return false;
        }
        case JobChange::kCancelCurrent:
            // Which job it reached, if any, no answer can tell now; sent again it
            // would reach the next one.
            return false;
        case JobChange::kCancelAll: {
            // Its meaning is "no job left": the same when sent again.
            Error again;
            uint32_t none = 0;
            sendAgain(JobChange::kCancelAll, none, again);
            if (again.isOK()) return true;
            if (!answerLost(again.errorID())) failure = again;
            return false;
        }
    }
    return false;
}

bool TallwindPrinter::closeTaken(uint32_t jobId) {
    if (jobId == 0) return false;
    const std::optional<uint32_t> status = readJobStatus(jobId);
    if (!status) return false;
    bool taken = false;
    switch (*status) {
        case kJobStatusPrinting:
        case kJobStatusCompleted:
        case kJobStatusError:
            // Only a closed job prints.
            taken = true;
            break;
        case kJobStatusWaiting:
            taken = waitingJobClosed(jobId);
            break;
        default:
            // Cancelled: it will not print.
            break;
    }
    if (taken && m_qwp.openedJob() == jobId) m_qwp.forgetOpenedJob();
    return taken;
}

bool TallwindPrinter::waitingJobClosed(uint32_t jobId) {
    // Closed and waiting behind another job, or still open: the printer holds one
    // job open at a time, and an open request finds out. What the queue holds
    // first tells a job the request itself opens from one open before it.
    const std::optional<std::vector<uint32_t>> before = queuedJobIds();
    uint32_t probeId = 0;
    Error probe;
    bool probeLost = false;
    for (uint32_t asked = 0;; ++asked) {
        exchangeThroughRefusals(
            [&](Error& answer) { sendJobChange(JobChange::kOpen, probeId, answer); }, probe);
        if (!answerLost(probe.errorID()) || !m_stream.isOpen() || asked == kLostAnswerAsks) break;
        // A lost open may have opened a job all the same: the next open is refused
        // for it.
        probeLost = true;
    }
    if (probe.isOK()) {
        // No job was open: the object's was closed. The request's empty job goes.
        if (cancelById(probeId)) noteOwnJob(probeId);
        return true;
    }
    // Refused: a job is open, the object's or (closed meanwhile by the lost
    // request, then another host's) not; either way the object's job is given up
    // by its id, and the call fails.
    if (probe.errorID() != kJobAlreadyOpen || !probeLost || !before) return false;
    // Or the job a lost open request opened: only a job queued since the first
    // read can be it, the oldest of them (a test print may queue behind it), and
    // it could open only once the object's job was closed.
    const std::optional<std::vector<uint32_t>> after = queuedJobIds();
    if (!after) return false;
    for (const uint32_t queued : *after) {
        if (queued == jobId || std::find(before->begin(), before->end(), queued) != before->end())
            continue;
        VRK_TRACE("TWPM380 the job the close's lost asking opened is cancelled");
        if (cancelById(queued)) noteOwnJob(queued);
        return true;
    }
    return false;
}

std::optional<std::vector<uint32_t>> TallwindPrinter::queuedJobIds() {
    std::vector<uint8_t> reply;
    size_t got = 0;
    Error local;
    askUntilAnswered([&](Error& answer) { got = readJobQueue(reply, answer); }, local);
    if (local.isError() && (isRetryRefusal(local) || !isToleratedStatusError(local.errorID())))
        return std::nullopt;
    std::vector<uint32_t> ids;
    for (size_t at = 0; at + kJobRecordSize <= got; at += kJobRecordSize)
        ids.push_back(parseJobRecord(reply.data() + at).jobId);
    return ids;
}

std::optional<uint32_t> TallwindPrinter::readJobStatus(uint32_t jobId) {
    uint8_t reply[kJobRecordSize] = {};
    uint32_t got = 0;
    Error local;
    askUntilAnswered(
        [&](Error& answer) {
            std::fill(std::begin(reply), std::end(reply), uint8_t{0});
            got = 0;
            m_qwp.readStatus(kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId,
                             reply, sizeof reply, got, m_status, answer);
        },
        local);
    if (local.isError() && (isRetryRefusal(local) || !isToleratedStatusError(local.errorID())))
        return std::nullopt;
    if (got < kJobRecordSize) return std::nullopt;
    return parseJobRecord(reply).status;
}

void TallwindPrinter::beginPage(uint32_t pageWidth, uint32_t pageHeight) {
    requireOpenForJob();
    TallwindLexantoJobBuilder::beginPage(pageWidth, pageHeight);
    m_pageImageSent = false;
    setMaxBandRows((m_inputBufferSize - kBandOverhead) / pageWidth);
    flushJob();
}

void TallwindPrinter::sendBandInterleaved(const uint8_t* data, size_t size, uint32_t& lineCount,
                                          uint32_t& lineOffset, bool& done) {
    requireOpenForJob();
    TallwindLexantoJobBuilder::sendBandInterleaved(data, size, lineCount, lineOffset, done);
    m_pageImageSent = done;
    flushJob();
}

void TallwindPrinter::sendBand(const uint8_t* data, size_t size, int32_t& plane,
                               uint32_t& lineCount, uint32_t& lineOffset, bool& done) {
    requireOpenForJob();
    TallwindLexantoJobBuilder::sendBand(data, size, plane, lineCount, lineOffset, done);
    m_pageImageSent = done;
    flushJob();
}

void TallwindPrinter::sendImageFile(const char* fileName) {
    requireOpenForJob();
    TallwindLexantoJobBuilder::sendImageFile(fileName);
    m_pageImageSent = true;
    flushJob();
}

void TallwindPrinter::sendImageBuffer(const uint8_t* buffer, size_t size) {
    requireOpenForJob();
    TallwindLexantoJobBuilder::sendImageBuffer(buffer, size);
    m_pageImageSent = true;
    flushJob();
}

void TallwindPrinter::endPage() {
    requireOpenForJob();
    const bool whole = !isPageOpen() || m_pageImageSent;
    TallwindLexantoJobBuilder::endPage();
    if (!whole) m_truncatedPageEnded = true;
}

bool TallwindPrinter::jobPagesWhole() const {
    return !m_truncatedPageEnded && (!isPageOpen() || m_pageImageSent);
}

void TallwindPrinter::endJob() {
    requireOpenForJob();
    const bool printerJobOpen = isJobOpen() && !isPageOpen();
    try {
        TallwindLexantoJobBuilder::endJob();
    } catch (const Error&) {
        // The builder has given the job up; left open, the printer would hold it
        // as waiting for ever and take no other.
        if (printerJobOpen && !isJobOpen()) cancelHeldJob();
        throw;
    }
    flushJob();
    uint32_t jobId = m_printerJobId;
    Error closing;
    if (!changeJobs(JobChange::kClose, jobId, closing)) {
        // A close the printer did not take (or that it cannot be shown to have
        // taken) is given up by its id: a job whose EndJob failed never prints.
        cancelHeldJob();
        throw Error(closing);
    }
}

void TallwindPrinter::cancelHeldJob() {
    const uint32_t jobId = m_printerJobId;
    forgetHeldJob();
    // A printer that is gone has lost the job with everything else.
    if (jobId == 0 || !m_stream.isOpen()) return;
    if (cancelById(jobId)) {
        // Still the object's: CancelCurrentJob reaches it by its id.
        VRK_TRACE("TWPM380 the job this printer object gives up was not cancelled: kept");
        noteOwnJob(jobId);
    }
}

std::optional<Error> TallwindPrinter::cancelById(uint32_t jobId) {
    Error failure;
    uint32_t named = jobId;
    try {
        if (changeJobs(JobChange::kCancelById, named, failure)) return std::nullopt;
    } catch (const Error& error) {
        failure = error;
    }
    if (changeUnsettled(failure)) return failure;
    return std::nullopt;
}

void TallwindPrinter::forgetHeldJob() {
    TallwindLexantoJobBuilder::cancelJob();
    emptyJobStream();
    forgetOwnJob(std::exchange(m_printerJobId, 0));
}

size_t TallwindPrinter::readJobQueue(std::vector<uint8_t>& reply, Error& local) {
    reply.assign(kQueueRecords * kJobRecordSize, 0);
    uint32_t got = 0;
    m_qwp.readStatus(kQwpStatusQueue, reply.data(), static_cast<uint32_t>(reply.size()), got,
                     m_status, local);
    return std::min<size_t>(got, reply.size());
}

void TallwindPrinter::cancelJob() {
    TallwindLexantoJobBuilder::cancelJob();
    cancel(kCancelCurrentJob, 0);
}

void TallwindPrinter::cancel(uint32_t cancelType, uint32_t jobId) {
    // No printer: Close has forgotten every job of it; there is nothing to cancel.
    if (!isOpen()) return;
    if (cancelType == kCancelCurrentJob && m_refusedForOpenJob && !isJobOpen()) {
        // The job the client meant is the one the printer refused its open for,
        // not its own job that waits or prints. Until a cancel of it is carried
        // out, it stays the job meant.
        if (std::optional<Error> unsettled = cancelPrintersOpenJob()) throw Error(*unsettled);
        m_refusedForOpenJob = false;
        return;
    }
    if (cancelType == kCancelCurrentJob) {
        // The printer's "current job" is its open job, else the one it prints,
        // which is another client's while this object's job waits behind it. So
        // the object's own job that has not ended is cancelled by its id; only
        // without one does the printer's current job go, as the caller asked.
        if (const uint32_t own = ownJobUnderway(); own != 0) {
            cancelType = kCancelJobId;
            jobId = own;
        }
    }
    Error failure;
    bool carriedOut = false;
    if (cancelType > kCancelAll) {
        m_qwp.cancelJob(cancelType, jobId, m_status, failure);
        carriedOut = failure.isOK();
    } else {
        const JobChange change = cancelType == kCancelJobId ? JobChange::kCancelById
                                 : cancelType == kCancelAll ? JobChange::kCancelAll
                                                            : JobChange::kCancelCurrent;
        try {
            carriedOut = changeJobs(change, jobId, failure);
        } catch (const Error& error) {
            failure = error;
        }
    }
    // Not carried out, or not known to be: the call fails, and the object forgets
    // nothing it named. Any other refusal is the printer's word that nothing is
    // left to cancel (no such job, none open), and a cancel is best effort.
    if (!carriedOut && changeUnsettled(failure)) throw Error(failure);
    // Nothing of a cancelled job may stay behind: bytes it held back (the end of
    // its last page) would open the next job's stream, which the printer then fails.
    if (cancelType == kCancelAll) {
        m_refusedForOpenJob = false;
        forgetHeldJob();
        m_ownJobs.clear();
    } else if (cancelType == kCancelJobId) {
        if (jobId != 0 && jobId == m_printerJobId) forgetHeldJob();
        forgetOwnJob(jobId);
    } else if (cancelType == kCancelCurrentJob) {
        forgetHeldJob();
    }
}

uint32_t TallwindPrinter::ownJobUnderway() {
    if (isJobOpen() && m_printerJobId != 0) return m_printerJobId;
    if (!isOpen()) return 0;
    // Newest first; a job the printer shows ended is forgotten (an older one may
    // still print when a newer one was cancelled). A job whose read failed is not
    // known to have ended: it is the one cancelled, by its id, which costs nothing
    // if it has.
    while (!m_ownJobs.empty()) {
        const uint32_t jobId = m_ownJobs.back();
        if (jobUnderway(jobId)) return jobId;
        m_ownJobs.pop_back();
    }
    return 0;
}

bool TallwindPrinter::jobUnderway(uint32_t jobId) {
    uint8_t reply[kJobRecordSize] = {};
    uint32_t got = 0;
    Error local;
    exchangeThroughRefusals(
        [&](Error& answer) {
            m_qwp.readStatus(kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId,
                             reply, sizeof reply, got, m_status, answer);
        },
        local);
    return jobProgressFromRead(local.errorID(), reply) != JobProgress::kEnded;
}

void TallwindPrinter::noteOwnJob(uint32_t jobId) {
    if (jobId == 0) return;
    // Jobs leave the list only once the printer shows they ended, never by count;
    // its queue is asked once every so many jobs, so the list stays short without
    // a question for every job.
    if (m_ownJobs.size() >= kQueueRecords && m_ownJobs.size() % kQueueRecords == 0)
        forgetEndedOwnJobs();
    m_ownJobs.push_back(jobId);
}

void TallwindPrinter::forgetEndedOwnJobs() {
    std::vector<uint8_t> queue;
    Error local;
    const size_t got = readJobQueue(queue, local);
    if (local.isError() && !isToleratedStatusError(local.errorID())) return;
    // Only a whole answer lists every job still queued: one that fills the reply
    // may have been cut at its size.
    if (got >= queue.size()) return;
    for (const uint32_t ended : jobsNotInQueue(m_ownJobs, queue.data(), got)) forgetOwnJob(ended);
}

void TallwindPrinter::forgetOwnJob(uint32_t jobId) {
    std::erase(m_ownJobs, jobId);
}

void TallwindPrinter::flushJob() {
    const uint8_t* const data = m_jobBuffer.data();
    size_t offset = 0;
    size_t remaining = m_jobBuffer.size();
    std::optional<Error> failure;
    try {
        while (remaining > 0) {
            const uint32_t room = waitForRoom(RoomAnswer::kKnownCounts, pauseHolding());
            const auto chunk = static_cast<uint32_t>(std::min<size_t>(room, remaining));
            m_qwp.writeData(data + offset, chunk, m_status);
            offset += chunk;
            remaining -= chunk;
            m_freeBuffer.spendAnswer();
        }
    } catch (const Error& error) {
        failure = error;
    }
    emptyJobStream();
    if (failure) {
        // Only the object's own job: the printer's current job may be another's.
        cancelHeldJob();
        throw Error(*failure);
    }
}

uint32_t TallwindPrinter::waitForRoom(RoomAnswer answer, const RoomWait& wait) {
    try {
        for (;;) {
            const bool known = answer == RoomAnswer::kKnownCounts && m_freeBuffer.hasAnswer();
            const uint32_t room = known ? m_freeBuffer.answer() : queryFreeBuffer();
            if (room != 0) return room;
            if (!wait(kNoRoomWaitMs)) return 0;
        }
    } catch (const Error&) {
        // A job call that waited for room fails as any job call once the job is open:
        // the job is given up, by its id, whichever call was waiting.
        if (isJobOpen() && m_printerJobId != 0) cancelHeldJob();
        throw;
    }
}

TallwindPrinter::RoomWait TallwindPrinter::pauseHolding() {
    return [this](uint32_t milliseconds) {
        pause(milliseconds);
        return true;
    };
}

uint32_t TallwindPrinter::queryFreeBuffer() {
    uint32_t answer = 0;
    m_qwp.getInputBufferSize(answer, m_status);
    switch (m_freeBuffer.onAnswer(answer, m_status.conditionLow)) {
        case FreeBufferTracker::Verdict::kRoom:
            return answer;
        case FreeBufferTracker::Verdict::kNotFreeing:
            fail(kErrNotFreeingMemory, kTextNotFreeing);
        case FreeBufferTracker::Verdict::kNoRoom:
            break;
    }
    return 0;
}

void TallwindPrinter::getJobStatus(uint32_t jobId, uint32_t& jobStatus, uint16_t& pagePrinting,
                                   uint16_t& copyPrinting, uint16_t& copiesPrinted,
                                   uint16_t& condition) {
    requireOpen();
    uint8_t reply[kJobRecordSize] = {};
    uint32_t got = 0;
    Error local;
    m_qwp.readStatus(kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId, reply,
                     sizeof reply, got, m_status, local);
    const JobStatusRecord job = parseJobRecord(reply);
    jobStatus = job.status;
    pagePrinting = job.pagePrinting;
    copyPrinting = job.copyPrinting;
    copiesPrinted = job.copiesPrinted;
    condition = job.status == kJobStatusError ? job.errorCode : m_status.conditionLow;
    throwUnlessTolerated(local);
}

void TallwindPrinter::getJobQueueStatus(std::vector<uint32_t>& jobIds,
                                        std::vector<uint32_t>& statuses,
                                        std::vector<uint16_t>& pages, std::vector<uint16_t>& copies,
                                        std::vector<uint16_t>& copiesPrinted,
                                        std::vector<uint16_t>& conditions) {
    requireOpen();
    clearAll(jobIds, statuses, pages, copies, copiesPrinted, conditions);
    std::vector<uint8_t> reply;
    Error local;
    const size_t got = readJobQueue(reply, local);
    for (size_t at = 0; at + kJobRecordSize <= got; at += kJobRecordSize) {
        const JobStatusRecord job = parseJobRecord(reply.data() + at);
        jobIds.push_back(job.jobId);
        statuses.push_back(job.status);
        pages.push_back(job.pagePrinting);
        copies.push_back(job.copyPrinting);
        copiesPrinted.push_back(job.copiesPrinted);
        conditions.push_back(job.errorCode);
    }
    throwUnlessTolerated(local);
}

// --- status and service operations ---

void TallwindPrinter::getPrinterStatus(uint32_t& status, uint32_t& condition) {
    uint32_t errorID = 0;
    uint8_t stateHigh = 0, state = 0;
    uint32_t rawCondition = 0;
    if (isOpen()) {
        try {
            Error local;
            std::vector<uint8_t> unused;
            m_qwp.readStatus(kQwpStatusResponseOnly, unused, m_status, local);
            stateHigh = static_cast<uint8_t>(m_status.stateHigh);
            state = static_cast<uint8_t>(m_status.state);
            rawCondition = m_status.conditionHigh * 256u + m_status.conditionLow;
            errorID = local.errorID();
        } catch (...) {
            VRK_TRACE("TWPM380 reading the status: an exception swallowed");
            errorID = kStatusQueryFailed;
        }
    } else {
        errorID = kStatusNotOpen;
    }
    const PrinterStatus decoded = decodePrinterStatus(stateHigh, state, rawCondition, errorID);
    status = decoded.status;
    condition = decoded.condition;
}

void TallwindPrinter::getMediaStatus(uint32_t& mediaCode, uint32_t& ribbonCode,
                                     uint32_t& paperRemaining, uint32_t& ribbonRemaining) {
    requireOpen();
    uint8_t reply[kMediaReplySize] = {};
    uint32_t got = 0;
    Error local;
    m_qwp.readStatus(kQwpStatusMedia, reply, sizeof reply, got, m_status, local);
    const MediaStatusRecord media = parseMediaReply(reply);
    ribbonCode = media.ribbonCode;
    mediaCode = media.mediaCode;
    ribbonRemaining = media.ribbonRemaining;
    paperRemaining = media.paperRemaining;
    throwUnlessTolerated(local);
}

void TallwindPrinter::getSensorStatus(std::vector<uint8_t>& sensors) {
    requireOpen();
    sensors.assign(kSensorReplySize, 0);
    uint32_t got = 0;
    Error local;
    m_qwp.readStatus(kQwpStatusSensor, sensors.data(), kSensorReplySize, got, m_status, local);
    throwUnlessTolerated(local);
}

void TallwindPrinter::getErrorHistory(uint32_t historyType, std::vector<uint16_t>& codes,
                                      std::vector<uint8_t>& types, std::vector<uint8_t>& planes,
                                      std::vector<uint32_t>& printNumbers,
                                      std::vector<uint32_t>& ribbonUsed,
                                      std::vector<uint32_t>& paperUsed) {
    requireOpen();
    clearAll(codes, types, planes, printNumbers, ribbonUsed, paperUsed);
    std::vector<uint8_t> reply(kErrorHistoryRecords * kErrorHistoryRecordSize, 0);
    uint32_t got = 0;
    Error local;
    m_qwp.readErrorHistory(historyType, reply.data(), static_cast<uint32_t>(reply.size()), got,
                           m_status, local);
    for (const ErrorHistoryEntry& entry : parseErrorHistory(reply.data(), reply.size())) {
        codes.push_back(entry.code);
        types.push_back(entry.type);
        planes.push_back(entry.plane);
        printNumbers.push_back(entry.printNumber);
        ribbonUsed.push_back(entry.ribbonUsed);
        paperUsed.push_back(entry.paperUsed);
    }
    throwUnlessTolerated(local);
}

void TallwindPrinter::getPrinterVersions(std::vector<std::string>& versions) {
    requireOpen();
    versions.clear();
    uint8_t standard[kProductIdSize] = {};
    uint8_t specific[kPrinterVersionsSize] = {};
    uint32_t got = 0;
    Error local;
    m_qwp.readProductID(kProductIdStandard, standard, sizeof standard, got, m_status, local);
    // Only the second answer decides; the client clears the sink first.
    m_qwp.readProductID(kProductIdPrinter, specific, sizeof specific, got, m_status, local);
    versions = parseVersions(standard, specific);
    throwUnlessTolerated(local);
}

void TallwindPrinter::getCalTable(std::vector<uint16_t>& table) {
    requireOpen();
    table.assign(kCalTableRead, 0);
    uint32_t got = 0;
    Error local;
    m_qwp.diagGet(kQwpItemCT, 0, static_cast<uint8_t>(getCalSlot()),
                  reinterpret_cast<uint8_t*>(table.data()),
                  static_cast<uint32_t>(table.size() * sizeof(uint16_t)), got, m_status, local);
    table.resize(kCalTableEntries);
    throwUnlessTolerated(local);
}

void TallwindPrinter::reset() {
    requireOpen();
    m_qwp.resetDevice(kResetDeviceWarm, m_status);
}

void TallwindPrinter::updateFirmware(const char* path) {
    requireOpen();
    std::ifstream file;
    if (path != nullptr) file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) fail(kErrInvalidFile, kTextInvalidFile);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // One command carries the whole file: its size must be known and fit the
    // command's 32-bit length.
    if (size < 0 || static_cast<uint64_t>(size) > kLargestFirmwareFile) {
        fail(kErrInvalidFile, kTextInvalidFile);
    }
    file.seekg(0, std::ios::beg);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(image.data()), size);
    if (file.gcount() != size) fail(kErrInvalidFile, kTextInvalidFile);
    file.close();
    m_qwp.diagSet(kQwpItemUpgradeFirmware, 0, 0, image.data(), static_cast<uint32_t>(image.size()),
                  m_status);
}

int32_t TallwindPrinter::sendLexantoFile(const char* path) {
    requireOpen();
    // The printer holds one open job at a time: the file's job could not open
    // beside this object's own, which must go on untouched.
    if (isJobOpen()) {
        const uint32_t code = TallwindLexantoJobBuilder::kErrJobAlreadyBegan;
        throw Error(kSourceFile, TallwindLexantoJobBuilder::kErrorComponent, code, Error::kSevFatal,
                    kTextJobOpenForFile);
    }
    std::ifstream file;
    if (path != nullptr) file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) fail(kErrInvalidFile, kTextInvalidFile);
    if (jobsInLexantoFile(file) > 1) fail(kErrInvalidFile, kTextInvalidFile);
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // A length the file does not tell leaves the cap alone to bound each read.
    uint64_t fileLeft =
        length > 0 ? static_cast<uint64_t>(length) : std::numeric_limits<uint64_t>::max();
    file.clear();
    m_freeBuffer.restartZeroCount();
    uint32_t jobId = 0;
    std::optional<Error> failure;
    try {
        Error refusal;
        if (!openPrinterJob(jobId, refusal)) {
            if (!getPastOrphanJob(refusal)) throw Error(refusal);
            refusal = Error();
            if (!openPrinterJob(jobId, refusal)) throw Error(refusal);
        }
        m_firstJobRetryArmed = false;
        std::vector<uint8_t> chunk;
        while (file.peek() != std::char_traits<char>::eof()) {
            const uint32_t room = waitForRoom(RoomAnswer::kAskAgain, pauseHolding());
            // The room is the printer's claim: what the file still holds and a
            // sane cap bound what is read for it.
            const uint64_t wanted = std::min<uint64_t>({room, kLargestFileChunk, fileLeft});
            const auto size = static_cast<uint32_t>(std::max<uint64_t>(wanted, 1));
            chunk.resize(size);
            file.read(reinterpret_cast<char*>(chunk.data()), size);
            const auto got = static_cast<uint32_t>(file.gcount());
            if (got == 0) break;
            fileLeft -= std::min<uint64_t>(got, fileLeft);
            m_qwp.writeData(chunk.data(), got, m_status);
            m_freeBuffer.spendAnswer();
        }
        uint32_t closed = jobId;
        Error closing;
        if (!changeJobs(JobChange::kClose, closed, closing)) throw Error(closing);
    } catch (const Error& error) {
        failure = error;
        // Only the file's own job: the printer's current job may be another's.
        // A cancel the printer did not carry out leaves the job the object's own,
        // for CancelCurrentJob to reach.
        if (jobId != 0 && cancelById(jobId)) noteOwnJob(jobId);
    }
    file.close();
    if (failure) throw Error(*failure);
    noteOwnJob(jobId);
    return static_cast<int32_t>(jobId);
}

// --- logging ---

void TallwindPrinter::setLoggingOptions(bool loggingOn, const char* folder, uint32_t maximumKB) {
    if (folder != nullptr) m_logFolder = folder;
    if (maximumKB != 0) m_logMaximum = maximumKB;
    if (!m_loggingOn && loggingOn && !m_printerName.empty()) startLog();
    m_loggingOn = loggingOn;
}

void TallwindPrinter::startLog() {
    if (m_printerName.empty()) m_printerName = kInvalidName;
    const std::string path = logFilePath();
    LogStream log(path, "TWP", m_logFlags, m_logMaximum);
    std::tm now{};
    const std::time_t seconds = std::time(nullptr);
    localtime_s(&now, &seconds);
    for (const std::string& entry : bannerEntries(now, path))
        log.writeEntry(entry.data(), entry.size());
}

void TallwindPrinter::copyEventLogToLog() {
    requireOpen();
    if (!m_loggingOn) return;
    std::vector<uint8_t> buffer(kEventLogBuffer, 0);
    uint32_t got = 0;
    Error ignored;
    m_qwp.readEventLog(buffer.data(), kEventLogAnnounced, got, m_status, ignored);
    got = std::min(got, kEventLogAnnounced);
    if (got == 0) return;
    if (m_printerName.empty()) m_printerName = kInvalidName;
    LogStream log(logFilePath(), "PRN", m_logFlags, m_logMaximum);
    for (const std::string& entry : eventLogEntries(buffer.data(), got)) {
        log.writeEntry(entry.data(), entry.size());
    }
}

}  // namespace vrk
