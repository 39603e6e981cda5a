#include "driver/render/RenderPipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "driver/render/ColorAdjust.h"
#include "tallwind/PixelPlanes.h"
#include "vrk/Error.h"

namespace qxrender {

namespace {

[[noreturn]] void refuse(PipelineError code, const std::string& description) {
    throw vrk::Error(kPipelineErrorFile, kPipelineErrorComponent, code, vrk::Error::kSevFatal,
                     description.c_str());
}

// Whether the job builder takes a page of this many dots, upright or turned
// (a page image may still be turned before it is sent).
bool IsPageTheBuilderTakes(int64_t width, int64_t height) {
    using Builder = vrk::TallwindLexantoJobBuilder;
    const int64_t shorter = std::min(width, height), longer = std::max(width, height);
    return shorter >= 1 && shorter <= int64_t{Builder::kMaxImageWidth} &&
           longer <= int64_t{Builder::kMaxImageHeight};
}

std::string DotsText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " dots";
}

}  // namespace

uint8_t* SurfaceBlock(const BandSurface& surface) {
    if (surface.scan0 == nullptr || surface.byteCount == 0) return nullptr;
    if (surface.stride >= 0 || surface.height == 0) return surface.scan0;
    // Bottom-up: the first row lies at the block's end.
    const uint64_t rowsBefore = uint64_t(std::abs(int64_t{surface.height})) - 1;
    const uint64_t back = rowsBefore * uint64_t(-int64_t{surface.stride});
    if (back >= surface.byteCount) return nullptr;
    return surface.scan0 - back;
}

void FillSurface(const BandSurface& surface, uint32_t colour) {
    uint8_t* block = SurfaceBlock(surface);
    if (block != nullptr) std::memset(block, colour != 0 ? 0xFF : 0x00, surface.byteCount);
}

RenderPipeline::RenderPipeline(const DeviceInfo& info) : m_info(info) {}

RenderPipeline::~RenderPipeline() {
    // The builder writes into the spool stream: it goes first.
    m_builder.reset();
    m_spool.reset();
}

std::string RenderPipeline::readSetting(RenderDevice& device, const char* feature, uint32_t size) {
    std::vector<char> buffer(size, 0);
    device.getDriverSetting(feature, buffer.data(), size);
    buffer.back() = 0;
    return buffer.data();
}

void RenderPipeline::readPaperIndex(RenderDevice& device) {
    m_paperIndex = GetPaperIndex(readSetting(device, "PaperSize", 32).c_str());
}

void RenderPipeline::readSharpenLevel(RenderDevice& device) {
    m_sharpening = SharpenLevelOfKeyword(readSetting(device, "Sharpen", 32).c_str());
}

uint32_t RenderPipeline::bisectMode(RenderDevice& device) {
    return BisectModeOfKeyword(readSetting(device, "BisectPage", 64).c_str());
}

void RenderPipeline::checkDeviceDepth() const {
    if (IsPrintedDepth(m_info.bitsPerPixel)) return;
    refuse(kErrDeviceDepth, "the device's depth of " + std::to_string(m_info.bitsPerPixel) +
                                " bits a dot is not one this printer driver prints (8 or 24)");
}

void RenderPipeline::checkPageSizes() const {
    // Checked before any page image is made: a size cast from a negative or
    // absurd device value would otherwise ask for more memory than exists.
    const auto limits =
        " is not a page the printer takes (1 to " +
        std::to_string(vrk::TallwindLexantoJobBuilder::kMaxImageWidth) + " by 1 to " +
        std::to_string(vrk::TallwindLexantoJobBuilder::kMaxImageHeight) + " dots, either way up)";
    if (!IsPageTheBuilderTakes(m_info.horzRes, m_info.vertRes)) {
        refuse(kErrPageSize,
               "the printable area of " + DotsText(m_info.horzRes, m_info.vertRes) + limits);
    }
    // A package is laid out on the whole paper; one asked for on a paper no page
    // can be is refused as such, not printed as Normal on it.
    if (m_packageAsked && !IsPageTheBuilderTakes(m_info.physWidth, m_info.physHeight)) {
        refuse(kErrPageSize,
               "the paper of " + DotsText(m_info.physWidth, m_info.physHeight) + limits);
    }
}

void RenderPipeline::checkSurface(const BandSurface& surface) const {
    if (!IsPrintedDepth(surface.bitsPerPixel) || surface.bitsPerPixel != m_info.bitsPerPixel) {
        refuse(kErrSurfaceFormat, "a surface of " + std::to_string(surface.bitsPerPixel) +
                                      " bits a dot cannot be printed on a page of the device's " +
                                      std::to_string(m_info.bitsPerPixel) + " bits a dot");
    }
    // Rows closer together than a row of its dots: no bitmap GDI draws on.
    const uint64_t rowBytes = uint64_t(std::max(surface.width, 0)) * (surface.bitsPerPixel / 8);
    if (uint64_t(std::abs(int64_t{surface.stride})) < rowBytes) {
        refuse(kErrSurfaceFormat, "a surface " + std::to_string(surface.width) +
                                      " dots wide cannot hold its rows " +
                                      std::to_string(surface.stride) + " bytes apart");
    }
}

