// The SDK's printer object: a job builder whose Lexanto output collects in memory
// and goes to the printer in QWP write-data commands sized by the printer's free
// input buffer, plus enumeration, open and close with a reservation between
// processes, status and service operations, and the per-printer log file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lexanto/QWPBase.h"
#include "sdk/core/FreeBufferTracker.h"
#include "tallwind/QWPTallwind.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/DeviceIOStream.h"
#include "vrk/Error.h"
#include "vrk/MemoryStreambuf.h"

namespace vrk {

class Mutex;

namespace detail {

// The in-memory job stream; a base so that it exists before the job builder that
// writes into it. It lends the builder room, so an interleaved page is taken
// apart straight into the bytes that go to the printer.
class JobStreamHolder {
  protected:
    JobStreamHolder() : m_jobStream(&m_jobBuffer) {}
    void emptyJobStream();

    MemoryStreambuf m_jobBuffer;
    std::ostream m_jobStream;
};

}  // namespace detail

class TallwindPrinter : private detail::JobStreamHolder, public TallwindLexantoJobBuilder {
  public:
    static constexpr const char* kErrorComponent = "TallwindPrinter";
    enum ErrorCode : uint32_t {
        kErrOpenRefused = 1,
        kErrNotOpen = 2,
        kErrInvalidFile = 3,
        kErrNotFreeingMemory = 4,
    };
    static constexpr uint32_t kDefaultInputBufferSize = 0x17FFF0;
    static constexpr uint32_t kReservationWaitMs = 500;
    static constexpr uint32_t kNoRoomWaitMs = 1000;
    static constexpr uint32_t kDefaultLogFlags = 21;
    static constexpr const char* kModelName = "Ostrel Photo Printer M380";
    static constexpr const char* kInvalidName = "[INVALID]";
    static constexpr const char* kMappingKey =
        ".DEFAULT\\Software\\Ostrel\\Ostrel Photo Printer M380\\Mapping";
    static constexpr uint32_t kLargestFirmwareFile = 0xFFFFFFF0;
    // The most of a job file read and sent in one command, whatever room the
    // printer claims; the language monitor holds its jobs to the same.
    static constexpr uint32_t kLargestFileChunk = 64u << 20;

    // The printer's QWP client: every exchange it traces goes into the log file.
    class TallwindPrinterQWP : public QWPTallwind {
      public:
        TallwindPrinterQWP(std::iostream& stream, const TallwindPrinter& printer);

        // The job opened through this client and not yet closed or cancelled
        // through it, whoever asked (the printer object, or its QWP object); 0: none.
        uint32_t openedJob() const { return m_openedJob; }
        void forgetOpenedJob() { m_openedJob = 0; }
        void openJob(uint32_t& jobId, QwpStatusRecord& record,
                     Error& error = defaultError) override;
        void closeJob(QwpStatusRecord& record, Error& error = defaultError) override;
        void cancelJob(uint32_t type, uint32_t jobId, QwpStatusRecord& record,
                       Error& error = defaultError) override;

      protected:
        void traceText(const char* text) override;
        void traceData(const uint8_t* bytes, uint32_t length) override;

      private:
        const TallwindPrinter& m_printer;
        uint32_t m_logFlags = kDefaultLogFlags;
        uint32_t m_openedJob = 0;
    };

    // The stream must outlive the object.
    explicit TallwindPrinter(DeviceIOStream& stream);
    ~TallwindPrinter() override;

    void open(const char* name) override;
    void close() override;
    uint32_t beginJob(uint32_t jobType) override;
    void beginPage(uint32_t pageWidth, uint32_t pageHeight) override;
    void sendBandInterleaved(const uint8_t* data, size_t size, uint32_t& lineCount,
                             uint32_t& lineOffset, bool& done) override;
    void sendBand(const uint8_t* data, size_t size, int32_t& plane, uint32_t& lineCount,
                  uint32_t& lineOffset, bool& done) override;
    void sendImageFile(const char* fileName) override;
    void sendImageBuffer(const uint8_t* buffer, size_t size) override;
    void endPage() override;
    void endJob() override;
    void cancelJob() override;

