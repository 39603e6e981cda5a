#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "printer-sim/tests/SimTestFixture.h"

namespace printersim {
namespace {

TEST(SimulatedPrinterWire, AnswersWithTheFullResponseHeader) {
    SimulatedPrinter printer;
    const Bytes answer = printer.receive(request(0x01, 0, 0, 0, 4));
    const Bytes expected{'Q',  'W',  'P',  '1',  0x01, 0x00, 0x00, 0x00,  // echo
                         0x00, 0x00, 0x00, 0x00,                          // flags, severity, status
                         0x00, 0x00, 0x00, 0x00,  // state, condition, progress
                         0x00, 0x00, 0x00, 0x04,  // data length
                         0x00, 0x17, 0xFF, 0xF0};
    EXPECT_EQ(answer, expected);
}

TEST(SimulatedPrinterWire, ReassemblesRequestsFromWritesOfAnySize) {
    SimulatedPrinter printer;
    // Two requests, the second with data, delivered one byte at a time.
    Bytes both = request(0x10, 0, 0, 0, 4);
    const Bytes write = request(0x00, 0, 0, 0, 0, Bytes(40, 0xAB));
    both.insert(both.end(), write.begin(), write.end());
    Bytes answers;
    for (size_t i = 0; i < both.size(); ++i) {
        const Bytes part = printer.receive(std::span<const uint8_t>(&both[i], 1));
        // Answers come only when a request is complete.
        EXPECT_TRUE(part.empty() || i == 15 || i == both.size() - 1) << i;
        answers.insert(answers.end(), part.begin(), part.end());
    }
    ASSERT_EQ(answers.size(), 24u + 20u);
    EXPECT_EQ(answers[24 + 4], 0x00);  // the write-data answer
    EXPECT_EQ(statusOf(Bytes(answers.begin() + 24, answers.end())), 0u);
    EXPECT_EQ(printer.findJob(1)->data, Bytes(40, 0xAB));
    // One exchange each, however many writes carried them.
    EXPECT_EQ(printer.requestsTaken(), (std::map<uint8_t, uint64_t>{{0x00, 1}, {0x10, 1}}));
    // And both in one write.
    SimulatedPrinter other;
    EXPECT_EQ(other.receive(both), answers);
}

TEST(SimulatedPrinterWire, RefusesABrokenHeaderAndDropsWhatFollows) {
    SimulatedPrinter printer;
    Bytes broken = request(0x01, 0, 0, 0, 4);
    broken[3] = '2';
    broken.insert(broken.end(), {1, 2, 3});
    const Bytes answer = printer.receive(broken);
    ASSERT_EQ(answer.size(), 20u);
    EXPECT_EQ(statusOf(answer), kCodeInvalidHeaderId);
    EXPECT_EQ(answer[9] & 0x0F, 2);
    EXPECT_EQ(printer.pendingRequestBytes(), 0u);
    // The next good request is answered normally; only it counts as a request taken.
    EXPECT_EQ(statusOf(printer.receive(request(0x01, 0, 0, 0, 4))), 0u);
    EXPECT_EQ(printer.requestsTaken(), (std::map<uint8_t, uint64_t>{{0x01, 1}}));
}

TEST(SimulatedPrinterWire, StatusCodesAndSeveritiesOfRefusedCommands) {
    struct Case {
        const char* what;
        Bytes request;
        uint16_t status;
        uint8_t severity;
    };
    const Case cases[] = {
        {"unknown command", request(0x1F, 0, 0, 0, 0), kCodeUnsupportedCmd, 2},
        {"unknown status kind", request(0x06, 0x07, 0, 0, 64), kCodeUnsupportedSubCmd, 2},
        {"close without a job", request(0x11, 0, 0, 0, 0), kCodeJobNotOpen, 2},
        {"write without a job", request(0x00, 0, 0, 0, 0, Bytes(4)), kCodeJobNotOpen, 2},
        {"cancel of an unknown id", request(0x12, 1, 0, 0, 0, {0, 0, 0, 9}), kCodeInvalidJobId, 2},
        {"reply larger than the host takes", request(0x13, 0, 0, 0, 255), kCodeResponseTooLarge, 2},
        {"history kind 4", request(0x0C, 4, 0, 0, 512), kCodeUnsupportedSubCmd, 2},
        {"test print 14", request(0x82, 0, 14, 0, 4, {0, 1}), kCodeBadParam1, 2},
        {"diag get of a set-only item", request(0x81, 26, 0, 0, 16), kCodeUnsupportedSubCmd, 2},
    };
    for (const Case& c : cases) {
        SimulatedPrinter printer;
        const Bytes answer = printer.receive(c.request);
        ASSERT_GE(answer.size(), 20u) << c.what;
        EXPECT_EQ(statusOf(answer), c.status) << c.what;
        EXPECT_EQ(answer[9] & 0x0F, c.severity) << c.what;
        EXPECT_EQ(answer.size(), 20u) << c.what;  // a refusal carries no data
    }
}

// A request not whole the stall time after its first byte (its host died while
// writing it) is ended: answered with 0xFF04 (0xFF03 for a header cut short) as an
// answer due now, dropped, and kept out of the error histories. A request that
// announces data is given a millisecond more per kilobyte of it.
TEST(SimulatedPrinterWire, ARequestNotWholeInTimeIsEndedCountedFromItsFirstByte) {
    const uint32_t stall = kDefaultRequestStallMillis;
    ASSERT_GE(stall, 1000u);  // longer than any pause of a host still writing
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.receive(request(0x10, 0, 0, 0, 4)).size() == 24u);
    const Bytes write = request(0x00, 0x01, 0x02, 0x03, 0, Bytes(10000, 0x5A));
    const uint32_t allowed = stall + 10000 / 1024;
    EXPECT_TRUE(printer.receive(std::span(write).first(4096)).empty());
    // Bytes that keep coming do not put it off: the next host writes too, with a
    // read time-out that may be shorter than the stall time.
    printer.advance(allowed - 2);
    EXPECT_TRUE(printer.receive(std::span(write).subspan(4096, 4096)).empty());
    printer.advance(1);
    EXPECT_TRUE(printer.takeDueAnswers().empty());
    EXPECT_EQ(printer.pendingRequestBytes(), 8192u);
    printer.advance(1);
    const Bytes ended = printer.takeDueAnswers();
    ASSERT_EQ(ended.size(), 20u);
    EXPECT_EQ(statusOf(ended), kCodeProtocolDataShort);
    EXPECT_EQ(Bytes(ended.begin() + 4, ended.begin() + 8), (Bytes{0x00, 0x01, 0x02, 0x03}));
    EXPECT_EQ(ended[19], 0);  // no data
    EXPECT_EQ(printer.pendingRequestBytes(), 0u);
    EXPECT_EQ(printer.stalledRequests(), 1u);
    EXPECT_NE(
        printer.eventLogText().find(
            "Request 0x00 ended, not whole 3009 ms after its first byte: 8176 of its 10000 data "
            "bytes came (FF04)"),
        std::string::npos)
        << printer.eventLogText();
    // The job keeps none of it and stays open; the requests counted are whole ones.
    EXPECT_TRUE(printer.findJob(1)->data.empty());
    EXPECT_EQ(printer.openJobId(), 1u);
    EXPECT_EQ(printer.requestsTaken(), (std::map<uint8_t, uint64_t>{{0x10, 1}}));
    // Nothing for the error histories: the printer did nothing wrong.
    for (uint8_t history : {1, 2, 3}) {
        const Bytes answer = printer.receive(request(0x0C, history, 0, 0, 512));
        ASSERT_EQ(answer.size(), 20u + 512u);
        EXPECT_EQ(Bytes(answer.begin() + 20, answer.end()), Bytes(512, 0)) << int{history};
    }

