// The table of package cases through the Packages page: what the page shows for
// each (picture, list, error text), what its OK asks and stores, and the photos
// the rendering plug-in places after the core's merge, with the sheet opened
// before printing and without.

#include <string>
#include <vector>

#include "driver/render/tests/support/PackageCases.h"
#include "driver/ui/tests/driven/FormAnswer.h"
#include "driver/ui/tests/driven/SheetUser.h"

namespace uidriven {
namespace {

using qxrender::testsupport::AllPackageCases;
using qxrender::testsupport::CaseOutcome;
using qxrender::testsupport::CustomFiles;
using qxrender::testsupport::PackageCase;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The private part as a stored document holds it for the case.
void StoreCase(const PackageCase& c, OemDevMode& dm) {
    dm.printFormat =
        c.format.package ? qxrender::kPrintFormatPackage : qxrender::kPrintFormatNormal;
    dm.packageIndex = 0;
    dm.customPackage = 0;
    dm.customPackagePath[0] = 0;
    dm.holeCount = 0;
    if (c.format.file >= 0) {
        const auto& file = CustomFiles()[static_cast<size_t>(c.format.file)];
        const std::wstring path = L"C:\\packages\\" + Wide(file.name);
        std::copy(path.begin(), path.end() + 1, reinterpret_cast<wchar_t*>(dm.customPackagePath));
        dm.holeCount = static_cast<int16_t>(file.holes.size());
        for (size_t i = 0; i < file.holes.size(); ++i) {
            const auto& h = file.holes[i];
            dm.holes[i] = {h.x, h.y, h.width, h.height};
        }
        dm.packageIndex = kCustomIndex;
        dm.customPackage = 1;
    } else if (c.format.builtIn >= 0) {
        dm.packageIndex = static_cast<int16_t>(c.format.builtIn);
    }
}

std::vector<OemHole> PhotosOf(const CaseOutcome& outcome) {
    std::vector<OemHole> photos;
    for (const auto& h : outcome.prints) photos.push_back({h.x, h.y, h.width, h.height});
    if (photos.empty()) photos.push_back({0, 0, outcome.page.width, outcome.page.height});
    return photos;
}

}  // namespace

// Every case of the table (a custom size's form answered as the spooler would):
// the page shows what the rules give, OK asks what they give and stores its
// fall-back, and the print, whether the sheet was opened or not, places the
// photos the page showed.
TEST_F(SheetUser, EveryPackageCaseShowsAndPrintsWhatTheRulesGive) {
    ASSERT_TRUE(FormAnswer::Install(GetModuleHandleW(L"QXM410_ui.dll")));
    size_t openings = 0;
    for (const PackageCase& c : AllPackageCases()) {
        if (!c.opened) continue;
        SCOPED_TRACE(c.name());
        std::string paper = c.paper->keyword;
        DEVMODEW& publicDm = harness.publicDevMode();
        publicDm.dmFields &= ~DM_FORMNAME;
        if (c.paper->formWidth != 0) {
            paper += " " + std::to_string(c.paper->formWidth) + "x" +
                     std::to_string(c.paper->formHeight);
            FormAnswer::Set(c.paper->formWidth, c.paper->formHeight);
            publicDm.dmFields |= DM_FORMNAME;
            wcscpy(publicDm.dmFormName, FormAnswer::kName);
        }
        const CaseOutcome outcome = qxrender::testsupport::OutcomeOf(c);
        harness.options()["PaperSize"] = c.paper->keyword;
        harness.options()["Orientation"] = c.landscape ? "LANDSCAPE_CC90" : "PORTRAIT";
        StoreCase(c, Dm());
        const std::vector<BYTE> stored = harness.privateDevMode();
        const std::vector<OemHole> photos = PhotosOf(outcome);
        const bool package = !outcome.prints.empty();

        // Printed without the sheet: the core merges what the document kept.
        const std::vector<BYTE> unopened = MergedThroughPlugin(stored);
        EXPECT_EQ(PlacementDifference(
                      PlacedBy(*reinterpret_cast<const OemDevMode*>(unopened.data()), paper),
                      photos, package),
                  "")
            << "printed without the sheet";

        // The sheet opened on the merged part, read, and closed by OK.
        harness.privateDevMode() = unopened;
        harness.clearMessageBoxes();
        ASSERT_TRUE(Open());
        ++openings;
        Do(
            "the sheet opened", [] {},
            [&] {
                ExpectPackagesPageAgrees(paper, c.landscape);
                const HWND error = Item(kPackagesPage, IDC_LAYOUT_ERROR);
                EXPECT_EQ(IsWindowVisible(error) ? WindowText(error) : L"",
                          Wide(outcome.errorText));
            },
            [this] { return PageShown(kPackagesPage); });
        Do(
            "OK clicked", [this] { Click(GetDlgItem(Sheet(), IDOK)); }, [] {},
            [this] { return Sheet() == nullptr || BoxAbove() != nullptr; });
        Do(
            "a warning answered with Enter",
            [this] {
                if (BoxAbove() != nullptr) PressKey(VK_RETURN);
            },
            [] {}, [this] { return Sheet() == nullptr; });
        Run();
        harness.closeSheet();
        if (HasFatalFailure()) return;
        std::wstring asked;
        for (const auto& box : harness.messageBoxes()) asked += box.text;
        EXPECT_EQ(asked, Wide(outcome.applyBox));
        EXPECT_EQ(Dm().printFormat, outcome.storedFormat);

        // Printed after the sheet: the core merges what the sheet stored.
        MergeKeptDevMode();
        EXPECT_EQ(PlacementDifference(PlacedBy(Dm(), paper), photos, package), "")
            << "printed after the sheet";
        harness.privateDevMode() = stored;
    }
    std::printf("%zu package cases opened in the sheet\n", openings);
}

// A stored custom package whose path came back empty or cut short still prints
// its holes: the list shows it, by a name of its own where the path gives none,
// beside the picture of those holes.
TEST_F(SheetUser, AStoredCustomPackageIsListedWhateverBecameOfItsPath) {
    const struct {
        const char* what;
        const wchar_t* path;
        const wchar_t* listed;
    } cases[] = {
        {"an empty path", L"", L"Custom package"},
        {"a path cut after a folder", L"C:\\Users\\photographer\\", L"Custom package"},
        {"a path cut in the name", L"C:\\Users\\photographer\\pa", L"pa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness.options()["PaperSize"] = "8x10";
        harness.options()["Orientation"] = "PORTRAIT";
        OemDevMode& dm = Dm();
        dm.printFormat = qxrender::kPrintFormatPackage;
        dm.packageIndex = kCustomIndex;
        dm.customPackage = 1;
        std::fill(std::begin(dm.customPackagePath), std::end(dm.customPackagePath), u'\0');
        std::copy(c.path, c.path + wcslen(c.path),
                  reinterpret_cast<wchar_t*>(dm.customPackagePath));
        dm.holeCount = 1;
        dm.holes[0] = {100, 100, 500, 700};
        MergeKeptDevMode();
        EXPECT_EQ(PlacementDifference(PlacedBy(Dm(), "8x10"), {{100, 100, 500, 700}}, true), "");
        ASSERT_TRUE(Open());
        Do(
            "the sheet opened", [] {},
            [&] {
                EXPECT_EQ(SendMessageW(List(), CB_GETCOUNT, 0, 0), 17);
                EXPECT_EQ(ListSelection(), kCustomIndex);
                EXPECT_EQ(WindowText(List()), c.listed);
                ExpectPackagesPageAgrees("8x10", false);
            },
            [this] { return PageShown(kPackagesPage); });
        Do(
            "the list dropped", [this] { Click(List()); }, [] {}, [this] { return Dropped(); });
        // A built-in package chosen: a custom package without a path is listed no
        // more, as a refresh of the page would show it.
        Do(
            "\"5 x 7s\" clicked", [this] { ClickEntry(0); },
            [&] {
                EXPECT_EQ(Dm().packageIndex, 0);
                EXPECT_EQ(SendMessageW(List(), CB_GETCOUNT, 0, 0), *c.path == 0 ? 16 : 17);
                EXPECT_EQ(ListSelection(), 0);
                ExpectPackagesPageAgrees("8x10", false);
            },
            [this] { return !Dropped(); });
        Run();
        harness.closeSheet();
    }
}

// A custom size's page is the paper the print lays the package on: a form's
// printer-area margins do not make the page smaller, and a form the spooler
// cannot read leaves the paper size the DEVMODE hands over. The page shows, and
// the print places, the same photos.
TEST_F(SheetUser, ACustomSizeShowsThePaperThePrintIsLaidOutOn) {
    ASSERT_TRUE(FormAnswer::Install(GetModuleHandleW(L"QXM410_ui.dll")));
    const struct {
        const char* what;
        int32_t formWidth, formHeight, margin;  // dots; 0 x 0: no form to read
        int16_t paperWidth, paperLength;        // the DEVMODE's, tenths of a millimetre
        const char* paper;                      // the paper the device prints on
    } cases[] = {
        // 6.35 mm in on each side: a printer area of 2325 x 2925 dots.
        {"a form with printer-area margins", 2400, 3000, 75, 0, 0, "CUSTOMSIZE 2400x3000"},
        // 5 x 7 inches handed over.
        {"an unreadable form", 0, 0, 0, 1270, 1778, "CUSTOMSIZE 1500x2100"},
    };
    // On both papers; across the printer area only; off the 5 x 7 paper.
    const OemHole holes[] = {{30, 40, 600, 800}, {100, 100, 2250, 2850}, {1000, 1500, 800, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FormAnswer::Set(c.formWidth, c.formHeight, c.margin);
        DEVMODEW& publicDm = harness.publicDevMode();
        publicDm.dmFields |= DM_FORMNAME;
        wcscpy(publicDm.dmFormName, FormAnswer::kName);
        publicDm.dmFields &= ~(DM_PAPERWIDTH | DM_PAPERLENGTH);
        if (c.paperWidth != 0) {
            publicDm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
            publicDm.dmPaperWidth = c.paperWidth;
            publicDm.dmPaperLength = c.paperLength;
        }
        harness.options()["PaperSize"] = "CUSTOMSIZE";
        harness.options()["Orientation"] = "PORTRAIT";
        OemDevMode& dm = Dm();
        dm.printFormat = qxrender::kPrintFormatPackage;
        dm.packageIndex = kCustomIndex;
        dm.customPackage = 1;
        const std::wstring path = L"C:\\packages\\margins.qpg";
        std::copy(path.begin(), path.end() + 1, reinterpret_cast<wchar_t*>(dm.customPackagePath));
        dm.holeCount = 3;
        std::copy(std::begin(holes), std::end(holes), dm.holes);
        MergeKeptDevMode();
        ASSERT_TRUE(Open());
        Do(
            "the sheet opened", [] {}, [&] { ExpectPackagesPageAgrees(c.paper, false); },
            [this] { return PageShown(kPackagesPage); });
        Run();
        harness.closeSheet();
        EXPECT_EQ(PlacementDifference(PlacedBy(Dm(), c.paper), PrintedPhotos(Dm(), c.paper), true),
                  "");
    }
    FormAnswer::Set(0, 0);
    harness.publicDevMode().dmFields &= ~(DM_FORMNAME | DM_PAPERWIDTH | DM_PAPERLENGTH);
}

}  // namespace uidriven
