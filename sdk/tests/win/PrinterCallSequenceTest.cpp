// A client's calls at every moment of a job, against a simulated printer on the
// simulated USB bus: a band for another place than the one asked for, a cancel or a
// refused job file at each moment of a job, and seeded random sequences of calls,
// each call held against a model of the rules the reference gives. Whatever went
// before, the next job prints whole and the printer's error histories hold only
// the jobs a client spoiled itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PrinterJobs.h"
#include "SdkTestSupport.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "sdk/tests/support/win/HeldJob.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk::test {
namespace {

using vrk::Bstr;
using vrk::ComPtr;
using vrk::Variant;

// The printer's input buffer: small, so that a page goes in several bands a plane.
constexpr uint32_t kBuffer = 600;
// Room for the band command around a band's rows, as the reference sizes bands.
constexpr uint32_t kBandCommand = 36;

// Blue, green and red planes of a width x height picture, different for each seed.
std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> planes(size_t{width} * height * 3);
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<uint8_t>(i * 7 + i / 13 + seed * 31);
    return planes;
}

// The planes in the layout of a pixel format (0 BGR planar, 1 BGR interleaved, 2
// RGB planar, 3 RGB interleaved).
std::vector<uint8_t> inFormat(const std::vector<uint8_t>& planes, long format) {
    const size_t n = planes.size() / 3;
    std::vector<uint8_t> out(planes.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t blue = planes[i], green = planes[n + i], red = planes[2 * n + i];
        switch (format) {
            case 0:
                out[i] = blue, out[n + i] = green, out[2 * n + i] = red;
                break;
            case 2:
                out[i] = red, out[n + i] = green, out[2 * n + i] = blue;
                break;
            case 1:
                out[3 * i] = blue, out[3 * i + 1] = green, out[3 * i + 2] = red;
                break;
            default:
                out[3 * i] = red, out[3 * i + 1] = green, out[3 * i + 2] = blue;
        }
    }
    return out;
}

Variant bytes(const std::vector<uint8_t>& values) {
    Variant made;
    makeArray(made.get(), VT_UI1, values);
    return made;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The printing phases: short, as the tests here are about the calls, yet long
// enough that a job is still printing when the next calls come. Where a test needs
// a job printing at a given call it holds it there (startJobHeld), whatever the pace.
constexpr int kPhaseMillis = 3;
// A printer job removed behind the object's back: the printer's answer to the
// object's next bytes of it.
constexpr HRESULT kJobNotOpen = static_cast<HRESULT>(0x80040203);

// One simulated printer on the bus with a small input buffer.
class PrinterCallSequence : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bus = std::make_unique<printersim::UsbBusPrinters>(std::vector<std::string>{
            "serial=" + serial + ",phase=" + std::to_string(kPhaseMillis) +
            ",buffer=" + std::to_string(kBuffer) + ",out=" + outFolder.string()});
        ASSERT_TRUE(bus->ready()) << bus->error();
        printer = newPrinter();
        ASSERT_TRUE(printer);
        ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
    }
    void TearDown() override {
        if (printer) printer->Close();
        printer.reset();
        bus.reset();
        CoUninitialize();
        std::filesystem::remove_all(outFolder);
    }

    // A job file of one page of picture(16, 8, 5).
    std::wstring jobFile() {
        const auto path = outFolder / "one-job.lxo";
        writeJobFile(path, 16, 8, picture(16, 8, 5));
        return path.wstring();
    }
    // A whole job of one planar page of the picture of `seed`; its id, or 0.
    LONG printWholeJob(IPrinter* on, uint32_t width, uint32_t height, uint32_t seed) {
        LONG jobId = 0;
        EXPECT_EQ(on->put_PixelFormat(Pixel24BGRPlanar), S_OK);
        EXPECT_EQ(on->BeginJob(JobPrint, &jobId), S_OK);
        EXPECT_EQ(on->SetImageSizePixels(width, height), S_OK);
        EXPECT_EQ(on->SetImageOffsetPixels(0, 0), S_OK);
        EXPECT_EQ(on->BeginPage(width, height), S_OK);
        EXPECT_EQ(on->SendImageBuffer(*bytes(picture(width, height, seed)).get()), S_OK);
        EXPECT_EQ(on->EndPage(), S_OK);
        EXPECT_EQ(on->EndJob(), S_OK);
        return jobId;
    }
    size_t wrongDotsOfPage(LONG jobId, size_t page, uint32_t width, uint32_t height,
                           uint32_t seed) {
        return wrongDots(printedPage(outFolder, serial, jobId, page + 1), width, height,
                         sheetOf(width, height, width, height, 0, 0, picture(width, height, seed)));
    }

    // A Printer object of its own on the fixture's printer: another client, or the
    // same client's next object. It opens once no other object holds the printer.
    ComPtr<IPrinter> openedPrinter() {
        ComPtr<IPrinter> made = newPrinter();
        EXPECT_EQ(made->Open(Bstr(name).get()), S_OK);
        return made;
    }
    // A Printer object that waits `seconds` for an answer: a withheld one then
    // costs the test that long, not the default half minute.
    ComPtr<IPrinter> quickPrinter(DWORD seconds) {
        ComPtr<IPrinter> made = newPrinterWithReadTimeout(seconds);
        EXPECT_EQ(made->Open(Bstr(name).get()), S_OK);
        return made;
    }
    static ComPtr<IQWP> qwpOf(IPrinter* on) {
        ComPtr<IQWP> qwp;
        EXPECT_EQ(on->get_QWPInterface(qwp.put()), S_OK);
        return qwp;
    }
    // Another client's job of 2 pages x 2 copies of `seed`, held printing after
    // its first print; that client gone.
    LONG otherClientsJobHeld(uint32_t seed) {
        ComPtr<IPrinter> other = openedPrinter();
        LONG ahead = 0;
        EXPECT_TRUE(startJobHeld(*bus, serial, other.get(), 1,
                                 [&] { ahead = printJob(other.get(), 2, 2, seed); }));
        EXPECT_EQ(other->Close(), S_OK);
        return ahead;
    }
    // The printer's job queue: every job it holds open, waiting or printing, as
    // (id, status) pairs.
    std::vector<std::pair<LONG, LONG>> queuedJobs(IPrinter* on) {
        Variant ids, statuses, pages, copies, printed, conditions;
        EXPECT_EQ(on->GetJobQueueStatus(&ids, &statuses, &pages, &copies, &printed, &conditions),
                  S_OK);
        std::vector<std::pair<LONG, LONG>> jobs;
        const auto idList = arrayValues<LONG>(*ids.get(), VT_I4);
        const auto statusList = arrayValues<LONG>(*statuses.get(), VT_I4);
        for (size_t i = 0; i < idList.size() && i < statusList.size(); ++i)
            jobs.emplace_back(idList[i], statusList[i]);
        return jobs;
    }
    // Whether the printer holds no job open, asked as any host asks: by an open
    // request, whose own job is cancelled at once. A job left open is cancelled
    // too (the printer's current-job cancel reaches its open job first), so that
    // the jobs behind it print and the test fails rather than waits for them.
    testing::AssertionResult noJobOpen(IPrinter* on) {
        const ComPtr<IQWP> qwp = qwpOf(on);
        LONG probe = 0;
        const HRESULT opened = qwp->OpenJob(&probe);
        if (opened == S_OK) {
            qwp->CancelJob(CancelJobID, probe);
            return testing::AssertionSuccess();
        }
        if (opened == static_cast<HRESULT>(0x80040105)) {
            qwp->CancelJob(CancelCurrentJob, 0);
            return testing::AssertionFailure() << "a job was left open on the printer";
        }
        return testing::AssertionFailure() << "the open request failed with " << hex(opened);
    }
    // Whether the printer's queue empties: every job printed or ended.
    bool queueDrains(IPrinter* on) {
        for (int poll = 0; poll < 60000 && !queuedJobs(on).empty(); ++poll) Sleep(5);
        return queuedJobs(on).empty();
    }
    // A job of `pages` pages of kPageWidth x kPageHeight, page p the picture of seed
    // + p, each page `copies` times; ended, so that it prints.
    static constexpr uint32_t kPageWidth = 12, kPageHeight = 8;
    LONG printJob(IPrinter* on, int pages, short copies, uint32_t seed) {
        LONG jobId = 0;
        EXPECT_EQ(on->put_PixelFormat(Pixel24BGRPlanar), S_OK);
        EXPECT_EQ(on->put_PrintCopies(copies), S_OK);
        EXPECT_EQ(on->BeginJob(JobPrint, &jobId), S_OK);
        for (int page = 0; page < pages; ++page) {
            EXPECT_EQ(on->SetImageSizePixels(kPageWidth, kPageHeight), S_OK);
            EXPECT_EQ(on->BeginPage(kPageWidth, kPageHeight), S_OK);
            EXPECT_EQ(on->SendImageBuffer(
                          *bytes(picture(kPageWidth, kPageHeight, seed + uint32_t(page))).get()),
                      S_OK);
            EXPECT_EQ(on->EndPage(), S_OK);
        }
        EXPECT_EQ(on->EndJob(), S_OK);
        EXPECT_EQ(on->put_PrintCopies(1), S_OK);
        return jobId;
    }
    LONG jobStatus(IPrinter* on, LONG jobId, LONG* copiesPrinted = nullptr) {
        Variant status, page, copy, printed, condition;
        EXPECT_EQ(on->GetJobStatus(jobId, &status, &page, &copy, &printed, &condition), S_OK);
        if (copiesPrinted != nullptr) *copiesPrinted = V_I2(printed.get());
        return V_I4(status.get());
    }
    // The job printed to its end, every page whole, each as often as asked.
    void expectWhole(IPrinter* on, LONG jobId, int pages, short copies, uint32_t seed) {
        SCOPED_TRACE("job " + std::to_string(jobId));
        ASSERT_EQ(followJob(on, jobId), kJobCompleted);
        LONG prints = 0;
        jobStatus(on, jobId, &prints);
        EXPECT_EQ(prints, pages * copies);
        for (int page = 0; page < pages; ++page)
            EXPECT_EQ(wrongDotsOfPage(jobId, size_t(page), kPageWidth, kPageHeight,
                                      seed + uint32_t(page)),
                      0u);
    }
    // The job cancelled, and not a page of it printed.
    void expectCancelled(IPrinter* on, LONG jobId) {
        EXPECT_EQ(followJob(on, jobId), kJobCanceled) << "job " << jobId;
        EXPECT_FALSE(std::filesystem::exists(printedPage(outFolder, serial, jobId, 1)))
            << "job " << jobId;
    }

    // The job held printing (startJobHeld) prints on.
    void releaseHold() { ASSERT_TRUE(releaseHeldJob(*bus, serial)); }
    // How many requests of QWP command `command` the printer has taken.
    uint64_t requestsTaken(unsigned command) {
        const auto taken = bus->requestsTaken(serial);
        EXPECT_TRUE(taken) << "the bus did not tell what the printer took";
        if (!taken) return 0;
        const auto count = taken->find(command);
        return count != taken->end() ? count->second : 0;
    }

    std::filesystem::path outFolder = freshFolder("CallSequence");
    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("Q");
    const std::wstring name = std::wstring(serial.begin(), serial.end());
    std::unique_ptr<printersim::UsbBusPrinters> bus;
    ComPtr<IPrinter> printer;
};

