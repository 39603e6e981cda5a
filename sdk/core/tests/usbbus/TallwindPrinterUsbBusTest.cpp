// The printer object against simulated printers served by printer-sim over named
// pipes, reached through the same USB stream and window thread as real printers.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/PrinterNames.h"
#include "sdk/core/win/TallwindPrn.h"
#include "sdk/usb/win/SimulatedUsbDevice.h"
#include "sdk/usb/win/WinUSBStream.h"

namespace vrk {
namespace {

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// One printer-sim process with its own pipe names, ended with the test.
class SimHost {
  public:
    SimHost(const std::string& prefix, const std::string& printers) : m_prefix(prefix) {
        wchar_t module[MAX_PATH];
        GetModuleFileNameW(nullptr, module, MAX_PATH);
        const std::filesystem::path exe = std::filesystem::path(module).parent_path() /
                                          "printer-sim" / "host" / "printer-sim.exe";
        std::wstring command =
            L"\"" + exe.wstring() + L"\" --pipe-prefix " + widen(prefix) + L" " + widen(printers);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &m_process) != 0;
        const std::string pipe = "\\\\.\\pipe\\" + prefix;
        for (int attempt = 0; m_started && attempt < 100; ++attempt) {
            if (WaitNamedPipeA(pipe.c_str(), 50)) break;
            Sleep(50);
        }
    }
    ~SimHost() {
        if (!m_started) return;
        control("quit");
        if (WaitForSingleObject(m_process.hProcess, 5000) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.hProcess, 1);
        }
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
    bool started() const { return m_started; }
    bool control(const std::string& command) {
        SimulatedUsbDevice device(m_prefix);
        std::vector<std::string> lines;
        return device.control(command, lines);
    }
    std::unique_ptr<TallwindWinUSBStream> stream() {
        auto selector = std::make_unique<UsbDeviceSelector>();
        selector->addBackend(makeSimulatedUsbDevice(m_prefix), false);
        return std::make_unique<TallwindWinUSBStream>(std::move(selector));
    }

  private:
    std::string m_prefix;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

std::string uniquePrefix() {
    static int count = 0;
    return "SdkCoreSim" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count);
}

bool mappingHolds(const std::string& devicePath, std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, TallwindPrinter::kMappingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[128] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    const bool found = RegQueryValueExA(key, devicePath.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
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

class TallwindPrinterSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_host = std::make_unique<SimHost>(
            uniquePrefix(), "--printer serial=A1,ribbon=3,media=2 --printer serial=B2");
        ASSERT_TRUE(m_host->started());
        m_stream = m_host->stream();
        m_printer = std::make_unique<TallwindPrinter>(*m_stream);
    }
    void TearDown() override {
        m_printer.reset();
        m_stream.reset();
        m_host.reset();
    }

    std::unique_ptr<SimHost> m_host;
    std::unique_ptr<TallwindWinUSBStream> m_stream;
    std::unique_ptr<TallwindPrinter> m_printer;
};

TEST_F(TallwindPrinterSimTest, EnumerationNamesPrintersBySerial) {
    // Requests and removal watching run on the stream's window thread.
    EXPECT_NE(m_stream->usbWindow().window(), nullptr);
    std::vector<std::string> names;
    m_printer->enumeratePrinters(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "B2"}));
}

TEST_F(TallwindPrinterSimTest, ReservationAndMappingFollowOpenAndClose) {
    const std::string device = SimulatedUsbDevice::devicePathFor("A1");
    m_printer->open("A1");  // no enumeration before: open resolves the name itself
    ASSERT_TRUE(m_printer->isOpen());
    std::string mapped;
    ASSERT_TRUE(mappingHolds(device, mapped));
    EXPECT_EQ(mapped, "A1");

    // A second Printer object (its own window thread) is another owner.
    auto otherStream = m_host->stream();
    TallwindPrinter other(*otherStream);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { other.open("A1"); }), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    std::vector<std::string> names;
    other.enumeratePrinters(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "B2"}));  // A1 from the mapping

    // Closed on another thread than the one that opened: the reservation still goes.
    std::thread([&] { m_printer->close(); }).join();
    EXPECT_FALSE(mappingHolds(device, mapped));
    other.open("A1");
    EXPECT_TRUE(other.isOpen());
    other.close();
}

TEST_F(TallwindPrinterSimTest, StatusMediaVersionsHistoryAndCalibration) {
    m_printer->open("A1");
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

TEST_F(TallwindPrinterSimTest, MissingFirmwareFileIsRefused) {
    m_printer->open("A1");
    EXPECT_EQ(errorOf([&] { m_printer->updateFirmware("Z:\\no\\such\\file.rom"); }), 3u);
}

TEST_F(TallwindPrinterSimTest, ReadTimeOutShowsAsStatusError) {
    m_printer->open("A1");
    m_stream->setReadTimeout(300);
    ASSERT_TRUE(m_host->control("fault A1 withhold"));
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    EXPECT_EQ(status, 255u);
    EXPECT_EQ(condition, 0x8002u);
}

TEST_F(TallwindPrinterSimTest, RemovalClosesTheStreamWithoutTraffic) {
    m_printer->open("A1");
    ASSERT_TRUE(m_stream->isOpen());
    ASSERT_TRUE(m_host->control("unplug A1"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (m_stream->isOpen() && std::chrono::steady_clock::now() < deadline) Sleep(50);
    EXPECT_FALSE(m_stream->isOpen());
    EXPECT_FALSE(m_printer->isOpen());
}

TEST_F(TallwindPrinterSimTest, LogHoldsBannerAndQwpTrace) {
    const auto folder = std::filesystem::temp_directory_path() / "sdkcore-log";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    m_printer->setLoggingOptions(true, folder.string().c_str(), 1000);
    m_printer->open("A1");
    uint32_t status = 0, condition = 0;
    m_printer->getPrinterStatus(status, condition);
    m_printer->copyEventLogToLog();
    const std::string path = printerLogFilePath(folder.string(), "A1");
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
    // The status read's request header as it went out, byte for byte.
    bool headerDumped = false;
    for (const std::string& line : lines) {
        if (line.rfind("QWP ", 0) == 0 &&
            line.find(" - (00000000)  51 57 50 31 06 00 00 00") != std::string::npos) {
            headerDumped = true;
        }
    }
    EXPECT_TRUE(headerDumped);
    m_printer->close();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vrk