    // CancelCurrentJob: after the printer refused the object's open for a job it
    // holds open, that open job (the printer's own current-job cancel reaches its
    // open job first); else the object's own job that has not ended, by its id,
    // else the printer's current job. CancelJobID: that job; CancelAll: every job.
    virtual void cancel(uint32_t cancelType, uint32_t jobId);
    virtual void enumeratePrinters(std::vector<std::string>& names);
    virtual TallwindPrinterQWP& getQWP();
    // The QWP client whether open or not, for the QWP object's binding, which asks
    // nothing of the printer: one pulled the moment after it opened shows at the
    // first call through the binding, as one pulled later does.
    TallwindPrinterQWP& qwpClient() { return m_qwp; }
    virtual int32_t sendLexantoFile(const char* path);
    virtual void getCalTable(std::vector<uint16_t>& table);
    virtual void getPrinterStatus(uint32_t& status, uint32_t& condition);
    virtual void getMediaStatus(uint32_t& mediaCode, uint32_t& ribbonCode, uint32_t& paperRemaining,
                                uint32_t& ribbonRemaining);
    virtual void getJobStatus(uint32_t jobId, uint32_t& jobStatus, uint16_t& pagePrinting,
                              uint16_t& copyPrinting, uint16_t& copiesPrinted, uint16_t& condition);
    virtual void getJobQueueStatus(std::vector<uint32_t>& jobIds, std::vector<uint32_t>& statuses,
                                   std::vector<uint16_t>& pages, std::vector<uint16_t>& copies,
                                   std::vector<uint16_t>& copiesPrinted,
                                   std::vector<uint16_t>& conditions);
    virtual void getSensorStatus(std::vector<uint8_t>& sensors);
    virtual void getErrorHistory(uint32_t historyType, std::vector<uint16_t>& codes,
                                 std::vector<uint8_t>& types, std::vector<uint8_t>& planes,
                                 std::vector<uint32_t>& printNumbers,
                                 std::vector<uint32_t>& ribbonUsed,
                                 std::vector<uint32_t>& paperUsed);
    virtual void getPrinterVersions(std::vector<std::string>& versions);
    virtual bool isOpen();
    virtual void reset();
    virtual void updateFirmware(const char* path);
    virtual void setLoggingOptions(bool loggingOn, const char* folder, uint32_t maximumKB);
    virtual void copyEventLogToLog();
    virtual uint32_t queryFreeBuffer();

    // Which answer of the printer about its free input buffer counts.
    enum class RoomAnswer {
        kKnownCounts,  // the last answer not yet spent on a chunk, else ask
        kAskAgain,     // always a fresh answer
    };
    // Between two answers of no room: lets the time given go by; false stops the
    // asking.
    using RoomWait = std::function<bool(uint32_t milliseconds)>;
    // Asks until the printer has room in its input buffer and hands back how much;
    // 0 when `wait` stopped the asking. Every caller that paces what it sends to
    // the printer goes through here; a caller that holds a lock others need
    // gives it up inside its `wait`.
    uint32_t waitForRoom(RoomAnswer answer, const RoomWait& wait);

    void flushJob();
    bool setMapping(const std::string& devicePath, const std::string& printerName);
    std::string getMappedName(const std::string& devicePath);
    void startLog();

    const std::string& printerName() const { return m_printerName; }
    // The log file of the open printer (its name made safe for a file name).
    std::string logFilePath() const;
    bool loggingOn() const { return m_loggingOn; }
    uint32_t inputBufferSize() const { return m_inputBufferSize; }

  protected:
    // The waits of the object's own sending while the printer has no room, taken
    // with everything the caller holds; tests shorten them.
    virtual void pause(uint32_t milliseconds);