// A planar band goes where the SDK asked for it, whatever the caller names: rows
// handed with another row or plane than the one asked for, or before the page's
// bands were started, are refused with E_INVALIDARG and the values of a failure,
// and the page goes on from the band asked for and prints whole. For both planar
// formats, as the plane numbers run the other way in RGB.
TEST_F(PrinterCallSequence, ABandOutOfTurnIsRefusedAndThePageGoesOn) {
    constexpr uint32_t kWidth = 40, kHeight = 30;  // 14 rows a band: three bands a plane
    const struct {
        const char* name;
        long format;
        int afterBands;  // the bad band comes after this many good ones
        int32_t planeShift;
        int32_t rowShift;
    } cases[] = {
        {"before the bands were started", Pixel24BGRPlanar, -1, 0, 0},
        {"a row further on", Pixel24BGRPlanar, 1, 0, 1},
        {"a row back", Pixel24BGRPlanar, 2, 0, -1},
        {"the next plane", Pixel24BGRPlanar, 0, 1, 0},
        {"the plane before", Pixel24RGBPlanar, 4, 1, 0},
        {"the band before", Pixel24RGBPlanar, 1, 0, -14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> layout = inFormat(picture(kWidth, kHeight, 9), c.format);
        auto band = [&](int32_t plane, LONG offset, LONG rows) {
            const size_t at = (size_t(plane) * kHeight + size_t(offset)) * kWidth;
            return bytes(std::vector<uint8_t>(layout.begin() + at,
                                              layout.begin() + at + size_t(rows) * kWidth));
        };
        LONG jobId = 0;
        ASSERT_EQ(printer->put_PixelFormat(static_cast<::PixelFormatEnum>(c.format)), S_OK);
        ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
        ASSERT_EQ(printer->SetImageSizePixels(kWidth, kHeight), S_OK);
        ASSERT_EQ(printer->BeginPage(kWidth, kHeight), S_OK);
        Variant plane, count, offset, done, none;
        if (c.afterBands < 0) {
            // A client that skips the start, naming the first band of the picture.
            nameBand(plane, count, offset, c.format == Pixel24RGBPlanar ? 2 : 0, 14, 0);
            EXPECT_EQ(printer->SendBand(*band(V_I2(plane.get()), 0, 14).get(), &plane, &count,
                                        &offset, &done),
                      E_INVALIDARG);
            EXPECT_EQ(errorDescription(), L"SendBand Failed!\nWin32 error.");
            EXPECT_EQ((std::vector<LONG>{V_I2(plane.get()), V_I4(count.get()), V_I4(offset.get()),
                                         V_I2(done.get())}),
                      (std::vector<LONG>{0, 0, 0, -1}));
        }
        ASSERT_EQ(printer->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
        int bands = 0;
        while (V_I2(done.get()) == 0 && bands < 100) {
            const int32_t wantedPlane = V_I2(plane.get());
            const LONG wantedRows = V_I4(count.get()), wantedOffset = V_I4(offset.get());
            if (bands == c.afterBands) {
                // The rows of the place named, sent with the values naming it.
                const int32_t otherPlane = wantedPlane + c.planeShift;
                const LONG otherOffset = wantedOffset + c.rowShift;
                ASSERT_TRUE(otherPlane >= 0 && otherPlane <= 2 && otherOffset >= 0 &&
                            otherOffset + wantedRows <= LONG{kHeight});
                Variant badPlane, badCount, badOffset, badDone;
                nameBand(badPlane, badCount, badOffset, otherPlane, wantedRows, otherOffset);
                EXPECT_EQ(printer->SendBand(*band(otherPlane, otherOffset, wantedRows).get(),
                                            &badPlane, &badCount, &badOffset, &badDone),
                          E_INVALIDARG);
                EXPECT_EQ(V_I2(badDone.get()), -1);
            }
            ASSERT_EQ(printer->SendBand(*band(wantedPlane, wantedOffset, wantedRows).get(), &plane,
                                        &count, &offset, &done),
                      S_OK);
            ++bands;
        }
        ASSERT_EQ(printer->EndPage(), S_OK);
        ASSERT_EQ(printer->EndJob(), S_OK);
        EXPECT_EQ(followJob(printer.get(), jobId), kJobCompleted);
        EXPECT_EQ(wrongDotsOfPage(jobId, 0, kWidth, kHeight, 9), 0u);
    }
    EXPECT_EQ(errorHistories(printer.get()), (std::vector<std::vector<LONG>>{{}, {}, {}}));
}

// A cancel of the object's own job, at every moment of a two-page job, leaves
// nothing of it behind: the next job, on the same object or after Close and Open,
// prints whole, and nothing enters the printer's error histories. A job file sent
// while the object's own job is open is refused before anything is sent, and the
// own job goes on and prints whole; once the own job has ended, the file prints.
TEST_F(PrinterCallSequence, ACancelAtAnyMomentLeavesNothingOfTheJobBehind) {
    constexpr uint32_t kWidth = 12, kHeight = 8;
    enum Moment {
        kAfterBeginJob,
        kPageBeforeImage,
        kPageAfterImage,
        kBetweenPages,
        kAfterLastEndPage,
        kAfterEndJob,
        kMoments
    };
    const char* const moments[] = {
        "after BeginJob", "in a page before its image", "in a page after its image",
        "between pages",  "after the last EndPage",     "after EndJob"};
    enum class Action { kCancelCurrent, kCancelOwnId, kCancelAll, kJobFile };
    const struct {
        const char* name;
        Action action;
    } actions[] = {{"CancelJob CancelCurrentJob", Action::kCancelCurrent},
                   {"CancelJob CancelJobID with its own id", Action::kCancelOwnId},
                   {"CancelJob CancelAll", Action::kCancelAll},
                   {"SendLexantoFile", Action::kJobFile}};
    const std::wstring file = jobFile();
    LONG lastJob = 0;
    for (const auto& a : actions) {
        for (int moment = 0; moment < kMoments; ++moment) {
            for (const bool reopen : {false, true}) {
                SCOPED_TRACE(std::string(a.name) + " " + moments[moment] +
                             (reopen ? ", then Close and Open" : ""));
                LONG jobId = 0;
                bool given = false;  // the job given up by the call
                LONG fileJob = 0;
                auto act = [&](int at) {
                    if (at != moment) return;
                    switch (a.action) {
                        case Action::kCancelCurrent:
                            EXPECT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);
                            break;
                        case Action::kCancelOwnId:
                            EXPECT_EQ(printer->CancelJob(CancelJobID, jobId), S_OK);
                            break;
                        case Action::kCancelAll:
                            EXPECT_EQ(printer->CancelJob(CancelAll, 0), S_OK);
                            break;
                        case Action::kJobFile:
                            if (at == kAfterEndJob) {
                                EXPECT_EQ(printer->SendLexantoFile(Bstr(file).get(), &fileJob),
                                          S_OK);
                                EXPECT_EQ(fileJob, jobId + 1);
                            } else {
                                EXPECT_EQ(printer->SendLexantoFile(Bstr(file).get(), &fileJob),
                                          kJobBegun);
                                EXPECT_EQ(errorDescription(),
                                          L"SendLexantoFile Failed! - BeginJob has already been "
                                          L"called.\r\n");
                            }
                            return;
                    }
                    given = at != kAfterEndJob;
                };
                ASSERT_EQ(printer->put_PixelFormat(Pixel24BGRPlanar), S_OK);
                ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
                if (lastJob != 0) {
                    EXPECT_EQ(jobId, lastJob + 1);
                }
                act(kAfterBeginJob);
                for (int page = 0; page < 2 && !given; ++page) {
                    ASSERT_EQ(printer->SetImageSizePixels(kWidth, kHeight), S_OK);
                    ASSERT_EQ(printer->BeginPage(kWidth, kHeight), S_OK);
                    if (page == 1) act(kPageBeforeImage);
                    if (given) break;
                    ASSERT_EQ(
                        printer->SendImageBuffer(*bytes(picture(kWidth, kHeight, page)).get()),
                        S_OK);
                    if (page == 1) act(kPageAfterImage);
                    if (given) break;
                    ASSERT_EQ(printer->EndPage(), S_OK);
                    if (page == 0) act(kBetweenPages);
                }
                if (!given) act(kAfterLastEndPage);
                if (!given) {
                    ASSERT_EQ(printer->EndJob(), S_OK);
                    act(kAfterEndJob);
                }
                const LONG status = followJob(printer.get(), jobId);
                if (given) {
                    EXPECT_EQ(status, kJobCanceled);
                } else if (a.action == Action::kJobFile) {
                    EXPECT_EQ(status, kJobCompleted);
                } else {
                    // Cancelled after EndJob: it may have printed already.
                    EXPECT_TRUE(status == kJobCompleted || status == kJobCanceled) << status;
                }
                if (status == kJobCompleted) {
                    for (size_t page = 0; page < 2; ++page)
                        EXPECT_EQ(wrongDotsOfPage(jobId, page, kWidth, kHeight, page), 0u);
                }
                if (fileJob > 0) {
                    EXPECT_EQ(followJob(printer.get(), fileJob), kJobCompleted);
                    EXPECT_EQ(wrongDotsOfPage(fileJob, 0, 16, 8, 5), 0u);
                }
                if (reopen) {
                    ASSERT_EQ(printer->Close(), S_OK);
                    ASSERT_EQ(printer->Open(Bstr(name).get()), S_OK);
                }
                const LONG next = printWholeJob(printer.get(), kWidth, kHeight, 7);
                EXPECT_EQ(next, (fileJob > 0 ? fileJob : jobId) + 1);
                EXPECT_EQ(followJob(printer.get(), next), kJobCompleted);
                EXPECT_EQ(wrongDotsOfPage(next, 0, kWidth, kHeight, 7), 0u);
                EXPECT_EQ(errorHistories(printer.get()),
                          (std::vector<std::vector<LONG>>{{}, {}, {}}));
                lastJob = next;
            }
        }
    }

    // --- with a job printing ahead of the own one ---
    // Each row on Printer objects of its own (the fixture's closed meanwhile), so
    // that another client can take the printer; the job ahead is held in the middle
    // of its prints until the row's calls are made, then prints to its end.
    ASSERT_EQ(printer->Close(), S_OK);
    const std::vector<std::vector<LONG>> noHistory{{}, {}, {}};
    uint32_t seed = 20;
    auto nextJobWhole = [&](IPrinter* on) {
        seed += 3;
        const LONG next = printJob(on, 1, 1, seed);
        expectWhole(on, next, 1, 1, seed);
    };
    // The job ahead, held until the row's calls were made, still prints; let go, it
    // prints whole.
    auto aheadPrintsWhole = [&](IPrinter* on, LONG ahead) {
        EXPECT_EQ(jobStatus(on, ahead), 1) << "still printing";
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectWhole(on, ahead, 2, 2, seed);
    };
    // The row left nothing behind: the next job prints whole and no history grew.
    auto endsClean = [&](IPrinter* on) {
        nextJobWhole(on);
        EXPECT_EQ(errorHistories(on), noHistory);
    };
    auto expectFileWhole = [&](IPrinter* on, LONG jobId) {
        EXPECT_EQ(followJob(on, jobId), kJobCompleted) << "job file " << jobId;
        EXPECT_EQ(wrongDotsOfPage(jobId, 0, 16, 8, 5), 0u);
    };

    // The own job ended and waiting behind an earlier one: its own, another
    // client's, or a job file of its own; then each cancel type.
    enum class Ahead { kOwnJob, kOtherClientsJob, kOwnJobFile };
    const struct {
        const char* name;
        Ahead ahead;
    } aheads[] = {{"its own earlier job", Ahead::kOwnJob},
                  {"another client's job", Ahead::kOtherClientsJob},
                  {"its own job file", Ahead::kOwnJobFile}};
    const struct {
        const char* name;
        ::CancelTypeEnum type;
    } cancels[] = {{"CancelJob CancelCurrentJob", CancelCurrentJob},
                   {"CancelJob CancelAll", CancelAll},
                   {"CancelJob CancelJobID with its own id", CancelJobID}};
    for (const auto& a : aheads) {
        for (const auto& c : cancels) {
            SCOPED_TRACE(std::string(c.name) + ", the own job ended and waiting behind " + a.name);
            seed += 3;
            ComPtr<IPrinter> client;
            LONG ahead = 0;
            if (a.ahead == Ahead::kOtherClientsJob) {
                ComPtr<IPrinter> other = openedPrinter();
                ASSERT_TRUE(startJobHeld(*bus, serial, other.get(), 1,
                                         [&] { ahead = printJob(other.get(), 2, 2, seed); }));
                ASSERT_EQ(other->Close(), S_OK);
                client = openedPrinter();
            } else {
                client = openedPrinter();
                if (a.ahead == Ahead::kOwnJob) {
                    ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                             [&] { ahead = printJob(client.get(), 2, 2, seed); }));
                } else {
                    ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 0, [&] {
                        EXPECT_EQ(client->SendLexantoFile(Bstr(file).get(), &ahead), S_OK);
                    }));
                }
            }
            const LONG own = printJob(client.get(), 1, 1, seed + 2);
            EXPECT_EQ(jobStatus(client.get(), own), 0) << "waiting behind the job ahead";
            EXPECT_EQ(client->CancelJob(c.type, c.type == CancelJobID ? own : 0), S_OK);
            EXPECT_EQ(jobStatus(client.get(), ahead), c.type == CancelAll ? kJobCanceled : 1);
            ASSERT_NO_FATAL_FAILURE(releaseHold());
            expectCancelled(client.get(), own);
            if (c.type == CancelAll) {
                expectCancelled(client.get(), ahead);
            } else if (a.ahead == Ahead::kOwnJobFile) {
                expectFileWhole(client.get(), ahead);
            } else {
                expectWhole(client.get(), ahead, 2, 2, seed);
            }
            endsClean(client.get());
        }
    }

    // The own open job removed behind the object's back through its QWP object,
    // then a call that finds it gone: the clean-up cancels only the own job (by its
    // id), and the job printing ahead (its own earlier one) prints whole.
    enum class Then { kBeginPage, kSendImageBuffer, kEndJob, kClose, kRelease };
    const struct {
        const char* name;
        Then then;
    } thens[] = {{"BeginPage", Then::kBeginPage},
                 {"SendImageBuffer", Then::kSendImageBuffer},
                 {"EndJob", Then::kEndJob},
                 {"Close", Then::kClose},
                 {"the object released", Then::kRelease}};
    for (const ::CancelTypeEnum behind : {CancelJobID, CancelCurrentJob}) {
        for (const auto& t : thens) {
            SCOPED_TRACE(std::string("the own open job cancelled by QWPInterface.CancelJob ") +
                         std::to_string(int(behind)) + ", then " + t.name);
            seed += 3;
            ComPtr<IPrinter> client = openedPrinter();
            LONG ahead = 0;
            ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                     [&] { ahead = printJob(client.get(), 2, 2, seed); }));
            LONG own = 0;
            ASSERT_EQ(client->BeginJob(JobPrint, &own), S_OK);
            ASSERT_EQ(client->SetImageSizePixels(kPageWidth, kPageHeight), S_OK);
            const Variant image = bytes(picture(kPageWidth, kPageHeight, seed + 2));
            if (t.then != Then::kBeginPage) {
                ASSERT_EQ(client->BeginPage(kPageWidth, kPageHeight), S_OK);
                if (t.then != Then::kSendImageBuffer) {
                    ASSERT_EQ(client->SendImageBuffer(*image.get()), S_OK);
                    ASSERT_EQ(client->EndPage(), S_OK);
                }
            }
            {
                ComPtr<IQWP> qwp;
                ASSERT_EQ(client->get_QWPInterface(qwp.put()), S_OK);
                EXPECT_EQ(qwp->CancelJob(behind, behind == CancelJobID ? own : 0), S_OK);
            }
            EXPECT_EQ(jobStatus(client.get(), own), kJobCanceled);
            switch (t.then) {
                case Then::kBeginPage:
                    EXPECT_EQ(client->BeginPage(kPageWidth, kPageHeight), kJobNotOpen);
                    break;
                case Then::kSendImageBuffer:
                    EXPECT_EQ(client->SendImageBuffer(*image.get()), kJobNotOpen);
                    break;
                case Then::kEndJob:
                    EXPECT_EQ(client->EndJob(), kJobNotOpen);
                    break;
                case Then::kClose:
                    EXPECT_EQ(client->Close(), S_OK);
                    EXPECT_EQ(client->Open(Bstr(name).get()), S_OK);
                    break;
                case Then::kRelease:
                    client.reset();
                    client = openedPrinter();
                    break;
            }
            ASSERT_NO_FATAL_FAILURE(aheadPrintsWhole(client.get(), ahead));
            expectCancelled(client.get(), own);
            endsClean(client.get());
        }
    }

    // A job file that fails once its job was opened, beside a job printing ahead:
    // the printer unplugged while the file waits for room. The file's job is lost
    // with the cable; the job ahead prints whole.
    {
        SCOPED_TRACE("a job file whose printer is unplugged once its job opened");
        seed += 3;
        ComPtr<IPrinter> client = openedPrinter();
        LONG ahead = 0;
        ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                 [&] { ahead = printJob(client.get(), 2, 2, seed); }));
        const uint64_t opened = requestsTaken(0x10);
        ASSERT_TRUE(bus->control("fault " + serial + " buffer-full 2"));
        std::thread cable([&] {
            // No test assertion off the test's thread: what it saw is checked below.
            for (int poll = 0; poll < 100000; ++poll) {
                const auto taken = bus->requestsTaken(serial);
                if (taken && taken->count(0x10) && taken->at(0x10) > opened) break;
                Sleep(1);
            }
            bus->unplug(serial);
        });
        LONG fileJob = 0;
        EXPECT_TRUE(FAILED(client->SendLexantoFile(Bstr(file).get(), &fileJob)));
        cable.join();
        ASSERT_TRUE(bus->plug(serial));
        EXPECT_EQ(client->Close(), S_OK);
        ASSERT_EQ(client->Open(Bstr(name).get()), S_OK);
        EXPECT_GT(requestsTaken(0x10), opened) << "the file's job was opened";
        EXPECT_EQ(jobStatus(client.get(), ahead + 1), kJobFailed) << "lost with the cable";
        ASSERT_NO_FATAL_FAILURE(aheadPrintsWhole(client.get(), ahead));
        endsClean(client.get());
    }

    // A dead client's job left open, then a new object's first call a job file:
    // the orphan is cancelled by its id, the file prints, the job ahead too.
    {
        SCOPED_TRACE("a dead client's open job, then a new object's first SendLexantoFile");
        seed += 3;
        ComPtr<IPrinter> client = openedPrinter();
        LONG ahead = 0;
        ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                 [&] { ahead = printJob(client.get(), 2, 2, seed); }));
        ASSERT_EQ(client->Close(), S_OK);
        LONG orphan = 0;
        {
            ComPtr<IPrinter> dead = openedPrinter();
            ComPtr<IQWP> qwp;
            ASSERT_EQ(dead->get_QWPInterface(qwp.put()), S_OK);
            ASSERT_EQ(qwp->OpenJob(&orphan), S_OK);
            qwp.reset();
            ASSERT_EQ(dead->Close(), S_OK);
        }
        ComPtr<IPrinter> next = openedPrinter();
        LONG fileJob = 0;
        EXPECT_EQ(next->SendLexantoFile(Bstr(file).get(), &fileJob), S_OK);
        EXPECT_EQ(fileJob, orphan + 1);
        expectCancelled(next.get(), orphan);
        ASSERT_NO_FATAL_FAILURE(aheadPrintsWhole(next.get(), ahead));
        expectFileWhole(next.get(), fileJob);
        endsClean(next.get());
    }

    // A job file cut short, beside a job printing ahead: sent as it is (the SDK does
    // not read a file), it fails on the printer when its turn comes, and only it.
    {
        SCOPED_TRACE("a job file cut short");
        seed += 3;
        const auto cut = outFolder / "cut.lxo";
        {
            std::ifstream whole(std::filesystem::path(file), std::ios::binary);
            std::vector<char> content((std::istreambuf_iterator<char>(whole)),
                                      std::istreambuf_iterator<char>());
            content.resize(content.size() * 2 / 3);
            std::ofstream(cut, std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        ComPtr<IPrinter> client = openedPrinter();
        LONG ahead = 0;
        ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                 [&] { ahead = printJob(client.get(), 2, 2, seed); }));
        LONG fileJob = 0;
        EXPECT_EQ(client->SendLexantoFile(Bstr(cut.wstring()).get(), &fileJob), S_OK);
        ASSERT_NO_FATAL_FAILURE(aheadPrintsWhole(client.get(), ahead));
        EXPECT_EQ(followJob(client.get(), fileJob), kJobFailed);
        nextJobWhole(client.get());
        // Each entry as its code and print number.
        const auto histories = errorHistories(client.get());
        EXPECT_EQ(histories[0].size(), 2u) << "the cut file's failure, and only it";
        EXPECT_EQ(histories[2], std::vector<LONG>{}) << "the interface history";
    }
    printer = openedPrinter();
}

