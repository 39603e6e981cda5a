// A client that closes its Printer or lets it go in the middle of a job, or dies
// there, against a simulated printer on the simulated USB bus at its default
// timing: the printer is left holding no job for nobody, a job is handed over only
// with whole pages, a closed object answers every job call as closed, and after a
// client killed in a write or between writes the next one prints whole, its first
// BeginJob cancelling the dead client's job, with nothing in the error histories.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PrinterJobs.h"
#include "SdkTestSupport.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

// A planar picture small enough for one band a plane in the printer's default
// buffer: a page is three bands.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr int kBandsAPage = 3;
constexpr int kAllBands = kBandsAPage;

std::vector<uint8_t> picture(int page) {
    std::vector<uint8_t> planes(static_cast<size_t>(kWidth) * kHeight * 3);
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<uint8_t>(i * 7 + i / 61 + page * 40);
    return planes;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

HRESULT open(IPrinter* printer, const std::wstring& name) {
    return printer->Open(vrk::Bstr(name).get());
}

// Begins a page of the picture and sends its bands as a client does, up to `bands`
// of them; true when the printer object said the page was done.
bool sendPage(IPrinter* printer, int page, int bands) {
    const std::vector<uint8_t> planes = picture(page);
    EXPECT_EQ(printer->SetImageSizePixels(kWidth, kHeight), S_OK);
    EXPECT_EQ(printer->BeginPage(kWidth, kHeight), S_OK);
    Variant plane, count, offset, done, none;
    EXPECT_EQ(printer->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
    for (int sent = 0; sent < bands && V_I2(done.get()) == 0; ++sent) {
        const size_t first = (V_I2(plane.get()) * kHeight + V_I4(offset.get())) * kWidth;
        const size_t size = static_cast<size_t>(V_I4(count.get())) * kWidth;
        Variant band;
        makeArray(band.get(), VT_UI1,
                  std::vector<uint8_t>(planes.begin() + first, planes.begin() + first + size));
        EXPECT_EQ(printer->SendBand(*band.get(), &plane, &count, &offset, &done), S_OK);
    }
    return V_I2(done.get()) != 0;
}

LONG jobStatus(IPrinter* printer, LONG jobId) {
    Variant status, page, copy, printed, condition;
    EXPECT_EQ(printer->GetJobStatus(jobId, &status, &page, &copy, &printed, &condition), S_OK);
    return V_I4(status.get());
}

class PrinterAbandonedJob : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bus = std::make_unique<printersim::UsbBusPrinters>(
            std::vector<std::string>{"serial=" + serial + ",out=" + outFolder.string()});
        ASSERT_TRUE(bus->ready()) << bus->error();
    }
    void TearDown() override {
        bus.reset();
        CoUninitialize();
        std::filesystem::remove_all(outFolder);
    }

    // What another process gets when it asks the printer for a job of its own.
    std::string rawOpenJobElsewhere() {
        const auto report = outFolder / "raw-open-job.txt";
        std::filesystem::remove(report);
        const std::wstring command = L"cscript.exe //nologo \"" +
                                     besideThisProgram(L"raw_open_job.vbs") + L"\" " + name +
                                     L" \"" + report.wstring() + L"\"";
        EXPECT_EQ(testsupport::runProcess(command), 0u);
        return fileText(report);
    }
    // The printer's "pending" answer: the bytes of the request now coming in, and
    // the requests it ended as their bytes stopped coming.
    std::pair<uint64_t, uint64_t> pending() {
        std::vector<std::string> lines;
        if (!bus->control("pending " + serial, &lines) || lines.size() != 1) {
            ADD_FAILURE() << "no answer to pending";
            return {0, 0};
        }
        const size_t tab = lines[0].find('\t');
        return {std::stoull(lines[0].substr(0, tab)), std::stoull(lines[0].substr(tab + 1))};
    }
    // The page as the printer stored it equals the picture sent for it.
    bool printedWhole(LONG jobId, int page) {
        // Another process printed it, so the file may still be in the writing.
        const auto file = printedPage(outFolder, serial, jobId, size_t(page) + 1);
        if (!printersim::waitForStoredPng(file.string())) return false;
        return wrongDots(file, kWidth, kHeight,
                         sheetOf(kWidth, kHeight, kWidth, kHeight, 0, 0, picture(page))) == 0;
    }

    std::filesystem::path outFolder = freshFolder("AbandonedJob");
    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("J");
    const std::wstring name = std::wstring(serial.begin(), serial.end());
    std::unique_ptr<printersim::UsbBusPrinters> bus;
};