  private:
    // The wait of the object's own sending: pause() with everything held.
    RoomWait pauseHolding();
    [[noreturn]] static void fail(uint32_t code, const char* text,
                                  SourceLine where = SourceLine::current());
    void requireOpen(SourceLine where = SourceLine::current());
    // The job calls after close: the opened flag alone, as a band call must not
    // cost a trip to the stream's thread (the Printer class has just asked the
    // stream in its wait for room).
    void requireOpenForJob(SourceLine where = SourceLine::current());
    // Whether the job may be ended as it stands: every page it holds, the open one
    // included, carries its whole image.
    bool jobPagesWhole() const;
    // Gives up the job this object holds open on the printer, which then holds no
    // job for nobody: nothing more of it goes out, and the printer cancels it by
    // its id, so that no other job is touched. Errors of the cancel are swallowed:
    // the printer may be gone. A call that fails on the way gives its job up so.
    // A cancel the printer did not carry out (or that nothing shows it carried
    // out) leaves the job among the object's own, for CancelCurrentJob to reach.
    void cancelHeldJob();
    // Cancels a job by its id through the one rule; the failure when the printer
    // did not carry the cancel out, or nothing shows that it did (see
    // changeUnsettled), else nothing: cancelled, ended before, or the printer gone.
    std::optional<Error> cancelById(uint32_t jobId);
    // Whether a failed request leaves what it named as it was, for all the object
    // knows: the printer refused it for now (busy) however often it was asked, or
    // its answer was lost and the asking could not settle it, while the printer is
    // still there. Any other refusal is the printer's word on the request.
    bool changeUnsettled(const Error& failure);
    // The job being built is no longer this object's: the builder idle, nothing
    // of it left in the job stream.
    void forgetHeldJob();
    // The requests that change the printer's jobs.
    enum class JobChange {
        kOpen,           // opens a job; its id comes back in jobId
        kClose,          // closes the object's open job, jobId
        kCancelById,     // cancels job jobId
        kCancelOpenJob,  // the current-job cancel, sent while the printer holds a job open
        kCancelCurrent,  // the current-job cancel, nothing known of the job it reaches
        kCancelAll,
    };
    // The one way every request that changes the printer's jobs goes out; true
    // when the printer carried it out, else the failure is left in `failure`. An
    // answer lost, cut short or spoiled leaves open what the printer did: once
    // the line is back in step (the QWP client's next exchange sees to it) the
    // printer is asked, by repeating what is safe to repeat or by reading the
    // job's state by its id, and its answer decides, never a guess. Where even
    // that leaves it open, the request counts as not carried out.
    bool changeJobs(JobChange change, uint32_t& jobId, Error& failure);
    // One exchange of the request, with no asking after it.
    void sendJobChange(JobChange change, uint32_t& jobId, Error& error);
    // One exchange of a request or an asking; a refusal for now (busy) carried
    // nothing out, so the exchange is made again after the printer's wait, a few
    // times, and then left failed in `error`.
    void exchangeThroughRefusals(const std::function<void(Error&)>& exchange, Error& error);
    // An asking, made again (a few times) while its own answer is lost: what it
    // asks is safe to ask twice.
    void askUntilAnswered(const std::function<void(Error&)>& exchange, Error& error);
    // What the printer did with a request whose answer was lost (the `lost` error).
    bool settleLostJobChange(JobChange change, uint32_t& jobId, Error& failure);
    // Whether the printer took the close of the object's job whose answer was
    // lost: a job that prints or has ended was closed; one that waits was, if no
    // job is open now (an open request opens one, cancelled at once by its id).
    bool closeTaken(uint32_t jobId);
    // For closeTaken: whether the object's job that waits was closed, asked with an
    // open request. A job that request opened is cancelled whatever became of its
    // answer: one whose answer was lost is told from the object's own job by the
    // printer's queue, read before and after it.
    bool waitingJobClosed(uint32_t jobId);
    // The ids of the jobs the printer's queue lists (waiting or printing); nullopt
    // when the read failed.
    std::optional<std::vector<uint32_t>> queuedJobIds();
    // The job's status as the printer reports it; nullopt when the read failed.
    std::optional<uint32_t> readJobStatus(uint32_t jobId);
    // Opens the printer job of the object's next job (begun or a file) into
    // jobId; true when it opened. A failure is left in `failure`. A refusal for
    // an open job, while the object holds none of its own, leaves the object in
    // the state where CancelCurrentJob means the printer's open job.
    bool openPrinterJob(uint32_t& jobId, Error& failure);
    // The first-job retry, for the object's first job whether begun or sent as a
    // file: when the printer refused it for a job left open by a connection that
    // is gone (no job this object's QWP object opened), cancels the printer's open
    // job and answers true, so that the open is made again.
    bool getPastOrphanJob(const Error& refusal);
    // The printer's current-job cancel, which reaches its open job first, sent
    // only while the printer still holds a job open: asked right before by an open
    // request, which it refuses then. A job that opens instead is an empty one of
    // this object's, cancelled by its id. The failure when a cancel the job needed
    // was not carried out (changeUnsettled), else nothing.
    std::optional<Error> cancelPrintersOpenJob();
    // The newest of this object's jobs the printer has not ended (open, waiting or
    // printing, or not known to have ended); 0 when it has none. What
    // CancelCurrentJob reaches while there is one.
    uint32_t ownJobUnderway();
    bool jobUnderway(uint32_t jobId);
    void noteOwnJob(uint32_t jobId);
    void forgetOwnJob(uint32_t jobId);
    // Forgets the own jobs the printer's queue no longer holds: they have ended.
    void forgetEndedOwnJobs();
    // The printer's job queue records into reply (sized for the whole queue); the
    // bytes it holds. A failed read is left in local.
    size_t readJobQueue(std::vector<uint8_t>& reply, Error& local);
    // Runs work on the thread that owns the reservation: the USB stream's window
    // thread, so that the reservation stays with this object whichever thread
    // opens and closes it.
    void onReservationThread(const std::function<void()>& work);
    bool reserve(const std::string& devicePath);
    void releaseReservation();
    // Throws a copy of error unless it is a device-state or media report.
    static void throwUnlessTolerated(const Error& error);

    DeviceIOStream& m_stream;
    TallwindPrinterQWP m_qwp;
    QwpStatusRecord m_status{};
    bool m_opened = false;
    std::string m_printerName;
    std::map<std::string, std::string> m_deviceMap;  // printer name -> device path
    std::unique_ptr<Mutex> m_reservation;
    std::string m_reservedDevice;
    bool m_loggingOn = false;
    std::string m_logFolder;
    uint32_t m_logMaximum = 0;
    uint32_t m_logFlags = kDefaultLogFlags;
    uint32_t m_inputBufferSize = kDefaultInputBufferSize;
    bool m_firstJobRetryArmed = true;
    uint32_t m_printerJobId = 0;  // of the job being built, once the printer opened it
    // The jobs this object gave the printer (begun or sent as files) and not known
    // to have ended there, oldest first: a cancel of "the current job" means the
    // newest of them, never a job of another client printing ahead of it. A job
    // leaves the list only once the printer has shown that it ended.
    std::vector<uint32_t> m_ownJobs;
    // The printer refused the object's last open for a job it holds open while the
    // object held none: CancelCurrentJob then means that open job.
    bool m_refusedForOpenJob = false;
    bool m_pageImageSent = false;
    bool m_truncatedPageEnded = false;
    FreeBufferTracker m_freeBuffer;
};

}  // namespace vrk
