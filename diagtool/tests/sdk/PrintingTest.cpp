// Image prints, job files and test prints on a simulated printer, followed to the
// end with the job-status read.
#include <gtest/gtest.h>

#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "sdk/tests/support/win/HeldJob.h"
#include "task/TallwindDiagToolPrinterUtils.h"

namespace {

class PrintingTest : public SdkPrinterFixture {
  protected:
    // A record of a small picture of the given height, three planes of gray.
    static PrintJobRecord Picture(int32_t height) {
        PrintJobRecord job;
        job.fileName = L"C:\\pictures\\test.jpg";
        job.imageWidth = 8;
        job.imageHeight = height;
        const std::vector<uint8_t> planes(static_cast<size_t>(8 * height * 3), 0x80);
        EXPECT_EQ(VectorToVariant(planes, &job.imagePlanes), S_OK);
        return job;
    }

    void InstallRibbon(int ribbon) {
        ASSERT_TRUE(bus->control("fault " + serial + " media " + std::to_string(ribbon) + " 1"));
        MediaStatus media{};
        ASSERT_EQ(utils->ReadMediaStatus(media, result), 0) << std::wstring(result.text);
        ASSERT_EQ(utils->RibbonType(), ribbon);
    }

    int32_t FinalStatus(PrintJobRecord& job) {
        EXPECT_TRUE(WaitForJobEnd(job)) << "the job never ended";
        return job.jobStatus;
    }
    int32_t FinalStatus(PrintJobRecord&& job) { return FinalStatus(job); }
    static PrintJobRecord JobOf(long jobId) {
        PrintJobRecord job;
        job.jobId = static_cast<int32_t>(jobId);
        return job;
    }

    // What stands on the printer when our next print comes, and how it must end.
    enum class Queue {
        kOurPrintPrinting,  // held printing: its cover opens after its first copy
        kOurPrintWaiting,
        kOurJobLeftOpen,             // begun on our Printer object and never ended
        kAnotherConnectionsOpenJob,  // opened through the QWP object: not the Printer's own
        kTestPrint,
    };
    static constexpr const char* kQueuedNames[] = {
        "our print printing", "our print waiting", "our own job left open",
        "another connection's open job", "the test print"};
    static constexpr int32_t kPrinted = 2, kCancelled = 4;
    struct Queued {
        Queue what;
        int32_t ends;
    };

    // Queues the row's jobs, makes our next print and follows every job to its end.
    // A next print that fails is recorded, and the row's jobs are still followed. With
    // `nextRefused` the printer refuses to open our next print's job, so BeginJob fails
    // before it gives an id: the print fails and cancels nothing.
    void RunLeftOpenRow(const std::vector<Queued>& queued, bool nextRefused) {
        vrk::ComPtr<IQWP> rawHost;
        ASSERT_EQ(sdkPrinter->get_QWPInterface(rawHost.put()), S_OK);
        std::vector<PrintJobRecord> jobs;
        for (const Queued& q : queued) {
            PrintJobRecord job;
            long id = -1;
            switch (q.what) {
                case Queue::kOurPrintPrinting:
                    job = Picture(1500);
                    job.copies = 2;
                    held = true;
                    ASSERT_TRUE(
                        vrk::sdk::test::startJobHeld(*bus, serial, sdkPrinter.get(), 1, [&] {
                            EXPECT_EQ(utils->PrintImageJob(job, result), 0)
                                << std::wstring(result.text);
                        }));
                    break;
                case Queue::kOurPrintWaiting:
                    job = Picture(1500);
                    ASSERT_EQ(utils->PrintImageJob(job, result), 0) << std::wstring(result.text);
                    break;
                case Queue::kOurJobLeftOpen:
                    ASSERT_EQ(sdkPrinter->BeginJob(JobPrint, &id), S_OK);
                    job = JobOf(id);
                    break;
                case Queue::kAnotherConnectionsOpenJob:
                    ASSERT_EQ(rawHost->OpenJob(&id), S_OK);
                    job = JobOf(id);
                    break;
                case Queue::kTestPrint:
                    ASSERT_EQ(rawHost->TestPrint(1, 1, &id), S_OK);
                    job = JobOf(id);
                    break;
            }
            jobs.push_back(std::move(job));
        }

        PrintJobRecord next = Picture(1500);
        // The open and the SDK's second look after it both refused.
        if (nextRefused) {
            ASSERT_TRUE(bus->control("fault " + serial + " protocol 16 2"));
        }
        const int printed = utils->PrintImageJob(next, result);
        if (nextRefused) {
            EXPECT_EQ(printed, 1) << "our next print, its job refused";
            EXPECT_EQ(next.jobId, -1);
            EXPECT_TRUE(bus->control("fault " + serial + " clear"));
        } else {
            EXPECT_EQ(printed, 0) << "our next print: " << std::wstring(result.text);
        }
        if (held) {
            ASSERT_TRUE(vrk::sdk::test::releaseHeldJob(*bus, serial));
            held = false;
        }
        if (printed == 0) {
            EXPECT_EQ(FinalStatus(next), kPrinted) << "our next print";
        }
        for (size_t i = 0; i < jobs.size(); ++i)
            EXPECT_EQ(FinalStatus(jobs[i]), queued[i].ends)
                << kQueuedNames[static_cast<int>(queued[i].what)];
    }
    bool held = false;  // a job of the row is held printing
};

}  // namespace

