// The print queue's rules against a scripted printer in virtual time: which jobs go
// out in what order and when, what the dialog shows, and how it ends.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/PrintQueue.h"

namespace {

struct Posted {
    QueueRequest request;
    QueueJob job;
    // Together with copyBefore this ties a request to the printer reply that triggered it, which
    // lets the tests check when a request went out and not just that it did.
    int32_t progressBefore;  // of the status reply the queue was handling, 0 none
    uint16_t copyBefore;
};

// Records what the queue does and plays a printer that walks every copy through
// its phases (Staging 1 ... Ejecting 6) and then completes.
class ScriptedHost : public PrintQueueHost {
  public:
    uint32_t NowMs() override { return now; }
    std::wstring StampDate() override { return L"Dec 04, 2026 09:05"; }
    bool CanRead(const std::wstring& path) override { return !unreadable.count(path); }
    // Preparing an image always succeeds here, so the tests make a job fail through CanRead,
    // failPrint or a job status instead.
    bool PrepareImage(const QueueJob& job, int maxImageRows) override {
        prepared.push_back({job.fileName, job.annotation, maxImageRows});
        return true;
    }
    void Post(QueueRequest request, const QueueJob* job) override {
        posted.push_back({request, job ? *job : QueueJob{}, lastProgress, lastCopy});
        // Only these four kinds are answered by AnswerNext. Media status, printer ids and history
        // are merely recorded, so a test must call the matching queue callback itself or the queue
        // gets no further.
        if (request == QueueRequest::PrintImage || request == QueueRequest::PrintJobFile ||
            request == QueueRequest::PrintTestPrint || request == QueueRequest::JobStatus)
            outstanding.push_back(posted.back());
        // A cancel gets no reply of its own; it shows later through NextPhase. The job is
        // dereferenced here without a check, so a cancel has to carry one.
        if (request == QueueRequest::CancelJob) cancelled.insert(job->jobId);
    }
    // The timer is only a flag and does not fire with virtual time. A test that wants it to expire
    // calls OnReplyTimeout.
    void ArmReplyTimer() override { timerArmed = true; }
    void KillReplyTimer() override { timerArmed = false; }
    void SchedulePoll() override { pollDue = true; }
    void Show(const QueueDisplay& display) override {
        // Repeated displays are dropped, comparing only status, copy and the red mark. A change in
        // another field alone, such as the button, is not recorded, so the tests read
        // queue.Display() when they need the current one.
        if (shown.empty() || shown.back().status != display.status ||
            shown.back().statusCopy != display.statusCopy ||
            shown.back().statusRed != display.statusRed)
            shown.push_back(display);
    }
    void ShowMainError(int textId, const std::wstring& argument) override {
        errors.push_back({textId, argument});
    }

    // Answers the oldest outstanding request as the printer would; false when none.
    bool AnswerNext(PrintQueue& queue) {
        // A due poll comes before any outstanding request. Its flag is cleared before OnPollDue,
        // since the queue may schedule another poll from there.
        if (pollDue) {
            pollDue = false;
            now += 500;
            queue.OnPollDue();
            return true;
        }
        if (outstanding.empty()) return false;
        // The request is copied and taken off the deque before the queue is called, because the
        // callback may post new ones onto the same deque.
        Posted next = outstanding.front();
        outstanding.pop_front();
        QueueJob job = next.job;
        if (next.request != QueueRequest::JobStatus) {
            // Job ids follow the queue index, so the first job is always 100. The tests rely on
            // this when they look up steps[100] or mark job 100 as stuck.
            job.jobId = 100 + job.index;
            job.jobStatus = next.request == QueueRequest::PrintImage ? 0 : 1;
            if (next.request == QueueRequest::PrintJobFile && fileCopies.count(job.fileName))
                printerCopies[job.jobId] = fileCopies[job.fileName];
            // The job is recorded before the reply is judged, so a print request that fails is
            // also listed in printed.
            printed.push_back(job);
            queue.OnPrintReply(!failPrint.count(job.index), job);
            return true;
        }
        // A status reply takes 1 s and the poll before it 0.5 s, giving 1.5 s per round. Print
        // replies take no virtual time.
        now += 1000;
        Phase phase = NextPhase(job);
        job.jobStatus = phase.status;
        job.copyPrinting = phase.copy;
        job.progress = phase.progress;
        // These are set only while OnJobStatus runs, so a request posted inside it records the
        // phase it answered to. They return to 0 afterwards so that later requests do not pick up
        // an old phase.
        lastProgress = phase.progress;
        lastCopy = phase.copy;
        queue.OnJobStatus(true, job);
        lastProgress = 0;
        lastCopy = 0;
        return true;
    }

