// The printer object's job flow over a scripted printer on a loopback stream:
// what goes over the wire for each free-buffer answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sdk/core/win/TallwindPrn.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The shift has to be signed: it ends the loop by going from 0 to -8, while an unsigned one would
// wrap and never end.
void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A printer that answers the job commands and hands out scripted free-buffer
// answers; it records every write-data payload with the answer given before it.
class ScriptedPrinter : public LoopbackStream {
  public:
    // A roomAnnounced of 0 means that the printer had no room, or that no free-buffer request came
    // between this write and the one before it.
    struct WriteData {
        std::vector<uint8_t> payload;
        uint32_t roomAnnounced;
    };

    ScriptedPrinter() {
        // Written bytes are gathered first, because a write may carry part of a request or
        // several; serve() then takes only whole ones.
        setResponder([this](std::span<const uint8_t> written, LoopbackStream&) {
            m_pending.insert(m_pending.end(), written.begin(), written.end());
            serve();
        });
    }

    void enumerateDevices(std::vector<std::string>& devices) override {
        devices.assign(1, "\\\\?\\loop#printer#1");
    }
    std::string model() override { return modelText; }
    std::string serialNumber() override { return "LOOP1"; }

    std::string modelText = TallwindPrinter::kModelName;
    // open() takes the first entry, so a test's list starts with the opening answer. It must never
    // be empty, since serve() reads front() unchecked.
    std::deque<uint32_t> freeAnswers{2000};  // the last one repeats
    std::vector<size_t> dataLengths;         // per command
    std::vector<WriteData> writes;
    std::vector<uint8_t> commands;

  private:
    // A request is a 16-byte header, with the command at byte 4 and the big-endian data length at
    // bytes 12 to 15, followed by that much data. An incomplete request stays in m_pending until
    // the next write completes it.
    void serve() {
        while (m_pending.size() >= 16) {
            const uint32_t dataLength = bigEndian32(m_pending.data() + 12);
            if (m_pending.size() < 16 + dataLength) return;
            const uint8_t command = m_pending[4];
            std::vector<uint8_t> data(m_pending.begin() + 16, m_pending.begin() + 16 + dataLength);
            std::vector<uint8_t> answerData;
            commands.push_back(command);
            dataLengths.push_back(dataLength);
            if (command == kQwpCmdGetInputBufferSize) {
                m_lastRoom = freeAnswers.front();
                // The last answer is kept, so {2000, 0} gives 2000 once and then 0 for as long as
                // the client asks.
                if (freeAnswers.size() > 1) freeAnswers.pop_front();
                putBigEndian32(answerData, m_lastRoom);
            } else if (command == kQwpCmdOpenJob) {
                // The tests here don't check this value; the open-job answer just needs four bytes
                // of data.
                putBigEndian32(answerData, 7);
            } else if (command == kQwpCmdWriteData) {
                writes.push_back({data, m_lastRoom});
                // One answer covers one write: a second write without a new request is recorded
                // with room 0 and fails the tests' size checks.
                m_lastRoom = 0;
            }
            // The answer repeats the request's first 8 bytes, is zero up to byte 16, and holds its
            // data length in bytes 16 to 19. For a free buffer of 2000 the length is 4 and the
            // data 00 00 07 D0, 24 bytes in all. The copy must be made before the request is
            // erased below.
            std::vector<uint8_t> answer(m_pending.begin(), m_pending.begin() + 8);
            answer.resize(20, 0);
            std::vector<uint8_t> length;
            putBigEndian32(length, static_cast<uint32_t>(answerData.size()));
            std::copy(length.begin(), length.end(), answer.begin() + 16);
            answer.insert(answer.end(), answerData.begin(), answerData.end());
            m_pending.erase(m_pending.begin(), m_pending.begin() + 16 + dataLength);
            queueInput(answer);
        }
    }

    std::vector<uint8_t> m_pending;
    uint32_t m_lastRoom = 0;
};

// Records the waits for room instead of sleeping through them; a hundred waits of 1000 ms would
// otherwise hold a test up for 100 seconds.
class CountingPrinter : public TallwindPrinter {
  public:
    using TallwindPrinter::TallwindPrinter;
    std::vector<uint32_t> pauses;

  protected:
    void pause(uint32_t milliseconds) override { pauses.push_back(milliseconds); }
};

// The same job, into whatever builder.
void writeJob(TallwindLexantoJobBuilder& builder, const std::vector<uint8_t>& image) {
    builder.setImageSizePixels(64, 48);
    builder.beginJob(0);
    builder.beginPage(64, 48);
    uint32_t lines = 0, offset = 0;
    bool done = false;
    int32_t plane = 0;
    // This call carries no rows; it only fetches the plane, line count and offset of the first
    // band wanted. Each later call sends that band and gets the next one in the same variables.
    builder.sendBand(nullptr, 0, plane, lines, offset, done);
    while (!done) {
        const size_t rowBytes = 64;
        // The planes lie one after another, 48 rows of 64 bytes each: plane 1 at offset 10 starts
        // at (48 + 10) * 64 = 3712.
        const uint8_t* rows = image.data() + (size_t(plane) * 48 + offset) * rowBytes;
        builder.sendBand(rows, lines * rowBytes, plane, lines, offset, done);
    }
    builder.endPage();
    builder.endJob();
}

TEST(TallwindPrinterJobFlowTest, ChunksFitTheFreeBufferAndCarryTheBuildersJob) {
    ScriptedPrinter device;
    // open() takes 2000, the first request for room gets 700, the two zeros force two waits, and
    // after 1500 each further request gets 333.
    device.freeAnswers = {2000, 700, 0, 0, 1500, 333};
    CountingPrinter printer(device);
    printer.open("LOOP1");
    ASSERT_TRUE(printer.isOpen());
    EXPECT_EQ(printer.inputBufferSize(), 2000u);
    std::vector<uint8_t> image(64 * 48 * 3);
    // Neighbouring bytes differ, so a lost, doubled or swapped byte shows in the comparison at the
    // end.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    writeJob(printer, image);

    std::ostringstream expected;
    TallwindLexantoJobBuilder reference(expected);
    // The reference must cut its bands as the printer object does from the opening answer, or the
    // bytes would differ: (2000 - 36) / 64 gives 30 rows.
    reference.setMaxBandRows((2000 - 36) / 64);
    writeJob(reference, image);

    std::vector<uint8_t> received;
    ASSERT_FALSE(device.writes.empty());
    for (const auto& write : device.writes) {
        EXPECT_GT(write.roomAnnounced, 0u);
        EXPECT_LE(write.payload.size(), write.roomAnnounced);
        received.insert(received.end(), write.payload.begin(), write.payload.end());
    }
    const std::string text = expected.str();
    // Only the joined payloads are compared, so the job may be split into chunks anywhere.
    EXPECT_EQ(received, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(printer.pauses, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_EQ(device.commands.back(), kQwpCmdCloseJob);
}

// Interleaved pages, from memory and from a file, go over the wire as the bytes
// the same pictures make as blue-green-red planes.
TEST(TallwindPrinterJobFlowTest, InterleavedPagesSendTheBytesTheirPlanesMake) {
    constexpr uint32_t kWidth = 200, kHeight = 150, kOpenRoom = 20000;
    constexpr size_t kPlane = size_t{kWidth} * kHeight;
    std::vector<uint8_t> pixels(3 * kPlane);
    // The i / 401 term shifts the pattern slowly, so that it doesn't simply repeat every 256
    // bytes.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + i / 401);
    const auto planesOf = [&](bool bgr) {
        std::vector<uint8_t> planes(3 * kPlane);
        for (size_t i = 0; i < kPlane; ++i) {
            for (size_t p = 0; p < 3; ++p) {
                // Plane 0 is blue, 1 green and 2 red. Blue-green-red pixels are taken in order and
                // red-green-blue ones backwards: for pixel 1 of the latter, plane 0 gets pixels[3
                // + 2], its blue byte.
                planes[p * kPlane + i] = pixels[3 * i + (bgr ? p : 2 - p)];
            }
        }
        return planes;
    };
    const auto file = std::filesystem::temp_directory_path() / "sdkcore-interleaved.raw";
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before a job reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    // The pixels as red-green-blue from memory, then as blue-green-red from the file.
    const auto writeJob = [&](TallwindLexantoJobBuilder& builder, bool interleaved) {
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(0);
        for (const bool bgr : {false, true}) {
            // The format is set anew before each page, as the two pages of the one job differ in
            // it.
            builder.setPixelFormat(!interleaved ? kPixelFormatBGRPlanar
                                   : bgr        ? kPixelFormatBGRInterleaved
                                                : kPixelFormatRGBInterleaved);
            builder.beginPage(kWidth, kHeight);
            if (!interleaved) {
                const std::vector<uint8_t> planes = planesOf(bgr);
                builder.sendImageBuffer(planes.data(), planes.size());
            } else if (bgr) {
                builder.sendImageFile(file.string().c_str());
            } else {
                builder.sendImageBuffer(pixels.data(), pixels.size());
            }
            builder.endPage();
        }
        builder.endJob();
    };

    ScriptedPrinter device;
    // No answer is zero, so the plain TallwindPrinter never has to sleep here. The later 7000 is
    // less than a full band of 99 rows * 200 bytes, so such a band has to be split over several
    // writes.
    device.freeAnswers = {kOpenRoom, 7000};
    TallwindPrinter printer(device);
    printer.open("LOOP1");
    writeJob(printer, true);
    // The reference job below builds its planes from memory and no longer needs the file.
    std::filesystem::remove(file);
    std::ostringstream expected;
    TallwindLexantoJobBuilder reference(expected);
    reference.setMaxBandRows((kOpenRoom - 36) / kWidth);
    writeJob(reference, false);

    std::vector<uint8_t> received;
    for (const auto& write : device.writes) {
        EXPECT_LE(write.payload.size(), write.roomAnnounced);
        received.insert(received.end(), write.payload.begin(), write.payload.end());
    }
    const std::string text = expected.str();
    EXPECT_TRUE(received == std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(device.commands.back(), kQwpCmdCloseJob);
}

// The one pacing loop every sender goes through: it asks until there is room,
// waits the printer's no-room time between two asks, and stops when the caller's
// wait says so.
TEST(TallwindPrinterJobFlowTest, WaitForRoomAsksUntilThereIsRoomUnlessTheWaitStopsIt) {
    const struct {
        const char* what;
        std::deque<uint32_t> answers;  // after the one open() takes
        // Counted from 1. The wait callback compares it with the number of waits so far, which is
        // at least 1 by then, so 0 never stops the loop.
        size_t stoppingWait;           // the wait that answers false; 0: none
        uint32_t room;
        std::vector<uint32_t> waits;
    } cases[] = {
        {"room at once", {500}, 0, 500, {}},
        {"two answers of no room", {0, 0, 700}, 0, 700, {1000, 1000}},
        {"the first wait stops it", {0, 0, 700}, 1, 0, {1000}},
        {"the second wait stops it", {0, 0, 700}, 2, 0, {1000, 1000}},
    };
    for (const auto& c : cases) {
        ScriptedPrinter device;
        device.freeAnswers = c.answers;
        device.freeAnswers.push_front(2000);
        TallwindPrinter printer(device);
        printer.open("LOOP1");
        std::vector<uint32_t> waits;
        const uint32_t room =
            printer.waitForRoom(TallwindPrinter::RoomAnswer::kAskAgain, [&](uint32_t milliseconds) {
                waits.push_back(milliseconds);
                // With stoppingWait 2 the first wait returns true and the second false;
                // waitForRoom then gives 0, although 700 is still queued.
                return waits.size() != c.stoppingWait;
            });
        EXPECT_EQ(room, c.room) << c.what;
        EXPECT_EQ(waits, c.waits) << c.what;
    }
}

TEST(TallwindPrinterJobFlowTest, AKnownAnswerIsUsedOnlyWhereItCounts) {
    ScriptedPrinter device;
    // 2000 goes to open(), 500 to the first kAskAgain and 900 to the last; kKnownCounts in between
    // must not use one up.
    device.freeAnswers = {2000, 500, 900};
    TallwindPrinter printer(device);
    printer.open("LOOP1");
    const auto asks = [&] {
        return std::count(device.commands.begin(), device.commands.end(),
                          kQwpCmdGetInputBufferSize);
    };
    // Stops at the first wait, so a zero answer would end the call with room 0 instead of
    // sleeping.
    const auto neverWait = [](uint32_t) { return false; };
    using RoomAnswer = TallwindPrinter::RoomAnswer;
    EXPECT_EQ(printer.waitForRoom(RoomAnswer::kAskAgain, neverWait), 500u);
    const auto asked = asks();
    EXPECT_EQ(printer.waitForRoom(RoomAnswer::kKnownCounts, neverWait), 500u);
    // The unchanged count shows that the 500 was remembered and not asked for again.
    EXPECT_EQ(asks(), asked);
    EXPECT_EQ(printer.waitForRoom(RoomAnswer::kAskAgain, neverWait), 900u);
    EXPECT_EQ(asks(), asked + 1);
}

TEST(TallwindPrinterJobFlowTest, HundredAndFirstUnchangedZeroCancelsWithCode4) {
    ScriptedPrinter device;
    // After open() every request is answered with 0, so the printer never gets room.
    device.freeAnswers = {2000, 0};
    CountingPrinter printer(device);
    printer.open("LOOP1");
    printer.setImageSizePixels(64, 48);
    printer.beginJob(0);
    try {
        // The error is expected from beginPage, so beginJob has to succeed outside the try block.
        printer.beginPage(64, 48);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.component(), "TallwindPrinter");
        EXPECT_EQ(error.errorID(), 4u);
        EXPECT_STREQ(error.description(), "Printer is not freeing memory.");
    }
    // The 101 zero answers have 100 waits between them; the last one cancels the job without a
    // further wait.
    EXPECT_EQ(printer.pauses.size(), 100u);
    EXPECT_TRUE(device.writes.empty());
    EXPECT_EQ(device.commands.back(), kQwpCmdCancelJob);
}

TEST(TallwindPrinterJobFlowTest, OnlyTheExactModelIsListed) {
    // One name has a letter too many and the other differs in case, so neither a prefix match nor
    // a comparison that ignores case would pass.
    for (const char* model : {"Ostrel Photo Printer M380X", "ostrel photo printer m380"}) {
        ScriptedPrinter device;
        device.modelText = model;
        TallwindPrinter printer(device);
        std::vector<std::string> names;
        printer.enumeratePrinters(names);
        EXPECT_TRUE(names.empty()) << model;
    }
}

TEST(TallwindPrinterJobFlowTest, FirmwareGoesInOneCommand) {
    ScriptedPrinter device;
    TallwindPrinter printer(device);
    printer.open("LOOP1");
    const auto file = std::filesystem::temp_directory_path() / "sdkcore-firmware.rom";
    std::ofstream(file, std::ios::binary) << std::string(10000, '\x5A');
    printer.updateFirmware(file.string().c_str());
    std::filesystem::remove(file);
    ASSERT_EQ(device.commands.back(), kQwpCmdDiagSet);
    // 10000 bytes are more than the 2000 the printer announces as free, so firmware isn't cut to
    // the free buffer as job data is.
    EXPECT_EQ(device.dataLengths.back(), 10000u);
}

TEST(TallwindPrinterJobFlowTest, OperationsOnAClosedPrinterSayNotOpen) {
    ScriptedPrinter device;
    TallwindPrinter printer(device);
    uint32_t status = 0, condition = 0;
    // On a closed printer the status call doesn't throw but reports through its two outputs,
    // whereas beginJob throws.
    printer.getPrinterStatus(status, condition);
    EXPECT_EQ(status, 255u);
    EXPECT_EQ(condition, 0x8002u);
    try {
        printer.beginJob(0);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorID(), 2u);
        EXPECT_STREQ(error.description(), "Printer is not open.");
    }
    // A failed open must leave the object closed, not half open.
    EXPECT_THROW(printer.open("NOT-THERE"), Error);
    EXPECT_FALSE(printer.isOpen());
}

}  // namespace
}  // namespace vrk
