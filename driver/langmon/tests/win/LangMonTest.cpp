// QXM410LM.dll as the spooler runs it: loaded by the spooler harness, stacked on
// the harness's port monitor, whose port reaches the simulated printer.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsplp.h>
#include <winspool.h>
//
#include <psapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/langmon/tests/win/support/MonitorTestSetup.h"
#include "driver/langmon/tests/win/support/SimulatedPrinterPort.h"
#include "lexanto/QWPBase.h"
#include "platform/spooler/SpoolerHarness.h"
#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/win/Owners.h"

namespace {

using Bytes = std::vector<uint8_t>;
using printersim::PrinterConfig;
using printersim::SimulatedPrinter;
using printersim::testImage;
using spooler::JobTable;
using spooler::PortMonitor;

using langmontest::kPortName;
using langmontest::kPrinterName;
using langmontest::LoadedMonitor;
using langmontest::SimulatedPrinterPort;

// Drives the monitor's entry table as a spooler would and checks what comes out at both ends. The
// fixture resets the spooler harness, plugs a simulated printer in below and closes the port
// afterwards; a test opens the port, plays a document through the entries and then compares the
// DocumentResult and last error seen above with the requests, jobs and pages recorded below. The
// printer has to be chosen with use() before openPort(), because use() replaces both the printer
// and the device the port leads to. The id that print() leaves in jobId ties the spooler's job
// record to the latest document. Waiting runs on a virtual clock, so holds and polls can be
// counted exactly.
class LangMonTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadedMonitor::load(); }
    static void TearDownTestSuite() { LoadedMonitor::unload(); }

    void SetUp() override {
        langmontest::resetSpooler();
        use(PrinterConfig{});
    }

    void TearDown() override {
        // A sleep callback may hold references to locals of the test body, which has returned by
        // now. It is dropped before the port is closed, since closing calls into the monitor
        // again.
        spooler::VirtualClock::instance().onSleep(nullptr);
        // Null means the test opened no port or closed it itself. Tests that close the port in the
        // middle set it to null for this reason, so that the same handle is not closed twice.
        if (port != nullptr) {
            EXPECT_TRUE(entries().pfnClosePort(port));
        }
        // Leak check on the port monitor below and on printer handles. Only the port kept in the
        // member is closed here, so a test that opens a second one must close it before it ends.
        EXPECT_EQ(PortMonitor::instance().openPorts(), 0u);
        EXPECT_EQ(JobTable::instance().openPrinterHandles(), 0u);
    }

    static const MONITOR& entries() { return LoadedMonitor::entries(); }

    // Puts a new printer and a new device in place, so request counts, printed pages and printer
    // job ids start afresh. Tests that switch printers between cases close the open port first,
    // because it leads to the device being replaced.
    void use(PrinterConfig config) {
        printer = std::make_unique<SimulatedPrinter>(std::move(config));
        device = langmontest::plugIn(*printer);
    }

    // Takes the table of the monitor below by value, which lets a test blank an entry in its own
    // copy and leave the harness's table intact. The result and the last error are left to the
    // caller to judge.
    BOOL openPort(const wchar_t* name, HANDLE& handle, MONITOR below) {
        return langmontest::openPort(name, handle, below);
    }

    // Opens the standard port on the full table and keeps the handle in the member for TearDown.
    // It returns void because ASSERT_TRUE needs that; a failure leaves this helper but does not by
    // itself stop the calling test.
    void openPort() { ASSERT_TRUE(openPort(kPortName, port, PortMonitor::instance().table())); }

    // Adds a new spooler job for every call, so a second print() in one test moves jobId on to the
    // second document. Checks on the first document's job record belong before that call.
    spooler::DocumentResult print(const Bytes& data, spooler::DocumentOptions options = {}) {
        jobId = JobTable::instance().addJob(kPrinterName, L"photo");
        return spooler::playDocument(entries(), port, kPrinterName, jobId, data, options);
    }

    // Asks for one printer value and returns the bytes that came back. The size is in bytes while
    // the buffer is made of wchar_t, hence the division and the extra element: a size of 3 gives
    // two elements, or four bytes, and a size of 1 still gives one.
    BOOL printerData(const wchar_t* name, Bytes& value, DWORD size = 100, DWORD control = 0) {
        std::wstring valueName = name;
        std::vector<wchar_t> out(size / sizeof(wchar_t) + 1);
        // Starts at a value no answer here would give, so that the check for zero after a failure
        // proves the monitor wrote the count itself.
        DWORD returned = 0xFFFF;
        const BOOL ok = entries().pfnGetPrinterDataFromPort(
            port, control, valueName.data(), nullptr, 0, out.data(), size, &returned);
        const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
        // The reported count is capped at the size asked for, so a count left at 0xFFFF or set too
        // large cannot make the copy run past the buffer.
        value.assign(bytes, bytes + std::min<DWORD>(returned, size));
        if (!ok) {
            EXPECT_EQ(returned, 0u);
        }
        return ok;
    }

    std::unique_ptr<SimulatedPrinter> printer;
    std::unique_ptr<SimulatedPrinterPort> device;
    HANDLE port = nullptr;
    DWORD jobId = 0;
};