    void RunToEnd(PrintQueue& queue) {
        // The loop also stops when nothing is left to answer or after 2000 steps, and neither is
        // reported. Tests therefore have to check the result or IsFinal themselves.
        for (int step = 0; step < 2000 && !queue.IsFinal(); ++step)
            if (!AnswerNext(queue)) break;
    }

    struct Phase {
        int32_t status;
        uint16_t copy;
        int32_t progress;
    };
    Phase NextPhase(const QueueJob& job) {
        // A new job id starts at step 0 through the map's default. The counter holds how many
        // phases have been handed out and stops at the last one.
        int& step = steps[job.jobId];
        // A stuck job repeats the same printing phase and never advances its step, so only the
        // queue can end it.
        if (stuck.count(job.jobId)) return {1, 1, 2};
        const uint16_t copies =
            printerCopies.count(job.jobId) ? printerCopies[job.jobId] : job.copies;
        // Two copies give 2 * 6 = 12 phases, or 10 when cyan is left out. The list is rebuilt on
        // each call; the step alone remembers the position.
        std::vector<Phase> phases;
        for (uint16_t copy = 1; copy <= copies; ++copy)
            for (int32_t progress = 1; progress <= 6; ++progress)
                if (progress != 4 || showCyan) phases.push_back({1, copy, progress});
        if (step < static_cast<int>(phases.size())) {
            const Phase phase = phases[static_cast<size_t>(step++)];
            // Remaining copies cancelled while one ejects: that copy is the last.
            if (cancelled.count(job.jobId) && phase.progress == 1 && phase.copy > 1)
                return {4, static_cast<uint16_t>(phase.copy - 1), 0};
            return phase;
        }
        return {2, copies, 0};
    }

    uint32_t now = 1000;
    int32_t lastProgress = 0;
    uint16_t lastCopy = 0;
    bool showCyan = true;
    bool timerArmed = false;
    bool pollDue = false;
    std::set<std::wstring> unreadable;
    // Failures are keyed by queue index, while stuck and cancelled below use job ids, which are
    // 100 higher.
    std::set<int> failPrint;
    std::set<int32_t> stuck;
    std::set<int32_t> cancelled;
    std::map<int32_t, int> steps;
    // The copies a job-language file asks for, which the printer prints whatever
    // the print request said; and the copies each job id prints that way.
    std::map<std::wstring, uint16_t> fileCopies;
    std::map<int32_t, uint16_t> printerCopies;
    struct Prepared {
        std::wstring file, annotation;
        int maxRows;
    };
    std::vector<Prepared> prepared;
    std::vector<Posted> posted;
    std::deque<Posted> outstanding;
    std::vector<QueueJob> printed;
    std::vector<QueueDisplay> shown;
    std::vector<std::pair<int, std::wstring>> errors;
};

PrintQueue::Options Images(std::vector<std::wstring> files, uint16_t copies, bool collate) {
    PrintQueue::Options options;
    for (const std::wstring& file : files) options.list.push_back({true, file});
    options.copies = copies;
    options.collate = collate;
    options.annotationTemplate = L"%s Printer SN: %s FEE: %s Prints Started: %010s";
    return options;
}

std::vector<std::pair<int, unsigned>> Statuses(const ScriptedHost& host) {
    std::vector<std::pair<int, unsigned>> out;
    for (const QueueDisplay& d : host.shown) out.push_back({d.status, d.statusCopy});
    return out;
}

std::vector<std::wstring> PrintedFiles(const ScriptedHost& host) {
    std::vector<std::wstring> out;
    for (const QueueJob& job : host.printed) out.push_back(FileNameOf(job.fileName));
    return out;
}

TEST(PrintQueue, QueueHoldsCheckedEntriesOncePerJobOrOncePerCopyWithCollate) {
    ScriptedHost host;
    PrintQueue::Options options = Images({L"C:\\a.jpg", L"C:\\b.jpg"}, 3, false);
    // An unchecked entry placed between the two must not use up an index: b.jpg still gets index
    // 1.
    options.list.insert(options.list.begin() + 1, {false, L"C:\\skipped.jpg"});
    PrintQueue plain(options, host);
    ASSERT_EQ(plain.Jobs().size(), 2u);
    EXPECT_EQ(plain.Jobs()[1].fileName, L"C:\\b.jpg");
    EXPECT_EQ(plain.Jobs()[1].copies, 3);
    EXPECT_EQ(plain.Jobs()[1].index, 1);

    options.collate = true;
    PrintQueue collated(options, host);
    ASSERT_EQ(collated.Jobs().size(), 6u);
    const wchar_t* order[] = {L"a.jpg", L"b.jpg", L"a.jpg", L"b.jpg", L"a.jpg", L"b.jpg"};
    // Three copies of two files make 6 jobs, pass after pass. Job i belongs to pass i / 2 + 1, so
    // jobs 0 and 1 are pass 1 and jobs 4 and 5 are pass 3.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(FileNameOf(collated.Jobs()[i].fileName), order[i]);
        EXPECT_EQ(collated.Jobs()[i].copies, 1);
        EXPECT_EQ(collated.Jobs()[i].collateCopy, i / 2 + 1);
    }