    // A header cut short.
    EXPECT_TRUE(printer.receive(std::span(write).first(9)).empty());
    printer.advance(stall);
    const Bytes cut = printer.takeDueAnswers();
    ASSERT_EQ(cut.size(), 20u);
    EXPECT_EQ(statusOf(cut), kCodeProtocolHeaderShort);
    EXPECT_EQ(cut[4], 0x00);
    EXPECT_EQ(cut[5], 0x01);
    EXPECT_EQ(printer.receive(request(0x01, 0, 0, 0, 4)).size(), 24u);

    // An idle line is no stalled request, and 0 turns the stall off.
    printer.advance(10 * stall);
    EXPECT_TRUE(printer.takeDueAnswers().empty());
    PrinterConfig patient;
    patient.requestStallMillis = 0;
    SimulatedPrinter waiting(patient);
    EXPECT_TRUE(waiting.receive(std::span(write).first(100)).empty());
    waiting.advance(24 * 3600 * 1000);
    EXPECT_TRUE(waiting.takeDueAnswers().empty());
    EXPECT_EQ(waiting.pendingRequestBytes(), 100u);
}

// Behind an answer held late, the ended request's answer waits its turn.
TEST(SimulatedPrinterWire, AnEndedRequestIsAnsweredInOrder) {
    SimulatedPrinter printer;
    printer.injectLateAnswer(5000, 0x01);
    EXPECT_TRUE(printer.receive(request(0x01, 0, 0, 0, 4)).empty());
    const Bytes status = request(0x06, 0, 0, 0, 0, Bytes(8, 0));
    EXPECT_TRUE(printer.receive(std::span(status).first(20)).empty());
    printer.advance(kDefaultRequestStallMillis);
    EXPECT_TRUE(printer.takeDueAnswers().empty());
    printer.advance(5000);
    const Bytes both = printer.takeDueAnswers();
    ASSERT_EQ(both.size(), 24u + 20u);
    EXPECT_EQ(both[4], 0x01);
    EXPECT_EQ(statusOf(Bytes(both.begin() + 24, both.end())), kCodeProtocolDataShort);
}

using SimulatedPrinterCommands = SimPrinterTest;

// A host that died in the middle of a write-data request, and the next host: its
// first request is taken as the rest of the dead one's until the printer ends that
// one; then the project's QWP client gets back in step by itself, and no byte of
// the dead request or of the new host's reaches the job.
TEST_F(SimulatedPrinterCommands, TheNextHostGetsInStepAfterOneThatDiedMidRequest) {
    uint32_t jobId = 0;
    client.openJob(jobId, record);
    const Bytes write = request(0x00, 0, 0, 0, 0, Bytes(100000, 0x77));
    EXPECT_TRUE(printer->receive(std::span(write).first(3 * 4096)).empty());
    // The dead host's line is gone; the next host opens the printer.
    stream.open("Loopback");
    uint32_t room = 0;
    client.getInputBufferSize(room, record, error);
    EXPECT_EQ(error.errorID(), vrk::kQwpErrNoTransfer);  // its request went into the dead one
    printer->advance(kDefaultRequestStallMillis + 100000 / 1024);
    client.getInputBufferSize(room, record, error);
    EXPECT_EQ(error.errorID(), 0u);
    EXPECT_EQ(room, printer->config().bufferCapacity);
    EXPECT_EQ(printer->stalledRequests(), 1u);
    EXPECT_TRUE(printer->findJob(jobId)->data.empty());
    client.cancelJob(1, jobId, record);
    EXPECT_EQ(printer->findJob(jobId)->status, kJobCanceled);
}

TEST_F(SimulatedPrinterCommands, FreeBufferShrinksByUndrainedDataAndRefusesOverflow) {
    PrinterConfig config;
    config.bufferCapacity = 1000;
    config.drainBytesPerSecond = 500;
    use(config);
    uint32_t jobId = 0, room = 0;
    client.openJob(jobId, record);
    client.writeData(Bytes(600, 1), record);
    client.getInputBufferSize(room, record);
    EXPECT_EQ(room, 400u);

    client.writeData(Bytes(401, 1), record, error);
    EXPECT_EQ(error.errorID(), kCodeInputBufferFull);
    EXPECT_EQ(error.severity(), vrk::Error::kSevRetry);

    printer->advance(1000);  // 500 bytes taken in
    client.getInputBufferSize(room, record);
    EXPECT_EQ(room, 900u);
    EXPECT_EQ(printer->findJob(jobId)->data.size(), 600u);
}

TEST_F(SimulatedPrinterCommands, ScriptedFreeBufferAnswersComeFirstWithTheirProgress) {
    printer->scriptFreeBuffer({{0, std::nullopt}, {0, 3}, {0, 4}, {512, std::nullopt}});
    const std::pair<uint32_t, uint8_t> expected[] = {
        {0, 0}, {0, 3}, {0, 4}, {512, 0}, {0x17FFF0, 0}};
    for (const auto& [bytes, progress] : expected) {
        uint32_t room = 1;
        client.getInputBufferSize(room, record);
        EXPECT_EQ(room, bytes);
        EXPECT_EQ(record.conditionLow, progress);
    }
}

TEST_F(SimulatedPrinterCommands, OneJobOpenAtATime) {
    uint32_t first = 0, second = 0;
    client.openJob(first, record);
    EXPECT_EQ(first, 1u);
    client.openJob(second, record, error);
    EXPECT_EQ(error.errorID(), kCodeJobAlreadyOpen);
    client.closeJob(record);
    client.closeJob(record, error);
    EXPECT_EQ(error.errorID(), kCodeJobNotOpen);
    EXPECT_EQ(error.severity(), vrk::Error::kSevUser);
    client.openJob(second, record);
    EXPECT_EQ(second, 2u);
}

TEST_F(SimulatedPrinterCommands, CancelInItsThreeForms) {
    uint32_t a = 0, b = 0, c = 0;
    PrinterConfig config;
    config.phaseMillis = 100;  // jobs stay in the queue while the test looks
    use(config);
    const Bytes image = testImage(4, 2);
    const Bytes job = buildJob(4, 2, image);
    a = sendJob(job);
    b = sendJob(job);
    client.openJob(c, record);

    client.cancelJob(0, 0, record);  // the open job
    EXPECT_EQ(printer->findJob(c)->status, kJobCanceled);
    EXPECT_FALSE(printer->openJobId());
    client.cancelJob(1, b, record);  // by id
    EXPECT_EQ(printer->findJob(b)->status, kJobCanceled);
    EXPECT_EQ(printer->findJob(a)->status, kJobPrinting);
    client.cancelJob(1, b, record, error);  // a finished job is no longer cancellable
    EXPECT_EQ(error.errorID(), kCodeInvalidJobId);
    client.cancelJob(2, 0, record);  // everything
    EXPECT_EQ(printer->findJob(a)->status, kJobCanceled);
    client.cancelJob(0, 0, record, error);
    EXPECT_EQ(error.errorID(), kCodeJobNotOpen);
}

TEST_F(SimulatedPrinterCommands, MediaSensorAndProductReplies) {
    PrinterConfig config;
    config.ribbonCode = 4;
    config.mediaCode = 6;
    config.ribbonRemaining = 1000;
    config.paperRemaining = 700;
    config.serialNumber = "SN0042";
    use(config);

    uint8_t media[16] = {};
    uint32_t read = 0;
    client.readStatus(vrk::kQwpStatusMedia, media, 16, read, record);
    ASSERT_EQ(read, 16u);
    // Host order after the client's conversion: ribbon, media, two spare, ribbon and paper left.
    EXPECT_EQ(hostAt<uint16_t>(media), 4);
    EXPECT_EQ(hostAt<uint16_t>(media + 2), 6);
    EXPECT_EQ(hostAt<uint32_t>(media + 8), 1000u);
    EXPECT_EQ(hostAt<uint32_t>(media + 12), 700u);

    printer->setCoverOpen(true);
    uint8_t sensors[8] = {};
    client.readStatus(vrk::kQwpStatusSensor, sensors, 8, read, record, error);
    EXPECT_EQ(error.errorID(), kCodeDoorOpen);  // the status word carries the condition
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(sensors[0] & 0x02, 0x02);
    EXPECT_EQ(sensors[2] & 0x04, 0x04);

    std::vector<uint8_t> standard, specific;
    client.readProductID(0, standard, record);
    client.readProductID(0x80, specific, record);
    ASSERT_EQ(standard.size(), 256u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&standard[128]), "SN0042");
    EXPECT_STREQ(reinterpret_cast<const char*>(&standard[192]), "1.04.0");
    ASSERT_EQ(specific.size(), 60u);
    EXPECT_EQ(std::string(specific.begin() + 12, specific.begin() + 21), "BOOT 1.00");
}

