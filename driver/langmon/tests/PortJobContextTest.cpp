/*
 * Runs PortJobContext through whole documents against a simulated printer and checks both ends:
 * the requests the host wrote and the jobs and pages the printer made of them. The fixture joins
 * the two through a loopback stream, and a fake spooler records holds, pauses and reports while
 * letting a test act in the middle of a wait. A typical test configures the printer, starts a
 * document, offers the job in pieces, injects a fault where needed and ends the document. The
 * order matters: faults and scripted answers are queued just before the step meant to meet them,
 * as an earlier exchange would otherwise use them up. The later tests deal with what happens to
 * the printer's job when a write, an open, a close or a status read fails or goes unanswered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "driver/langmon/PortJobContext.h"
#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using printersim::FreeBufferAnswer;
using printersim::PrinterConfig;
using printersim::SimulatedPrinter;
using printersim::testImage;

// The spooler as the document's thread sees it; pauses take no time.
struct FakeSpooler : SpoolerJobControl {
    // The rule is the index of the media mismatch that holds the job, and -1 says that nothing
    // holds it. The tests compare the whole sequence, so a job held once and then released leaves
    // {0, -1}.
    void showMediaHold(int rule) override { holds.push_back(rule); }
    uint32_t spoolJobStatus() override { return status; }
    void pause(uint32_t milliseconds) override {
        // Recorded before the hook runs, so a hook that looks at pauses.size() counts the pause it
        // is called from. A hook waiting for size 3 acts during the third pause, not after it.
        pauses.push_back(milliseconds);
        if (onPause) onPause();
    }
    void reportJobError(const std::string& text) override { reports.push_back(text); }

    // What the monitor is told when it asks for the spooler's job status. Zero means nothing
    // special; a test sets kJobStatusDeleting here, often from onPause, to delete the job while
    // the monitor waits.
    uint32_t status = 0;
    std::vector<int> holds;
    std::vector<uint32_t> pauses;
    std::vector<std::string> reports;
    // Stands for the world changing while the monitor sleeps, such as a new ribbon or a deleted
    // job. It may be empty. Assigning a fresh FakeSpooler clears it along with the records, so a
    // test that loops over cases has to set it again after the reset.
    std::function<void()> onPause;
};

// One request reduced to what the tests compare: its command byte and the number of data bytes its
// header announces. The data itself is skipped.
struct Request {
    uint8_t command;
    uint32_t dataLength;
};

// The QWP requests in what the host wrote.
std::vector<Request> requestsIn(const Bytes& written) {
    std::vector<Request> out;
    size_t at = 0;
    // A header takes 16 bytes, so a shorter remainder is not read as a request. If the last
    // request's data were cut short, the step below would carry the position past the end and the
    // loop would stop, with that request still listed by its announced length.
    while (at + 16 <= written.size()) {
        const uint8_t* h = &written[at];
        // The data length is in the last four header bytes, highest byte first: 00 01 10 00 gives
        // 69632. Each byte is widened before its shift, so the top one cannot spill into the sign
        // bit of an int.
        const uint32_t length = static_cast<uint32_t>(h[12]) << 24 |
                                static_cast<uint32_t>(h[13]) << 16 |
                                static_cast<uint32_t>(h[14]) << 8 | h[15];
        out.push_back({h[4], length});
        // Steps over the header and the data together. Without the length, data bytes would be
        // taken for headers and the counts would mean nothing.
        at += 16 + length;
    }
    return out;
}

size_t countOf(const std::vector<Request>& requests, uint8_t command) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Request& r : requests) n += r.command == command;
    return n;
}

// Holds one printer, one context and one spooler for a test. A test calls use() before it touches
// any of them, and again for each case of a loop, which starts the request log and the printer's
// job numbers afresh.
class PortJobContextTest : public ::testing::Test {
  protected:
    // Builds a new printer and a new context joined by a loopback stream. The raw pointer is taken
    // and the printer attached before the stream is moved into the context, as the local owner is
    // empty afterwards.
    void use(PrinterConfig config) {
        printer = std::make_unique<SimulatedPrinter>(std::move(config));
        auto owned = std::make_unique<vrk::LoopbackStream>();
        stream = owned.get();
        stream->open("Loopback");
        printersim::attach(*printer, *stream);
        context = std::make_unique<PortJobContext>(std::move(owned));
    }

    // Hands the job over the way the spooler does: in pieces, each piece offered
    // again until it is taken. Returns how many offers took nothing.
    size_t spool(const Bytes& job, uint32_t piece = 4096, size_t maxOffers = 100000) {
        size_t at = 0, refused = 0;
        for (size_t offers = 0; at < job.size() && offers < maxOffers; ++offers) {
            // The last piece is whatever remains: a job of 10000 bytes goes over as 4096, 4096 and
            // 1808.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, job.size() - at));
            const uint32_t taken = context->write(job.data() + at, n, spooler);
            at += taken;
            refused += taken == 0;
        }
        return refused;
    }

    // Parses the whole log since use(), so counts add up over several documents carried by the
    // same context.
    std::vector<Request> requests() const { return requestsIn(stream->written()); }

    std::unique_ptr<SimulatedPrinter> printer;
    // Not owned: the stream belongs to the context and this pointer is good only until use()
    // replaces the context.
    vrk::LoopbackStream* stream = nullptr;
    // Declared after the printer and so destroyed before it, which keeps the printer alive for as
    // long as the context and the stream attached to it exist.
    std::unique_ptr<PortJobContext> context;
    FakeSpooler spooler;
};

// The image alone is 300 x 250 x 3 = 225000 bytes. With 4096-byte pieces the 100000-byte buffer
// holds 24 of them, 98304 bytes, when the next does not fit, so the job needs two such flushes and
// a rest sent at the end. That is why at least three write-data requests are expected.
TEST_F(PortJobContextTest, AJobLargerThanTheBufferComesOutAsItsPicture) {
    PrinterConfig config;
    config.bufferCapacity = 100000;  // above the smallest job buffer, below the job
    use(config);
    const uint32_t width = 300, height = 250;
    const Bytes image = testImage(width, height);
    const Bytes job = printersim::buildJob(width, height, image, {vrk::kMarkingMedia8x12Glossy});
    ASSERT_GT(job.size(), 2u * config.bufferCapacity);

    context->startDocument(spooler);
    EXPECT_EQ(context->jobBufferSize(), config.bufferCapacity);
    EXPECT_EQ(spool(job), 0u);
    context->endDocument(spooler);

    const auto sent = requests();
    // firstWrite starts at the number of requests, an index no request has, so the later assertion
    // fails if no write-data was sent at all.
    size_t dataBytes = 0, firstWrite = sent.size();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].command != vrk::kQwpCmdWriteData) continue;
        EXPECT_LE(sent[i].dataLength, config.bufferCapacity);
        dataBytes += sent[i].dataLength;
        firstWrite = std::min(firstWrite, i);
    }
    // The sum shows that the flushes neither dropped nor repeated a byte, whatever sizes they had.
    EXPECT_EQ(dataBytes, job.size());
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdReadStatus), 1u);  // one media check
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdOpenJob), 1u);
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdCloseJob), 1u);
    EXPECT_GE(countOf(sent, vrk::kQwpCmdWriteData), 3u);
    ASSERT_LT(firstWrite, sent.size());
    // Fixes the order before the first data: the job is opened, then the printer is asked for its
    // free room, then the data goes out. The room has to be asked again here because the answer
    // from the start of the document may no longer hold.
    EXPECT_EQ(sent[firstWrite - 1].command, vrk::kQwpCmdGetInputBufferSize);
    EXPECT_EQ(sent[firstWrite - 2].command, vrk::kQwpCmdOpenJob);
    // The spooler is told once that no hold applies, not at each flush, in step with the single
    // media check.
    EXPECT_TRUE(spooler.holds == std::vector<int>{-1});

    ASSERT_EQ(printer->printedPages().size(), 1u);
    const auto& page = printer->printedPages()[0].page;
    EXPECT_EQ(page.width, width);
    EXPECT_EQ(page.height, height);
    EXPECT_EQ(page.rgb, printersim::planesToRgb(image));
    EXPECT_FALSE(context->documentStarted());
}

// A mismatch must be noticed before the printer learns of the job, so a held case shows neither an
// open nor a write. The rule number tells which mismatch it was: ribbon 1 gives rule 2 for the
// matte 8x12 job but rule 0 for the glossy one.
TEST_F(PortJobContextTest, TheJobIsHeldWhileItsMediaDoNotMatchTheRibbon) {
    struct Case {
        uint16_t ribbon;
        uint32_t jobMedia;
        int rule;  // -1: printed at once
    };
    // The held and the printed cases alternate, and each gets its own printer and context, so a
    // hold left standing by one case cannot reach the next.
    for (const Case c :
         {Case{1, vrk::kMarkingMedia8x12Matte, 2}, Case{3, vrk::kMarkingMedia8x10Glossy, -1},
          Case{2, vrk::kMarkingMedia8x12Glossy, 1}, Case{4, vrk::kMarkingMedia8x12Matte, -1},
          Case{1, vrk::kMarkingMedia8x12Glossy, 0}}) {
        SCOPED_TRACE(testing::Message() << "ribbon " << c.ribbon << " job " << c.jobMedia);
        PrinterConfig config;
        config.ribbonCode = c.ribbon;
        config.bufferCapacity = 70000;
        use(config);
        spooler = FakeSpooler{};
        const Bytes job = printersim::buildJob(200, 200, testImage(200, 200), {c.jobMedia});
        context->startDocument(spooler);
        // The job is about 120000 bytes, some 30 pieces, so 40 offers are enough for one that
        // prints. A held job fills the buffer with 17 pieces (69632 bytes) and is then refused
        // until the offers run out.
        const size_t refused = spool(job, 4096, 40);
        if (c.rule < 0) {
            EXPECT_EQ(refused, 0u);
            EXPECT_TRUE(spooler.holds == std::vector<int>{-1});
            EXPECT_NE(context->printerJobId(), 0u);
        } else {
            EXPECT_GT(refused, 1u);
            EXPECT_EQ(spooler.holds.front(), c.rule);
            // The first pause must be the hold's own length. The monitor waits inside write()
            // before it returns 0, which keeps the spooler from offering the piece again at full
            // speed.
            EXPECT_EQ(spooler.pauses.front(), PortJobContext::kHoldMillis);
            EXPECT_EQ(countOf(requests(), vrk::kQwpCmdOpenJob), 0u);
            EXPECT_EQ(countOf(requests(), vrk::kQwpCmdWriteData), 0u);
            // A job id of 0 means that no printer job has been opened for the document.
            EXPECT_EQ(context->printerJobId(), 0u);
        }
        // The media code is read from the buffered job itself, so it is known even while the job
        // is held.
        EXPECT_EQ(context->jobMediaCode(), c.jobMedia);
    }
}

// The ribbon changes during the first hold pause. That write still returns 0, hence one refusal;
// the repeated write reads the media again, finds them matching and sends the buffer. Two status
// reads and the holds {0, -1} show that the check is made anew after a hold rather than
// remembered.
TEST_F(PortJobContextTest, AHeldJobGoesOnOnceTheRibbonIsChanged) {
    PrinterConfig config;
    config.ribbonCode = 1;
    config.bufferCapacity = 70000;
    use(config);
    spooler.onPause = [this] { printer->setInstalledMedia(3, 3); };
    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy});
    context->startDocument(spooler);
    EXPECT_EQ(spool(job), 1u);
    context->endDocument(spooler);
    EXPECT_TRUE(spooler.holds == (std::vector<int>{0, -1}));
    EXPECT_EQ(countOf(requests(), vrk::kQwpCmdReadStatus), 2u);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// The image is 600 bytes, so the buffer never fills and no flush happens while spooling. The media
// check, the open, the single write and the close are all left to endDocument().
TEST_F(PortJobContextTest, AJobThatFitsTheBufferIsCheckedAndPrintedAtTheEnd) {
    use(PrinterConfig{});
    const Bytes image = testImage(20, 10);
    context->startDocument(spooler);
    EXPECT_EQ(spool(printersim::buildJob(20, 10, image, {vrk::kMarkingMedia8x12Glossy})), 0u);
    // Nothing may have been opened yet: the printer job starts with the first flush, not with the
    // document.
    EXPECT_EQ(countOf(requests(), vrk::kQwpCmdOpenJob), 0u);
    context->endDocument(spooler);
    const auto sent = requests();
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdReadStatus), 1u);
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdOpenJob), 1u);
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdWriteData), 1u);
    EXPECT_EQ(countOf(sent, vrk::kQwpCmdCloseJob), 1u);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// With the whole job in the buffer there is no write() to refuse, so endDocument() itself has to
// wait out the hold. It looks again after each pause, both at the ribbon and at the spooler's job,
// and either change ends the wait.
TEST_F(PortJobContextTest, ASmallHeldJobWaitsAtTheEndUntilTheRibbonChangesOrItIsDeleted) {
    for (const bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "deleted" : "ribbon changed");
        PrinterConfig config;
        config.ribbonCode = 2;
        use(config);
        spooler = FakeSpooler{};
        spooler.onPause = [this, deleteIt] {
            // The first two pauses change nothing, so the wait is shown to last over several
            // rounds. The third brings the change, and the exact count of three shows that it is
            // noticed at once.
            if (spooler.pauses.size() < 3) return;
            if (deleteIt) {
                spooler.status = SpoolerJobControl::kJobStatusDeleting;
            } else {
                printer->setInstalledMedia(1, 1);
            }
        };
        context->startDocument(spooler);
        spool(printersim::buildJob(20, 10, testImage(20, 10), {vrk::kMarkingMedia8x10Glossy}));
        context->endDocument(spooler);
        EXPECT_EQ(spooler.holds.front(), 1);
        EXPECT_EQ(spooler.pauses.size(), 3u);
        // Deleting a job that is still held ends the document without an exception and without a
        // word to the printer. There is no printer job yet, so there is nothing to cancel either.
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdOpenJob), deleteIt ? 0u : 1u);
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob), 0u);
        EXPECT_EQ(printer->printedPages().size(), deleteIt ? 0u : 1u);
    }
}

TEST_F(PortJobContextTest, DeletingTheSpoolerJobCancelsAnOpenPrinterJob) {
    // A cancel answered Busy was not carried out: it is sent again after the
    // printer's wait.
    for (const uint32_t busyAnswers : {0u, 2u}) {
        SCOPED_TRACE(busyAnswers);
        PrinterConfig config;
        config.bufferCapacity = 70000;
        use(config);
        spooler = FakeSpooler{};
        const Bytes job =
            printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
        context->startDocument(spooler);
        // 90000 bytes are more than the 70000-byte buffer, so one flush of 69632 bytes has opened
        // the printer job, and 20368 bytes wait in the buffer. Those must not be sent once the job
        // is deleted.
        spool(Bytes(job.begin(), job.begin() + 90000));
        const uint32_t jobId = context->printerJobId();
        ASSERT_NE(jobId, 0u);
        if (busyAnswers != 0) {
            printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdCancelJob,
                                      busyAnswers, printersim::kCodeBusy);
        }
        spooler.status = SpoolerJobControl::kJobStatusDeleting;
        context->endDocument(spooler);
        const auto sent = requests();
        // Each Busy answer costs one more request: with two of them the third cancel is the one
        // carried out.
        EXPECT_EQ(countOf(sent, vrk::kQwpCmdCancelJob), 1u + busyAnswers);
        // A close would hand the printer a cut-off job to print, so the deleted document must end
        // by cancelling alone.
        EXPECT_EQ(countOf(sent, vrk::kQwpCmdCloseJob), 0u);
        ASSERT_NE(printer->findJob(jobId), nullptr);
        EXPECT_EQ(printer->findJob(jobId)->status, printersim::kJobCanceled);
        EXPECT_FALSE(printer->openJobId());
        EXPECT_TRUE(printer->printedPages().empty());
    }
}

// The job is read for its media at the first flush, before the printer is involved. If that fails,
// either because the commands cannot be parsed or because they name no media, the write fails and
// no printer job exists to clean up.
TEST_F(PortJobContextTest, JobsThatCannotBeReadFailWithoutOpeningAPrinterJob) {
    const Bytes good =
        printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
    Bytes damaged = good;
    // Overwrites the first 40 bytes, so the reader fails at the very start of the job. The length
    // is unchanged, and the buffer fills just as it does with the good job.
    for (size_t i = 0; i < 40; ++i) damaged[i] = 'x';
    struct Case {
        const char* what;
        Bytes job;
        bool reported;  // the reader's report text reaches the spooler side
    };
    for (const Case& c :
         {Case{"damaged first command", damaged, true},
          Case{"no media name", printersim::buildJob(200, 200, testImage(200, 200), {0}), false}}) {
        SCOPED_TRACE(c.what);
        PrinterConfig config;
        config.bufferCapacity = 70000;
        use(config);
        spooler = FakeSpooler{};
        context->startDocument(spooler);
        uint32_t code = 0;
        try {
            spool(c.job);
        } catch (const vrk::Error& error) {
            code = PortJobContext::errorToWin32(error);
        } catch (const MonitorFailure& failure) {
            code = failure.code;
        }
        EXPECT_EQ(code, kMonitorErrorGenFailure);
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdOpenJob), 0u);
        // A parse error comes with a text for the user; a job that reads well but names no media
        // has none, so the spooler side must stay silent for it.
        ASSERT_EQ(spooler.reports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_NE(spooler.reports[0].find("errorID = "), std::string::npos);
            EXPECT_NE(spooler.reports[0].find("LPRParseErrorGrp"), std::string::npos);
        }
        // The buffered bytes stay for the spooler's repetition.
        EXPECT_GT(context->bytesUsed(), config.bufferCapacity - 4096);
        // Nor can the end of the document deliver it.
        EXPECT_THROW(context->endDocument(spooler), MonitorFailure);
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdWriteData), 0u);
    }
}

// Patience is measured by change, not by time: a printer without free room is waited for as long
// as its answers differ from one to the next, and is given up when the same answer keeps coming.
TEST_F(PortJobContextTest, TheBufferWaitGivesUpOnlyOnAPrinterThatStopsMoving) {
    struct Case {
        const char* what;
        std::vector<FreeBufferAnswer> answers;
        bool dead;
    };
    std::vector<FreeBufferAnswer> stuck(25, FreeBufferAnswer{0, 4});
    std::vector<FreeBufferAnswer> moving;
    // The second value runs 1 to 6 and starts over, so two neighbouring answers always differ,
    // also where 6 is followed by 1. Forty polls without room are far more than a stuck printer
    // gets, yet the wait must go on.
    for (uint8_t i = 0; i < 40; ++i) moving.push_back({0, static_cast<uint8_t>(1 + i % 6)});
    moving.push_back({5000, {}});
    // Nineteen equal answers, then room with that same value. The last poll before giving up must
    // still be looked at for its free bytes before the printer is declared dead.
    std::vector<FreeBufferAnswer> lateRoom(19, FreeBufferAnswer{0, 4});
    lateRoom.push_back({5000, 4});
    for (const Case& c : {Case{"stuck", stuck, true}, Case{"moving", moving, false},
                          Case{"room on the last poll", lateRoom, false}}) {
        SCOPED_TRACE(c.what);
        use(PrinterConfig{});
        spooler = FakeSpooler{};
        printer->scriptFreeBuffer(c.answers);
        if (c.dead) {
            try {
                context->startDocument(spooler);
                ADD_FAILURE() << "no failure";
            } catch (const vrk::Error& error) {
                EXPECT_STREQ(error.description(), "Printer Death");
                EXPECT_EQ(PortJobContext::errorToWin32(error), kMonitorErrorGenFailure);
            }
            EXPECT_EQ(spooler.pauses.size(), PortJobContext::kDeadPrinterPolls);
            // A start that fails leaves no document behind, so the context can start another.
            EXPECT_FALSE(context->documentStarted());
        } else {
            context->startDocument(spooler);
            // There is a pause after each answer without room and none after the last one: 41
            // answers give 40 pauses, and 20 give 19.
            EXPECT_EQ(spooler.pauses.size(), c.answers.size() - 1);
            // The 5000 bytes reported are raised to the smallest job buffer. A buffer may
            // therefore be larger than the printer's room, and the flush has to split it.
            EXPECT_EQ(context->jobBufferSize(), PortJobContext::kMinJobBuffer);
        }
    }
}

// The spooler's job status is looked at between polls, so one pause is enough to notice the
// deletion. It arrives as a MonitorFailure, unlike a dead printer, which is reported as a
// vrk::Error.
TEST_F(PortJobContextTest, TheBufferWaitEndsWhenTheSpoolerDeletesTheJob) {
    use(PrinterConfig{});
    printer->scriptFreeBuffer(std::vector<FreeBufferAnswer>(10, FreeBufferAnswer{0, 1}));
    spooler.onPause = [this] { spooler.status = SpoolerJobControl::kJobStatusDeleting; };
    try {
        context->startDocument(spooler);
        ADD_FAILURE() << "no failure";
    } catch (const MonitorFailure& failure) {
        EXPECT_EQ(failure.code, kMonitorErrorGenFailure);
    }
    EXPECT_EQ(spooler.pauses.size(), 1u);
}

// One flush may take several write-data requests. Before each one the printer is asked for its
// room, an answer of 0 is waited out, and what was sent is the smaller of the room and the bytes
// left.
TEST_F(PortJobContextTest, AFlushCarriesNoMoreThanThePrinterHasRoomForNow) {
    PrinterConfig config;
    config.bufferCapacity = 100000;
    use(config);
    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy});
    context->startDocument(spooler);
    // The document started with 100000 bytes free; at the first flush the printer
    // has far less room, a little at a time.
    printer->scriptFreeBuffer({{30000, {}}, {0, 2}, {40000, {}}, {12000, {}}, {50000, {}}});
    EXPECT_EQ(spool(job), 0u);
    context->endDocument(spooler);
    // Collects the sizes in the order sent. The job's rest, sent when the document ends, comes
    // after the four checked below.
    std::vector<uint32_t> writes;
    for (const Request& r : requests()) {
        if (r.command == vrk::kQwpCmdWriteData) writes.push_back(r.dataLength);
    }
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0], 30000u);
    EXPECT_EQ(writes[1], 40000u);
    EXPECT_EQ(writes[2], 12000u);
    // The integer division drops the part of a piece: 24 pieces make 98304 bytes. After 30000 +
    // 40000 + 12000 = 82000 bytes, 16304 are left, which is less than the 50000 now free, so the
    // fourth request carries just those.
    const uint32_t firstFill = 100000 / 4096 * 4096;  // what was buffered when a piece did not fit
    EXPECT_EQ(writes[3], firstFill - 82000u);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// A piece that exceeds even an empty buffer would never fit whole, and refusing it would make the
// spooler offer it for ever. It fills the buffer instead, and the count returned leaves the last
// 10 bytes for the spooler's next offer.
TEST_F(PortJobContextTest, APieceLargerThanTheWholeBufferIsTakenInPart) {
    use(PrinterConfig{});
    printer->scriptFreeBuffer({{1000, {}}});
    context->startDocument(spooler);
    ASSERT_EQ(context->jobBufferSize(), PortJobContext::kMinJobBuffer);
    const Bytes piece(PortJobContext::kMinJobBuffer + 10, 0);
    EXPECT_EQ(context->write(piece.data(), static_cast<uint32_t>(piece.size()), spooler),
              PortJobContext::kMinJobBuffer);
}

TEST_F(PortJobContextTest, WritesOutsideADocumentAreRefused) {
    use(PrinterConfig{});
    const uint8_t byte = 0;
    // True only for the expected failure code. A write that is accepted gives false, and so does
    // another code, while an exception of a different type escapes and fails the test.
    auto refused = [&] {
        try {
            context->write(&byte, 1, spooler);
        } catch (const MonitorFailure& failure) {
            return failure.code == kMonitorErrorGenFailure;
        }
        return false;
    };
    EXPECT_TRUE(refused()) << "before the first document";
    context->startDocument(spooler);
    EXPECT_EQ(context->write(&byte, 1, spooler), 1u);
    // The end fails, as a single byte cannot be read as a job, but it still closes the document:
    // the next write is refused just as it was before the first start.
    EXPECT_THROW(context->endDocument(spooler), MonitorFailure);  // one byte is no job
    EXPECT_TRUE(refused()) << "after the document";
}

// 28 is the Windows code for out of paper and 31 the one for a general failure. The whole printer
// code decides, not a part of it: 0x2102 ends like 0x2002 and 0x2005 lies next to the accepted
// ones, yet both stay general failures.
TEST_F(PortJobContextTest, MediaFaultsOfThePrinterBecomeOutOfPaper) {
    struct Case {
        uint32_t code;
        uint32_t win32;
    };
    for (const Case c : {Case{0x2000, 28}, Case{0x2001, 28}, Case{0x2002, 28}, Case{0x2004, 28},
                         Case{0x2005, 31}, Case{0x0502, 31}, Case{0x2102, 31}, Case{0, 31}}) {
        EXPECT_EQ(PortJobContext::errorToWin32(vrk::Error("QWP", c.code, 2, "")), c.win32)
            << std::hex << c.code;
    }
}

// Offers the job as the spooler does, and offers a piece again after a failed
// write; beforeOffer runs before every offer. Returns the codes of the failed
// writes; a broken document ends the offers.
std::vector<uint32_t> spoolRetrying(PortJobContext& context, FakeSpooler& spooler, const Bytes& job,
                                    const std::function<void()>& beforeOffer) {
    std::vector<uint32_t> failures;
    // The position moves only when write() returns. After an exception it stands still, so the
    // same bytes are offered again, just as the spooler repeats a failed write.
    size_t at = 0;
    for (size_t offers = 0; at < job.size() && offers < 10000; ++offers) {
        beforeOffer();
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, job.size() - at));
        try {
            at += context.write(job.data() + at, n, spooler);
        } catch (const vrk::Error& error) {
            failures.push_back(PortJobContext::errorToWin32(error));
        } catch (const MonitorFailure& failure) {
            failures.push_back(failure.code);
        }
        // A broken document refuses each further write, so going on would only fill the list with
        // the same failure. Stopping here lets a test expect exactly one code.
        if (context.documentBroken()) break;
    }
    return failures;
}

TEST_F(PortJobContextTest, AWriteDataThePrinterRefusesKeepsItsBytesForTheRetry) {
    // Out of paper at the first and at a later flush: the write fails with
    // ERROR_OUT_OF_PAPER, and the spooler's repeated write goes on without a hole.
    for (const size_t refused : {0u, 2u}) {
        SCOPED_TRACE(refused);
        PrinterConfig config;
        config.bufferCapacity = 70000;
        config.phaseMillis = 1;  // the received job stays until it has printed
        use(config);
        spooler = FakeSpooler{};
        const Bytes image = testImage(300, 300);  // four buffer-fulls
        const Bytes job = printersim::buildJob(300, 300, image, {vrk::kMarkingMedia8x12Glossy});
        context->startDocument(spooler);
        bool injected = false;
        const std::vector<uint32_t> failures = spoolRetrying(*context, spooler, job, [&] {
            // The hook runs before each offer, and the write count stays the same over the many
            // offers that only fill the buffer. The flag makes it one fault; without it each of
            // those offers would queue another.
            if (!injected && countOf(requests(), vrk::kQwpCmdWriteData) == refused) {
                printer->injectReplyFault(printersim::ReplyFault::kProtocolError,
                                          vrk::kQwpCmdWriteData, 1, printersim::kCodePaperOut);
                injected = true;
            }
        });
        EXPECT_TRUE(failures == std::vector<uint32_t>{kMonitorErrorOutOfPaper});
        EXPECT_FALSE(context->documentBroken());
        context->endDocument(spooler);

        ASSERT_NE(printer->findJob(1), nullptr);
        // Compares the bytes the printer collected with the job, so a gap or a doubled block is
        // found even where the picture would hide it.
        EXPECT_TRUE(printer->findJob(1)->data == job);
        printer->advance(100000);
        ASSERT_EQ(printer->printedPages().size(), 1u);
        EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
    }
}

// A refusal tells that nothing was taken, so the write can be repeated. A missing, shortened or
// mismatched answer leaves open whether the data or the open arrived, and a repetition could
// double it. The document is therefore given up, its printer job is not left open, and the context
// stays usable for the next one.
TEST_F(PortJobContextTest, AnExchangeWithoutATrustworthyAnswerBreaksTheDocument) {
    struct Case {
        const char* what;
        printersim::ReplyFault fault;
        uint8_t command;
    };
    for (const Case& c :
         {Case{"write-data unanswered", printersim::ReplyFault::kWithhold, vrk::kQwpCmdWriteData},
          Case{"write-data answer cut short", printersim::ReplyFault::kShortHeader,
               vrk::kQwpCmdWriteData},
          Case{"write-data answer for another command", printersim::ReplyFault::kBadEcho,
               vrk::kQwpCmdWriteData},
          Case{"open-job unanswered", printersim::ReplyFault::kWithhold, vrk::kQwpCmdOpenJob},
          Case{"open-job answer cut short", printersim::ReplyFault::kShortHeader,
               vrk::kQwpCmdOpenJob}}) {
        SCOPED_TRACE(c.what);
        PrinterConfig config;
        config.bufferCapacity = 70000;
        use(config);
        spooler = FakeSpooler{};
        const Bytes job =
            printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
        context->startDocument(spooler);
        printer->injectReplyFault(c.fault, c.command);
        const std::vector<uint32_t> failures = spoolRetrying(*context, spooler, job, [] {});
        // One failure is enough to break the document, and spoolRetrying() stops there.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], kMonitorErrorGenFailure);
        ASSERT_TRUE(context->documentBroken());

        // Nothing more is taken, and the end of the document reports the loss.
        const uint8_t byte = 0;
        EXPECT_THROW(context->write(&byte, 1, spooler), MonitorFailure);
        try {
            context->endDocument(spooler);
            ADD_FAILURE() << "the end of a broken document succeeded";
        } catch (const MonitorFailure& failure) {
            EXPECT_EQ(failure.code, kMonitorErrorGenFailure);
        }
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCloseJob), 0u);
        EXPECT_TRUE(printer->printedPages().empty());
        // For the unanswered open the printer may hold a job whose id the monitor never received.
        // It must be gone too, or the next document's open would be refused.
        if (const auto open = printer->openJobId()) {
            ADD_FAILURE() << "printer job " << *open << " left open";
        }
        // The next document starts whole.
        spooler = FakeSpooler{};
        context->startDocument(spooler);
        EXPECT_FALSE(context->documentBroken());
        spool(job);
        context->endDocument(spooler);
        // The same context and printer carry a full document afterwards. The single page is that
        // one, as the broken document printed none.
        EXPECT_EQ(printer->printedPages().size(), 1u);
    }
}

TEST_F(PortJobContextTest, TheEndAfterAWriteTheSpoolerDidNotRepeatDeliversNothing) {
    // The piece of a failed write was not taken: a document that ends without it
    // is not the spooled one, even when the printer would take the rest now.
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    const Bytes job =
        printersim::buildJob(300, 300, testImage(300, 300), {vrk::kMarkingMedia8x12Glossy});
    context->startDocument(spooler);
    printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdWriteData, 1,
                              printersim::kCodePaperOut);
    // spool() does not catch, so the failed piece is never offered again and the document ends
    // with that piece missing.
    EXPECT_THROW(spool(job), vrk::Error);
    try {
        context->endDocument(spooler);
        ADD_FAILURE() << "an incomplete document ended as delivered";
    } catch (const MonitorFailure& failure) {
        // The end reports the reason of the write that failed, out of paper, rather than a general
        // failure, although the fault was used up and the printer would accept data again.
        EXPECT_EQ(failure.code, kMonitorErrorOutOfPaper);
    }
    EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCloseJob), 0u);
    ASSERT_NE(printer->findJob(1), nullptr);
    EXPECT_EQ(printer->findJob(1)->status, printersim::kJobCanceled);
    EXPECT_TRUE(printer->printedPages().empty());
}

// A job another host put on the printer by hand: opened, its bytes written and,
// unless it is left open, closed.
void sendJobByHand(SimulatedPrinter& printer, const Bytes& job, bool close) {
    using printersim::request;
    // These go straight into the printer and not through the stream, so they do not show up in
    // requests(), and the printer's answers are dropped.
    printer.receive(request(vrk::kQwpCmdOpenJob, 0, 0, 0, 4));
    printer.receive(request(vrk::kQwpCmdWriteData, 0, 0, 0, 0, job));
    if (close) printer.receive(request(vrk::kQwpCmdCloseJob, 0, 0, 0, 0));
}

TEST_F(PortJobContextTest, AJobLeftOpenOnThePrinterIsEndedAndTheRepeatedWritePrints) {
    // One job prints, a second waits closed behind it, and a third was left open
    // by a host that went away: the document's open is refused as "job already
    // open". Only the open job is cancelled, and the spooler's repeated write
    // opens the document's own.
    PrinterConfig config;
    config.bufferCapacity = 70000;
    config.phaseMillis = 1;  // jobs print only as the test moves the clock
    use(config);
    const Bytes small =
        printersim::buildJob(20, 10, testImage(20, 10), {vrk::kMarkingMedia8x12Glossy});
    sendJobByHand(*printer, small, true);
    sendJobByHand(*printer, small, true);
    sendJobByHand(*printer, small, false);
    // The jobs are numbered from 1 in the order opened: 1 is printing, 2 waits closed and 3 is
    // open. These states have to hold before the document starts, or the test would prove nothing
    // about which job gets cancelled.
    ASSERT_EQ(printer->openJobId(), std::optional<uint32_t>(3));
    ASSERT_EQ(printer->findJob(1)->status, printersim::kJobPrinting);

    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy});
    context->startDocument(spooler);
    // One failure, then success: the refused open is a definite answer, so the document is not
    // broken and keeps its buffered bytes for the repeated write.
    EXPECT_TRUE(spoolRetrying(*context, spooler, job, [] {}) ==
                std::vector<uint32_t>{kMonitorErrorGenFailure});
    EXPECT_FALSE(context->documentBroken());
    context->endDocument(spooler);

    EXPECT_EQ(printer->findJob(3)->status, printersim::kJobCanceled);
    // Job 2 is the one at risk: it is not the document's own and not finished, but it was closed
    // properly and must survive the clean-up.
    EXPECT_EQ(printer->findJob(2)->status, printersim::kJobWaiting);
    EXPECT_EQ(context->printerJobId(), 4u);
    printer->advance(1000000);
    for (const uint32_t id : {1u, 2u, 4u}) {
        EXPECT_EQ(printer->findJob(id)->status, printersim::kJobCompleted) << id;
    }
    ASSERT_EQ(printer->printedPages().size(), 3u);
    EXPECT_EQ(printer->printedPages().back().jobId, 4u);
    EXPECT_EQ(printer->printedPages().back().page.rgb, printersim::planesToRgb(image));
}

TEST_F(PortJobContextTest, ACloseOfUnknownOutcomeKeepsAJobThePrinterHoldsClosed) {
    using printersim::ReplyFault;
    // One way for the close to go wrong, together with what the printer then knows about the job.
    // That state, and not the lost answer, decides whether the document succeeds.
    struct Case {
        const char* what;
        bool behindAnotherJob;  // the closed job waits while an earlier one prints
        std::function<void(SimulatedPrinter&)> fault;
        bool kept;  // the document succeeds and its job prints
        printersim::JobStatus status;
    };
    // The first three closes were carried out although the answer was missing or cut, so the job
    // is kept, also while it waits behind another. In the fourth the close was not carried out and
    // the job is cancelled; in the fifth it was, but the job then failed by itself, so the
    // document fails without a cancel.
    const Case cases[] = {
        {"close-job unanswered", false,
         [](SimulatedPrinter& p) {
             p.injectReplyFault(ReplyFault::kWithhold, vrk::kQwpCmdCloseJob);
         },
         true, printersim::kJobCompleted},
        {"close-job answer cut short", false,
         [](SimulatedPrinter& p) {
             p.injectReplyFault(ReplyFault::kShortHeader, vrk::kQwpCmdCloseJob);
         },
         true, printersim::kJobCompleted},
        {"close-job unanswered, the job waits to print", true,
         [](SimulatedPrinter& p) {
             p.injectReplyFault(ReplyFault::kWithhold, vrk::kQwpCmdCloseJob);
         },
         true, printersim::kJobWaiting},
        {"close-job not carried out, protocol errors twice", false,
         [](SimulatedPrinter& p) {
             p.injectReplyFault(ReplyFault::kProtocolError, vrk::kQwpCmdCloseJob, 2);
         },
         false, printersim::kJobCanceled},
        {"close-job unanswered, the job fails for paper out", false,
         [](SimulatedPrinter& p) {
             p.injectReplyFault(ReplyFault::kWithhold, vrk::kQwpCmdCloseJob);
             p.raiseWhilePrinting(printersim::DeviceFault::kPaperOut);
         },
         false, printersim::kJobError},
    };
    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterConfig config;
        config.bufferCapacity = 70000;
        // With a phase length the earlier job is still printing when the document closes its own,
        // which then has to wait. Otherwise jobs print as soon as they are closed.
        if (c.behindAnotherJob) config.phaseMillis = 1;
        use(config);
        spooler = FakeSpooler{};
        if (c.behindAnotherJob) {
            sendJobByHand(
                *printer,
                printersim::buildJob(20, 10, testImage(20, 10), {vrk::kMarkingMedia8x12Glossy}),
                true);
        }
        context->startDocument(spooler);
        EXPECT_EQ(spool(job), 0u);
        // Injected after the job is spooled and right before the end, so the close is the next
        // exchange the fault can meet.
        c.fault(*printer);
        uint32_t failure = 0;
        try {
            context->endDocument(spooler);
        } catch (const MonitorFailure& f) {
            failure = f.code;
        }
        EXPECT_EQ(failure, c.kept ? 0u : kMonitorErrorGenFailure);
        const uint32_t id = context->printerJobId();
        ASSERT_NE(printer->findJob(id), nullptr);
        EXPECT_EQ(printer->findJob(id)->status, c.status);
        // Only a job still open is worth a cancel. One that is printed, waiting or already failed
        // gets none, as a cancel there could destroy a good job.
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob),
                  c.status == printersim::kJobCanceled ? 1u : 0u);
        EXPECT_FALSE(printer->openJobId());
        EXPECT_FALSE(context->documentStarted());
        // Runs the clock far enough for waiting jobs to print, so the checks below see the final
        // outcome and not a moment on the way.
        printer->advance(1000000);
        if (c.kept) {
            ASSERT_FALSE(printer->printedPages().empty());
            EXPECT_EQ(printer->printedPages().back().jobId, id);
            EXPECT_EQ(printer->printedPages().back().page.rgb, printersim::planesToRgb(image));
        } else {
            EXPECT_NE(printer->findJob(id)->status, printersim::kJobCompleted);
        }
    }
}

// After a close whose answer never came, what the monitor asks the printer may
// meet Busy or a lost answer as well. A Busy answer carried nothing out: asked
// again after the printer's wait, until the printer tells. The document is
// reported whole exactly when the printer carried the close out, and no job is
// left open.
TEST_F(PortJobContextTest, TheAskingAfterAnUnansweredCloseIsNotEndedByBusy) {
    using printersim::ReplyFault;
    using Inject = std::function<void(SimulatedPrinter&)>;
    auto busy = [](uint8_t command, uint32_t times) {
        // Captured by value: the returned function is called long after busy() has returned and
        // its parameters are gone.
        return [=](SimulatedPrinter& p) {
            p.injectReplyFault(ReplyFault::kProtocolError, command, times, printersim::kCodeBusy);
        };
    };
    auto fault = [](ReplyFault kind, uint8_t command) {
        return [=](SimulatedPrinter& p) { p.injectReplyFault(kind, command); };
    };
    // What the monitor meets when it asks about the job after the close. The two counts say how
    // many Busy answers it has to wait out, split by whether they depend on a cancel being sent.
    struct Asking {
        const char* what;
        std::vector<Inject> faults;  // in the order the printer meets them
        uint32_t busyToReads;        // all met whatever the close did
        uint32_t busyToCancel;       // met only when a cancel is sent
    };
    const Asking askings[] = {
        {"Busy to the status read", {busy(vrk::kQwpCmdReadStatus, 1)}, 1, 0},
        {"Busy three times to the status reads", {busy(vrk::kQwpCmdReadStatus, 3)}, 3, 0},
        {"the status read's answer lost",
         {fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus)},
         0,
         0},
        {"the status read never arrives", {fault(ReplyFault::kLost, vrk::kQwpCmdReadStatus)}, 0, 0},
        {"Busy, then the status read's answer lost",
         {busy(vrk::kQwpCmdReadStatus, 1), fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus)},
         1,
         0},
        {"the status read's answer lost, then Busy",
         {fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus), busy(vrk::kQwpCmdReadStatus, 1)},
         1,
         0},
        {"Busy to the status reads and to the cancel",
         {busy(vrk::kQwpCmdReadStatus, 2), busy(vrk::kQwpCmdCancelJob, 2)},
         2,
         2},
    };
    // The two closes look alike to the monitor, as no answer comes in either case. They differ in
    // what the printer did, which the monitor can learn only by asking.
    struct Close {
        const char* what;
        ReplyFault fault;
        bool carriedOut;  // what the fault did to the close on the printer
    };
    const Close closes[] = {
        {"close-job answer withheld", ReplyFault::kWithhold, true},
        {"close-job lost", ReplyFault::kLost, false},
    };
    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy});
    for (const Close& close : closes) {
        for (const Asking& asking : askings) {
            SCOPED_TRACE(std::string(close.what) + ", " + asking.what);
            PrinterConfig config;
            config.bufferCapacity = 70000;
            use(config);
            spooler = FakeSpooler{};
            context->startDocument(spooler);
            EXPECT_EQ(spool(job), 0u);
            const uint32_t id = context->printerJobId();
            ASSERT_NE(id, 0u);
            // By now the first flush has made the document's one media check, so the status read
            // faults queued below meet the reads that follow the close and not that check.
            printer->injectReplyFault(close.fault, vrk::kQwpCmdCloseJob);
            for (const Inject& inject : asking.faults) inject(*printer);
            uint32_t failure = 0;
            try {
                context->endDocument(spooler);
            } catch (const MonitorFailure& f) {
                failure = f.code;
            }
            EXPECT_EQ(failure, close.carriedOut ? 0u : kMonitorErrorGenFailure);
            EXPECT_FALSE(printer->openJobId()) << "a job left open";
            EXPECT_FALSE(context->documentStarted());
            ASSERT_NE(printer->findJob(id), nullptr);
            EXPECT_EQ(printer->findJob(id)->status,
                      close.carriedOut ? printersim::kJobCompleted : printersim::kJobCanceled);
            // A close that was carried out needs no cancel. For a lost one there is the cancel
            // that works plus one for each Busy answer before it: two Busy answers make three
            // requests.
            const uint32_t cancels = close.carriedOut ? 0 : 1 + asking.busyToCancel;
            EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob), cancels);
            // Each Busy answer was waited out for the printer's poll pause.
            const uint32_t busyAnswers =
                asking.busyToReads + (close.carriedOut ? 0 : asking.busyToCancel);
            // Counts pauses of the poll length alone, so waits of another length do not disturb
            // the sum. A lost close with two Busy reads and two Busy cancels gives 4; with the
            // answer withheld the cancel faults are never met and it gives 2.
            EXPECT_EQ(std::count(spooler.pauses.begin(), spooler.pauses.end(),
                                 PortJobContext::kBufferPollMillis),
                      static_cast<ptrdiff_t>(busyAnswers));
            printer->advance(1000000);
            if (close.carriedOut) {
                ASSERT_EQ(printer->printedPages().size(), 1u);
                EXPECT_EQ(printer->printedPages()[0].jobId, id);
                EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
            } else {
                EXPECT_TRUE(printer->printedPages().empty());
            }
        }
    }
}

// A printer that answers Busy to every status read after an unanswered close is
// given up as one that stops moving is, and the document ends failed: its job is
// cancelled by its id, as nothing tells whether the printer holds it open.
TEST_F(PortJobContextTest, AStatusReadAnsweredBusyForGoodEndsTheDocumentFailed) {
    using printersim::ReplyFault;
    for (const ReplyFault closeFault : {ReplyFault::kWithhold, ReplyFault::kLost}) {
        SCOPED_TRACE(closeFault == ReplyFault::kWithhold ? "close answer withheld" : "close lost");
        PrinterConfig config;
        config.bufferCapacity = 70000;
        use(config);
        spooler = FakeSpooler{};
        context->startDocument(spooler);
        EXPECT_EQ(spool(printersim::buildJob(200, 200, testImage(200, 200),
                                             {vrk::kMarkingMedia8x12Glossy})),
                  0u);
        const uint32_t id = context->printerJobId();
        printer->injectReplyFault(closeFault, vrk::kQwpCmdCloseJob);
        // A thousand is far more than the monitor will ask, so the Busy answers cannot run out and
        // the monitor has to give up by itself. They are queued after spooling, which leaves the
        // media check untouched.
        printer->injectReplyFault(ReplyFault::kProtocolError, vrk::kQwpCmdReadStatus, 1000,
                                  printersim::kCodeBusy);
        uint32_t failure = 0;
        try {
            context->endDocument(spooler);
        } catch (const MonitorFailure& f) {
            failure = f.code;
        }
        EXPECT_EQ(failure, kMonitorErrorGenFailure);
        // The media read of the first flush, then the 19 Busy answers of a printer
        // that keeps refusing, as many as a printer that stops moving gets.
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdReadStatus), 1u + 19u);
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob), 1u);
        EXPECT_FALSE(printer->openJobId()) << "a job left open";
        EXPECT_FALSE(context->documentStarted());
        ASSERT_NE(printer->findJob(id), nullptr);
        // The job's fate is checked only for the lost close. With the answer withheld the printer
        // had already carried the close out, so the cancel may come too late to stop the job.
        if (closeFault == ReplyFault::kLost) {
            EXPECT_EQ(printer->findJob(id)->status, printersim::kJobCanceled);
            EXPECT_TRUE(printer->printedPages().empty());
        }
    }
}

// A Busy answer is no answer, even one that comes with a whole job record: the
// printer did not read the job's status. Here the record of the Busy answer says
// the job was cancelled while the printer carried the close out and prints it.
TEST_F(PortJobContextTest, ABusyAnswerIsNotTakenForTheJobStatusItCarries) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    const Bytes image = testImage(200, 200);
    context->startDocument(spooler);
    EXPECT_EQ(spool(printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Glossy})), 0u);
    const uint32_t id = context->printerJobId();
    printer->injectReplyFault(printersim::ReplyFault::kWithhold, vrk::kQwpCmdCloseJob);
    bool busyGiven = false;
    // Takes the place of the responder the fixture attached: requests still go to the printer, but
    // the answer can be altered on its way back. The printer acts on each request as usual, so its
    // real state and the altered answer disagree.
    stream->setResponder([&](std::span<const uint8_t> written, vrk::LoopbackStream& s) {
        Bytes answer = printer->receive(written);
        constexpr size_t kHeader = 20;
        // Matches the command and the kind of status asked for, so media reads pass unaltered. The
        // size check comes first, as a shorter write has no such bytes.
        const bool jobStatusRead = written.size() >= 16 && written[4] == vrk::kQwpCmdReadStatus &&
                                   written[5] == vrk::kQwpStatusJob;
        // Only the first job status answer is altered, and only if it is long enough to hold a job
        // record after its header. The repeated read then gets the true status.
        if (jobStatusRead && !busyGiven && answer.size() >= kHeader + 14) {
            busyGiven = true;
            answer[9] = 1;  // retry severity
            answer[10] = 0x05;
            answer[11] = 0x01;
            // The trap itself: a monitor that read the record without looking at the error would
            // believe the job cancelled and report a printed document as failed.
            answer[kHeader + 4] = printersim::kJobCanceled;
        }
        s.queueInput(answer);
    });
    uint32_t failure = 0;
    try {
        context->endDocument(spooler);
    } catch (const MonitorFailure& f) {
        failure = f.code;
    }
    // Shows that the altered answer was really given; without it the test would pass even if the
    // monitor had never asked for the job's status.
    EXPECT_TRUE(busyGiven);
    EXPECT_EQ(failure, 0u);
    EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob), 0u);
    EXPECT_FALSE(printer->openJobId());
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].jobId, id);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// While spooling, a refused write can be repeated, but at the end no further write will come. The
// tail cannot be delivered later, so the printer job is cancelled and the end fails with the
// printer's reason.
TEST_F(PortJobContextTest, ATailThePrinterRefusesAtTheEndCancelsThePrinterJob) {
    struct Case {
        const char* what;
        uint32_t bufferCapacity;  // below the job: the printer job opens while spooling
    };
    // 0x17FFF0 is 1572848 bytes, well above the job's 120000 or so: the job is opened and written
    // within endDocument(). With 70000 the job is already open, and only the part after the first
    // 69632 bytes is refused.
    for (const Case& c : {Case{"small job, checked at the end", 0x17FFF0},
                          Case{"large job, last buffer-full", 70000}}) {
        SCOPED_TRACE(c.what);
        PrinterConfig config;
        config.bufferCapacity = c.bufferCapacity;
        use(config);
        spooler = FakeSpooler{};
        const Bytes job =
            printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
        context->startDocument(spooler);
        EXPECT_EQ(spool(job), 0u);
        printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdWriteData, 1,
                                  printersim::kCodePaperOut);
        try {
            context->endDocument(spooler);
            ADD_FAILURE() << "the end of an undelivered document succeeded";
        } catch (const MonitorFailure& failure) {
            EXPECT_EQ(failure.code, kMonitorErrorOutOfPaper);
        }
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCloseJob), 0u);
        EXPECT_EQ(countOf(requests(), vrk::kQwpCmdCancelJob), 1u);
        ASSERT_NE(printer->findJob(1), nullptr);
        EXPECT_EQ(printer->findJob(1)->status, printersim::kJobCanceled);
        EXPECT_TRUE(printer->printedPages().empty());
        EXPECT_FALSE(context->documentStarted());
    }
}

// The buffer size comes from a number the printer sends, so it needs an upper limit before memory
// is set aside for it. The second claim lies just below the 32-bit limit, where adding as little
// as 16 would wrap round to 0.
TEST_F(PortJobContextTest, TheJobBufferIsCappedWhateverThePrinterClaims) {
    for (const uint32_t claim : {1u << 30, 0xFFFFFFF0u}) {
        SCOPED_TRACE(claim);
        PrinterConfig config;
        config.bufferCapacity = claim;
        use(config);
        spooler = FakeSpooler{};
        const Bytes image = testImage(60, 40);
        context->startDocument(spooler);
        EXPECT_EQ(context->jobBufferSize(), PortJobContext::kMaxJobBuffer);
        // The capped buffer must still work as a buffer: the small job goes through it and prints.
        EXPECT_EQ(spool(printersim::buildJob(60, 40, image, {vrk::kMarkingMedia8x12Glossy})), 0u);
        context->endDocument(spooler);
        ASSERT_EQ(printer->printedPages().size(), 1u);
        EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
    }
}

// The family follows the installed media code: 6 and 7 give family 2, and 3 gives family 1.
// Outside a document each question goes to the printer, so a change of media shows at once.
TEST_F(PortJobContextTest, PrinterDataAnswers) {
    PrinterConfig config;
    config.serialNumber = "QX410-0042";
    config.mediaCode = 6;
    use(config);
    EXPECT_EQ(context->serialNumber(), "QX410-0042");
    EXPECT_EQ(context->mediaFamily(), 2);
    printer->setInstalledMedia(3, 3);
    EXPECT_EQ(context->mediaFamily(), 1);

    // While a document runs: no serial number, and the media family last read.
    context->startDocument(spooler);
    // Changed behind the running document's back. The answer below must still be the old family,
    // which shows that the printer is not asked while the port is carrying a job.
    printer->setInstalledMedia(3, 7);
    try {
        context->serialNumber();
        ADD_FAILURE() << "answered during a document";
    } catch (const MonitorFailure& failure) {
        EXPECT_EQ(failure.code, kMonitorErrorBusy);
    }
    EXPECT_EQ(context->mediaFamily(), 1);
    // A document that received no bytes ends without a failure, unlike one with a single
    // unreadable byte, and the next question reaches the printer again.
    context->endDocument(spooler);
    EXPECT_EQ(context->mediaFamily(), 2);
}

// The two questions fail differently: the media family has a value for "unknown", 0, and does not
// throw, while the serial number has none and fails with a general error.
TEST_F(PortJobContextTest, AnUnreachablePrinterAnswersNoMediaAndNoSerialNumber) {
    use(PrinterConfig{});
    printer->unplug();
    EXPECT_EQ(context->mediaFamily(), 0);
    try {
        context->serialNumber();
        ADD_FAILURE() << "answered";
    } catch (const MonitorFailure& failure) {
        EXPECT_EQ(failure.code, kMonitorErrorGenFailure);
    }
    // The port is usable again once the printer answers.
    printer->plug();
    // The earlier failures leave nothing behind: the same context answers again without being
    // rebuilt.
    EXPECT_EQ(context->mediaFamily(), 1);
}

}  // namespace