TEST_F(PrinterAbandonedJob, NoJobIsLeftOpenAndOnlyWholePagesAreHandedOver) {
    enum class Ending { kClose, kRelease };
    const struct {
        const char* what;
        int pagesEnded;                    // whole pages, each ended
        std::optional<int> openPageBands;  // then a page left open after this many bands
        Ending ending;
        LONG abandonedStatus;
    } cases[] = {
        {"close mid-page", 0, 1, Ending::kClose, kJobCanceled},
        {"close between pages", 1, std::nullopt, Ending::kClose, kJobCanceled},
        {"close after the last EndPage", 2, std::nullopt, Ending::kClose, kJobCanceled},
        {"release mid-page", 1, 2, Ending::kRelease, kJobCanceled},
        {"release after the last band", 1, kAllBands, Ending::kRelease, kJobCompleted},
        {"release after the last EndPage", 2, std::nullopt, Ending::kRelease, kJobCompleted},
    };

    ComPtr<IPrinter> probe = newPrinter();
    ASSERT_EQ(open(probe.get(), name), S_OK);
    const auto historiesBefore = errorHistories(probe.get());
    ASSERT_EQ(probe->Close(), S_OK);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IPrinter> client = newPrinter();
        ASSERT_EQ(open(client.get(), name), S_OK);
        LONG abandoned = 0;
        ASSERT_EQ(client->BeginJob(JobPrint, &abandoned), S_OK);
        int pagesWhole = 0;
        for (int page = 0; page < c.pagesEnded; ++page) {
            ASSERT_TRUE(sendPage(client.get(), page, kAllBands));
            ASSERT_EQ(client->EndPage(), S_OK);
            ++pagesWhole;
        }
        if (c.openPageBands) {
            const bool done = sendPage(client.get(), c.pagesEnded, *c.openPageBands);
            ASSERT_EQ(done, *c.openPageBands == kAllBands);
            if (done) ++pagesWhole;
        }
        if (c.ending == Ending::kClose) {
            ASSERT_EQ(client->Close(), S_OK);
        }
        client.reset();

        EXPECT_EQ(rawOpenJobElsewhere().substr(0, 7), "opened ");

        ComPtr<IPrinter> next = newPrinter();
        ASSERT_EQ(open(next.get(), name), S_OK);
        EXPECT_EQ(followJob(next.get(), abandoned), c.abandonedStatus);
        if (c.abandonedStatus == kJobCompleted) {
            for (int page = 0; page < pagesWhole; ++page)
                EXPECT_TRUE(printedWhole(abandoned, page)) << "page " << page + 1;
        }
        EXPECT_EQ(errorHistories(next.get()), historiesBefore);

        LONG jobId = 0;
        ASSERT_EQ(next->BeginJob(JobPrint, &jobId), S_OK);
        ASSERT_TRUE(sendPage(next.get(), 0, kAllBands));
        ASSERT_EQ(next->EndPage(), S_OK);
        ASSERT_EQ(next->EndJob(), S_OK);
        EXPECT_EQ(followJob(next.get(), jobId), kJobCompleted);
        EXPECT_TRUE(printedWhole(jobId, 0));
        ASSERT_EQ(next->Close(), S_OK);
    }
}