    PrintQueue::Options tests;
    tests.source = PrintSource::TestPrints;
    tests.testPrintNames = {L"Mid Gray", L"Grid on Gray", L"One Pixel Grid"};
    tests.list = {{true, L"One Pixel Grid"}, {true, L"Renamed Print"}};
    PrintQueue testPrints(tests, host);
    // A test print's id is its position in the name list, so the third name gives 2. A name that
    // is not in the list gets 14.
    EXPECT_EQ(testPrints.Jobs()[0].testPrintId, 2);
    EXPECT_EQ(testPrints.Jobs()[1].testPrintId, 14);
}

TEST(PrintQueue, WithoutCollateEachImageIsOneJobAndTheNextGoesAtTheLastCopysCyan) {
    ScriptedHost host;
    PrintQueue queue(Images({L"C:\\img\\a.jpg", L"C:\\img\\b.jpg"}, 2, false), host);
    queue.Start();
    // The test plays the media status reply itself, as the host does not answer that request.
    // Printing starts from this call, so it has to come after Start and before RunToEnd.
    queue.OnMediaStatus(true, 3);
    host.RunToEnd(queue);

    ASSERT_EQ(PrintedFiles(host), (std::vector<std::wstring>{L"a.jpg", L"b.jpg"}));
    EXPECT_EQ(host.printed[0].copies, 2);
    EXPECT_EQ(host.printed[1].copies, 2);
    // b went out while a's status reply showed copy 2 on cyan.
    for (const Posted& p : host.posted)
        if (p.request == QueueRequest::PrintImage && p.job.index == 1) {
            // The print list asserted above guarantees that b was posted, so this check cannot
            // pass merely because nothing matched.
            EXPECT_EQ(p.progressBefore, kProgressCyan);
            EXPECT_EQ(p.copyBefore, 2);
        }

    // The completion of a never appears: b was already sent, so the display goes from a's copy 2
    // to b's copy 1, and only the last job shows as completed.
    const std::vector<std::pair<int, unsigned>> want = {{kTextPrintingCopy, 1},
                                                        {kTextPrintingCopy, 2},
                                                        {kTextPrintingCopy, 1},
                                                        {kTextPrintingCopy, 2},
                                                        {kTextCompletedCopy, 2}};
    EXPECT_EQ(Statuses(host), want);
    EXPECT_FALSE(host.shown.back().statusRed);
    EXPECT_TRUE(host.shown.back().buttonIsDone);
    // The tests in this file see 1 after a normal end or a cancel reported by the printer alone, 2
    // after the user's cancel and 3 after a failure.
    EXPECT_EQ(queue.Result(), 1);
    EXPECT_FALSE(host.timerArmed);
}

