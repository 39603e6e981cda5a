// QXM410LM.dll as the spooler runs it: loaded by the spooler harness, stacked on
// the harness's port monitor, whose port reaches the simulated printer.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsplp.h>
#include <winspool.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lexanto/QWPBase.h"
#include "platform/spooler/SpoolerHarness.h"
#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"

namespace {

using Bytes = std::vector<uint8_t>;
using printersim::PrinterConfig;
using printersim::SimulatedPrinter;
using printersim::testImage;
using spooler::JobTable;
using spooler::PortMonitor;

constexpr wchar_t kPrinterName[] = L"Ostrel M410";
constexpr wchar_t kPortName[] = L"USB001";

// The printer behind the port below: every write reaches it at once, its answers
// wait for the next reads.
class SimulatedPrinterPort : public spooler::PortDevice {
  public:
    explicit SimulatedPrinterPort(SimulatedPrinter& printer) : m_printer(printer) {}

    BOOL write(const BYTE* bytes, DWORD count, DWORD& written) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_written.insert(m_written.end(), bytes, bytes + count);
        const Bytes answer = m_printer.receive({bytes, count});
        m_pending.insert(m_pending.end(), answer.begin(), answer.end());
        written = count;
        return TRUE;
    }

    BOOL read(BYTE* buffer, DWORD size, DWORD& got) override {
        std::lock_guard<std::mutex> lock(m_lock);
        got = static_cast<DWORD>(std::min<size_t>(size, m_pending.size()));
        std::copy_n(m_pending.begin(), got, buffer);
        m_pending.erase(m_pending.begin(), m_pending.begin() + got);
        return TRUE;
    }

    // Command byte and data length of every QWP request written.
    std::vector<std::pair<uint8_t, uint32_t>> requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (size_t at = 0; at + 16 <= m_written.size();) {
            const uint8_t* h = &m_written[at];
            const uint32_t length = static_cast<uint32_t>(h[12]) << 24 |
                                    static_cast<uint32_t>(h[13]) << 16 |
                                    static_cast<uint32_t>(h[14]) << 8 | h[15];
            out.emplace_back(h[4], length);
            at += 16 + length;
        }
        return out;
    }

    size_t count(uint8_t command) {
        size_t n = 0;
        for (const auto& request : requests()) n += request.first == command;
        return n;
    }

  private:
    std::mutex m_lock;
    SimulatedPrinter& m_printer;
    Bytes m_written;
    std::deque<uint8_t> m_pending;
};

std::wstring besideThisProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + file;
}

class LangMonTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        monitor = new spooler::LanguageMonitor(besideThisProgram(L"QXM410LM.dll"));
    }
    static void TearDownTestSuite() {
        delete monitor;
        monitor = nullptr;
    }

    void SetUp() override {
        JobTable::instance().reset();
        PortMonitor::instance().reset();
        JobTable::instance().addPrinter(kPrinterName);
        use(PrinterConfig{});
    }

    void TearDown() override {
        if (port != nullptr) {
            EXPECT_TRUE(entries().pfnClosePort(port));
        }
        EXPECT_EQ(PortMonitor::instance().openPorts(), 0u);
        EXPECT_EQ(JobTable::instance().openPrinterHandles(), 0u);
    }

    static const MONITOR& entries() { return monitor->entries(); }

    void use(PrinterConfig config) {
        printer = std::make_unique<SimulatedPrinter>(std::move(config));
        device = std::make_unique<SimulatedPrinterPort>(*printer);
        PortMonitor::instance().addPort(kPortName, *device);
    }

    BOOL openPort(const wchar_t* name, HANDLE& handle, MONITOR below) {
        std::wstring portName = name;
        std::wstring printerName = kPrinterName;
        return entries().pfnOpenPortEx(portName.data(), printerName.data(), &handle, &below);
    }

    void openPort() { ASSERT_TRUE(openPort(kPortName, port, PortMonitor::instance().table())); }

    spooler::DocumentResult print(const Bytes& data, spooler::DocumentOptions options = {}) {
        jobId = JobTable::instance().addJob(kPrinterName, L"photo");
        return spooler::playDocument(entries(), port, kPrinterName, jobId, data, options);
    }

    BOOL printerData(const wchar_t* name, Bytes& value, DWORD size = 100, DWORD control = 0) {
        std::wstring valueName = name;
        std::vector<wchar_t> out(size / sizeof(wchar_t) + 1);
        DWORD returned = 0xFFFF;
        const BOOL ok = entries().pfnGetPrinterDataFromPort(
            port, control, valueName.data(), nullptr, 0, out.data(), size, &returned);
        const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
        value.assign(bytes, bytes + std::min<DWORD>(returned, size));
        if (!ok) {
            EXPECT_EQ(returned, 0u);
        }
        return ok;
    }

    static spooler::LanguageMonitor* monitor;
    std::unique_ptr<SimulatedPrinter> printer;
    std::unique_ptr<SimulatedPrinterPort> device;
    HANDLE port = nullptr;
    DWORD jobId = 0;
};