TEST_F(LangMonTest, InitializePrintMonitorHandsOutOneTableOfSevenEntries) {
    // A leftover error is planted so that the zero read afterwards can only come from the
    // initialize call.
    SetLastError(1234);
    MONITOREX* table = LoadedMonitor::monitor().initialize();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(table, LoadedMonitor::monitor().initialize());
    // The size excludes the MONITOREX header field itself. 136 bytes are 17 pointers of 8 bytes,
    // so the expectation belongs to a 64-bit build.
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    EXPECT_EQ(table->dwMonitorSize, 136u);
    const MONITOR& m = table->Monitor;
    EXPECT_TRUE(m.pfnOpenPortEx && m.pfnStartDocPort && m.pfnWritePort && m.pfnReadPort &&
                m.pfnEndDocPort && m.pfnClosePort && m.pfnGetPrinterDataFromPort);
    // Walks the table as a plain array of pointers, to catch an entry filled beyond the seven
    // named above. Of the 17 slots, 7 must be set and the other 10 null.
    const auto* slots = reinterpret_cast<void* const*>(&m);
    size_t filled = 0;
    for (size_t i = 0; i < sizeof(MONITOR) / sizeof(void*); ++i) filled += slots[i] != nullptr;
    EXPECT_EQ(filled, 7u);
}

// Three refusals that must leave nothing open: a port name the monitor does not take, a monitor
// below that lacks a read entry, and a port that was not added below. After them the port must
// still open normally, refuse a second opening, and open again once closed.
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
        // Seeded with a non-null value so that the null found after the refusal shows that the
        // monitor cleared the handle.
        HANDLE handle = reinterpret_cast<HANDLE>(1);
        EXPECT_FALSE(openPort(c.name, handle, c.below));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(PortMonitor::instance().openPorts(), 0u);

    openPort();
    HANDLE again = nullptr;
    // The port is already open, and its name spelled in lower case must still be recognised as the
    // same one.
    EXPECT_FALSE(openPort(L"usb001", again, PortMonitor::instance().table()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnClosePort(port));
    // Cleared before reopening, so that TearDown has no closed handle to close if the next open
    // fails.
    port = nullptr;
    openPort();
}

// Follows an undisturbed document from the first byte to the printed page. 300 x 250 pixels at
// three bytes each make 225000 bytes, so with a buffer of 100000 the data needs at least three
// write-data requests.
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

    // Adds up the lengths of the write-data requests alone. No request may exceed the printer's
    // buffer, and the total must equal the job's size, so splitting the data neither drops nor
    // repeats a byte.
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
    // A document that did not have to wait leaves a single, empty status text. In the held-job
    // test the same empty text comes last and wipes the STOPPED message.
    EXPECT_TRUE(spooled.statusTexts == std::vector<std::wstring>{L""});
    EXPECT_EQ(PortMonitor::instance().startDocs(), 1u);
    EXPECT_EQ(PortMonitor::instance().endDocs(), 1u);
}

// A job whose media does not match the ribbon must be stopped before the printer opens a job for
// it. The cases tell a wrong size from a wrong type, and the text names what the job needs, not
// what is loaded.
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
        // The port has to go before use() replaces the device beneath it. On the first pass it is
        // still null.
        if (port != nullptr) entries().pfnClosePort(port);
        port = nullptr;
        use(config);
        openPort();

        spooler::DocumentOptions options;
        // Nothing in this test changes the ribbon, so the document would be refused again and
        // again. Deleting the spooler job after the first refusal ends the hold.
        options.deleteWhen = [](const spooler::DocumentResult& r) { return r.refusals > 0; };
        const ULONGLONG started = spooler::VirtualClock::instance().now();
        const spooler::DocumentResult result =
            print(printersim::buildJob(200, 200, testImage(200, 200), {c.jobMedia}), options);
        // The refusal came after the hold's five seconds.
        EXPECT_EQ(spooler::VirtualClock::instance().now() - started, 5000u);
        EXPECT_TRUE(spooler::VirtualClock::instance().sleeps() == std::vector<DWORD>{5000});
        // Once the job is deleted, the document counts as written and ended without an error,
        // although the counts below show that no open, write-data, cancel or close request went to
        // the printer.
        EXPECT_TRUE(result.written) << result.writeError;
        EXPECT_EQ(result.refusals, 1u);
        EXPECT_TRUE(result.ended) << result.endError;

        const spooler::HarnessJob spooled = JobTable::instance().job(jobId);
        ASSERT_FALSE(spooled.statusTexts.empty());
        // Only the first text is compared. Whatever the monitor sets after the deletion is left
        // open here.
        EXPECT_EQ(spooled.statusTexts.front(), c.text);
        EXPECT_EQ(device->count(vrk::kQwpCmdOpenJob), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdWriteData), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdCancelJob), 0u);
        EXPECT_EQ(device->count(vrk::kQwpCmdCloseJob), 0u);
        // Empties the list of sleeps, so that the next case again finds exactly one entry of 5000.
        spooler::VirtualClock::instance().reset();
    }
}

