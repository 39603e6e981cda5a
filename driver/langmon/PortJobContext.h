// The printer-specific state of one port of the language monitor, and the flow of
// one document through it: the spooler's bytes are collected in a buffer the size
// of the printer's free input buffer; the first time they outgrow it, the job's
// media are checked against the ribbon in the printer, and only then is a printer
// job opened and the data sent on in QWP write-data commands.
//
// Nothing here knows of Windows: the port stream is any device stream, and what
// the monitor asks of the spooler goes through SpoolerJobControl.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lexanto/QWPBase.h"
#include "lexanto/QWPRetryRefusal.h"
#include "tallwind/QWPTallwind.h"
#include "vrk/DeviceIOStream.h"
#include "vrk/Error.h"

// The one exception type of the monitor: a failure carried as the Win32 error code
// the entry point will report.
struct MonitorFailure {
    uint32_t code;
};

// Win32 error codes the monitor reports (the values of winerror.h).
enum MonitorErrorCode : uint32_t {
    kMonitorErrorNotEnoughMemory = 8,
    kMonitorErrorOutOfPaper = 28,
    kMonitorErrorGenFailure = 31,
    kMonitorErrorNotSupported = 50,
    kMonitorErrorBusy = 170,
};

// What the monitor needs of the spooler while it carries one document.
class SpoolerJobControl {
  public:
    static constexpr uint32_t kJobStatusError = 0x2;
    static constexpr uint32_t kJobStatusDeleting = 0x4;

    virtual ~SpoolerJobControl() = default;
    // Shows on the spooler job why it is held: the index of the media rule the job
    // fails (0 ribbon size, 1 Glossy, 2 Matte), or -1 to clear the text.
    virtual void showMediaHold(int rule) = 0;
    // The JOB_STATUS bits of the document's spooler job; kJobStatusError when
    // there is no job or it cannot be read.
    virtual uint32_t spoolJobStatus() = 0;
    virtual void pause(uint32_t milliseconds) = 0;
    // A job the monitor cannot read: the reader's report text.
    virtual void reportJobError(const std::string& text) = 0;
};

class PortJobContext {
  public:
    static constexpr uint32_t kHoldMillis = 5000;
    static constexpr uint32_t kBufferPollMillis = 5000;
    // Polls of an empty input buffer without a change of the printer's progress
    // mark after which the printer is taken for dead (about 95 s).
    static constexpr uint32_t kDeadPrinterPolls = 19;
    // The job buffer is never smaller than this, whatever the printer has free at
    // the start of a document: the media check must find the job's first page in it.
    static constexpr uint32_t kMinJobBuffer = 64 * 1024;
    // Nor larger than this, whatever the printer claims to have free: the claim is
    // outside input, and the buffer lives in the spooler's process.
    static constexpr uint32_t kMaxJobBuffer = 64u << 20;
    static constexpr uint32_t kSerialNumberSize = 65;
    // After an exchange that changes the printer job ended without a trustworthy
    // answer, the line may still carry that answer: each question about what the
    // printer holds is asked this often, a pause apart, before it counts as
    // unanswered.
    static constexpr uint32_t kRecoveryAttempts = 4;
    static constexpr uint32_t kRecoveryPauseMillis = 1000;
    // A request the printer answers Busy (a command still in process) is asked
    // again as the printer is polled for room: a poll's pause apart, and given up
    // as a dead printer's after as many refusals in a row.
    static constexpr vrk::RetryRefusalPatience kRefusalPatience{kBufferPollMillis,
                                                                kDeadPrinterPolls};

    // Takes the port stream; the QWP client is made over it.
    explicit PortJobContext(std::unique_ptr<vrk::DeviceIOStream> stream);
    ~PortJobContext();
    PortJobContext(const PortJobContext&) = delete;
    PortJobContext& operator=(const PortJobContext&) = delete;

    // Each of these throws MonitorFailure or vrk::Error.
    void startDocument(SpoolerJobControl& spooler);
    // Returns how many of the bytes were taken: all, part (a piece larger than the
    // job buffer), or none while the job is held for its media.
    uint32_t write(const uint8_t* bytes, uint32_t count, SpoolerJobControl& spooler);
    // Sends what is left and closes the printer job, or cancels it when the spooler
    // job is being deleted. Throws MonitorFailure when the document could not be
    // delivered, or when whether the printer holds it closed and whole could not
    // be learned; its printer job is then cancelled by its id, unless the printer
    // is known to hold it closed or ended. The document is over either way. A
    // document whose last write failed is not whole: the spooler gave up on that
    // piece.
    void endDocument(SpoolerJobControl& spooler);

    // Printer data for the user-interface plug-in. Safe from any thread.
    std::string serialNumber();
    uint8_t mediaFamily();