spooler::LanguageMonitor* LangMonTest::monitor = nullptr;

TEST_F(LangMonTest, InitializePrintMonitorHandsOutOneTableOfSevenEntries) {
    SetLastError(1234);
    MONITOREX* table = monitor->initialize();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(table, monitor->initialize());
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    EXPECT_EQ(table->dwMonitorSize, 136u);
    const MONITOR& m = table->Monitor;
    EXPECT_TRUE(m.pfnOpenPortEx && m.pfnStartDocPort && m.pfnWritePort && m.pfnReadPort &&
                m.pfnEndDocPort && m.pfnClosePort && m.pfnGetPrinterDataFromPort);
    const auto* slots = reinterpret_cast<void* const*>(&m);
    size_t filled = 0;
    for (size_t i = 0; i < sizeof(MONITOR) / sizeof(void*); ++i) filled += slots[i] != nullptr;
    EXPECT_EQ(filled, 7u);
}

TEST_F(LangMonTest, OpenPortExRefusesWhatItCannotStackOn) {
    MONITOR noRead = PortMonitor::instance().table();
    noRead.pfnReadPort = nullptr;
    struct Case {
        const wchar_t* name;
        MONITOR below;
        DWORD error;
    };
    for (const Case& c :
         {Case{L"LPT1:", PortMonitor::instance().table(), 3007}, Case{kPortName, noRead, 3007},
          Case{L"USB009", PortMonitor::instance().table(), ERROR_FILE_NOT_FOUND}}) {
        HANDLE handle = reinterpret_cast<HANDLE>(1);
        EXPECT_FALSE(openPort(c.name, handle, c.below));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(PortMonitor::instance().openPorts(), 0u);

    openPort();
    HANDLE again = nullptr;
    EXPECT_FALSE(openPort(L"usb001", again, PortMonitor::instance().table()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnClosePort(port));
    port = nullptr;
    openPort();
}

TEST_F(LangMonTest, AJobComesOutOfThePrinterAsItsPicture) {
    PrinterConfig config;
    config.bufferCapacity = 100000;
    use(config);
    openPort();
    const uint32_t width = 300, height = 250;
    const Bytes image = testImage(width, height);
    const Bytes job = printersim::buildJob(width, height, image, {vrk::kMarkingMedia8x12Glossy});

    const spooler::DocumentResult result = print(job);
    EXPECT_TRUE(result.started) << result.startError;
    EXPECT_TRUE(result.written) << result.writeError;
    EXPECT_TRUE(result.ended) << result.endError;
    EXPECT_EQ(result.bytesTaken, job.size());

    size_t writes = 0, carried = 0;
    for (const auto& [command, length] : device->requests()) {
        if (command != vrk::kQwpCmdWriteData) continue;
        ++writes;
        carried += length;
        EXPECT_LE(length, config.bufferCapacity);
    }
    EXPECT_GE(writes, 3u);
    EXPECT_EQ(carried, job.size());
    EXPECT_EQ(device->count(vrk::kQwpCmdOpenJob), 1u);
    EXPECT_EQ(device->count(vrk::kQwpCmdCloseJob), 1u);

    ASSERT_EQ(printer->printedPages().size(), 1u);
    const auto& page = printer->printedPages()[0].page;
    EXPECT_EQ(page.width, width);
    EXPECT_EQ(page.height, height);
    EXPECT_EQ(page.rgb, printersim::planesToRgb(image));

    const spooler::HarnessJob spooled = JobTable::instance().job(jobId);
    EXPECT_TRUE(spooled.sentToPrinter);
    EXPECT_TRUE(spooled.statusTexts == std::vector<std::wstring>{L""});
    EXPECT_EQ(PortMonitor::instance().startDocs(), 1u);
    EXPECT_EQ(PortMonitor::instance().endDocs(), 1u);
}

TEST_F(LangMonTest, AMediaMismatchHoldsTheJobWithItsStatusText) {
    struct Case {
        uint16_t ribbon;
        uint32_t jobMedia;
        const wchar_t* text;
    };
    for (const Case& c :
         {Case{1, vrk::kMarkingMedia8x12Glossy, L"STOPPED Wrong ribbon size, load 8x12L"},
          Case{2, vrk::kMarkingMedia8x10Glossy, L"STOPPED Wrong ribbon type, load Glossy"},
          Case{1, vrk::kMarkingMedia8x10Matte, L"STOPPED Wrong ribbon type, load Matte"}}) {
        SCOPED_TRACE(testing::Message() << "ribbon " << c.ribbon << " job " << c.jobMedia);
        PrinterConfig config;
        config.ribbonCode = c.ribbon;
        config.bufferCapacity = 70000;
        if (port != nullptr) entries().pfnClosePort(port);
        port = nullptr;
        use(config);
        openPort();

        spooler::DocumentOptions options;
        options.deleteWhen = [](const spooler::DocumentResult& r) { return r.refusals > 0; };
        const ULONGLONG started = GetTickCount64();
        const spooler::DocumentResult result =
            print(printersim::buildJob(200, 200, testImage(200, 200), {c.jobMedia}), options);
        EXPECT_GE(GetTickCount64() - started, 4900u);
        EXPECT_TRUE(result.written) << result.writeError;
        EXPECT_EQ(result.refusals, 1u);
        EXPECT_TRUE(result.ended) << result.endError;

        const spooler::HarnessJob spooled = JobTable::instance().job(jobId);
        ASSERT_FALSE(spooled.statusTexts.empty());
        EXPECT_EQ(spooled.statusTexts.front(), c.text);
        EXPECT_EQ(device->count(vrk::kQwpCmdOpenJob), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdWriteData), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdCancelJob), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdCloseJob), 0u);
    }
}

