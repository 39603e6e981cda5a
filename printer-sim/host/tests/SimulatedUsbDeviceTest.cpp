/*
 * Runs a printer-sim host process and checks over its named pipes what its two printers list,
 * answer, print and log. SetUp starts a fresh host and waits until its control pipe answers;
 * TearDown asks it to quit and deletes the folder holding its log and pages. The tests talk
 * through one SimulatedUsbDevice, which sends control commands and opens one printer at a time.
 * AAA111 stores its pages in the test's folder, while BBB222 is the one unplugged, faulted and
 * left with partial requests. Listing comes before opening, because the client waits for the pipes
 * of listed printers only.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "printer-sim/host/tests/support/SimulatedUsbDevice.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"

namespace printersim {
namespace {

using vrk::TallwindLexantoJobBuilder;
using vrk::UsbDeviceEntry;

using Bytes = std::vector<uint8_t>;

// A printer-sim host with two printers, started and stopped by the test.
class SimulatedUsbDeviceTest : public ::testing::Test {
  protected:
    // The order matters: the folder must exist before the log is created in it, and the log before
    // the process that inherits it. A failed assertion here skips the test body, but TearDown
    // still runs.
    void SetUp() override {
        // The process id keeps pipe names and folders apart when several test processes run at
        // once.
        prefix = "SimUsbTest" + std::to_string(GetCurrentProcessId());
        device = std::make_unique<SimulatedUsbDevice>(prefix);
        outFolder = std::filesystem::temp_directory_path() / prefix;
        std::filesystem::remove_all(outFolder);
        std::filesystem::create_directories(outFolder);
        // Wine maps drive Z: to the Unix root by default, so an absolute path such as /a/sim.exe
        // becomes Z:\a\sim.exe.
        std::string exe = std::string("Z:") + PRINTER_SIM_EXE;
        std::replace(exe.begin(), exe.end(), '/', '\\');
        std::string command = "\"" + exe + "\" --pipe-prefix " + prefix +
                              " --printer serial=AAA111,out=" + outFolder.string() +
                              // Never ends a request for its bytes stopping: what
                              // ends one there is its client's going.
                              " --printer serial=BBB222,ribbon=4,stall=0";
        // Its standard output is its log file, as the scripts keep it.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        // The handle is inheritable so that the host can write through its own copy after this one
        // closes at the end of SetUp. Read sharing lets the file be opened for reading while it is
        // still being written.
        vrk::UniqueHandle log(CreateFileW(logPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                          &inherited, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(log.valid()) << GetLastError();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = log.get();
        host =
            vrk::testsupport::startProcess(command, {.inheritHandles = true, .startup = &startup});
        ASSERT_TRUE(host.valid()) << GetLastError();
        // The loop below makes up to 1200 tries 100 ms apart, so two minutes or more. A failed
        // command leaves the list empty, so the size check also catches a host that did not come
        // up; otherwise it expects one line per --printer option.
        std::vector<std::string> lines;
        // Until the program has its control pipe up, however long a busy machine takes.
        for (int i = 0; i < 1200 && !device->control("list", lines); ++i) Sleep(100);
        ASSERT_EQ(lines.size(), 2u);
    }

    // The host handle is empty when SetUp failed before the start or when a test has already seen
    // the host exit; there is then nothing to stop. A host that has not gone 10 seconds after
    // "quit" is terminated, so it cannot outlive the test.
    void TearDown() override {
        std::vector<std::string> lines;
        if (host.valid()) {
            device->close();
            device->control("quit", lines);
            if (WaitForSingleObject(host.get(), 10000) != WAIT_OBJECT_0)
                TerminateProcess(host.get(), 1);
        }
        // With an error code the removal does not throw, for instance when a file in the folder is
        // still held open.
        std::error_code ignored;
        std::filesystem::remove_all(outFolder, ignored);
    }

    // One QWP exchange on the open device: the 20-byte header and its data.
    Bytes exchange(const Bytes& request) {
        uint32_t count = 0;
        EXPECT_TRUE(device->write(request.data(), static_cast<uint32_t>(request.size()), count,
                                  kHangGuardMs));
        // A failed read ends the loop and returns what has come so far, so callers check the size
        // before indexing. The guard time applies to a single read, not to the whole answer.
        Bytes answer;
        uint8_t buffer[4096];
        size_t expected = 20;
        while (answer.size() < expected) {
            if (!device->read(buffer, sizeof buffer, count, kHangGuardMs)) break;
            answer.insert(answer.end(), buffer, buffer + count);
            // Bytes 16 to 19 hold the data length, high byte first: 0, 0, 0, 16 gives 20 + 16 = 36
            // bytes in all. The first byte is widened before its shift because 24 places could
            // overflow an int.
            if (answer.size() >= 20)
                expected = 20 + (static_cast<size_t>(answer[16]) << 24 | answer[17] << 16 |
                                 answer[18] << 8 | answer[19]);
        }
        return answer;
    }

    std::filesystem::path logPath() const { return outFolder / "printer-sim.log"; }

    std::string prefix;
    std::filesystem::path outFolder;
    // Valid while TearDown still has a process to stop; a test that waits for the exit itself
    // resets it.
    vrk::UniqueHandle host;
    std::unique_ptr<SimulatedUsbDevice> device;
};

TEST_F(SimulatedUsbDeviceTest, ListsOpensAndTalksQwpUntilUnplugged) {
    std::vector<UsbDeviceEntry> devices;
    ASSERT_TRUE(device->enumerate(devices));
    ASSERT_EQ(devices.size(), 2u);
    for (const UsbDeviceEntry& entry : devices) {
        EXPECT_NE(entry.hardwareId.find("VID_"), std::string::npos);
        ASSERT_TRUE(device->open(entry.devicePath)) << device->lastError();
        std::string id;
        ASSERT_TRUE(device->deviceId(id));
        EXPECT_NE(id.find("MDL:Ostrel Photo Printer M380;"), std::string::npos) << id;
        // A path with neither serial is taken for BBB222, and the serial check on the device id
        // below then has to agree with it.
        const std::string serial =
            entry.devicePath.find("AAA111") != std::string::npos ? "AAA111" : "BBB222";
        EXPECT_NE(id.find("SN:" + serial + ";"), std::string::npos) << id;
        device->close();
    }

    ASSERT_TRUE(device->open(SimulatedUsbDevice::devicePathFor("BBB222")));
    // The answer is the 20-byte header and 16 data bytes, so index 21 below is the second data
    // byte. The status is bytes 10 and 11, high byte first.
    const Bytes media = exchange(request(0x06, 0x40, 0, 0, 16));
    ASSERT_EQ(media.size(), 36u);
    EXPECT_EQ(Bytes(media.begin(), media.begin() + 8),
              (Bytes{'Q', 'W', 'P', '1', 0x06, 0x40, 0, 0}));
    EXPECT_EQ(media[10] << 8 | media[11], 0);  // status
    EXPECT_EQ(media[21], 4);                   // the ribbon this printer was given

    std::vector<std::string> lines;
    ASSERT_TRUE(device->control("unplug BBB222", lines));
    uint8_t buffer[64];
    uint32_t count = 0;
    EXPECT_FALSE(device->read(buffer, sizeof buffer, count, kHangGuardMs));
    // Any error but a timeout shows that the removal ended the read, not the guard time. The
    // failed transfer has also closed the device.
    EXPECT_NE(device->lastError(), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_FALSE(device->isOpen());
    ASSERT_TRUE(device->enumerate(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0].devicePath.find("AAA111"), std::string::npos);
    // The listing just above dropped BBB222 from the known serials, so open gives up at the first
    // failure instead of retrying.
    EXPECT_FALSE(device->open(SimulatedUsbDevice::devicePathFor("BBB222")));

    // Plugged back in, it is listed and opens again.
    ASSERT_TRUE(device->control("plug BBB222", lines));
    // This listing also makes the serial known again, so the open below may wait for the new pipe
    // to appear.
    ASSERT_TRUE(device->enumerate(devices));
    EXPECT_EQ(devices.size(), 2u);
    ASSERT_TRUE(device->open(SimulatedUsbDevice::devicePathFor("BBB222")));
    EXPECT_EQ(exchange(request(0x01, 0, 0, 0, 4)).size(), 24u);
}

// A client that goes in the middle of a request leaves nothing for the next one:
// the request is ended as its connection closes, unanswered, and the next client's
// first request is its own, answered at once (it is not read as the rest of the
// gone one's, whose header it would complete with a length of its choosing).
TEST_F(SimulatedUsbDeviceTest, ARequestItsClientLeftUnfinishedEndsWithTheConnection) {
    // A request header is 16 bytes, unlike the answer's 20. The cases cut this request at 1, 8 and
    // 116 bytes, the last leaving 100 of its 10000 data bytes sent.
    const Bytes started = request(0x00, 0, 0, 0, 0, Bytes(10000, 0x5A));
    const struct {
        const char* what;
        size_t bytes;  // of `started` written before the client goes
        const char* logged;
    } cases[] = {
        {"one byte", 1, "Request ended as its host's connection closed: 1 of its header's 16"},
        {"half a header", 8, "Request ended as its host's connection closed: 8 of its header's 16"},
        {"a header and some data", 16 + 100,
         "Request 0x00 ended as its host's connection closed: 100 of its 10000 data bytes"},
    };
    std::vector<UsbDeviceEntry> devices;
    ASSERT_TRUE(device->enumerate(devices));
    const std::string path = SimulatedUsbDevice::devicePathFor("BBB222");
    std::vector<std::string> lines;
    // How many requests the host has ended early so far. One host serves all the cases, so its
    // count carries over from one to the next.
    uint64_t ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(device->open(path)) << device->lastError();
        uint32_t count = 0;
        ASSERT_TRUE(
            device->write(started.data(), static_cast<uint32_t>(c.bytes), count, kHangGuardMs));
        // The printer has the bytes before the client goes.
        const std::string coming = std::to_string(c.bytes) + "\t" + std::to_string(ended);
        // The host answers with the pending byte count, a tab and the ended count: 1 and 0 for the
        // first case, 8 and 1 for the second, 116 and 2 for the third. Closing before the bytes
        // are counted could end the connection with less of the request received.
        for (int poll = 0; poll < 1200 && !(device->control("pending BBB222", lines) &&
                                            lines == std::vector<std::string>{coming});
             ++poll)
            Sleep(100);
        ASSERT_EQ(lines, std::vector<std::string>{coming});
        device->close();

        ASSERT_TRUE(device->open(path)) << device->lastError();
        const Bytes media = exchange(request(0x06, 0x40, 0, 0, 16));
        ASSERT_EQ(media.size(), 36u);
        EXPECT_EQ(Bytes(media.begin(), media.begin() + 8),
                  (Bytes{'Q', 'W', 'P', '1', 0x06, 0x40, 0, 0}));
        EXPECT_EQ(media[10] << 8 | media[11], 0);
        EXPECT_EQ(media[21], 4);
        device->close();
        ++ended;
        ASSERT_TRUE(device->control("pending BBB222", lines));
        EXPECT_EQ(lines, std::vector<std::string>{"0\t" + std::to_string(ended)});
        ASSERT_TRUE(device->control("events BBB222", lines));
        // The events of earlier cases are still in the list, so the logged texts have to differ
        // for a count of one to hold.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find(c.logged) != std::string::npos;
                                }),
                  1);
    }
}

TEST_F(SimulatedUsbDeviceTest, AJobFromTheBuilderComesOutAsItsImage) {
    const uint32_t width = 64, height = 48;
    Bytes planes(width * height * 3);
    // Without the i / 97 term the values would repeat every 256 bytes. A plane is 64 * 48 = 3072
    // bytes, a multiple of 256, so the three planes would be identical and a swap of colours would
    // go unnoticed. At i = 300 the value is 2100 + 3 = 2103, stored as 55.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7 + i / 97);
    std::ostringstream out(std::ios::binary);
    {
        TallwindLexantoJobBuilder builder(out);
        builder.setImageSizePixels(width, height);
        builder.beginJob(TallwindLexantoJobBuilder::kJobPrint);
        builder.beginPage(width, height);
        builder.sendImageBuffer(planes.data(), planes.size());
        builder.endPage();
        builder.endJob();
    }
    // Read after the builder's scope has ended, so the stream is complete.
    const std::string job = out.str();

    // Listed first: the program may not have its printers' pipes up yet, and the
    // device waits for those of listed printers only.
    std::vector<UsbDeviceEntry> devices;
    ASSERT_TRUE(device->enumerate(devices));
    ASSERT_TRUE(device->open(SimulatedUsbDevice::devicePathFor("AAA111"))) << device->lastError();
    const Bytes opened = exchange(request(0x10, 0, 0, 0, 4));
    ASSERT_EQ(opened.size(), 24u);
    EXPECT_EQ(opened[10] << 8 | opened[11], 0);
    // The job is cut every 5000 bytes without regard to its structure, so the host has to join the
    // pieces; 12000 bytes would go as 5000, 5000 and 2000. With its header a full piece exceeds
    // the 4096 bytes the client writes at once.
    for (size_t at = 0; at < job.size(); at += 5000) {
        const size_t n = std::min<size_t>(5000, job.size() - at);
        const Bytes answer =
            exchange(request(0x00, 0, 0, 0, 0, Bytes(job.begin() + at, job.begin() + at + n)));
        ASSERT_EQ(answer.size(), 20u);
        ASSERT_EQ(answer[10] << 8 | answer[11], 0);
    }
    const Bytes closed = exchange(request(0x11, 0, 0, 0, 0));
    ASSERT_EQ(closed.size(), 20u);
    EXPECT_EQ(closed[10] << 8 | closed[11], 0);

    const auto path = outFolder / "AAA111-job1-page1.png";
    // The page is waited for because the answer to the closing request does not show that its file
    // is already there.
    const std::optional<printersim::DecodedPng> png = printersim::waitForStoredPng(path.string());
    ASSERT_TRUE(png) << path;
    ASSERT_EQ(png->width, width);
    ASSERT_EQ(png->height, height);
    EXPECT_EQ(png->rgb, printersim::planesToRgb(planes));
}

// Reads the log after the host has exited, so that the lines up to its stop are in it.
TEST_F(SimulatedUsbDeviceTest, TheLogRecordsWhatThePrintersDidAndWhatTheyWereTold) {
    std::vector<UsbDeviceEntry> devices;
    ASSERT_TRUE(device->enumerate(devices));
    ASSERT_TRUE(device->open(SimulatedUsbDevice::devicePathFor("AAA111"))) << device->lastError();
    const Bytes started = exchange(request(0x82, 0, 9, 0, 4, {0, 1}));  // test print 9
    ASSERT_EQ(started.size(), 24u);
    EXPECT_EQ(started[10] << 8 | started[11], 0);
    // The fault is sent after the page is stored, as the search below expects the job's lines
    // ahead of the fault's.
    ASSERT_TRUE(printersim::waitForStoredPng((outFolder / "AAA111-job1-page1.png").string()));
    std::vector<std::string> lines;
    ASSERT_TRUE(device->control("fault BBB222 paper-out on", lines));
    device->close();
    ASSERT_TRUE(device->control("quit", lines));
    ASSERT_EQ(WaitForSingleObject(host.get(), kHangGuardMs), WAIT_OBJECT_0);
    // Tells TearDown that the host is already gone, so it sends no second "quit".
    host.reset();

    std::ifstream file(logPath());
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (const char* expected :
         {"AAA111: ", "Test print 9 queued as job 1", "AAA111: ", "Job 1 completed",
          "BBB222: ", "Paper out", "control: fault BBB222 paper-out on -> OK",
          "control: quit -> OK", "stopped"}) {
        const size_t found = log.find(expected, at);
        ASSERT_NE(found, std::string::npos) << expected << " after " << at << " in\n" << log;
        // The next search starts at this match, not behind it, so neighbouring entries in the list
        // must differ. Other log lines may stand between the expected ones.
        at = found;
    }
}

}  // namespace
}  // namespace printersim
