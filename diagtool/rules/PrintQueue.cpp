/*
 * Runs a list of print jobs as a state machine driven by replies: each handler takes one answer,
 * updates the queue and posts the next request through the host. Media status comes first, then
 * printer ids and history when print info is wanted, then the first job. Once a job is accepted,
 * status requests and scheduled polls alternate until it ends, and the following job may be sent
 * while the last copy is still printing. Flags for the outstanding requests let late or repeated
 * replies be dropped, and one final state ends everything.
 */
#include "rules/PrintQueue.h"

#include <cwchar>
#include <utility>

#include "rules/PlanarCopy.h"

namespace {

constexpr int kTestPrintIdUnknown = 14;

// Text that does not start with a number, the empty text included, counts as 0.
uint32_t ParseCount(const std::wstring& text) {
    return static_cast<uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
}

}  // namespace

// Only backslashes separate: "C:\prints\a.jpg" gives "a.jpg", and a path without one comes back
// whole.
std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

PrintQueue::PrintQueue(Options options, PrintQueueHost& host)
    : m_options(std::move(options)), m_host(host) {
    // Building the queue already traces through the host, so the host must be usable when the
    // constructor is called.
    BuildQueue();
}

// With collate every job is one copy and the checked entries come once per copy,
// pass after pass; without, each checked entry is one job of all the copies.
void PrintQueue::BuildQueue() {
    // Entries A and B with 3 copies: collate makes six one-copy jobs A B A B A B with collateCopy
    // 1 1 2 2 3 3; otherwise there are two jobs of 3 copies each.
    const int passes = m_options.collate ? m_options.copies : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (const PrintListItem& item : m_options.list) {
            if (!item.checked) continue;
            QueueJob job;
            job.fileName = item.name;
            job.laminate = m_options.laminate;
            job.collateCopy = static_cast<uint16_t>(pass + 1);
            job.copies = m_options.collate ? 1 : m_options.copies;
            if (m_options.source == PrintSource::TestPrints) {
                // Stays on the job when its file name matches none of the test print names.
                job.testPrintId = kTestPrintIdUnknown;
                const std::wstring name = FileNameOf(item.name);
                for (size_t id = 0; id < m_options.testPrintNames.size(); ++id)
                    if (m_options.testPrintNames[id] == name) {
                        job.testPrintId = static_cast<int32_t>(id);
                        break;
                    }
            }
            // The index equals the position in the queue; Store relies on this to write a job that
            // comes back in a reply over its own element.
            job.index = static_cast<int>(m_queue.size());
            m_queue.push_back(job);
            m_host.Trace(L"Added print job to list: index = " + std::to_wstring(job.index) + L"\n");
        }
}

void PrintQueue::Start() {
    // With nothing checked the queue ends at once as completed, with copy 0 and no request posted.
    if (m_queue.empty()) {
        ShowFinal(kTextCompletedCopy, 0, false);
        return;
    }
    m_nextJob = m_queue.front();
    ShowProgress(kTextPrintingWait, m_nextJob.fileName, 1);
    m_host.Post(QueueRequest::MediaStatus, nullptr);
}

void PrintQueue::OnMediaStatus(bool ok, uint16_t ribbonCode) {
    // Only the first media answer starts the printing; another one would otherwise send the first
    // job again.
    if (m_final || m_mediaAnswered) return;
    m_mediaAnswered = true;
    // 8x10 ribbons take 3024 rows, the others (and none reported) 3624.
    if (ok) m_maxImageRows = ribbonCode == 1 || ribbonCode == 2 ? 3024 : 3624;
    if (m_options.printInfo) {
        Await(m_awaitingIds);
        m_host.Post(QueueRequest::PrinterIds, nullptr);
    } else if (m_options.source == PrintSource::ImageFiles) {
        if (PrepareImage(m_nextJob))
            StartFirst();
        else
            FirstJobCannotStart(m_queue.front().fileName);
    } else {
        StartFirst();
    }
}

// A failed read does not stop the queue: the serial and fee version keep their earlier values and
// the history is asked for all the same.
void PrintQueue::OnPrinterIds(bool ok, const std::wstring& serial, const std::wstring& feeVersion) {
    if (m_final || !m_awaitingIds) return;
    m_awaitingIds = false;
    m_host.KillReplyTimer();
    if (ok) {
        m_printerSerial = serial;
        m_feeVersion = feeVersion;
    }
    Await(m_awaitingHistory);
    m_host.Post(QueueRequest::History, nullptr);
}

