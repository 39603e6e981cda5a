// The printer object's jobs over a simulated printer on a loopback line: a job
// the object gives up does not stay open on the printer, and a job file goes out
// whole in reads sized by what is true, not by what the printer claims.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "sdk/ErrorTranslation.h"
#include "sdk/core/win/TallwindPrn.h"

namespace {

// The largest single allocation made while a measurement runs; one far beyond
// anything the job needs is refused, so that a fault shows as a failure rather
// than as a machine out of memory.
std::atomic<bool> g_measuring{false};
std::atomic<size_t> g_largestAllocation{0};
constexpr size_t kRefusedWhileMeasuring = size_t{256} << 20;

}  // namespace

void* operator new(std::size_t size) {
    if (g_measuring.load(std::memory_order_relaxed)) {
        size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
        while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
        }
        if (size > kRefusedWhileMeasuring) throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

namespace vrk {
namespace {

using printersim::Bytes;
using printersim::PrinterConfig;
using printersim::SimulatedPrinter;

constexpr uint32_t kJobWaiting = 0;
constexpr uint32_t kJobCompleted = 2;
constexpr uint32_t kJobError = 3;
constexpr uint32_t kJobCanceled = 4;
constexpr size_t kBoundedGrowth = size_t{8} << 20;

// The simulated printer as the one printer on a line the object can open.
class SimulatedLine : public LoopbackStream {
  public:
    explicit SimulatedLine(SimulatedPrinter& printer) { printersim::attach(printer, *this); }
    void enumerateDevices(std::vector<std::string>& devices) override {
        devices.assign(1, "\\\\?\\sim#printer#1");
    }
    std::string model() override { return TallwindPrinter::kModelName; }
    std::string serialNumber() override { return "SIM1"; }
};

struct PrinterOnALine {
    SimulatedPrinter sim;
    SimulatedLine line{sim};
    TallwindPrinter printer{line};
    PrinterOnALine() {
        try {
            printer.open("SIM1");
        } catch (const Error& error) {
            ADD_FAILURE() << "open: " << error.component() << " " << std::hex << error.errorID()
                          << " " << (error.description() ? error.description() : "");
        }
    }

    uint32_t jobStatus(uint32_t jobId) {
        uint32_t status = 0;
        uint16_t page = 0, copy = 0, printed = 0, condition = 0;
        printer.getJobStatus(jobId, status, page, copy, printed, condition);
        return status;
    }
    // Runs the printer's clock until the job has ended, on virtual time only.
    uint32_t printToTheEnd(uint32_t jobId) {
        uint32_t status = jobStatus(jobId);
        for (int second = 0; second < 600 && status < kJobCompleted; ++second) {
            sim.advance(1000);
            status = jobStatus(jobId);
        }
        return status;
    }
};

TEST(PrinterJobEnd, AJobWhoseEndFailsIsCancelledOnThePrinterAndTheNextOneOpens) {
    PrinterOnALine p;
    p.printer.setImageSizePixels(64, 48);
    const uint32_t jobId = p.printer.beginJob(0);
    ASSERT_NE(jobId, 0u);
    EXPECT_EQ(p.jobStatus(jobId), kJobWaiting);
    // A job of no page lacks what every job must hold.
    try {
        p.printer.endJob();
        FAIL() << "the job ended";
    } catch (const Error& error) {
        const sdk::Translation reported = sdk::translateError(error, "", sdk::errorTableMessage);
        EXPECT_EQ(reported.code, 0x950B) << reported.text;
        EXPECT_NE(reported.text.find("Missing Lexanto mandatory command."), std::string::npos);
    }
    const uint32_t status = p.jobStatus(jobId);
    EXPECT_TRUE(status == kJobCanceled || status == kJobError) << status;
    EXPECT_FALSE(p.sim.openJobId().has_value());

    p.printer.setImageSizePixels(64, 48);
    const uint32_t next = p.printer.beginJob(0);
    EXPECT_NE(next, jobId);
    p.printer.cancelJob();
}

TEST(PrinterJobEnd, AJobFileIsReadInPiecesNoLargerThanItselfWhateverRoomIsClaimed) {
    const Bytes image = printersim::testImage(64, 48);
    const Bytes job = printersim::buildJob(64, 48, image);
    const auto path = std::filesystem::temp_directory_path() / "sdk-job-file-claims.lxo";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(job.data()), static_cast<std::streamsize>(job.size()));

    for (const uint32_t claim : {1u << 30, 0xFFFFFFF0u}) {
        SCOPED_TRACE(claim);
        PrinterOnALine p;
        p.sim.scriptFreeBuffer({{claim, std::nullopt}});
        g_largestAllocation = 0;
        g_measuring = true;
        int32_t jobId = 0;
        try {
            jobId = p.printer.sendLexantoFile(path.string().c_str());
        } catch (...) {
            g_measuring = false;
            ADD_FAILURE() << "the job file was not sent";
            continue;
        }
        g_measuring = false;
        // Far below either claim and below the cap, far above the file itself and
        // the buffers of the line and the printer.
        EXPECT_LE(g_largestAllocation.load(), kBoundedGrowth);

        ASSERT_EQ(p.printToTheEnd(static_cast<uint32_t>(jobId)), kJobCompleted);
        ASSERT_FALSE(p.sim.printedPages().empty());
        const printersim::PrintedPage& page = p.sim.printedPages().back().page;
        EXPECT_EQ(page.width, 64u);
        EXPECT_EQ(page.height, 48u);
        EXPECT_EQ(page.rgb, printersim::planesToRgb(image));
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vrk