TEST_F(LangMonTest, DeletingTheJobMidwayCancelsThePrinterJob) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    spooler::DocumentOptions options;
    options.deleteWhen = [this](const spooler::DocumentResult& r) {
        return printer->openJobId().has_value() && r.bytesTaken > 90000;
    };
    const spooler::DocumentResult result =
        print(printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy}),
              options);
    EXPECT_TRUE(result.ended) << result.endError;
    EXPECT_EQ(device->count(vrk::kQwpCmdCancelJob), 1u);
    EXPECT_EQ(device->count(vrk::kQwpCmdCloseJob), 0u);
    const printersim::Job* job = printer->findJob(1);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, printersim::kJobCanceled);
    EXPECT_TRUE(printer->printedPages().empty());
}

TEST_F(LangMonTest, ADamagedJobFailsWithoutAPrinterJob) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    Bytes damaged =
        printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
    std::fill(damaged.begin(), damaged.begin() + 40, 'x');
    const spooler::DocumentResult result = print(damaged);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.writeError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.endError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(device->count(vrk::kQwpCmdOpenJob), 0u);
    EXPECT_EQ(device->count(vrk::kQwpCmdWriteData), 0u);
    // The port is free for the next document.
    EXPECT_TRUE(
        print(printersim::buildJob(20, 20, testImage(20, 20), {vrk::kMarkingMedia8x12Glossy}))
            .ended);
    EXPECT_EQ(printer->printedPages().size(), 1u);
}

TEST_F(LangMonTest, StartDocPortRefusalsLeaveThePortAsItWas) {
    openPort();
    std::wstring printerName = kPrinterName, empty;
    DOC_INFO_1W doc{nullptr, nullptr, nullptr};
    auto* info = reinterpret_cast<LPBYTE>(&doc);
    struct Case {
        HANDLE handle;
        wchar_t* printer;
        DWORD level;
        LPBYTE info;
        DWORD error;
    };
    HANDLE foreign = &doc;
    for (const Case& c : {Case{port, printerName.data(), 2, info, ERROR_INVALID_LEVEL},
                          Case{port, empty.data(), 1, info, ERROR_INVALID_PARAMETER},
                          Case{port, printerName.data(), 1, nullptr, ERROR_INVALID_PARAMETER},
                          Case{foreign, printerName.data(), 1, info, ERROR_INVALID_PARAMETER}}) {
        EXPECT_FALSE(entries().pfnStartDocPort(c.handle, c.printer, 7, c.level, c.info));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(PortMonitor::instance().startDocs(), 0u);

    // A printer the spooler does not know: the port is released again.
    std::wstring unknown = L"No such printer";
    EXPECT_FALSE(entries().pfnStartDocPort(port, unknown.data(), 7, 1, info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

    jobId = JobTable::instance().addJob(kPrinterName, L"first");
    ASSERT_TRUE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1, info));
    EXPECT_FALSE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1, info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnEndDocPort(port));
}