TEST_F(SimulatedPrinterCommands, EventLogIsCrLfLinesAndNewestFitWhenCut) {
    printer->setCoverOpen(true);
    printer->setCoverOpen(false);
    std::vector<uint8_t> log;
    client.readEventLog(log, record);
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Cover opened\r\n"), std::string::npos);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text, printer->eventLogText());

    uint8_t small[40] = {};
    uint32_t read = 0;
    client.readEventLog(small, sizeof small, read, record);
    const std::string cut(small, small + read);
    EXPECT_EQ(cut.find("Cover closed"), 9u);  // just the newest line
}

TEST_F(SimulatedPrinterCommands, ErrorHistoryRecordsFaultsAndClears) {
    printer->setPaperOut(true);
    sendJob(buildJob(2, 2, testImage(2, 2)));
    std::vector<uint8_t> user;
    client.readErrorHistory(1, user, record);
    ASSERT_EQ(user.size(), 512u);
    EXPECT_EQ(user[1], 0x20);  // code, high byte first
    EXPECT_EQ(user[2], 0x02);
    EXPECT_EQ(user[16 + 2], 0);  // only one record

    client.clear(5, record);
    client.readErrorHistory(1, user, record);
    EXPECT_EQ(user, std::vector<uint8_t>(512, 0));
    std::vector<uint8_t> service;
    client.readErrorHistory(2, service, record);
    EXPECT_EQ(service[2], 0x02);  // the service history keeps it
}

