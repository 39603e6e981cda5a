// The document pages driven by keys and clicks: the package list closed every
// way, the Packages picture whenever the page shows, the Adjust Color edits.
#include <cstdio>
#include <fstream>
#include <string>

#include "driver/ui/tests/driven/SheetUser.h"
#include "vrk/tests/support/win/ListEndings.h"

namespace {

using namespace uidriven;

std::wstring TempFile(const wchar_t* name, const std::string& text) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + name;
    std::ofstream(path.c_str(), std::ios::binary).write(text.data(), text.size());
    return path;
}

// One hole on an 8x10 page and one partly off its right edge.
constexpr const char* kPartlyOffFile =
    "Type: QPKG\r\nVersion: 1.0\r\n100,100,800,1000\r\n2000,1500,600,800\r\n";

class PackageListTest : public SheetUser {
  protected:
    // Browse, the file's path typed into the open-file dialog and Enter.
    void BrowseTo(const std::wstring& path) {
        Do(
            "Browse clicked", [this] { Click(Item(kPackagesPage, IDC_BROWSE)); }, [] {},
            [this] { return BoxAbove() != nullptr; });
        Do(
            "the path typed, Enter",
            [path] {
                TypeChars(path);
                PressKey(VK_RETURN);
            },
            [] {}, [this] { return BoxAbove() == nullptr; });
    }
};

// Every way a visit to the package list ends, from a built-in package and from a
// loaded custom file: dropped and browsed by two arrows (which change nothing),
// then closed (Escape or a click elsewhere shows the DEVMODE's package again; Enter,
// a click on the entry, F4 and Alt+Up/Down take the entry); or a key or the wheel on
// the closed list, which takes the entry it moves to. After each the list, the
// picture and the DEVMODE agree, and OK keeps what the page shows.
TEST_F(PackageListTest, EveryEndingOfAVisitTakesWhatItChose) {
    const std::wstring file = TempFile(L"partly-off.qpg", kPartlyOffFile);
    for (const bool custom : {false, true}) {
        for (const ListEnding ending : kAllListEndings) {
            SCOPED_TRACE(std::string(custom ? "from the custom file, " : "from a built-in, ") +
                         vrk::testsupport::Describe(ending));
            devMode().printFormat = qxrender::kPrintFormatNormal;
            devMode().packageIndex = 0;
            devMode().customPackage = 0;
            std::fill(std::begin(devMode().customPackagePath),
                      std::end(devMode().customPackagePath), u'\0');
            devMode().holeCount = 0;
            harness.clearMessageBoxes();
            ASSERT_TRUE(Open());
            Do(
                "Package clicked", [this] { Click(Item(kPackagesPage, IDC_FORMAT_PACKAGE)); },
                [this] {
                    EXPECT_EQ(Dm().printFormat, qxrender::kPrintFormatPackage);
                    EXPECT_EQ(WindowText(List()), L"5 x 7s");
                    ExpectPackagesPageAgrees("8x10", false);
                });
            if (custom) {
                BrowseTo(file);
                steps.Then("the file loaded", [this] {
                    EXPECT_EQ(Dm().packageIndex, kCustomIndex);
                    ExpectPackagesPageAgrees("8x10", false);
                });
            }
            const int start = custom ? kCustomIndex : 0;
            const int count = custom ? 17 : 16;
            // The entries a page of the dropped list holds, and the one entry whose
            // name starts with W.
            int page = 1;
            const int wallets = 8;
            int expected = start;
            if (DropsFirst(ending)) {
                const int browsed = custom ? kCustomIndex - 2 : 2;
                Do(
                    "the list clicked open", [this] { Click(List()); }, [] {},
                    [this] { return Dropped(); });
                Do(
                    "two arrows",
                    [custom] {
                        PressKey(custom ? VK_UP : VK_DOWN);
                        PressKey(custom ? VK_UP : VK_DOWN);
                    },
                    [this, start, browsed] {
                        EXPECT_TRUE(Dropped());
                        EXPECT_EQ(Highlighted(), browsed);
                        EXPECT_EQ(Dm().packageIndex, start);
                        EXPECT_EQ(Dm().customPackage, start == kCustomIndex ? 1 : 0);
                    },
                    [this, browsed] { return Highlighted() == browsed; });
                expected = Chooses(ending) ? browsed : start;
                Do(
                    "the list closed",
                    [this, ending, browsed] {
                        SendListEnding(ending, List(), browsed, Page(kPackagesPage));
                    },
                    [] {}, [this] { return !Dropped(); });
            } else {
                // The focus to the closed list as a user gives it: the list opened by a
                // click and closed with Escape.
                Do(
                    "the list clicked open and closed with Escape",
                    [this] {
                        Click(List());
                        PressKey(VK_ESCAPE);
                    },
                    [this, &page] {
                        RECT client{};
                        GetClientRect(DroppedList(), &client);
                        const int height =
                            static_cast<int>(SendMessageW(DroppedList(), LB_GETITEMHEIGHT, 0, 0));
                        page = height > 0 ? client.bottom / height : 1;
                        EXPECT_EQ(GetFocus(), List());
                    },
                    [this] { return !Dropped() && GetFocus() == List(); });
                steps.Then("the key or the wheel",
                           [this, ending] { SendListEnding(ending, List(), 0, nullptr, 'W'); });
                // Read back below, once its target is known.
            }
            Do(
                "read back", [] {},
                [this, ending, start, count, &page, &expected] {
                    if (!DropsFirst(ending)) {
                        expected = ClosedListTarget(ending, start, count, page, wallets);
                    }
                    EXPECT_FALSE(Dropped());
                    EXPECT_EQ(Dm().packageIndex, expected);
                    ExpectPackagesPageAgrees("8x10", false);
                },
                [this, ending, start, count, &page] {
                    const int target = DropsFirst(ending)
                                           ? -1
                                           : ClosedListTarget(ending, start, count, page, wallets);
                    return !Dropped() && (target < 0 || ListSelection() == target);
                });
            // OK; the partly-off file's holes, and a built-in with no holes on 8x10,
            // are confirmed with OK in the warning.
            Do(
                "OK clicked", [this] { Click(GetDlgItem(Sheet(), IDOK)); }, [] {},
                [this] { return Sheet() == nullptr || BoxAbove() != nullptr; });
            Do(
                "a warning answered with Enter",
                [this] {
                    if (BoxAbove() != nullptr) PressKey(VK_RETURN);
                },
                [this, &expected] {
                    EXPECT_EQ(Sheet(), nullptr);
                    const bool empty =
                        expected != kCustomIndex &&
                        qxrender::testsupport::BuiltInPackageHoles("8x10", expected).empty();
                    EXPECT_EQ(Dm().printFormat,
                              empty ? qxrender::kPrintFormatNormal : qxrender::kPrintFormatPackage);
                    EXPECT_EQ(Dm().packageIndex, expected);
                    EXPECT_EQ(Dm().customPackage, expected == kCustomIndex ? 1 : 0);
                    EXPECT_FALSE(harness.results().empty());
                },
                [this] { return Sheet() == nullptr; });
            Run();
            harness.closeSheet();
            if (HasFatalFailure()) return;
        }
    }
    DeleteFileW(file.c_str());
}