void PrintQueue::OnHistory(bool ok, uint32_t printsStarted) {
    if (m_final || !m_awaitingHistory) return;
    m_awaitingHistory = false;
    m_host.KillReplyTimer();
    if (ok) m_printsStarted = std::to_wstring(printsStarted);
    if (PrepareImage(m_nextJob))
        StartFirst();
    else
        FirstJobCannotStart(m_nextJob.fileName);
}

void PrintQueue::FirstJobCannotStart(const std::wstring& fileName) {
    ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
    m_host.ShowMainError(kTextFileCannotBeOpened, fileName);
}

// Needs the media answer first, as m_maxImageRows is passed to the host. The queue element is
// updated only on success; after a failure just the caller's job may hold a new annotation.
bool PrintQueue::PrepareImage(QueueJob& job) {
    if (job.index < 0 || job.index >= static_cast<int>(m_queue.size())) return false;
    if (!m_host.CanRead(job.fileName)) return false;
    job.annotation.clear();
    // The values fill the template's conversions by position, so date, serial, fee version and
    // print count must keep this order.
    if (m_options.printInfo)
        job.annotation =
            FormatStampText(m_options.annotationTemplate,
                            {m_host.StampDate(), m_printerSerial, m_feeVersion, m_printsStarted});
    if (!m_host.PrepareImage(job, m_maxImageRows)) return false;
    Store(job);
    return true;
}

void PrintQueue::StartFirst() {
    m_currentIndex = 0;
    m_nextJob.jobId = -1;
    // Marked as handed over and stored before posting, so SubmitJob will not send element 0 a
    // second time.
    m_nextJob.jobStatus = kQueueJobPrepared;
    Store(m_nextJob);
    m_currentCopy = 1;
    ShowProgress(kTextPrintingWait, m_nextJob.fileName, m_currentCopy);
    switch (m_options.source) {
        case PrintSource::ImageFiles:
            Await(m_awaitingPrint);
            m_host.Post(QueueRequest::PrintImage, &m_nextJob);
            break;
        case PrintSource::TestPrints:
            Await(m_awaitingPrint);
            m_host.Post(QueueRequest::PrintTestPrint, &m_nextJob);
            break;
        case PrintSource::JobFiles:
            // A job file is not prepared, so whether it can be read is checked here; image files
            // had that check in PrepareImage.
            if (!m_host.CanRead(m_nextJob.fileName)) {
                m_host.ShowMainError(kTextFileCannotBeOpened, m_nextJob.fileName);
                ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
                return;
            }
            Await(m_awaitingPrint);
            m_host.Post(QueueRequest::PrintJobFile, &m_nextJob);
            break;
    }
}

// Submits queue element index unless it went out already. Every kind is marked
// handed over once posted, so a second status reply in the same phase cannot send
// the same job twice. False when it could not be prepared or sent.
bool PrintQueue::SubmitJob(int index) {
    // An index outside the queue means there is nothing to send, which is not a failure.
    if (index < 0 || index >= static_cast<int>(m_queue.size())) return true;
    m_nextJob = m_queue[static_cast<size_t>(index)];
    if (m_nextJob.jobStatus != kQueueJobNotSubmitted) return true;
    m_host.Trace(L"get next image ready: index = " + std::to_wstring(index) + L"\n");
    QueueRequest request = QueueRequest::PrintTestPrint;
    bool ready = true;
    switch (m_options.source) {
        case PrintSource::ImageFiles:
            // The next strip shows the count the printer will have reached.
            m_printsStarted = std::to_wstring(ParseCount(m_printsStarted) + m_currentJob.copies);
            // The new count stays in m_printsStarted for the jobs after this one: 1200 with a
            // current job of 3 copies prints 1203 on this strip, and if this job has 2 copies the
            // next strip gets 1205.
            ready = PrepareImage(m_nextJob);
            request = QueueRequest::PrintImage;
            break;
        case PrintSource::JobFiles:
            ready = m_host.CanRead(m_nextJob.fileName);
            request = QueueRequest::PrintJobFile;
            break;
        case PrintSource::TestPrints:
            break;
    }
    if (!ready) {
        // The job being printed is left to finish; OnJobStatus shows this failure when it
        // completes. The flag also stops new attempts, since the element still counts as not
        // submitted and each further status in the cyan phase would try it again.
        m_nextJobFailed = true;
        m_deferredFailureFile = m_nextJob.fileName;
        m_deferredFailureCopy = m_currentCopy;
        m_host.ShowMainError(kTextFileCannotBeOpened, m_nextJob.fileName);
        return false;
    }
    m_nextJob.jobStatus = kQueueJobPrepared;
    Store(m_nextJob);
    Await(m_awaitingPrint);
    m_host.Post(request, &m_nextJob);
    return true;
}