TEST_F(SimulatedPrinterCommands, ResetInitialisesForAWhile) {
    PrinterConfig config;
    config.initialiseMillis = 3000;
    use(config);
    client.resetDevice(1, record);
    std::vector<uint8_t> none;
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterInitializing);
    uint32_t room = 1, jobId = 0;
    client.getInputBufferSize(room, record);
    EXPECT_EQ(room, 0u);
    client.openJob(jobId, record, error);
    EXPECT_EQ(error.errorID(), kCodeBusy);

    printer->advance(3000);
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterIdle);
}

TEST_F(SimulatedPrinterCommands, DiagnosticItemsKeepWhatIsSet) {
    const char serial[] = "NEWSERIAL7";
    client.diagSet(vrk::kQwpItemSerialNumbers, 0, 0, reinterpret_cast<const uint8_t*>(serial),
                   sizeof serial, record);
    char readSerial[65] = {};
    uint32_t read = 0;
    client.diagGet(vrk::kQwpItemSerialNumbers, 0, 0, reinterpret_cast<uint8_t*>(readSerial), 65,
                   read, record);
    EXPECT_STREQ(readSerial, "NEWSERIAL7");
    EXPECT_NE(printer->config().deviceId().find("SN:NEWSERIAL7;"), std::string::npos);

    const uint32_t counters[5] = {10, 20, 30, 40, 50};
    client.diagSet(vrk::kQwpItemCounterVals, 0, 0, reinterpret_cast<const uint8_t*>(counters), 20,
                   record);
    uint32_t back[5] = {};
    client.diagGet(vrk::kQwpItemCounterVals, 0, 0, reinterpret_cast<uint8_t*>(back), 20, read,
                   record);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 5), std::vector<uint32_t>(counters, counters + 5));

    std::vector<uint16_t> table(1024);
    client.diagGet(vrk::kQwpItemCT, 0, 1, reinterpret_cast<uint8_t*>(table.data()), 2048, read,
                   record);
    EXPECT_EQ(read, 2048u);
    EXPECT_EQ(table[255], 0xFFFF);  // factory table: identity curves
    table[3] = 1234;
    client.diagSet(vrk::kQwpItemCT, 0, 2, reinterpret_cast<const uint8_t*>(table.data()), 2048,
                   record);
    std::vector<uint16_t> slot2(1024);
    client.diagGet(vrk::kQwpItemCT, 0, 2, reinterpret_cast<uint8_t*>(slot2.data()), 2048, read,
                   record);
    EXPECT_EQ(slot2, table);

    const uint8_t matte[2] = {0, 9};
    client.diagSet(vrk::kQwpItemMatteLevel, 0, 0, matte, 2, record);
    uint8_t matteBack[2] = {};
    client.diagGet(vrk::kQwpItemMatteLevel, 0, 0, matteBack, 2, read, record);
    EXPECT_EQ(matteBack[1], 9);

    const uint8_t cut[6] = {1, 0, 0, 0, 0x84, 0x03};  // one cut of 900 dots
    client.diagSet(vrk::kQwpItemCutTest, 0, 0, cut, 6, record);
    EXPECT_EQ(printer->counters().cutterActuations, 11u);
}

