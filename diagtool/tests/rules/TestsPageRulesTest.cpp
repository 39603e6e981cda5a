// The Tests page's keyboard, number edits, cut-test parameters and the stage,
// eject and cut run.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "rules/TestsPageRules.h"

using namespace teststab;

namespace {

// The page as the keyboard sees it: every control a tab stop but those disabled.
struct Page {
    // Ids of the buttons that are down. An id in neither set is a control that is enabled and not
    // pressed.
    std::set<int> pressed;
    std::set<int> disabled;
    // The two callables answer first whether a button is pressed, then whether a control is
    // enabled. They hold a pointer to this page, so the page must outlive the view.
    KeyboardView View() const {
        return {[this](int id) { return pressed.count(id) > 0; },
                [this](int id) { return disabled.count(id) == 0; }};
    }
};

KeyAction Focus(int id) {
    return {KeyAction::kFocus, id};
}
KeyAction Click(int id) {
    return {KeyAction::kClick, id};
}
// The value-initialised action, meaning that the page does nothing itself and leaves the key to
// the dialog manager.
const KeyAction kDefault{};

}  // namespace

TEST(TestsPageKeys, TwoButtonRowsAreOneTabStopEnteredOnThePressedButton) {
    struct Case {
        std::set<int> pressed;
        std::set<int> disabled;
        Key key;
        int focus;
        KeyAction action;
    };
    const std::set<int> fanRow{kFanOn, kFanOff};
    // An action is expected only where the dialog manager's own step would land on the wrong
    // button. Tab from kHeatHigh reaches kFanOn unaided, so it needs help only when kFanOff is
    // pressed. Going back from kPaperRev is the mirror case: kFanOff comes first by itself, so
    // kFanOn must be asked for. Leaving a row skips the partner button, and a disabled row is
    // passed over altogether. Entering the power row from kRibbonFwd is an explicit focus even for
    // kPowerOn.
    const Case cases[] = {
        {{}, {}, Key::kTab, kHeatHigh, kDefault},  // onto fan On by the dialog manager
        {{kFanOff}, {}, Key::kTab, kHeatHigh, Focus(kFanOff)},
        {{}, {}, Key::kTab, kFanOn, Focus(kPaperRev)},
        {{}, {}, Key::kShiftTab, kFanOff, Focus(kHeatHigh)},
        {{kFanOff}, {}, Key::kShiftTab, kPaperRev, kDefault},
        {{}, {}, Key::kShiftTab, kPaperRev, Focus(kFanOn)},
        {{}, fanRow, Key::kShiftTab, kPaperRev, Focus(kHeatHigh)},
        {{kPowerOff}, {}, Key::kTab, kRibbonFwd, Focus(kPowerOff)},
        {{}, {}, Key::kTab, kRibbonFwd, Focus(kPowerOn)},
        {{kReadyOff}, {}, Key::kTab, kPowerOn, Focus(kReadyOff)},
        {{}, {}, Key::kShiftTab, kPowerOff, Focus(kRibbonFwd)},
        {{kErrorOff}, {}, Key::kTab, kReadyOn, Focus(kErrorOff)},
        {{kPowerOff}, {}, Key::kShiftTab, kReadyOff, Focus(kPowerOff)},
        {{}, {}, Key::kTab, kErrorOn, Focus(kCamLoading)},
        {{}, {}, Key::kTab, kErrorOff, kDefault},
        {{kReadyOff}, {}, Key::kShiftTab, kErrorOff, Focus(kReadyOff)},
        {{kErrorOff}, {}, Key::kShiftTab, kCamLoading, Focus(kErrorOff)},
        {{}, {}, Key::kTab, kPaperOff, kDefault},  // three-button rows are left alone
    };
    for (const Case& c : cases) {
        // The page is a named local because the view passed on the next line points back into it.
        const Page page{c.pressed, c.disabled};
        EXPECT_EQ(TestsPageKey(c.key, c.focus, page.View()), c.action)
            << "focus " << c.focus << " key " << static_cast<int>(c.key);
    }
}