void PrintQueue::OnPrintReply(bool ok, const QueueJob& job) {
    if (m_final || !m_awaitingPrint) return;
    m_awaitingPrint = false;
    m_host.KillReplyTimer();
    // Kept in m_nextJob too, because OnJobStatus takes a job sent ahead from there when it becomes
    // the current one.
    m_nextJob = job;
    Store(job);
    if (job.index == m_currentIndex) {
        // The job the queue waits for as its current one: the first, or a next job
        // that was only submitted when the one before it completed.
        if (!ok) {
            ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
            return;
        }
        // The job moves from next to current; from here on its status is requested through
        // m_currentJob.
        m_nextJob = QueueJob{};
        m_currentJob = job;
        m_currentCopy = static_cast<uint16_t>(CopyOf(job));
        Await(m_awaitingStatus);
        m_host.Post(QueueRequest::JobStatus, &m_currentJob);
        return;
    }
    // Submitted ahead while the current job prints: its failure waits for that job.
    if (!ok) {
        m_nextJobFailed = true;
        m_deferredFailureFile = job.fileName;
        m_deferredFailureCopy = m_currentCopy;
    }
    // This reply stopped the one timer that all requests share, so it must run again if the
    // current job's status is still outstanding.
    RearmIfAwaiting();
}

void PrintQueue::OnJobStatus(bool ok, const QueueJob& job) {
    if (m_final || !m_awaitingStatus) return;
    m_awaitingStatus = false;
    m_host.KillReplyTimer();
    m_currentJob = job;
    Store(job);

    // With collate each job is a single copy, so its pass is the number to show. Otherwise the
    // printer's copy number is followed; 0 means none reported and keeps the last one shown.
    if (m_options.collate) {
        m_currentCopy = job.collateCopy;
    } else if (job.copyPrinting != 0 && job.copyPrinting != m_currentCopy) {
        m_host.Post(QueueRequest::RefreshMediaStatus, nullptr);
        m_currentCopy = job.copyPrinting;
    }

    // Watchdog: a phase that does not change for the whole span ends the job. A
    // progress that stays None never trips it.
    const uint32_t now = m_host.NowMs();
    if (job.progress == kProgressNone || job.progress != m_lastProgress) {
        m_lastProgress = job.progress;
        m_lastProgressTick = now;
    }
    // The span runs from the last change of progress, not from the last reply, so a printer that
    // keeps answering with the same phase is still caught. A span of exactly kQueueReplyTimeoutMs
    // passes.
    if (now - m_lastProgressTick > kQueueReplyTimeoutMs) {
        m_host.ShowMainError(kTextTimeout, L"");
        ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
        // Set although the queue has already failed; Result still gives 3, because a failure
        // outranks a cancel.
        m_cancelRequested = true;
        m_host.Trace(L"Cancelling remaining copies for job " + std::to_wstring(job.jobId) + L"\n");
        m_host.Post(QueueRequest::CancelJob, &m_currentJob);
        return;
    }
    if (!ok) {
        ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
        return;
    }

    const int lastIndex = static_cast<int>(m_queue.size()) - 1;
    switch (job.jobStatus) {
        case kQueueJobWaiting:
        case kQueueJobPrinting:
            // After a cancel no further job is submitted. With 5 copies and copy 2 ejecting, the
            // cancel goes out for copies 3 to 5; on copy 5 there is nothing left to cancel and
            // polling runs on to the job's end.
            if (m_cancelRequested) {
                // The copy on its way out finishes; the copies after it are cancelled.
                if (job.progress == kProgressEjecting && job.copies > job.copyPrinting)
                    RequestCancel(job);
            } else if (job.progress == kProgressCyan && job.copyPrinting == job.copies &&
                       m_currentIndex < lastIndex && !m_nextJobFailed) {
                // The last copy is on its cyan plane: the next job goes now, so the
                // printer can start it without a pause.
                SubmitJob(m_currentIndex + 1);
            }
            PollAgain();
            break;
        case kQueueJobCompleted:
            m_host.Trace(L"JobStatusCompleted: mCurrentPrintJobIndex = " +
                         std::to_wstring(m_currentIndex) + L"\n");
            m_host.Post(QueueRequest::RefreshMediaStatus, nullptr);
            // The order of these tests matters: a requested cancel decides the result before a
            // deferred failure does, and a deferred failure must be seen before the queue moves on
            // to the job that failed.
            if (m_cancelRequested) {
                ShowFinal(kTextCanceledAtCopy, m_currentCopy, false);
            } else if (job.copyPrinting < job.copies && !FileDecidesCopies()) {
                // Completed on copy 2 of 3 does not end the job, so polling goes on until the last
                // copy is reported.
                PollAgain();
            } else if (m_nextJobFailed) {
                // ShowFinal leaves the file name and copies alone, so the display is switched here
                // from the finished job to the one that failed.
                m_display.fileName = FileNameOf(m_deferredFailureFile);
                m_display.copies = m_options.copies;
                ShowFinal(kTextFailedAtCopy, m_deferredFailureCopy, true);
            } else if (m_currentIndex >= lastIndex) {
                ShowFinal(kTextCompletedCopy, m_currentCopy, false);
            } else {
                // Moving the index first makes the next job the current one for OnPrintReply,
                // which compares the index in the reply with it.
                ++m_currentIndex;
                const QueueJob next = m_queue[static_cast<size_t>(m_currentIndex)];
                m_currentCopy = m_options.collate ? next.collateCopy : 1;
                if (next.jobStatus == kQueueJobNotSubmitted) {
                    // No status reply showed the cyan phase: the next job goes now,
                    // and its print reply makes it the current job.
                    if (!SubmitJob(m_currentIndex)) {
                        // No job is printing any more that the failure could wait for, so it is
                        // shown at once.
                        m_display.fileName = FileNameOf(m_deferredFailureFile);
                        ShowFinal(kTextFailedAtCopy, m_deferredFailureCopy, true);
                        return;
                    }
                    ShowProgress(kTextPrintingWait, next.fileName, m_currentCopy);
                } else if (m_awaitingPrint) {
                    // Sent ahead but not answered yet. No poll is scheduled: the print reply now
                    // matches m_currentIndex and starts the status requests itself.
                    ShowProgress(kTextPrintingWait, next.fileName, m_currentCopy);
                } else {
                    // Sent ahead and already accepted: the job kept by OnPrintReply takes over and
                    // polling continues with it.
                    m_currentJob = m_nextJob;
                    m_nextJob = QueueJob{};
                    ShowProgress(kTextPrintingWait, m_currentJob.fileName, m_currentCopy);
                    PollAgain();
                }
            }
            break;
        case kQueueJobError:
            ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
            break;
        case kQueueJobCanceled:
            ShowFinal(kTextCanceledAtCopy, m_currentCopy, false);
            break;
        default:
            // A status the printer does not define: nothing more can be learned by
            // polling, and the dialog must still be closable.
            ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
            break;
    }
    // A job sent ahead may still wait for its print reply, whose timer was stopped when this
    // status arrived. After a final state this does nothing.
    RearmIfAwaiting();
}

