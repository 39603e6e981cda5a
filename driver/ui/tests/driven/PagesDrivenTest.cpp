// The document pages driven by keys and clicks: the package list closed every
// way, the Packages picture whenever the page shows, the Adjust Color edits.
#include <fstream>
#include <string>

#include "driver/ui/tests/driven/SheetUser.h"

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

enum class Close { kEscape, kClickElsewhere, kEnter, kClickEntry };

const char* NameOf(Close way) {
    switch (way) {
        case Close::kEscape:
            return "Escape";
        case Close::kClickElsewhere:
            return "a click elsewhere";
        case Close::kEnter:
            return "Enter";
        case Close::kClickEntry:
            return "a click on the entry";
    }
    return "";
}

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

// The list opened and browsed by arrows changes nothing; closed by Escape or a
// click elsewhere it shows the DEVMODE's package again, by Enter or a click on an
// entry it takes the entry; OK keeps what the page shows.
TEST_F(PackageListTest, BrowsedChangesNothingAndOnlyAChoiceTakesAPackage) {
    const std::wstring file = TempFile(L"partly-off.qpg", kPartlyOffFile);
    for (const bool custom : {false, true}) {
        for (const Close way :
             {Close::kEscape, Close::kClickElsewhere, Close::kEnter, Close::kClickEntry}) {
            SCOPED_TRACE(std::string(custom ? "from the custom file, " : "from a built-in, ") +
                         "closed by " + NameOf(way));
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
            const bool chooses = way == Close::kEnter || way == Close::kClickEntry;
            Do(
                "the list closed",
                [this, way, browsed] {
                    switch (way) {
                        case Close::kEscape:
                            PressKey(VK_ESCAPE);
                            break;
                        case Close::kClickElsewhere: {
                            RECT client{};
                            GetClientRect(Page(kPackagesPage), &client);
                            Click(Page(kPackagesPage), POINT{client.right - 4, client.bottom - 4});
                            break;
                        }
                        case Close::kEnter:
                            PressKey(VK_RETURN);
                            break;
                        case Close::kClickEntry:
                            ClickEntry(browsed);
                            break;
                    }
                },
                [this, chooses, start, browsed] {
                    EXPECT_FALSE(Dropped());
                    EXPECT_EQ(Dm().packageIndex, chooses ? browsed : start);
                    ExpectPackagesPageAgrees("8x10", false);
                    EXPECT_TRUE(harness.sheet() != nullptr);
                },
                [this] { return !Dropped(); });
            // OK; the partly-off file's holes are confirmed with OK in the warning.
            const auto expectKept = [this, chooses, start, browsed] {
                EXPECT_EQ(Sheet(), nullptr);
                EXPECT_EQ(Dm().printFormat, qxrender::kPrintFormatPackage);
                EXPECT_EQ(Dm().packageIndex, chooses ? browsed : start);
                EXPECT_FALSE(harness.results().empty());
            };
            Do(
                "OK clicked", [this] { Click(GetDlgItem(Sheet(), IDOK)); },
                custom ? std::function<void()>([] {}) : expectKept,
                [this] { return Sheet() == nullptr || BoxAbove() != nullptr; });
            if (custom && !chooses) {
                Do(
                    "the warning answered with Enter", [] { PressKey(VK_RETURN); },
                    [this, expectKept] {
                        expectKept();
                        ASSERT_FALSE(harness.messageBoxes().empty());
                        EXPECT_EQ(harness.messageBoxes().back().text,
                                  L"Some images in the custom package file\nare off the page and "
                                  L"will not be printed.");
                    },
                    [this] { return Sheet() == nullptr; });
            } else if (custom) {
                steps.Then("no warning for the built-in chosen", expectKept);
            }
            Run();
            harness.closeSheet();
            if (HasFatalFailure()) return;
        }
    }
    DeleteFileW(file.c_str());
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
// another paper).
TEST_F(SheetUser, DISABLED_ShownUntilClosedByAPerson) {
    char paper[16] = {};
    if (GetEnvironmentVariableA("UI_PAPER", paper, sizeof paper) > 0)
        harness.options()["PaperSize"] = paper;
    ASSERT_TRUE(Open());
    MSG msg;
    while (Sheet() != nullptr && GetMessageW(&msg, nullptr, 0, 0)) {
        if (!PropSheet_IsDialogMessage(Sheet(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (PropSheet_GetCurrentPageHwnd(Sheet()) == nullptr) harness.closeSheet();
    }
}

}  // namespace
