// The document sheet in a property sheet on the display, used as its user uses it:
// keys and clicks through the input queue, each step read back once the input has
// arrived and the thread's queue has drained. Beside it, what the pages must show
// for a DEVMODE, from the rules of the pages: the package list's entries and the
// Packages picture, pixel for pixel.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/render/PageLayout.h"
#include "driver/render/tests/support/PackageCases.h"
#include "driver/render/tests/support/PackagePlacements.h"
#include "driver/ui/tests/win/UiPluginFixture.h"
#include "driver/ui/win/resource.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/MouseInput.h"
#include "vrk/tests/support/win/WindowQueries.h"
// After windows.h.
#include <prsht.h>

namespace uidriven {

using namespace vrk::testsupport;
using qxrender::OemDevMode;
using qxrender::OemHole;

constexpr int kPackagesPage = 0;
constexpr int kAdjustColorPage = 1;
constexpr int kAboutPage = 2;
constexpr int kApplyButton = 0x3021;
constexpr int kCustomIndex = qxrender::kCustomPackageIndex;

// The built-in package names by package index, as the list shows them.
inline const wchar_t* const kPackageNames[16] = {L"5 x 7s",
                                                 L"5 x 7 and Wallets",
                                                 L"5 x 7 and 4 x 6",
                                                 L"5 x 7, 3.5 x 5, and Wallets",
                                                 L"4 x 6s",
                                                 L"4 x 6s and Wallets",
                                                 L"3.5 x 5s",
                                                 L"3.5 x 5s and Wallets",
                                                 L"Wallets 2.5 x 3.25s",
                                                 L"6 x 8s",
                                                 L"HDTV 4 x 7s",
                                                 L"HDTV 3.5 x 6s",
                                                 L"Panoramic 4 x 11.5s",
                                                 L"Panoramic 3.5 x 10s",
                                                 L"Business cards 2 x 3.5s",
                                                 L"Passport Photos 2 x 2s"};

struct PageDots {
    int32_t width;
    int32_t height;
};

// A paper as the tests name it: the PaperSize keyword, or "CUSTOMSIZE WxH" for a
// custom size whose form is W x H dots (a custom size without a form is taken
// as 8x10).
inline qxrender::testsupport::CasePaper CasePaperOf(const std::string& paper) {
    int width = 0, height = 0;
    if (paper.rfind("CUSTOMSIZE ", 0) == 0 &&
        std::sscanf(paper.c_str() + 11, "%dx%d", &width, &height) == 2) {
        return {paper.c_str(), "CUSTOMSIZE", width, height};
    }
    return {paper.c_str(), paper.c_str()};
}

// The page sizes of the papers, in 300-dpi dots.
inline PageDots PageOf(const std::string& paper) {
    const qxrender::testsupport::PackageHole page =
        qxrender::testsupport::PageOfCase(CasePaperOf(paper));
    return {page.width, page.height};
}

inline uint32_t PaperIndexOf(const std::string& paper) {
    static const char* const kKeywords[] = {"LETTER", "8x10", "8x12", "7x10", "7x12",
                                            "A4QX",   "5x7",  "6x8S", "6x8L", "CUSTOMSIZE"};
    const std::string keyword = CasePaperOf(paper).keyword;
    for (uint32_t i = 0; i < std::size(kKeywords); ++i) {
        if (keyword == kKeywords[i]) return i;
    }
    return 1;
}

enum class HoleKind { kOn, kPartlyOff, kOff };

inline HoleKind KindOf(const OemHole& hole, PageDots page) {
    using qxrender::testsupport::CaseHole;
    switch (qxrender::testsupport::ClassOfHole({hole.x, hole.y, hole.width, hole.height},
                                               {0, 0, page.width, page.height})) {
        case CaseHole::kOn:
            return HoleKind::kOn;
        case CaseHole::kPartlyOff:
            return HoleKind::kPartlyOff;
        default:
            return HoleKind::kOff;
    }
}

// 0 all on the page, 2 some off with one on, 3 none on.
inline int FitOf(const std::vector<OemHole>& holes, PageDots page) {
    bool anyOn = false, anyOff = false;
    for (const OemHole& hole : holes) {
        if (KindOf(hole, page) == HoleKind::kOn)
            anyOn = true;
        else
            anyOff = true;
    }
    if (!anyOn) return 3;
    return anyOff ? 2 : 0;
}

// What the rules give the DEVMODE's package on this paper.
inline qxrender::testsupport::CaseOutcome OutcomeOf(const OemDevMode& dm, const std::string& paper,
                                                    bool opened = false) {
    qxrender::testsupport::PackageChoice choice;
    choice.package = dm.printFormat == qxrender::kPrintFormatPackage && dm.packageIndex >= 0 &&
                     dm.packageIndex <= kCustomIndex;
    choice.custom = dm.packageIndex == kCustomIndex;
    choice.builtIn = dm.packageIndex;
    if (choice.custom) {
        for (int i = 0; i < std::clamp<int>(dm.holeCount, 0, 128); ++i) {
            choice.holes.push_back(
                {dm.holes[i].x, dm.holes[i].y, dm.holes[i].width, dm.holes[i].height});
        }
    }
    return qxrender::testsupport::OutcomeOf(CasePaperOf(paper), choice, opened);
}

// What the DEVMODE's package is on this paper: its holes, and whether the
// picture warns that the page is too small.
struct PackageView {
    std::vector<OemHole> holes;
    bool tooSmall = false;
    std::wstring errorText;  // empty: hidden
};

inline PackageView ViewOf(const OemDevMode& dm, const std::string& paper) {
    PackageView view;
    if (dm.printFormat != qxrender::kPrintFormatPackage) return view;
    const qxrender::testsupport::CaseOutcome outcome = OutcomeOf(dm, paper);
    for (const auto& h : outcome.holes) view.holes.push_back({h.x, h.y, h.width, h.height});
    view.tooSmall = outcome.symbol;
    view.errorText.assign(outcome.errorText.begin(), outcome.errorText.end());
    return view;
}

// The photos that print for the DEVMODE on this paper, by the rules: the holes on
// the page, or the page itself as Normal.
inline std::vector<OemHole> PrintedPhotos(const OemDevMode& dm, const std::string& paper) {
    const qxrender::testsupport::CaseOutcome outcome = OutcomeOf(dm, paper);
    std::vector<OemHole> photos;
    for (const auto& h : outcome.prints) photos.push_back({h.x, h.y, h.width, h.height});
    if (photos.empty()) photos.push_back({0, 0, outcome.page.width, outcome.page.height});
    return photos;
}

// The photos the rendering plug-in places on a sheet of this paper for the
// DEVMODE, by its own layout code.
inline qxrender::testsupport::Placements PlacedBy(const OemDevMode& dm, const std::string& paper) {
    const PageDots page = PageOf(paper);
    return qxrender::testsupport::RenderedPlacements(dm, PaperIndexOf(paper),
                                                     static_cast<uint32_t>(page.width),
                                                     static_cast<uint32_t>(page.height));
}

// "" when the sheet gets exactly these photos, else what differs. Outside package
// mode the page itself is the one photo.
inline std::string PlacementDifference(const qxrender::testsupport::Placements& placed,
                                       const std::vector<OemHole>& expected, bool package) {
    std::string d;
    if (placed.package != package) d += package ? " not laid out as a package" : " a package";
    if (placed.photos.size() != expected.size()) {
        d += " " + std::to_string(placed.photos.size()) + " photos placed, " +
             std::to_string(expected.size()) + " expected";
        return d;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const qxrender::LayoutRect& p = placed.photos[i];
        const OemHole& e = expected[i];
        if (int64_t{p.x} != e.x || int64_t{p.y} != e.y || int64_t{p.width} != e.width ||
            int64_t{p.height} != e.height) {
            d += " photo " + std::to_string(i) + " at " + std::to_string(p.x) + "," +
                 std::to_string(p.y) + " " + std::to_string(p.width) + "x" +
                 std::to_string(p.height);
        }
    }
    return d;
}

// A bitmap of the plug-in's resources as 32-bit pixels, top row first.
inline std::vector<COLORREF> ResourceBitmap(UINT id, int* width, int* height) {
    const HMODULE module = GetModuleHandleW(L"QXM410_ui.dll");
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    std::vector<COLORREF> pixels;
    if (bitmap == nullptr) return pixels;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    *width = info.bmWidth;
    *height = info.bmHeight;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = info.bmWidth;
    header.bmiHeader.biHeight = -info.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> raw(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, info.bmHeight, raw.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);
    for (uint32_t value : raw)
        pixels.push_back(RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF));
    return pixels;
}

