// Image prints, job files and test prints on a simulated printer, followed to the
// end with the job-status read.
#include <gtest/gtest.h>

#include "diagtool/tests/sdk/SdkPrinterFixture.h"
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

    // Until the print held by a cover opened while it prints has come to its hold.
    void WaitForHold() {
        ASSERT_TRUE(diagtest::WaitUntil([&] {
            vrk::Variant status, condition;
            return sdkPrinter->GetPrinterStatus(status.get(), condition.get()) == S_OK &&
                   V_I4(condition.get()) == 0x0504;
        })) << "our print never came to its hold";
    }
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

TEST_F(PrintingTest, AJobLeftOpenIsCancelledAndThePrintStarts) {
    Open();
    InstallRibbon(1);
    long leftOpen = -1;
    ASSERT_EQ(sdkPrinter->BeginJob(JobPrint, &leftOpen), S_OK);
    PrintJobRecord job = Picture(1500);
    ASSERT_EQ(utils->PrintImageJob(job, result), 0) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(job), 2) << std::wstring(result.text);
}

TEST_F(PrintingTest, AJobAnotherConnectionLeftOpenIsCancelledAndOurPrintAheadGoesOn) {
    Open();
    InstallRibbon(1);
    // Our print ahead is held printing (its cover opens after its first copy), so
    // that a cancel of "the current job" would reach it rather than the open job.
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open while-printing 1"));
    PrintJobRecord ahead = Picture(1500);
    ahead.copies = 2;
    ASSERT_EQ(utils->PrintImageJob(ahead, result), 0) << std::wstring(result.text);
    ASSERT_TRUE(diagtest::WaitUntil([&] {
        vrk::Variant status, condition;
        return sdkPrinter->GetPrinterStatus(status.get(), condition.get()) == S_OK &&
               V_I4(condition.get()) == 0x0504;
    })) << "our print never came to its hold";

    // Another host on the printer opens a job of its own and keeps it open: asked
    // for through the QWP object, so the Printer object does not count it as its own.
    vrk::ComPtr<IQWP> rawHost;
    ASSERT_EQ(sdkPrinter->get_QWPInterface(rawHost.put()), S_OK);
    long leftOpen = -1;
    ASSERT_EQ(rawHost->OpenJob(&leftOpen), S_OK);

    PrintJobRecord next = Picture(1500);
    ASSERT_EQ(utils->PrintImageJob(next, result), 0) << std::wstring(result.text);
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open off"));

    EXPECT_EQ(FinalStatus(ahead), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(next), 2) << std::wstring(result.text);
    PrintJobRecord cancelled;
    cancelled.jobId = static_cast<int32_t>(leftOpen);
    EXPECT_EQ(FinalStatus(cancelled), 4);
}

// The job another host left open has a test print queued behind it, and our print
// ahead is held printing: the retry after the refusal cancels the open job, which
// the SDK reaches from its refusal, not the test print queued last, nor our print.
TEST_F(PrintingTest, ATestPrintQueuedBehindAJobLeftOpenPrintsAndSoDoOurs) {
    Open();
    InstallRibbon(1);
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open while-printing 1"));
    PrintJobRecord ahead = Picture(1500);
    ahead.copies = 2;
    ASSERT_EQ(utils->PrintImageJob(ahead, result), 0) << std::wstring(result.text);
    ASSERT_NO_FATAL_FAILURE(WaitForHold());
    vrk::ComPtr<IQWP> rawHost;
    ASSERT_EQ(sdkPrinter->get_QWPInterface(rawHost.put()), S_OK);
    long leftOpen = -1, testPrint = -1;
    ASSERT_EQ(rawHost->OpenJob(&leftOpen), S_OK);
    ASSERT_EQ(rawHost->TestPrint(1, 1, &testPrint), S_OK);

    PrintJobRecord next = Picture(1500);
    EXPECT_EQ(utils->PrintImageJob(next, result), 0) << std::wstring(result.text);
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open off"));

    EXPECT_EQ(FinalStatus(ahead), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(next), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(JobOf(testPrint)), 2) << "the test print";
    EXPECT_EQ(FinalStatus(JobOf(leftOpen)), 4) << "the job left open";
}

// Two of our prints ahead of a job another host left open, one printing (held) and
// one waiting: only the open job is cancelled, and all three of ours print.
TEST_F(PrintingTest, OurPrintsPrintingAndWaitingAheadOfAJobLeftOpenGoOn) {
    Open();
    InstallRibbon(1);
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open while-printing 1"));
    PrintJobRecord printing = Picture(1500);
    printing.copies = 2;
    ASSERT_EQ(utils->PrintImageJob(printing, result), 0) << std::wstring(result.text);
    ASSERT_NO_FATAL_FAILURE(WaitForHold());
    PrintJobRecord waiting = Picture(1500);
    ASSERT_EQ(utils->PrintImageJob(waiting, result), 0) << std::wstring(result.text);
    vrk::ComPtr<IQWP> rawHost;
    ASSERT_EQ(sdkPrinter->get_QWPInterface(rawHost.put()), S_OK);
    long leftOpen = -1;
    ASSERT_EQ(rawHost->OpenJob(&leftOpen), S_OK);

    PrintJobRecord next = Picture(1500);
    EXPECT_EQ(utils->PrintImageJob(next, result), 0) << std::wstring(result.text);
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open off"));

    EXPECT_EQ(FinalStatus(printing), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(waiting), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(next), 2) << std::wstring(result.text);
    EXPECT_EQ(FinalStatus(JobOf(leftOpen)), 4) << "the job left open";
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