// The hold must end by itself once the right ribbon is in. Each refused write costs one
// five-second sleep and sets the status text again: three refusals give three equal texts, and the
// fourth attempt goes through and clears the status.
TEST_F(LangMonTest, AHeldJobPrintsOnceTheRibbonIsChanged) {
    PrinterConfig config;
    config.ribbonCode = 3;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    // The operator loads a Matte ribbon during the third hold.
    size_t holds = 0;
    // Runs inside the virtual clock's sleep, so the ribbon changes while the monitor is waiting.
    // Sleeps of other lengths are not counted, and the counter goes on after the third, so the
    // later check for 3 also shows that no fourth hold followed.
    spooler::VirtualClock::instance().onSleep([&](DWORD milliseconds) {
        if (milliseconds == 5000 && ++holds == 3) printer->setInstalledMedia(4, 4);
    });
    const Bytes image = testImage(200, 200);
    const Bytes job = printersim::buildJob(200, 200, image, {vrk::kMarkingMedia8x12Matte});
    const spooler::DocumentResult result = print(job);
    EXPECT_TRUE(result.written) << result.writeError;
    EXPECT_TRUE(result.ended) << result.endError;
    EXPECT_EQ(result.refusals, 3u);
    EXPECT_EQ(holds, 3u);

    const spooler::HarnessJob spooled = JobTable::instance().job(jobId);
    EXPECT_TRUE(spooled.statusTexts ==
                (std::vector<std::wstring>{L"STOPPED Wrong ribbon type, load Matte",
                                           L"STOPPED Wrong ribbon type, load Matte",
                                           L"STOPPED Wrong ribbon type, load Matte", L""}));
    EXPECT_TRUE(spooled.sentToPrinter);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// StartDocPort polls a printer that reports no free buffer, and has to tell one that is stuck from
// one that is merely slow. What decides is whether the answer changes from poll to poll, not how
// long the wait has lasted.
TEST_F(LangMonTest, APrinterThatStopsMovingIsGivenUpAfterNineteenPolls) {
    struct Case {
        const char* what;
        std::vector<printersim::FreeBufferAnswer> answers;
        bool dead;
    };
    std::vector<printersim::FreeBufferAnswer> moving;
    // The free size stays 0 while the second value runs 1 to 6 and starts over, so consecutive
    // answers differ. These 30 polls go well past the nineteen that end the stuck case; the 90000
    // added afterwards then lets the document start.
    for (uint8_t i = 0; i < 30; ++i) moving.push_back({0, static_cast<uint8_t>(1 + i % 6)});
    moving.push_back({90000, {}});
    // The stuck script holds 40 equal answers, more than the nineteen polls need, so the monitor
    // gives up by its own count and not because the script ran out.
    for (const Case& c :
         {Case{"stuck", std::vector<printersim::FreeBufferAnswer>(40, {0, 4}), true},
          Case{"moving", moving, false}}) {
        SCOPED_TRACE(c.what);
        spooler::VirtualClock::instance().reset();
        if (port != nullptr) entries().pfnClosePort(port);
        port = nullptr;
        use(PrinterConfig{});
        openPort();
        // Scripted with the port already open, so that StartDocPort is the call that meets these
        // answers.
        printer->scriptFreeBuffer(c.answers);
        std::wstring printerName = kPrinterName;
        DOC_INFO_1W doc{nullptr, nullptr, nullptr};
        jobId = JobTable::instance().addJob(kPrinterName, L"doc");
        const BOOL started = entries().pfnStartDocPort(port, printerName.data(), jobId, 1,
                                                       reinterpret_cast<LPBYTE>(&doc));
        // Copied straight after StartDocPort, so that a wait during EndDocPort could not slip into
        // the comparison.
        const std::vector<DWORD> sleeps = spooler::VirtualClock::instance().sleeps();
        if (c.dead) {
            EXPECT_FALSE(started);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
            // About 95 seconds: nineteen polls five seconds apart.
            EXPECT_TRUE(sleeps == std::vector<DWORD>(19, 5000));
            EXPECT_EQ(PortMonitor::instance().endDocs(), 1u);  // the port is released
        } else {
            EXPECT_TRUE(started) << GetLastError();
            EXPECT_TRUE(sleeps == std::vector<DWORD>(30, 5000));
            EXPECT_TRUE(entries().pfnEndDocPort(port));
        }
    }
}

// A write that fails for lack of paper must be repeatable by the spooler without harm to the data.
// The harness repeats the failed write, and the job held by the printer must then match the
// original byte for byte, with nothing missing and nothing sent twice.
TEST_F(LangMonTest, APaperOutWriteIsRepeatedAndThePagePrintsWhole) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    config.phaseMillis = 1;  // the received job stays until it has printed
    use(config);
    openPort();
    const Bytes image = testImage(300, 300);  // four buffer-fulls
    const Bytes job = printersim::buildJob(300, 300, image, {vrk::kMarkingMedia8x12Glossy});
    // The second write-data finds the paper out.
    bool injected = false;
    spooler::DocumentOptions options;
    // Used as a hook while the document is playing, not to delete anything: it returns false
    // throughout. The fault goes in when exactly one write-data request has been seen, so it hits
    // the second one, and the flag keeps it from going in again.
    options.deleteWhen = [&](const spooler::DocumentResult&) {
        if (!injected && device->count(vrk::kQwpCmdWriteData) == 1) {
            printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdWriteData,
                                      1, printersim::kCodePaperOut);
            injected = true;
        }
        return false;
    };
    // Tells the harness to offer the failed write again. Without it the document would be over
    // after the first error.
    options.retryWhen = [](const spooler::DocumentResult&) { return true; };
    const spooler::DocumentResult result = print(job, options);
    EXPECT_TRUE(result.writeFailures == std::vector<DWORD>{ERROR_OUT_OF_PAPER});
    EXPECT_TRUE(result.written);
    EXPECT_TRUE(result.ended) << result.endError;
    ASSERT_NE(printer->findJob(1), nullptr);
    EXPECT_TRUE(printer->findJob(1)->data == job);
    // The printer needs its own time to pass before a received job becomes a page. Until then the
    // job's data could still be read through findJob.
    printer->advance(100000);
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
    EXPECT_TRUE(JobTable::instance().job(jobId).sentToPrinter);
}