TEST_F(PrintingTest, ImageHeightLimitsByRibbon) {
    struct Case {
        int ribbon;
        int32_t height;
        const wchar_t* error;  // nullptr: printed
    };
    const Case cases[] = {
        {1, 1499,
         L"ERROR: Image height for test.jpg is less than the allowed minimum of 1500 pixels."},
        {1, 1500, nullptr},
        {1, 3024, nullptr},
        {1, 3025, L"ERROR: Image height for test.jpg is too large for the installed ribbon."},
        {3, 3624, nullptr},
        {3, 3625, L"ERROR: Image height for test.jpg is too large for the installed ribbon."},
        {7, 3700, nullptr},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ribbon << " " << c.height);
        InstallRibbon(c.ribbon);
        PrintJobRecord job = Picture(c.height);
        const int status = utils->PrintImageJob(job, result);
        if (c.error) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(std::wstring(result.text), c.error);
            EXPECT_EQ(job.jobId, -1);
        } else {
            ASSERT_EQ(status, 0) << std::wstring(result.text);
            EXPECT_GE(job.jobId, 0);
            EXPECT_EQ(FinalStatus(job), 2) << std::wstring(result.text);
        }
    }
}

// A job left open on the printer, ours or another connection's, with our prints
// printing or waiting ahead of it and a test print queued behind it: our next print
// is refused for the open job, cancels it and prints. Only the job left open is
// cancelled; the cancel names it, so neither our print held printing ahead (which a
// cancel of "the current job" would reach) nor anything queued behind it goes. A next
// print whose job the printer would not open at all has no job of its own, and its
// failure cancels nothing.
TEST_F(PrintingTest, OnlyTheJobLeftOpenIsCancelled) {
    struct Row {
        const char* name;
        std::vector<Queued> queued;  // in the order queued, ahead of our next print
        bool nextRefused = false;    // our next print's BeginJob fails before an id
    };
    const Row rows[] = {
        {"our own job left open", {{Queue::kOurJobLeftOpen, kCancelled}}},
        {"another connection's open job", {{Queue::kAnotherConnectionsOpenJob, kCancelled}}},
        {"our print printing ahead of another connection's open job",
         {{Queue::kOurPrintPrinting, kPrinted}, {Queue::kAnotherConnectionsOpenJob, kCancelled}}},
        {"our print printing ahead of another connection's open job, a test print behind it",
         {{Queue::kOurPrintPrinting, kPrinted},
          {Queue::kAnotherConnectionsOpenJob, kCancelled},
          {Queue::kTestPrint, kPrinted}}},
        {"our prints printing and waiting ahead of another connection's open job",
         {{Queue::kOurPrintPrinting, kPrinted},
          {Queue::kOurPrintWaiting, kPrinted},
          {Queue::kAnotherConnectionsOpenJob, kCancelled}}},
        {"our print printing ahead of our own job left open",
         {{Queue::kOurPrintPrinting, kPrinted}, {Queue::kOurJobLeftOpen, kCancelled}}},
        {"our print printing, our next print's job refused before it had an id",
         {{Queue::kOurPrintPrinting, kPrinted}},
         true},
    };
    Open();
    InstallRibbon(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        held = false;
        RunLeftOpenRow(row.queued, row.nextRefused);
        if (held) {
            ASSERT_TRUE(vrk::sdk::test::releaseHeldJob(*bus, serial));
        }
        // A row that went wrong leaves nothing behind for the next one.
        if (HasFailure()) sdkPrinter->CancelJob(CancelAll, 0);
    }
}

TEST_F(PrintingTest, ImagePlanesSmallerThanTheImageAreNotRead) {
    Open();
    InstallRibbon(1);
    PrintJobRecord job = Picture(1500);
    job.imageHeight = 1600;  // the planes hold 1500 lines
    EXPECT_EQ(utils->PrintImageJob(job, result), 1);
    EXPECT_EQ(std::wstring(result.text), L"ERROR: Error sending image data to printer.");
    // The failed print left no job open: the next one goes through.
    PrintJobRecord next = Picture(1500);
    ASSERT_EQ(utils->PrintImageJob(next, result), 0) << std::wstring(result.text);
}

TEST_F(PrintingTest, TestPrintsAndTheirStatus) {
    Open();
    int32_t jobId = -1;
    ASSERT_EQ(utils->StartTestPrint(1, 1, jobId, result), 0) << std::wstring(result.text);
    EXPECT_GE(jobId, 0);
    PrintJobRecord job;
    job.jobId = jobId;
    EXPECT_EQ(FinalStatus(job), 2) << std::wstring(result.text);

    // "Mid Gray Max Gray", the tenth of the service-mode list.
    ASSERT_EQ(utils->StartTestPrint(9, 1, jobId, result), 0) << std::wstring(result.text);
    job.jobId = jobId;
    EXPECT_EQ(FinalStatus(job), 2) << std::wstring(result.text);

    // The id the Printing page sends for a name it does not know.
    EXPECT_EQ(utils->StartTestPrint(14, 1, jobId, result), 1);
    EXPECT_EQ(jobId, -1);
    EXPECT_EQ(result.MessageKind, MSGKIND_ERROR);
}
