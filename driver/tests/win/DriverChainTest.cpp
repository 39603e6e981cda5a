// A page printed the way a user prints it: rendered by QXM410_gdi.dll under the
// Unidrv harness (bands with DWORD-aligned rows), the spooled job played through
// QXM410LM.dll by the spooler harness in spooler-sized pieces, and printed by the
// simulated printer behind the port. Each printed picture is compared pixel by
// pixel with the picture the paper, layout and package numbers call for,
// computed here from those numbers alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/langmon/tests/win/support/MonitorTestSetup.h"
#include "driver/render/OemDevMode.h"
#include "platform/spooler/SpoolerHarness.h"
#include "platform/unidrv/UnidrvHarness.h"
#include "printer-sim/SimulatedPrinter.h"

namespace {

using Rgb = std::array<uint8_t, 3>;
using Content = std::function<Rgb(uint32_t column, uint32_t row)>;

const GUID kRenderClass = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
using langmontest::besideThisProgram;
using langmontest::kPortName;
using langmontest::kPrinterName;
using langmontest::LoadedMonitor;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{230, 20, 40};
constexpr Rgb kGreen{10, 180, 60};
// What the spooler hands the port monitor per WritePort.
constexpr DWORD kSpoolerPiece = 4096;

// A printed picture: width x height dots of red, green, blue.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t copies = 1;
    std::vector<uint8_t> rgb;

    static Picture white(uint32_t width, uint32_t height, uint32_t copies = 1) {
        return {width, height, copies, std::vector<uint8_t>(size_t{width} * height * 3, 255)};
    }
    // Draws content dot (column, row) of a w x h rectangle at (x, y).
    void draw(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              const std::function<Rgb(uint32_t, uint32_t)>& dot) {
        for (uint32_t row = 0; row < h; ++row) {
            for (uint32_t column = 0; column < w; ++column) {
                const Rgb c = dot(column, row);
                std::copy(c.begin(), c.end(), &rgb[(size_t{y + row} * width + x + column) * 3]);
            }
        }
    }
};

// Distinct on every page, and across rows and columns, so that a shifted,
// turned or swapped picture shows.
Content pattern(uint32_t page) {
    return [page](uint32_t c, uint32_t r) {
        return Rgb{uint8_t(c * 3 + r + page * 80), uint8_t((r * 7) ^ c), uint8_t(c + 2 * r + page)};
    };
}

// A w x h block at (x, y) on a white page: red above, green below its middle.
Content block(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return [=](uint32_t c, uint32_t r) {
        if (c < x || c >= x + w || r < y || r >= y + h) return kWhite;
        return r - y < h / 2 ? kRed : kGreen;
    };
}

// A hole filled with the block scaled to fit it exactly.
std::function<Rgb(uint32_t, uint32_t)> blockInHole(uint32_t holeHeight) {
    return [holeHeight](uint32_t, uint32_t r) { return r < holeHeight / 2 ? kRed : kGreen; };
}

struct Hole {
    uint32_t x, y, width, height;
};

// One case of the table.
struct ChainCase {
    const char* what;
    const char* paper;   // "PaperSize" keyword
    const char* ribbon;  // "RibbonType" keyword
    unidrv::DeviceGeometry device;
    short orientation = DMORIENT_PORTRAIT;
    short copies = 1;
    std::vector<Content> pages;
    int package = -1;              // built-in package index, -1: normal print
    uint16_t installedRibbon = 3;  // the printer's ribbon (and media) code
    uint16_t changedRibbon = 0;    // loaded during the first hold, 0: none
    // What comes out of the printer, in order (made only when the case runs).
    std::function<std::vector<Picture>()> expected;
};

// The printable area inset by the margins on a paper of w x h dots.
unidrv::DeviceGeometry inset(LONG paperWidth, LONG paperHeight, LONG marginX, LONG marginY) {
    unidrv::DeviceGeometry g;
    g.paperWidth = paperWidth;
    g.paperHeight = paperHeight;
    g.offsetX = marginX;
    g.offsetY = marginY;
    g.horzRes = ULONG(paperWidth - 2 * marginX);
    g.vertRes = ULONG(paperHeight - 2 * marginY);
    return g;
}

// A single page as printed without turning: the printable area at its offset.
Picture flat(const unidrv::DeviceGeometry& g, const Content& content, uint32_t copies = 1) {
    Picture page = Picture::white(uint32_t(g.paperWidth), uint32_t(g.paperHeight), copies);
    page.draw(uint32_t(g.offsetX), uint32_t(g.offsetY), g.horzRes, g.vertRes, content);
    return page;
}

// A landscape page on portrait paper: turned a quarter clockwise, offsets,
// sizes and paper swapped.
Picture turned(const unidrv::DeviceGeometry& g, const Content& content) {
    Picture page = Picture::white(uint32_t(g.paperHeight), uint32_t(g.paperWidth));
    page.draw(uint32_t(g.offsetY), uint32_t(g.offsetX), g.vertRes, g.horzRes,
              [&](uint32_t x, uint32_t y) { return content(y, g.vertRes - 1 - x); });
    return page;
}