    bool documentStarted() const { return m_documentStarted; }
    // What the printer holds of the document is no longer known to match the job:
    // an exchange that changes the printer job ended without a trustworthy answer.
    bool documentBroken() const { return m_brokenError != 0; }
    uint32_t printerJobId() const { return m_printerJobId; }
    uint32_t jobBufferSize() const { return static_cast<uint32_t>(m_jobBuffer.size()); }
    uint32_t bytesUsed() const { return m_bytesUsed; }
    uint32_t installedRibbonCode() const { return m_installedRibbonCode; }
    uint32_t installedMediaCode() const { return m_installedMediaCode; }
    uint32_t jobMediaCode() const { return m_jobMediaCode; }

    static uint32_t errorToWin32(const vrk::Error& error);
    // True when the printer answered the command with a status of its own: it did
    // not carry the command out. Otherwise (no answer, a damaged one, a lost
    // framing) whether it did is unknown.
    static bool refusedByPrinter(const vrk::Error& error);

  private:
    uint32_t waitForPrinterBuffer(SpoolerJobControl& spooler);
    void sizeJobBuffer(SpoolerJobControl& spooler);
    void readInstalledMedia();
    int checkInstalledMedia(SpoolerJobControl& spooler);
    // Media check, hold and open of the printer job, done once per document.
    // Returns false while the job is held.
    bool passFirstFlush(SpoolerJobControl& spooler);
    void beginPrinterJob(SpoolerJobControl& spooler);
    void flushJobBuffer(SpoolerJobControl& spooler);
    uint32_t writeToBuffer(const uint8_t* bytes, uint32_t count, SpoolerJobControl& spooler);
    // Returns 0 when the printer holds the job closed, else the code the document
    // fails with; cancelJob is cleared when the job must be left as it is.
    uint32_t closePrinterJob(SpoolerJobControl& spooler, bool& cancelJob);

    // One QWP exchange at a time per port: printer-data requests come from other
    // threads than the document's.
    template <class Exchange>
    void exchange(Exchange&& run);
    // An exchange that changes the printer job: one whose outcome is unknown
    // breaks the document.
    template <class Exchange>
    void jobExchange(Exchange&& run);
    // An exchange asked again while the printer answers it with a retry refusal
    // (Busy): such an answer carried nothing out and tells nothing.
    template <class Exchange>
    void patientExchange(Exchange&& run, SpoolerJobControl& spooler);
    void cancelPrinterJob(SpoolerJobControl& spooler);

    // What the printer holds of a job.
    enum class PrinterJobState { kUnknown, kOpen, kClosed, kEnded };
    // An exchange asked again, a pause apart, while it fails without an answer of
    // the printer's own, and past the printer's retry refusals. Returns 0, or the
    // error ID of the last attempt.
    template <class Exchange>
    uint32_t recoveryExchange(Exchange&& run, SpoolerJobControl& spooler);
    // The id of the job the printer holds open, 0 when none; nullopt when the
    // printer cannot tell.
    std::optional<uint32_t> openJobOfPrinter(SpoolerJobControl& spooler);
    // Cancels the job the printer holds open, if it can be found.
    void endOpenJobOfPrinter(SpoolerJobControl& spooler) noexcept;
    PrinterJobState printerJobState(SpoolerJobControl& spooler);

    std::vector<uint8_t> m_jobBuffer;
    uint32_t m_bytesUsed = 0;
    std::unique_ptr<vrk::DeviceIOStream> m_stream;
    std::unique_ptr<vrk::QWPTallwind> m_client;
    vrk::QwpStatusRecord m_record{};
    uint32_t m_printerJobId = 0;
    bool m_firstFlushPending = true;
    uint32_t m_brokenError = 0;  // the Win32 code the broken document is reported with
    // The Win32 code of the last write when it failed: its piece was not taken,
    // and the document is whole only once the spooler offers it again.
    uint32_t m_unsentPieceError = 0;
    std::atomic<bool> m_documentStarted{false};
    std::atomic<uint32_t> m_installedRibbonCode{0};
    uint32_t m_jobMediaCode = 0;
    std::atomic<uint32_t> m_installedMediaCode{0};
    std::mutex m_exchangeLock;
};

// Runs a step of the document's flow; returns 0, or the Win32 code its failure is
// reported with.
template <class Step>
uint32_t MonitorFailureOf(Step&& step) {
    try {
        step();
        return 0;
    } catch (const MonitorFailure& failure) {
        return failure.code;
    } catch (const vrk::Error& error) {
        return PortJobContext::errorToWin32(error);
    } catch (...) {
        return kMonitorErrorGenFailure;
    }
}