TEST(TestsPageKeys, ArrowsToggleWithinTwoButtonRows) {
    const Page page;
    // With two buttons each arrow leads to the other one, whatever its direction. The answer is a
    // click and not just a focus, so the arrow also operates the button.
    for (Key arrow : {Key::kLeft, Key::kRight, Key::kUp, Key::kDown}) {
        EXPECT_EQ(TestsPageKey(arrow, kFanOn, page.View()), Click(kFanOff));
        EXPECT_EQ(TestsPageKey(arrow, kFanOff, page.View()), Click(kFanOn));
        EXPECT_EQ(TestsPageKey(arrow, kPowerOn, page.View()), Click(kPowerOff));
        EXPECT_EQ(TestsPageKey(arrow, kReadyOff, page.View()), Click(kReadyOn));
        EXPECT_EQ(TestsPageKey(arrow, kErrorOn, page.View()), Click(kErrorOff));
    }
    // The radio rows wrap around at their last button only.
    EXPECT_EQ(TestsPageKey(Key::kRight, kHeatHigh, page.View()), Click(kHeatNormal));
    EXPECT_EQ(TestsPageKey(Key::kDown, kPaperFwd, page.View()), Click(kPaperRev));
    // Going back from the last button or forward from kHeatNormal needs no wrap, so the key stays
    // with the dialog manager.
    EXPECT_EQ(TestsPageKey(Key::kLeft, kHeatHigh, page.View()), kDefault);
    EXPECT_EQ(TestsPageKey(Key::kRight, kHeatNormal, page.View()), kDefault);
    EXPECT_EQ(TestsPageKey(Key::kOther, kFanOn, page.View()), kDefault);
}

TEST(TestsPageEdits, RangesAndRefusals) {
    struct Case {
        CountRange range;
        const wchar_t* previous;
        const wchar_t* typed;
        const wchar_t* stored;
        bool alert;
    };
    // A number outside the range is replaced by the nearest limit with an alert: 150 sheets become
    // 100, and size 13 becomes 12. Text that is not a number restores the previous text, also with
    // an alert. Leading zeros are dropped silently, and an empty text is kept silently so that the
    // user can clear the field and type anew.
    const Case cases[] = {
        {kSheetsRange, L"1", L"007", L"7", false},  {kSheetsRange, L"1", L"0", L"1", true},
        {kSheetsRange, L"1", L"150", L"100", true}, {kSheetsRange, L"12", L"12a", L"12", true},
        {kSheetsRange, L"12", L"", L"", false},     {kRepeatsRange, L"1", L"100", L"100", false},
        {kSizeRange, L"1", L"13", L"12", true},     {kSizeRange, L"1", L"0", L"1", true},
        {kSizeRange, L"1", L"-1", L"1", true},      {kSizeRange, L"1", L"12", L"12", false},
    };
    for (const Case& c : cases) {
        const CountEdit edit = FilterCountText(c.previous, c.typed, c.range);
        EXPECT_EQ(edit.stored, c.stored) << c.typed;
        EXPECT_EQ(edit.alert, c.alert) << c.typed;
    }
    // This completes the rule for empty text: it may stand while the user is typing, but becomes 1
    // when the field loses the focus.
    EXPECT_EQ(CountTextOnKillFocus(L""), L"1");
    EXPECT_EQ(CountTextAfterDelta(L"1", 1, kSizeRange), std::nullopt);  // not down to 0
    // The delta runs against the number: -1 raises 11 to 12 and +1 lowers it. A step that would
    // leave the range gives no value at all, where typed text would be limited instead.
    EXPECT_EQ(CountTextAfterDelta(L"11", -1, kSizeRange), L"12");
    EXPECT_EQ(CountTextAfterDelta(L"12", -1, kSizeRange), std::nullopt);
    EXPECT_EQ(CountTextAfterDelta(L"100", -1, kSheetsRange), std::nullopt);
}

TEST(TestsPageCutTest, SizeInDotsAndTheWaitForAllCuts) {
    // The arguments are the size and then the repeats. The size counts 300 dots per unit, so 3
    // gives 900. The wait covers all cuts and grows with the size: 7200 ms for two cuts is 3600
    // each, and 630000 ms for a hundred cuts of size 12 is 6300 each. In both cases that is 2700
    // more than the number of dots.
    const CutTestPlan plan = PlanCutTest(3, 2);
    EXPECT_EQ(plan.repeats, 2);
    EXPECT_EQ(plan.cutSizeDots, 900);
    EXPECT_EQ(plan.waitMillis, 7200u);
    EXPECT_EQ(PlanCutTest(12, 100).cutSizeDots, 3600);
    EXPECT_EQ(PlanCutTest(12, 100).waitMillis, 630000u);
}

TEST(StageEjectCut, TwoSheetsPass) {
    StageEjectCutRun run(2);
    std::vector<std::pair<int, unsigned>> statuses;
    // Passes each view through unchanged and notes its status with the sheet number. A status id
    // of 0 means that the view brings no new status, so it is not recorded.
    auto step = [&](const StageEjectCutRun::View& view) {
        if (view.statusId != 0) statuses.emplace_back(view.statusId, view.sheet);
        return view;
    };
    // The run sends nothing itself. Each view names the request to post next, and the test plays
    // the printer by feeding in the reply.
    EXPECT_EQ(step(run.Start()).post, StageEjectCutRun::Request::kStage);
    EXPECT_EQ(step(run.OnStageReply(true)).post, StageEjectCutRun::Request::kEjectAndCut);
    EXPECT_TRUE(step(run.OnEjectReply(true)).mediaStatus);
    // The eject reply before this line already began the second sheet, so the next event is again
    // a stage reply.
    step(run.OnStageReply(true));
    const auto last = step(run.OnEjectReply(true));
    EXPECT_EQ(last.statusColor, 0x007D00u);
    EXPECT_TRUE(last.buttonIsDone);
    EXPECT_TRUE(last.buttonEnabled);
    EXPECT_EQ(last.post, StageEjectCutRun::Request::kNone);
    // Stage gives 3204 and eject gives 3205, once for each sheet. The pass status 3206 comes once,
    // with the number of the last sheet.
    const std::vector<std::pair<int, unsigned>> expected{
        {3204, 1}, {3205, 1}, {3204, 2}, {3205, 2}, {3206, 2}};
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(run.phase(), StageEjectCutRun::Phase::kPass);
}

TEST(StageEjectCut, CancelFailureAndTimeoutEndTheRunAtTheCurrentSheet) {
    {
        // Cancelled while the second sheet is being staged. The cancel itself only disables the
        // button and sets the status line; the run ends when the outstanding reply arrives, even
        // though that reply reports success.
        StageEjectCutRun run(3);
        run.Start();
        run.OnStageReply(true);
        run.OnEjectReply(true);
        const auto cancel = run.OnCancel();
        EXPECT_FALSE(cancel.buttonEnabled);
        EXPECT_EQ(cancel.statusLineId, 3203);
        const auto end = run.OnStageReply(true);  // nothing more is posted
        EXPECT_EQ(end.statusId, 3209);
        EXPECT_EQ(end.sheet, 2u);
        EXPECT_EQ(end.post, StageEjectCutRun::Request::kNone);
        EXPECT_TRUE(end.buttonEnabled);
    }
    {
        // Cancelled while a sheet is being ejected. The run again waits for the reply, but ends
        // with 3208, where a cancel during staging ends with 3209.
        StageEjectCutRun run(3);
        run.Start();
        run.OnStageReply(true);
        run.OnCancel();
        EXPECT_EQ(run.OnEjectReply(true).statusId, 3208);
    }
    {
        StageEjectCutRun run(3);
        run.Start();
        const auto failed = run.OnStageReply(false);
        EXPECT_EQ(failed.statusId, 3207);
        EXPECT_EQ(failed.statusColor, 0x0000FFu);
    }
    {
        StageEjectCutRun run(3);
        run.Start();
        run.OnStageReply(true);
        // A timeout ends the run at once, without waiting for a reply. It shares status 3207 with
        // a failed reply, and the timeoutMessage flag tells the two apart.
        const auto timeout = run.OnTimeout();
        EXPECT_EQ(timeout.statusId, 3207);
        EXPECT_TRUE(timeout.timeoutMessage);
        // A reply after the end changes nothing.
        EXPECT_EQ(run.OnEjectReply(true).statusId, 0);
        EXPECT_EQ(run.phase(), StageEjectCutRun::Phase::kFailed);
    }
}

// Tests run on one printer are that printer's: another printer opened since is
// neither brought to rest nor reset for them, and a reset of one printer leaves the
// tests of another standing.
TEST(TestsPagePrinterMarks, TestsBelongToThePrinterTheyRanOn) {
    PrinterMarks marks;
    EXPECT_FALSE(marks.TestsPerformedOn(L"A"));
    marks.OnCommandSent(L"A");
    // Sent twice on purpose: the mark is a yes or no for each printer and not a count, so the
    // single reset of A further down must clear it.
    marks.OnCommandSent(L"A");
    EXPECT_TRUE(marks.TestsPerformedOn(L"A"));
    EXPECT_FALSE(marks.TestsPerformedOn(L"B"));
    // Resetting a printer that has no mark is allowed and must leave the mark of A alone.
    marks.OnRestored(L"B");
    EXPECT_TRUE(marks.TestsPerformedOn(L"A"));
    marks.OnCommandSent(L"B");
    marks.OnRestored(L"A");
    EXPECT_FALSE(marks.TestsPerformedOn(L"A")) << "one reset ends the tests of its printer";
    EXPECT_TRUE(marks.TestsPerformedOn(L"B"));
    marks.OnRestored(L"B");
    EXPECT_FALSE(marks.TestsPerformedOn(L"B"));
}