// A client's steps as they went wrong, each with the outcome the reference gives:
// CancelJob(CancelCurrentJob) after EndJob reaches the object's own job, not the one
// printing ahead of it.
TEST_F(PrinterCallSequence, CancelCurrentJobAfterEndJobCancelsTheOwnJobNotTheOneAhead) {
    LONG first = 0;
    ASSERT_TRUE(startJobHeld(*bus, serial, printer.get(), 1,
                             [&] { first = printJob(printer.get(), 3, 1, 40); }));
    const LONG second = printJob(printer.get(), 1, 1, 50);
    EXPECT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);
    EXPECT_EQ(jobStatus(printer.get(), second), kJobCanceled);
    EXPECT_EQ(jobStatus(printer.get(), first), 1) << "still printing";
    ASSERT_NO_FATAL_FAILURE(releaseHold());
    expectWhole(printer.get(), first, 3, 1, 40);
    expectCancelled(printer.get(), second);
}

// A job call that fails because the own job is gone from the printer cancels
// nothing else: the job printing ahead prints whole.
TEST_F(PrinterCallSequence, AFailedCallCancelsNoJobButItsOwn) {
    ASSERT_EQ(printer->SetImageSizePixels(8, 8), S_OK);
    LONG first = 0;
    ASSERT_TRUE(startJobHeld(*bus, serial, printer.get(), 1,
                             [&] { first = printJob(printer.get(), 2, 2, 60); }));
    LONG second = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &second), S_OK);
    ComPtr<IQWP> qwp;
    ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    EXPECT_EQ(qwp->CancelJob(CancelJobID, second), S_OK);
    EXPECT_EQ(printer->BeginPage(kPageWidth, kPageHeight), kJobNotOpen);
    EXPECT_EQ(jobStatus(printer.get(), first), 1) << "still printing";
    ASSERT_NO_FATAL_FAILURE(releaseHold());
    expectWhole(printer.get(), first, 2, 2, 60);
    expectCancelled(printer.get(), second);
}

// Where the object must know which job is meant: after the printer refused its
// open for a job it holds open, that open job, found by the printer itself (its
// current-job cancel reaches its open job first), never by the queue's order; its
// own job by its id when a status read fails or its jobs are many; a job it did
// not open never written into; an open whose answer was lost leaves no job behind
// that nothing can reach. ("A dead client's open job, then a new object's first
// SendLexantoFile" is a row of ACancelAtAnyMomentLeavesNothingOfTheJobBehind.)
TEST_F(PrinterCallSequence, ACancelReachesOnlyTheJobItKnowsToBeMeant) {
    const std::wstring file = jobFile();
    uint32_t seed = 300;
    ASSERT_EQ(printer->Close(), S_OK);
    // One answer of the printer to `command` goes wrong in the way named.
    const char* const answerFaults[] = {"magic", "echo", "withhold"};
    auto spoilNextAnswer = [&](const char* fault, const char* command) {
        ASSERT_TRUE(bus->control("fault " + serial + " " + fault + " " + command + " 1"));
    };

    // A client died with a job open after an earlier one; a test print queued
    // behind the open job. A new object's first job, a file or begun: the dead
    // job is cancelled, the earlier job and the test print print, and the new
    // job prints whole and alone.
    for (const bool asFile : {true, false}) {
        SCOPED_TRACE(std::string("a dead client's open job with a test print behind it, then a "
                                 "new object's first ") +
                     (asFile ? "SendLexantoFile" : "BeginJob"));
        seed += 3;
        LONG earlier = 0, orphan = 0, testPrint = 0;
        {
            ComPtr<IPrinter> dead = openedPrinter();
            ASSERT_TRUE(startJobHeld(*bus, serial, dead.get(), 1,
                                     [&] { earlier = printJob(dead.get(), 2, 2, seed); }));
            ComPtr<IQWP> qwp = qwpOf(dead.get());
            ASSERT_EQ(qwp->OpenJob(&orphan), S_OK);
            ASSERT_EQ(qwp->TestPrint(1, 1, &testPrint), S_OK);
            EXPECT_GT(testPrint, orphan) << "queued behind the open job";
            qwp.reset();
            ASSERT_EQ(dead->Close(), S_OK);
        }
        ComPtr<IPrinter> next = openedPrinter();
        LONG own = 0;
        if (asFile) {
            EXPECT_EQ(next->SendLexantoFile(Bstr(file).get(), &own), S_OK);
        } else {
            own = printJob(next.get(), 1, 1, seed + 2);
        }
        EXPECT_EQ(jobStatus(next.get(), orphan), kJobCanceled);
        EXPECT_EQ(jobStatus(next.get(), testPrint), 0) << "waiting, behind the job held";
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectWhole(next.get(), earlier, 2, 2, seed);
        EXPECT_EQ(followJob(next.get(), testPrint), kJobCompleted) << "the test print";
        if (asFile) {
            EXPECT_EQ(followJob(next.get(), own), kJobCompleted);
            EXPECT_EQ(wrongDotsOfPage(own, 0, 16, 8, 5), 0u);
        } else {
            expectWhole(next.get(), own, 1, 1, seed + 2);
        }
        EXPECT_FALSE(std::filesystem::exists(printedPage(outFolder, serial, own, 2)))
            << "nothing joined the new job";
        expectCancelled(next.get(), orphan);
    }

    // A job open through the object's own QWP object is its own client's, alive:
    // the object's first job, begun or a file, is refused for it and cancels
    // nothing; the refused BeginJob leaves no job begun to write pages into.
    {
        SCOPED_TRACE("a job open through the object's own QWP object, then its first job");
        seed += 3;
        ComPtr<IPrinter> client = openedPrinter();
        ComPtr<IQWP> qwp = qwpOf(client.get());
        LONG live = 0, refused = -1;
        ASSERT_EQ(qwp->OpenJob(&live), S_OK);
        EXPECT_EQ(client->BeginJob(JobPrint, &refused), static_cast<HRESULT>(0x80040105));
        ASSERT_EQ(client->SetImageSizePixels(kPageWidth, kPageHeight), S_OK);
        EXPECT_TRUE(FAILED(client->BeginPage(kPageWidth, kPageHeight)));
        EXPECT_TRUE(FAILED(client->EndJob()));
        EXPECT_EQ(client->SendLexantoFile(Bstr(file).get(), &refused),
                  static_cast<HRESULT>(0x80040105));
        EXPECT_EQ(jobStatus(client.get(), live), 0) << "still open";
        EXPECT_EQ(qwp->CancelJob(CancelJobID, live), S_OK);
        const LONG own = printJob(client.get(), 1, 1, seed);
        EXPECT_EQ(own, live + 1) << "no job opened meanwhile";
        expectWhole(client.get(), own, 1, 1, seed);
        expectCancelled(client.get(), live);
    }

    // The own job printing while the object's QWP object holds a job open: no
    // refusal named the open job, so CancelCurrentJob reaches the own job.
    {
        SCOPED_TRACE(
            "an own job printing beside a job open through the QWP object, then "
            "CancelJob CancelCurrentJob");
        seed += 3;
        ComPtr<IPrinter> client = openedPrinter();
        LONG own = 0;
        ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 0,
                                 [&] { own = printJob(client.get(), 1, 1, seed); }));
        ComPtr<IQWP> qwp = qwpOf(client.get());
        LONG open = 0;
        ASSERT_EQ(qwp->OpenJob(&open), S_OK);
        EXPECT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
        EXPECT_EQ(jobStatus(client.get(), own), kJobCanceled);
        EXPECT_EQ(jobStatus(client.get(), open), 0) << "still open";
        EXPECT_EQ(qwp->CancelJob(CancelJobID, open), S_OK);
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectCancelled(client.get(), own);
    }

    // One answer to the status read inside CancelJob(CancelCurrentJob) lost or
    // corrupt, the own job ended and waiting behind another client's: the read
    // shows nothing, so the own job is cancelled by its id and the other's prints.
    for (const char* fault : answerFaults) {
        SCOPED_TRACE(std::string("the status read inside CancelJob 0 answered with fault ") +
                     fault + ", another client's job ahead");
        seed += 3;
        const LONG ahead = otherClientsJobHeld(seed);
        ComPtr<IPrinter> client = quickPrinter(2);
        const LONG own = printJob(client.get(), 1, 1, seed + 2);
        EXPECT_EQ(jobStatus(client.get(), own), 0) << "waiting behind the job ahead";
        ASSERT_NO_FATAL_FAILURE(spoilNextAnswer(fault, "0x06"));
        EXPECT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
        EXPECT_EQ(jobStatus(client.get(), ahead), 1) << "still printing";
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectCancelled(client.get(), own);
        expectWhole(client.get(), ahead, 2, 2, seed);
    }

    // One answer to BeginJob's open request lost or corrupt while the own job
    // prints: the printer opened a job all the same. BeginJob asks again and is
    // refused for it; CancelCurrentJob then reaches that open job, not the own
    // job printing, and the next BeginJob opens.
    for (const char* fault : answerFaults) {
        SCOPED_TRACE(std::string("BeginJob's open answered with fault ") + fault +
                     " while the own job prints, then CancelJob 0 and BeginJob");
        seed += 3;
        ComPtr<IPrinter> client = quickPrinter(2);
        LONG printing = 0;
        ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 1,
                                 [&] { printing = printJob(client.get(), 2, 2, seed); }));
        ASSERT_NO_FATAL_FAILURE(spoilNextAnswer(fault, "0x10"));
        LONG refused = -1;
        EXPECT_EQ(client->BeginJob(JobPrint, &refused), static_cast<HRESULT>(0x80040105));
        const LONG stray = printing + 1;  // the printer's next id, opened by the lost request
        EXPECT_EQ(jobStatus(client.get(), stray), 0) << "open";
        EXPECT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
        EXPECT_EQ(jobStatus(client.get(), stray), kJobCanceled);
        EXPECT_EQ(jobStatus(client.get(), printing), 1) << "still printing";
        const LONG next = printJob(client.get(), 1, 1, seed + 2);
        EXPECT_GT(next, stray);
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectWhole(client.get(), printing, 2, 2, seed);
        expectWhole(client.get(), next, 1, 1, seed + 2);
    }

    // A job file whose job another host cancels while the file is sent (the printer
    // takes its data, then has no job open for the close), another client's job
    // printing ahead: the failed file cancels its own job only, by its id, never
    // the printer's current job, and the job ahead prints whole.
    {
        SCOPED_TRACE(
            "a job file cancelled behind its back while it is sent, another client's job "
            "printing ahead");
        seed += 3;
        const LONG ahead = otherClientsJobHeld(seed);
        ComPtr<IPrinter> client = openedPrinter();
        ASSERT_TRUE(bus->control("fault " + serial + " cancel-open 1"));
        LONG refused = -1;
        EXPECT_EQ(client->SendLexantoFile(Bstr(file).get(), &refused), kJobNotOpen);
        const LONG fileJob = ahead + 1;  // the printer's next id
        EXPECT_EQ(jobStatus(client.get(), fileJob), kJobCanceled);
        EXPECT_EQ(jobStatus(client.get(), ahead), 1) << "still printing";
        const LONG next = printJob(client.get(), 1, 1, seed + 2);
        EXPECT_EQ(next, fileJob + 1) << "no job opened meanwhile";
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectWhole(client.get(), ahead, 2, 2, seed);
        expectWhole(client.get(), next, 1, 1, seed + 2);
        EXPECT_FALSE(std::filesystem::exists(printedPage(outFolder, serial, fileJob, 1)));
    }

    // One answer to the free-buffer query BeginPage waits on lost or corrupt, the
    // own job open, another client's job printing ahead: BeginPage fails with that
    // communication error and, as every job call failing once the job is open, gives
    // the own job up by its id; the next BeginJob opens and the job ahead prints.
    const struct {
        const char* fault;
        HRESULT code;
    } freeBufferFaults[] = {{"withhold", static_cast<HRESULT>(0x80048002)},
                            {"magic", static_cast<HRESULT>(0x80048003)},
                            {"echo", static_cast<HRESULT>(0x80048004)}};
    for (const auto& row : freeBufferFaults) {
        SCOPED_TRACE(std::string("BeginPage's free-buffer query answered with fault ") + row.fault +
                     ", the own job open, another client's job printing ahead");
        seed += 3;
        const LONG ahead = otherClientsJobHeld(seed);
        ComPtr<IPrinter> client = quickPrinter(2);
        ASSERT_EQ(client->SetImageSizePixels(kPageWidth, kPageHeight), S_OK);
        LONG own = 0;
        ASSERT_EQ(client->BeginJob(JobPrint, &own), S_OK);
        ASSERT_NO_FATAL_FAILURE(spoilNextAnswer(row.fault, "0x01"));
        EXPECT_EQ(client->BeginPage(kPageWidth, kPageHeight), row.code);
        EXPECT_EQ(jobStatus(client.get(), own), kJobCanceled);
        EXPECT_EQ(jobStatus(client.get(), ahead), 1) << "still printing";
        const LONG next = printJob(client.get(), 1, 1, seed + 2);
        EXPECT_EQ(next, own + 1);
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        expectWhole(client.get(), ahead, 2, 2, seed);
        expectWhole(client.get(), next, 1, 1, seed + 2);
        expectCancelled(client.get(), own);
    }

    // More own jobs than a queue answer holds, waiting behind another client's
    // job; the newest 128 cancelled by id: the oldest is still the object's own,
    // and CancelCurrentJob reaches it, not the job ahead. (The printer keeps only
    // its newest finished jobs for status reads, so what is still to print is
    // read from its queue.)
    {
        SCOPED_TRACE("129 own job files behind another client's job");
        seed += 3;
        const LONG ahead = otherClientsJobHeld(seed);
        ComPtr<IPrinter> client = openedPrinter();
        std::vector<LONG> own(129);
        for (LONG& jobId : own) ASSERT_EQ(client->SendLexantoFile(Bstr(file).get(), &jobId), S_OK);
        for (size_t i = 1; i < own.size(); ++i)
            EXPECT_EQ(client->CancelJob(CancelJobID, own[i]), S_OK);
        auto queued = [&] { return queuedJobs(client.get()); };
        EXPECT_EQ(queued(), (std::vector<std::pair<LONG, LONG>>{{ahead, 1}, {own[0], 0}}));
        EXPECT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
        EXPECT_EQ(queued(), (std::vector<std::pair<LONG, LONG>>{{ahead, 1}}))
            << "the oldest own job cancelled, the job ahead still printing";
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        for (int poll = 0; poll < 60000 && !queued().empty(); ++poll) Sleep(5);
        EXPECT_EQ(queued(), (std::vector<std::pair<LONG, LONG>>{}));
        for (uint32_t page = 0; page < 2; ++page)
            EXPECT_EQ(wrongDotsOfPage(ahead, page, kPageWidth, kPageHeight, seed + page), 0u)
                << "the job ahead, page " << page + 1;
        EXPECT_FALSE(std::filesystem::exists(printedPage(outFolder, serial, own[0], 1)));
    }
    printer = openedPrinter();
}