void RenderPipeline::startDoc(RenderDevice& device) {
    if (m_documentStarted) return;
    // Refused before the job is opened: nothing of the document is spooled.
    checkDeviceDepth();
    m_imageA.reset();
    m_imageB.reset();
    m_current = kSlotNone;
    m_sheetImage.reset();
    m_placements.clear();

    readPaperIndex(device);
    planPackage(device);
    const bool matte = MatteRibbonOfKeyword(readSetting(device, "RibbonType", 32).c_str());
    const uint32_t mediaCode = MediaCodeOf(m_paperIndex, matte);
    const uint32_t widthCode = PaperWidthCodeOf(m_paperIndex);
    m_twoUp = InGroup(MakeTwoUpGroup, m_paperIndex);

    m_builder.reset();
    m_spool = device.openSpoolStream();
    if (!m_spool) throw std::runtime_error("no spooler stream for the document");
    m_builder = std::make_unique<vrk::TallwindLexantoJobBuilder>(*m_spool);
    m_builder->setMarkingMedia(mediaCode);
    m_builder->setPaperType(widthCode);
    m_builder->setPixelFormat(0);
    m_builder->setLamguard(LaminationOfKeyword(readSetting(device, "Lamguard", 32).c_str()) ? 1
                                                                                            : 0);
    m_builder->beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
    m_documentStarted = true;
}

void RenderPipeline::planPackage(RenderDevice& device) {
    // The package as the Packages page shows it for this paper: with no photo on
    // the page it prints as Normal, as the page's fall-back sets it.
    SheetOfPage sheet;
    sheet.paper = m_paperIndex;
    sheet.landscape = device.publicSettings().orientation == kDmOrientLandscape;
    sheet.physWidth = m_info.physWidth;
    sheet.physHeight = m_info.physHeight;
    m_layoutPage = PackagePageOf(sheet);
    const PackagePlan plan = PlanPackage(device.oemDevMode(), m_paperIndex, m_layoutPage);
    m_packageMode = plan.package;
    m_packageAsked = device.oemDevMode().printFormat == kPrintFormatPackage;
    m_packagePlacements = plan.placements;
}

RenderPipeline::PageDescription RenderPipeline::describePage() const {
    return {m_printable,  m_singlePage, m_sheet,      m_placements,
            m_paperIndex, m_sharpening, m_packageMode};
}

bool RenderPipeline::SharesSheet(const PageDescription& a, const PageDescription& b) {
    auto same = [](const PageGeometry& x, const PageGeometry& y) {
        return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height &&
               x.pageWidth == y.pageWidth && x.pageHeight == y.pageHeight;
    };
    return a.paperIndex == b.paperIndex && a.packageMode == b.packageMode &&
           same(a.single, b.single) && same(a.printable, b.printable);
}

