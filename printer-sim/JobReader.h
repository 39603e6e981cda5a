// What the simulated printer makes of a received Lexanto job: the pages it would
// print, each as the RGB picture of its logical page, read with the project's own
// job reader.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace printersim {

struct PrintedPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t copies = 1;
    std::vector<uint8_t> rgb;  // width x height pixels of red, green, blue
};

struct ReadJob {
    // 0 when the job can be printed; else the printer status code the job fails with.
    uint16_t errorCode = 0;
    bool configuration = false;
    // MarkingMediaEnum code of the job's ribbon, 0 when the job does not name one.
    uint32_t mediaCode = 0;
    std::vector<PrintedPage> pages;
    // Calibration tables of a configuration job: slot and 768 values each.
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> calibrationTables;
};

// The job stream is outside input: every length it announces is checked against
// the bytes there are.
ReadJob readJob(std::span<const uint8_t> job);

// How a job's pages are taken: each one is handed over as it ends in the stream,
// so a reader of a long job never holds more than one picture. Without
// pictures, the pages carry their size and copies but no pixels.
enum class PagePictures { kCompose, kSizesOnly };
using PageSink = std::function<void(PrintedPage&&)>;
// The job's pages go to onPage, not into the result; a failed job may have handed
// over the pages before its fault.
ReadJob readJob(std::span<const uint8_t> job, PagePictures pictures, const PageSink& onPage);

}  // namespace printersim