TEST_F(LangMonTest, EndDocPortReportsTheFailureBelowAndReleasesThePort) {
    openPort();
    const Bytes job =
        printersim::buildJob(20, 20, testImage(20, 20), {vrk::kMarkingMedia8x12Glossy});
    PortMonitor::instance().failNextEndDoc(ERROR_DEVICE_NOT_CONNECTED);
    spooler::DocumentResult result = print(job);
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.endError, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    result = print(job);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(printer->printedPages().size(), 2u);
}

TEST_F(LangMonTest, PrinterDataIsAnsweredThroughThePort) {
    PrinterConfig config;
    config.serialNumber = "QX-7781";
    config.mediaCode = 6;
    use(config);
    openPort();
    Bytes value;
    for (const wchar_t* name : {L"SerialNumber", L"serialnumber"}) {
        EXPECT_TRUE(printerData(name, value));
        EXPECT_EQ(std::string(value.begin(), value.end()), "QX-7781");
    }
    EXPECT_FALSE(printerData(L"SerialNumber", value, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(printerData(L"MMCurrent", value, 1));
    EXPECT_EQ(value, Bytes{2});
    EXPECT_FALSE(printerData(L"MMLast", value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(printerData(L"SerialNumber", value, 100, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    std::wstring printerName = kPrinterName;
    DOC_INFO_1W doc{nullptr, nullptr, nullptr};
    jobId = JobTable::instance().addJob(kPrinterName, L"doc");
    ASSERT_TRUE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1,
                                          reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_FALSE(printerData(L"SerialNumber", value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnEndDocPort(port));
}

TEST_F(LangMonTest, PortsCarryTheirDocumentsAtTheSameTime) {
    // A second printer on a second port; each port's document runs on a spooler
    // thread of its own while printer data is asked for from a third.
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    SimulatedPrinter otherPrinter(config);
    SimulatedPrinterPort otherDevice(otherPrinter);
    PortMonitor::instance().addPort(L"USB002", otherDevice);
    HANDLE otherPort = nullptr;
    ASSERT_TRUE(openPort(L"USB002", otherPort, PortMonitor::instance().table()));

    const Bytes image = testImage(180, 160);
    const Bytes job = printersim::buildJob(180, 160, image, {vrk::kMarkingMedia8x12Glossy});
    const DWORD jobs[] = {JobTable::instance().addJob(kPrinterName, L"one"),
                          JobTable::instance().addJob(kPrinterName, L"two")};
    const HANDLE ports[] = {port, otherPort};
    spooler::DocumentResult results[2];
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            results[i] = spooler::playDocument(entries(), ports[i], kPrinterName, jobs[i], job);
        });
    }
    std::thread asker([&] {
        while (!done) {
            Bytes value;
            printerData(L"MMCurrent", value, 1);
        }
    });
    for (std::thread& thread : threads) thread.join();
    done = true;
    asker.join();

    for (const spooler::DocumentResult& result : results) {
        EXPECT_TRUE(result.written) << result.writeError;
        EXPECT_TRUE(result.ended) << result.endError;
    }
    for (SimulatedPrinter* p : {printer.get(), &otherPrinter}) {
        ASSERT_EQ(p->printedPages().size(), 1u);
        EXPECT_EQ(p->printedPages()[0].page.rgb, printersim::planesToRgb(image));
    }
    EXPECT_TRUE(entries().pfnClosePort(otherPort));
}

TEST_F(LangMonTest, ReadPortIsNotOffered) {
    openPort();
    BYTE buffer[8];
    DWORD read = 99;
    EXPECT_FALSE(entries().pfnReadPort(port, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(read, 0u);
}

}  // namespace