// Data that WritePort has accepted may still sit in the monitor's buffer, and EndDocPort has to
// send it. If that last send fails, success must not be reported: the error reaches the spooler,
// the printer's job is cancelled and the spooler job stays unmarked.
TEST_F(LangMonTest, ARefusedLastFlushFailsEndDocPortAndCancelsThePrinterJob) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    const Bytes job =
        printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
    jobId = JobTable::instance().addJob(kPrinterName, L"photo");
    {
        // Played by hand: the fault goes in once every byte is taken.
        std::wstring printerName = kPrinterName;
        DOC_INFO_1W doc{nullptr, nullptr, nullptr};
        ASSERT_TRUE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1,
                                              reinterpret_cast<LPBYTE>(&doc)));
        for (size_t at = 0; at < job.size();) {
            // A copy is needed because the entry takes a non-const pointer. Pieces are 4096 bytes,
            // with a shorter last one.
            std::vector<uint8_t> piece(
                job.begin() + static_cast<ptrdiff_t>(at),
                job.begin() + static_cast<ptrdiff_t>(std::min(job.size(), at + 4096)));
            DWORD written = 0;
            ASSERT_TRUE(entries().pfnWritePort(port, piece.data(), DWORD(piece.size()), &written));
            // Moves on by the count the monitor reports and not by the piece's length, so a write
            // taken in part would resume at the right byte.
            at += written;
        }
        printer->injectReplyFault(printersim::ReplyFault::kProtocolError, vrk::kQwpCmdWriteData, 1,
                                  printersim::kCodePaperOut);
        // Cleared so that the error read next must have been set by EndDocPort.
        SetLastError(0);
        EXPECT_FALSE(entries().pfnEndDocPort(port));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUT_OF_PAPER));
    }
    // Closing the job would present it to the printer as complete although its tail is missing, so
    // a cancel is expected in place of the close.
    EXPECT_EQ(device->count(vrk::kQwpCmdCloseJob), 0u);
    EXPECT_EQ(device->count(vrk::kQwpCmdCancelJob), 1u);
    ASSERT_NE(printer->findJob(1), nullptr);
    EXPECT_EQ(printer->findJob(1)->status, printersim::kJobCanceled);
    EXPECT_TRUE(printer->printedPages().empty());
    EXPECT_FALSE(JobTable::instance().job(jobId).sentToPrinter);
    // The port is free for the next document.
    EXPECT_TRUE(print(job).ended);
    // One page in total: the second document's. The cancelled one added none.
    EXPECT_EQ(printer->printedPages().size(), 1u);
}

// The printer's answer about its free buffer sizes the monitor's own buffer, so an absurd claim
// must not be followed blindly. Memory is compared across StartDocPort, and a small job printed
// afterwards shows that the limited buffer still works.
TEST_F(LangMonTest, AHugeFreeBufferClaimGrowsTheSpoolerByNoMoreThanTheCap) {
    PrinterConfig config;
    // A claim of 1 GiB, far above the growth allowed below.
    config.bufferCapacity = 1u << 30;
    use(config);
    openPort();
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    std::wstring printerName = kPrinterName;
    DOC_INFO_1W doc{nullptr, nullptr, nullptr};
    jobId = JobTable::instance().addJob(kPrinterName, L"photo");
    ASSERT_TRUE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1,
                                          reinterpret_cast<LPBYTE>(&doc)));
    PROCESS_MEMORY_COUNTERS during{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &during, sizeof during));
    // PagefileUsage is the memory the process has committed, so a large allocation shows even if
    // its pages were not touched. The limit is 80 x 1048576, or 83886080 bytes, above the earlier
    // reading.
    EXPECT_LE(during.PagefileUsage, before.PagefileUsage + (80u << 20));
    EXPECT_TRUE(entries().pfnEndDocPort(port));

    const Bytes image = testImage(120, 90);
    const spooler::DocumentResult result =
        print(printersim::buildJob(120, 90, image, {vrk::kMarkingMedia8x12Glossy}));
    EXPECT_TRUE(result.ended) << result.endError;
    ASSERT_EQ(printer->printedPages().size(), 1u);
    EXPECT_EQ(printer->printedPages()[0].page.rgb, printersim::planesToRgb(image));
}