void RenderPipeline::startPage(RenderDevice& device, const BandSurface& surface) {
    checkDeviceDepth();
    // Every page is laid out for the device and settings it prints on: after a
    // device reset the paper, the form, the orientation and the package may all
    // be others than the document started with.
    readPaperIndex(device);
    planPackage(device);
    checkPageSizes();
    checkSurface(surface);
    m_rowsDone = 0;
    m_pageFinished = false;
    readSharpenLevel(device);

    const PublicSettings settings = device.publicSettings();
    m_printable = {
        uint32_t(m_info.physOffsetX), uint32_t(m_info.physOffsetY), m_info.horzRes, m_info.vertRes,
        uint32_t(m_info.physWidth),   uint32_t(m_info.physHeight)};
    const auto pageWidth = uint32_t(m_info.physWidth), pageHeight = uint32_t(m_info.physHeight);
    m_fullPage = {0, 0, pageWidth, pageHeight, pageWidth, pageHeight};
    m_singlePage = m_packageMode ? m_fullPage : m_printable;
    m_turnedPage = IsTurnedPageFor(m_paperIndex, settings.orientation == kDmOrientLandscape);
    if (m_turnedPage) m_singlePage = Turned(m_singlePage);
    m_pageTwoUp = m_twoUp && InGroup(MakeTwoUpGroup, m_paperIndex);
    if (m_pageTwoUp) {
        m_placements = TwoUpPlacements(m_singlePage);
        m_sheet = TwoUpSheetGeometry(m_singlePage);
    } else {
        m_placements.clear();
        m_sheet = {};
    }

    // Adjusted, a grey dot becomes the colour a 24-bit device's dot of that grey
    // becomes: such a page is held in three-byte dots.
    m_colorAdjustment.prepare(device.oemDevMode());
    m_greyAdjusted = m_info.bitsPerPixel == 8 && !m_colorAdjustment.changesNothing();
    if (m_greyAdjusted) {
        for (int grey = 0; grey < 256; ++grey) {
            uint8_t* dot = m_adjustedGrey[grey];
            dot[0] = dot[1] = dot[2] = static_cast<uint8_t>(grey);
            m_colorAdjustment.apply(dot, 3, kOrderRGB);
        }
    }

    // The settings of a page stay as they are until the page ends. The surface
    // holds what GDI drew, whatever the colour setting says: a 24-bit page goes
    // straight into the planes.
    m_bandsToPlanes = !m_pageTwoUp && !m_packageMode && m_info.bitsPerPixel == 24;
    // A page waiting for a partner this page cannot be (another paper or layout
    // since a device reset) prints alone first, as it was laid out.
    if (m_imageA && !(m_pageTwoUp && SharesSheet(m_described[kSlotA], describePage()))) {
        sendSinglePage(device, kSlotA);
    }
    // No copies, or a negative count, still prints the page once.
    const uint32_t copies = settings.copies < 1 ? 1u : uint32_t(settings.copies);
    if (m_pageTwoUp && m_imageA) {
        newPageImage(kSlotB, copies);
        m_current = kSlotB;
    } else {
        newPageImage(kSlotA, copies);
        m_current = kSlotA;
    }
    eraseBandSurface(device, surface);
}

void RenderPipeline::startBanding(int32_t& x, int32_t& y) {
    x = 0;
    y = 0;
}

void RenderPipeline::nextBand(RenderDevice& device, const BandSurface& surface, int32_t& x,
                              int32_t& y) {
    checkSurface(surface);
    const uint32_t rows = bandHeight(surface);
    adjustAndCopyBand(device, surface, rows);
    eraseBandSurface(device, surface);
    m_rowsDone += rows;
    if (int64_t{m_rowsDone} < int64_t{m_info.vertRes}) {
        x = 0;
        y = static_cast<int32_t>(m_rowsDone);
        return;
    }
    x = -1;
    y = -1;
    finishPage(device);
}

void RenderPipeline::sendPage(RenderDevice& device, const BandSurface& surface) {
    checkSurface(surface);
    adjustAndCopyBand(device, surface, bandHeight(surface));
    finishPage(device);
}

void RenderPipeline::endDoc(RenderDevice& device) {
    std::exception_ptr failure;
    auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    if (m_twoUp) {
        // A page still waiting for its partner is printed alone.
        attempt([&] {
            if (m_imageA) sendSinglePage(device, kSlotA);
            if (m_imageB) sendSinglePage(device, kSlotB);
        });
    }
    m_documentStarted = false;
    if (m_builder) attempt([&] { m_builder->endJob(); });
    m_builder.reset();
    attempt([&] { m_spool.reset(); });
    m_imageA.reset();
    m_imageB.reset();
    m_current = kSlotNone;
    m_sheetImage.reset();
    if (failure) std::rethrow_exception(failure);
}

void RenderPipeline::abandonDoc() {
    // Nothing more of the document reaches the spooler, not even what the
    // stream still holds: the job ends where it failed.
    if (m_spool) m_spool->abandon();
    m_documentStarted = false;
    m_builder.reset();
    m_spool.reset();
    m_imageA.reset();
    m_imageB.reset();
    m_current = kSlotNone;
    m_sheetImage.reset();
}

void RenderPipeline::takeDocumentFrom(RenderPipeline& old) {
    m_documentStarted = old.m_documentStarted;
    m_packageMode = old.m_packageMode;
    m_twoUp = old.m_twoUp;
    // A page waiting for its partner goes with how it was laid out: the end of
    // the document may print it before any page of this device starts.
    m_imageA = std::move(old.m_imageA);
    m_imageB = std::move(old.m_imageB);
    m_described[kSlotA] = std::move(old.m_described[kSlotA]);
    m_described[kSlotB] = std::move(old.m_described[kSlotB]);
    m_current = old.m_current;
    m_sheetImage = std::move(old.m_sheetImage);
    m_builder = std::move(old.m_builder);
    m_spool = std::move(old.m_spool);
    old.m_current = kSlotNone;
    old.m_documentStarted = false;
}

void RenderPipeline::freeSlot(Slot which) {
    keepSpare(std::move(slot(which)));
    if (m_current == which) m_current = kSlotNone;
}