// Two pages on one sheet of twice the page's height: the later page in the
// first half, the earlier one below it (12 dots up when the page has a top margin).
Picture twoUpSheet(const unidrv::DeviceGeometry& g, const Content& earlier, const Content& later) {
    const auto pageHeight = uint32_t(g.paperHeight);
    Picture sheet = Picture::white(uint32_t(g.paperWidth), 2 * pageHeight);
    const uint32_t y = uint32_t(g.offsetY);
    sheet.draw(uint32_t(g.offsetX), y, g.horzRes, g.vertRes, later);
    sheet.draw(uint32_t(g.offsetX), y != 0 ? pageHeight + y - 12 : pageHeight, g.horzRes, g.vertRes,
               earlier);
    return sheet;
}

// A package: the full paper, every hole filled with the content block.
Picture package(const unidrv::DeviceGeometry& g, const std::vector<Hole>& holes) {
    Picture page = Picture::white(uint32_t(g.paperWidth), uint32_t(g.paperHeight));
    for (const Hole& h : holes) page.draw(h.x, h.y, h.width, h.height, blockInHole(h.height));
    return page;
}

std::vector<ChainCase> chainCases() {
    std::vector<ChainCase> cases;
    // Papers in 300-dpi dots.
    const unidrv::DeviceGeometry inset8x12 = inset(2464, 3624, 21, 36);  // odd row bytes
    const unidrv::DeviceGeometry full8x12 = inset(2464, 3624, 0, 0);
    const unidrv::DeviceGeometry full8x10 = inset(2464, 3024, 0, 0);
    const unidrv::DeviceGeometry landscape8x10 = inset(3024, 2464, 36, 24);
    const unidrv::DeviceGeometry landscape5x7 = inset(2164, 1512, 25, 30);
    const unidrv::DeviceGeometry letter = inset(2550, 3300, 75, 75);

    cases.push_back({"8x12 inset",
                     "8x12",
                     "Glossy",
                     inset8x12,
                     DMORIENT_PORTRAIT,
                     1,
                     {pattern(0)},
                     -1,
                     3,
                     0,
                     [=] { return std::vector<Picture>{flat(inset8x12, pattern(0))}; }});
    cases.push_back({"8x12 full size",
                     "8x12",
                     "Glossy",
                     full8x12,
                     DMORIENT_PORTRAIT,
                     1,
                     {pattern(1)},
                     -1,
                     3,
                     0,
                     [=] { return std::vector<Picture>{flat(full8x12, pattern(1))}; }});
    cases.push_back({"8x10 full bleed at real size",
                     "8x10",
                     "Glossy",
                     full8x10,
                     DMORIENT_PORTRAIT,
                     1,
                     {pattern(2)},
                     -1,
                     1,
                     0,
                     [=] { return std::vector<Picture>{flat(full8x10, pattern(2))}; }});
    cases.push_back({"landscape on 8x10, turned",
                     "8x10",
                     "Glossy",
                     landscape8x10,
                     DMORIENT_LANDSCAPE,
                     1,
                     {pattern(3)},
                     -1,
                     1,
                     0,
                     [=] { return std::vector<Picture>{turned(landscape8x10, pattern(3))}; }});
    cases.push_back(
        {"two 5x7 pages on one sheet",
         "5x7",
         "Glossy",
         landscape5x7,
         DMORIENT_LANDSCAPE,
         1,
         {pattern(4), pattern(5)},
         -1,
         1,
         0,
         [=] { return std::vector<Picture>{twoUpSheet(landscape5x7, pattern(4), pattern(5))}; }});
    cases.push_back({"copies 3",
                     "8x12",
                     "Glossy",
                     inset8x12,
                     DMORIENT_PORTRAIT,
                     3,
                     {pattern(6)},
                     -1,
                     3,
                     0,
                     [=] { return std::vector<Picture>{flat(inset8x12, pattern(6), 3)}; }});
    // "6 x 8s" on 8x12: two 2400 x 1800 holes; a 400 x 300 block fills each at six times.
    cases.push_back({"package 6 x 8s on 8x12",
                     "8x12",
                     "Glossy",
                     inset8x12,
                     DMORIENT_PORTRAIT,
                     1,
                     {block(500, 700, 400, 300)},
                     9,
                     3,
                     0,
                     [=] {
                         return std::vector<Picture>{
                             package(full8x12, {{32, 12, 2400, 1800}, {32, 1812, 2400, 1800}})};
                     }});
    // "4 x 6s" on LETTER: two 1800 x 1200 holes; a 300 x 200 block at six times.
    cases.push_back({"package 4 x 6s on LETTER",
                     "LETTER",
                     "Glossy",
                     letter,
                     DMORIENT_PORTRAIT,
                     1,
                     {block(900, 1300, 300, 200)},
                     4,
                     1,
                     0,
                     [=] {
                         return std::vector<Picture>{
                             package(inset(2550, 3300, 0, 0),
                                     {{332, 297, 1800, 1200}, {332, 1527, 1800, 1200}})};
                     }});
    cases.push_back({"Matte page held against ribbon 3",
                     "8x12",
                     "Matte",
                     inset8x12,
                     DMORIENT_PORTRAIT,
                     1,
                     {pattern(7)},
                     -1,
                     3,
                     4,
                     [=] { return std::vector<Picture>{flat(inset8x12, pattern(7))}; }});
    return cases;
}