// The Packages picture as the rules draw it into a box of w x h pixels: white;
// Normal: the orientation's icon copied to the centre; Package: the page outline
// to scale with its holes (white, partly-off ones red, off ones left out) and,
// for a page too small, the warning symbol combined into the centre.
class ExpectedPicture {
  public:
    ExpectedPicture(int w, int h) : m_w(w), m_h(h), m_pixels(static_cast<size_t>(w) * h, kWhite) {}

    static ExpectedPicture For(const OemDevMode& dm, const std::string& paper, bool landscape,
                               int w, int h) {
        ExpectedPicture picture(w, h);
        if (dm.printFormat != qxrender::kPrintFormatPackage) {
            picture.CopyCentred(landscape ? IDB_LANDSCAPE : IDB_PORTRAIT, false);
            return picture;
        }
        const PackageView view = ViewOf(dm, paper);
        const PageDots page = PageOf(paper);
        picture.Layout(page, view.holes);
        // The symbol goes over the outline drawn afresh.
        if (view.tooSmall) {
            picture.Layout(page, {});
            picture.CopyCentred(IDB_PAGE_TOO_SMALL, true);
        }
        return picture;
    }

    const std::vector<COLORREF>& pixels() const { return m_pixels; }

  private:
    static constexpr COLORREF kWhite = RGB(255, 255, 255);
    static constexpr COLORREF kBlack = RGB(0, 0, 0);

