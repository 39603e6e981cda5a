// Prints one picture on the simulated printer through the library's own road:
// job builder -> job stream -> QWP client (write data no larger than the free
// input buffer) -> printer, then follows the job until it is printed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printer-sim/SimulatedPrinter.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/QWPTallwind.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace {

// Indexed by the phase number the printer reports, which the loop in main limits to 1 to 6. A new
// phase needs both a name here and a wider limit there.
const char* kPhaseNames[] = {"none", "staging",  "yellow",  "magenta",
                             "cyan", "laminate", "ejecting"};

// A synthetic photo: a sky gradient, a sun and a horizon, as three planes, blue first.
std::vector<uint8_t> makePicture(uint32_t width, uint32_t height) {
    // Widened before the multiplication, so the product is not cut to 32 bits. At 1200 x 1800 a
    // plane is 2,160,000 bytes and all three are 6,480,000.
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<uint8_t> planes(n * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double r, g, b;
            // Offsets from the sun's centre, taken in floating point so that they can go negative.
            // At 1200 x 1800 the centre is (840, 540) and the radius below is 216.
            const double dx = x - width * 0.7, dy = y - height * 0.3;
            if (y > height * 0.65) {  // meadow
                r = 40 + 30.0 * y / height;
                g = 120 + 60.0 * x / width;
                b = 40;
            } else if (std::sqrt(dx * dx + dy * dy) < height * 0.12) {  // sun
                r = 255, g = 220, b = 80;
            } else {  // sky
                // The sky ends at 65% of the height, so red stays within 155 and green within 189.
                // Every colour here must stay within 0 to 255 for the casts to a byte below.
                r = 90 + 100.0 * y / height;
                g = 150 + 60.0 * y / height;
                b = 255;
            }
            const size_t i = static_cast<size_t>(y) * width + x;
            // The three planes lie one after another, so a pixel's bytes are n apart. For x = 0, y
            // = 1 at width 1200, i is 1200: blue goes to 1200, green to 2,161,200 and red to
            // 4,321,200.
            planes[i] = static_cast<uint8_t>(b);
            planes[n + i] = static_cast<uint8_t>(g);
            planes[2 * n + i] = static_cast<uint8_t>(r);
        }
    }
    return planes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outDir = argc > 1 ? argv[1] : "demo-output";
    std::filesystem::create_directories(outDir);
    const uint32_t width = 1200, height = 1800;  // 4 x 6 in at 300 dpi

    // 1. The job, exactly as the driver or the SDK would write it.
    std::ostringstream jobStream(std::ios::binary);
    {
        vrk::TallwindLexantoJobBuilder builder(jobStream);
        builder.setMarkingMedia(vrk::kMarkingMedia8x12Glossy);
        builder.setPrintCopies(1);
        builder.setImageSizePixels(width, height);
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
        builder.beginPage(width, height);
        const std::vector<uint8_t> picture = makePicture(width, height);
        builder.sendImageBuffer(picture.data(), picture.size());
        builder.endPage();
        builder.endJob();
    }
    const std::string job = jobStream.str();
    const std::filesystem::path jobFile = outDir / "demo-job.lxo";
    // The temporary stream closes at the end of this statement, so the file is closed before its
    // name is printed. Binary mode keeps newline bytes in the job from being translated.
    std::ofstream(jobFile, std::ios::binary)
        .write(job.data(), static_cast<std::streamsize>(job.size()));
    std::printf("wrote a %u x %u photo job of %zu bytes to %s\n", width, height, job.size(),
                jobFile.string().c_str());

    // 2. The printer, with a small input buffer so the job goes in many pieces.
    printersim::PrinterConfig config;
    config.bufferCapacity = 512 * 1024;
    config.drainBytesPerSecond = 4 * 1024 * 1024;
    // The follow loop below moves on 100 ms a step, so a 400 ms phase spans about four status
    // reads.
    config.phaseMillis = 400;
    config.outputFolder = outDir.string();
    printersim::SimulatedPrinter printer(config);
    vrk::LoopbackStream wire;
    printersim::attach(printer, wire);
    vrk::QWPTallwind qwp(wire);
    vrk::QwpStatusRecord record{};

    try {
        uint32_t jobId = 0;
        qwp.openJob(jobId, record);
        size_t sent = 0, commands = 0, largest = 0;
        while (sent < job.size()) {
            uint32_t freeBytes = 0;
            // Asked again before each piece, since the last one took up space.
            qwp.getInputBufferSize(freeBytes, record);
            if (freeBytes == 0) {
                // No thread runs the printer's clock here, so this loop moves it on before asking
                // again.
                printer.advance(50);  // the printer takes data in while we wait
                continue;
            }
            // Never zero, and never above freeBytes, so it fits the 32-bit length below. With
            // 524,288 bytes free and 600,000 left, this sends 524,288 and leaves 75,712 for later
            // rounds.
            const size_t piece = std::min<size_t>(freeBytes, job.size() - sent);
            qwp.writeData(reinterpret_cast<const uint8_t*>(job.data()) + sent,
                          static_cast<uint32_t>(piece), record);
            sent += piece;
            ++commands;
            largest = std::max(largest, piece);
        }
        qwp.closeJob(record);
        std::printf("sent it as printer job %u in %zu write-data commands (largest %zu bytes)\n",
                    jobId, commands, largest);

        // 3. Follow the job through its printing phases.
        int lastPhase = -1;
        // Bounded to 1000 steps, 100 seconds of the printer's time, so a job that never ends
        // cannot hang the demo. The check of the printed pages then decides the exit code.
        for (int step = 0; step < 1000; ++step) {
            // Cleared each round, so bytes the call does not fill read as zero and not as the
            // previous answer.
            uint8_t status[14] = {};
            uint32_t got = 0;
            qwp.readStatus(3, reinterpret_cast<const uint8_t*>(&jobId), sizeof jobId, status,
                           sizeof status, got, record);
            const int phase = record.conditionLow;
            // Prints a phase only when it changes: readings of 2, 2, 3 give yellow and magenta
            // once each.
            if (phase != lastPhase && phase > 0 && phase < 7) {
                std::printf("  printing: %s\n", kPhaseNames[phase]);
                lastPhase = phase;
            }
            const uint8_t jobStatus = status[4];
            if (jobStatus >= printersim::kJobCompleted) {
                std::printf("job %s\n", jobStatus == printersim::kJobCompleted
                                            ? "completed"
                                            : "did not complete");
                break;
            }
            printer.advance(100);
        }
    } catch (const vrk::Error& error) {
        std::fprintf(stderr, "printing failed:%s", error.reportText().c_str());
        return 1;
    }

    if (printer.printedPages().empty()) {
        std::fprintf(stderr, "the printer printed nothing\n");
        return 1;
    }
    for (const auto& page : printer.printedPages())
        std::printf("the printed picture is %s\n", page.path.c_str());
    return 0;
}
