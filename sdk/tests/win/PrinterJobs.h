// The SDK's printer tests' own share of knowledge about a job: the errors and job
// statuses the reference gives, a Printer made as clients make it, the job file
// and the bands a client hands in, how a job ended as a client follows it, the
// sheet the printer made of each page, and the printer's error histories.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TWPM380.h"
#include "lexanto/LexantoTypes.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk::test {

// The SDK's errors as the reference numbers them. Opening and the QWP object:
constexpr HRESULT kOutsidePrinter = static_cast<HRESULT>(0x80049101);
constexpr HRESULT kOpenRefused = static_cast<HRESULT>(0x80049301);
constexpr HRESULT kNotOpen = static_cast<HRESULT>(0x80049302);
constexpr HRESULT kInvalidFile = static_cast<HRESULT>(0x80049303);
// A call out of the order BeginJob, BeginPage, the image, EndPage, EndJob:
constexpr HRESULT kStream = static_cast<HRESULT>(0x80049402);
constexpr HRESULT kNoJob = static_cast<HRESULT>(0x80049404);
constexpr HRESULT kJobBegun = static_cast<HRESULT>(0x80049405);
constexpr HRESULT kNoPage = static_cast<HRESULT>(0x80049406);
constexpr HRESULT kPageBegun = static_cast<HRESULT>(0x80049407);
constexpr HRESULT kPageOpen = static_cast<HRESULT>(0x80049408);
// What the job would carry, refused before the printer sees it:
constexpr HRESULT kPageLimits = static_cast<HRESULT>(0x8004940A);
constexpr HRESULT kImageFormat = static_cast<HRESULT>(0x8004940B);
constexpr HRESULT kCutList = static_cast<HRESULT>(0x8004940C);
constexpr HRESULT kNoPageInJob = static_cast<HRESULT>(0x8004950B);

// How a job ended, as GetJobStatus reads it.
constexpr LONG kJobCompleted = 2, kJobFailed = 3, kJobCanceled = 4;

// A Printer object from the registered server, as a client makes it.
vrk::ComPtr<IPrinter> newPrinter();
// The same, made while the options set its USB read time-out to `seconds`; the
// option is as it was before once the object is made.
vrk::ComPtr<IPrinter> newPrinterWithReadTimeout(DWORD seconds);

// A job file as the job builder writes it: `jobs` jobs of one page each, the page
// and its image width x height, the image blue, green and red planes. The marking
// media is written only when given.
void writeJobFile(const std::filesystem::path& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& planes, int jobs = 1,
                  const vrk::LexantoTag& encoding = vrk::LexantoEncoding::kBinMotrl,
                  std::optional<uint32_t> markingMedia = std::nullopt);

// The band a SendBand call names, set into its in/out VARIANTs: the plane
// (VT_I2), how many rows (VT_I4) and the first row (VT_I4).
void nameBand(vrk::Variant& plane, vrk::Variant& count, vrk::Variant& offset, int32_t planeNumber,
              LONG rows, LONG firstRow);

// Follows a job as a client does until it has ended, and answers its last status;
// the printing phases seen on the way go into phases. How many phases a poll
// catches depends on the machine's load, the order in which they come does not.
// The limit of polls only keeps a printer that never finishes from hanging.
LONG followJob(IPrinter* printer, LONG jobId, std::vector<LONG>* phases = nullptr);

// The file in which the simulated printer serving `serial` stores the picture of a
// printed page (page 1 is a job's first).
std::filesystem::path printedPage(const std::filesystem::path& folder, const std::string& serial,
                                  LONG jobId, size_t page);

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