    // A rectangle as GDI draws it with a one-pixel pen: its edge in the pen's
    // colour, right and bottom excluded, the inside in the brush's.
    void Rectangle(int left, int top, int right, int bottom, COLORREF fill) {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (x < 0 || y < 0 || x >= m_w || y >= m_h) continue;
                const bool edge = x == left || y == top || x == right - 1 || y == bottom - 1;
                m_pixels[static_cast<size_t>(y) * m_w + x] = edge ? kBlack : fill;
            }
        }
    }

    void Layout(PageDots page, const std::vector<OemHole>& holes) {
        const float scale = 0.9f * std::min(static_cast<float>(m_w) / page.width,
                                            static_cast<float>(m_h) / page.height);
        const int width = static_cast<int>(page.width * scale);
        const int height = static_cast<int>(page.height * scale);
        const int left = (m_w - width) / 2;
        const int top = (m_h - height) / 2;
        Rectangle(left, top, left + width, top + height, kWhite);
        for (const OemHole& hole : holes) {
            const HoleKind kind = KindOf(hole, page);
            if (kind == HoleKind::kOff) continue;
            const int64_t right = std::min<int64_t>(int64_t{hole.x} + hole.width, page.width);
            const int64_t bottom = std::min<int64_t>(int64_t{hole.y} + hole.height, page.height);
            Rectangle(
                left + static_cast<int>(hole.x * scale), top + static_cast<int>(hole.y * scale),
                left + static_cast<int>(right * scale), top + static_cast<int>(bottom * scale),
                kind == HoleKind::kPartlyOff ? RGB(255, 0, 0) : kWhite);
        }
    }

    // The 100 x 100 bitmap into the centre, copied or combined by AND.
    void CopyCentred(UINT id, bool combine) {
        int bw = 0, bh = 0;
        const std::vector<COLORREF> bitmap = ResourceBitmap(id, &bw, &bh);
        ASSERT_EQ(bw, 100);
        ASSERT_EQ(bh, 100);
        const int left = (m_w - 100) / 2;
        const int top = (m_h - 100) / 2;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                if (left + x < 0 || top + y < 0 || left + x >= m_w || top + y >= m_h) continue;
                COLORREF& pixel = m_pixels[static_cast<size_t>(top + y) * m_w + left + x];
                const COLORREF source = bitmap[static_cast<size_t>(y) * 100 + x];
                pixel = combine ? (pixel & source) : source;
            }
        }
    }

    int m_w;
    int m_h;
    std::vector<COLORREF> m_pixels;
};

inline size_t CountOf(const std::vector<COLORREF>& pixels, COLORREF colour) {
    return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

// "" when the picture box shows exactly what the rules draw, else what differs.
inline std::string PictureDifference(HWND box, const OemDevMode& dm, const std::string& paper,
                                     bool landscape) {
    int w = 0, h = 0;
    const std::vector<COLORREF> shown = PixelsShown(box, &w, &h);
    const ExpectedPicture expected = ExpectedPicture::For(dm, paper, landscape, w, h);
    if (shown.size() != expected.pixels().size()) return "no picture box to read";
    size_t differing = 0;
    std::string first;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == expected.pixels()[i]) continue;
        if (differing++ == 0) {
            char text[120];
            std::snprintf(text, sizeof text,
                          " (first at %d,%d: shown %06lX, drawn by the rules %06lX)",
                          static_cast<int>(i % w), static_cast<int>(i / w),
                          static_cast<unsigned long>(shown[i]),
                          static_cast<unsigned long>(expected.pixels()[i]));
            first = text;
        }
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " of " + std::to_string(shown.size()) +
           " pixels differ; the box shows " + std::to_string(CountOf(shown, RGB(0, 0, 0))) +
           " black and " + std::to_string(CountOf(shown, RGB(255, 0, 0))) +
           " red, the rules draw " + std::to_string(CountOf(expected.pixels(), RGB(0, 0, 0))) +
           " black and " + std::to_string(CountOf(expected.pixels(), RGB(255, 0, 0))) + " red" +
           first;
}

// Whether nothing but timers waits in this thread's queue: no input, no posted or
// sent message and no window to paint.
inline bool QueueDrained() {
    return (HIWORD(GetQueueStatus(QS_ALLINPUT)) & ~QS_TIMER) == 0;
}

// The user of the document sheet. Steps act by input only and are read back once
// the input has reached the thread and the queue has drained.
class SheetUser : public uitest::UiPluginTest {
  protected:
    void SetUp() override {
        UiPluginTest::SetUp();
        uitest::InstallGreyPreview();
        harness.leaveBoxesToTheUser();
        steps.OnGiveUp([this] { return Describe(); },
                       [this] {
                           // Every box above the sheet ends first, so its loop returns.
                           while (HWND box = BoxAbove()) DestroyWindow(box);
                           harness.closeSheet();
                       });
    }

    bool Open() {
        if (!harness.openDocumentSheet()) return false;
        // The host shows the sheet in front, with the keyboard in it.
        SetForegroundWindow(harness.sheet());
        SetActiveWindow(harness.sheet());
        if (GetFocus() == nullptr) SetFocus(PropSheet_GetTabControl(harness.sheet()));
        return true;
    }