// The first BeginJob of a Printer that meets a job left open (here one another
// host opened through QWP and left) cancels that job, and only that one, by its
// id: a job closed and waiting to print before it prints as it would have. A
// later BeginJob of the same object does not retry.
TEST_F(PrinterAbandonedJob, TheFirstBeginJobCancelsAJobLeftOpen) {
    constexpr HRESULT kJobAlreadyOpen = static_cast<HRESULT>(0x80040105);
    ComPtr<IPrinter> probe = newPrinter();
    ASSERT_EQ(open(probe.get(), name), S_OK);
    const auto historiesBefore = errorHistories(probe.get());
    ASSERT_EQ(probe->Close(), S_OK);
    // Printing held (the operator panel in use), so that a whole job waits closed.
    ASSERT_TRUE(bus->control("fault " + serial + " state 8"));

    auto printWholeJob = [&](IPrinter* printer) {
        LONG jobId = 0;
        EXPECT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
        EXPECT_TRUE(sendPage(printer, 0, kAllBands));
        EXPECT_EQ(printer->EndPage(), S_OK);
        EXPECT_EQ(printer->EndJob(), S_OK);
        return jobId;
    };
    // Another host's job left open, through the QWP object of a Printer that then closes.
    auto leaveJobOpen = [&] {
        ComPtr<IPrinter> other = newPrinter();
        EXPECT_EQ(open(other.get(), name), S_OK);
        ComPtr<IQWP> qwp;
        EXPECT_EQ(other->get_QWPInterface(qwp.put()), S_OK);
        LONG orphan = 0;
        EXPECT_EQ(qwp->OpenJob(&orphan), S_OK);
        qwp.reset();
        EXPECT_EQ(other->Close(), S_OK);
        return orphan;
    };

    ComPtr<IPrinter> first = newPrinter();
    ASSERT_EQ(open(first.get(), name), S_OK);
    const LONG waiting = printWholeJob(first.get());
    ASSERT_EQ(first->Close(), S_OK);
    const LONG orphan = leaveJobOpen();
    ASSERT_GT(orphan, waiting);

    ComPtr<IPrinter> next = newPrinter();
    ASSERT_EQ(open(next.get(), name), S_OK);
    EXPECT_EQ(jobStatus(next.get(), orphan), 0);  // open, waiting for its data
    const LONG own = printWholeJob(next.get());
    EXPECT_GT(own, orphan);
    EXPECT_EQ(jobStatus(next.get(), orphan), kJobCanceled);
    EXPECT_EQ(jobStatus(next.get(), waiting), 0);  // still waiting, closed
    ASSERT_TRUE(bus->control("fault " + serial + " state off"));
    EXPECT_EQ(followJob(next.get(), waiting), kJobCompleted);
    EXPECT_EQ(followJob(next.get(), own), kJobCompleted);
    EXPECT_TRUE(printedWhole(waiting, 0));
    EXPECT_TRUE(printedWhole(own, 0));
    EXPECT_EQ(errorHistories(next.get()), historiesBefore);
    ASSERT_EQ(next->Close(), S_OK);

    // The retry was the object's first BeginJob's: opened again, the same object
    // meets a job left open as the printer answers it.
    const LONG second = leaveJobOpen();
    ASSERT_EQ(open(next.get(), name), S_OK);
    LONG refused = 0;
    EXPECT_EQ(next->BeginJob(JobPrint, &refused), kJobAlreadyOpen);
    EXPECT_EQ(jobStatus(next.get(), second), 0);
    EXPECT_EQ(next->CancelJob(CancelJobID, second), S_OK);
    EXPECT_EQ(jobStatus(next.get(), second), kJobCanceled);
    EXPECT_EQ(errorHistories(next.get()), historiesBefore);
}