// The photos of the built-in packages used below on an 8x10 sheet, from the
// package list, and of the one custom hole.
std::vector<OemHole> HolesOf8x10(int package) {
    std::vector<OemHole> holes;
    for (const auto& h : qxrender::testsupport::BuiltInPackageHoles("8x10", package)) {
        holes.push_back({h.x, h.y, h.width, h.height});
    }
    return holes;
}
const std::vector<OemHole> kFiveBySevens = HolesOf8x10(0);
const std::vector<OemHole> kFiveBySevenAndWallets = HolesOf8x10(1);
const std::vector<OemHole> kWallets = HolesOf8x10(8);
const std::vector<OemHole> kOneHole = {{100, 100, 800, 1000}};
const std::vector<OemHole> kWholePage = {{0, 0, 2464, 3024}};

constexpr const char* kOneHoleFile = "Type: QPKG\r\nVersion: 1.0\r\n100,100,800,1000\r\n";
constexpr const char* kAllOffFile = "Type: QPKG\r\nVersion: 1.0\r\n3000,100,500,500\r\n";

// Each way to a package state, the state checked three ways from the one DEVMODE:
// what the page shows (radios, list, picture), the DEVMODE's bytes, and the photos
// the rendering plug-in places on the sheet for it.
class PackageRoutesTest : public PackageListTest {
  protected:
    struct Route {
        const char* name;
        std::function<void()> setUp;  // the DEVMODE the core keeps
        std::function<void()> steps;
        int32_t format;
        int16_t index;
        uint8_t byte;
        int16_t holes;
        const wchar_t* listed;  // null: Normal, the list empty
        std::vector<OemHole> photos;
    };