void RenderPipeline::moveBToA() {
    m_imageA = std::move(m_imageB);
    m_described[kSlotA] = std::move(m_described[kSlotB]);
    if (m_current == kSlotB) m_current = kSlotA;
}

void RenderPipeline::newPageImage(Slot which, uint32_t copies) {
    freeSlot(which);
    // A page without an image would be dropped while the document goes on as if
    // printed: the allocation failure fails the page instead. The bands write every
    // row; what they miss is whitened when the page ends.
    ImageFormat format{kImageInterleavedA, m_greyAdjusted ? 24u : m_info.bitsPerPixel,
                       m_info.horzRes, m_info.vertRes};
    if (m_bandsToPlanes) {
        // The job's planes: planar, with the third byte of each pixel first.
        format = m_turnedPage ? ImageFormat{kImagePlanarB, 24, m_info.vertRes, m_info.horzRes}
                              : ImageFormat{kImagePlanarB, 24, m_info.horzRes, m_info.vertRes};
        m_planesFromRows.setPage(m_info.horzRes, m_info.vertRes, m_turnedPage);
        m_planeRows = 0;
    }
    slot(which) = takeImage(format, false);
    slot(which)->setCopies(copies);
    m_described[which] = describePage();
}

std::unique_ptr<QXImage> RenderPipeline::takeImage(const ImageFormat& format, bool white) {
    for (auto it = m_spareImages.begin(); it != m_spareImages.end(); ++it) {
        const ImageFormat& f = (*it)->format();
        if (f.code == format.code && f.bitsPerPixel == format.bitsPerPixel &&
            f.width == format.width && f.height == format.height) {
            std::unique_ptr<QXImage> image = std::move(*it);
            m_spareImages.erase(it);
            image->reuse();
            if (white) image->whiten();
            return image;
        }
    }
    // No spare fits: they go before a new one comes, so that no more than two page
    // images are ever held.
    m_spareImages.clear();
    return std::make_unique<QXImage>(format, white);
}

void RenderPipeline::keepSpare(std::unique_ptr<QXImage> image) {
    if (!image) return;
    if (m_spareImages.size() >= 2) m_spareImages.erase(m_spareImages.begin());
    m_spareImages.push_back(std::move(image));
}

uint32_t RenderPipeline::bandHeight(const BandSurface& surface) const {
    const int64_t remaining = int64_t{m_info.vertRes} - m_rowsDone;
    const int64_t rows = std::min<int64_t>(std::abs(int64_t{surface.height}), remaining);
    return rows > 0 ? static_cast<uint32_t>(rows) : 0;
}

void RenderPipeline::adjustBandColors(RenderDevice& device, const BandSurface& surface) {
    uint8_t* block = SurfaceBlock(surface);
    if (block == nullptr) return;
    m_colorAdjustment.prepare(device.oemDevMode());
    if (m_colorAdjustment.changesNothing()) return;
    // A grey band's bytes are no red-green-blue pixels: its dots take their
    // adjusted colours on their way into the page image.
    if (surface.bitsPerPixel != 24) return;
    const uint64_t stride = uint64_t(std::abs(int64_t{surface.stride}));
    // A row's pixels only: the bytes that pad it to its stride are no pixels.
    uint64_t rowBytes = uint64_t(std::max(surface.width, 0)) * 3;
    if (stride != 0) rowBytes = std::min(rowBytes, stride);
    const int64_t rows = stride == 0 ? 1 : std::abs(int64_t{surface.height});
    const uint8_t* blockEnd = block + surface.byteCount;
    auto adjustRows = [&](int64_t first, int64_t end) {
        for (int64_t r = first; r < end; ++r) {
            uint8_t* row = surface.scan0 + r * surface.stride;
            if (row < block || row + rowBytes > blockEnd) continue;
            m_colorAdjustment.apply(row, static_cast<size_t>(rowBytes), kOrderRGB);
        }
    };
    if (stride < rowBytes) {
        // Rows that share bytes are adjusted one after the other, as they always were.
        adjustRows(0, rows);
        return;
    }
    // Rows of their own are adjusted side by side.
    const auto run = int64_t{RowWorkers::kPartRows};
    m_workers.run(size_t((rows + run - 1) / run), [&](size_t part) {
        const int64_t first = int64_t(part) * run;
        adjustRows(first, std::min(rows, first + run));
    });
}