void PrintQueue::PollAgain() {
    ShowProgress(m_cancelRequested ? kTextCancelingWait : kTextPrintingWait, m_currentJob.fileName,
                 m_currentCopy);
    m_pollScheduled = true;
    m_host.SchedulePoll();
}

void PrintQueue::OnPollDue() {
    // A poll that comes due after the queue has ended, or that was not scheduled, is ignored.
    if (m_final || !m_pollScheduled) return;
    m_pollScheduled = false;
    m_host.Trace(L"Requesting status: ID = " + std::to_wstring(m_currentJob.jobId) + L" index = " +
                 std::to_wstring(m_currentIndex) + L"\n");
    Await(m_awaitingStatus);
    m_host.Post(QueueRequest::JobStatus, &m_currentJob);
}

void PrintQueue::OnReplyTimeout() {
    if (m_final) return;
    m_host.ShowMainError(kTextTimeout, L"");
    ShowFinal(kTextFailedAtCopy, m_currentCopy, true);
}

// Heating or cooling holds up the printing without being a fault, so both the reply timer and the
// progress watchdog start their spans again.
void PrintQueue::OnTempOutOfRange() {
    if (m_final) return;
    RearmIfAwaiting();
    m_lastProgressTick = m_host.NowMs();
}

// True tells the caller that the dialog may close. The first press during printing only records
// the cancel, which OnJobStatus acts on, and disables the button; later presses return false until
// ShowFinal enables it.
bool PrintQueue::OnButton() {
    if (!m_display.buttonIsDone) {
        m_display.heading = kTextCancelingWait;
        m_display.buttonIsDone = true;
        m_display.buttonEnabled = false;
        m_cancelRequested = true;
        m_host.Show(m_display);
        return false;
    }
    return m_display.buttonEnabled;
}

