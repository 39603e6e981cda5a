// The photos the rendering plug-in places on a sheet for a private DEVMODE part,
// worked out by its own layout code: outside package mode the page itself; in
// package mode the package's holes that its repeat layout keeps on the page
// upright as its form is (page width and height as given), in the order they
// are drawn.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/render/CPrinter.h"
#include "driver/render/PageLayout.h"

namespace qxrender::testsupport {

struct Placements {
    bool package = false;
    std::vector<LayoutRect> photos;
};

inline Placements RenderedPlacements(const OemDevMode& part, uint32_t paper, uint32_t pageWidth,
                                     uint32_t pageHeight) {
    Placements placements;
    const PackagePlan plan = PlanPackage(
        part, paper, {static_cast<int32_t>(pageWidth), static_cast<int32_t>(pageHeight)});
    placements.package = plan.package;
    if (!placements.package) {
        placements.photos.push_back({0, 0, pageWidth, pageHeight});
        return placements;
    }
    std::vector<LayoutRect> rects;
    for (const PlacementRect& rect : plan.placements) {
        rects.push_back({rect.x, rect.y, rect.width, rect.height});
    }
    CPrinter printer;
    printer.setPageSize(pageWidth, pageHeight);
    try {
        printer.setLayout(CPrinter::kLayoutRepeat, rects, 1);
    } catch (CPrinter::ExceptionEnum) {
        return placements;  // no hole on the page: a white sheet
    }
    placements.photos = printer.layoutRects();
    return placements;
}

}  // namespace qxrender::testsupport