bool RenderPipeline::adjustsOnTheWay(const BandSurface& surface, uint32_t rows) const {
    // Each row the planes take must be a row adjustBandColors adjusts whole and
    // copyBandToPlanes takes as it is: a full device row, within the band, apart
    // from every other row.
    const uint8_t* block = SurfaceBlock(surface);
    const bool hasImage = (m_current == kSlotA && m_imageA) || (m_current == kSlotB && m_imageB);
    if (!m_bandsToPlanes || m_pageFinished || block == nullptr || !hasImage || rows == 0 ||
        surface.width < 0 || surface.bitsPerPixel != 24) {
        return false;
    }
    const uint64_t stride = uint64_t(std::abs(int64_t{surface.stride}));
    const uint64_t adjustedBytes = std::min(uint64_t(surface.width) * 3, stride);
    if (stride == 0 || adjustedBytes < uint64_t{m_info.horzRes} * 3) return false;
    const uint8_t* const blockEnd = block + surface.byteCount;
    // The rows lie evenly apart: the first and the last show whether all are inside.
    for (const int64_t r : {int64_t{0}, int64_t{rows} - 1}) {
        const uint8_t* row = surface.scan0 + r * surface.stride;
        if (row < block || row + adjustedBytes > blockEnd) return false;
    }
    return true;
}

void RenderPipeline::adjustAndCopyBand(RenderDevice& device, const BandSurface& surface,
                                       uint32_t rows) {
    if (adjustsOnTheWay(surface, rows)) {
        // Adjusted on the way into the planes: the rows are read once, by the
        // workers, and the band keeps its pixels (it is erased next).
        m_colorAdjustment.prepare(device.oemDevMode());
        copyBandToPlanes(surface, rows, *current(), &m_colorAdjustment);
        return;
    }
    adjustBandColors(device, surface);
    copyBandToImage(surface, rows);
}

void RenderPipeline::copyBandToImage(const BandSurface& surface, uint32_t rows) {
    QXImage* image = current();
    const uint8_t* block = SurfaceBlock(surface);
    if (image == nullptr || block == nullptr || m_pageFinished) return;
    if (m_bandsToPlanes) {
        copyBandToPlanes(surface, rows, *image);
        return;
    }
    // The surface's dots, as the page image holds them (their depths agree),
    // but for grey dots on an adjusted page, which become their adjusted colours.
    const uint32_t dotBytes = surface.bitsPerPixel / 8;
    const uint32_t pixelBytes = image->format().bitsPerPixel / 8;
    const bool adjustedGrey = dotBytes == 1 && pixelBytes == 3;
    // Each image row takes a full device row; a narrower band gives what it has.
    const uint64_t imageRowBytes = uint64_t{m_info.horzRes} * pixelBytes;
    const uint64_t dots = std::min<uint64_t>(m_info.horzRes, uint64_t(std::max(surface.width, 0)));
    const uint64_t readBytes = dots * dotBytes, copyBytes = dots * pixelBytes;
    const uint8_t* blockEnd = block + surface.byteCount;
    Canvas& canvas = image->canvas();
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = surface.scan0 + int64_t{r} * surface.stride;
        uint32_t written = 0;
        if (row < block || row + readBytes > blockEnd) {
            // Not in the band: the row stays white.
        } else if (!adjustedGrey) {
            if (image->copyAt(image->writeOffset(), static_cast<uint32_t>(copyBytes), row) ==
                QXImage::kCopied) {
                written = static_cast<uint32_t>(copyBytes);
            }
        } else if (uint64_t{image->writeOffset()} + copyBytes <= canvas.size()) {
            uint8_t* to = canvas.data() + image->writeOffset();
            for (uint64_t i = 0; i < dots; ++i, to += 3) std::memcpy(to, m_adjustedGrey[row[i]], 3);
            written = static_cast<uint32_t>(copyBytes);
        }
        if (written < imageRowBytes) {
            image->whitenRowRest(written, static_cast<uint32_t>(imageRowBytes));
        }
        image->advanceWriteOffset(static_cast<uint32_t>(imageRowBytes));
    }
}

void RenderPipeline::copyBandToPlanes(const BandSurface& surface, uint32_t rows, QXImage& image,
                                      const ColorAdjustment* adjustment) {
    // What copyBandToImage would make each image row, put into the planes in runs
    // of rows, side by side on the workers.
    const uint8_t* block = SurfaceBlock(surface);
    const uint64_t rowBytes = uint64_t{m_info.horzRes} * 3;
    const uint64_t copyBytes =
        std::min<uint64_t>(rowBytes, uint64_t(std::max(surface.width, 0)) * 3);
    const uint8_t* blockEnd = block + surface.byteCount;
    m_bandRows.resize(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = surface.scan0 + int64_t{r} * surface.stride;
        const bool inside = row >= block && row + copyBytes <= blockEnd;
        if (inside && copyBytes == rowBytes) {
            m_bandRows[r] = row;
            continue;
        }
        // A row the band does not fill gets a whitened copy in the band's place.
        if (m_patchedRows.size() < rows * rowBytes) m_patchedRows.resize(rows * rowBytes);
        uint8_t* const filled = m_patchedRows.data() + r * rowBytes;
        const size_t written = inside ? static_cast<size_t>(copyBytes) : 0;
        if (written > 0) std::memcpy(filled, row, written);
        std::memset(filled + written, 255, static_cast<size_t>(rowBytes) - written);
        m_bandRows[r] = filled;
    }
    // Runs of rows side by side, each writing memory of its own.
    const uint32_t run = RowWorkers::kPartRows;
    const uint32_t runs = (rows + run - 1) / run;
    const uint32_t firstRow = m_planeRows;
    uint8_t* const planes = image.canvas().data();
    m_workers.run(runs, [&](size_t part) {
        const uint32_t first = static_cast<uint32_t>(part) * run;
        m_planesFromRows.put(m_bandRows.data() + first, std::min(run, rows - first),
                             firstRow + first, planes, adjustment);
    });
    m_planeRows += rows;
}