// 3 for a failure, even if a cancel was requested too, 2 for a cancel and 1 otherwise.
int PrintQueue::Result() const {
    if (m_failed) return 3;
    return m_cancelRequested ? 2 : 1;
}

void PrintQueue::RequestCancel(const QueueJob& job) {
    m_host.Trace(L"Cancelling remaining copies for job " + std::to_wstring(job.jobId) + L"\n");
    m_host.Post(QueueRequest::CancelJob, &job);
}

void PrintQueue::ShowProgress(int heading, const std::wstring& fileName, unsigned copy) {
    m_display.heading = heading;
    m_display.fileName = FileNameOf(fileName);
    // The total comes from the options, not from the job: with collate a job has 1 copy, but the
    // display should still count up to all of them. The button fields are left alone, so a pressed
    // cancel stays visible.
    m_display.copies = m_options.copies;
    m_display.status = kTextPrintingCopy;
    m_display.statusCopy = copy;
    m_display.statusRed = false;
    m_host.Show(m_display);
}

// Sets the state that every reply handler checks first. Clearing the flags and stopping the timer
// keeps a late reply or timeout from changing the result, and the button becomes an enabled Done.
void PrintQueue::ShowFinal(int text, unsigned copy, bool red) {
    m_final = true;
    m_awaitingIds = m_awaitingHistory = m_awaitingPrint = m_awaitingStatus = false;
    m_pollScheduled = false;
    m_host.KillReplyTimer();
    m_display.heading = 0;
    m_display.status = text;
    m_display.statusCopy = copy;
    m_display.statusRed = red;
    m_display.buttonIsDone = true;
    m_display.buttonEnabled = true;
    if (red) m_failed = true;
    m_host.Show(m_display);
}

// Each request has its own flag, but all share one timer, so arming it for one request restarts
// the span for any other still open.
void PrintQueue::Await(bool& awaiting) {
    awaiting = true;
    m_host.ArmReplyTimer();
}

void PrintQueue::RearmIfAwaiting() {
    if (!m_final && (m_awaitingIds || m_awaitingHistory || m_awaitingPrint || m_awaitingStatus))
        m_host.ArmReplyTimer();
}

// A job whose index lies outside the queue is ignored.
void PrintQueue::Store(const QueueJob& job) {
    if (job.index >= 0 && job.index < static_cast<int>(m_queue.size()))
        m_queue[static_cast<size_t>(job.index)] = job;
}

// A job-language file goes to the printer unchanged and prints the copies it asks
// for itself, so the printer's Completed ends it whatever Copies says.
bool PrintQueue::FileDecidesCopies() const {
    return m_options.source == PrintSource::JobFiles;
}

// The copy a job shows: its pass with collate, else the copy the printer reports
// (the first until it reports one).
unsigned PrintQueue::CopyOf(const QueueJob& job) const {
    if (m_options.collate) return job.collateCopy;
    return job.copyPrinting != 0 ? job.copyPrinting : 1u;
}