TEST_F(SimulatedPrinterCommands, MechanismTestsKeepTheCommandStatusBusy) {
    PrinterConfig config;
    config.busyMillis = 2000;
    use(config);
    const uint8_t stage[3] = {0, 1, 0};
    client.diagSet(vrk::kQwpItemStageMedia, 0, 0, stage, 3, record);
    uint8_t status[8] = {};
    uint32_t read = 0;
    client.readStatus(vrk::kQwpStatusCommand, status, 8, read, record);
    EXPECT_NE(status[4], 0);
    client.diagSet(vrk::kQwpItemStageMedia, 0, 0, stage, 3, record, error);
    EXPECT_EQ(error.errorID(), kCodeBusy);
    printer->advance(2000);
    client.readStatus(vrk::kQwpStatusCommand, status, 8, read, record);
    EXPECT_EQ(status[4], 0);
}

TEST_F(SimulatedPrinterCommands, SensorsFollowRibbonAdvanceParkAndEject) {
    PrinterConfig config;
    config.busyMillis = 1000;
    use(config);
    auto sensors = [&] {
        std::vector<uint8_t> bytes(8);
        uint32_t read = 0;
        client.readStatus(vrk::kQwpStatusSensor, bytes.data(), 8, read, record);
        return bytes;
    };
    for (uint8_t panel : {2, 0, 3, 1}) {
        client.diagSet(vrk::kQwpItemMotorControl, 5, panel, nullptr, 0, record);
        printer->advance(999);
        EXPECT_NE(sensors()[4], panel) << "before the advance ends";
        printer->advance(1);
        EXPECT_EQ(sensors()[4], panel);
    }
    client.diagSet(vrk::kQwpItemMotorControl, 9, 0, nullptr, 0, record);
    printer->advance(1000);
    EXPECT_EQ(sensors()[5], 3);  // parked
    client.diagSet(vrk::kQwpItemEjectAndCut, 0, 0, nullptr, 0, record);
    EXPECT_EQ(sensors()[5], 0);
    EXPECT_FALSE(printer->commandBusy()) << "the next sheet may be staged at once";
    client.diagSet(vrk::kQwpItemMotorControl, 1, 2, nullptr, 0, record);  // a cam test
    printer->advance(1000);
    EXPECT_EQ(sensors()[4], 1);
    EXPECT_EQ(sensors()[5], 0);
}

