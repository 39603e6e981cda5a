// The print queue's rules without a window: which job goes to the printer when, what
// the dialog shows, when it may close. The dialog (CPrintTestPrintsDlg) feeds it the
// task thread's replies and its timers; everything it does goes through the host,
// which owns the clock, the image preparation and the request posting, so the rules
// run in tests with a scripted host and virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Job status values of the printer, and the queue's two markers.
constexpr int32_t kQueueJobWaiting = 0;
constexpr int32_t kQueueJobPrinting = 1;
constexpr int32_t kQueueJobCompleted = 2;
constexpr int32_t kQueueJobError = 3;
constexpr int32_t kQueueJobCanceled = 4;
constexpr int32_t kQueueJobNotSubmitted = 16;
constexpr int32_t kQueueJobPrepared = 32;

// Printing progress values the rules look at.
constexpr int32_t kProgressNone = 0;
constexpr int32_t kProgressCyan = 4;
constexpr int32_t kProgressEjecting = 6;

// Texts the queue shows, by string-table id.
constexpr int kTextPrintingWait = 3302;    // "Printing, please wait..."
constexpr int kTextCancelingWait = 3303;   // "Canceling, please wait..."
constexpr int kTextPrintingCopy = 3304;    // "Printing copy %u"
constexpr int kTextCompletedCopy = 3305;   // "Completed copy %u"
constexpr int kTextFailedAtCopy = 3306;    // "Failed at copy %u"
constexpr int kTextCanceledAtCopy = 3307;  // "Canceled at copy %u"
constexpr int kTextFileCannotBeOpened = 5017;
constexpr int kTextTimeout = 5012;

// The reply timer's and the watchdog's span.
constexpr uint32_t kQueueReplyTimeoutMs = 90000;

// One entry of the page's list: a file's full path or a test print's name.
struct PrintListItem {
    bool checked = false;
    std::wstring name;
};

enum class PrintSource { ImageFiles = 0, JobFiles = 1, TestPrints = 2 };

// One job of the queue: the fields of the print record the queue sets or reads.
struct QueueJob {
    int index = -1;
    int32_t jobId = -1;
    std::wstring fileName;
    int32_t testPrintId = 0;
    uint16_t copies = 1;
    uint16_t copyPrinting = 0;
    uint16_t collateCopy = 1;
    bool laminate = false;
    int32_t jobStatus = kQueueJobNotSubmitted;
    int32_t progress = kProgressNone;
    std::wstring annotation;
};

enum class QueueRequest {
    MediaStatus,         // answered: sets the most image rows
    RefreshMediaStatus,  // no window: the main window's media display only
    PrinterIds,
    History,  // user history, for the prints-started count
    PrintImage,
    PrintJobFile,
    PrintTestPrint,
    JobStatus,
    CancelJob,  // CancelJobID for the job's id; never answered
};

// What the dialog's controls show.
struct QueueDisplay {
    int heading = kTextPrintingWait;  // 0: empty
    std::wstring fileName;            // after its last backslash
    unsigned copies = 0;
    int status = kTextPrintingCopy;
    unsigned statusCopy = 1;
    bool statusRed = false;
    bool buttonIsDone = false;
    bool buttonEnabled = true;
};

class PrintQueueHost {
  public:
    virtual ~PrintQueueHost() = default;
    virtual uint32_t NowMs() = 0;
    // The local date and time as the strip shows it.
    virtual std::wstring StampDate() = 0;
    virtual bool CanRead(const std::wstring& path) = 0;
    // Decodes the job's image into page planes kept for its print request (cut at
    // maxImageRows, stamped with its annotation when it has one); false on any failure.
    virtual bool PrepareImage(const QueueJob& job, int maxImageRows) = 0;
    // Posts a request with a copy of the job (none for the media and id requests).
    virtual void Post(QueueRequest request, const QueueJob* job) = 0;
    virtual void ArmReplyTimer() = 0;
    virtual void KillReplyTimer() = 0;
    // Calls PrintQueue::OnPollDue after the pause between status requests.
    virtual void SchedulePoll() = 0;
    virtual void Show(const QueueDisplay& display) = 0;
    virtual void ShowMainError(int textId, const std::wstring& argument) = 0;
    virtual void Trace(const std::wstring&) {}
};

class PrintQueue {
  public:
    struct Options {
        std::vector<PrintListItem> list;
        PrintSource source = PrintSource::ImageFiles;
        uint16_t copies = 1;
        bool collate = false;
        bool printInfo = false;
        bool laminate = true;
        // Display names of the printer's built-in test prints, by test-print id.
        std::vector<std::wstring> testPrintNames;
        // "%s Printer SN: %s FEE: %s Prints Started: %010s"
        std::wstring annotationTemplate;
    };

    PrintQueue(Options options, PrintQueueHost& host);

    void Start();
    void OnMediaStatus(bool ok, uint16_t ribbonCode);
    void OnPrinterIds(bool ok, const std::wstring& serial, const std::wstring& feeVersion);
    void OnHistory(bool ok, uint32_t printsStarted);
    // The reply to any of the three print requests.
    void OnPrintReply(bool ok, const QueueJob& job);
    void OnJobStatus(bool ok, const QueueJob& job);
    void OnPollDue();
    void OnReplyTimeout();
    void OnTempOutOfRange();
    // The dialog's one button. True when the dialog is to close (see Result).
    bool OnButton();

    // 1 all printed, 2 cancelled, 3 a job failed.
    int Result() const;
    bool IsFinal() const { return m_final; }
    const std::deque<QueueJob>& Jobs() const { return m_queue; }
    const QueueDisplay& Display() const { return m_display; }

  private:
    void BuildQueue();
    bool PrepareImage(QueueJob& job);
    void StartFirst();
    bool SubmitJob(int index);
    void PollAgain();
    void FirstJobCannotStart(const std::wstring& fileName);
    void ShowProgress(int heading, const std::wstring& fileName, unsigned copy);
    void ShowFinal(int text, unsigned copy, bool red);
    void Await(bool& awaiting);
    void RearmIfAwaiting();
    void RequestCancel(const QueueJob& job);
    void Store(const QueueJob& job);
    unsigned CopyOf(const QueueJob& job) const;
    bool FileDecidesCopies() const;

    Options m_options;
    PrintQueueHost& m_host;
    std::deque<QueueJob> m_queue;
    QueueDisplay m_display;

    bool m_cancelRequested = false;
    bool m_failed = false;
    bool m_nextJobFailed = false;
    bool m_final = false;
    bool m_mediaAnswered = false;
    // The replies awaited; the reply timer runs while any is.
    bool m_awaitingIds = false;
    bool m_awaitingHistory = false;
    bool m_awaitingPrint = false;
    bool m_awaitingStatus = false;
    bool m_pollScheduled = false;
    uint16_t m_currentCopy = 1;
    int m_currentIndex = -1;
    int m_maxImageRows = 3024;
    int32_t m_lastProgress = kProgressNone;
    uint32_t m_lastProgressTick = 0;
    std::wstring m_printerSerial;
    std::wstring m_feeVersion;
    std::wstring m_printsStarted;
    std::wstring m_deferredFailureFile;
    unsigned m_deferredFailureCopy = 0;
    QueueJob m_currentJob;
    QueueJob m_nextJob;
};

// The text after a path's last backslash (the whole text without one).
std::wstring FileNameOf(const std::wstring& path);
