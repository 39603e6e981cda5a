#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"
#include "platform/unidrv/UnidrvHarness.h"
#include "printer-sim/JobReader.h"

using namespace qxrender::testsupport;

namespace {

const GUID kRenderClass = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The kind's document printed by the plug-in DLL as the Unidrv core drives it,
// held against what the rules give it: its sheets, or an entry point that fails.
std::string PrintThroughTheDll(const PageKind& kind) {
    unidrv::PluginHarness harness(L"" QXM410_GDI_PATH, kRenderClass);
    if (harness.check() != S_OK) return "the plug-in did not load";
    harness.options()["PaperSize"] = kind.paper;
    ApplyFormat(kind, *reinterpret_cast<qxrender::OemDevMode*>(harness.privateDevMode().data()));
    DEVMODEW& settings = harness.publicDevMode();
    settings.dmCopies = short(kind.copies);
    settings.dmOrientation = kind.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    settings.dmColor = kind.monochrome ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
    const KindGeometry g = GeometryOf(kind);
    if (harness.enablePDEV({g.horzRes, g.vertRes, g.offsetX, g.offsetY, g.paperWidth, g.paperHeight,
                            g.bitsPerPixel}) != S_OK) {
        return "the device was not enabled";
    }
    PrintOutcome outcome;
    if (!harness.startDoc()) {
        outcome.refused = outcome.refusedAtStart = true;
        outcome.error = "DrvStartDoc failed";
    }
    for (int page = 0; page < kind.pages && !outcome.refused; ++page) {
        const bool printed = harness.printPage(
            [&](ULONG column, ULONG row, BYTE* dot) {
                const auto colour = PaintOf(kind, g.horzRes, g.vertRes, page, column, row);
                std::memcpy(dot, colour.data(), 3);
            },
            64);
        if (!printed) {
            outcome.refused = true;
            outcome.error = "page " + std::to_string(page) + " failed";
        }
        if (page + 1 == kind.resetAfter && harness.resetPDEV() != S_OK) {
            return "the device reset failed";
        }
    }
    if (!outcome.refusedAtStart && !harness.endDoc() && !outcome.refused) {
        outcome.refused = true;
        outcome.error = "DrvEndDoc failed";
    }
    outcome.spooled = harness.spooled();
    return DifferenceOf(ExpectedOf(DocumentOf(kind)), outcome);
}

}  // namespace

// A sample of the table of page kinds through the DLL itself: the faults that
// once scrambled pages, and a spread of the rest.
TEST(PageKindsDllTest, SampledKindsOfPagePrintThePictureTheyWereGiven) {
    std::vector<PageKind> kinds = {
        {"5x7", false, PageFormat::kCustomPackage, false, 1, 3},
        {"8x10", true, PageFormat::kPlain, true, 1, 1},
    };
    // A custom package on a CUSTOMSIZE form wider than tall.
    PageKind wideForm{"CUSTOMSIZE", false, PageFormat::kCustomPackage, false, 1, 1};
    wideForm.formWidth = 40;
    wideForm.formHeight = 30;
    kinds.push_back(wideForm);
    const auto all = AllPageKinds();
    for (size_t i = 5; i < all.size(); i += 23) kinds.push_back(all[i]);
    for (const PageKind& kind : kinds) {
        EXPECT_EQ(PrintThroughTheDll(kind), "") << kind.name();
    }
}
