#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "driver/render/tests/support/DeviceResets.h"
#include "platform/unidrv/UnidrvHarness.h"

using namespace qxrender::testsupport;

namespace {

const GUID kRenderClass = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The case printed by the plug-in DLL as the Unidrv core drives a document whose
// DEVMODE changes between pages: ResetDC enables a device for the changed
// DEVMODE and OEMResetPDEV hands the document over; held against each device's
// pages printed alone.
std::string PrintThroughTheDll(const ResetCase& c, ResetExpectations& expectations) {
    unidrv::PluginHarness harness(L"" QXM410_GDI_PATH, kRenderClass);
    if (harness.check() != S_OK) return "the plug-in did not load";
    bool refused = false;
    int refusedPage = -1;
    std::string error;
    bool first = true;
    for (const ResetSegment& segment : SegmentsOf(c)) {
        const Document& doc = *segment.device;
        harness.options()["PaperSize"] = doc.paper;
        ApplySettings(doc,
                      *reinterpret_cast<qxrender::OemDevMode*>(harness.privateDevMode().data()));
        DEVMODEW& settings = harness.publicDevMode();
        settings.dmCopies = doc.copies;
        settings.dmOrientation = doc.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        settings.dmColor = DMCOLOR_COLOR;
        const unidrv::DeviceGeometry geometry{doc.horzRes, doc.vertRes,    doc.offsetX,
                                              doc.offsetY, doc.paperWidth, doc.paperHeight,
                                              doc.bits};
        if (first) {
            if (harness.enablePDEV(geometry) != S_OK) return "the device was not enabled";
            if (!harness.startDoc()) return "DrvStartDoc failed";
            first = false;
        } else if (harness.resetPDEV(geometry) != S_OK) {
            return "the device reset failed";
        }
        for (int page = segment.first; page < segment.first + segment.count && !refused; ++page) {
            const bool printed = harness.printPage(
                [&](ULONG column, ULONG row, BYTE* dot) {
                    const auto colour = PaintOf(doc, page, column, row);
                    std::memcpy(dot, colour.data(), 3);
                },
                64);
            if (!printed) {
                refused = true;
                refusedPage = page;
                error = "page " + std::to_string(page + 1) + " failed";
            }
        }
    }
    if (!harness.endDoc() && !refused) {
        refused = true;
        refusedPage = c.pages;
        error = "DrvEndDoc failed";
    }
    return DifferenceOf(c, expectations.of(c), refused, refusedPage, error, harness.spooled());
}

}  // namespace

// The steps that once failed the job or printed garbage, through the DLL.
TEST(DeviceResetDllTest, APaperOrPackageChangedBetweenPagesPrintsEachPageAsAlone) {
    ResetExpectations expectations;
    for (const ResetCase& c : NamedResetCases()) {
        EXPECT_EQ(PrintThroughTheDll(c, expectations), "") << c.name;
    }
}

// A seeded sample of the table of resets through the DLL (the native build runs
// it whole): three cases of each way the part goes across the reset and each
// moment of the reset. DEVICE_RESETS_SEED draws another sample.
TEST(DeviceResetDllTest, ASeededSampleOfTheTablePrintsEachPageAsAlone) {
    unsigned seed = 1812;
    if (const char* given = std::getenv("DEVICE_RESETS_SEED")) seed = unsigned(std::atoi(given));
    std::printf("DEVICE_RESETS_SEED=%u\n", seed);
    std::mt19937 random(seed);
    const auto all = AllResetCases();
    // The table's rows of one format and one moment lie every tenth.
    constexpr size_t kStrata = 10;
    ResetExpectations expectations;
    for (size_t stratum = 0; stratum < kStrata; ++stratum) {
        std::uniform_int_distribution<size_t> pick(0, all.size() / kStrata - 1);
        for (int n = 0; n < 3; ++n) {
            const ResetCase& c = all[pick(random) * kStrata + stratum];
            EXPECT_EQ(PrintThroughTheDll(c, expectations), "")
                << c.name << " (DEVICE_RESETS_SEED=" << seed << ")";
        }
    }
}
