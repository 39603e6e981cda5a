#include "driver/langmon/PortJobContext.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tallwind/TallwindLexantoJobSettings.h"

namespace {

constexpr uint32_t kCancelJobId = 1;

// The printer's status words the monitor acts on.
constexpr uint32_t kPrinterJobAlreadyOpen = 0x0105;
constexpr uint32_t kPrinterJobNotOpen = 0x0203;

// A job's record in the job and job-queue status answers: id (offset 0), status
// (offset 4), error code, page, copy, copies printed.
constexpr uint32_t kJobRecordSize = 14;
constexpr uint32_t kJobStatusOffset = 4;
constexpr uint32_t kQueueRecords = 128;
enum PrinterJobStatus : uint8_t {
    kPrinterJobWaiting = 0,
    kPrinterJobPrinting = 1,
    kPrinterJobCompleted = 2,
};

// Status answers carry the printer's device state (category 0x05) and media
// faults (category 0x20) in their status word; their data still comes whole. A
// retry refusal (Busy) is no such answer: the printer did not read the status.
void acceptDeviceCondition(vrk::Error& error, bool wholeAnswer) {
    const uint32_t code = error.errorID();
    const uint32_t category = (code >> 8) & 0xFF;
    if (wholeAnswer && code != 0 && code < 0x8000 && (category == 0x05 || category == 0x20) &&
        !vrk::isRetryRefusal(error)) {
        error.clear();
    }
}

uint32_t jobIdAt(const uint8_t* record) {
    uint32_t id = 0;
    std::memcpy(&id, record, sizeof id);  // in host order once the client has read it
    return id;
}

}  // namespace

PortJobContext::PortJobContext(std::unique_ptr<vrk::DeviceIOStream> stream)
    : m_stream(std::move(stream)), m_client(std::make_unique<vrk::QWPTallwind>(*m_stream)) {}

PortJobContext::~PortJobContext() {
    // The client refers to the stream, so it goes first.
    m_client.reset();
    m_stream.reset();
}

template <class Exchange>
void PortJobContext::exchange(Exchange&& run) {
    std::lock_guard<std::mutex> lock(m_exchangeLock);
    vrk::Error error;
    run(*m_client, m_record, error);
    if (error.isError()) {
        // A failed exchange may have left the stream at end-of-file; the next one
        // must be able to read again.
        m_stream->clear();
        throw error;
    }
}

template <class Exchange>
void PortJobContext::jobExchange(Exchange&& run) {
    try {
        exchange(std::forward<Exchange>(run));
    } catch (const vrk::Error& error) {
        if (!refusedByPrinter(error)) m_brokenError = errorToWin32(error);
        throw;
    }
}

template <class Exchange>
void PortJobContext::patientExchange(Exchange&& run, SpoolerJobControl& spooler) {
    vrk::Error outcome;
    vrk::askPastRetryRefusals(
        [&](vrk::Error& error) {
            error.clear();
            try {
                exchange(run);
            } catch (const vrk::Error& failure) {
                error = failure;
            }
        },
        [&](uint32_t milliseconds) { spooler.pause(milliseconds); }, kRefusalPatience, outcome);
    if (outcome.isError()) throw outcome;
}

template <class Exchange>
uint32_t PortJobContext::recoveryExchange(Exchange&& run, SpoolerJobControl& spooler) {
    for (uint32_t attempt = 1;; ++attempt) {
        try {
            patientExchange(run, spooler);
            return 0;
        } catch (const vrk::Error& error) {
            if (refusedByPrinter(error) || attempt >= kRecoveryAttempts) {
                return error.errorID() != 0 ? error.errorID() : vrk::kQwpErrNoTransfer;
            }
        }
        spooler.pause(kRecoveryPauseMillis);
    }
}

bool PortJobContext::refusedByPrinter(const vrk::Error& error) {
    // The client's own codes (no transfer, damaged or unechoed answers) and the
    // protocol errors that survived a resynchronisation lie above the printer's
    // status words.
    const uint32_t code = error.errorID();
    return code != 0 && code < 0x8000;
}

uint32_t PortJobContext::errorToWin32(const vrk::Error& error) {
    const uint32_t code = error.errorID();
    // The printer's media faults: 0x2001 out of ribbon, 0x2002 out of paper,
    // 0x2003 ribbon jammed, 0x2004 paper jammed.
    if (((code >> 8) & 0xFF) == 0x20 && (code & 0xFF) <= 4) return kMonitorErrorOutOfPaper;
    return kMonitorErrorGenFailure;
}