void RenderPipeline::eraseBandSurface(RenderDevice& device, const BandSurface& surface) {
    // White on a three-byte surface; a grey one is erased to 0, as it always was.
    device.eraseSurface(surface, surface.bitsPerPixel == 24 ? 0xFFFFFF : 0);
}

void RenderPipeline::finishPage(RenderDevice& device) {
    // A page reaches this once, whichever of the two finishing paths comes first.
    if (m_pageFinished || current() == nullptr) return;
    m_pageFinished = true;
    if (m_bandsToPlanes) {
        m_planesFromRows.whitenFrom(m_planeRows, current()->canvas().data());
        m_planeRows = m_info.vertRes;
        current()->markComplete();
    } else {
        current()->whitenFromWriteOffset();
    }
    // A package is laid out on the page upright as its form is; a small paper's
    // is then turned, as its single pages are, to lie across the printer.
    const bool turnLayout = InGroup(MakeSmallPaperGroup, m_paperIndex);
    const bool turned =
        !m_bandsToPlanes &&
        IsTurnedPageFor(m_paperIndex, device.publicSettings().orientation == kDmOrientLandscape);
    // Laying out, turning and pairing draw three-byte pixels: a grey page goes
    // through them as the grey picture it is.
    if (m_packageMode || turned || m_pageTwoUp) widenGreyPage();
    if (m_packageMode) {
        if (!layOutPackage(turnLayout) && turnLayout) rotatePageImage();
    } else if (turned) {
        rotatePageImage();
    }
    if (m_pageTwoUp) {
        flushTwoUpPairs(device);
    } else {
        sendSinglePage(device, kSlotA);
    }
}

void RenderPipeline::replaceCurrent(std::unique_ptr<QXImage> image) {
    if (m_current == kSlotNone) return;
    keepSpare(std::move(slot(m_current)));
    slot(m_current) = std::move(image);
}

bool RenderPipeline::layOutPackage(bool turn) {
    QXImage* page = current();
    if (page == nullptr) return false;
    const auto width = uint32_t(m_layoutPage.width), height = uint32_t(m_layoutPage.height);
    TransformRequest request;
    request.flags = kTransform;
    request.rects = m_packagePlacements;
    // A two-up half stays a picture, since the sheet draws it.
    if (page->format().bitsPerPixel == 24 && !m_pageTwoUp) {
        // Laid out straight into the planes the job takes, turned there if the
        // paper turns it: no laid-out page, turn or plane gather afterwards.
        const ImageFormat planar = turn ? ImageFormat{kImagePlanarB, 24, height, width}
                                        : ImageFormat{kImagePlanarB, 24, width, height};
        auto planes = takeImage(planar, false);
        struct IntoPlanes : CVirtualPrtr::RowSink {
            PlanesFromRows& fromRows;
            uint8_t* planes;
            RowWorkers& threads;
            IntoPlanes(PlanesFromRows& f, uint8_t* p, RowWorkers& w)
                : fromRows(f), planes(p), threads(w) {}
            void rows(const uint8_t* const* rows, uint32_t count, uint32_t firstRow) override {
                fromRows.put(rows, count, firstRow, planes);
            }
            RowWorkers* workers() override { return &threads; }
        } sink(m_planesFromRows, planes->canvas().data(), m_workers);
        m_planesFromRows.setPage(width, height, turn);
        if (TransformImageIntoRows(request, *page, *planes, width, height, sink)) {
            planes->markComplete();
            planes->setCopies(page->copies());
            replaceCurrent(std::move(planes));
            return true;
        }
        // Not a layout the planes can take: it goes the long way, with no third
        // page image held meanwhile.
        planes.reset();
    }
    // The holes leave white between them.
    auto laidOut = takeImage(ImageFormat{kImageInterleavedA, 24, width, height}, true);
    laidOut->markComplete();
    laidOut->setCopies(page->copies());
    // Every hole lies on the page: the package rule placed only those.
    TransformImage(request, *page, *laidOut);
    replaceCurrent(std::move(laidOut));
    return false;
}

void RenderPipeline::widenGreyPage() {
    QXImage* page = current();
    if (page == nullptr || page->format().bitsPerPixel != 8) return;
    const ImageFormat& format = page->format();
    auto widened =
        takeImage(ImageFormat{kImageInterleavedA, 24, format.width, format.height}, false);
    const uint8_t* grey = page->canvas().data();
    uint8_t* rgb = widened->canvas().data();
    const size_t dots = std::min(page->canvas().size(), widened->canvas().size() / 3);
    for (size_t i = 0; i < dots; ++i, rgb += 3) rgb[0] = rgb[1] = rgb[2] = grey[i];
    widened->markComplete();
    widened->setCopies(page->copies());
    replaceCurrent(std::move(widened));
}

void RenderPipeline::rotatePageImage() {
    QXImage* page = current();
    if (page == nullptr) return;
    const ImageFormat& format = page->format();
    const ImageFormat turnedFormat{format.code, format.bitsPerPixel, format.height, format.width};
    TransformRequest request;
    request.flags = kTransform | kNoCrop;
    request.rects = {
        {0, 0, static_cast<uint16_t>(format.height), static_cast<uint16_t>(format.width)}};
    auto turned = takeImage(turnedFormat, false);
    turned->markComplete();
    turned->setCopies(page->copies());
    // A turned page is turned whatever its shape: a square one too, as the
    // pages that go from their bands straight into turned planes are. The turn
    // writes every pixel; the in-memory printer draws on white.
    if (!TurnQuarterClockwise(*page, *turned)) {
        turned->whiten();
        TransformImage(request, *page, *turned);
    }
    replaceCurrent(std::move(turned));
}

bool RenderPipeline::isPairReady() const {
    return m_imageA && (m_imageA->copies() > 1 || m_imageB);
}

void RenderPipeline::flushTwoUpPairs(RenderDevice& device) {
    while (isPairReady()) {
        QXImage& a = *m_imageA;
        if (a.copies() > 1) {
            const uint32_t n = a.copies();
            a.setCopies(n % 2);
            sendTwoUpSheet(device, a, a, n / 2);
            if (a.copies() == 0) freeSlot(kSlotA);
        } else {
            QXImage& b = *m_imageB;
            a.setCopies(0);
            b.setCopies(b.copies() - 1);
            sendTwoUpSheet(device, a, b, 1);
            freeSlot(kSlotA);
            if (b.copies() == 0) freeSlot(kSlotB);
        }
        if (!m_imageA && m_imageB) moveBToA();
    }
}

void RenderPipeline::sendTwoUpSheet(RenderDevice& device, QXImage& x, QXImage& y, uint32_t copies) {
    // The pair shares one sheet, as the waiting page describes it.
    const PageDescription& described = m_described[kSlotA];
    if (!m_builder || described.placements.empty()) return;
    sendPageToBuilder(device, copies, true, described);
    m_sheetImage.reset();
    m_sheetImage = std::make_unique<QXImage>(
        ImageFormat{kImageInterleavedA, 24, described.sheet.width, described.sheet.height});
    std::vector<LayoutRect> rects;
    for (const PlacementRect& p : described.placements) {
        rects.push_back({p.x, p.y, p.width, p.height});
    }
    QXImage& sheet = *m_sheetImage;
    x.whitenFromWriteOffset();
    y.whitenFromWriteOffset();
    try {
        sheet.setLayout(CPrinter::kLayoutSequence, rects, 0);
        sheet.setOutputFormat(kFormatInterleavedA);
        sheet.startJob();
        sheet.startPage(rects[0].width, rects[0].height, CPrinter::kAutoRotation);
        uint32_t taken = 0;
        // The later page fills the first half; the second chunk breaks to the next.
        sheet.sendData(y.canvas().data(), static_cast<uint32_t>(y.canvas().size()), taken);
        sheet.sendData(x.canvas().data(), static_cast<uint32_t>(x.canvas().size()), taken);
        sheet.endPage();
        sheet.endJob();
    } catch (CPrinter::ExceptionEnum) {
        // A half that does not fit stays white; the sheet is still printed.
    }
    sendPageImage(sheet);
    m_sheetImage.reset();
    m_builder->endPage();
}

void RenderPipeline::sendSinglePage(RenderDevice& device, Slot which) {
    QXImage* image = slot(which).get();
    if (image == nullptr) return;
    if (!m_builder) {
        freeSlot(which);
        return;
    }
    sendPageToBuilder(device, image->copies(), false, m_described[which]);
    image->whitenFromWriteOffset();
    sendPageImage(*image);
    freeSlot(which);
    m_builder->endPage();
}

void RenderPipeline::sendPageToBuilder(RenderDevice& device, uint32_t copies, bool sheet,
                                       const PageDescription& page) {
    const PageGeometry& g = sheet ? page.sheet : page.single;
    m_builder->setPrintCopies(copies);
    m_builder->setRotation(0);
    m_builder->setSharpening(static_cast<uint8_t>(page.sharpening));
    m_builder->setImageOffsetPixels(g.x, g.y);
    m_builder->setImageSizePixels(g.width, g.height);
    m_sentWidth = g.width;
    m_sentHeight = g.height;
    uint32_t cutMode = 0;
    if (sheet) {
        cutMode = int32_t(page.printable.y) > 0 && !page.packageMode ? 1 : 2;
    } else if (!InGroup(MakeSmallPaperGroup, page.paperIndex)) {
        cutMode = bisectMode(device);
    }
    m_builder->setCutList(CutList(g.pageHeight, cutMode));
    m_builder->beginPage(g.pageWidth, g.pageHeight);
}

void RenderPipeline::gatherPlanes(const QXImage& image, uint64_t start, size_t count,
                                  uint8_t* out) {
    const Canvas& canvas = image.canvas();
    const uint64_t planeSize = uint64_t{image.width()} * image.height();
    const bool grey = image.format().bitsPerPixel == 8;
    // Pixels the canvas has for each plane; past them a plane holds white (a grey
    // page) or 0.
    const uint64_t pixels = grey ? std::min<uint64_t>(planeSize, canvas.size())
                                 : std::min<uint64_t>(canvas.size() / 3, planeSize);
    const uint8_t beyond = grey ? 255 : 0;
    while (count > 0) {
        const uint64_t plane = planeSize == 0 ? 3 : start / planeSize;
        const uint64_t first = planeSize == 0 ? 0 : start % planeSize;
        const uint64_t inPlane = plane < 3 ? std::min<uint64_t>(count, planeSize - first) : count;
        const uint64_t fromCanvas =
            plane < 3 && first < pixels ? std::min<uint64_t>(inPlane, pixels - first) : 0;
        if (fromCanvas == 0) {
            // Nothing to read: the canvas may have no memory at all.
        } else if (grey) {
            std::memcpy(out, canvas.data() + first, fromCanvas);
        } else {
            vrk::GatherChannel(canvas.data() + 3 * first, static_cast<size_t>(fromCanvas),
                               int(2 - plane), out);
        }
        std::memset(out + fromCanvas, beyond, inPlane - fromCanvas);
        out += inPlane;
        start += inPlane;
        count -= inPlane;
    }
}

void RenderPipeline::sendPageImage(const QXImage& image) {
    // The planes the job takes, band by band as the builder asks for them: the
    // same bytes SplitPlanes gives, without a third page-sized buffer.
    const uint64_t planeSize = uint64_t{image.width()} * image.height();
    const uint64_t total = image.format().bitsPerPixel == 8 ? 3 * planeSize : image.canvas().size();
    const uint64_t sentPlane = uint64_t{m_sentWidth} * m_sentHeight;
    // A page that came from its bands as planes is sent as it is.
    const bool planar = image.format().code == kImagePlanarB && image.format().bitsPerPixel == 24 &&
                        total == 3 * planeSize;
    if (sentPlane == 0 || total < 3 * sentPlane) {
        // The builder refuses these; let it say so in its own words.
        if (planar) {
            m_builder->sendImageBuffer(image.canvas().data(), image.canvas().size());
            return;
        }
        std::vector<uint8_t> planes;
        SplitPlanes(image, planes);
        m_builder->sendImageBuffer(planes.data(), planes.size());
        return;
    }
    uint32_t lineCount = 0, lineOffset = 0;
    int32_t plane = 0;
    bool done = false;
    m_builder->sendBand(nullptr, 0, plane, lineCount, lineOffset, done);
    while (!done) {
        const uint64_t start =
            uint64_t(std::max(plane, 0)) * sentPlane + uint64_t{lineOffset} * m_sentWidth;
        if (planar) {
            m_builder->sendBand(image.canvas().data() + start, static_cast<size_t>(total - start),
                                plane, lineCount, lineOffset, done);
            continue;
        }
        const size_t wanted = static_cast<size_t>(
            std::min<uint64_t>(uint64_t{lineCount} * m_sentWidth, total - start));
        if (m_planeBand.size() < std::max<size_t>(wanted, 1)) {
            m_planeBand.resize(std::max<size_t>(wanted, 1));
        }
        gatherPlanes(image, start, wanted, m_planeBand.data());
        m_builder->sendBand(m_planeBand.data(), static_cast<size_t>(total - start), plane,
                            lineCount, lineOffset, done);
    }
}

}  // namespace qxrender