// The rendering plug-in's output for the case's pages.
std::vector<uint8_t> render(const ChainCase& c) {
    unidrv::PluginHarness harness(besideThisProgram(L"QXM410_gdi.dll").c_str(), kRenderClass);
    EXPECT_EQ(harness.check(), S_OK);
    if (harness.check() != S_OK) return {};
    harness.options() = {{"PaperSize", c.paper},
                         {"RibbonType", c.ribbon},
                         {"Lamguard", "OFF"},
                         {"BisectPage", "OFF"},
                         {"Sharpen", "OFF"}};
    harness.publicDevMode().dmCopies = c.copies;
    harness.publicDevMode().dmOrientation = c.orientation;
    if (c.package >= 0) {
        std::vector<BYTE> edited = harness.privateDevMode();
        auto* settings = reinterpret_cast<qxrender::OemDevMode*>(edited.data());
        settings->printFormat = qxrender::kPrintFormatPackage;
        settings->packageIndex = int16_t(c.package);
        EXPECT_EQ(harness.mergePrivateDevMode(edited), S_OK);
    }
    EXPECT_EQ(harness.enablePDEV(c.device), S_OK);
    EXPECT_TRUE(harness.startDoc());
    for (const Content& content : c.pages) {
        EXPECT_TRUE(harness.printPage(
            [&](ULONG column, ULONG row, BYTE* dot) {
                const Rgb colour = content(column, row);
                std::copy(colour.begin(), colour.end(), dot);
            },
            100));
    }
    EXPECT_TRUE(harness.endDoc());
    return harness.spooled();
}

class DriverChainTest : public ::testing::TestWithParam<size_t> {
  protected:
    static void SetUpTestSuite() { LoadedMonitor::load(); }
    static void TearDownTestSuite() { LoadedMonitor::unload(); }
};

TEST_P(DriverChainTest, ThePrintedPictureIsTheOneTheLayoutCallsFor) {
    const ChainCase c = chainCases()[GetParam()];
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> spooled = render(c);
    ASSERT_FALSE(spooled.empty());

    langmontest::resetSpooler();
    printersim::PrinterConfig config;
    config.ribbonCode = c.installedRibbon;
    config.mediaCode = c.installedRibbon;
    // Printing takes time, so the received job can be looked at before it prints.
    config.phaseMillis = 1;
    printersim::SimulatedPrinter printer(config);
    const auto device = langmontest::plugIn(printer);
    size_t holds = 0;
    spooler::VirtualClock::instance().onSleep([&](DWORD milliseconds) {
        if (milliseconds == 5000 && ++holds == 1 && c.changedRibbon != 0) {
            printer.setInstalledMedia(c.changedRibbon, c.changedRibbon);
        }
    });

    const MONITOR& entries = LoadedMonitor::entries();
    HANDLE port = nullptr;
    ASSERT_TRUE(langmontest::openPort(kPortName, port, spooler::PortMonitor::instance().table()));
    const DWORD jobId = spooler::JobTable::instance().addJob(kPrinterName, L"chain");
    spooler::DocumentOptions options;
    options.pieceSize = kSpoolerPiece;
    const spooler::DocumentResult result =
        spooler::playDocument(entries, port, kPrinterName, jobId, spooled, options);
    spooler::VirtualClock::instance().onSleep(nullptr);
    EXPECT_TRUE(entries.pfnClosePort(port));
    EXPECT_TRUE(result.started) << result.startError;
    EXPECT_TRUE(result.written) << result.writeError;
    EXPECT_TRUE(result.ended) << result.endError;
    EXPECT_EQ(result.bytesTaken, spooled.size());
    EXPECT_EQ(holds > 0, c.changedRibbon != 0);

    // The printer received exactly what was spooled.
    const printersim::Job* received = printer.findJob(1);
    ASSERT_NE(received, nullptr);
    EXPECT_TRUE(received->closed);
    EXPECT_TRUE(received->data == spooled)
        << received->data.size() << " bytes received, " << spooled.size() << " spooled";

    printer.advance(1000000);
    const std::vector<Picture> expected = c.expected();
    ASSERT_EQ(printer.printedPages().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const printersim::PrintedPage& got = printer.printedPages()[i].page;
        const Picture& want = expected[i];
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_EQ(got.copies, want.copies);
        size_t wrong = 0, first = got.rgb.size();
        for (size_t at = 0; at < got.rgb.size(); ++at) {
            if (got.rgb[at] != want.rgb[at]) {
                ++wrong;
                first = std::min(first, at);
            }
        }
        EXPECT_EQ(wrong, 0u) << "first wrong dot at column " << first / 3 % want.width << ", row "
                             << first / 3 / want.width;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverChainTest, ::testing::Range<size_t>(0, chainCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = chainCases()[info.param].what;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