uint32_t PortJobContext::waitForPrinterBuffer(SpoolerJobControl& spooler) {
    uint32_t freeBytes = 0;
    uint8_t progress = 0;
    auto ask = [&] {
        exchange([&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
            client.getInputBufferSize(freeBytes, record, error);
            progress = record.conditionLow;
        });
    };
    ask();
    if (freeBytes != 0) return freeBytes;

    uint8_t remembered = progress;
    uint32_t unchanged = 0;
    for (;;) {
        spooler.pause(kBufferPollMillis);
        // A printer that keeps working is waited for without limit; the spooler
        // must still be able to take the job back meanwhile.
        if (spooler.spoolJobStatus() & SpoolerJobControl::kJobStatusDeleting) {
            throw MonitorFailure{kMonitorErrorGenFailure};
        }
        ask();
        // Room is room, however long the printer took to make it.
        if (freeBytes != 0) return freeBytes;
        if (progress != remembered) {
            remembered = progress;
            unchanged = 0;
        } else if (++unchanged >= kDeadPrinterPolls) {
            throw vrk::Error("", 0, "QXLangMon Class", 0, vrk::Error::kSevFatal, "Printer Death");
        }
    }
}

void PortJobContext::sizeJobBuffer(SpoolerJobControl& spooler) {
    const uint32_t freeBytes = waitForPrinterBuffer(spooler);
    m_jobBuffer.clear();
    m_jobBuffer.shrink_to_fit();
    m_jobBuffer.assign(std::clamp(freeBytes, kMinJobBuffer, kMaxJobBuffer), 0);
    m_bytesUsed = 0;
    m_firstFlushPending = true;
}

void PortJobContext::startDocument(SpoolerJobControl& spooler) {
    m_stream->open("");
    m_brokenError = 0;
    m_unsentPieceError = 0;
    sizeJobBuffer(spooler);
    m_printerJobId = 0;
    m_documentStarted = true;
}

void PortJobContext::readInstalledMedia() {
    std::vector<uint8_t> reply;
    exchange([&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
        client.readStatus(vrk::kQwpStatusMedia, reply, record, error);
    });
    if (reply.size() < 3) throw MonitorFailure{kMonitorErrorGenFailure};
    const uint32_t ribbon = reply[0];
    const uint32_t media = reply[2];
    if (ribbon < 1 || ribbon > 4 || media < 1 || media > 8) {
        throw MonitorFailure{kMonitorErrorGenFailure};
    }
    m_installedRibbonCode = ribbon;
    m_installedMediaCode = media;
}

int PortJobContext::checkInstalledMedia(SpoolerJobControl& spooler) {
    if (m_bytesUsed == 0) throw MonitorFailure{kMonitorErrorGenFailure};
    TallwindLexantoJobSettings settings;
    settings.setJob(m_jobBuffer.data(), m_bytesUsed, true);
    try {
        settings.walkJob();
    } catch (const vrk::Error& error) {
        spooler.reportJobError(error.description() != nullptr ? error.description() : "");
        throw;
    }
    if (settings.records().empty()) throw MonitorFailure{kMonitorErrorGenFailure};
    m_jobMediaCode = settings.jobMediaCode();
    if (m_jobMediaCode == 0) throw MonitorFailure{kMonitorErrorGenFailure};
    return TallwindLexantoJobSettings::checkMediaRules(m_jobMediaCode, m_installedRibbonCode);
}

void PortJobContext::beginPrinterJob(SpoolerJobControl& spooler) {
    uint32_t jobId = 0;
    try {
        jobExchange([&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
            client.openJob(jobId, record, error);
        });
    } catch (const vrk::Error& error) {
        // An open whose answer was lost may have opened a job whose id no one
        // learned; one refused as already open meets a job an earlier document or
        // host left open. Either would refuse every later document until the
        // printer is reset.
        if (!refusedByPrinter(error) || error.errorID() == kPrinterJobAlreadyOpen) {
            endOpenJobOfPrinter(spooler);
        }
        throw;
    }
    m_printerJobId = jobId;
}

std::optional<uint32_t> PortJobContext::openJobOfPrinter(SpoolerJobControl& spooler) {
    // Data for no job is refused as "job not open"; an open job takes no data
    // from an empty write.
    const uint8_t noData = 0;
    const uint32_t probe =
        recoveryExchange([&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record,
                             vrk::Error& error) { client.writeData(&noData, 0, record, error); },
                         spooler);
    if (probe == kPrinterJobNotOpen) return 0;
    if (probe != 0) return std::nullopt;

    std::vector<uint8_t> queue(kQueueRecords * kJobRecordSize);
    uint32_t got = 0;
    const uint32_t asked = recoveryExchange(
        [&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
            client.readStatus(vrk::kQwpStatusQueue, queue.data(),
                              static_cast<uint32_t>(queue.size()), got, record, error);
            acceptDeviceCondition(error, got == record.dataLength);
        },
        spooler);
    if (asked != 0) return std::nullopt;
    // Only one job is open at a time and a job opens at the end of the queue: the
    // open one is the last still waiting.
    std::optional<uint32_t> open;
    for (uint32_t at = 0; at + kJobRecordSize <= got; at += kJobRecordSize) {
        if (queue[at + kJobStatusOffset] == kPrinterJobWaiting) open = jobIdAt(&queue[at]);
    }
    return open;
}