// A client process ended by TerminateProcess in the middle of a job, a row per
// moment: in a write (its last write-data request reached the printer in part)
// or between writes. The next client, a fresh Printer object, opens the printer
// and prints a whole page: the printer ended the dead request by itself (0xFF04)
// and the client got back in step, its first job (BeginJob, or a job file)
// cancelled the dead client's job, and no error history has a new entry. A next
// client whose read time-out is shorter than the printer's wait for the rest of a
// request asks again before that wait is over, and its requests come in as the
// dead request's data: its first calls go unanswered, but the printer ends the
// dead request all the same, so a client that keeps asking for the status is
// answered, and then prints as any other.
TEST_F(PrinterAbandonedJob, AClientKilledMidJobCostsTheNextOneNothing) {
    enum class Moment { kInAWrite, kBetweenWrites };
    const struct {
        const char* what;
        int bands;  // sent before the moment: each fills the printer's input buffer
        Moment moment;
        bool jobFileFirst;         // the next client's first job a job file
        DWORD readTimeoutSeconds;  // the next client's; 0: the default
    } rows[] = {
        {"in the write of the first band", 0, Moment::kInAWrite, false, 0},
        {"in a write after 2 bands", 2, Moment::kInAWrite, false, 0},
        {"in a write after 2 bands, the next client's read time-out 2 s", 2, Moment::kInAWrite,
         false, 2},
        {"between writes after 2 bands", 2, Moment::kBetweenWrites, false, 0},
        {"between writes after a page's last band", 18, Moment::kBetweenWrites, false, 0},
        {"between writes after 2 bands, the next client's first job a job file", 2,
         Moment::kBetweenWrites, true, 0},
    };
    const auto jobFile = outFolder / "next.lxo";
    writeJobFile(jobFile, kWidth, kHeight, picture(0));
    // The dead client's bands are whole input buffers; it is ended early in one.
    constexpr uint64_t kBandRequest = 0x17FFF0;

    ComPtr<IPrinter> probe = newPrinter();
    ASSERT_EQ(open(probe.get(), name), S_OK);
    const auto historiesBefore = errorHistories(probe.get());
    ASSERT_EQ(probe->Close(), S_OK);

    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto report = outFolder / ("killed-" + std::to_string(++row) + ".txt");
        const std::wstring eventName = L"Local\\KilledClient" + name + std::to_wstring(row);
        vrk::UniqueHandle reached(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        ASSERT_TRUE(reached.valid());
        const uint64_t endedBefore = pending().second;
        const std::wstring command = L"\"" + besideThisProgram(L"killable_client.exe") + L"\" " +
                                     name + L" " + eventName + L" \"" + report.wstring() + L"\" " +
                                     std::to_wstring(r.bands) +
                                     (r.moment == Moment::kInAWrite ? L" write" : L" hold");
        vrk::UniqueHandle client = testsupport::startProcess(command);
        ASSERT_TRUE(client.valid());
        HANDLE either[] = {reached.get(), client.get()};
        if (WaitForMultipleObjects(2, either, FALSE, 120000) != WAIT_OBJECT_0) {
            DWORD exitCode = 0;
            GetExitCodeProcess(client.get(), &exitCode);
            TerminateProcess(client.get(), 9);
            FAIL() << "the client ended (" << exitCode
                   << ") or never came to its moment: " << fileText(report);
        }
        if (r.moment == Moment::kInAWrite) {
            // Ended as soon as the printer has the first part of a band's request.
            bool inAWrite = false;
            for (int poll = 0; poll < 20000 && !inAWrite; ++poll) {
                const uint64_t bytes = pending().first;
                inAWrite = bytes > 0 && bytes < kBandRequest / 2;
            }
            ASSERT_TRUE(inAWrite) << "the client's write was never seen coming in";
        } else {
            EXPECT_EQ(pending().first, 0u);
        }
        ASSERT_TRUE(TerminateProcess(client.get(), 9));
        WaitForSingleObject(client.get(), INFINITE);
        std::string reported = fileText(report);
        ASSERT_EQ(reported.substr(0, 4), "job ");
        const LONG orphan = std::stol(reported.substr(4));

        ComPtr<IPrinter> next = r.readTimeoutSeconds != 0
                                    ? newPrinterWithReadTimeout(r.readTimeoutSeconds)
                                    : newPrinter();
        ASSERT_EQ(open(next.get(), name), S_OK);
        if (r.readTimeoutSeconds != 0) {
            // The limit only keeps a printer that stays deaf from hanging the test.
            constexpr int kStatusCallsLimit = 30;
            constexpr LONG kStatusError = 255;
            bool answered = false;
            for (int call = 0; call < kStatusCallsLimit && !answered; ++call) {
                Variant status, condition;
                EXPECT_EQ(next->GetPrinterStatus(&status, &condition), S_OK);
                answered = V_I4(status.get()) != kStatusError;
            }
            ASSERT_TRUE(answered) << "the printer never answered the next client's status calls";
        }
        LONG jobId = 0;
        if (r.jobFileFirst) {
            ASSERT_EQ(next->SendLexantoFile(vrk::Bstr(jobFile.wstring()).get(), &jobId), S_OK);
        } else {
            ASSERT_EQ(next->BeginJob(JobPrint, &jobId), S_OK);
            ASSERT_TRUE(sendPage(next.get(), 0, kAllBands));
            ASSERT_EQ(next->EndPage(), S_OK);
            ASSERT_EQ(next->EndJob(), S_OK);
        }
        EXPECT_NE(jobId, orphan);
        EXPECT_EQ(followJob(next.get(), jobId), kJobCompleted);
        EXPECT_TRUE(printedWhole(jobId, 0));
        EXPECT_EQ(jobStatus(next.get(), orphan), kJobCanceled);
        EXPECT_EQ(errorHistories(next.get()), historiesBefore);
        // Nothing of the dead client's request is left waiting. A kill between
        // writes leaves no request to end; a kill in a write (the printer held part
        // of the request then, as checked above) leaves one for the printer to end,
        // unless the bus still carried the rest of what the client had already
        // handed to it, which completes the request instead.
        const auto [bytes, ended] = pending();
        EXPECT_EQ(bytes, 0u);
        if (r.moment == Moment::kInAWrite) {
            EXPECT_LE(ended - endedBefore, 1u);
        } else {
            EXPECT_EQ(ended - endedBefore, 0u);
        }
        ASSERT_EQ(next->Close(), S_OK);
    }
}

// Closed in the middle of a page, the object answers every job call as closed
// instead of sending on to the closed device; cancelling stays a quiet no-op.
TEST_F(PrinterAbandonedJob, EveryJobCallOnAClosedObjectAnswersNotOpen) {
    ComPtr<IPrinter> printer = newPrinter();
    ASSERT_EQ(open(printer.get(), name), S_OK);
    LONG jobId = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
    ASSERT_FALSE(sendPage(printer.get(), 0, 1));
    ASSERT_EQ(printer->Close(), S_OK);

    const std::vector<uint8_t> whole = picture(0);
    const auto imageFile = outFolder / "picture.planes";
    std::ofstream(imageFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()),
               static_cast<std::streamsize>(whole.size()));
    const auto jobFile = outFolder / "job.lxo";
    std::ofstream(jobFile, std::ios::binary) << "not looked at";

    IPrinter* const p = printer.get();
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"BeginJob",
         [&] {
             LONG id = 0;
             return p->BeginJob(JobPrint, &id);
         },
         kNotOpen},
        {"BeginPage", [&] { return p->BeginPage(kWidth, kHeight); }, kNotOpen},
        {"SendBand",
         [&] {
             Variant band, plane, count, offset, done;
             makeArray(band.get(), VT_UI1,
                       std::vector<uint8_t>(whole.begin(), whole.begin() + kWidth * kHeight));
             V_VT(count.get()) = VT_I4;
             V_I4(count.get()) = kHeight;
             return p->SendBand(*band.get(), &plane, &count, &offset, &done);
         },
         kNotOpen},
        {"SendBandInterleaved",
         [&] {
             Variant band, count, offset, done;
             makeArray(band.get(), VT_UI1, whole);
             V_VT(count.get()) = VT_I4;
             V_I4(count.get()) = kHeight;
             return p->SendBandInterleaved(*band.get(), &count, &offset, &done);
         },
         kNotOpen},
        {"SendImageFile", [&] { return p->SendImageFile(vrk::Bstr(imageFile.wstring()).get()); },
         kNotOpen},
        {"SendImageBuffer",
         [&] {
             Variant buffer;
             makeArray(buffer.get(), VT_UI1, whole);
             return p->SendImageBuffer(*buffer.get());
         },
         kNotOpen},
        {"EndPage", [&] { return p->EndPage(); }, kNotOpen},
        {"EndJob", [&] { return p->EndJob(); }, kNotOpen},
        {"SendLexantoFile",
         [&] {
             LONG id = 0;
             return p->SendLexantoFile(vrk::Bstr(jobFile.wstring()).get(), &id);
         },
         kNotOpen},
        {"GetJobStatus",
         [&] {
             Variant status, page, copy, printed, condition;
             return p->GetJobStatus(jobId, &status, &page, &copy, &printed, &condition);
         },
         kNotOpen},
        {"GetJobQueueStatus",
         [&] {
             Variant ids, statuses, pages, copies, printed, conditions;
             return p->GetJobQueueStatus(&ids, &statuses, &pages, &copies, &printed, &conditions);
         },
         kNotOpen},
        // Cancelling is best effort whatever the object holds.
        {"CancelJob", [&] { return p->CancelJob(CancelCurrentJob, 0); }, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        if (c.expected == kNotOpen) {
            EXPECT_EQ(errorDescription(),
                      widen(std::string(c.what)) + L" Failed! - Printer is not open.\r\n");
        }
    }
}

}  // namespace
}  // namespace vrk::sdk::test