TEST_F(SimulatedPrinterCommands, CutterBitsTurnOverOncePerCut) {
    PrinterConfig config;
    config.cutMillis = 1000;
    use(config);
    auto cutterBits = [&] {
        uint8_t bytes[8] = {};
        uint32_t read = 0;
        client.readStatus(vrk::kQwpStatusSensor, bytes, 8, read, record);
        return bytes[2] & 0x03;
    };
    const uint8_t before = cutterBits();
    EXPECT_EQ(cutterBits(), before) << "no cut test, no change";
    const uint8_t cut[6] = {3, 0, 0, 0, 0x58, 0x02};  // three cuts of 600 dots
    client.diagSet(vrk::kQwpItemCutTest, 0, 0, cut, 6, record);
    uint8_t seen = before;
    std::vector<int> turnsPerRead;
    for (int read = 0; read < 8; ++read) {
        printer->advance(500);
        const uint8_t bits = cutterBits();
        EXPECT_TRUE((bits ^ seen) == 0 || (bits ^ seen) == 0x03) << "both bits turn together";
        turnsPerRead.push_back(bits != seen);
        seen = bits;
    }
    EXPECT_EQ(turnsPerRead, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(printer->cutsDone(), 3u);
    EXPECT_EQ(printer->counters().cutterActuations, 3u);

    // Cuts done while nobody looked still show one per read, after the first
    // read, which finds the blade as it was.
    client.diagSet(vrk::kQwpItemCutTest, 0, 0, cut, 6, record);
    printer->advance(10000);
    std::vector<int> turns;
    for (int read = 0; read < 5; ++read) {
        const uint8_t bits = cutterBits();
        turns.push_back(bits != seen);
        seen = bits;
    }
    EXPECT_EQ(turns, (std::vector<int>{0, 1, 1, 1, 0}));
}

// A diagnostic set as the service program sends it, and how it then waits for the
// printer before it sends its next command.
enum class HostWait {
    kNone,           // a setting, or eject and cut: the next command follows at once
    kCommandStatus,  // 50 ms, then the command status every 500 ms until it is not busy
    kRibbonPanel,    // the sensors every 500 ms until the panel asked for is under the head
    kParked,         // 1 s, then the sensors every 500 ms until the media reads parked
    kCuts,           // 50 ms, a first sensor read, then one every 200 ms until every cut showed
};

struct DiagCommand {
    uint32_t item = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;  // in the host's byte order, as the client takes it
    HostWait wait = HostWait::kNone;
};

const DiagCommand kHeatOff{vrk::kQwpItemHeadHeatingMode, 0, 0, {}, HostWait::kNone};
const DiagCommand kHeadTemperature{vrk::kQwpItemHeadTemp, 0, 0, {0x2C, 0x01}, HostWait::kNone};
const DiagCommand kFanOn{vrk::kQwpItemMotorControl, 3, 1, {}, HostWait::kCommandStatus};
const DiagCommand kFanOff{vrk::kQwpItemMotorControl, 3, 0, {}, HostWait::kCommandStatus};
const DiagCommand kStage{vrk::kQwpItemStageMedia, 0, 0, {0, 1, 0}, HostWait::kCommandStatus};
const DiagCommand kEjectAndCut{vrk::kQwpItemEjectAndCut, 0, 0, {}, HostWait::kNone};
// Three cuts of 600 dots.
const DiagCommand kThreeCuts{vrk::kQwpItemCutTest, 0, 0, {3, 0, 0, 0, 0x58, 0x02}, HostWait::kCuts};
const DiagCommand kPark{vrk::kQwpItemMotorControl, 9, 0, {}, HostWait::kParked};
DiagCommand RibbonAdvanceTo(uint8_t panel) {
    return {vrk::kQwpItemMotorControl, 5, panel, {}, HostWait::kRibbonPanel};
}

bool StartsAnAction(const DiagCommand& command) {
    return command.item == vrk::kQwpItemMotorControl || command.item == vrk::kQwpItemStageMedia ||
           command.item == vrk::kQwpItemEjectAndCut || command.item == vrk::kQwpItemCutTest;
}

// Every command whose end the program waits out (or does not wait for) leaves the
// printer ready for the next one: none is refused with Busy. The actions last as
// long as printer-sim.exe makes them with scripts/sim's phase=300 (1.8 s), a cut
// 400 ms.
TEST_F(SimulatedPrinterCommands, TheNextCommandIsTakenOnceTheHostsWaitIsOver) {
    struct Row {
        const char* what;
        std::vector<DiagCommand> before;  // sent and waited out first
        DiagCommand command;
        bool busyAtOnce;  // the command status reads busy right after the command
        DiagCommand next;
    };
    const std::vector<Row> rows{
        {"heat off, then the fan", {}, kHeatOff, false, kFanOn},
        {"the head temperature, then the fan", {}, kHeadTemperature, false, kFanOn},
        {"fan on, then fan off", {}, kFanOn, true, kFanOff},
        {"stage, then eject and cut", {}, kStage, true, kEjectAndCut},
        {"eject and cut, then stage", {}, kEjectAndCut, false, kStage},
        {"a cut test, then eject and cut", {}, kThreeCuts, true, kEjectAndCut},
        {"a ribbon advance, then the next", {}, RibbonAdvanceTo(1), true, RibbonAdvanceTo(2)},
        {"a ribbon advance to the panel under the head",
         {RibbonAdvanceTo(2)},
         RibbonAdvanceTo(2),
         false,
         RibbonAdvanceTo(0)},
        {"a park while parked", {kPark}, kPark, false, kStage},
    };
    constexpr uint32_t kGiveUpMs = 30000;  // the program's own time-out for a mechanism command
    PrinterConfig config;
    config.busyMillis = 1800;
    config.cutMillis = 400;

    auto send = [&](const DiagCommand& command) {
        error.clear();
        client.diagSet(command.item, command.p1, command.p2,
                       command.data.empty() ? nullptr : command.data.data(),
                       static_cast<uint32_t>(command.data.size()), record, error);
        return error.errorID();
    };
    auto sensors = [&] {
        std::array<uint8_t, 8> bytes{};
        uint32_t read = 0;
        client.readStatus(vrk::kQwpStatusSensor, bytes.data(), 8, read, record);
        return bytes;
    };
    auto commandBusy = [&] {
        uint8_t status[8] = {};
        uint32_t read = 0;
        client.readStatus(vrk::kQwpStatusCommand, status, 8, read, record);
        return status[4] != 0;
    };
    // The program's wait on the printer's clock; false when it would time out.
    auto waitOut = [&](const DiagCommand& command) {
        uint32_t waited = 0;
        auto sleep = [&](uint32_t millis) {
            printer->advance(millis);
            waited += millis;
        };
        switch (command.wait) {
            case HostWait::kNone:
                return true;
            case HostWait::kCommandStatus:
                for (sleep(50); waited <= kGiveUpMs; sleep(500))
                    if (!commandBusy()) return true;
                return false;
            case HostWait::kRibbonPanel:
                while (waited <= kGiveUpMs) {
                    sleep(500);
                    if (sensors()[4] == command.p2) return true;
                }
                return false;
            case HostWait::kParked:
                sleep(1000);
                while (waited <= kGiveUpMs) {
                    sleep(500);
                    if (sensors()[5] == 3) return true;
                }
                return false;
            case HostWait::kCuts: {
                sleep(50);
                uint8_t blade = sensors()[2] & 0x03;
                uint32_t cuts = 0;
                while (waited <= kGiveUpMs) {
                    sleep(200);
                    const uint8_t now = sensors()[2] & 0x03;
                    cuts += (now ^ blade) == 0x03 ? 1 : 0;
                    blade = now;
                    if (cuts >= command.data[0]) return true;
                }
                return false;
            }
        }
        return false;
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        use(config);
        for (const DiagCommand& before : row.before) {
            ASSERT_EQ(send(before), 0u);
            ASSERT_TRUE(waitOut(before));
        }
        printer->takeNewEvents();
        ASSERT_EQ(send(row.command), 0u);
        EXPECT_EQ(commandBusy(), row.busyAtOnce);
        EXPECT_TRUE(waitOut(row.command)) << "the program's wait timed out";
        const std::vector<std::string> events = printer->takeNewEvents();
        const std::string action = "Mechanism test item " + std::to_string(row.command.item);
        const bool over = std::any_of(events.begin(), events.end(), [&](const std::string& line) {
            return line.ends_with(action + " over");
        });
        EXPECT_EQ(over, StartsAnAction(row.command)) << "the action's end in the event log";
        EXPECT_EQ(send(row.next), 0u) << "0x0501 is Busy";
    }
}

TEST_F(SimulatedPrinterCommands, FirmwareDownloadIsBusyThenRestartsSilentlyThenInitialises) {
    PrinterConfig config;
    config.busyMillis = 1000;
    config.restartMillis = 2000;
    config.initialiseMillis = 1000;
    use(config);
    const Bytes firmware(5000, 0x5A);
    client.diagSet(vrk::kQwpItemUpgradeFirmware, 0, 0, firmware.data(), 5000, record);
    uint8_t status[8] = {};
    uint32_t read = 0;
    client.readStatus(vrk::kQwpStatusCommand, status, 8, read, record);
    EXPECT_NE(status[4], 0);

    printer->advance(1000);  // busy phase over: the printer restarts and answers nothing
    client.readStatus(vrk::kQwpStatusCommand, status, 8, read, record, error);
    EXPECT_EQ(error.errorID(), vrk::kQwpErrNoTransfer);

    printer->advance(2000);
    stream.open("Loopback");  // the host reopens after the silence
    std::vector<uint8_t> none;
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterInitializing);
    uint8_t update[4] = {};
    client.readStatus(vrk::kQwpStatusFirmwareUpdate, update, 4, read, record);
    EXPECT_EQ(hostAt<uint16_t>(update), 2);  // done
    printer->advance(1000);
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterIdle);
    EXPECT_EQ(printer->firmwareUpdates(), 1u);

    client.diagSet(vrk::kQwpItemUpgradeFirmware, 0, 0, nullptr, 0, record, error);
    EXPECT_EQ(error.errorID(), kCodeIncompatibleUpgrade);
}

