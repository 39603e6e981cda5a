/*
 * Makes the inputs of a test's print jobs and measures what came out of them. A test gets a
 * Printer here, hands it a job file or named bands, and polls the job to its end. The stored
 * picture is then compared dot by dot with an expected sheet, and 0 means the page came out right.
 * A failed COM call is recorded with EXPECT, so the helper still returns a value the caller has to
 * judge.
 */
#include "PrinterJobs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "SdkTestSupport.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "tallwind/TallwindLexaJobBldr.h"

namespace vrk::sdk::test {

// COM must be initialised on the calling thread. A failed creation marks the test failed and
// returns an empty pointer.
vrk::ComPtr<IPrinter> newPrinter() {
    vrk::ComPtr<IPrinter> made;
    EXPECT_EQ(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                               made.putVoid()),
              S_OK);
    return made;
}

vrk::ComPtr<IPrinter> newPrinterWithReadTimeout(DWORD seconds) {
    vrk::RegKey options;
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Ostrel\\Ostrel Photo Printer M380",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, options.put(), nullptr),
              ERROR_SUCCESS);
    DWORD before = 0, size = sizeof before;
    // An absent value has to be deleted afterwards; writing back the 0 in before would leave a
    // setting that was not there.
    const bool had = RegQueryValueExA(options.get(), "ReadTimeout", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&before), &size) == ERROR_SUCCESS;
    RegSetValueExA(options.get(), "ReadTimeout", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
    // Made between the write and the restore, because the option is read when the object is
    // created.
    vrk::ComPtr<IPrinter> made = newPrinter();
    if (had) {
        RegSetValueExA(options.get(), "ReadTimeout", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&before), sizeof before);
    } else {
        RegDeleteValueA(options.get(), "ReadTimeout");
    }
    return made;
}

void writeJobFile(const std::filesystem::path& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& planes, int jobs, const vrk::LexantoTag& encoding,
                  std::optional<uint32_t> markingMedia) {
    std::ofstream file(path, std::ios::binary);
    vrk::TallwindLexantoJobBuilder builder(file, encoding);
    if (markingMedia) builder.setMarkingMedia(*markingMedia);
    builder.setImageSizePixels(width, height);
    for (int job = 0; job < jobs; ++job) {
        builder.beginJob(0);
        builder.beginPage(width, height);
        builder.sendImageBuffer(planes.data(), planes.size());
        builder.endPage();
        builder.endJob();
    }
}

void nameBand(vrk::Variant& plane, vrk::Variant& count, vrk::Variant& offset, int32_t planeNumber,
              LONG rows, LONG firstRow) {
    // Cleared before the type is set, since overwriting the type alone would lose whatever an
    // earlier call left the VARIANT owning.
    plane.clear();
    V_VT(plane.get()) = VT_I2;
    V_I2(plane.get()) = static_cast<SHORT>(planeNumber);
    count.clear();
    V_VT(count.get()) = VT_I4;
    V_I4(count.get()) = rows;
    offset.clear();
    V_VT(offset.get()) = VT_I4;
    V_I4(offset.get()) = firstRow;
}

LONG followJob(IPrinter* printer, LONG jobId, std::vector<LONG>* phases) {
    LONG status = 0;
    // Below 2 the job still waits or prints. 6000 polls 20 ms apart last at least two minutes;
    // after that the 0 or 1 returned matches none of the end statuses.
    for (int poll = 0; poll < 6000 && status < 2; ++poll) {
        vrk::Variant jobStatus, page, copy, printed, condition;
        EXPECT_EQ(printer->GetJobStatus(jobId, &jobStatus, &page, &copy, &printed, &condition),
                  S_OK);
        status = V_I4(jobStatus.get());
        // Noted when it differs from the last phase noted: polls reading 5, 5, 6 add 5 and 6.
        if (phases != nullptr && status == 1 &&
            (phases->empty() || phases->back() != V_I2(condition.get())))
            phases->push_back(V_I2(condition.get()));
        if (status < 2) Sleep(20);
    }
    return status;
}

std::filesystem::path printedPage(const std::filesystem::path& folder, const std::string& serial,
                                  LONG jobId, size_t page) {
    return folder /
           (serial + "-job" + std::to_string(jobId) + "-page" + std::to_string(page) + ".png");
}

std::vector<uint8_t> sheetOf(uint32_t pageWidth, uint32_t pageHeight, uint32_t imageWidth,
                             uint32_t imageHeight, uint32_t x, uint32_t y,
                             const std::vector<uint8_t>& planes) {
    std::vector<uint8_t> rgb(size_t{pageWidth} * pageHeight * 3, 0xFF);
    const size_t n = size_t{imageWidth} * imageHeight;
    // The sums are made in 64 bits: with y at 0xFFFFFFFF, row 1 would wrap to 0 in 32 bits and
    // land on the page.
    for (uint32_t row = 0; row < imageHeight && uint64_t{y} + row < pageHeight; ++row) {
        for (uint32_t col = 0; col < imageWidth && uint64_t{x} + col < pageWidth; ++col) {
            const size_t from = size_t{row} * imageWidth + col;
            uint8_t* to = &rgb[((size_t{y} + row) * pageWidth + x + col) * 3];
            // The planes come blue first, the sheet red first. For a 2 x 1 image n is 2, so dot 1
            // takes red from planes[5], green from planes[3] and blue from planes[1].
            to[0] = planes[2 * n + from];
            to[1] = planes[n + from];
            to[2] = planes[from];
        }
    }
    return rgb;
}

size_t wrongDots(const std::filesystem::path& file, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& expectedRgb) {
    const auto png = printersim::readStoredPng(file.string());
    const size_t n = static_cast<size_t>(width) * height;
    EXPECT_TRUE(png) << file;
    if (!png || png->width != width || png->height != height) return n;
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
        // The || makes a dot count once, however many of its three colours differ.
        wrong += png->rgb[i * 3] != expectedRgb[i * 3] ||
                 png->rgb[i * 3 + 1] != expectedRgb[i * 3 + 1] ||
                 png->rgb[i * 3 + 2] != expectedRgb[i * 3 + 2];
    }
    return wrong;
}

std::vector<std::vector<LONG>> errorHistories(IPrinter* printer) {
    std::vector<std::vector<LONG>> histories;
    for (const auto type : {ErrorHistoryUser, ErrorHistoryService, ErrorHistoryInterface}) {
        vrk::Variant codes, types, planes, prints, ribbon, paper;
        EXPECT_EQ(printer->GetErrorHistory(type, &codes, &types, &planes, &prints, &ribbon, &paper),
                  S_OK);
        std::vector<LONG> entries;
        // Codes are signed 16-bit values, so one with its top bit set enters the list as a
        // negative LONG.
        for (const int16_t code : arrayValues<int16_t>(*codes.get(), VT_I2))
            entries.push_back(code);
        for (const int32_t print : arrayValues<int32_t>(*prints.get(), VT_I4))
            entries.push_back(print);
        histories.push_back(entries);
    }
    return histories;
}

}  // namespace vrk::sdk::test