    void ClickFormat(bool package) {
        Do(std::string(package ? "Package" : "Normal") + " clicked", [this, package] {
            Click(Item(kPackagesPage, package ? IDC_FORMAT_PACKAGE : IDC_FORMAT_NORMAL));
        });
    }
    void OpenSheet() {
        Do(
            "the sheet opened", [this] { ASSERT_TRUE(Open()); }, [] {},
            [this] { return PageShown(kPackagesPage); });
    }
    // The sheet ended by OK, its warning (if any) answered with OK, then opened
    // again as the core opens it: the kept DEVMODE merged into a fresh one.
    void OkThenReopen(bool warned) {
        Do(
            "OK clicked", [this] { Click(GetDlgItem(Sheet(), IDOK)); }, [] {},
            [this] { return Sheet() == nullptr || BoxAbove() != nullptr; });
        if (warned) {
            Do(
                "the warning answered with Enter", [] { PressKey(VK_RETURN); }, [] {},
                [this] { return Sheet() == nullptr; });
        }
        OpenKept();
    }
    void OpenKept() {
        Do(
            "opened through the core's merge",
            [this] {
                ASSERT_EQ(Sheet(), nullptr);
                MergeKeptDevMode();
                ASSERT_TRUE(Open());
            },
            [] {}, [this] { return PageShown(kPackagesPage); });
    }

    void CheckRoute(const Route& r) {
        const OemDevMode& dm = Dm();
        ASSERT_NE(Sheet(), nullptr);
        // The DEVMODE.
        EXPECT_EQ(dm.printFormat, r.format);
        EXPECT_EQ(dm.packageIndex, r.index);
        EXPECT_EQ(dm.customPackage, r.byte);
        EXPECT_EQ(dm.holeCount, r.holes);
        // The page.
        const HWND page = Page(kPackagesPage);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FORMAT_PACKAGE),
                  r.listed != nullptr ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FORMAT_NORMAL),
                  r.listed != nullptr ? BST_UNCHECKED : BST_CHECKED);
        if (r.listed != nullptr) {
            EXPECT_EQ(WindowText(List()), r.listed);
        } else {
            EXPECT_EQ(SendMessageW(List(), CB_GETCOUNT, 0, 0), 0);
        }
        ExpectPackagesPageAgrees("8x10", false);
        // The sheet the rendering plug-in prints for it.
        EXPECT_EQ(PlacementDifference(PlacedBy(dm, "8x10"), r.photos, r.listed != nullptr), "");
    }
};