TEST(SimulatedPrinterWire, InstantFirmwareRestartDropsTheRequestAndKeepsAnswering) {
    // With instant durations the restart happens while the download request is
    // still being handled; the printer must drop it cleanly and answer afterwards.
    SimulatedPrinter printer;
    Bytes download = request(0x80, 20, 0, 0, 0, Bytes(3000, 0x5A));
    const Bytes status = request(0x06, 0, 0, 0, 0);
    download.insert(download.end(), status.begin(), status.end());
    const Bytes answers = printer.receive(download);
    ASSERT_EQ(answers.size(), 20u);  // the download's answer; the rest was lost in the restart
    EXPECT_EQ(statusOf(answers), kCodeOK);
    EXPECT_EQ(printer.firmwareUpdates(), 1u);
    EXPECT_EQ(printer.pendingRequestBytes(), 0u);
    EXPECT_EQ(printer.receive(status).size(), 20u);
}

TEST_F(SimulatedPrinterCommands, TestPrintQueuesAPatternJob) {
    uint32_t jobId = 0;
    client.testPrint(1, 2, jobId, record);
    const Job* job = printer->findJob(jobId);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, kJobCompleted);
    EXPECT_EQ(job->copiesPrinted, 2);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.width, 600u);
    EXPECT_EQ(printer->counters().printsCompleted, 2u);
}

// The Printing page sends the position of each of its fourteen test prints (0 to 13).
TEST_F(SimulatedPrinterCommands, EveryBuiltInTestPrintPrintsAPictureOfItsOwn) {
    std::vector<Bytes> pictures;
    for (uint32_t id = 0; id < 14; ++id) {
        SCOPED_TRACE(id);
        uint32_t jobId = 0;
        client.testPrint(id, 1, jobId, record, error);
        ASSERT_EQ(error.errorID(), 0u);
        const Job* job = printer->findJob(jobId);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->status, kJobCompleted);
        const PrintedPage& page = printer->printedPages().back().page;
        EXPECT_EQ(page.rgb.size(), size_t{page.width} * page.height * 3);
        for (const Bytes& earlier : pictures) EXPECT_NE(page.rgb, earlier);
        pictures.push_back(page.rgb);
    }
    EXPECT_EQ(printer->counters().printsCompleted, 14u);

    uint32_t jobId = 0;
    client.testPrint(14, 1, jobId, record, error);  // the page's id for an unknown name
    EXPECT_EQ(error.errorID(), kCodeBadParam1);
}

TEST_F(SimulatedPrinterCommands, RegistrationOutsideThePrintersRangeIsRefusedAndNotKept) {
    struct Case {
        uint32_t item;
        int16_t value;
        bool taken;
    };
    const Case cases[] = {
        {vrk::kQwpItemCutterReg, -255, true},      {vrk::kQwpItemCutterReg, 255, true},
        {vrk::kQwpItemCutterReg, -269, false},     {vrk::kQwpItemHeadRecvrAlign, 2, true},
        {vrk::kQwpItemHeadRecvrAlign, 256, false}, {vrk::kQwpItemHeadRecvrAlign, -32768, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + ": " + std::to_string(c.value));
        int16_t before = 0;
        uint32_t read = 0;
        client.diagGet(c.item, 0, 0, reinterpret_cast<uint8_t*>(&before), 2, read, record);
        client.diagSet(c.item, 0, 0, reinterpret_cast<const uint8_t*>(&c.value), 2, record, error);
        EXPECT_EQ(error.errorID(), c.taken ? 0u : uint32_t{kCodeInvalidParam});
        int16_t after = 0;
        client.diagGet(c.item, 0, 0, reinterpret_cast<uint8_t*>(&after), 2, read, record);
        EXPECT_EQ(after, c.taken ? c.value : before);
    }
}

// A reset, like a firmware update, takes the printer off the bus for its restart:
// its answer still goes out, then nothing is answered until it is back.
TEST_F(SimulatedPrinterCommands, ResetLeavesTheBusForTheRestartThenInitialises) {
    PrinterConfig config;
    config.restartMillis = 4000;
    config.initialiseMillis = 1000;
    use(config);
    uint32_t jobId = 0;
    client.openJob(jobId, record);
    client.resetDevice(1, record, error);
    ASSERT_EQ(error.errorID(), 0u);
    EXPECT_TRUE(printer->restarting());
    EXPECT_FALSE(printer->onBus());
    EXPECT_EQ(printer->findJob(jobId)->status, kJobCanceled);
    EXPECT_FALSE(printer->openJobId());
    std::vector<uint8_t> none;
    client.readStatus(0, none, record, error);
    EXPECT_EQ(error.errorID(), vrk::kQwpErrNoTransfer);

    printer->advance(3999);
    EXPECT_TRUE(printer->restarting());
    printer->advance(1);
    EXPECT_TRUE(printer->onBus());
    stream.open("Loopback");  // the host opens the printer again once it is back
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterInitializing);
    printer->advance(1000);
    client.readStatus(0, none, record);
    EXPECT_EQ(record.state, kPrinterIdle);

    std::string log;
    for (const std::string& line : printer->takeNewEvents()) log += line + "\n";
    const size_t reset = log.find("Warm reset, off the USB bus for 4000 ms");
    ASSERT_NE(reset, std::string::npos) << log;
    EXPECT_LT(reset, log.find("Back on the USB bus"));
    EXPECT_LT(log.find("Back on the USB bus"), log.find("Ready"));
}

TEST_F(SimulatedPrinterCommands, ResynchroniseIsAnswered) {
    client.resyncProtocol(record);
    EXPECT_NE(printer->eventLogText().find("Protocol resynchronised"), std::string::npos);
}

}  // namespace
}  // namespace printersim
