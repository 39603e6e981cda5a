// The printer object against simulated printers plugged into the simulated USB
// bus, reached through the USB stream, its window thread and the Windows USB
// device access exactly as real printers are.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "sdk/ErrorTranslation.h"
#include "sdk/core/PrinterNames.h"
#include "sdk/core/StatusDecoding.h"
#include "sdk/core/win/TallwindPrn.h"
#include "sdk/usb/win/WinUSBStream.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace vrk {
namespace {

bool mappingHolds(const std::string& devicePath, std::string& name) {
    RegKey key;
    if (RegOpenKeyExA(HKEY_USERS, TallwindPrinter::kMappingKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return false;
    char buffer[128] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    const bool found = RegQueryValueExA(key.get(), devicePath.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
    name = buffer;
    return found && type == REG_SZ;
}

uint32_t errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.errorID();
    }
    return 0;
}

constexpr uint32_t kJobCompleted = 2;
constexpr uint16_t kPaperOut = 0x2002;

// One page of a 64 x 48 picture, band by band as clients send it; the job's id.
uint32_t sendJob(TallwindPrinter& printer, const std::function<void()>& afterFirstBand = {}) {
    const std::vector<uint8_t> image(64 * 48 * 3, 0x80);
    printer.setImageSizePixels(64, 48);
    const uint32_t jobId = printer.beginJob(0);
    printer.beginPage(64, 48);
    uint32_t lines = 0, offset = 0;
    bool done = false;
    int32_t plane = 0;
    printer.sendBand(nullptr, 0, plane, lines, offset, done);
    bool first = true;
    while (!done) {
        const uint8_t* rows = image.data() + (size_t(plane) * 48 + offset) * 64;
        printer.sendBand(rows, lines * 64, plane, lines, offset, done);
        if (first && afterFirstBand) afterFirstBand();
        first = false;
    }
    printer.endPage();
    printer.endJob();
    return jobId;
}

struct JobState {
    uint32_t status = 0;
    uint16_t condition = 0;
};

JobState jobState(TallwindPrinter& printer, uint32_t jobId) {
    JobState state;
    uint16_t page = 0, copy = 0, printed = 0;
    printer.getJobStatus(jobId, state.status, page, copy, printed, state.condition);
    return state;
}

class TallwindPrinterUsbBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_bus = std::make_unique<printersim::UsbBusPrinters>(
            std::vector<std::string>{"serial=" + m_a + ",ribbon=3,media=2", "serial=" + m_b});
        ASSERT_TRUE(m_bus->ready()) << m_bus->error();
        m_stream = std::make_unique<TallwindWinUSBStream>();
        m_printer = std::make_unique<TallwindPrinter>(*m_stream);
    }
    void TearDown() override {
        m_printer.reset();
        m_stream.reset();
        m_bus.reset();
    }

    std::vector<std::string> sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string m_a = printersim::UsbBusPrinters::uniqueSerial("A");
    const std::string m_b = printersim::UsbBusPrinters::uniqueSerial("B");
    std::unique_ptr<printersim::UsbBusPrinters> m_bus;
    std::unique_ptr<TallwindWinUSBStream> m_stream;
    std::unique_ptr<TallwindPrinter> m_printer;
};

TEST_F(TallwindPrinterUsbBusTest, EnumerationNamesPrintersBySerial) {
    // Requests and removal watching run on the stream's window thread.
    EXPECT_NE(m_stream->usbWindow().window(), nullptr);
    std::vector<std::string> names;
    m_printer->enumeratePrinters(names);
    EXPECT_EQ(sorted(names), sorted({m_a, m_b}));
}

TEST_F(TallwindPrinterUsbBusTest, ReservationAndMappingFollowOpenAndClose) {
    const auto path = printersim::UsbBusPrinters::interfacePath(m_a);
    ASSERT_TRUE(path);
    const std::string device = narrow(*path);
    m_printer->open(m_a.c_str());  // no enumeration before: open resolves the name itself
    ASSERT_TRUE(m_printer->isOpen());
    std::string mapped;
    ASSERT_TRUE(mappingHolds(device, mapped));
    EXPECT_EQ(mapped, m_a);

    // A second Printer object (its own window thread) is another owner.
    auto otherStream = std::make_unique<TallwindWinUSBStream>();
    TallwindPrinter other(*otherStream);
    EXPECT_EQ(errorOf([&] { other.open(m_a.c_str()); }), 1u);
    std::vector<std::string> names;
    other.enumeratePrinters(names);
    EXPECT_EQ(sorted(names), sorted({m_a, m_b}));  // m_a from the mapping

    // Closed on another thread than the one that opened: the reservation still goes.
    std::thread([&] { m_printer->close(); }).join();
    EXPECT_FALSE(mappingHolds(device, mapped));
    other.open(m_a.c_str());
    EXPECT_TRUE(other.isOpen());
    other.close();
}

TEST_F(TallwindPrinterUsbBusTest, StatusMediaVersionsHistoryAndCalibration) {
    m_printer->open(m_a.c_str());
    uint32_t status = 99, condition = 99;
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(status, 0u);
    uint32_t media = 0, ribbon = 0, paper = 0, ribbonLeft = 0;
    m_printer->getMediaStatus(media, ribbon, paper, ribbonLeft);
    EXPECT_EQ(ribbon, 3u);
    EXPECT_EQ(media, 2u);
    std::vector<std::string> versions;
    m_printer->getPrinterVersions(versions);
    ASSERT_EQ(versions.size(), 6u);
    EXPECT_FALSE(versions[0].empty());
    std::vector<uint16_t> codes, table;
    std::vector<uint8_t> types, planes, sensors;
    std::vector<uint32_t> prints, ribbonUsed, paperUsed;
    m_printer->getErrorHistory(1, codes, types, planes, prints, ribbonUsed, paperUsed);
    EXPECT_EQ(codes.size(), types.size());
    m_printer->getCalTable(table);
    EXPECT_EQ(table.size(), 768u);
    m_printer->getSensorStatus(sensors);
    EXPECT_EQ(sensors.size(), 8u);
}