TEST_F(PackageRoutesTest, EveryRouteShowsWhatPrints) {
    const std::wstring oneHole = TempFile(L"one-hole.qpg", kOneHoleFile);
    const std::wstring allOff = TempFile(L"all-off.qpg", kAllOffFile);
    const auto defaults = [] {};
    const auto stored = [this](int32_t format, int16_t index, uint8_t byte, int16_t holes) {
        return [=, this] {
            OemDevMode& dm = Dm();
            dm.printFormat = format;
            dm.packageIndex = index;
            dm.customPackage = byte;
            const wchar_t path[] = L"C:\\packages\\one-hole.qpg";
            std::copy(std::begin(path), std::end(path), dm.customPackagePath);
            dm.holeCount = holes;
            std::copy(kOneHole.begin(), kOneHole.end(), dm.holes);
        };
    };
    const std::vector<Route> routes = {
        {"the Package radio", defaults,
         [this] {
             OpenSheet();
             ClickFormat(true);
         },
         qxrender::kPrintFormatPackage, 0, 0, 0, L"5 x 7s", kFiveBySevens},
        {"the list", defaults,
         [this] {
             OpenSheet();
             ClickFormat(true);
             Do(
                 "the list clicked open, closed with Escape",
                 [this] {
                     Click(List());
                     PressKey(VK_ESCAPE);
                 },
                 [] {}, [this] { return !Dropped(); });
             Do("Down on the closed list", [] { PressKey(VK_DOWN); });
         },
         qxrender::kPrintFormatPackage, 1, 0, 0, L"5 x 7 and Wallets", kFiveBySevenAndWallets},
        {"Browse", defaults,
         [this, oneHole] {
             OpenSheet();
             ClickFormat(true);
             BrowseTo(oneHole);
         },
         qxrender::kPrintFormatPackage, kCustomIndex, 1, 1, L"one-hole.qpg", kOneHole},
        {"Apply's fall-back to Normal", defaults,
         [this, allOff] {
             OpenSheet();
             ClickFormat(true);
             BrowseTo(allOff);
             Do(
                 "Apply clicked", [this] { Click(GetDlgItem(Sheet(), kApplyButton)); }, [] {},
                 [this] { return BoxAbove() != nullptr; });
             Do(
                 "the warning answered with Enter", [] { PressKey(VK_RETURN); }, [] {},
                 [this] { return BoxAbove() == nullptr; });
         },
         qxrender::kPrintFormatNormal, kCustomIndex, 1, 1, nullptr, kWholePage},
        {"OK's fall-back to Normal, reopened, Package", defaults,
         [this, allOff] {
             OpenSheet();
             ClickFormat(true);
             BrowseTo(allOff);
             OkThenReopen(true);
             ClickFormat(true);
         },
         qxrender::kPrintFormatPackage, 0, 0, 0, L"5 x 7s", kFiveBySevens},
        {"a custom package, Normal, OK, reopened, Package", defaults,
         [this, oneHole] {
             OpenSheet();
             ClickFormat(true);
             BrowseTo(oneHole);
             ClickFormat(false);
             OkThenReopen(false);
             ClickFormat(true);
         },
         qxrender::kPrintFormatPackage, 0, 0, 0, L"5 x 7s", kFiveBySevens},
        {"a kept Wallets with the custom byte and no holes, reopened",
         stored(qxrender::kPrintFormatPackage, 8, 1, 0), [this] { OpenKept(); },
         qxrender::kPrintFormatPackage, 8, 0, 0, L"Wallets 2.5 x 3.25s", kWallets},
        {"a kept custom package, reopened",
         stored(qxrender::kPrintFormatPackage, kCustomIndex, 1, 1), [this] { OpenKept(); },
         qxrender::kPrintFormatPackage, kCustomIndex, 1, 1, L"one-hole.qpg", kOneHole},
        {"a kept custom package without its byte, reopened",
         stored(qxrender::kPrintFormatPackage, kCustomIndex, 0, 1), [this] { OpenKept(); },
         qxrender::kPrintFormatPackage, kCustomIndex, 1, 1, L"one-hole.qpg", kOneHole},
    };
    const std::vector<BYTE> fresh = harness.privateDevMode();
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        harness.privateDevMode() = fresh;
        harness.clearMessageBoxes();
        r.setUp();
        r.steps();
        steps.Then("read back", [this, &r] { CheckRoute(r); });
        Run();
        harness.closeSheet();
        if (HasFatalFailure()) break;
    }
    DeleteFileW(oneHole.c_str());
    DeleteFileW(allOff.c_str());
}

struct PictureCase {
    const char* name;
    const char* paper;
    bool landscape;
    int32_t format;
    int16_t package;
    std::vector<OemHole> holes;  // of the custom package
    size_t redAtLeast;           // red pixels the picture must hold
};

// At opening, and after another page and back, the box shows what the rules draw.
TEST_F(SheetUser, PackagesPictureShowsWheneverThePageDoes) {
    const std::vector<PictureCase> cases = {
        {"Normal portrait", "8x10", false, qxrender::kPrintFormatNormal, 0, {}, 0},
        {"Normal landscape", "8x10", true, qxrender::kPrintFormatNormal, 0, {}, 0},
        {"a built-in that fits", "8x10", false, qxrender::kPrintFormatPackage, 2, {}, 0},
        {"a partly-off custom package",
         "8x10",
         false,
         qxrender::kPrintFormatPackage,
         kCustomIndex,
         {{100, 100, 800, 1000}, {2000, 1500, 600, 800}},
         1},
        {"a built-in on 5x7", "5x7", false, qxrender::kPrintFormatPackage, 0, {}, 1000},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness.options()["PaperSize"] = c.paper;
        harness.options()["Orientation"] = c.landscape ? "LANDSCAPE_CC90" : "PORTRAIT";
        OemDevMode& dm = devMode();
        dm.printFormat = c.format;
        dm.packageIndex = c.package;
        dm.customPackage = c.package == kCustomIndex ? 1 : 0;
        const wchar_t path[] = L"C:\\packages\\mine.qpg";
        std::copy(std::begin(path), std::end(path), dm.customPackagePath);
        dm.holeCount = static_cast<int16_t>(c.holes.size());
        std::copy(c.holes.begin(), c.holes.end(), dm.holes);
        ASSERT_TRUE(Open());
        const auto expectPicture = [this, &c] {
            int w = 0, h = 0;
            const std::vector<COLORREF> shown = PixelsShown(Picture(), &w, &h);
            EXPECT_GT(w, 150);
            EXPECT_EQ(PictureDifference(Picture(), Dm(), c.paper, c.landscape), "");
            EXPECT_GE(CountOf(shown, RGB(255, 0, 0)), c.redAtLeast);
            EXPECT_GT(CountOf(shown, RGB(0, 0, 0)), 0u);
        };
        Do(
            "the sheet opened", [] {}, expectPicture, [this] { return PageShown(kPackagesPage); });
        Do(
            "Adjust Color's tab clicked", [this] { ClickTab(L"Adjust Color"); }, [] {},
            [this] { return PageShown(kAdjustColorPage); });
        Do(
            "Packages' tab clicked", [this] { ClickTab(L"Packages"); }, expectPicture,
            [this] { return PageShown(kPackagesPage); });
        Run();
        harness.closeSheet();
    }
}