// A cancel the printer refuses busy each time it is asked: the call fails with the
// refusal once it has asked again after the printer's wait, and the object
// forgets nothing it named: the same call made again cancels the job, and no job
// is left open. Each way a client cancels: by id, its current job, every job,
// Close with its job open, and the current-job cancel after a refusal.
TEST_F(PrinterCallSequence, ACancelStillRefusedBusyFailsAndForgetsNothing) {
    constexpr HRESULT kBusy = static_cast<HRESULT>(0x80040501);
    // The request and its four repeats, each a second after the last refusal: the
    // call takes at least the four waits (a tick's grain less).
    constexpr ULONGLONG kFourWaits = 4 * 1000 - 50, kOneWait = 1000 - 50;
    auto timed = [](const std::function<HRESULT()>& call, ULONGLONG& took) {
        const ULONGLONG start = GetTickCount64();
        const HRESULT result = call();
        took = GetTickCount64() - start;
        return result;
    };
    ULONGLONG took = 0;
    auto refuseCancels = [&](int times) {
        ASSERT_TRUE(bus->control("fault " + serial + " busy 0x12 " + std::to_string(times)));
    };
    ASSERT_EQ(printer->Close(), S_OK);
    printer.reset();
    uint32_t seed = 900;
    const char* const ways[] = {"CancelJobID", "CancelCurrentJob", "CancelAll",
                                "Close with the job open", "CancelCurrentJob after a refusal"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        seed += 3;
        const std::string w = way;
        const LONG ahead = otherClientsJobHeld(seed);
        ComPtr<IPrinter> client = openedPrinter();
        ComPtr<IQWP> qwp = qwpOf(client.get());
        LONG named = 0;
        std::function<HRESULT()> cancel;
        if (w == "CancelJobID" || w == "CancelCurrentJob" || w == "CancelAll") {
            named = printJob(client.get(), 1, 1, seed + 1);
            const auto type = w == "CancelJobID"        ? CancelJobID
                              : w == "CancelCurrentJob" ? CancelCurrentJob
                                                        : CancelAll;
            cancel = [&, type] { return client->CancelJob(type, type == CancelJobID ? named : 0); };
        } else if (w == "Close with the job open") {
            ASSERT_EQ(client->BeginJob(JobPrint, &named), S_OK);
            cancel = [&] { return client->Close(); };
        } else {
            ASSERT_EQ(qwp->OpenJob(&named), S_OK);
            LONG refused = -1;
            ASSERT_EQ(client->BeginJob(JobPrint, &refused), static_cast<HRESULT>(0x80040105));
            cancel = [&] { return client->CancelJob(CancelCurrentJob, 0); };
        }
        ASSERT_NO_FATAL_FAILURE(refuseCancels(5));
        EXPECT_EQ(hex(timed(cancel, took)), hex(kBusy)) << "refused every time it was asked";
        EXPECT_GE(took, kFourWaits) << "asked again after the printer's wait";
        EXPECT_EQ(jobStatus(client.get(), named), 0) << "not cancelled: still open or waiting";
        EXPECT_EQ(jobStatus(client.get(), ahead), 1) << "still printing";
        // Refused busy once more: asked again after the wait, and carried out.
        ASSERT_NO_FATAL_FAILURE(refuseCancels(1));
        EXPECT_EQ(hex(timed(cancel, took)), hex(S_OK));
        EXPECT_GE(took, kOneWait);
        if (w == "Close with the job open") {
            ASSERT_EQ(client->Open(Bstr(name).get()), S_OK);
        }
        EXPECT_EQ(jobStatus(client.get(), named), kJobCanceled);
        EXPECT_TRUE(noJobOpen(client.get()));
        ASSERT_NO_FATAL_FAILURE(releaseHold());
        if (w == "CancelAll") {
            EXPECT_EQ(followJob(client.get(), ahead), kJobCanceled);
        } else {
            expectWhole(client.get(), ahead, 2, 2, seed);
        }
        expectCancelled(client.get(), named);
        EXPECT_TRUE(queueDrains(client.get()));
        EXPECT_EQ(client->Close(), S_OK);
    }
    printer = openedPrinter();
}

// Every request that changes the printer's jobs, its answer spoiled in every way
// the printer can spoil it (busy, which carries nothing out, among them), alone or
// followed by a spoiled answer to the asking that settles it, with another
// client's job held printing ahead or none: the call answers what the printer did,
// and the printer's own job list agrees with it at the end: no job open, none
// printed that the client was told failed, none cancelled that it was told
// printed, every other job whole.
enum class JobRequest {
    kOpen,
    kEndJobClose,
    kEndJobCloseProbe,  // EndJob's close, then the open request that asks whether it was taken
    kFileClose,
    kReleaseClose,
    kCancelById,
    kCancelOpenJob,
    kProbe,
    kCancelCurrent,  // the client's current-job cancel, the client holding no job
    kCancelAll,
    kCloseWithJobOpen,
};
constexpr const char* kRequestNames[] = {"Open",          "EndJobClose",     "EndJobCloseProbe",
                                         "FileClose",     "ReleaseClose",    "CancelById",
                                         "CancelOpenJob", "Probe",           "CancelCurrent",
                                         "CancelAll",     "CloseWithJobOpen"};
struct AnswerFault {
    const char* verb;  // of the simulated printer's fault command
    bool carriedOut;   // the printer carries the request out all the same
    HRESULT lostAs;    // the failure of the exchange whose answer it spoils
    bool answered() const { return std::string(verb) == "busy"; }  // a refusal, not lost
};
constexpr HRESULT kNoAnswer = static_cast<HRESULT>(0x80048002);
constexpr AnswerFault kWithhold{"withhold", true, kNoAnswer},
    kMagic{"magic", true, static_cast<HRESULT>(0x80048003)},
    kEcho{"echo", true, static_cast<HRESULT>(0x80048004)}, kShort{"short", true, kNoAnswer},
    kLose{"lose", false, kNoAnswer}, kBusy{"busy", false, static_cast<HRESULT>(0x80040501)};
// The request's answer, and where `asking` is set the next answer of the asking
// that settles it (for a busy request, its own repeat).
struct AnswerFaults {
    AnswerFault request;
    std::optional<AnswerFault> asking;
    std::string name() const {
        return std::string(request.verb) + (asking ? std::string("Then") + asking->verb : "");
    }
};
// Bad signature and bad echo are both an answer that comes corrupt at once: one
// of them alone stands for both behind another fault.
const AnswerFaults kAnswerFaults[] = {
    {kWithhold, {}}, {kMagic, {}},           {kEcho, {}},        {kShort, {}},   {kLose, {}},
    {kBusy, {}},     {kWithhold, kWithhold}, {kLose, kWithhold}, {kEcho, kBusy}, {kLose, kBusy},
    {kBusy, kBusy},
};

// The command of the request, and of the asking that settles a lost answer to it.
const char* requestCommand(JobRequest request) {
    switch (request) {
        case JobRequest::kOpen:
        case JobRequest::kProbe:
            return "0x10";
        case JobRequest::kEndJobClose:
        case JobRequest::kEndJobCloseProbe:
        case JobRequest::kFileClose:
        case JobRequest::kReleaseClose:
            return "0x11";
        default:
            return "0x12";
    }
}
const char* askingCommand(JobRequest request) {
    switch (request) {
        case JobRequest::kEndJobClose:
        case JobRequest::kFileClose:
        case JobRequest::kReleaseClose:
            return "0x06";  // the job's status
        case JobRequest::kEndJobCloseProbe:
        case JobRequest::kCancelOpenJob:
            return "0x10";  // the open request that tells whether a job is open
        default:
            return requestCommand(request);  // the request again
    }
}

using JobChangeRow = std::tuple<JobRequest, AnswerFaults, bool>;

// Every row whose faults all meet their answers: a current-job cancel of no job of
// the client's own is never asked after (sent again it would reach the next job);
// the open request after EndJob's close is sent only where the closed job is not
// seen printing (a job ahead), or the close was not carried out.
std::vector<JobChangeRow> jobChangeRows() {
    std::vector<JobChangeRow> rows;
    for (int request = 0; request <= static_cast<int>(JobRequest::kCloseWithJobOpen); ++request) {
        for (const AnswerFaults& faults : kAnswerFaults) {
            for (const bool ahead : {false, true}) {
                const auto r = static_cast<JobRequest>(request);
                const bool lostThenAsked = faults.asking && !faults.request.answered();
                if (r == JobRequest::kCancelCurrent && lostThenAsked) continue;
                if (r == JobRequest::kEndJobCloseProbe &&
                    (!lostThenAsked || (faults.request.carriedOut && !ahead)))
                    continue;
                rows.emplace_back(r, faults, ahead);
            }
        }
    }
    return rows;
}

class PrinterJobChange : public PrinterCallSequence,
                         public testing::WithParamInterface<JobChangeRow> {
  public:
    static std::string rowName(const testing::TestParamInfo<ParamType>& info) {
        const auto& [request, faults, ahead] = info.param;
        return std::string(kRequestNames[static_cast<int>(request)]) + "_" + faults.name() +
               (ahead ? "_JobAhead" : "_NoJobAhead");
    }

  protected:
    void spoilAnswers(JobRequest request, const AnswerFaults& faults) {
        auto spoil = [&](const AnswerFault& fault, const char* command) {
            ASSERT_TRUE(bus->control("fault " + serial + " " + fault.verb + " " + command + " 1"));
        };
        ASSERT_NO_FATAL_FAILURE(spoil(faults.request, requestCommand(request)));
        if (faults.asking) {
            ASSERT_NO_FATAL_FAILURE(spoil(*faults.asking, faults.request.answered()
                                                              ? requestCommand(request)
                                                              : askingCommand(request)));
        }
    }
};

constexpr HRESULT kJobOpenOnPrinter = static_cast<HRESULT>(0x80040105);

TEST_P(PrinterJobChange, TheCallAndThePrinterAgree) {
    const auto& [request, faults, withJobAhead] = GetParam();
    // Whether a request whose answer was lost was carried out all the same (the
    // request, or its repeat as the asking). A busy answer carries nothing out and
    // is asked again: the repeat that is answered carries the request out.
    const bool lostAndCarriedOut =
        !faults.request.answered() &&
        (faults.request.carriedOut ||
         (faults.asking && !faults.asking->answered() && faults.asking->carriedOut &&
          std::string(askingCommand(request)) == requestCommand(request)));
    const bool carriedOut = faults.request.answered() || faults.request.carriedOut;
    const bool lost = !faults.request.answered();
    ASSERT_EQ(printer->Close(), S_OK);
    printer.reset();
    const uint32_t seed = 700;
    const bool aheadMeant = request == JobRequest::kCancelCurrent;
    const LONG ahead = withJobAhead ? otherClientsJobHeld(seed) : 0;
    bool held = withJobAhead;
    std::vector<LONG> printedOthers;  // other clients' jobs, one page of seed + 20
    // For the current-job cancel, the job meant is the one printing ahead; another
    // client's job waits behind it, which a repeat of a cancel already carried out
    // would reach.
    LONG behind = 0;
    if (aheadMeant && withJobAhead) {
        ComPtr<IPrinter> other = openedPrinter();
        behind = printJob(other.get(), 1, 1, seed + 20);
        EXPECT_EQ(other->Close(), S_OK);
        printedOthers.push_back(behind);
    }
    // A client past its first job (whose open would cancel a job left open), which
    // waits a second for an answer that does not come.
    ComPtr<IPrinter> client = quickPrinter(1);
    const std::vector<std::vector<LONG>> histories = errorHistories(client.get());
    LONG first = 0;
    ASSERT_EQ(client->BeginJob(JobPrint, &first), S_OK);
    ASSERT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
    const LONG next = first + 1;  // the printer's next job id

    std::vector<LONG> printed, cancelled;  // the client's jobs, by what it was told
    auto pageOf = [&](uint32_t pageSeed) {
        EXPECT_EQ(client->SetImageSizePixels(kPageWidth, kPageHeight), S_OK);
        EXPECT_EQ(client->BeginPage(kPageWidth, kPageHeight), S_OK);
        EXPECT_EQ(client->SendImageBuffer(*bytes(picture(kPageWidth, kPageHeight, pageSeed)).get()),
                  S_OK);
        EXPECT_EQ(client->EndPage(), S_OK);
    };
    // A job open through the client's own QWP object: its BeginJob is refused for it.
    auto refusedForAnOpenJob = [&](ComPtr<IQWP>& qwp, LONG& open) {
        qwp = qwpOf(client.get());
        ASSERT_EQ(qwp->OpenJob(&open), S_OK);
        LONG refused = -1;
        ASSERT_EQ(client->BeginJob(JobPrint, &refused), kJobOpenOnPrinter);
    };
    // The client's job, which cannot have ended when its cancel comes: behind the
    // job ahead, or held printing itself.
    auto ownJobUnderway = [&](LONG& jobId) {
        if (withJobAhead) {
            jobId = printJob(client.get(), 1, 1, seed + 10);
        } else {
            ASSERT_TRUE(startJobHeld(*bus, serial, client.get(), 0,
                                     [&] { jobId = printJob(client.get(), 1, 1, seed + 10); }));
            held = true;
        }
    };

    switch (request) {
        case JobRequest::kOpen: {
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            LONG jobId = -1;
            const HRESULT begun = client->BeginJob(JobPrint, &jobId);
            if (lostAndCarriedOut) {
                // A lost request opened a job; which job is open the printer does
                // not say, so the call fails and the client's current-job cancel
                // reaches it.
                EXPECT_EQ(hex(begun), hex(kJobOpenOnPrinter));
                EXPECT_EQ(client->CancelJob(CancelCurrentJob, 0), S_OK);
                cancelled.push_back(next);
                EXPECT_EQ(client->BeginJob(JobPrint, &jobId), S_OK);
                EXPECT_EQ(jobId, next + 1);
            } else {
                EXPECT_EQ(hex(begun), hex(S_OK));
                EXPECT_EQ(jobId, next);
            }
            pageOf(seed + 10);
            EXPECT_EQ(client->EndJob(), S_OK);
            printed.push_back(jobId);
            break;
        }
        case JobRequest::kEndJobClose:
        case JobRequest::kEndJobCloseProbe:
        case JobRequest::kReleaseClose: {
            LONG jobId = 0;
            ASSERT_EQ(client->BeginJob(JobPrint, &jobId), S_OK);
            pageOf(seed + 10);
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            if (request == JobRequest::kReleaseClose) {
                // Released with its job whole: the job is ended, as EndJob ends it.
                client.reset();
                client = quickPrinter(1);
            } else {
                const HRESULT ended = client->EndJob();
                if (carriedOut) {
                    EXPECT_EQ(hex(ended), hex(S_OK)) << "the printer closed the job";
                } else {
                    EXPECT_EQ(hex(ended), hex(kNoAnswer)) << "the printer did not close the job";
                }
            }
            (carriedOut ? printed : cancelled).push_back(jobId);
            break;
        }
        case JobRequest::kFileClose: {
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            LONG jobId = -1;
            const HRESULT sent = client->SendLexantoFile(Bstr(jobFile()).get(), &jobId);
            if (carriedOut) {
                EXPECT_EQ(hex(sent), hex(S_OK)) << "the printer closed the file's job";
                EXPECT_EQ(jobId, next);
            } else {
                EXPECT_EQ(hex(sent), hex(kNoAnswer)) << "the printer did not close the file's job";
            }
            (carriedOut ? printed : cancelled).push_back(next);
            break;
        }
        case JobRequest::kCancelById: {
            LONG jobId = 0;
            ASSERT_NO_FATAL_FAILURE(ownJobUnderway(jobId));
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            EXPECT_EQ(hex(client->CancelJob(CancelJobID, jobId)), hex(S_OK));
            EXPECT_EQ(jobStatus(client.get(), jobId), kJobCanceled);
            cancelled.push_back(jobId);
            break;
        }
        case JobRequest::kCancelOpenJob: {
            ComPtr<IQWP> qwp;
            LONG open = 0;
            ASSERT_NO_FATAL_FAILURE(refusedForAnOpenJob(qwp, open));
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            EXPECT_EQ(hex(client->CancelJob(CancelCurrentJob, 0)), hex(S_OK));
            EXPECT_EQ(jobStatus(client.get(), open), kJobCanceled) << "the job open meant";
            cancelled.push_back(open);
            printed.push_back(printJob(client.get(), 1, 1, seed + 10));
            break;
        }
        case JobRequest::kProbe: {
            ComPtr<IQWP> qwp;
            LONG open = 0;
            ASSERT_NO_FATAL_FAILURE(refusedForAnOpenJob(qwp, open));
            // Its owner ends the open job before the client's cancel comes.
            ASSERT_EQ(qwp->CancelJob(CancelJobID, open), S_OK);
            cancelled.push_back(open);
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            EXPECT_EQ(hex(client->CancelJob(CancelCurrentJob, 0)), hex(S_OK));
            // A job the probe opened is the printer's next; it is gone again.
            if (lostAndCarriedOut) {
                EXPECT_EQ(jobStatus(client.get(), open + 1), kJobCanceled) << "the probe's job";
            }
            printed.push_back(printJob(client.get(), 1, 1, seed + 10));
            break;
        }
        case JobRequest::kCancelCurrent: {
            // The job meant is the printer's current one: a job open through the
            // client's QWP object (its open job comes first); the job printing
            // ahead is the current one behind it, which a repeat of a cancel
            // already carried out would reach.
            ComPtr<IQWP> qwp;
            LONG open = 0;
            if (withJobAhead) {
                qwp = qwpOf(client.get());
                ASSERT_EQ(qwp->OpenJob(&open), S_OK);
            }
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            const HRESULT result = client->CancelJob(CancelCurrentJob, 0);
            // Lost, it cannot be known which job the cancel reached, if any: the
            // call fails and nothing else is cancelled.
            EXPECT_EQ(hex(result), hex(lost ? faults.request.lostAs : S_OK));
            if (withJobAhead) {
                EXPECT_EQ(jobStatus(client.get(), open), carriedOut ? kJobCanceled : 0)
                    << "the job meant";
                EXPECT_EQ(jobStatus(client.get(), ahead), 1) << "the job behind still prints";
                EXPECT_EQ(jobStatus(client.get(), behind), 0) << "the next still waits";
                if (!carriedOut) {
                    EXPECT_EQ(qwp->CancelJob(CancelJobID, open), S_OK);
                }
                cancelled.push_back(open);
            }
            break;
        }
        case JobRequest::kCancelAll: {
            LONG jobId = 0;
            ASSERT_NO_FATAL_FAILURE(ownJobUnderway(jobId));
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            EXPECT_EQ(hex(client->CancelJob(CancelAll, 0)), hex(S_OK));
            EXPECT_EQ(jobStatus(client.get(), jobId), kJobCanceled);
            cancelled.push_back(jobId);
            break;
        }
        case JobRequest::kCloseWithJobOpen: {
            LONG jobId = 0;
            ASSERT_EQ(client->BeginJob(JobPrint, &jobId), S_OK);
            pageOf(seed + 10);
            ASSERT_NO_FATAL_FAILURE(spoilAnswers(request, faults));
            EXPECT_EQ(hex(client->Close()), hex(S_OK));
            ASSERT_EQ(client->Open(Bstr(name).get()), S_OK);
            cancelled.push_back(jobId);
            break;
        }
    }
    std::vector<std::string> faultsLeft;
    ASSERT_TRUE(bus->control("faults " + serial, &faultsLeft));
    ASSERT_FALSE(faultsLeft.empty());
    EXPECT_EQ(faultsLeft[0], "0") << "every spoiled answer met its request";
    // A job left open holds every job behind it: told at once, and ended, so that
    // what follows fails rather than waits.
    EXPECT_TRUE(noJobOpen(client.get()));

    if (held) {
        ASSERT_NO_FATAL_FAILURE(releaseHold());
    }
    if (ahead != 0) {
        const bool aheadCancelled = request == JobRequest::kCancelAll;
        if (aheadCancelled) {
            EXPECT_EQ(followJob(client.get(), ahead), kJobCanceled) << "the job ahead";
        } else {
            expectWhole(client.get(), ahead, 2, 2, seed);
        }
    }
    for (const LONG jobId : printedOthers) expectWhole(client.get(), jobId, 1, 1, seed + 20);
    for (const LONG jobId : printed) {
        SCOPED_TRACE("a job the client was told printed");
        ASSERT_NE(jobId, 0) << "a job that never began";
        if (request == JobRequest::kFileClose) {
            ASSERT_EQ(followJob(client.get(), jobId), kJobCompleted);
            EXPECT_EQ(wrongDotsOfPage(jobId, 0, 16, 8, 5), 0u);
        } else {
            expectWhole(client.get(), jobId, 1, 1, seed + 10);
        }
    }
    for (const LONG jobId : cancelled) {
        SCOPED_TRACE("a job the client was told failed, or cancelled");
        expectCancelled(client.get(), jobId);
    }
    EXPECT_TRUE(queueDrains(client.get())) << "no job open or left behind";
    // The printer keeps each busy answer in its histories: those the test made it
    // give are left out (each list holds the codes, then their print numbers).
    auto withoutBusy = [](std::vector<std::vector<LONG>> lists) {
        for (std::vector<LONG>& list : lists) {
            const size_t entries = list.size() / 2;
            std::vector<LONG> codes, prints;
            for (size_t i = 0; i < entries; ++i) {
                if (list[i] == 0x0501) continue;
                codes.push_back(list[i]);
                prints.push_back(list[entries + i]);
            }
            codes.insert(codes.end(), prints.begin(), prints.end());
            list = codes;
        }
        return lists;
    };
    EXPECT_EQ(withoutBusy(errorHistories(client.get())), histories)
        << "no job failed on the printer";
    EXPECT_EQ(client->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(EveryRequestEveryFault, PrinterJobChange,
                         testing::ValuesIn(jobChangeRows()), PrinterJobChange::rowName);

// --- seeded random call sequences ----------------------------------------------

// The rules of the reference for one Printer object, and what it must have
// printed: each call drawn is made, held against what the rules answer, and the
// model follows what the call did.
class CallSequence {
  public:
    struct Printer {
        IPrinter* object;
        std::wstring name;
        std::filesystem::path out;
        std::string serial;
        std::wstring jobFile;     // one page of picture(16, 8, 5)
        std::wstring cutJobFile;  // the same cut short: the printer fails it
        // A command to the simulated printer's control pipe, its answer lines.
        std::function<bool(const std::string&, std::vector<std::string>*)> control;
    };
    // What the printer holds when the sequence starts: nothing of another client's,
    // another client's job printing and held there until the sequence ends (so that
    // every job of the sequence waits behind it), or the open job of a client that
    // died.
    struct Start {
        LONG held = 0;
        std::function<void()> releaseHold;
        LONG orphan = 0;
        LONG behindOrphan = 0;  // a test print queued behind the dead client's open job
        // One answer of the printer spoiled (a simulated printer's fault: withhold,
        // magic or echo), to whatever request comes first from the call drawn at
        // `faultAtCall` on, or to the first of the requests that change the jobs
        // named by `faultCommand` (open, close, cancel); none when null.
        const char* answerFault = nullptr;
        const char* faultCommand = "any";
        int faultAtCall = 0;
        // How many answers in a row `answerFault` spoils (busy twice in a row).
        int faultTimes = 1;
        // The next answer to the same command spoiled as well: the repeat that asks
        // what became of the request; none when null.
        const char* askingFault = nullptr;
    };

    CallSequence(const Printer& printer, uint32_t seed, LONG& nextJobId, Start start)
        : m_p(printer),
          m_seed(seed),
          m_draw(seed),
          m_nextJobId(nextJobId),
          m_start(std::move(start)),
          m_held(m_start.held != 0),
          m_orphanOpen(m_start.orphan != 0) {
        if (m_orphanOpen) m_cancelled.push_back(m_start.orphan);
        if (m_start.behindOrphan != 0) m_sent.push_back(testPrintJob(m_start.behindOrphan));
    }

    // The calls, then a normal job on the object that must print whole.
    // With an answer fault, the calls end with the one whose request met it, and
    // the object then recovers as the reference says before the normal job.
    void run() {
        const int calls = between(60, 120);
        for (int call = 0; call < calls; ++call) {
            if (m_start.answerFault != nullptr && call == m_start.faultAtCall) armFault();
            step();
            if (m_faultArmed && faultMet()) break;
        }
        if (m_faultArmed) {
            EXPECT_TRUE(m_p.control("fault " + m_p.serial + " clear", nullptr));
            m_faultArmed = false;
            note("-- the fault met no request");
        }
        if (m_faulted) recover();
        finish();
    }
    const std::string& log() const { return m_log; }
    // What the sequences did, for the run's report.
    struct Tally {
        int calls = 0, refused = 0, jobsPrinted = 0, jobsSpoiled = 0, jobsGivenUp = 0,
            jobsLeftPrinting = 0, removedBehindItsBack = 0, testPrints = 0, answerFaults = 0,
            failedByFault = 0;
    };
    Tally tally() const {
        Tally t = m_tally;
        t.jobsSpoiled = m_spoiledSent;
        t.jobsGivenUp = static_cast<int>(m_cancelled.size());
        return t;
    }
    // The jobs the printer failed for pages the sequence ended without their image,
    // or for a job file cut short.
    int spoiledJobsSent() const { return m_spoiledSent; }
    // The busy answers the printer gave to the sequence's requests.
    int busyAnswers() const { return m_busyAnswers; }
    // Whether the other client's job the sequence started behind was cancelled.
    bool heldJobCancelled() const { return m_heldCancelled; }

  private:
    enum class Image { kNone, kBegun, kComplete };
    struct Page {
        uint32_t width = 0, height = 0, imageWidth = 0, imageHeight = 0, x = 0, y = 0;
        std::vector<uint8_t> planes;
        Image image = Image::kNone;
        // Planar bands: started on this page, and the band asked for next.
        bool bandsAsked = false;
        int32_t plane = 0;
        uint32_t offset = 0, count = 0;
        // Interleaved bands: started on this page, and the rows asked for next.
        bool rowsAsked = false;
        uint32_t rowOffset = 0, rowCount = 0;
    };
    struct Sheet {
        uint32_t width, height;
        std::vector<uint8_t> rgb;
    };
    // A job the printer has whole and the sequence has not followed to its end yet.
    enum class Fate { kPrints, kMayBeCancelled, kCancelled };
    struct Sent {
        LONG id = 0;
        std::vector<Sheet> sheets;  // a job of the object's pages
        bool file = false;          // the job file's one page
        bool spoiled = false;       // the printer fails it
        Fate fate = Fate::kPrints;
        bool testPrint = false;  // the printer's own test print, queued through QWP
        // A job whose EndJob failed: cancelled, and nothing of it printed.
        bool endFailed = false;
    };
    static Sent testPrintJob(LONG id) {
        Sent job;
        job.id = id;
        job.testPrint = true;
        return job;
    }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_draw); }
    bool percent(int chance) { return between(0, 99) < chance; }

    void note(const std::string& line) { m_log += "  " + line + "\n"; }
    // A call's answer held against the rules'.
    bool expect(const std::string& call, HRESULT got, HRESULT wanted) {
        note(call + " -> " + hex(got));
        ++m_tally.calls;
        if (FAILED(wanted)) ++m_tally.refused;
        if (m_faultArmed && got != wanted && m_faultCall.empty() && failedByFault(call, got)) {
            // The spoiled answer: the call fails with a communication error, or an
            // open asked again is refused for the job the lost request opened.
            note("  (the answer spoiled)");
            m_faultCall = call;
            m_faultResult = got;
            ++m_tally.failedByFault;
            return false;
        }
        EXPECT_EQ(hex(got), hex(wanted)) << call;
        return SUCCEEDED(got) && got == wanted;
    }

    static bool failedByFault(const std::string& call, HRESULT got) {
        const auto code = static_cast<uint32_t>(got);
        if (code == 0x80048002u || code == 0x80048003u || code == 0x80048004u) return true;
        return code == 0x80040105u &&
               (call.starts_with("BeginJob") || call.starts_with("SendLexantoFile"));
    }
    // A job id the printer gave: its next one, or, after an answer was spoiled, a
    // later one (a lost open or test print took one).
    void tookId(LONG id, const char* what) {
        if (m_faultArmed || m_faulted) {
            EXPECT_GE(id, m_nextJobId) << what;
        } else {
            EXPECT_EQ(id, m_nextJobId) << what;
        }
    }

    // The printer's next answer, to whatever request comes, spoiled.
    void armFault() {
        note(std::string("-- the printer's next answer spoiled: fault ") + m_start.answerFault +
             " to " + m_start.faultCommand + " " + std::to_string(m_start.faultTimes) +
             (m_start.askingFault != nullptr
                  ? std::string(" times, then fault ") + m_start.askingFault
                  : std::string(" times")));
        auto arm = [&](const char* fault, int times) {
            EXPECT_TRUE(m_p.control("fault " + m_p.serial + " " + fault + " " +
                                        m_start.faultCommand + " " + std::to_string(times),
                                    nullptr));
            m_faultsArmed += times;
        };
        m_faultsArmed = 0;
        arm(m_start.answerFault, m_start.faultTimes);
        if (m_start.askingFault != nullptr) arm(m_start.askingFault, 1);
        m_faultArmed = true;
        ++m_tally.answerFaults;
    }
    // Whether the call above met the first fault; the asking it made met those in
    // a row behind it, if it made one. Any left (no asking came) are dropped, so
    // that no later call meets them.
    bool faultMet() {
        std::vector<std::string> lines;
        EXPECT_TRUE(m_p.control("faults " + m_p.serial, &lines));
        if (lines.empty() || lines[0] == std::to_string(m_faultsArmed)) return false;
        note("-- the fault met a request of the call above" +
             (lines[0] == "0" ? std::string() : ", " + lines[0] + " left unmet and dropped"));
        if (lines[0] != "0") {
            EXPECT_TRUE(m_p.control("fault " + m_p.serial + " clear", nullptr));
        }
        // Each busy answer the printer gave is an entry of its user history.
        const int unmet = std::atoi(lines[0].c_str());
        if (std::string(m_start.answerFault) == "busy") {
            m_busyAnswers = m_faultsArmed - unmet;
        } else if (m_start.askingFault != nullptr && std::string(m_start.askingFault) == "busy") {
            m_busyAnswers = unmet == 0 ? 1 : 0;
        }
        m_faultArmed = false;
        m_faulted = true;
        return true;
    }
    // After the call that met the fault: a job call failed once the object's job was
    // open gives that job up, by its id (an EndJob that failed never prints: the
    // printer was asked whether it took the close, and did not); a refusal for
    // a job the printer holds open is met with CancelJob(CancelCurrentJob), which
    // reaches that job.
    void recover() {
        if (m_faultCall.empty()) return note("-- every call answered as the rules say");
        if (static_cast<uint32_t>(m_faultResult) == 0x80040105u) {
            expect("CancelJob 0, 0", m_p.object->CancelJob(CancelCurrentJob, 0), S_OK);
            return;
        }
        const bool jobCall = m_faultCall.starts_with("BeginPage") ||
                             m_faultCall.starts_with("SendImage") ||
                             m_faultCall.starts_with("SendBand") ||
                             m_faultCall.starts_with("EndPage") || m_faultCall == "EndJob";
        if (!m_jobOpen || !jobCall) return;
        if (m_faultCall == "EndJob") {
            m_jobOpen = false;
            forgetOwn(m_jobId);
            Sent job{m_jobId, m_sheets, false, m_spoiled};
            job.fate = Fate::kCancelled;
            job.endFailed = true;
            m_sent.push_back(std::move(job));
            return;
        }
        giveUp();
    }

    bool planar() const { return m_format == 0 || m_format == 2; }
    // The rows a band asks for at most: what the printer's buffer holds of the page's rows.
    uint32_t bandLimit() const {
        return m_page.width == 0 ? 1
                                 : std::max<uint32_t>(1, (kBuffer - kBandCommand) / m_page.width);
    }

    void step() {
        if (!m_open) {
            if (percent(60)) return open();
            return between(0, 2) == 0 ? settings() : outOfState();
        }
        if (percent(3)) return testPrint();
        if (!m_jobOpen) {
            const int pick = between(0, 99);
            if (pick < 35) return beginJob();
            if (pick < 60) return settings();
            if (pick < 66) return sendJobFile();
            if (pick < 70) return close();
            if (pick < 76) return cancel();
            if (pick < 90) return outOfState();
            return readStatus();
        }
        if (percent(3)) return removeJobBehindItsBack();
        if (!m_pageOpen) {
            // Between pages: mostly on to the next page or, once it has pages, the end.
            const int pick = between(0, 99);
            if (pick < 42) return beginPage();
            if (pick < (m_pagesEnded > 0 ? 62 : 45)) return endJob();
            if (pick < 74) return settings();
            if (pick < 78) return cancel();
            if (pick < 82) return sendJobFile();
            if (pick < 85) return close();
            if (pick < 95) return outOfState();
            return readStatus();
        }
        // A page open: mostly its image, so that most pages come out whole.
        const int pick = between(0, 99);
        if (m_page.image == Image::kComplete && pick < 45) return endPage();
        if (pick < 72) return image();
        if (pick < 76) return endPage();
        if (pick < 81) return percent(70) ? setImageSize(percent(50)) : setImageOffset();
        if (pick < 84) return cancel();
        if (pick < 87) return sendJobFile();
        if (pick < 88) return close();
        if (pick < 96) return outOfState();
        return readStatus();
    }

    void open() {
        const HRESULT got = m_p.object->Open(Bstr(m_p.name).get());
        if (expect("Open", got, m_open ? kOpenRefused : S_OK)) m_open = true;
    }
    void close() {
        expect("Close", m_p.object->Close(), S_OK);
        if (m_jobOpen) m_cancelled.push_back(m_jobId);
        m_open = m_jobOpen = m_pageOpen = false;
        // Job ids are the printer's: the object keeps none of its jobs past Close.
        m_ownSinceOpen.clear();
    }
    // The settings, inside and just past their limits. The pixel format is not
    // changed on an open page, where it would change the bands' layout mid-image.
    void settings() {
        switch (between(0, 5)) {
            case 0: {
                if (m_pageOpen) return setImageSize(true);
                const long format = between(0, 4);
                const HRESULT got =
                    m_p.object->put_PixelFormat(static_cast<::PixelFormatEnum>(format));
                if (expect("PixelFormat = " + std::to_string(format), got,
                           format <= 3 ? S_OK : E_INVALIDARG)) {
                    m_format = format;
                }
                return;
            }
            case 1: {
                const short copies = static_cast<short>(
                    std::vector<int>{1, 1, 1, 2, 0, 1000}[static_cast<size_t>(between(0, 5))]);
                expect("PrintCopies = " + std::to_string(copies),
                       m_p.object->put_PrintCopies(copies),
                       copies >= 1 && copies <= 999 ? S_OK : E_INVALIDARG);
                return;
            }
            case 2: {
                const size_t positions =
                    std::vector<size_t>{0, 1, 2, 3, 36, 37}[static_cast<size_t>(between(0, 5))];
                std::vector<SHORT> list;
                for (size_t i = 0; i < positions; ++i) list.push_back(SHORT(100 + 50 * i));
                Variant cuts;
                if (!list.empty()) makeArray(cuts.get(), VT_I2, list);
                expect("SetCutList of " + std::to_string(positions),
                       m_p.object->SetCutList(*cuts.get()),
                       positions == 1 || positions > 36 ? kCutList : S_OK);
                return;
            }
            case 3:
                return setImageOffset();
            default:
                return setImageSize(false);
        }
    }
    // Taken at any moment; an open page keeps the place it began with.
    void setImageOffset() {
        const uint32_t x = percent(60) ? 0 : between(1, 6);
        const uint32_t y = percent(60) ? 0 : between(1, 6);
        expect("SetImageOffsetPixels " + std::to_string(x) + ", " + std::to_string(y),
               m_p.object->SetImageOffsetPixels(LONG(x), LONG(y)), S_OK);
        m_x = x, m_y = y;
    }
    // The page's own size again, or another (now and then past the limits).
    void setImageSize(bool same) {
        uint32_t width = between(1, 40), height = between(1, 30);
        if (same && m_pageOpen) width = m_page.imageWidth, height = m_page.imageHeight;
        if (!same && percent(5)) width = percent(50) ? 0 : 2561;
        const bool changed = width != m_width || height != m_height;
        const HRESULT got = m_p.object->SetImageSizePixels(LONG(width), LONG(height));
        if (expect("SetImageSizePixels " + std::to_string(width) + ", " + std::to_string(height),
                   got, m_pageOpen && changed ? kPageBegun : S_OK)) {
            m_width = width, m_height = height;
        }
    }
    void beginJob() {
        LONG id = 0;
        const HRESULT got = m_p.object->BeginJob(JobPrint, &id);
        if (!expect("BeginJob", got, !m_open ? kNotOpen : m_jobOpen ? kJobBegun : S_OK)) return;
        tookId(id, "the printer's next job");
        m_nextJobId = id + 1;
        m_jobId = id;
        m_jobOpen = true;
        firstJobOpened();
        m_ownSinceOpen.push_back(id);
        m_sheets.clear();
        m_pagesEnded = 0;
        m_spoiled = false;
        note("  job " + std::to_string(id));
    }
    // A page about the image's size and place, now and then past the limits.
    void beginPage() {
        uint32_t width = m_width + m_x + between(-3, 3), height = m_height + m_y + between(-3, 3);
        if (percent(5)) width = 0;
        if (percent(3)) height = 4201;
        beginPage(width, height);
    }
    void beginPage(uint32_t width, uint32_t height) {
        const bool valid = m_width >= 1 && m_width <= 2560 && m_height >= 1 && m_height <= 4200 &&
                           m_width + m_x <= 2560 && m_height + m_y <= 4200 && width >= 1 &&
                           width <= 2560 && height >= 1 && height <= 4200;
        const HRESULT wanted = !m_open      ? kNotOpen
                               : m_pageOpen ? kPageBegun
                               : !m_jobOpen ? kNoJob
                               : !valid     ? kPageLimits
                                            : S_OK;
        if (!expect("BeginPage " + std::to_string(width) + ", " + std::to_string(height),
                    m_p.object->BeginPage(LONG(width), LONG(height)), wanted)) {
            return;
        }
        m_pageOpen = true;
        m_page = Page{};
        m_page.width = width, m_page.height = height;
        m_page.imageWidth = m_width, m_page.imageHeight = m_height;
        m_page.x = m_x, m_page.y = m_y;
        m_page.planes = picture(m_width, m_height, m_seed + m_nextPicture++);
    }
    std::vector<uint8_t> layout() const { return inFormat(m_page.planes, m_format); }

    void image() {
        const int pick = between(0, 99);
        if (pick < 15) return imageBuffer(percent(10));
        if (pick < 22) return imageFile(percent(15));
        if (planar()) return planarBand(pick);
        return interleavedBand(pick);
    }
    HRESULT imageRefusal() const {
        if (!m_pageOpen) return kNoPage;
        if (m_page.image != Image::kNone) return kPageBegun;
        return S_OK;
    }
    void imageBuffer(bool shortOne) {
        std::vector<uint8_t> data = m_pageOpen ? layout() : std::vector<uint8_t>(3, 1);
        const size_t needed = size_t{m_width} * m_height * 3;
        if (shortOne && !data.empty()) data.pop_back();
        const HRESULT wanted = data.size() < needed ? E_INVALIDARG
                               : !m_open            ? kNotOpen
                                                    : imageRefusal();
        if (expect("SendImageBuffer of " + std::to_string(data.size()),
                   m_p.object->SendImageBuffer(*bytes(data).get()), wanted)) {
            m_page.image = Image::kComplete;
        }
    }
    void imageFile(bool missing) {
        const auto path = m_p.out / ("image" + std::to_string(m_seed) + ".raw");
        std::filesystem::remove(path);
        if (!missing) {
            const std::vector<uint8_t> data = m_pageOpen ? layout() : std::vector<uint8_t>();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        }
        HRESULT wanted = !m_open ? kNotOpen : imageRefusal();
        if (wanted == S_OK && missing) wanted = kStream;
        if (expect(std::string("SendImageFile") + (missing ? " (missing)" : ""),
                   m_p.object->SendImageFile(Bstr(path.wstring()).get()), wanted)) {
            m_page.image = Image::kComplete;
        }
    }

    // A band call: the values handed, the answer wanted and the values it must
    // hand back (a failure's: 0, 0, 0 and done).
    struct Band {
        int32_t plane = 0;
        uint32_t count = 0, offset = 0;
        bool done = false;
    };
    void bandCall(const std::string& what, bool interleaved, const std::vector<uint8_t>* rows,
                  Band in, HRESULT wanted, Band out) {
        Variant plane, count, offset, done;
        nameBand(plane, count, offset, in.plane, LONG(in.count), LONG(in.offset));
        V_VT(done.get()) = VT_I2;
        V_I2(done.get()) = 0;
        Variant data;
        if (rows != nullptr) data = bytes(*rows);
        const HRESULT got =
            interleaved ? m_p.object->SendBandInterleaved(*data.get(), &count, &offset, &done)
                        : m_p.object->SendBand(*data.get(), &plane, &count, &offset, &done);
        const bool taken = expect(what, got, wanted);
        if (FAILED(wanted)) out = Band{0, 0, 0, true};
        if (!taken && SUCCEEDED(wanted)) return;
        std::vector<LONG> back{V_I4(count.get()), V_I4(offset.get()), V_I2(done.get())};
        std::vector<LONG> rule{LONG(out.count), LONG(out.offset), out.done ? -1 : 0};
        if (!interleaved) {
            back.insert(back.begin(), V_I2(plane.get()));
            rule.insert(rule.begin(), out.plane);
        }
        EXPECT_EQ(back, rule) << what << ": plane, rows, row and done handed back";
    }
    HRESULT bandRefusal(bool interleaved, bool start) const {
        if (!m_open) return kNotOpen;
        if (!m_pageOpen) return kNoPage;
        if (planar() == interleaved) return kImageFormat;
        if (interleaved || start) return m_page.image != Image::kNone ? kPageBegun : S_OK;
        return m_page.image == Image::kComplete ? kPageBegun : S_OK;
    }
    void planarBand(int pick) {
        Page& page = m_page;
        if (!m_pageOpen || !page.bandsAsked || pick < 30) {
            // The start: the first band of the first plane, blue first.
            const HRESULT wanted = bandRefusal(false, true);
            Band first{m_format == 2 ? 2 : 0, std::min(bandLimit(), page.imageHeight), 0, false};
            bandCall("SendBand start", false, nullptr, {}, wanted, first);
            if (wanted == S_OK) {
                page.bandsAsked = true;
                page.plane = first.plane, page.count = first.count, page.offset = 0;
            }
            return;
        }
        // The band asked for, now and then fewer rows of it, or rows out of turn.
        Band in{page.plane, page.count, page.offset, false};
        if (in.count > 1 && percent(15)) in.count = between(1, int(in.count) - 1);
        const bool outOfTurn = percent(12);
        if (outOfTurn) {
            if (percent(50) || page.imageHeight < 2) {
                in.plane = (in.plane + between(1, 2)) % 3;
            } else {
                in.offset = (in.offset + between(1, int(page.imageHeight) - 1)) % page.imageHeight;
                in.count = std::min(in.count, page.imageHeight - in.offset);
            }
        }
        const std::vector<uint8_t> all = layout();
        const size_t at = (size_t(in.plane) * page.imageHeight + in.offset) * page.imageWidth;
        const std::vector<uint8_t> rows(all.begin() + at,
                                        all.begin() + at + size_t{in.count} * page.imageWidth);
        HRESULT wanted = bandRefusal(false, false);
        if (wanted == S_OK && outOfTurn) wanted = E_INVALIDARG;
        Band out;
        if (wanted == S_OK) {
            const uint32_t left = page.imageHeight - page.offset;
            const uint32_t taken = std::min(in.count, left);
            const uint32_t next = page.offset + taken;
            out.plane = page.plane;
            if (next < page.imageHeight) {
                out.offset = next;
                out.count = std::min(bandLimit(), page.imageHeight - next);
            } else {
                // The next plane starts with a band of the size that ended this one.
                out.count = std::min(bandLimit(), left);
                const int32_t last = m_format == 2 ? 0 : 2;
                if (page.plane == last) {
                    out.done = true;
                } else {
                    out.plane += m_format == 2 ? -1 : 1;
                }
            }
        }
        bandCall("SendBand " + std::to_string(in.count) + " rows at " + std::to_string(in.offset) +
                     " of plane " + std::to_string(in.plane) + (outOfTurn ? " (out of turn)" : ""),
                 false, &rows, in, wanted, out);
        if (wanted != S_OK) return;
        page.image = out.done ? Image::kComplete : Image::kBegun;
        page.plane = out.plane, page.count = out.count, page.offset = out.offset;
        if (out.done) page.bandsAsked = false;
    }
    void interleavedBand(int pick) {
        Page& page = m_page;
        if (!m_pageOpen || !page.rowsAsked || pick < 30) {
            const HRESULT wanted = bandRefusal(true, true);
            Band first{0, std::min(bandLimit(), page.imageHeight), 0, false};
            bandCall("SendBandInterleaved start", true, nullptr, {}, wanted, first);
            if (wanted == S_OK) {
                page.rowsAsked = true;
                page.rowCount = first.count, page.rowOffset = 0;
            }
            return;
        }
        Band in{0, page.rowCount, page.rowOffset, false};
        if (in.count > 1 && percent(15)) in.count = between(1, int(in.count) - 1);
        const std::vector<uint8_t> all = layout();
        const size_t at = size_t{in.offset} * page.imageWidth * 3;
        const std::vector<uint8_t> rows(all.begin() + at,
                                        all.begin() + at + size_t{in.count} * page.imageWidth * 3);
        const HRESULT wanted = bandRefusal(true, false);
        Band out;
        if (wanted == S_OK) {
            const uint32_t next = page.rowOffset + std::min(in.count, page.imageHeight - in.offset);
            if (next < page.imageHeight) {
                out.offset = next;
                out.count = std::min(bandLimit(), page.imageHeight - next);
            } else {
                // The whole image goes out with the last band, as a planar image
                // of its planes does, and the answer is that image's last one.
                out.done = true;
                out.count = rowsAfterPlanarImage(page.imageHeight);
            }
        }
        bandCall("SendBandInterleaved " + std::to_string(in.count) + " rows at " +
                     std::to_string(in.offset),
                 true, &rows, in, wanted, out);
        if (wanted != S_OK) return;
        page.rowOffset = out.offset, page.rowCount = out.count;
        if (out.done) {
            page.image = Image::kComplete;
            page.rowsAsked = false;
        }
    }
    // The rows a planar image of `height` rows, sent in the bands it asks for, asks
    // for after its last band: each plane starts with a band the size of the
    // previous plane's last one.
    uint32_t rowsAfterPlanarImage(uint32_t height) const {
        const uint32_t limit = bandLimit();
        uint32_t count = std::min(limit, height);
        for (int plane = 0; plane < 3; ++plane) {
            for (uint32_t offset = 0;;) {
                const uint32_t left = height - offset;
                if (count < left) {
                    offset += count;
                    count = std::min(limit, height - offset);
                } else {
                    count = std::min(limit, left);
                    break;
                }
            }
        }
        return count;
    }

    void endPage() {
        const HRESULT wanted = !m_open ? kNotOpen : !m_pageOpen ? kNoPage : S_OK;
        if (!expect("EndPage", m_p.object->EndPage(), wanted)) return;
        m_pageOpen = false;
        ++m_pagesEnded;
        if (m_page.image == Image::kComplete) {
            m_sheets.push_back({m_page.width, m_page.height,
                                sheetOf(m_page.width, m_page.height, m_page.imageWidth,
                                        m_page.imageHeight, m_page.x, m_page.y, m_page.planes)});
        } else {
            // A page ended without its image ends its job in error.
            m_spoiled = true;
        }
    }
    void endJob() {
        const HRESULT wanted = !m_open             ? kNotOpen
                               : !m_jobOpen        ? kNoJob
                               : m_pageOpen        ? kPageOpen
                               : m_pagesEnded == 0 ? kNoPageInJob
                                                   : S_OK;
        const HRESULT got = m_p.object->EndJob();
        expect("EndJob", got, wanted);
        if (wanted == kNoPageInJob) {
            // A job the printer could not print is given up, never handed over.
            return giveUp();
        }
        if (wanted != S_OK || got != S_OK) return;
        m_jobOpen = false;
        handOver({m_jobId, m_sheets, false, m_spoiled});
    }

    // A job the printer now has whole: followed to its end at once, or left to
    // print while the calls go on (always while the printer holds every job). A
    // job the printer fails is followed at once where nothing holds it, so that its
    // entry in the error history is counted.
    void handOver(Sent job) {
        // While an answer fault waits for its request, only the sequence's calls make
        // requests: the job is followed later.
        if (!m_held && (job.spoiled || percent(50)) && !m_faultArmed) {
            settle(job);
            return;
        }
        ++m_tally.jobsLeftPrinting;
        m_sent.push_back(std::move(job));
    }
    // Follows a job to its end, after every job sent before it (which end first),
    // and holds how it ended against the rules.
    void settle(const Sent& job) {
        std::vector<Sent> before;
        before.swap(m_sent);
        for (const Sent& earlier : before) settleOne(earlier);
        settleOne(job);
    }
    void settleOne(const Sent& job) {
        const LONG status = followJob(m_p.object, job.id);
        note("  job " + std::to_string(job.id) + " ended " + std::to_string(status));
        if (job.fate == Fate::kCancelled ||
            (job.fate == Fate::kMayBeCancelled && status == kJobCanceled)) {
            EXPECT_EQ(status, kJobCanceled) << "job " << job.id;
            if (job.endFailed) {
                EXPECT_FALSE(std::filesystem::exists(printedPage(m_p.out, m_p.serial, job.id, 1)))
                    << "job " << job.id << " cancelled after a page of it printed";
            }
            return;
        }
        if (job.spoiled) {
            EXPECT_EQ(status, kJobFailed) << "job " << job.id;
            if (status == kJobFailed) ++m_spoiledSent;
            return;
        }
        EXPECT_EQ(status, kJobCompleted) << "job " << job.id;
        if (status != kJobCompleted) return;
        ++m_tally.jobsPrinted;
        if (job.testPrint) return;
        if (job.file) {
            EXPECT_EQ(wrongDots(printedPage(m_p.out, m_p.serial, job.id, 1), 16, 8,
                                sheetOf(16, 8, 16, 8, 0, 0, picture(16, 8, 5))),
                      0u)
                << "job file " << job.id;
            return;
        }
        for (size_t page = 0; page < job.sheets.size(); ++page) {
            const auto file = printedPage(m_p.out, m_p.serial, job.id, page + 1);
            EXPECT_EQ(wrongDots(file, job.sheets[page].width, job.sheets[page].height,
                                job.sheets[page].rgb),
                      0u)
                << "job " << job.id << " page " << page + 1;
        }
    }
    Sent* sent(LONG id) {
        for (Sent& job : m_sent)
            if (job.id == id) return &job;
        return nullptr;
    }
    // A job the printer had, cancelled by the sequence: for certain while the
    // printer holds every job; otherwise it may have ended before the cancel came.
    void cancelled(Sent& job) {
        if (m_held) {
            job.fate = Fate::kCancelled;
        } else if (job.fate == Fate::kPrints) {
            job.fate = Fate::kMayBeCancelled;
        }
    }
    void forgetOwn(LONG id) { std::erase(m_ownSinceOpen, id); }
    // The object's first job opened: it got past the dead client's open job.
    void firstJobOpened() { m_orphanOpen = false; }

    // CancelJob of every type: of the object's own job, of another id, of all.
    void cancel() {
        const int type = between(0, 3);
        const LONG id = type == 1 ? m_jobId : type == 3 ? 999999 : 0;
        const auto cancelType = static_cast<::CancelTypeEnum>(type == 3 ? 1 : type);
        expect("CancelJob " + std::to_string(int(cancelType)) + ", " + std::to_string(id),
               m_p.object->CancelJob(cancelType, id), S_OK);
        if (type == 3) return;  // no such job
        if (type == 2) {
            // Every job, whoever's.
            if (m_jobOpen) giveUp();
            for (Sent& job : m_sent) cancelled(job);
            m_ownSinceOpen.clear();
            m_orphanOpen = false;
            if (m_held) m_heldCancelled = true;
            return;
        }
        if (type == 1 || m_jobOpen) return cancelOwn(type == 1 ? id : m_jobId);
        // CancelCurrentJob with the object's job ended: the newest of its jobs that
        // the printer has not ended. One ended means every older one has too.
        if (!m_ownSinceOpen.empty()) {
            const LONG newest = m_ownSinceOpen.back();
            m_ownSinceOpen.pop_back();
            if (Sent* job = sent(newest)) return cancelled(*job);
            m_ownSinceOpen.clear();
        }
        // None: the printer's current job, its open one, else the one it prints.
        if (m_orphanOpen) {
            m_orphanOpen = false;
        } else if (m_held) {
            m_heldCancelled = true;
        } else {
            // Only a job the object sent before it was last opened can still print.
            for (Sent& job : m_sent) cancelled(job);
        }
    }
    void cancelOwn(LONG id) {
        forgetOwn(id);
        if (m_jobOpen && id == m_jobId) return giveUp();
        if (Sent* job = sent(id)) cancelled(*job);
    }
    // The object's open job given up: cancelled on the printer, nothing of it left.
    void giveUp() {
        m_cancelled.push_back(m_jobId);
        forgetOwn(m_jobId);
        m_jobOpen = m_pageOpen = false;
    }
    // Another host (here the object's own QWP object) cancels the object's open job
    // on the printer. The object learns of it at its next call that sends bytes of
    // the job, which the printer answers "Job not open", and gives the job up; a
    // call that sends nothing (EndPage) goes on as before; Close just forgets it.
    void removeJobBehindItsBack() {
        ++m_tally.removedBehindItsBack;
        const bool byId = percent(50);
        ComPtr<IQWP> qwp;
        expect("QWPInterface", m_p.object->get_QWPInterface(qwp.put()), S_OK);
        const std::string call =
            std::string("QWPInterface.CancelJob ") + (byId ? "1, " + std::to_string(m_jobId) : "0");
        const HRESULT removed =
            qwp->CancelJob(byId ? CancelJobID : CancelCurrentJob, byId ? m_jobId : 0);
        // The QWP object's command is one command: refused busy, it carried nothing
        // out, and the job goes on.
        if (m_faultArmed && static_cast<uint32_t>(removed) == 0x80040501u) {
            note(call + " -> " + hex(removed) + " (refused busy: nothing cancelled)");
            return;
        }
        expect(call, removed, S_OK);
        if (percent(20)) return close();
        if (m_pageOpen && m_page.image == Image::kNone) {
            expect("SendImageBuffer", m_p.object->SendImageBuffer(*bytes(layout()).get()),
                   kJobNotOpen);
            return giveUp();
        }
        if (m_pageOpen && m_page.image != Image::kComplete) return close();
        if (m_pageOpen) endPage();
        if (m_pagesEnded == 0) return endJob();  // refused by the SDK, and given up
        expect("EndJob", m_p.object->EndJob(), kJobNotOpen);
        giveUp();
    }
    void sendJobFile() {
        const int pick = between(0, 99);
        const bool missing = pick < 15, cut = !missing && pick < 30;
        const std::wstring path = missing ? m_p.out.wstring() + L"\\none.lxo"
                                  : cut   ? m_p.cutJobFile
                                          : m_p.jobFile;
        LONG id = 0;
        const HRESULT wanted = !m_open     ? kNotOpen
                               : m_jobOpen ? kJobBegun
                               : missing   ? kInvalidFile
                                           : S_OK;
        if (!expect(std::string("SendLexantoFile") + (missing ? " (missing)" : "") +
                        (cut ? " (cut short)" : ""),
                    m_p.object->SendLexantoFile(Bstr(path).get(), &id), wanted)) {
            return;
        }
        tookId(id, "the printer's next job");
        m_nextJobId = id + 1;
        firstJobOpened();
        m_ownSinceOpen.push_back(id);
        handOver({id, {}, true, cut});
    }
    // A test print queued through the object's QWP object, at any moment: the
    // printer's own job, which prints unless a cancel reaches it.
    void testPrint() {
        ComPtr<IQWP> qwp;
        expect("QWPInterface", m_p.object->get_QWPInterface(qwp.put()), S_OK);
        LONG id = 0;
        if (!expect("QWPInterface.TestPrint 1, 1", qwp->TestPrint(1, 1, &id), S_OK)) return;
        tookId(id, "the printer's next job");
        m_nextJobId = id + 1;
        ++m_tally.testPrints;
        note("  test print " + std::to_string(id));
        handOver(testPrintJob(id));
    }
    // A job call made when the rules do not take it (on an open page, one that
    // would not end it).
    void outOfState() {
        switch (between(0, 5)) {
            case 0:
                return beginJob();
            case 1:
                return beginPage();
            case 2:
                return m_pageOpen ? setImageSize(false) : endPage();
            case 3:
                return endJob();
            case 4:
                return sendJobFile();
            default:
                if (m_open) return image();
                // Without a printer every band and image call is refused as such.
                return bandCall("SendBand start", false, nullptr, {}, kNotOpen, {});
        }
    }
    void readStatus() {
        Variant status, condition;
        expect("GetPrinterStatus", m_p.object->GetPrinterStatus(&status, &condition), S_OK);
        if (!m_jobOpen) return;
        Variant job, page, copy, printed, jobCondition;
        expect("GetJobStatus " + std::to_string(m_jobId),
               m_p.object->GetJobStatus(m_jobId, &job, &page, &copy, &printed, &jobCondition),
               S_OK);
        EXPECT_EQ(V_I4(job.get()), 0) << "an open job waits";
    }

    // The sequence's end: every job it gave up reads cancelled, and a normal job
    // prints whole.
    void finish() {
        note("-- end of the sequence");
        if (!m_open) open();
        if (m_jobOpen) cancel0();
        if (m_held) {
            note("-- the printer goes on");
            m_start.releaseHold();
            m_held = false;
        }
        if (!m_orphanOpen) noJobLeftOpen();
        settleAll();
        for (const LONG id : m_cancelled) {
            Variant job, page, copy, printed, condition;
            expect("GetJobStatus " + std::to_string(id),
                   m_p.object->GetJobStatus(id, &job, &page, &copy, &printed, &condition), S_OK);
            EXPECT_EQ(V_I4(job.get()), kJobCanceled) << "job " << id << " was given up";
        }
        m_format = 0;
        expect("PixelFormat = 0", m_p.object->put_PixelFormat(Pixel24BGRPlanar), S_OK);
        expect("PrintCopies = 1", m_p.object->put_PrintCopies(1), S_OK);
        expect("SetImageOffsetPixels 0, 0", m_p.object->SetImageOffsetPixels(0, 0), S_OK);
        m_x = m_y = 0;
        expect("SetImageSizePixels 10, 6", m_p.object->SetImageSizePixels(10, 6), S_OK);
        m_width = 10, m_height = 6;
        beginJob();
        beginPage(10, 6);
        imageBuffer(false);
        endPage();
        endJob();
        EXPECT_EQ(m_sheets.size(), 1u) << "the normal job";
        settleAll();
        // Every job has ended: none left open behind the object, none waiting.
        Variant ids, statuses, pages, copies, printed, conditions;
        expect(
            "GetJobQueueStatus",
            m_p.object->GetJobQueueStatus(&ids, &statuses, &pages, &copies, &printed, &conditions),
            S_OK);
        EXPECT_EQ(arrayValues<LONG>(*ids.get(), VT_I4), std::vector<LONG>{})
            << "jobs still on the printer at the end";
    }
    // A job left open holds every job behind it: asked as any host asks (an open
    // request, its own job cancelled at once), told at once and ended, so that the
    // sequence fails rather than waits for the jobs behind it.
    void noJobLeftOpen() {
        ComPtr<IQWP> qwp;
        if (m_p.object->get_QWPInterface(qwp.put()) != S_OK) return;
        LONG probe = 0;
        const HRESULT opened = qwp->OpenJob(&probe);
        note("-- is a job left open? QWPInterface.OpenJob -> " + hex(opened));
        if (opened == S_OK) {
            qwp->CancelJob(CancelJobID, probe);
            m_nextJobId = probe + 1;
            return;
        }
        ADD_FAILURE() << "a job was left open on the printer: " << hex(opened);
        qwp->CancelJob(CancelCurrentJob, 0);
    }
    void settleAll() {
        std::vector<Sent> left;
        left.swap(m_sent);
        for (const Sent& job : left) settleOne(job);
    }
    void cancel0() {
        expect("CancelJob 0, 0", m_p.object->CancelJob(CancelCurrentJob, 0), S_OK);
        giveUp();
    }

    const Printer m_p;
    const uint32_t m_seed;
    std::mt19937 m_draw;
    LONG& m_nextJobId;
    Start m_start;
    bool m_held = false;  // the other client's job holds every job behind it
    bool m_heldCancelled = false;
    bool m_orphanOpen = false;  // the dead client's job, open until something cancels it
    // The answer fault: waiting for its request; met; the first call it failed and how.
    bool m_faultArmed = false, m_faulted = false;
    int m_faultsArmed = 0, m_busyAnswers = 0;
    std::string m_faultCall;
    HRESULT m_faultResult = S_OK;
    std::string m_log;
    bool m_open = false, m_jobOpen = false, m_pageOpen = false;
    long m_format = 0;
    uint32_t m_width = 0, m_height = 0, m_x = 0, m_y = 0;
    LONG m_jobId = 0;
    Page m_page;
    std::vector<Sheet> m_sheets;
    std::vector<Sent> m_sent;
    // The object's jobs since it was last opened, oldest first, less those cancelled.
    std::vector<LONG> m_ownSinceOpen;
    int m_pagesEnded = 0;
    bool m_spoiled = false;
    int m_spoiledSent = 0;
    uint32_t m_nextPicture = 0;
    std::vector<LONG> m_cancelled;
    Tally m_tally;
};

// Sequences of 60 to 120 calls of a Printer object drawn from fixed seeds, every
// call at any moment; each a new Printer object on the same printer. Jobs are left
// printing while later calls cancel or fail, the object's own QWP object now and
// then removes its open job behind its back or queues a test print, and job files
// are now and then cut short. Every fourth sequence starts behind another client's
// job held printing (every job of the sequence then waits until its end), every
// fourth after that with the open job of a client that died, every other time with
// a test print queued behind that open job. About one in three meets spoiled
// answers from a random call on: one (withheld, bad signature, bad echo) to whatever
// request comes; busy once or twice in a row to a request that changes jobs; or
// two in a row, an open's or a cancel's and then its repeat's; each as often. The
// call they meet succeeds, or fails with a communication error (an open asked
// again may be refused for the job its lost request opened); the object then
// recovers as the reference says (a job call failed gives its job up, whole or
// nothing where its close answer was lost; CancelJob 0 after a refusal), other
// clients' jobs and test prints print, and the normal job prints whole with no job
// left on the printer. The printer's user history gains
// exactly the jobs a sequence spoiled itself (pages ended without their image,
// files cut short), its interface history nothing. VRK_SDK_RANDOM_SEQUENCES sets
// how many run (24 unless given).
TEST_F(PrinterCallSequence, SeededCallSequencesHoldToTheRules) {
    ASSERT_EQ(printer->Close(), S_OK);
    int sequences = 24;
    if (const char* wanted = std::getenv("VRK_SDK_RANDOM_SEQUENCES")) sequences = std::atoi(wanted);
    const std::wstring file = jobFile();
    const auto cut = outFolder / "cut-short.lxo";
    {
        std::ifstream whole(std::filesystem::path(file), std::ios::binary);
        std::vector<char> content((std::istreambuf_iterator<char>(whole)),
                                  std::istreambuf_iterator<char>());
        content.resize(content.size() * 2 / 3);
        std::ofstream(cut, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    LONG nextJobId = 1;
    const auto histories = [&] {
        ComPtr<IPrinter> reader = newPrinter();
        EXPECT_EQ(reader->Open(Bstr(name).get()), S_OK);
        const auto read = errorHistories(reader.get());
        reader->Close();
        return std::vector<size_t>{read[0].size() / 2, read[2].size() / 2};
    };
    std::vector<size_t> entries = histories();
    CallSequence::Tally all;
    for (int index = 0; index < sequences; ++index) {
        const uint32_t seed = 0x5EED0000u + static_cast<uint32_t>(index) * 7919u;
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int failuresBefore =
            testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        CallSequence::Start start;
        if (index % 4 == 2) {
            ComPtr<IPrinter> other = openedPrinter();
            ASSERT_TRUE(startJobHeld(*bus, serial, other.get(), 1,
                                     [&] { start.held = printJob(other.get(), 2, 2, seed); }));
            ASSERT_EQ(other->Close(), S_OK);
            start.releaseHold = [&] { releaseHold(); };
            nextJobId = start.held + 1;
        } else if (index % 4 == 3) {
            ComPtr<IPrinter> dead = openedPrinter();
            ComPtr<IQWP> qwp;
            ASSERT_EQ(dead->get_QWPInterface(qwp.put()), S_OK);
            ASSERT_EQ(qwp->OpenJob(&start.orphan), S_OK);
            nextJobId = start.orphan + 1;
            // Every other time a test print queued behind the open job: no queue
            // order tells which job is open.
            if (index % 8 == 3) {
                ASSERT_EQ(qwp->TestPrint(2, 1, &start.behindOrphan), S_OK);
                nextJobId = start.behindOrphan + 1;
            }
        }
        // About one sequence in three meets spoiled answers, drawn apart from the
        // calls so that those of the others stay as they were: one answer lost or
        // corrupt, busy once or twice in a row, or two in a row (the request's, then
        // that of its repeat which asks what became of it), each as often.
        std::mt19937 faultDraw(seed ^ 0xFA017u);
        auto draw = [&](int high) {
            return std::uniform_int_distribution<int>(0, high)(faultDraw);
        };
        const char* const answerFaults[] = {"withhold", "magic", "echo"};
        if (draw(2) == 0) {
            start.answerFault = answerFaults[draw(2)];
            start.faultAtCall = draw(59);
            // The answers to the requests that change the printer's jobs (the open,
            // the probe of a cancel, the close, a cancel) are spoiled as often as
            // whichever answer comes next.
            const char* const faultCommands[] = {"any", "0x10", "0x11", "0x12"};
            start.faultCommand = faultCommands[draw(3)];
            const int kind = draw(2);
            if (kind == 1) {
                // Busy: only the requests that change jobs are asked again after it.
                start.answerFault = "busy";
                start.faultCommand = faultCommands[1 + draw(2)];
                start.faultTimes = 1 + draw(1);
            } else if (kind == 2) {
                // A request that the asking repeats: the open, and a cancel.
                const char* const askingFaults[] = {"withhold", "magic", "echo", "busy"};
                start.faultCommand = draw(1) == 0 ? "0x10" : "0x12";
                start.askingFault = askingFaults[draw(3)];
            }
        }
        ComPtr<IPrinter> object;
        // A withheld answer costs the object its read time: 10 s, not half a minute,
        // and still far more than any answer takes on a loaded machine.
        object = start.answerFault != nullptr ? newPrinterWithReadTimeout(10) : newPrinter();
        auto control = [&](const std::string& command, std::vector<std::string>* lines) {
            return bus->control(command, lines);
        };
        CallSequence sequence({object.get(), name, outFolder, serial, file, cut.wstring(), control},
                              seed, nextJobId, start);
        sequence.run();
        if (start.held != 0) {
            if (sequence.heldJobCancelled()) {
                expectCancelled(object.get(), start.held);
            } else {
                expectWhole(object.get(), start.held, 2, 2, seed);
            }
        }
        const CallSequence::Tally tally = sequence.tally();
        all.calls += tally.calls, all.refused += tally.refused;
        all.jobsPrinted += tally.jobsPrinted, all.jobsSpoiled += tally.jobsSpoiled;
        all.jobsGivenUp += tally.jobsGivenUp, all.jobsLeftPrinting += tally.jobsLeftPrinting;
        all.removedBehindItsBack += tally.removedBehindItsBack;
        all.testPrints += tally.testPrints;
        all.answerFaults += tally.answerFaults, all.failedByFault += tally.failedByFault;
        object->Close();
        object.reset();
        const std::vector<size_t> now = histories();
        EXPECT_EQ(now[0], std::min<size_t>(
                              32, entries[0] + sequence.spoiledJobsSent() + sequence.busyAnswers()))
            << "the user history";
        EXPECT_EQ(now[1], entries[1]) << "the interface history";
        entries = now;
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
            failuresBefore) {
            ADD_FAILURE() << "seed " << seed << " made these calls:\n" << sequence.log();
        }
    }
    std::cout << "[ sequences ] " << sequences << " sequences: " << all.calls << " calls, "
              << all.refused << " of them refused; " << all.jobsPrinted << " jobs printed whole, "
              << all.jobsSpoiled << " spoiled by their client, " << all.jobsGivenUp << " given up, "
              << all.jobsLeftPrinting << " left printing while the calls went on, "
              << all.removedBehindItsBack << " removed behind the object's back, " << all.testPrints
              << " test prints at random moments; " << all.answerFaults
              << " answers spoiled, failing " << all.failedByFault << " calls\n";
}

}  // namespace
}  // namespace vrk::sdk::test
