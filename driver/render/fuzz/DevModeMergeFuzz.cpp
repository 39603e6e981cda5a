// The private DEVMODE part comes with documents and from the registry, written by
// whatever wrote it. The input is that part as it arrives, up to its full size;
// it is merged over the driver's defaults as the Unidrv core merges it, a page is
// rendered with the result, and the job the spooler received must read back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "printer-sim/JobReader.h"
#include "vrk/Error.h"

namespace {

using namespace qxrender;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The papers a document may ask for, one chosen by a byte the part does not use.
const char* const kPapers[] = {"LETTER", "8x10", "8x12", "7x12", "7x10",
                               "A4QX",   "5x7",  "6x8S", "6x8L", "CUSTOMSIZE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kOemDevModeSize) return -1;

    // What the core holds before the merge: the driver's defaults.
    qxrender::testsupport::FakeRenderDevice device;
    device.oem = OemDevMode{};
    device.oem.dwSize = kOemDevModeSize;
    device.oem.dwSignature = kOemSignature;
    device.oem.dwVersion = kOemVersion;
    uint32_t bufferSize = 0;
    OemDmParams sizeQuery;
    sizeQuery.bufSize = &bufferSize;
    check(OemDevModeDispatch(kOemDmSize, &sizeQuery) && bufferSize == kOemDevModeSize);
    OemDmParams defaults;
    defaults.oemOut = &device.oem;
    check(OemDevModeDispatch(kOemDmDefault, &defaults));

    // The incoming part: the input's bytes, the rest of the buffer zero.
    OemDevMode incoming{};
    std::memcpy(&incoming, data, size);
    OemDmParams merge;
    merge.oemIn = &incoming;
    merge.oemOut = &device.oem;
    check(OemDevModeDispatch(kOemDmMerge, &merge));
    const OemDevMode& merged = device.oem;
    check(merged.dwSize == kOemDevModeSize && merged.dwSignature == kOemSignature);
    check(merged.scale >= 10 && merged.scale <= 400);

    device.options["PaperSize"] = kPapers[merged.reserved47 % std::size(kPapers)];
    device.settings.copies = static_cast<int16_t>(1 + merged.reserved38[0] % 3);
    device.settings.orientation = static_cast<int16_t>(1 + merged.reserved38[1] % 2);
    device.settings.color = merged.reserved20[0] & 1 ? 1 : kDmColorColor;

    DeviceInfo info;
    info.horzRes = 24;
    info.vertRes = 18;
    info.physWidth = 28;
    info.physHeight = 22;
    info.physOffsetX = 2;
    info.physOffsetY = 2;
    const uint32_t pixelBytes = device.settings.color == kDmColorColor ? 3 : 1;
    constexpr int32_t kBandRows = 8;
    std::vector<uint8_t> bits(size_t{info.horzRes} * pixelBytes * kBandRows, 0x80);
    BandSurface band{bits.data(), static_cast<uint32_t>(bits.size()),
                     static_cast<int32_t>(info.horzRes * pixelBytes),
                     static_cast<int32_t>(info.horzRes), kBandRows};
    // A monochrome device draws on grey surfaces.
    info.bitsPerPixel = band.bitsPerPixel = 8 * pixelBytes;
    try {
        RenderPipeline pipeline(info);
        pipeline.startDoc(device);
        for (int page = 0; page < 2; ++page) {
            pipeline.startPage(device, band);
            int32_t x = 0, y = 0;
            RenderPipeline::startBanding(x, y);
            while (x != -1) pipeline.nextBand(device, band, x, y);
        }
        pipeline.endDoc(device);
    } catch (const vrk::Error& error) {
        // A refused setting is reported, never half-written.
        check(error.isError());
        return 0;
    }
    const printersim::ReadJob job = printersim::readJob(device.spooled);
    check(job.errorCode == 0);
    check(!job.pages.empty());
    return 0;
}
