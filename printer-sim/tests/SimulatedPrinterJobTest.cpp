/*
 * Sends print jobs to a simulated printer and checks what becomes of them: job status and error
 * code, queue entries, counters and the resulting pages. Most tests start from a printer set up
 * with use(), send a job through the client, move the simulated time on with advance() and then
 * look at the printer directly. With the default config a job finishes without any time passing,
 * while a phaseMillis of 100 makes the steps in between observable. The page placement and broken
 * job tests call readJob on the bytes instead, with no printer involved.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "printer-sim/JobReader.h"
#include "printer-sim/tests/SimTestFixture.h"

namespace printersim {
namespace {

using SimulatedPrinterJobs = SimPrinterTest;

TEST_F(SimulatedPrinterJobs, AJobFromTheBuilderComesOutAsAPngOfItsImage) {
    const auto folder = std::filesystem::temp_directory_path() / "printersim-job-test";
    // A PNG left by an earlier aborted run would have the same name and could be read in place of
    // the new one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PrinterConfig config;
    config.outputFolder = folder.string();
    config.serialNumber = "PNG1";
    config.bufferCapacity = 700;  // the job arrives in several pieces
    use(config);

    // The three colour planes alone take 37 x 23 x 3 = 2553 bytes, so the job cannot fit into the
    // 700-byte buffer at once.
    const uint32_t width = 37, height = 23;
    const Bytes image = testImage(width, height);
    const uint32_t jobId = sendJob(buildJob(width, height, image));

    const Job* job = printer->findJob(jobId);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, kJobCompleted) << std::hex << job->errorCode;
    ASSERT_EQ(printer->printedPages().size(), 1u);
    const PrintedFile& printed = printer->printedPages()[0];
    EXPECT_EQ(printed.path, (folder / "PNG1-job1-page1.png").string());
    const auto png = readStoredPng(printed.path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, width);
    EXPECT_EQ(png->height, height);
    EXPECT_EQ(png->rgb, planesToRgb(image));
    // Once the page is written to a file only its dimensions stay in memory, so the pixels have to
    // be compared through the PNG.
    EXPECT_TRUE(printed.page.rgb.empty()) << "the file holds the picture";
    EXPECT_EQ(printed.page.width, width);
    std::filesystem::remove_all(folder);
}

// A 2x2 image at offset (3, 1) on a 5x4 page covers columns 3 to 4 and rows 1 to 2, so it just
// touches the right edge.
TEST_F(SimulatedPrinterJobs, TheImageIsPlacedOnItsPageAtItsOffset) {
    const Bytes image = testImage(2, 2);
    JobOptions options;
    options.pageWidth = 5;
    options.pageHeight = 4;
    options.offsetX = 3;
    options.offsetY = 1;
    const ReadJob read = readJob(buildJob(2, 2, image, options));
    ASSERT_EQ(read.errorCode, 0);
    ASSERT_EQ(read.pages.size(), 1u);
    const PrintedPage& page = read.pages[0];
    ASSERT_EQ(page.width, 5u);
    ASSERT_EQ(page.height, 4u);
    const Bytes rgb = planesToRgb(image);
    auto pixel = [&page](uint32_t x, uint32_t y) {
        // Rows are 5 pixels of 3 bytes without padding: pixel (3, 1) starts at byte (1 * 5 + 3) *
        // 3 = 24.
        const uint8_t* p = &page.rgb[(y * 5 + x) * 3];
        return Bytes(p, p + 3);
    };
    EXPECT_EQ(pixel(0, 0), Bytes(3, 0xFF));  // white paper
    EXPECT_EQ(pixel(3, 1), Bytes(rgb.begin(), rgb.begin() + 3));
    // Page pixel (4, 2) is image pixel (1, 1), the fourth one, hence bytes 9 to 11 of the
    // interleaved image.
    EXPECT_EQ(pixel(4, 2), Bytes(rgb.begin() + 9, rgb.begin() + 12));
    EXPECT_EQ(pixel(2, 1), Bytes(3, 0xFF));
}

// A broken job must give an error and no pages, even when just its last byte is missing and the
// image data came through whole. The intact job at the end shows that the failures come from the
// damage and not from the builder.
TEST(JobReaderTest, BrokenJobsFailWithAPrinterCode) {
    const Bytes good = buildJob(3, 3, testImage(3, 3));
    struct Case {
        const char* what;
        Bytes job;
    };
    Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
    Bytes garbage(200, 'x');
    Bytes noEnd(good.begin(), good.end() - 1);
    for (const Case& c : {Case{"truncated", truncated}, Case{"not Lexanto", garbage},
                          Case{"last byte missing", noEnd}, Case{"empty", Bytes{}}}) {
        const ReadJob read = readJob(c.job);
        EXPECT_NE(read.errorCode, 0) << c.what;
        EXPECT_TRUE(read.pages.empty()) << c.what;
    }
    EXPECT_EQ(readJob(good).errorCode, 0);
}

TEST_F(SimulatedPrinterJobs, AJobRunsThroughThePrintingPhasesAndCounts) {
    PrinterConfig config;
    config.phaseMillis = 100;
    use(config);
    JobOptions options;
    options.copies = 2;
    const uint32_t jobId = sendJob(buildJob(4, 4, testImage(4, 4), options));

    uint8_t jobStatus[14] = {};
    uint32_t read = 0;
    std::vector<uint8_t> seen;
    // The status is read before time moves, so the first pass sees phase 1 at 0 ms. Two copies of
    // six phases at 100 ms take 1200 ms, and the twelfth advance completes the job.
    for (int step = 0; step < 12; ++step) {
        client.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId), 4,
                          jobStatus, 14, read, record);
        EXPECT_EQ(jobStatus[4], kJobPrinting);
        EXPECT_EQ(record.state, kPrinterPrinting);
        seen.push_back(record.conditionLow);
        printer->advance(100);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
    client.readStatus(vrk::kQwpStatusJob, reinterpret_cast<const uint8_t*>(&jobId), 4, jobStatus,
                      14, read, record);
    EXPECT_EQ(jobStatus[4], kJobCompleted);
    EXPECT_EQ(hostAt<uint16_t>(jobStatus + 12), 2);  // copies printed
    EXPECT_EQ(printer->counters().printsCompleted, 2u);
    EXPECT_EQ(printer->counters().printsStarted, 2u);
    // The two copies together take 24 off the paper count.
    EXPECT_EQ(printer->config().paperRemaining, 1200u - 24u);
}

TEST_F(SimulatedPrinterJobs, TheQueueListsJobsNotYetFinished) {
    PrinterConfig config;
    config.phaseMillis = 100;
    use(config);
    const Bytes job = buildJob(2, 2, testImage(2, 2));
    const uint32_t first = sendJob(job);
    const uint32_t second = sendJob(job);
    std::vector<uint8_t> queue;
    client.readStatus(vrk::kQwpStatusQueue, queue, record);
    // An entry takes 14 bytes, so two jobs give 28: the second entry starts at byte 14, and its
    // status is at 14 + 4 = 18.
    ASSERT_EQ(queue.size(), 28u);
    EXPECT_EQ(hostAt<uint32_t>(&queue[0]), first);
    EXPECT_EQ(queue[4], kJobPrinting);
    EXPECT_EQ(hostAt<uint32_t>(&queue[14]), second);
    EXPECT_EQ(queue[18], kJobWaiting);
    // Far more than the 2 x 6 x 100 = 1200 ms both jobs need.
    printer->advance(10000);
    client.readStatus(vrk::kQwpStatusQueue, queue, record);
    EXPECT_TRUE(queue.empty() || record.dataLength == 0);
}

// The cover case must stay last in the table, because the steps after the loop go on with the
// printer and the held job it leaves behind. Marking media 3 appears twice, failing on the changed
// ribbon and completing on the default one.
TEST_F(SimulatedPrinterJobs, FaultsFailOrHoldJobs) {
    struct Case {
        const char* what;
        void (*fault)(SimulatedPrinter&);
        uint32_t markingMedia;
        JobStatus status;
        uint16_t code;
    };
    const Case cases[] = {
        {"paper out", [](SimulatedPrinter& p) { p.setPaperOut(true); }, 0, kJobError,
         kCodePaperOut},
        {"ribbon out", [](SimulatedPrinter& p) { p.setRibbonOut(true); }, 0, kJobError,
         kCodeRibbonOut},
        {"matte job on a glossy ribbon", [](SimulatedPrinter&) {}, 2, kJobError,
         kCodeCannotComplyNow},
        {"8x12 job on an 8x10 ribbon", [](SimulatedPrinter& p) { p.setInstalledMedia(1, 1); }, 3,
         kJobError, kCodeCannotComplyNow},
        {"matching ribbon", [](SimulatedPrinter&) {}, 3, kJobCompleted, 0},
        {"cover open holds the job", [](SimulatedPrinter& p) { p.setCoverOpen(true); }, 0,
         kJobWaiting, 0},
    };
    for (const Case& c : cases) {
        // A new setup for each case keeps one fault from leaking into the next and restarts the
        // job ids, which is why the held job is found as 1 below.
        use(PrinterConfig{});
        c.fault(*printer);
        JobOptions options;
        options.markingMedia = c.markingMedia;
        const uint32_t jobId = sendJob(buildJob(2, 2, testImage(2, 2), options));
        const Job* job = printer->findJob(jobId);
        ASSERT_NE(job, nullptr) << c.what;
        EXPECT_EQ(job->status, c.status) << c.what;
        EXPECT_EQ(job->errorCode, c.code) << c.what;
    }
    // Closing the cover lets the held job print.
    printer->setCoverOpen(false);
    // No time has to pass; the call only gives the printer the chance to take up the waiting job.
    printer->advance(0);
    EXPECT_EQ(printer->findJob(1)->status, kJobCompleted);
}

TEST_F(SimulatedPrinterJobs, AReportedStateShowsInEveryAnswerAndHoldsPrinting) {
    for (const uint8_t state : {uint8_t{kPrinterSetup}, uint8_t{kPrinterTempOutOfRange}}) {
        use(PrinterConfig{});
        printer->setReportedState(state);
        const uint32_t jobId = sendJob(buildJob(2, 2, testImage(2, 2)));
        EXPECT_EQ(printer->findJob(jobId)->status, kJobWaiting) << int{state};
        EXPECT_EQ(printer->printerStatus(), state);
        // This request bypasses the client to check the state byte in the raw answer; at() throws
        // if the answer is too short to hold it.
        EXPECT_EQ(printer->receive(request(0x01, 0, 0, 0, 4)).at(12), state);

        printer->setReportedState(std::nullopt);
        printer->advance(0);
        EXPECT_EQ(printer->findJob(jobId)->status, kJobCompleted) << int{state};
        EXPECT_EQ(printer->printerStatus(), kPrinterIdle);
    }
}

TEST_F(SimulatedPrinterJobs, PaperRunningOutMidJobFailsItAtTheNextStep) {
    PrinterConfig config;
    config.phaseMillis = 100;
    use(config);
    const uint32_t jobId = sendJob(buildJob(2, 2, testImage(2, 2)));
    // 250 ms is in the middle of the third 100 ms phase. The missing paper is noticed at the next
    // phase change, which the further 100 ms passes, and the unfinished page must not count as
    // printed.
    printer->advance(250);
    printer->setPaperOut(true);
    printer->advance(100);
    EXPECT_EQ(printer->findJob(jobId)->status, kJobError);
    EXPECT_EQ(printer->findJob(jobId)->errorCode, kCodePaperOut);
    EXPECT_TRUE(printer->printedPages().empty());
}

TEST_F(SimulatedPrinterJobs, RemovalMidJobLosesTheOpenJobAndSilencesThePrinter) {
    const Bytes job = buildJob(2, 2, testImage(2, 2));
    uint32_t jobId = 0;
    client.openJob(jobId, record);
    client.writeData(job.data(), 10, record);
    printer->unplug();
    // The client sees a failed transfer, while the printer records the open job as ended too
    // early.
    client.writeData(job.data() + 10, 10, record, error);
    EXPECT_EQ(error.errorID(), vrk::kQwpErrNoTransfer);
    EXPECT_EQ(printer->findJob(jobId)->status, kJobError);
    EXPECT_EQ(printer->findJob(jobId)->errorCode, kCodeUnexpectedEndOfJob);

    printer->plug();
    // The stream is opened again before the client uses it. The lost job keeps its id, so the next
    // one gets 2.
    stream.open("Loopback");
    client.openJob(jobId, record);  // a fresh job is taken again
    EXPECT_EQ(jobId, 2u);
}

TEST_F(SimulatedPrinterJobs, ACorruptJobFailsWithAParseCode) {
    uint32_t jobId = 0;
    client.openJob(jobId, record);
    client.writeData(Bytes(64, 'z'), record);
    client.closeJob(record);
    const Job* job = printer->findJob(jobId);
    EXPECT_EQ(job->status, kJobError);
    // Only the high byte is compared, so any code from 0x0300 to 0x03FF passes.
    EXPECT_EQ(job->errorCode >> 8, 0x03);
}

}  // namespace
}  // namespace printersim