// Each adjustment's edit shows "-25" whole: its text fits the edit's formatting
// rectangle and is not scrolled.
TEST_F(SheetUser, AdjustColorEditsShowTheirValuesWhole) {
    ASSERT_TRUE(Open());
    Do(
        "Adjust Color's tab clicked", [this] { ClickTab(L"Adjust Color"); }, [] {},
        [this] { return PageShown(kAdjustColorPage); });
    for (int row = 0; row < 7; ++row) {
        const int editId = IDC_ROW_FIRST + IDC_ROW_STEP * row + 1;
        Do(
            "-25 typed into row " + std::to_string(row),
            [this, editId] {
                Click(Item(kAdjustColorPage, editId));
                PressKey(VK_END);
                PressKeys({VK_SHIFT, VK_HOME});
                TypeChars(L"-25");
            },
            [this, editId, row] {
                const HWND edit = Item(kAdjustColorPage, editId);
                EXPECT_EQ(WindowText(edit), L"-25");
                EXPECT_EQ(Dm().adjustments[row], -25);
                RECT format{};
                SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
                HDC dc = GetDC(edit);
                const HGDIOBJ old =
                    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
                SIZE extent{};
                GetTextExtentPoint32W(dc, L"-25", 3, &extent);
                SelectObject(dc, old);
                ReleaseDC(edit, dc);
                EXPECT_LE(extent.cx, format.right - format.left)
                    << "row " << row << ": \"-25\" is " << extent.cx << " pixels, the edit shows "
                    << format.right - format.left;
                const LRESULT first = SendMessageW(edit, EM_POSFROMCHAR, 0, 0);
                EXPECT_GE(static_cast<short>(LOWORD(first)), format.left) << "row " << row;
            },
            [this, editId] { return WindowText(Item(kAdjustColorPage, editId)) == L"-25"; });
    }
    Run();
}

}  // namespace

namespace {

using namespace uidriven;

// Not run by the suite: the document sheet for a person at the display, shown until
// it is closed with OK or Cancel (--gtest_also_run_disabled_tests; UI_PAPER=5x7 for
// another paper). After OK it prints what the core keeps and the photos the
// rendering plug-in places for it, and opens the sheet again as the core does, with
// the kept DEVMODE merged (the photos are those of the merged one), until the sheet is closed
// without OK or Apply.
TEST_F(SheetUser, DISABLED_ShownUntilClosedByAPerson) {
    char paper[16] = "8x10";
    if (GetEnvironmentVariableA("UI_PAPER", paper, sizeof paper) > 0)
        harness.options()["PaperSize"] = paper;
    for (int opening = 1;; ++opening) {
        ASSERT_TRUE(Open());
        const size_t resultsBefore = harness.results().size();
        std::printf("opening %d: the sheet is up\n", opening);
        std::fflush(stdout);
        MSG msg;
        while (Sheet() != nullptr && GetMessageW(&msg, nullptr, 0, 0)) {
            if (!PropSheet_IsDialogMessage(Sheet(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (PropSheet_GetCurrentPageHwnd(Sheet()) == nullptr) harness.closeSheet();
        }
        if (harness.results().size() == resultsBefore) return;
        const auto describe = [](const OemDevMode& dm) {
            return "format " + std::to_string(dm.printFormat) + ", package index " +
                   std::to_string(dm.packageIndex) + ", custom byte " +
                   std::to_string(dm.customPackage) + ", holes " + std::to_string(dm.holeCount);
        };
        std::printf("kept: %s\n", describe(Dm()).c_str());
        MergeKeptDevMode();
        const qxrender::testsupport::Placements placed = PlacedBy(Dm(), paper);
        std::printf("merged: %s; the renderer places %zu photo(s)%s:", describe(Dm()).c_str(),
                    placed.photos.size(), placed.package ? " as a package" : "");
        for (const qxrender::LayoutRect& photo : placed.photos)
            std::printf(" %ux%u at %u,%u", photo.width, photo.height, photo.x, photo.y);
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace
