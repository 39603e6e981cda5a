// Seeded random sessions of a user over the document sheet: steps drawn over both
// pages (typing, paste, up-down clicks and keys, trackbar keys and drags, radios,
// the package list opened and closed every way and keys and the wheel on the closed
// list, Browse with good and bad files, Apply with either answer to a warning, page
// switches, OK and Cancel), each held against a model of the pages' rules. After OK
// or Cancel the sheet opens again as the core opens it, on the kept DEVMODE merged
// through the plug-in, and after each OK the photos the rendering plug-in places
// for the kept DEVMODE are held against what the picture showed. A fixed list of
// seeds runs in CI; VRK_UI_SESSIONS=N adds N more. A failing seed prints its steps.
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver/ui/tests/driven/FormAnswer.h"
#include "driver/ui/tests/driven/SheetUser.h"
#include "vrk/tests/support/win/ListEndings.h"

namespace {

using namespace uidriven;

// Rows of the Adjust Color page, each with an edit, an up-down and a trackbar, and one entry in
// the DEVMODE's adjustments.
constexpr int kRows = 7;
// 1000 applies a custom package, then Normal, and opens the sheet again.
constexpr unsigned kSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1000};

// The same limits as the driver's kAdjustmentMin and kAdjustmentMax, applied to the model. Taking
// an int lets callers add a step or an oversized delta before the clamp.
int16_t Clamp(int value) {
    return static_cast<int16_t>(std::clamp(value, -25, 25));
}

// What the DEVMODE holds, as far as the pages edit it.
struct Settings {
    // One of the qxrender::kPrintFormat values; Normal and Package are the two the radios set.
    int32_t format = 0;
    int16_t package = 0;
    // 1 exactly when a custom package is selected, 0 for a built-in one.
    int customFlag = 0;
    std::wstring path;
    std::vector<OemHole> holes;
    int16_t adjustments[kRows] = {};

    // Snapshot of a DEVMODE for comparison. The hole count is clamped to 0..128 so that a wrong
    // count in the DEVMODE cannot make the copy run past the hole array; the path is read up to
    // its terminating NUL.
    static Settings Of(const OemDevMode& dm) {
        Settings s;
        s.format = dm.printFormat;
        s.package = dm.packageIndex;
        s.customFlag = dm.customPackage;
        s.path = reinterpret_cast<const wchar_t*>(dm.customPackagePath);
        s.holes.assign(dm.holes, dm.holes + std::clamp<int>(dm.holeCount, 0, 128));
        std::copy(std::begin(dm.adjustments), std::begin(dm.adjustments) + kRows, s.adjustments);
        return s;
    }
    // Empty when both agree, which is why callers expect "". Otherwise it lists each difference as
    // own value/other value, for example " package 3/16". Holes are compared by count alone; their
    // positions are compared through the placements in CheckPrintedSheet.
    std::string DifferenceTo(const Settings& o) const {
        std::string d;
        if (format != o.format)
            d += " format " + std::to_string(format) + "/" + std::to_string(o.format);
        if (package != o.package)
            d += " package " + std::to_string(package) + "/" + std::to_string(o.package);
        if (customFlag != o.customFlag) d += " custom flag";
        if (path != o.path) d += " path " + Narrow(path) + "/" + Narrow(o.path);
        if (holes.size() != o.holes.size()) d += " hole count";
        for (int row = 0; row < kRows; ++row) {
            if (adjustments[row] != o.adjustments[row])
                d += " adjustment " + std::to_string(row) + " " + std::to_string(adjustments[row]) +
                     "/" + std::to_string(o.adjustments[row]);
        }
        return d;
    }
};

// What the merge's rules leave of kept settings: a custom package (index 16) keeps
// its file and holes and prints them; a built-in keeps its index without the custom
// file; anything else is Normal with the first package.
Settings MergedByTheRules(Settings s) {
    const bool package = s.format == qxrender::kPrintFormatPackage;
    if (package && s.package == kCustomIndex) {
        s.customFlag = 1;
        return s;
    }
    // Index 16 with the package format has returned above. A package index of 20 or -1 ends as
    // Normal with index 0, and so does Normal with a leftover index 5.
    if (!package || s.package < 0 || s.package > kCustomIndex) {
        s.format = qxrender::kPrintFormatNormal;
        s.package = 0;
    }
    // Without a path the list has no custom entry, so ListCount drops to 16 after such a merge.
    s.path.clear();
    s.holes.clear();
    s.customFlag = 0;
    return s;
}

// A file the Browse steps can pick, with what should come of it: either holes for the model or the
// text of a refusal.
struct PackageFileCase {
    const wchar_t* name;
    std::string text;
    std::vector<OemHole> holes;
    const wchar_t* refusal;  // the error box's text, null for a good file
};

// Good files cover the three fits: all photos on the page, some, and none. In partly.qpg the
// second hole ends at 2000 + 600 = 2600, and in alloff.qpg the only hole starts at 3000. The
// refused ones have the header lines in the wrong order or too many holes.
std::vector<PackageFileCase> PackageFiles() {
    std::string many = "Type: QPKG\r\nVersion: 1.0\r\n";
    // 129 rows are one more than the limit of 128.
    for (int i = 0; i < 129; ++i) many += "1,2,3,4\r\n";
    return {
        {L"fits.qpg",
         "Type: QPKG\r\nVersion: 1.0\r\n100,100,800,1000\r\n",
         {{100, 100, 800, 1000}},
         nullptr},
        {L"partly.qpg",
         "Type: QPKG\r\nVersion: 1.0\r\n100,100,800,1000\r\n2000,1500,600,800\r\n",
         {{100, 100, 800, 1000}, {2000, 1500, 600, 800}},
         nullptr},
        {L"alloff.qpg",
         "Type: QPKG\r\nVersion: 1.0\r\n3000,100,500,500\r\n",
         {{3000, 100, 500, 500}},
         nullptr},
        {L"bad.qpg", "Version: 1.0\r\nType: QPKG\r\n", {}, L"Invalid file."},
        {L"many.qpg", many, {}, L"Invalid file.\nNumber of holes exceeds 128."},
    };
}

// Plays one random session per seed. Each Step sends input, waits for its condition, applies the
// same change to m_model and compares the sheet with it; the last step of a group then calls Next,
// which draws what follows. m_committed and m_committedBytes hold what the core keeps, m_model
// what the open sheet should hold. Apply and OK copy the second into the first, Cancel drops it.
class DocumentSessionsTest : public SheetUser {
  protected:
    void TearDown() override {
        // The package files live for the whole test, as later seeds reuse them, and are deleted
        // only here.
        for (const std::wstring& path : m_written) DeleteFileW(path.c_str());
    }

    void RunSession(unsigned seed) {
        // The seed fixes the whole session: every choice comes from this generator through Pick.
        // Adding, removing or reordering a Pick call therefore changes the steps that each known
        // seed plays.
        m_rng.seed(seed);
        m_log.clear();
        // A failed ASSERT leaves only RunSession; the loop over the seeds then sees the failure
        // and stops.
        ASSERT_TRUE(FormAnswer::Install(GetModuleHandleW(L"QXM410_ui.dll")));
        m_paper = Pick(2) ? "5x7" : "8x10";
        m_landscape = Pick(2) != 0;
        SetPaper();
        // Bytes and decoded settings are taken from the same DEVMODE, after the paper is set and
        // before the first opening, so the two start in agreement.
        m_committedBytes = harness.privateDevMode();
        m_committed = Settings::Of(Dm());
        // Between 30 and 59 draws in Next. A group such as opening the list, moving and closing it
        // uses up one.
        m_stepsLeft = 30 + Pick(30);
        m_openings = 0;
        m_afterApply = false;
        Log("paper " + m_paper + (m_landscape ? ", landscape" : ", portrait"));
        // This sets up the first step; Run then works through it and the steps that follow from
        // it.
        OpenFromCommitted();
        Run();
        harness.closeSheet();
        // A session may run out of steps with the sheet still open. Edits that were never applied
        // must not have reached the kept bytes, so these are held against m_committed and not
        // m_model.
        EXPECT_EQ(Settings::Of(*reinterpret_cast<const OemDevMode*>(m_committedBytes.data()))
                      .DifferenceTo(m_committed),
                  "");
        // The log is printed for failing seeds only, in the order the inputs were sent.
        if (HasFailure()) {
            std::string text = "seed " + std::to_string(seed) + " took these steps:\n";
            for (const std::string& line : m_log) text += "  " + line + "\n";
            ADD_FAILURE() << text;
        }
    }

  private:
    // A number from 0 to n - 1; n must not be 0. Plain modulo on mt19937 gives the same draws with
    // every standard library, which the standard distributions do not promise.
    unsigned Pick(unsigned n) { return static_cast<unsigned>(m_rng() % n); }
    void Log(const std::string& line) { m_log.push_back(line); }

    std::wstring FilePath(const PackageFileCase& file) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring path = std::wstring(temp) + file.name;
        // Each file is written on its first use and then reused. Binary mode keeps the \r\n and
        // bare \n endings exactly as the case spells them.
        if (std::find(m_written.begin(), m_written.end(), path) == m_written.end()) {
            std::ofstream(path.c_str(), std::ios::binary).write(file.text.data(), file.text.size());
            m_written.push_back(path);
        }
        return path;
    }

    // The core hands the sheet the DEVMODE it kept (the last one applied), merged
    // through the plug-in.
    void OpenFromCommitted() {
        Step(
            m_openings++ == 0 ? "the sheet opened" : "the sheet opened again",
            [this] {
                // The merged bytes replace the kept ones, so closing with Cancel leaves the merged
                // DEVMODE as the kept one, just as m_committed is replaced in the update below.
                m_committedBytes = MergedThroughPlugin(m_committedBytes);
                harness.privateDevMode() = m_committedBytes;
                ASSERT_TRUE(Open());
                // The user clicks into the window that came up.
                ClickTab(L"Packages");
            },
            [this] {
                // The model goes through the written rules while the bytes went through the
                // plug-in. CheckAll, which runs right after this update, compares the two and so
                // tests the merge itself.
                m_committed = MergedByTheRules(m_committed);
                m_model = m_committed;
                m_page = kPackagesPage;
                // A newly opened sheet has not shown its Adjust Color page yet; m_text is filled
                // again when it first does.
                m_adjustShown = false;
                m_resultsBefore = 0;
            },
            [this] { return PageShown(kPackagesPage) && GetFocus() != nullptr; });
    }

    // The photos the rendering plug-in places for what the core kept, merged as
    // before printing, against the picture of the model: the holes it draws whole on
    // the page for a package, the page itself for Normal and for a package with no
    // photo on the paper.
    void CheckPrintedSheet() {
        // Two independent routes to the same answer: the kept bytes go through the plug-in's merge
        // and its placement, the model's settings through MergedByTheRules and PrintedPhotos. Both
        // use the current m_paper, which may differ from the paper the sheet was last open on.
        const std::vector<BYTE> merged = MergedThroughPlugin(m_committedBytes);
        const Settings printed = MergedByTheRules(m_committed);
        OemDevMode shown{};
        shown.printFormat = printed.format;
        shown.packageIndex = printed.package;
        shown.holeCount = static_cast<int16_t>(printed.holes.size());
        std::copy(printed.holes.begin(), printed.holes.end(), shown.holes);
        const std::vector<OemHole> photos = PrintedPhotos(shown, m_paper);
        // A package with no photo on this paper prints as a page, so the outcome decides here and
        // not the format.
        const bool package = !OutcomeOf(shown, m_paper).prints.empty();
        EXPECT_EQ(PlacementDifference(
                      PlacedBy(*reinterpret_cast<const OemDevMode*>(merged.data()), m_paper),
                      photos, package),
                  "")
            << "the sheet printed for the kept DEVMODE on " << m_paper;
    }

    // Between openings an application's page setup changes the paper (a custom
    // size with its form, tall or wide, among them) or the orientation, and
    // prints without opening the sheet.
    void PrintAfterPageSetup() {
        static const char* const kPapers[] = {"LETTER",
                                              "8x10",
                                              "8x12",
                                              "7x10",
                                              "7x12",
                                              "A4QX",
                                              "5x7",
                                              "6x8S",
                                              "6x8L",
                                              "CUSTOMSIZE",
                                              "CUSTOMSIZE 1500x2100",
                                              "CUSTOMSIZE 2400x1999"};
        // Only the paper changes, the kept package stays. Holes chosen for one paper can thus be
        // partly or wholly off the next one, without a warning having been shown for it.
        m_paper = kPapers[Pick(std::size(kPapers))];
        m_landscape = Pick(2) != 0;
        SetPaper();
        Log("page setup: paper " + m_paper + (m_landscape ? ", landscape" : ", portrait") +
            ", printed without the sheet");
        CheckPrintedSheet();
    }

    // The paper's keyword and orientation as the core answers them, and a custom
    // size's form in the public DEVMODE.
    void SetPaper() {
        const qxrender::testsupport::CasePaper paper = CasePaperOf(m_paper);
        harness.options()["PaperSize"] = paper.keyword;
        harness.options()["Orientation"] = m_landscape ? "LANDSCAPE_CC90" : "PORTRAIT";
        DEVMODEW& publicDm = harness.publicDevMode();
        // Cleared first, so that the form of an earlier custom size does not stay in force for a
        // paper that has none.
        publicDm.dmFields &= ~DM_FORMNAME;
        if (paper.formWidth != 0) {
            FormAnswer::Set(paper.formWidth, paper.formHeight);
            publicDm.dmFields |= DM_FORMNAME;
            wcscpy(publicDm.dmFormName, FormAnswer::kName);
        }
    }

    // The sheet as the model has it, read back.
    void CheckAll() {
        // After OK or Cancel there is no window left to read, and the step's own update has done
        // its checks.
        if (Sheet() == nullptr) return;
        // Holds after every step, not just after Apply: an edit on a page must show in the sheet's
        // DEVMODE at once.
        EXPECT_EQ(Settings::Of(Dm()).DifferenceTo(m_model), "");
        for (int row = 0; row < kRows; ++row) {
            EXPECT_GE(Dm().adjustments[row], -25);
            EXPECT_LE(Dm().adjustments[row], 25);
        }
        EXPECT_TRUE(PageShown(m_page)) << "page " << m_page;
        ExpectPackagesPageAgrees(m_paper, m_landscape);
        // The row texts are known only once the page has been shown in this opening. From then on
        // they are compared even while another page is in front.
        if (m_adjustShown) {
            for (int row = 0; row < kRows; ++row) {
                // The text is compared separately from the value because they may differ in form:
                // "+4" stays as typed while the trackbar stands at 4, and an empty field goes with
                // 0.
                EXPECT_EQ(WindowText(Item(kAdjustColorPage, RowEditId(row))), m_text[row])
                    << "row " << row;
                EXPECT_EQ(
                    SendMessageW(Item(kAdjustColorPage, RowTrackbarId(row)), TBM_GETPOS, 0, 0),
                    m_model.adjustments[row])
                    << "row " << row;
            }
        }
        // No focus at all is tolerated here, as a click on Apply can cause it; Next repairs that
        // case. A focus on a hidden or disabled window is a failure, since the user's keys would
        // go nowhere.
        const HWND focus = GetFocus();
        if (focus != nullptr) {
            wchar_t className[32] = {};
            GetClassNameW(focus, className, 32);
            EXPECT_TRUE(IsWindowVisible(focus) && IsWindowEnabled(focus))
                << "the focus on a " << Narrow(className) << " " << GetDlgCtrlID(focus)
                << (IsWindowVisible(focus) ? "" : ", hidden")
                << (IsWindowEnabled(focus) ? "" : ", disabled") << " style " << std::hex
                << GetWindowLongW(focus, GWL_STYLE) << " parent visible "
                << IsWindowVisible(GetParent(focus)) << " sheet visible "
                << IsWindowVisible(Sheet()) << " same list " << (focus == List());
        }
    }

    // One user step: its input, then the model's update and the check once it has
    // been dealt with.
    void Step(
        const std::string& what, std::function<void()> input, std::function<void()> update,
        std::function<bool()> until = [] { return true; }, bool last = true) {
        // The step is logged when its input is sent, so the log shows the order of events. The
        // model is updated after the wait and before CheckAll, which would otherwise compare the
        // new sheet with the old model.
        Do(
            what,
            [this, what, input] {
                Log(what);
                input();
            },
            [this, update, last] {
                update();
                CheckAll();
                // Steps inside a group pass last as false. If they called Next as well, a random
                // step would land in the middle of the group, for example while a box is still
                // open.
                if (last) Next();
            },
            until);
    }

    void Next() {
        // Returning without a new step ends the session. A model that has once gone out of step
        // with the sheet would only produce follow-up failures.
        if (HasFatalFailure() || (HasFailure() && m_stopOnFailure)) return;
        if (m_stepsLeft-- <= 0) return;
        // After OK or Cancel the user opens the sheet again, at times after an
        // application changed the paper and printed.
        if (Sheet() == nullptr) {
            // Zero to two print jobs before the sheet opens again.
            for (unsigned prints = Pick(3); prints > 0; --prints) PrintAfterPageSetup();
            return OpenFromCommitted();
        }
        // A click on Apply leaves Wine's sheet with the keyboard focus on no window
        // (its Apply button, which had it, is disabled); a click gives it back.
        if (m_afterApply && GetFocus() == nullptr) {
            // Cleared before the step is made, so the repairing click happens once for each Apply.
            m_afterApply = false;
            // In the order of the page numbers: m_page indexes this array.
            const wchar_t* captions[] = {L"Packages", L"Adjust Color", L"About"};
            return Step(
                "the tab of the page shown clicked, the focus being on no window",
                [this, caption = captions[m_page]] { ClickTab(caption); }, [] {},
                [this] { return GetFocus() != nullptr; });
        }
        m_afterApply = false;
        // Of 100 draws, 8 switch the page, 6 apply, 2 press OK, 2 cancel, and the other 82 work on
        // the page shown.
        const unsigned kind = Pick(100);
        if (kind < 8) return SwitchPage();
        if (kind < 14) return Apply();
        if (kind < 16) return EndSheet(true);
        if (kind < 18) return EndSheet(false);
        if (m_page == kPackagesPage) return PackagesStep();
        if (m_page == kAdjustColorPage) return AdjustStep();
        // The remaining page, About, has nothing to edit, so the turn is used to leave it.
        return SwitchPage();
    }

    // --- page switches -----------------------------------------------------

    void SwitchPage() {
        const wchar_t* captions[] = {L"Packages", L"Adjust Color", L"About"};
        int target = 0;
        std::function<void()> input;
        std::string what;
        // Half the switches click a tab, which may be the one already shown; the other half use
        // the keyboard and always move by one page.
        if (Pick(2)) {
            target = static_cast<int>(Pick(3));
            what = "the tab " + Narrow(captions[target]) + " clicked";
            input = [this, caption = captions[target]] { ClickTab(caption); };
        } else {
            const bool back = Pick(2) != 0;
            // Adding 2 modulo 3 is one step back and wraps round: from page 0 back to page 2.
            target = (m_page + (back ? 2 : 1)) % 3;
            what = back ? "Ctrl+Shift+Tab" : "Ctrl+Tab";
            input = [back] {
                if (back)
                    PressKeys({VK_CONTROL, VK_SHIFT, VK_TAB});
                else
                    PressKeys({VK_CONTROL, VK_TAB});
            };
        }
        Step(
            what, input,
            [this, target] {
                m_page = target;
                // The texts start as plain numbers when the page first appears. Later visits must
                // not reset them, because a typed "+4" or a lone "-" is still in its field after a
                // switch.
                if (target == kAdjustColorPage && !m_adjustShown) {
                    m_adjustShown = true;
                    for (int row = 0; row < kRows; ++row)
                        m_text[row] = std::to_wstring(m_model.adjustments[row]);
                }
            },
            [this, target] { return PageShown(target); });
    }

    // --- Apply, OK and Cancel ----------------------------------------------

    // The warning Apply gives for the model's package, null for none, and whether
    // its OK falls back to Normal.
    const wchar_t* ApplyWarning(bool* toNormal) const {
        *toNormal = false;
        // Normal prints the page itself, so there are no holes to warn about.
        if (m_model.format != qxrender::kPrintFormatPackage) return nullptr;
        OemDevMode dm{};
        dm.printFormat = m_model.format;
        dm.packageIndex = m_model.package;
        dm.holeCount = static_cast<int16_t>(m_model.holes.size());
        std::copy(m_model.holes.begin(), m_model.holes.end(), dm.holes);
        const qxrender::testsupport::CaseOutcome outcome = OutcomeOf(dm, m_paper);
        *toNormal = outcome.fallsBack;
        // Kept in a member because the caller gets a pointer into it; the pointer is good until
        // the next call. The characters are widened one by one, which suits plain ASCII texts.
        m_warning.assign(outcome.applyBox.begin(), outcome.applyBox.end());
        return m_warning.empty() ? nullptr : m_warning.c_str();
    }

    // Model and bytes are taken together; RunSession and CheckPrintedSheet rely on both describing
    // the same moment.
    void Commit() {
        m_committed = m_model;
        m_committedBytes = harness.privateDevMode();
    }

    // Apply or OK; a warning answered with Enter (OK) or Escape (Cancel).
    void Confirm(const std::string& what, std::function<void()> input, bool ends) {
        bool toNormal = false;
        // Asked before any input is sent, as the model then still describes what the sheet is
        // about to apply.
        const wchar_t* warning = ApplyWarning(&toNormal);
        const size_t boxesBefore = harness.messageBoxes().size();
        if (warning == nullptr) {
            // Without a warning a single step does it all: a new result must have been reported,
            // and for OK the sheet must be gone.
            Step(
                what, input,
                [this, ends] {
                    EXPECT_GT(harness.results().size(), m_resultsBefore);
                    if (ends) {
                        EXPECT_EQ(Sheet(), nullptr);
                    }
                    Commit();
                    // Needs Commit first, since it compares the kept bytes with m_committed.
                    if (ends) CheckPrintedSheet();
                },
                [this, ends] { return !ends || Sheet() == nullptr; });
            return;
        }
        // While the warning is up nothing is committed. The text is copied into the step because
        // the pointer leads into m_warning, which can change later.
        Step(
            what, input,
            [this, text = std::wstring(warning), boxesBefore] {
                ASSERT_GT(harness.messageBoxes().size(), boxesBefore);
                EXPECT_EQ(harness.messageBoxes().back().text, text);
            },
            [this] { return BoxAbove() != nullptr; }, false);
        if (Pick(2)) {
            Step(
                "the warning answered with Enter", [] { PressKey(VK_RETURN); },
                [this, toNormal, ends] {
                    // Only the format falls back; the package index and the holes stay in the
                    // model, so choosing Package again brings the same package back.
                    if (toNormal) m_model.format = qxrender::kPrintFormatNormal;
                    if (ends) {
                        EXPECT_EQ(Sheet(), nullptr);
                    }
                    if (!ends) m_resultsBefore = harness.results().size();
                    Commit();
                    if (ends) CheckPrintedSheet();
                },
                [this, ends] { return BoxAbove() == nullptr && (!ends || Sheet() == nullptr); });
        } else {
            // Escape refuses the warning: neither the model nor the kept settings change, and even
            // an OK leaves the sheet open.
            Step(
                "the warning answered with Escape", [] { PressKey(VK_ESCAPE); },
                [this] {
                    // The sheet stays, on the page it showed.
                    EXPECT_NE(Sheet(), nullptr);
                },
                [this] { return BoxAbove() == nullptr; });
        }
    }

    void Apply() {
        const HWND apply = GetDlgItem(Sheet(), kApplyButton);
        // A disabled Apply button cannot be clicked, so the turn goes to a page switch instead.
        if (!IsWindowEnabled(apply)) return SwitchPage();
        m_resultsBefore = harness.results().size();
        // Tells Next to look whether the click has left the keyboard focus on no window.
        m_afterApply = true;
        Confirm(
            "Apply clicked", [this, apply] { Click(apply); }, false);
    }

    void EndSheet(bool ok) {
        m_resultsBefore = harness.results().size();
        if (ok)
            return Confirm(
                "OK clicked", [this] { Click(GetDlgItem(Sheet(), IDOK)); }, true);
        const bool byKey = Pick(2) != 0;
        // Cancelling needs no change to the model: OpenFromCommitted overwrites it from
        // m_committed, and that drops the unsaved edits.
        Step(
            byKey ? "Escape on the sheet" : "Cancel clicked",
            [this, byKey] {
                if (byKey)
                    PressKey(VK_ESCAPE);
                else
                    Click(GetDlgItem(Sheet(), IDCANCEL));
            },
            [this] {
                // Nothing reported: the core keeps the DEVMODE it had.
                EXPECT_EQ(harness.results().size(), m_resultsBefore);
            },
            [this] { return Sheet() == nullptr; });
    }

    // --- the Packages page -------------------------------------------------

    int ListCount() const { return m_model.path.empty() ? 16 : 17; }

    // The path and holes of a custom file stay when a built-in package is taken, so the custom
    // entry remains in the list and can be chosen again.
    void TakePackage(int index) {
        m_model.package = static_cast<int16_t>(index);
        m_model.customFlag = index == kCustomIndex ? 1 : 0;
    }

    void PackagesStep() {
        const bool package = m_model.format == qxrender::kPrintFormatPackage;
        const unsigned kind = Pick(10);
        // With Normal set, half the draws choose Package. With Package set, one in ten touches the
        // radios, and a third of those pick Package again, which must change nothing.
        if (kind == 0 || (!package && kind < 5)) {
            const bool toPackage = !package || Pick(3) == 0;
            const int id = toPackage ? IDC_FORMAT_PACKAGE : IDC_FORMAT_NORMAL;
            const bool byKey = Pick(2) != 0;
            return Step(
                std::string(toPackage ? "Package" : "Normal") +
                    (byKey ? " by its Alt key" : " clicked"),
                [this, id, byKey, toPackage] {
                    if (byKey)
                        PressKeys({VK_MENU, static_cast<WORD>(toPackage ? 'P' : 'N')});
                    else
                        Click(Item(kPackagesPage, id));
                },
                [this, toPackage] {
                    m_model.format =
                        toPackage ? qxrender::kPrintFormatPackage : qxrender::kPrintFormatNormal;
                });
        }
        // The list and Browse are used only while Package is set.
        if (!package) return SwitchPage();
        if (kind < 6) return ListSession();
        // Keys reach the closed list only when it has the focus. Without it, draws 6 and 7 fall
        // through to Browse.
        if (kind < 8 && GetFocus() == List()) return KeyOnClosedList();
        if (kind < 9) return Browse();
        return ListSession();
    }

    void ListSession() {
        // F4 goes to the focused window, so it is an option only when that is the list; otherwise
        // the list is opened with a click.
        const unsigned opening = GetFocus() == List() ? Pick(2) : 0;
        const char* openings[] = {"the list clicked open", "F4 on the list"};
        Step(
            openings[opening],
            [this, opening] {
                if (opening == 0) Click(List());
                if (opening == 1) PressKey(VK_F4);
            },
            [this] {
                // The user browses from the entry the dropped list highlights.
                m_highlight = Highlighted();
                EXPECT_TRUE(Dropped());
            },
            [this] { return Dropped(); }, false);
        std::vector<WORD> keys;
        // Zero to four arrows; with none the list is closed straight from the entry it opened on.
        for (int i = static_cast<int>(Pick(5)); i > 0; --i)
            keys.push_back(Pick(2) ? VK_DOWN : VK_UP);
        if (!keys.empty()) {
            Step(
                std::to_string(keys.size()) + " arrows in the dropped list",
                [this, keys] {
                    for (WORD key : keys) {
                        // The highlight stops at both ends instead of wrapping: Up on entry 0
                        // stays at 0. The wait below ends once the window's highlight has caught
                        // up with the model's.
                        m_highlight =
                            std::clamp(m_highlight + (key == VK_DOWN ? 1 : -1), 0, ListCount() - 1);
                        PressKey(key);
                    }
                },
                [this] {
                    // Browsing changes nothing.
                    EXPECT_TRUE(Dropped());
                },
                [this] { return Highlighted() == m_highlight; }, false);
        }
        const ListEnding dropped[] = {ListEnding::kEscape, ListEnding::kClickElsewhere,
                                      ListEnding::kEnter,  ListEnding::kClickOnEntry,
                                      ListEnding::kF4,     ListEnding::kAltUp,
                                      ListEnding::kAltDown};
        const ListEnding ending = dropped[Pick(std::size(dropped))];
        Step(
            std::string("the list ") + vrk::testsupport::Describe(ending),
            [this, ending] {
                Log("  (the entry highlighted: " + std::to_string(m_highlight) + ")");
                // m_highlight is read when the step runs and not captured earlier, because its
                // value comes from the open list and the arrows sent before.
                SendListEnding(ending, List(), m_highlight, Page(kPackagesPage));
            },
            [this, ending] {
                // Endings that do not choose, whatever was highlighted, must leave the package as
                // it was; CheckAll verifies that right after.
                if (Chooses(ending)) TakePackage(m_highlight);
            },
            [this] { return !Dropped(); });
    }

    // A key or the wheel on the closed list, which has the focus.
    void KeyOnClosedList() {
        const ListEnding closed[] = {
            ListEnding::kClosedUp,     ListEnding::kClosedDown,    ListEnding::kClosedHome,
            ListEnding::kClosedEnd,    ListEnding::kClosedPageUp,  ListEnding::kClosedPageDown,
            ListEnding::kClosedLetter, ListEnding::kClosedWheelUp, ListEnding::kClosedWheelDown};
        const ListEnding ending = closed[Pick(std::size(closed))];
        // Where the list's page stands: the entries it holds and its top entry.
        RECT client{};
        GetClientRect(DroppedList(), &client);
        const int height = static_cast<int>(SendMessageW(DroppedList(), LB_GETITEMHEIGHT, 0, 0));
        // Whole entries that fit into the dropped list, the distance Page Up and Page Down depend
        // on. The fallback of 1 avoids a division by zero when no item height is reported.
        const int page = height > 0 ? client.bottom / height : 1;
        const int top = static_cast<int>(SendMessageW(DroppedList(), LB_GETTOPINDEX, 0, 0));
        // 'W' finds the one entry that starts with it, the Wallets.
        const int target = ClosedListTarget(ending, m_model.package, ListCount(), page, 8, top);
        Step(
            vrk::testsupport::Describe(ending),
            [this, ending] { SendListEnding(ending, List(), 0, nullptr, 'W'); },
            [this, target] { TakePackage(target); },
            [this, target] { return ListSelection() == target; });
    }

    void Browse() {
        const std::vector<PackageFileCase> files = PackageFiles();
        const bool cancel = Pick(6) == 0;
        // Drawn even when the dialog will be cancelled, so both branches use up the same number of
        // draws here.
        const PackageFileCase file = files[Pick(static_cast<unsigned>(files.size()))];
        Step(
            "Browse clicked", [this] { Click(Item(kPackagesPage, IDC_BROWSE)); }, [] {},
            [this] { return BoxAbove() != nullptr; }, false);
        if (cancel) {
            Step(
                "the open-file dialog cancelled with Escape", [] { PressKey(VK_ESCAPE); }, [] {},
                [this] { return BoxAbove() == nullptr; });
            return;
        }
        // Writes the file if needed, so it exists before its path is typed into the dialog.
        const std::wstring path = FilePath(file);
        Step(
            "the path of " + Narrow(file.name) + " typed, Enter",
            [path] {
                TypeChars(path);
                PressKey(VK_RETURN);
            },
            [this, file, path] {
                // A refused file leaves path, holes and package as they were, including those of
                // an earlier good file.
                if (file.refusal != nullptr) {
                    EXPECT_EQ(harness.messageBoxes().back().text, file.refusal);
                    return;
                }
                // The path is set along with the package: a path that is not empty is what gives
                // the list its 17th entry, and index 16 needs it.
                m_model.path = path;
                m_model.holes = file.holes;
                TakePackage(kCustomIndex);
            },
            [this, file] {
                // The open-file dialog already counts as a box above the sheet, so for a refusal
                // BoxAbove alone proves nothing; the last message text has to match as well.
                if (file.refusal == nullptr) return BoxAbove() == nullptr;
                return !harness.messageBoxes().empty() &&
                       harness.messageBoxes().back().text == file.refusal && BoxAbove() != nullptr;
            },
            file.refusal == nullptr);
        if (file.refusal == nullptr) return;
        // After a refusal the dialog comes back. The wait checks the window title to tell the
        // dialog from the refusal box, which may still be closing.
        Step(
            "the refusal answered with Enter", [] { PressKey(VK_RETURN); }, [] {},
            [this] {
                const HWND box = BoxAbove();
                return box != nullptr && WindowText(box) == L"Browse for Package";
            },
            false);
        Step(
            "the open-file dialog, offered again, cancelled with Escape",
            [] { PressKey(VK_ESCAPE); }, [] {}, [this] { return BoxAbove() == nullptr; });
    }

    // --- the Adjust Color page ---------------------------------------------

    // The edit's rules for one typed character into text with the selection
    // [start, end): false when it is refused (the key filter or the three-character
    // limit).
    static bool TypeChar(std::wstring& text, size_t& start, size_t& end, wchar_t c) {
        // Backspace deletes the selection, or the one character before a bare caret. At the very
        // start it deletes nothing but still counts as accepted.
        if (c == L'\b') {
            if (start == end && start > 0) --start;
            text.erase(start, end - start);
            end = start;
            return true;
        }
        const bool sign = c == L'-' || c == L'+';
        const bool digit = c >= L'0' && c <= L'9';
        if (!sign && !digit) return false;
        const bool caretAtStart = start == 0 && end == 0;
        const bool textSigned = !text.empty() && (text[0] == L'-' || text[0] == L'+');
        // A sign is allowed only at the front, so "--5" loses its second '-' and ends as "-5", and
        // "1-" stays "1".
        if (sign && start > 0) return false;
        if (caretAtStart && textSigned) return false;
        // Selected characters do not count towards the limit, as they are replaced: over a fully
        // selected "-12" the length becomes 3 - 3 + 1 = 1.
        if (text.size() - (end - start) + 1 > 3) return false;
        text.replace(start, end - start, 1, c);
        start = end = start + 1;
        return true;
    }

    // What an edit's change leaves: the value, and the text rewritten where the
    // rules rewrite it.
    static int16_t Settle(std::wstring& text, int16_t stored) {
        bool valid = true;
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            const bool sign = c == L'-' || c == L'+';
            if (!(sign || (c >= L'0' && c <= L'9')) || (sign && i != 0)) valid = false;
        }
        // The whole text is dropped, not just the bad character: "1-2" over a stored 4 becomes
        // "4". From here on only an optional leading sign and digits are left, which the loop
        // below relies on.
        if (!valid) text = std::to_wstring(stored);
        int value = 0;
        size_t i = 0;
        const bool negative = !text.empty() && text[0] == L'-';
        if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) i = 1;
        // Empty text or a lone sign never enters this loop and yields 0, with the text left as it
        // is.
        for (; i < text.size(); ++i) value = value * 10 + (text[i] - L'0');
        if (negative) value = -value;
        if (value > 25) {
            text = L"25";
            value = 25;
        } else if (value < -25) {
            text = L"-25";
            value = -25;
        }
        return static_cast<int16_t>(value);
    }

    // The click may put the caret anywhere. End and then Shift+Home select the whole text from any
    // position, so what comes next replaces it.
    void SelectAllIn(int row) {
        Click(Item(kAdjustColorPage, RowEditId(row)));
        PressKey(VK_END);
        PressKeys({VK_SHIFT, VK_HOME});
    }

    void AdjustStep() {
        const int row = static_cast<int>(Pick(kRows));
        // Typing has two of the six draws, the other kinds one each.
        const unsigned kind = Pick(6);
        if (kind == 0) return Typing(row);
        if (kind == 1) return Paste(row);
        if (kind == 2) return UpDown(row);
        if (kind == 3) return TrackbarKeys(row);
        if (kind == 4) return TrackbarDrag(row);
        return Typing(row);
    }

    void Typing(int row) {
        const wchar_t* texts[] = {L"7",   L"-12", L"+4", L"25", L"-25", L"0",   L"99", L"-99",
                                  L"130", L"3x",  L"-",  L"\b", L"1-",  L"--5", L"-7a"};
        const std::wstring typed = texts[Pick(std::size(texts))];
        Step(
            "\"" + Narrow(typed) + "\" typed into row " + std::to_string(row),
            [this, row, typed] {
                SelectAllIn(row);
                TypeChars(typed);
            },
            [this, row, typed] {
                std::wstring text = m_text[row];
                size_t start = 0, end = text.size();
                // Settled after each accepted character, since the edit reacts to every change.
                // For "130" the values are 1, 13 and then 25, and the text becomes "25" at the
                // last one.
                for (wchar_t c : typed) {
                    if (TypeChar(text, start, end, c))
                        m_model.adjustments[row] = Settle(text, m_model.adjustments[row]);
                }
                m_text[row] = text;
            });
    }

    void Paste(int row) {
        const wchar_t* texts[] = {L"12", L"-7", L"abc", L"1-2", L"300", L"-300", L"+5"};
        const std::wstring pasted = texts[Pick(std::size(texts))];
        Step(
            "\"" + Narrow(pasted) + "\" pasted into row " + std::to_string(row),
            [this, row, pasted] {
                ASSERT_TRUE(OpenClipboard(Sheet()));
                EmptyClipboard();
                const size_t bytes = (pasted.size() + 1) * sizeof(wchar_t);
                // SetClipboardData wants movable memory and, on success, takes it over, so it is
                // not freed here. The size includes the terminating NUL.
                HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
                std::memcpy(GlobalLock(memory), pasted.c_str(), bytes);
                GlobalUnlock(memory);
                SetClipboardData(CF_UNICODETEXT, memory);
                CloseClipboard();
                SelectAllIn(row);
                PressKeys({VK_CONTROL, 'V'});
            },
            [this, row, pasted] {
                // A paste skips the character filter but not the limit of three: "-300" arrives as
                // "-30" and settles at "-25", while "abc" brings back the stored value.
                std::wstring text = pasted.substr(0, 3);
                m_model.adjustments[row] = Settle(text, m_model.adjustments[row]);
                m_text[row] = text;
            });
    }

    void UpDown(int row) {
        // Used only when the field shows the plain number. With "+4", "-" or an empty field the
        // turn types instead.
        if (m_text[row] != std::to_wstring(m_model.adjustments[row])) return Typing(row);
        const bool up = Pick(2) != 0;
        const bool byKey = Pick(2) != 0;
        Step(
            std::string(up ? "up" : "down") +
                (byKey ? " arrow key in row " : " arrow of the up-down clicked in row ") +
                std::to_string(row),
            [this, row, up, byKey] {
                if (byKey) {
                    Click(Item(kAdjustColorPage, RowEditId(row)));
                    PressKey(up ? VK_UP : VK_DOWN);
                    return;
                }
                const HWND arrows = Item(kAdjustColorPage, RowUpDownId(row));
                RECT client{};
                GetClientRect(arrows, &client);
                // The upper quarter hits the up arrow, the lower quarter the down arrow.
                Click(arrows,
                      POINT{client.right / 2, up ? client.bottom / 4 : client.bottom * 3 / 4});
            },
            [this, row, up] {
                const int16_t value = Clamp(m_model.adjustments[row] + (up ? 1 : -1));
                // At a limit nothing changes: up from 25 stays 25 and the text is left alone.
                if (value != m_model.adjustments[row]) m_text[row] = std::to_wstring(value);
                m_model.adjustments[row] = value;
            });
    }

    // In the trackbar's client coordinates. Ask for it right before the click, as the thumb moves
    // with the value.
    POINT ThumbCentre(int row) {
        RECT thumb{};
        SendMessageW(Item(kAdjustColorPage, RowTrackbarId(row)), TBM_GETTHUMBRECT, 0,
                     reinterpret_cast<LPARAM>(&thumb));
        return POINT{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    }

    void TrackbarKeys(int row) {
        const struct {
            WORD key;
            const char* name;
            int delta;  // 100: to the end, -100: to the start
        } keys[] = {{VK_RIGHT, "Right", 1}, {VK_LEFT, "Left", -1},  {VK_DOWN, "Down", 1},
                    {VK_UP, "Up", -1},      {VK_NEXT, "PgDn", 5},   {VK_PRIOR, "PgUp", -5},
                    {VK_END, "End", 100},   {VK_HOME, "Home", -100}};
        const auto& key = keys[Pick(std::size(keys))];
        Step(
            "the thumb of row " + std::to_string(row) + " clicked, then " + key.name,
            [this, row, key] {
                Click(Item(kAdjustColorPage, RowTrackbarId(row)), ThumbCentre(row));
                PressKey(key.key);
            },
            [this, row, key] {
                // The delta of 100 is larger than the whole range of 50, so the clamp always lands
                // on the end: -25 + 100 gives 25.
                m_model.adjustments[row] = Clamp(m_model.adjustments[row] + key.delta);
                m_text[row] = std::to_wstring(m_model.adjustments[row]);
            });
    }

    void TrackbarDrag(int row) {
        const bool right = Pick(2) != 0;
        Step(
            "the thumb of row " + std::to_string(row) + " dragged past the " +
                (right ? "right" : "left") + " end",
            [this, row, right] {
                const HWND trackbar = Item(kAdjustColorPage, RowTrackbarId(row));
                RECT client{};
                GetClientRect(trackbar, &client);
                const POINT from = ThumbCentre(row);
                // Ends 30 pixels outside the control, so the thumb reaches its limit from any
                // starting position.
                DragScreen(trackbar, from, POINT{right ? client.right + 30 : -30, from.y});
            },
            [this, row, right] {
                m_model.adjustments[row] = right ? 25 : -25;
                m_text[row] = std::to_wstring(m_model.adjustments[row]);
            });
    }

    std::mt19937 m_rng;
    std::vector<std::string> m_log;
    std::vector<std::wstring> m_written;
    std::string m_paper;
    mutable std::wstring m_warning;  // the text ApplyWarning returned last
    bool m_landscape = false;
    // The private DEVMODE as the core keeps it; m_committed is the same state as the model expects
    // it.
    std::vector<BYTE> m_committedBytes;
    Settings m_committed;
    Settings m_model;
    // Texts of the edits, meaningful only while m_adjustShown is set.
    std::wstring m_text[kRows];
    int m_page = kPackagesPage;
    bool m_adjustShown = false;
    // Entry highlighted in the dropped list; refreshed each time the list opens.
    int m_highlight = 0;
    int m_stepsLeft = 0;
    // Number of reported results before the current input, to tell whether that input reported
    // another one.
    size_t m_resultsBefore = 0;
    bool m_stopOnFailure = true;
    int m_openings = 0;
    bool m_afterApply = false;
};

TEST_F(DocumentSessionsTest, SeededUserSessionsKeepThePagesAndTheDevModeAgreed) {
    // Taken before the first session, as every session changes the DEVMODE.
    const std::vector<BYTE> defaults = harness.privateDevMode();
    std::vector<unsigned> seeds(std::begin(kSeeds), std::end(kSeeds));
    wchar_t more[16] = {};
    if (GetEnvironmentVariableW(L"VRK_UI_SESSIONS", more, 16) > 0) {
        for (unsigned i = 0; i < static_cast<unsigned>(_wtoi(more)); ++i) {
            // 1000 is already in the fixed list and is not run a second time.
            if (std::find(seeds.begin(), seeds.end(), 1000 + i) == seeds.end())
                seeds.push_back(1000 + i);
        }
    }
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunSession(seed);
        // Stops at the first failing seed, so the printed steps belong to the first failure.
        if (HasFailure()) break;
        // The next seed starts from the plug-in's defaults.
        harness.privateDevMode() = defaults;
    }
}

}  // namespace