void PortJobContext::endOpenJobOfPrinter(SpoolerJobControl& spooler) noexcept {
    try {
        const std::optional<uint32_t> open = openJobOfPrinter(spooler);
        if (!open || *open == 0) return;
        const uint32_t jobId = *open;
        recoveryExchange(
            [&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
                client.cancelJob(kCancelJobId, jobId, record, error);
            },
            spooler);
    } catch (...) {
        // The failure being reported stays the document's; a job left open is
        // met again by the next document's open.
    }
}

PortJobContext::PrinterJobState PortJobContext::printerJobState(SpoolerJobControl& spooler) {
    const uint32_t jobId = m_printerJobId;
    uint8_t reply[kJobRecordSize] = {};
    uint32_t got = 0;
    const uint32_t asked = recoveryExchange(
        [&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
            client.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId),
                              sizeof jobId, reply, sizeof reply, got, record, error);
            acceptDeviceCondition(error, got == kJobRecordSize);
        },
        spooler);
    if (asked != 0 || got < kJobRecordSize || jobIdAt(reply) != jobId) {
        return PrinterJobState::kUnknown;
    }
    switch (reply[kJobStatusOffset]) {
        case kPrinterJobPrinting:
        case kPrinterJobCompleted:
            return PrinterJobState::kClosed;
        case kPrinterJobWaiting: {
            // Waiting is what an open job and a closed one not yet printing both read.
            const std::optional<uint32_t> open = openJobOfPrinter(spooler);
            if (!open) return PrinterJobState::kUnknown;
            return *open == jobId ? PrinterJobState::kOpen : PrinterJobState::kClosed;
        }
        default:
            // Failed or cancelled: the printer is done with it, and it did not print
            // it whole.
            return PrinterJobState::kEnded;
    }
}

uint32_t PortJobContext::closePrinterJob(SpoolerJobControl& spooler, bool& cancelJob) {
    cancelJob = true;
    try {
        patientExchange([](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record,
                           vrk::Error& error) { client.closeJob(record, error); },
                        spooler);
        return 0;
    } catch (const vrk::Error& error) {
        const uint32_t failure = errorToWin32(error);
        if (refusedByPrinter(error)) return failure;
        // Every byte of the job was taken: a close the printer carried out leaves a
        // whole job that prints. One still open is cancelled; so is one whose
        // state the printer would not tell, by its id: the document is reported
        // failed, and must neither print nor be left open.
        switch (printerJobState(spooler)) {
            case PrinterJobState::kClosed:
                return 0;
            case PrinterJobState::kEnded:
                cancelJob = false;
                return failure;
            default:
                return failure;
        }
    }
}

bool PortJobContext::passFirstFlush(SpoolerJobControl& spooler) {
    readInstalledMedia();
    const int rule = checkInstalledMedia(spooler);
    if (rule >= 0) {
        spooler.showMediaHold(rule);
        spooler.pause(kHoldMillis);
        return false;
    }
    spooler.showMediaHold(-1);
    beginPrinterJob(spooler);
    m_firstFlushPending = false;
    return true;
}

void PortJobContext::flushJobBuffer(SpoolerJobControl& spooler) {
    uint32_t sent = 0;
    try {
        // The printer may have less room now than at the start of the document:
        // each command carries no more than it can take at that moment.
        while (sent < m_bytesUsed) {
            const uint32_t room = waitForPrinterBuffer(spooler);
            const uint32_t piece = std::min(room, m_bytesUsed - sent);
            jobExchange(
                [&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
                    client.writeData(m_jobBuffer.data() + sent, piece, record, error);
                });
            sent += piece;
        }
    } catch (...) {
        if (documentBroken()) {
            // What the printer got of the stream is unknown: resending could
            // only corrupt it.
            m_bytesUsed = 0;
        } else if (sent != 0) {
            // A refused command took nothing: keep every byte not yet sent, so
            // that the spooler's repeated write continues where this one stopped.
            std::memmove(m_jobBuffer.data(), m_jobBuffer.data() + sent, m_bytesUsed - sent);
            m_bytesUsed -= sent;
        }
        throw;
    }
    m_bytesUsed = 0;
}

uint32_t PortJobContext::write(const uint8_t* bytes, uint32_t count, SpoolerJobControl& spooler) {
    try {
        const uint32_t taken = writeToBuffer(bytes, count, spooler);
        if (taken != 0) m_unsentPieceError = 0;
        return taken;
    } catch (...) {
        // The code the entry reports for the failure now being handled.
        m_unsentPieceError = MonitorFailureOf([] { throw; });
        throw;
    }
}

uint32_t PortJobContext::writeToBuffer(const uint8_t* bytes, uint32_t count,
                                       SpoolerJobControl& spooler) {
    // Bytes outside a document belong to no job.
    if (!m_documentStarted || m_jobBuffer.empty()) throw MonitorFailure{kMonitorErrorGenFailure};
    // Nothing more may reach a printer job that no longer matches the spooled one.
    if (documentBroken()) throw MonitorFailure{m_brokenError};
    if (count == 0) return 0;
    if (bytes == nullptr) throw MonitorFailure{kMonitorErrorGenFailure};

    const uint32_t size = jobBufferSize();
    if (count <= size - m_bytesUsed) {
        std::memcpy(m_jobBuffer.data() + m_bytesUsed, bytes, count);
        m_bytesUsed += count;
        return count;
    }
    if (m_bytesUsed != 0) {
        if (m_firstFlushPending && !passFirstFlush(spooler)) return 0;
        flushJobBuffer(spooler);
    }
    // A piece larger than the whole buffer is taken in part; the spooler offers
    // the rest again.
    const uint32_t taken = std::min(count, size);
    std::memcpy(m_jobBuffer.data(), bytes, taken);
    m_bytesUsed = taken;
    return taken;
}

void PortJobContext::cancelPrinterJob(SpoolerJobControl& spooler) {
    if (m_printerJobId == 0) return;
    try {
        const uint32_t jobId = m_printerJobId;
        recoveryExchange(
            [&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
                client.cancelJob(kCancelJobId, jobId, record, error);
            },
            spooler);
    } catch (...) {
        // A printer that takes no cancel leaves nothing else to try from here.
    }
}

void PortJobContext::endDocument(SpoolerJobControl& spooler) {
    uint32_t failure = m_brokenError != 0 ? m_brokenError : m_unsentPieceError;
    bool cancelJob = true;
    if (failure == 0 && !(spooler.spoolJobStatus() & SpoolerJobControl::kJobStatusDeleting)) {
        bool deliver = !m_firstFlushPending;
        if (m_firstFlushPending && m_bytesUsed != 0) {
            // A document that never outgrew the buffer gets the same check and
            // printer job as one that did; a held one waits here, as the write
            // path would have, until the ribbon is changed or the job deleted.
            failure = MonitorFailureOf([&] {
                while (!passFirstFlush(spooler)) {
                    if (spooler.spoolJobStatus() & SpoolerJobControl::kJobStatusDeleting) break;
                }
            });
            deliver = failure == 0 && !m_firstFlushPending;
        }
        if (deliver) {
            // A tail the printer does not take, or a close it does not confirm,
            // leaves a printer job that is not the spooled one.
            uint32_t closeFailure = 0;
            failure = MonitorFailureOf([&] {
                flushJobBuffer(spooler);
                closeFailure = closePrinterJob(spooler, cancelJob);
            });
            if (failure == 0) failure = closeFailure;
        }
        if (failure != 0 && cancelJob) cancelPrinterJob(spooler);
    } else {
        cancelPrinterJob(spooler);
    }
    m_bytesUsed = 0;
    m_stream->close();
    m_documentStarted = false;
    if (failure != 0) throw MonitorFailure{failure};
}

std::string PortJobContext::serialNumber() {
    if (m_documentStarted) throw MonitorFailure{kMonitorErrorBusy};
    uint8_t buffer[kSerialNumberSize] = {};
    uint32_t bytesRead = 0;
    try {
        exchange([&](vrk::QWPTallwind& client, vrk::QwpStatusRecord& record, vrk::Error& error) {
            client.diagGet(vrk::kQwpItemSerialNumbers, 0, 0, buffer, kSerialNumberSize, bytesRead,
                           record, error);
        });
    } catch (...) {
        throw MonitorFailure{kMonitorErrorGenFailure};
    }
    const auto* text = reinterpret_cast<const char*>(buffer);
    return std::string(text, strnlen(text, std::min(bytesRead, kSerialNumberSize)));
}

uint8_t PortJobContext::mediaFamily() {
    if (!m_documentStarted) {
        try {
            readInstalledMedia();
        } catch (...) {
            // The code stored at the last read answers instead.
        }
    }
    const uint32_t media = m_installedMediaCode;
    if (media >= 1 && media <= 4) return 1;
    if (media >= 5 && media <= 8) return 2;
    return 0;
}
