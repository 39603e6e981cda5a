// A document of the rule model printed through the rendering pipeline as the
// Unidrv core drives it: band surfaces of the device's depth with rows padded as
// GDI pads them, top-down or bottom-up, a page in bands or as one page surface,
// new device blocks taking the document over between pages (ResetPDEV), and
// the spooled job read back as the printer prints it.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "driver/render/tests/support/PageKinds.h"
#include "printer-sim/JobReader.h"

namespace qxrender::testsupport {

// How the Unidrv core hands the pages over.
struct BandPlan {
    int32_t rows = 64;         // of a band surface
    uint32_t extraStride = 0;  // bytes beyond the row's size rounded up to 4
    bool bottomUp = false;     // a negative stride, the first row last in memory
    // One page surface and DrvSendPage, no banding; the surface holds the rows
    // the document draws (Document::rowsDrawn).
    bool wholePage = false;
    // After the last band, DrvSendPage as well (the page is already finished).
    bool sendPageAfterBands = false;
};

struct PrintOutcome {
    // A refusal: an entry point threw. Where, and what it said.
    bool refused = false;
    bool refusedAtStart = false;
    std::string error;
    std::vector<uint8_t> spooled;
};

// The document's settings as the Unidrv core hands them to a device of its paper.
inline void ApplyDocumentSettings(const Document& doc, FakeRenderDevice& device) {
    ApplySettings(doc, device.oem);
    device.settings.copies = doc.copies;
    device.settings.orientation = doc.landscape ? kDmOrientLandscape : 1;
}

// What GDI tells of the device the document's paper gives.
inline DeviceInfo DeviceInfoOf(const Document& doc) {
    DeviceInfo info;
    info.horzRes = doc.horzRes;
    info.vertRes = doc.vertRes;
    info.bitsPerPixel = doc.bits;
    info.physOffsetX = doc.offsetX;
    info.physOffsetY = doc.offsetY;
    info.physWidth = doc.paperWidth;
    info.physHeight = doc.paperHeight;
    return info;
}

inline PrintOutcome PrintThroughThePipeline(const Document& doc, const BandPlan& plan = {}) {
    FakeRenderDevice device(doc.paper.c_str());
    ApplyDocumentSettings(doc, device);
    device.settings.color = doc.monochrome ? 1 : kDmColorColor;
    const DeviceInfo info = DeviceInfoOf(doc);

    // The surface GDI makes for the device: rows of the device's depth rounded
    // up to four bytes.
    const uint64_t rowBytes = (uint64_t{doc.horzRes} * doc.bits + 7) / 8;
    const uint64_t stride = ((rowBytes + 3) & ~uint64_t{3}) + plan.extraStride;
    const int32_t rows = plan.wholePage ? int32_t(std::min(doc.vertRes, doc.rowsDrawn)) : plan.rows;
    std::vector<uint8_t> bits(size_t(stride * uint64_t(std::max(rows, 1))));
    uint8_t* scan0 =
        plan.bottomUp && rows > 0 ? bits.data() + size_t(stride) * size_t(rows - 1) : bits.data();
    const int32_t delta = plan.bottomUp ? -int32_t(stride) : int32_t(stride);
    const BandSurface band{scan0,   uint32_t(bits.size()), delta, int32_t(doc.horzRes), rows,
                           doc.bits};
    const uint32_t dotBytes = doc.bits == 8 ? 1 : 3;
    auto paintBand = [&](int page, int32_t top) {
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* row = scan0 + ptrdiff_t(r) * delta;
            if (doc.bits != 8 && doc.bits != 24) {
                std::memset(row, 0x5A + r, size_t(rowBytes));
                continue;
            }
            for (uint32_t c = 0; c < doc.horzRes; ++c) {
                // Rows below the page are GDI's business: anything but the page.
                const auto dot = uint32_t(top + r) < doc.vertRes
                                     ? PaintOf(doc, page, c, uint32_t(top + r))
                                     : std::array<uint8_t, 3>{7, 130, 250};
                std::memcpy(row + size_t{c} * dotBytes, dot.data(), dotBytes);
            }
        }
    };

    PrintOutcome outcome;
    auto pipeline = std::make_unique<RenderPipeline>(info);
    bool started = false;
    try {
        pipeline->startDoc(device);
        started = true;
        for (int page = 0; page < doc.pages; ++page) {
            pipeline->startPage(device, band);
            if (plan.wholePage) {
                paintBand(page, 0);
                pipeline->sendPage(device, band);
            } else {
                int32_t x = 0, y = 0;
                RenderPipeline::startBanding(x, y);
                while (x != -1) {
                    paintBand(page, y);
                    pipeline->nextBand(device, band, x, y);
                }
                if (plan.sendPageAfterBands) pipeline->sendPage(device, band);
            }
            for (int after : doc.resetsAfter) {
                if (after != page + 1) continue;
                // ResetPDEV: the new block carries the document on, the old one
                // goes without touching it.
                auto fresh = std::make_unique<RenderPipeline>(info);
                fresh->takeDocumentFrom(*pipeline);
                pipeline = std::move(fresh);
            }
        }
        pipeline->endDoc(device);
    } catch (const std::bad_alloc&) {
        // Not a refusal: memory asked for before anything checked the size.
        outcome.error = "std::bad_alloc";
        try {
            pipeline->abandonDoc();
        } catch (...) {
        }
        outcome.spooled = std::move(device.spooled);
        return outcome;
    } catch (const std::exception& e) {
        outcome.refused = true;
        outcome.refusedAtStart = !started;
        outcome.error = e.what();
        try {
            pipeline->abandonDoc();
        } catch (...) {
        }
    }
    outcome.spooled = std::move(device.spooled);
    return outcome;
}

// How far what was printed is from what the rules give; empty when it is the same.
inline std::string DifferenceOf(const Expectation& expected, const PrintOutcome& printed) {
    switch (expected.outcome) {
        case Expectation::kRefusedAtStart:
            if (!printed.refusedAtStart) {
                return "expected refused when the document starts (" + expected.why + "), " +
                       (printed.refused         ? "refused later: " + printed.error
                        : printed.error.empty() ? "but it was printed"
                                                : "ended in " + printed.error);
            }
            if (!printed.spooled.empty()) return "refused when it started, but spooled bytes";
            return "";
        case Expectation::kRefused:
            if (!printed.refused) {
                return "expected refused (" + expected.why + "), " +
                       (printed.error.empty() ? "but it was printed" : "ended in " + printed.error);
            }
            return "";
        case Expectation::kPrints:
            break;
    }
    if (printed.refused || !printed.error.empty()) return "refused: " + printed.error;
    return DifferenceOf(expected.pages, printersim::readJob(printed.spooled));
}

}  // namespace qxrender::testsupport