TEST(PrintQueue, WithCollateJobsOfOneCopyRunPassAfterPass) {
    ScriptedHost host;
    PrintQueue queue(Images({L"C:\\a.jpg", L"C:\\b.jpg"}, 2, true), host);
    queue.Start();
    queue.OnMediaStatus(true, 1);
    host.RunToEnd(queue);
    EXPECT_EQ(PrintedFiles(host),
              (std::vector<std::wstring>{L"a.jpg", L"b.jpg", L"a.jpg", L"b.jpg"}));
    std::vector<unsigned> passes;
    for (const QueueJob& job : host.printed) passes.push_back(job.collateCopy);
    EXPECT_EQ(passes, (std::vector<unsigned>{1, 1, 2, 2}));
    // Each collated job has a single copy, so the 2 shown here is the pass number and not a copy
    // count from the printer.
    EXPECT_EQ(Statuses(host).back(), std::make_pair(kTextCompletedCopy, 2u));
    EXPECT_EQ(queue.Result(), 1);
    for (const ScriptedHost::Prepared& p : host.prepared) EXPECT_EQ(p.maxRows, 3024);
}

TEST(PrintQueue, WhenNoReplyShowsCyanTheNextJobGoesWhenTheCurrentCompletes) {
    ScriptedHost host;
    host.showCyan = false;
    PrintQueue queue(Images({L"C:\\a.jpg", L"C:\\b.jpg", L"C:\\c.jpg"}, 1, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    host.RunToEnd(queue);
    EXPECT_EQ(PrintedFiles(host), (std::vector<std::wstring>{L"a.jpg", L"b.jpg", L"c.jpg"}));
    std::set<int32_t> polled;
    for (const Posted& p : host.posted)
        if (p.request == QueueRequest::JobStatus) polled.insert(p.job.jobId);
    // Every job must be polled under its own id. A queue that kept asking about the first job
    // after it completed would miss 101 and 102.
    EXPECT_EQ(polled, (std::set<int32_t>{100, 101, 102}));
    EXPECT_EQ(Statuses(host).back(), std::make_pair(kTextCompletedCopy, 1u));
    EXPECT_EQ(queue.Result(), 1);
}

TEST(PrintQueue, ANextImageThatCannotBeReadFailsOnlyAfterTheCurrentJobCompletes) {
    ScriptedHost host;
    host.unreadable.insert(L"C:\\gone.jpg");
    PrintQueue queue(Images({L"C:\\a.jpg", L"C:\\gone.jpg", L"C:\\c.jpg"}, 2, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    host.RunToEnd(queue);
    // The failure ends the whole queue: c.jpg could be read but is not printed.
    EXPECT_EQ(PrintedFiles(host), (std::vector<std::wstring>{L"a.jpg"}));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0],
              std::make_pair(kTextFileCannotBeOpened, std::wstring(L"C:\\gone.jpg")));
    // a still printed both copies before the failure became final.
    EXPECT_EQ(host.steps[100], 12);
    EXPECT_EQ(host.posted.back().request, QueueRequest::RefreshMediaStatus);
    EXPECT_EQ(host.shown.back().status, kTextFailedAtCopy);
    EXPECT_EQ(host.shown.back().statusCopy, 2u);
    EXPECT_TRUE(host.shown.back().statusRed);
    EXPECT_EQ(host.shown.back().fileName, L"gone.jpg");
    EXPECT_EQ(queue.Result(), 3);
}

TEST(PrintQueue, FailuresOfTheFirstJobEndAtOnce) {
    struct Case {
        const char* name;
        PrintSource source;
        bool unreadable;
        bool printFails;
        // Only an unreadable file puts an error in the main window. A refused print request ends
        // with the same failed status but no message there.
        bool expectFileError;
    } cases[] = {
        {"image cannot be read", PrintSource::ImageFiles, true, false, true},
        {"job file cannot be read", PrintSource::JobFiles, true, false, true},
        {"print request fails", PrintSource::ImageFiles, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        PrintQueue::Options options = Images({L"C:\\first.jpg"}, 1, false);
        options.source = c.source;
        if (c.unreadable) host.unreadable.insert(L"C:\\first.jpg");
        if (c.printFails) host.failPrint.insert(0);
        PrintQueue queue(options, host);
        queue.Start();
        queue.OnMediaStatus(true, 3);
        host.RunToEnd(queue);
        EXPECT_TRUE(queue.IsFinal());
        EXPECT_EQ(host.shown.back().status, kTextFailedAtCopy);
        EXPECT_EQ(host.shown.back().statusCopy, 1u);
        EXPECT_EQ(host.errors.size(), c.expectFileError ? 1u : 0u);
        EXPECT_EQ(queue.Result(), 3);
    }
}

TEST(PrintQueue, UndefinedErrorAndCanceledStatusesEndTheWaitClosably) {
    struct Case {
        int32_t status;
        int text;
        int result;
    } cases[] = {{7, kTextFailedAtCopy, 3}, {3, kTextFailedAtCopy, 3}, {4, kTextCanceledAtCopy, 1}};
    // The printer's own canceled status gives result 1, unlike the 2 that follows a cancel by the
    // user. Status 7 stands for one the queue does not know and is treated as a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedHost host;
        PrintQueue queue(Images({L"C:\\a.jpg"}, 1, false), host);
        queue.Start();
        queue.OnMediaStatus(true, 3);
        host.AnswerNext(queue);  // print reply
        // The print reply makes the queue ask for the job's status at once, without a poll, so a
        // request is waiting here. It is removed so that only the status set by hand reaches the
        // queue.
        QueueJob job = host.outstanding.front().job;
        host.outstanding.clear();
        job.jobStatus = c.status;
        queue.OnJobStatus(true, job);
        EXPECT_TRUE(queue.IsFinal());
        EXPECT_EQ(host.shown.back().status, c.text);
        EXPECT_TRUE(host.shown.back().buttonIsDone && host.shown.back().buttonEnabled);
        EXPECT_EQ(queue.Result(), c.result);
        EXPECT_FALSE(host.pollDue);
        // OnButton returns true when the dialog may close. During a print it returns false and
        // asks for a cancel instead.
        EXPECT_TRUE(queue.OnButton());
    }
}

TEST(PrintQueue, APhaseThatNeverChangesTripsTheWatchdogWhichCancelsTheRest) {
    ScriptedHost host;
    host.stuck.insert(100);
    PrintQueue queue(Images({L"C:\\a.jpg"}, 3, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    host.RunToEnd(queue);
    // Replies 1.5 s apart in virtual time: the 61st passes 90 s.
    EXPECT_GT(host.now, 90000u);
    EXPECT_EQ(host.errors.back().first, kTextTimeout);
    // The printer still has copies left to make, so the queue must not simply give up after the
    // time-out: its last request cancels job 100.
    EXPECT_EQ(host.posted.back().request, QueueRequest::CancelJob);
    EXPECT_EQ(host.posted.back().job.jobId, 100);
    EXPECT_EQ(host.shown.back().status, kTextFailedAtCopy);
    EXPECT_EQ(queue.Result(), 3);
}

TEST(PrintQueue, CancelGoesOutWhileACopyEjectsAndEndsAsCanceled) {
    ScriptedHost host;
    PrintQueue queue(Images({L"C:\\a.jpg", L"C:\\b.jpg"}, 3, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    // Copy 1 reaches Yellow, then the user cancels.
    while (host.steps[100] < 2) host.AnswerNext(queue);
    // The click is only noted at this point: the dialog stays open with its button disabled, and
    // the cancel request waits for the ejecting phase.
    EXPECT_FALSE(queue.OnButton());
    EXPECT_EQ(queue.Display().heading, kTextCancelingWait);
    EXPECT_FALSE(queue.Display().buttonEnabled);
    host.RunToEnd(queue);

    std::vector<std::pair<int32_t, int32_t>> cancels;  // job, the progress it answered to
    for (const Posted& p : host.posted)
        if (p.request == QueueRequest::CancelJob)
            cancels.push_back({p.job.jobId, p.progressBefore});
    ASSERT_EQ(cancels.size(), 1u);
    // The copy under way is allowed to finish. The single cancel answers the reply with copy 1
    // ejecting, just before copy 2 would start, and b.jpg is not sent at all.
    EXPECT_EQ(cancels[0], std::make_pair(100, kProgressEjecting));
    EXPECT_EQ(PrintedFiles(host), (std::vector<std::wstring>{L"a.jpg"}));
    EXPECT_EQ(host.shown.back().status, kTextCanceledAtCopy);
    EXPECT_EQ(host.shown.back().statusCopy, 1u);
    EXPECT_FALSE(host.shown.back().statusRed);
    EXPECT_EQ(queue.Result(), 2);
    EXPECT_TRUE(queue.OnButton());
}

TEST(PrintQueue, CancelDuringTheLastCopySendsNoCancelAndEndsWhenItCompletes) {
    ScriptedHost host;
    PrintQueue queue(Images({L"C:\\a.jpg"}, 2, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    while (host.steps[100] < 8) host.AnswerNext(queue);  // copy 2, magenta
    queue.OnButton();
    host.RunToEnd(queue);
    // Copy 2 of 2 is already under way, so no copies remain to be cancelled. The queue waits for
    // it to complete, yet still ends as canceled by the user with result 2.
    for (const Posted& p : host.posted) EXPECT_NE(p.request, QueueRequest::CancelJob);
    EXPECT_EQ(host.shown.back().status, kTextCanceledAtCopy);
    EXPECT_EQ(host.shown.back().statusCopy, 2u);
    EXPECT_EQ(queue.Result(), 2);
}

TEST(PrintQueue, AReplyAfterTheTimerExpiredIsIgnored) {
    ScriptedHost host;
    PrintQueue queue(Images({L"C:\\a.jpg"}, 1, false), host);
    queue.Start();
    queue.OnMediaStatus(true, 3);
    host.AnswerNext(queue);
    ASSERT_TRUE(host.timerArmed);
    queue.OnReplyTimeout();
    EXPECT_EQ(host.errors.back().first, kTextTimeout);
    const size_t posts = host.posted.size();
    // The awaited reply is kept and delivered after the time-out as a completed job. It must not
    // post anything, nor turn the failed end into a success.
    QueueJob late = host.outstanding.front().job;
    late.jobStatus = kQueueJobCompleted;
    late.copyPrinting = 1;
    queue.OnJobStatus(true, late);
    EXPECT_EQ(host.posted.size(), posts);
    EXPECT_EQ(host.shown.back().status, kTextFailedAtCopy);
    EXPECT_EQ(queue.Result(), 3);
}

TEST(PrintQueue, PrinterInformationIsReadFirstAndCountedOnForTheNextStrip) {
    for (bool historyOk : {true, false}) {
        SCOPED_TRACE(historyOk);
        ScriptedHost host;
        PrintQueue::Options options = Images({L"C:\\a.jpg", L"C:\\b.jpg"}, 2, false);
        options.printInfo = true;
        PrintQueue queue(options, host);
        queue.Start();
        // A failed media status does not stop the queue. It goes on to the printer ids and then
        // the history, one request at a time, and prints nothing until both have been answered.
        queue.OnMediaStatus(false, 0);
        ASSERT_EQ(host.posted.back().request, QueueRequest::PrinterIds);
        queue.OnPrinterIds(true, L"SN0042", L"1.07");
        ASSERT_EQ(host.posted.back().request, QueueRequest::History);
        queue.OnHistory(historyOk, 1234);
        host.RunToEnd(queue);
        ASSERT_EQ(host.prepared.size(), 2u);
        const std::wstring head =
            L"Dec 04, 2026 09:05 Printer SN: SN0042 FEE: 1.07 Prints Started: ";
        EXPECT_EQ(host.prepared[0].annotation, head + (historyOk ? L"0000001234" : L"0000000000"));
        // The second strip counts on by the copies of the first job without reading the history
        // again: 1234 + 2 = 1236. When the history read failed, its 1234 is ignored and the count
        // runs from 0, giving 2.
        EXPECT_EQ(host.prepared[1].annotation, head + (historyOk ? L"0000001236" : L"0000000002"));
        EXPECT_EQ(host.prepared[0].maxRows, 3024);  // no media read: the shorter ribbon
        EXPECT_EQ(queue.Result(), 1);
    }
}

TEST(PrintQueue, TheRibbonSetsTheMostRowsAnImageKeeps) {
    // Ribbon 0 from a successful read gets the longer limit, whereas a read that failed gets the
    // shorter one, as the test above shows. The two cases must stay apart.
    const std::pair<uint16_t, int> cases[] = {
        {1, 3024}, {2, 3024}, {3, 3624}, {4, 3624}, {0, 3624}};
    for (const auto& [ribbon, rows] : cases) {
        ScriptedHost host;
        PrintQueue queue(Images({L"C:\\a.jpg"}, 1, false), host);
        queue.Start();
        queue.OnMediaStatus(true, ribbon);
        ASSERT_EQ(host.prepared.size(), 1u);
        EXPECT_EQ(host.prepared[0].maxRows, rows) << ribbon;
    }
}

TEST(PrintQueue, TestPrintsAndJobFilesGoOutOnceEach) {
    for (PrintSource source : {PrintSource::TestPrints, PrintSource::JobFiles}) {
        ScriptedHost host;
        // Copies is 2, yet each entry must lead to one print request and not two. PrepareImage is
        // not called for these sources.
        PrintQueue::Options options = Images({L"C:\\one.lxo", L"C:\\two.lxo"}, 2, false);
        options.source = source;
        PrintQueue queue(options, host);
        queue.Start();
        queue.OnMediaStatus(true, 3);
        host.RunToEnd(queue);
        EXPECT_EQ(PrintedFiles(host), (std::vector<std::wstring>{L"one.lxo", L"two.lxo"}));
        EXPECT_TRUE(host.prepared.empty());
        EXPECT_EQ(queue.Result(), 1);
    }
}

// A job-language file is sent unchanged and prints the copies it asks for itself:
// each job ends when the printer reports it completed, with the copy it reports.
TEST(PrintQueue, JobFilesEndWhenThePrinterCompletesThemWhateverCopiesSays) {
    struct Case {
        uint16_t copies;
        bool collate;
        uint16_t fileCopies;
        size_t jobs;
        // For a plain job this is the copy the printer last reported, so it is 1 even when Copies
        // is 3. With collate it is the pass, so three passes of one-copy files end at 3 after 2 *
        // 3 = 6 jobs.
        unsigned finalCopy;
    };
    const Case cases[] = {
        {3, false, 1, 2, 1},  // the file asks fewer copies than Copies
        {1, false, 1, 2, 1},
        {1, false, 2, 2, 2},  // and more
        {3, true, 1, 6, 3},   // collated: the files three times over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.copies << (c.collate ? " collated" : "") << ", file " << c.fileCopies);
        ScriptedHost host;
        PrintQueue::Options options = Images({L"C:\\one.lxo", L"C:\\two.lxo"}, c.copies, c.collate);
        options.source = PrintSource::JobFiles;
        host.fileCopies = {{L"C:\\one.lxo", c.fileCopies}, {L"C:\\two.lxo", c.fileCopies}};
        PrintQueue queue(options, host);
        queue.Start();
        queue.OnMediaStatus(true, 3);
        host.RunToEnd(queue);
        // A queue that waited for copy 3 of a file that prints just one would run out of steps
        // without ending, and RunToEnd would not report it, so this is asserted first.
        ASSERT_TRUE(queue.IsFinal());
        EXPECT_EQ(host.printed.size(), c.jobs);
        EXPECT_EQ(PrintedFiles(host).back(), L"two.lxo");
        EXPECT_EQ(host.shown.back().status, kTextCompletedCopy);
        EXPECT_EQ(host.shown.back().statusCopy, c.finalCopy);
        EXPECT_FALSE(host.shown.back().statusRed);
        for (const Posted& p : host.posted) EXPECT_NE(p.request, QueueRequest::CancelJob);
        EXPECT_EQ(queue.Result(), 1);
    }
}

}  // namespace
