// What the SDK's printer tests read back of a job: how it ended, as a client
// follows it, the sheet the printer made of each page, and the printer's error
// histories.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "TWPM380.h"

namespace vrk::sdk::test {

// Follows a job as a client does until it has ended, and answers its last status;
// the printing phases seen on the way go into phases. How many phases a poll
// catches depends on the machine's load, the order in which they come does not.
// The limit of polls only keeps a printer that never finishes from hanging.
LONG followJob(IPrinter* printer, LONG jobId, std::vector<LONG>* phases = nullptr);

// The sheet the printing rules make of a page, RGB: white paper of the page's
// size, the image (blue, green and red planes of imageWidth x imageHeight) at its
// offset, cut at the page's right and bottom edges.
std::vector<uint8_t> sheetOf(uint32_t pageWidth, uint32_t pageHeight, uint32_t imageWidth,
                             uint32_t imageHeight, uint32_t x, uint32_t y,
                             const std::vector<uint8_t>& planes);

// The dots of a printed page that differ from the sheet expected (RGB, width x
// height); a page of another size, or none, counts as wholly wrong.
size_t wrongDots(const std::filesystem::path& file, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& expectedRgb);

// The three error histories, each as its codes and print numbers, newest first.
std::vector<std::vector<LONG>> errorHistories(IPrinter* printer);

}  // namespace vrk::sdk::test
