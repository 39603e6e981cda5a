// The language monitor's flow of one full 8 x 12 page job (2464 x 3624 dots, the
// job the rendering plug-in spools) through a port, against memcpy of the job's
// bytes: the spooler hands the job over in pieces, the monitor collects them in
// its job buffer, checks the media once and sends the buffer on in QWP write-data
// commands; the printer at the other end of the port is the simulated one,
// answering every command and reading the job it receives. What is timed is the
// whole document, from its start to its end, the simulated printer's reading of
// the job included (it stands in for the USB transfer and is a pass over the
// bytes of its own). The printed page is checked once before any round is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/langmon/PortJobContext.h"
#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/PrinterBase.h"
#include "tallwind/bench/BenchBaseline.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

using namespace vrk::benchbaseline;

// The spooler's side of one document: nothing is held or deleted, and a pause
// (the monitor waiting for room in the printer) takes no time.
struct BenchSpooler : SpoolerJobControl {
    void showMediaHold(int) override {}
    uint32_t spoolJobStatus() override { return 0; }
    void pause(uint32_t) override {}
    void reportJobError(const std::string&) override {}
};

// The piece size the spooler reads its spool file in and hands to WritePort.
constexpr uint32_t kSpoolPiece = 64 * 1024;

class PortFlow {
  public:
    PortFlow() : m_printer(std::make_unique<printersim::SimulatedPrinter>(config())) {
        auto stream = std::make_unique<vrk::LoopbackStream>();
        m_stream = stream.get();
        m_stream->open("Loopback");
        printersim::attach(*m_printer, *m_stream);
        m_context = std::make_unique<PortJobContext>(std::move(stream));
    }

    // One document; false when a piece was refused or the document failed.
    bool carry(const std::vector<uint8_t>& job) {
        m_stream->clearWritten();
        const uint32_t failure = MonitorFailureOf([&] {
            m_context->startDocument(m_spooler);
            for (size_t at = 0; at < job.size();) {
                const auto n =
                    static_cast<uint32_t>(std::min<size_t>(kSpoolPiece, job.size() - at));
                const uint32_t taken = m_context->write(job.data() + at, n, m_spooler);
                if (taken == 0) throw MonitorFailure{kMonitorErrorBusy};
                at += taken;
            }
            m_context->endDocument(m_spooler);
        });
        return failure == 0;
    }

    const printersim::SimulatedPrinter& printer() const { return *m_printer; }

  private:
    static printersim::PrinterConfig config() {
        printersim::PrinterConfig config;
        // Enough ribbon and paper for every round.
        config.ribbonRemaining = config.paperRemaining = 1000000;
        return config;
    }

    std::unique_ptr<printersim::SimulatedPrinter> m_printer;
    vrk::LoopbackStream* m_stream = nullptr;
    std::unique_ptr<PortJobContext> m_context;
    BenchSpooler m_spooler;
};

void BM_PortFlowOfAPageJob(benchmark::State& state) {
    // The page's planes, blue first, as varied as a photograph's.
    const std::vector<uint8_t> planes = variedPage(kPageBytes, 3);
    const std::vector<uint8_t> job = printersim::buildJob(
        kPageWidth, kPageHeight, planes, {.markingMedia = vrk::kMarkingMedia8x12Glossy});
    PortFlow flow;
    if (!flow.carry(job) || flow.printer().printedPages().empty()) {
        state.SkipWithError("the document did not go through");
        return;
    }
    {
        // The page on paper is the job's picture: interleaved red-green-blue.
        const printersim::PrintedPage& page = flow.printer().printedPages().back().page;
        if (page.width != kPageWidth || page.height != kPageHeight ||
            page.rgb != printersim::planesToRgb(planes)) {
            state.SkipWithError("the printed page is not the job's picture");
            return;
        }
    }
    bool carried = true;
    againstMemcpy(state, job.size(), [&] { carried = flow.carry(job) && carried; });
    if (!carried) state.SkipWithError("a document failed while timed");
    state.counters["job_MB"] = static_cast<double>(job.size()) / 1e6;
}

VRK_PAGE_BENCHMARK(BM_PortFlowOfAPageJob);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