// The paper guard started on printer A at a tick count, against what happens before
// its timer comes: it turns A's transport off once 5 s have passed, and only while A
// is the printer open and was not reset meanwhile.
TEST(TestsPagePrinterMarks, ThePaperGuardEndsWithThePrinterItBeganOn) {
    using Tick = PrinterMarks::GuardTick;
    // Not zero, so that a guard that mistook the tick count for the elapsed time would fail.
    constexpr uint32_t kStart = 1000;
    struct Case {
        const char* name;
        // Runs between the start of the guard and the timer. It may be empty, and is therefore
        // tested before the call, since calling an empty std::function throws.
        std::function<void(PrinterMarks&)> meanwhile;
        const wchar_t* open;  // at the timer
        uint32_t at;
        Tick tick;
    };
    // Time is counted from the latest start: a timer at 4990 ms waits the remaining 10, and a
    // restart at 3000 ms leaves 3000 at the 5000 mark. The printer is looked at before the time,
    // so with B open the guard ends even after 100 ms. kEnded means that a running guard was given
    // up for another printer, while kNone means that no guard was running when the timer came.
    const Case cases[] = {
        {"due on its printer", {}, L"A", kStart + 5000, {Tick::kPaperOff}},
        {"long overdue", {}, L"A", kStart + 60000, {Tick::kPaperOff}},
        {"a timer come early waits out the rest", {}, L"A", kStart + 4990, {Tick::kWait, 10}},
        {"another printer opened since", {}, L"B", kStart + 5000, {Tick::kEnded}},
        {"another printer opened, early", {}, L"B", kStart + 100, {Tick::kEnded}},
        {"its printer reset",
         [](PrinterMarks& m) { m.OnRestored(L"A"); },
         L"A",
         kStart + 5000,
         {Tick::kNone}},
        {"another printer reset",
         [](PrinterMarks& m) { m.OnRestored(L"B"); },
         L"A",
         kStart + 5000,
         {Tick::kPaperOff}},
        {"stopped (paper Off, a failed Fwd)",
         [](PrinterMarks& m) { m.StopPaperGuard(); },
         L"A",
         kStart + 5000,
         {Tick::kNone}},
        {"started again by Rev 3 s later",
         [](PrinterMarks& m) { m.StartPaperGuard(L"A", kStart + 3000); },
         L"A",
         kStart + 5000,
         {Tick::kWait, 3000}},
        {"started again on the printer open since",
         [](PrinterMarks& m) { m.StartPaperGuard(L"B", kStart + 3000); },
         L"B",
         kStart + 8000,
         {Tick::kPaperOff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterMarks marks;
        marks.OnCommandSent(L"A");
        marks.StartPaperGuard(L"A", kStart);
        EXPECT_TRUE(marks.PaperGuardRunning());
        if (c.meanwhile) c.meanwhile(marks);
        EXPECT_EQ(marks.OnPaperGuardTimer(c.open, c.at), c.tick);
        // Every answer but a wait ends the guard: the next timer finds none.
        EXPECT_EQ(marks.PaperGuardRunning(), c.tick.kind == Tick::kWait);
        // A wait is left out because its guard is still running, and a timer 10 s later would find
        // it due.
        if (c.tick.kind != Tick::kWait) {
            EXPECT_EQ(marks.OnPaperGuardTimer(c.open, c.at + 10000), Tick{});
        }
    }
    // The tick count wraps round after 49.7 days; the guard's time goes on across it.
    PrinterMarks marks;
    // This start lies 4096 ticks before the wrap. After 4000 the count has not wrapped and 1000 ms
    // remain. After 5000 it has wrapped to 904, and the unsigned difference from the start is
    // still 5000. The first answer is a wait, so the same guard can be asked again.
    marks.StartPaperGuard(L"A", 0xFFFFF000u);
    EXPECT_EQ(marks.OnPaperGuardTimer(L"A", 0xFFFFF000u + 4000u), (Tick{Tick::kWait, 1000}));
    EXPECT_EQ(marks.OnPaperGuardTimer(L"A", 0xFFFFF000u + 5000u), Tick{Tick::kPaperOff});
}