    // Runs the sheet as its host does, until the steps are done. A sheet ended by
    // OK or Cancel is closed as the host closes it.
    void Run() {
        MSG msg;
        while (!steps.Done()) {
            if (!GetMessageW(&msg, nullptr, 0, 0)) break;
            const HWND sheet = harness.sheet();
            if (sheet == nullptr || !PropSheet_IsDialogMessage(sheet, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (harness.sheet() != nullptr &&
                PropSheet_GetCurrentPageHwnd(harness.sheet()) == nullptr) {
                harness.closeSheet();
                sheetsEnded++;
            }
        }
        EXPECT_TRUE(steps.Done()) << "left waiting for: " << steps.Pending();
    }

    // One step of the user: the act's input, then the check once it has arrived
    // and been dealt with (and until() holds).
    void Do(
        const std::string& what, std::function<void()> act, std::function<void()> check = [] {},
        std::function<bool()> until = [] { return true; }) {
        steps.Then(what, [this, act] {
            act();
            mark.Send();
        });
        steps.When(
            what + ", read back",
            [this, until] { return mark.Reached() && QueueDrained() && until(); }, check);
    }

    // The core's merge of a kept private DEVMODE through the plug-in's DevMode into a
    // fresh one, as before every printing and every opening of the sheet.
    std::vector<BYTE> MergedThroughPlugin(const std::vector<BYTE>& kept) {
        std::vector<BYTE> fresh(kept.size(), 0);
        OEMDMPARAM param{};
        param.cbSize = sizeof param;
        param.pPublicDMIn = &harness.publicDevMode();
        param.pPublicDMOut = &harness.publicDevMode();
        param.pOEMDMOut = fresh.data();
        param.cbBufSize = static_cast<DWORD>(fresh.size());
        EXPECT_HRESULT_SUCCEEDED(harness.plugin()->DevMode(OEMDM_DEFAULT, &param));
        param.pOEMDMIn = const_cast<BYTE*>(kept.data());
        EXPECT_HRESULT_SUCCEEDED(harness.plugin()->DevMode(OEMDM_MERGE, &param));
        return fresh;
    }
    // The core's reopening of the sheet: the sheet is given the kept DEVMODE merged.
    void MergeKeptDevMode() {
        harness.privateDevMode() = MergedThroughPlugin(harness.privateDevMode());
    }

    HWND Sheet() const { return harness.sheet(); }
    HWND Page(int index) const { return Sheet() ? PropSheet_IndexToHwnd(Sheet(), index) : nullptr; }
    HWND Item(int page, int id) const { return GetDlgItem(Page(page), id); }
    HWND List() const { return Item(kPackagesPage, IDC_PACKAGE_LIST); }
    HWND Picture() const { return Item(kPackagesPage, IDC_LAYOUT_PICTURE); }
    bool Dropped() const { return List() && SendMessageW(List(), CB_GETDROPPEDSTATE, 0, 0) != 0; }
    HWND DroppedList() const {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        return List() && GetComboBoxInfo(List(), &info) ? info.hwndList : nullptr;
    }
    int ListSelection() const { return static_cast<int>(SendMessageW(List(), CB_GETCURSEL, 0, 0)); }
    // The entry the dropped list has under its highlight.
    int Highlighted() const {
        return static_cast<int>(SendMessageW(DroppedList(), LB_GETCURSEL, 0, 0));
    }
    bool PageShown(int index) const {
        return Sheet() && PropSheet_GetCurrentPageHwnd(Sheet()) == Page(index) &&
               IsWindowVisible(Page(index));
    }

    // A click at a point of a window. Two clicks of the test come faster than a
    // user's: one at the point of the last goes a little aside, so that the two
    // are not taken for a double-click.
    void Click(HWND window, POINT at) {
        POINT screen = at;
        ClientToScreen(window, &screen);
        const int reach = GetSystemMetrics(SM_CXDOUBLECLK);
        if (std::abs(screen.x - m_lastClick.x) <= reach &&
            std::abs(screen.y - m_lastClick.y) <= reach) {
            RECT client{};
            GetClientRect(window, &client);
            at.x += at.x + reach + 1 < client.right ? reach + 1 : -(reach + 1);
            screen = at;
            ClientToScreen(window, &screen);
        }
        m_lastClick = screen;
        ClickScreenAt(window, at);
    }
    void Click(HWND window) {
        RECT client{};
        GetClientRect(window, &client);
        Click(window, POINT{client.right / 2, client.bottom / 2});
    }

    // A click in the middle of an entry of the dropped list.
    void ClickEntry(int index) {
        RECT rect{};
        SendMessageW(DroppedList(), LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
        ClickScreenAt(DroppedList(),
                      POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    }
    // A click on the tab of the page with this caption.
    void ClickTab(const wchar_t* caption) {
        const HWND tabs = PropSheet_GetTabControl(Sheet());
        POINT centre{};
        ASSERT_TRUE(TabCentre(tabs, caption, centre));
        Click(tabs, centre);
    }

    // A visible dialog of this thread above the sheet: a message box or the
    // open-file dialog.
    HWND BoxAbove() const {
        const HWND sheet = Sheet();
        return FindThreadWindow([sheet](HWND window) {
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            return window != sheet && std::wstring(className) == L"#32770";
        });
    }

    OemDevMode& Dm() { return devMode(); }

    // The list, the picture and the error text against the DEVMODE.
    void ExpectPackagesPageAgrees(const std::string& paper, bool landscape) {
        const OemDevMode& dm = Dm();
        const bool package = dm.printFormat == qxrender::kPrintFormatPackage;
        const HWND page = Page(kPackagesPage);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FORMAT_NORMAL),
                  package ? BST_UNCHECKED : BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FORMAT_PACKAGE),
                  package ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(IsWindowEnabled(List()) != FALSE, package);
        EXPECT_EQ(IsWindowEnabled(Item(kPackagesPage, IDC_BROWSE)) != FALSE, package);
        const std::wstring path(reinterpret_cast<const wchar_t*>(dm.customPackagePath));
        if (package) {
            // The custom package is listed with a path, and whenever it is chosen.
            const bool customListed = !path.empty() || dm.packageIndex == kCustomIndex;
            EXPECT_EQ(SendMessageW(List(), CB_GETCOUNT, 0, 0), customListed ? 17 : 16);
            // A dropped list shows the entry the user browses to.
            if (!Dropped()) {
                EXPECT_EQ(ListSelection(), dm.packageIndex);
            }
            std::wstring name = kPackageNames[std::clamp<int>(dm.packageIndex, 0, 15)];
            if (dm.packageIndex == kCustomIndex) {
                name = path.substr(path.find_last_of(L'\\') + 1);
                if (name.empty()) name = L"Custom package";
            }
            if (!Dropped()) {
                EXPECT_EQ(WindowText(List()), name);
            }
            EXPECT_EQ(dm.customPackage, dm.packageIndex == kCustomIndex ? 1 : 0);
        } else {
            EXPECT_EQ(SendMessageW(List(), CB_GETCOUNT, 0, 0), 0);
        }
        const PackageView view = ViewOf(dm, paper);
        const HWND error = Item(kPackagesPage, IDC_LAYOUT_ERROR);
        // Shown as far as the page goes, which may itself be hidden.
        EXPECT_EQ((GetWindowLongW(error, GWL_STYLE) & WS_VISIBLE) != 0, !view.errorText.empty());
        if (!view.errorText.empty()) {
            EXPECT_EQ(WindowText(error), view.errorText);
        }
        if (PageShown(kPackagesPage)) {
            EXPECT_EQ(PictureDifference(Picture(), dm, paper, landscape), "");
        }
    }

    std::string Describe() const {
        const HWND current = Sheet() ? PropSheet_GetCurrentPageHwnd(Sheet()) : nullptr;
        return "; the input " + std::string(mark.Reached() ? "arrived" : "not arrived") +
               ", queue status " + std::to_string(HIWORD(GetQueueStatus(QS_ALLINPUT))) + ", page " +
               std::to_string(PropSheet_HwndToIndex(Sheet(), current)) + " current, focus on " +
               std::to_string(GetDlgCtrlID(GetFocus())) + ", foreground " +
               Narrow(WindowText(GetForegroundWindow())) + "; the list " +
               std::string(Dropped() ? "dropped" : "closed") + " on \"" +
               Narrow(WindowText(List())) + "\"" +
               (BoxAbove() ? ", a box above the sheet: \"" + Narrow(WindowText(BoxAbove())) + "\""
                           : std::string());
    }

    TestSteps steps;
    InputMark mark;
    int sheetsEnded = 0;
    POINT m_lastClick{-100, -100};
};

}  // namespace uidriven