TEST_F(TallwindPrinterUsbBusTest, MissingFirmwareFileIsRefused) {
    m_printer->open(m_a.c_str());
    EXPECT_EQ(errorOf([&] { m_printer->updateFirmware("Z:\\no\\such\\file.rom"); }), 3u);
}

TEST_F(TallwindPrinterUsbBusTest, ReadTimeOutShowsAsStatusError) {
    m_printer->open(m_a.c_str());
    m_stream->setReadTimeout(300);
    ASSERT_TRUE(m_bus->control("fault " + m_a + " withhold"));
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(status, 255u);
    EXPECT_EQ(condition, 0x8002u);
}

// The printer's instant phases finish a job, or fail it, before the answer to its
// close comes: each job's state is final when the job call returns.
TEST_F(TallwindPrinterUsbBusTest, PaperRunningOutWhilePrintingFailsThatJobOnly) {
    m_printer->open(m_b.c_str());
    ASSERT_TRUE(m_bus->control("fault " + m_b + " paper-out while-printing"));
    const uint32_t failed = sendJob(*m_printer);
    const JobState broken = jobState(*m_printer, failed);
    EXPECT_EQ(broken.status, kJobStatusError);
    EXPECT_EQ(broken.condition, kPaperOut);
    EXPECT_EQ(sdk::errorTableMessage(broken.condition),
              "Out of Paper (Only detectable while printing).\r\n");
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(condition, kPaperOut);

    // Paper loaded: the next job prints.
    ASSERT_TRUE(m_bus->control("fault " + m_b + " paper-out off"));
    const uint32_t next = sendJob(*m_printer);
    EXPECT_NE(next, failed);
    EXPECT_EQ(jobState(*m_printer, next).status, kJobCompleted);
}

TEST_F(TallwindPrinterUsbBusTest, UnpluggedMidJobTheCallFailsAndThePrinterOpensAgainOnceBack) {
    m_stream->setReadTimeout(5000);
    m_printer->open(m_b.c_str());
    const uint32_t code =
        errorOf([&] { sendJob(*m_printer, [&] { ASSERT_TRUE(m_bus->unplug(m_b)); }); });
    EXPECT_EQ(code, kQwpErrNoTransfer);
    EXPECT_FALSE(m_printer->isOpen());

    ASSERT_TRUE(m_bus->plug(m_b));
    m_printer->open(m_b.c_str());
    ASSERT_TRUE(m_printer->isOpen());
    EXPECT_EQ(jobState(*m_printer, sendJob(*m_printer)).status, kJobCompleted);
}

TEST_F(TallwindPrinterUsbBusTest, AnAnswerLaterThanTheReadTimeOutCostsThatCallOnly) {
    m_printer->open(m_b.c_str());
    // Held until the next call's request is in, so the first call times out and the
    // answer meets the next call however slow the machine runs.
    m_stream->setReadTimeout(1000);
    ASSERT_TRUE(m_bus->control("fault " + m_b + " late next 0x06"));
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(status, 255u);
    EXPECT_EQ(condition, 0x8002u);
    EXPECT_TRUE(m_printer->isOpen());

    // The late answer comes while the next call waits: it is read away, and the
    // next call gets its own answer.
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(condition, 0u);
    EXPECT_EQ(jobState(*m_printer, sendJob(*m_printer)).status, kJobCompleted);
}

TEST_F(TallwindPrinterUsbBusTest, RemovalClosesTheStreamWithoutTraffic) {
    m_printer->open(m_a.c_str());
    ASSERT_TRUE(m_stream->isOpen());
    // Pulled out: Wine announces the removal to the window thread, whenever a busy
    // machine gets to it; the limit only keeps a lost notice from hanging the test.
    ASSERT_TRUE(m_bus->unplug(m_a));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (m_stream->isOpen() && std::chrono::steady_clock::now() < deadline) Sleep(50);
    EXPECT_FALSE(m_stream->isOpen());
    EXPECT_FALSE(m_printer->isOpen());
}

TEST_F(TallwindPrinterUsbBusTest, LogHoldsBannerAndQwpTrace) {
    const auto folder = std::filesystem::temp_directory_path() / "sdkcore-log";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    m_printer->setLoggingOptions(true, folder.string().c_str(), 1000);
    m_printer->open(m_a.c_str());
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    m_printer->copyEventLogToLog();
    const std::string path = printerLogFilePath(folder.string(), m_a);
    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    const std::string stars(50, '*');
    EXPECT_EQ(lines[0].substr(0, 4), "TWP ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 50), stars);
    EXPECT_NE(lines[1].find(" - Starting log for " + path + " "), std::string::npos);
    // The status read's request header as it went out, byte for byte, after the
    // SDK's own label for it.
    bool headerDumped = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("QWP ", 0) == 0 &&
            lines[i].ends_with(" - Response header to printer: ") &&
            lines[i + 1].find(" - (00000000)  51 57 50 31 06 00 00 00") != std::string::npos) {
            headerDumped = true;
        }
    }
    EXPECT_TRUE(headerDumped);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Command header to printer"), std::string::npos) << line;
    m_printer->close();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vrk