// Deleting the spooler job while the printer has a job open must cancel that job. The document
// still ends without an error, because a deletion is a wish of the user and not a failure.
TEST_F(LangMonTest, DeletingTheJobMidwayCancelsThePrinterJob) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    spooler::DocumentOptions options;
    options.deleteWhen = [this](const spooler::DocumentResult& r) {
        // The picture alone is 200 x 200 x 3 = 120000 bytes and the buffer 70000. Past 90000 bytes
        // taken, the printer job is open while part of the data is still to come, which is the
        // state this test needs.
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

// One glitch of the line or the printer during a document, then two more
// documents: the spooler hears of success only for a document that came out of
// the printer whole, and the glitch costs no more than its own document.
TEST_F(LangMonTest, AGlitchDuringADocumentNeverPassesForAWholePrint) {
    using printersim::ReplyFault;
    // One disturbance with the outcome expected of it. The two error fields are separate because a
    // document can be taken in full and still fail at its end: a writeError of 0 with a non-zero
    // endError means that the close did not succeed.
    struct Case {
        const char* what;
        // Goes in once write data reached the printer, or before the document
        // when it waits for a command of its own.
        std::function<void(SimulatedPrinter&)> glitch;
        bool beforeDocument;
        // Called when a write has failed, for cases where the line recovers at that moment. The
        // write itself is not repeated.
        std::function<void(SimulatedPrinter&)> onFailedWrite;
        // Lifts a fault that would otherwise last into the documents that follow.
        std::function<void(SimulatedPrinter&)> afterDocument;
        DWORD writeError;  // of the first failed write; 0: every write went through
        DWORD endError;    // 0: the document printed whole
    };
    // Builds a glitch to be run later. The arguments are captured by value, since the helper has
    // returned long before the glitch is used.
    auto fault = [](ReplyFault kind, uint8_t command, uint32_t times = 1) {
        return [=](SimulatedPrinter& p) { p.injectReplyFault(kind, command, times); };
    };
    // An answer delayed by 5000 against the read wait of 1000 set for each case. It still arrives
    // in the end, so the monitor must not take it for the answer to a later request.
    auto late = [](uint8_t command) {
        return [=](SimulatedPrinter& p) { p.injectLateAnswer(5000, command); };
    };
    // The close's answer goes wrong, and so do the answers to what the monitor then
    // asks: they go in as the close reaches the printer, after the document's own
    // status reads.
    using Inject = std::function<void(SimulatedPrinter&)>;
    auto busy = [](uint8_t command, uint32_t times = 1) -> Inject {
        return [=](SimulatedPrinter& p) {
            p.injectReplyFault(ReplyFault::kProtocolError, command, times, printersim::kCodeBusy);
        };
    };
    // Works in two steps: the fault on the close goes in at once, the others wait in a hook that
    // fires after each write on the line. The hook uses the device and printer of the current
    // case, so use() must have run before the glitch does.
    auto closeThen = [this](ReplyFault closeFault, std::vector<Inject> asking) {
        return [=, this](SimulatedPrinter& p) {
            p.injectReplyFault(closeFault, vrk::kQwpCmdCloseJob);
            // Shared because the hook cannot change a flag it captured by value. Without the flag,
            // every write after the close would add the same faults again.
            auto injected = std::make_shared<bool>(false);
            device->afterEachWrite([=, this, &p] {
                if (*injected || device->count(vrk::kQwpCmdCloseJob) == 0) return;
                *injected = true;
                for (const Inject& inject : asking) inject(p);
            });
        };
    };
    // The close cases turn on what the printer really did. With a withheld, late or cut-short
    // answer the close was carried out, so the document must count as printed; with a lost request
    // or two protocol errors it was not, so EndDocPort must fail. The monitor has to find out
    // which it was by asking the printer, even when the first answers to its questions are Busy or
    // missing too.
    const Case cases[] = {
        {"unplugged, and plugged back as the write fails",
         [](SimulatedPrinter& p) { p.unplug(); },
         false,
         [](SimulatedPrinter& p) { p.plug(); },
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        {"one over-long answer",
         fault(ReplyFault::kOverLong, vrk::kQwpCmdWriteData),
         false,
         {},
         {},
         0,
         0},
        {"one answer later than the read time-out",
         late(vrk::kQwpCmdWriteData),
         false,
         {},
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        {"paper out until after the document",
         [](SimulatedPrinter& p) {
             // 1000 repeats are far more than one document uses up, so the fault stays until it is
             // cleared after the document.
             p.injectReplyFault(ReplyFault::kProtocolError, vrk::kQwpCmdWriteData, 1000,
                                printersim::kCodePaperOut);
         },
         false,
         {},
         [](SimulatedPrinter& p) { p.clearReplyFaults(); },
         ERROR_OUT_OF_PAPER,
         ERROR_OUT_OF_PAPER},
        // The printer opened a job whose id the monitor never learned.
        {"open-job answer withheld",
         fault(ReplyFault::kWithhold, vrk::kQwpCmdOpenJob),
         true,
         {},
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        {"open-job answer withheld, then Busy to the probe and to the cancel of the job it opened",
         [busy](SimulatedPrinter& p) {
             // Three faults queued for three different commands. The open's answer is lost, so the
             // id is unknown; the write-data used as a probe meets one Busy and the cancel two.
             // The job the printer opened must still not be left open.
             p.injectReplyFault(ReplyFault::kWithhold, vrk::kQwpCmdOpenJob);
             busy(vrk::kQwpCmdWriteData)(p);
             busy(vrk::kQwpCmdCancelJob, 2)(p);
         },
         true,
         {},
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        {"open-job answer later than the read time-out",
         late(vrk::kQwpCmdOpenJob),
         true,
         {},
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        {"open-job answer cut short",
         fault(ReplyFault::kShortHeader, vrk::kQwpCmdOpenJob),
         true,
         {},
         {},
         ERROR_GEN_FAILURE,
         ERROR_GEN_FAILURE},
        // Every byte went out; the printer closed the job, or did not.
        {"close-job answer withheld",
         fault(ReplyFault::kWithhold, vrk::kQwpCmdCloseJob),
         true,
         {},
         {},
         0,
         0},
        {"close-job answer later than the read time-out",
         late(vrk::kQwpCmdCloseJob),
         true,
         {},
         {},
         0,
         0},
        {"close-job answer cut short",
         fault(ReplyFault::kShortHeader, vrk::kQwpCmdCloseJob),
         true,
         {},
         {},
         0,
         0},
        {"close-job not carried out, protocol errors twice",
         fault(ReplyFault::kProtocolError, vrk::kQwpCmdCloseJob, 2),
         true,
         {},
         {},
         0,
         ERROR_GEN_FAILURE},
        // Busy carried the close out no more than a protocol error does, but it is
        // no failure: the printer is asked again after its wait.
        {"close-job answered Busy twice", busy(vrk::kQwpCmdCloseJob, 2), true, {}, {}, 0, 0},
        // The printer did what it did with the close; Busy or a lost answer to the
        // monitor's asking does not change it.
        {"close-job answer withheld, then Busy to the status read",
         closeThen(ReplyFault::kWithhold, {busy(vrk::kQwpCmdReadStatus)}),
         true,
         {},
         {},
         0,
         0},
        {"close-job answer withheld, then the status read's answer lost",
         closeThen(ReplyFault::kWithhold, {fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus)}),
         true,
         {},
         {},
         0,
         0},
        {"close-job answer withheld, then Busy and a lost answer to the status reads",
         closeThen(ReplyFault::kWithhold, {busy(vrk::kQwpCmdReadStatus, 2),
                                           fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus)}),
         true,
         {},
         {},
         0,
         0},
        {"close-job lost, then Busy to the status read",
         closeThen(ReplyFault::kLost, {busy(vrk::kQwpCmdReadStatus)}),
         true,
         {},
         {},
         0,
         ERROR_GEN_FAILURE},
        {"close-job lost, then the status read's answer lost",
         closeThen(ReplyFault::kLost, {fault(ReplyFault::kWithhold, vrk::kQwpCmdReadStatus)}),
         true,
         {},
         {},
         0,
         ERROR_GEN_FAILURE},
        {"close-job lost, then Busy to the status reads, the open-job probe and the cancel",
         closeThen(ReplyFault::kLost, {busy(vrk::kQwpCmdReadStatus, 2), busy(vrk::kQwpCmdWriteData),
                                       busy(vrk::kQwpCmdCancelJob, 2)}),
         true,
         {},
         {},
         0,
         ERROR_GEN_FAILURE},
    };
    const Bytes image = testImage(300, 300);  // four buffer-fulls
    const Bytes job = printersim::buildJob(300, 300, image, {vrk::kMarkingMedia8x12Glossy});
    const Bytes printed = printersim::planesToRgb(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (port != nullptr) entries().pfnClosePort(port);
        port = nullptr;
        PrinterConfig config;
        config.bufferCapacity = 70000;
        use(config);
        // Set anew for each case because use() has built a new device.
        device->setReadWait(1000);
        openPort();

        bool glitched = false;
        // Faults tied to one command can be placed beforehand, since they lie waiting until that
        // command comes. They go in after the port is open, directly before the document.
        if (c.beforeDocument) {
            c.glitch(*printer);
            glitched = true;
        }
        spooler::DocumentOptions options;
        // Another hook that deletes nothing. It lets the first write-data reach the printer and
        // then applies the glitch once, so the document is broken off in the middle.
        options.deleteWhen = [&](const spooler::DocumentResult&) {
            if (!glitched && device->count(vrk::kQwpCmdWriteData) >= 1) {
                c.glitch(*printer);
                glitched = true;
            }
            return false;
        };
        // Returns false, so the harness gives up on the write after the first failure and goes on
        // to end the document, unlike the paper-out test, which repeats it.
        options.retryWhen = [&](const spooler::DocumentResult&) {
            if (c.onFailedWrite) c.onFailedWrite(*printer);
            return false;
        };
        const spooler::DocumentResult result = print(job, options);
        // Guards the table itself: a case whose glitch was never applied would prove nothing.
        EXPECT_TRUE(glitched);
        const bool whole =
            printer->printedPages().size() == 1 && printer->printedPages()[0].page.rgb == printed;
        // The central rule, checked apart from the outcome the table expects: a document reported
        // as ended must have come out as exactly one page with the right picture.
        if (result.ended) {
            EXPECT_TRUE(whole);
        }
        EXPECT_EQ(result.writeFailures.empty() ? 0 : result.writeFailures.front(), c.writeError);
        if (c.endError == 0) {
            EXPECT_TRUE(result.ended) << result.endError;
            EXPECT_TRUE(whole);
            EXPECT_TRUE(JobTable::instance().job(jobId).sentToPrinter);
        } else {
            EXPECT_FALSE(result.ended);
            EXPECT_EQ(result.endError, c.endError);
            EXPECT_TRUE(printer->printedPages().empty());
            // Each case has a new printer, so the document's job is number 1. It must exist there,
            // which shows the failure came after the open, but it must not be completed.
            ASSERT_NE(printer->findJob(1), nullptr);
            EXPECT_NE(printer->findJob(1)->status, printersim::kJobCompleted);
            EXPECT_FALSE(JobTable::instance().job(jobId).sentToPrinter);
        }
        // An open printer job would stand in the way of the next document, so none may remain
        // after either outcome.
        if (const auto open = printer->openJobId()) {
            ADD_FAILURE() << "printer job " << *open << " left open";
        }

        if (c.afterDocument) c.afterDocument(*printer);
        // Two documents follow, since a leftover such as a late answer might upset the exchange
        // only after one document has gone through.
        for (const char* next : {"next document", "the one after"}) {
            SCOPED_TRACE(next);
            // The count differs between cases, 1 after a glitch that cost nothing and 0 after a
            // failed document, so the new page is counted from here.
            const size_t before = printer->printedPages().size();
            const spooler::DocumentResult again = print(job);
            EXPECT_TRUE(again.ended)
                << "started " << again.started << " (" << again.startError << "), written "
                << again.written << " (" << again.writeError << "), ended " << again.endError;
            ASSERT_EQ(printer->printedPages().size(), before + 1);
            EXPECT_EQ(printer->printedPages().back().page.rgb, printed);
        }
    }
}

// Data that is not a valid job must be turned away before the printer hears of it. The 200 x 200
// job is large enough for the check to happen during the writes; the 20 x 20 one, about 1200
// bytes, is taken whole and fails at its end.
TEST_F(LangMonTest, ADamagedJobFailsWithoutAPrinterJob) {
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    Bytes damaged =
        printersim::buildJob(200, 200, testImage(200, 200), {vrk::kMarkingMedia8x12Glossy});
    // Overwrites the first 40 bytes and keeps the length, so the job differs from a good one in
    // content alone.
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

    // A damaged job small enough to be checked only at its end: EndDocPort fails,
    // and the spooler job is not marked sent to the printer.
    Bytes small = printersim::buildJob(20, 20, testImage(20, 20), {vrk::kMarkingMedia8x12Glossy});
    std::fill(small.begin(), small.begin() + 40, 'x');
    const spooler::DocumentResult end = print(small);
    EXPECT_TRUE(end.written) << end.writeError;
    EXPECT_FALSE(end.ended);
    EXPECT_EQ(end.endError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(JobTable::instance().job(jobId).sentToPrinter);
    // This one open belongs to the good document printed in between; neither damaged job added
    // another.
    EXPECT_EQ(device->count(vrk::kQwpCmdOpenJob), 1u);
}

// A refused StartDocPort must not leave the port marked as busy. Bad arguments are turned down
// before the monitor below is called, and a later failure has to undo the start. The good document
// at the end proves that the port is still usable.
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
    // A valid address that is not a port handle, so the monitor has to recognise its own handles
    // and not merely test for null.
    HANDLE foreign = &doc;
    for (const Case& c : {Case{port, printerName.data(), 2, info, ERROR_INVALID_LEVEL},
                          Case{port, empty.data(), 1, info, ERROR_INVALID_PARAMETER},
                          Case{port, printerName.data(), 1, nullptr, ERROR_INVALID_PARAMETER},
                          Case{foreign, printerName.data(), 1, info, ERROR_INVALID_PARAMETER}}) {
        EXPECT_FALSE(entries().pfnStartDocPort(c.handle, c.printer, 7, c.level, c.info));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // None of the four refusals went as far as starting a document on the port monitor below.
    EXPECT_EQ(PortMonitor::instance().startDocs(), 0u);

    // A printer the spooler does not know: the port is released again.
    std::wstring unknown = L"No such printer";
    EXPECT_FALSE(entries().pfnStartDocPort(port, unknown.data(), 7, 1, info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

    jobId = JobTable::instance().addJob(kPrinterName, L"first");
    ASSERT_TRUE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1, info));
    // The port already carries a document, so a second start is refused. The first must be
    // unharmed by it, which is why the EndDocPort that follows has to succeed.
    EXPECT_FALSE(entries().pfnStartDocPort(port, printerName.data(), jobId, 1, info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnEndDocPort(port));
}

// An error from the port monitor's own EndDocPort must be passed up unchanged, and must not keep
// the port occupied.
TEST_F(LangMonTest, EndDocPortReportsTheFailureBelowAndReleasesThePort) {
    openPort();
    const Bytes job =
        printersim::buildJob(20, 20, testImage(20, 20), {vrk::kMarkingMedia8x12Glossy});
    // Affects one call only, so the second document ends normally on the same port.
    PortMonitor::instance().failNextEndDoc(ERROR_DEVICE_NOT_CONNECTED);
    spooler::DocumentResult result = print(job);
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.endError, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    result = print(job);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.ended);
    // Both documents printed: in the first, the data had already reached the printer when the call
    // below failed.
    EXPECT_EQ(printer->printedPages().size(), 2u);
}

// Values are asked for by name, whatever the case of its letters. The failures tell apart a buffer
// that is too small, a name or control code that is not supported, and a port that is busy with a
// document.
TEST_F(LangMonTest, PrinterDataIsAnsweredThroughThePort) {
    PrinterConfig config;
    config.serialNumber = "QX-7781";
    config.mediaCode = 6;
    use(config);
    openPort();
    Bytes value;
    for (const wchar_t* name : {L"SerialNumber", L"serialnumber"}) {
        EXPECT_TRUE(printerData(name, value));
        // The value has exactly the seven characters of the serial number, so the reported length
        // counts no terminator.
        EXPECT_EQ(std::string(value.begin(), value.end()), "QX-7781");
    }
    // Three bytes cannot hold seven characters. The helper also checks that the returned count is
    // then 0.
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
    // The same request succeeded a moment ago. It now fails because a document has been started on
    // the port, and it must not disturb that document, which still ends properly.
    EXPECT_FALSE(printerData(L"SerialNumber", value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(entries().pfnEndDocPort(port));
}

TEST_F(LangMonTest, PortsCarryTheirDocumentsAtTheSameTime) {
    // A second printer on a second port. The first port's document, on a spooler
    // thread of its own, is held on the line right after its first write-data;
    // meanwhile the first port answers printer data and the second port carries a
    // whole document. A monitor that let one port wait for another would stall
    // here instead. Printer data is asked for from a third thread all along.
    PrinterConfig config;
    config.bufferCapacity = 70000;
    use(config);
    openPort();
    SimulatedPrinter otherPrinter(config);
    SimulatedPrinterPort otherDevice(otherPrinter);
    // The second printer and its device are locals of this test, so the port that leads to them
    // has to be closed before the test returns.
    PortMonitor::instance().addPort(L"USB002", otherDevice);
    HANDLE otherPort = nullptr;
    ASSERT_TRUE(openPort(L"USB002", otherPort, PortMonitor::instance().table()));

    // Both events are manual-reset and start unsignalled. Once set they stay set, so it does not
    // matter whether a thread begins to wait before or after the signal.
    const vrk::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const vrk::UniqueHandle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(held.get(), nullptr);
    ASSERT_NE(released.get(), nullptr);
    std::atomic<bool> holding{false};
    std::atomic<DWORD> firstThreadId{0};
    // Runs on whichever thread has just written to the line. The thread id keeps the asking thread
    // from being held by mistake, and the holding flag limits the hold to one, so the rest of the
    // first document runs through after the release.
    device->afterEachWrite([&] {
        if (GetCurrentThreadId() != firstThreadId || holding ||
            device->count(vrk::kQwpCmdWriteData) == 0) {
            return;
        }
        // Set before the event is signalled, so that the main thread finds it true when its wait
        // returns.
        holding = true;
        SetEvent(held.get());
        WaitForSingleObject(released.get(), INFINITE);
    });

    const Bytes image = testImage(180, 160);
    const Bytes job = printersim::buildJob(180, 160, image, {vrk::kMarkingMedia8x12Glossy});
    const DWORD firstJob = JobTable::instance().addJob(kPrinterName, L"one");
    const DWORD secondJob = JobTable::instance().addJob(kPrinterName, L"two");
    std::atomic<bool> documentsDone{false};
    // Keeps requests coming while both documents run. The answers are ignored; what counts is that
    // the requests neither block nor damage a document.
    std::thread asker([&] {
        while (!documentsDone) {
            Bytes value;
            printerData(L"MMCurrent", value, 1);
        }
    });
    spooler::DocumentResult first;
    std::thread firstThread([&] {
        // Stored before the document starts, because the hook compares against it from the first
        // write on.
        firstThreadId = GetCurrentThreadId();
        first = spooler::playDocument(entries(), port, kPrinterName, firstJob, job);
        SetEvent(held.get());  // should the document end without reaching the hold
    });
    WaitForSingleObject(held.get(), INFINITE);
    // Tells the two reasons for waking apart: the document was held, or it ended without reaching
    // the hold. In the second case the checks below are skipped and the test fails further down.
    const bool wasHeld = holding;
    if (wasHeld) {
        Bytes value;
        // While the document is stopped in mid-transfer, the serial number is refused as busy but
        // the current media is still answered. Neither call may wait for the document.
        EXPECT_FALSE(printerData(L"SerialNumber", value));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
        EXPECT_TRUE(printerData(L"MMCurrent", value, 1));
        EXPECT_EQ(value, Bytes{1});

        const spooler::DocumentResult second =
            spooler::playDocument(entries(), otherPort, kPrinterName, secondJob, job);
        EXPECT_TRUE(second.written) << second.writeError;
        EXPECT_TRUE(second.ended) << second.endError;
        EXPECT_EQ(otherPrinter.printedPages().size(), 1u);
        // The second port has finished its page while the first printer has none yet, so the two
        // documents really did overlap.
        EXPECT_TRUE(printer->printedPages().empty());
    }
    // Must come before the join, since the held thread waits without a time limit. It is harmless
    // when nothing was held.
    SetEvent(released.get());
    firstThread.join();
    // The asking thread is stopped only after both documents are over, then joined before the
    // locals it uses go away.
    documentsDone = true;
    asker.join();
    EXPECT_TRUE(wasHeld) << "the first document sent no write-data";
    EXPECT_TRUE(first.written) << first.writeError;
    EXPECT_TRUE(first.ended) << first.endError;
    for (SimulatedPrinter* p : {printer.get(), &otherPrinter}) {
        ASSERT_EQ(p->printedPages().size(), 1u);
        EXPECT_EQ(p->printedPages()[0].page.rgb, printersim::planesToRgb(image));
    }
    EXPECT_TRUE(entries().pfnClosePort(otherPort));
}

// The read entry is filled in the table but refuses every use tried here. The count starts at 99
// so that the 0 found afterwards shows that the monitor sets it even on failure.
TEST_F(LangMonTest, ReadPortIsNotOffered) {
    openPort();
    BYTE buffer[8];
    DWORD read = 99;
    EXPECT_FALSE(entries().pfnReadPort(port, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(read, 0u);
}

}  // namespace
