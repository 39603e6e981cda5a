// Custom package files come from wherever the user browses to. What the parser
// accepts is then drawn and checked against every paper and against forms of
// any size, so the fit check sees the holes exactly as the page hands them on.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/ui/PackageFile.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkFit(qxui::PageSize page, int count, const qxrender::OemHole* holes) {
    int onPage = 0;
    for (int i = 0; i < count; ++i) {
        const qxui::HoleClass verdict = qxui::ClassifyHole(holes[i], page);
        check(verdict == qxui::HoleClass::kOnPage || verdict == qxui::HoleClass::kPartlyOff ||
              verdict == qxui::HoleClass::kOffPage);
        if (verdict == qxui::HoleClass::kOnPage) ++onPage;
    }
    const int status = qxui::CheckPackageFit(page, count, holes);
    if (onPage == 0) {
        check(status == qxui::kLayoutAllOff);
    } else {
        check(status == (onPage == count ? qxui::kLayoutFits : qxui::kLayoutSomeOff));
    }
    // What prints is the holes on the page, each where it says, or the page as
    // Normal when none is.
    static qxrender::OemDevMode part{};
    part.printFormat = qxrender::kPrintFormatPackage;
    qxrender::SetPackageIndex(part, qxrender::kCustomPackageIndex);
    part.holeCount = static_cast<int16_t>(count);
    std::copy(holes, holes + count, part.holes);
    const qxrender::PackagePlan plan =
        qxrender::PlanPackage(part, qxrender::kPaperCustomSize, page);
    check(plan.status == status && plan.package == (onPage > 0));
    check(plan.placements.size() == static_cast<size_t>(onPage));
    size_t placed = 0;
    for (int i = 0; i < count; ++i) {
        if (qxui::ClassifyHole(holes[i], page) != qxui::HoleClass::kOnPage) continue;
        const qxrender::PlacementRect& rect = plan.placements[placed++];
        check(rect.x == holes[i].x && rect.y == holes[i].y && rect.width == holes[i].width &&
              rect.height == holes[i].height);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.resize(size + 2, '\0');
    qxrender::OemHole holes[qxrender::kMaxCustomHoles];
    int16_t count = 0;
    if (qxui::ParsePackageFile(text.data(), size, &count, holes) != 0) return 0;
    check(count >= 0 && count <= qxrender::kMaxCustomHoles);

    for (uint32_t paper = 0; paper < 16; ++paper) {
        checkFit(qxui::PageSizeOfPaper(paper), count, holes);
    }
    const int32_t extremes[] = {INT32_MIN, -1, 0, 1, 25400, INT32_MAX};
    for (int32_t right : extremes) {
        for (int32_t bottom : extremes) {
            checkFit(qxui::PageSizeOfForm(right, bottom), count, holes);
        }
    }
    return 0;
}
