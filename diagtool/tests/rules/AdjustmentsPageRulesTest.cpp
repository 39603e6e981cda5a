// The Adjustments page's offset edits, the registrations it writes from the bases
// read from the printer, the registration print (the states it starts in and how
// it is followed, in virtual time) and its matte list.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rules/AdjustmentsPageRules.h"
#include "rules/MessagePane.h"
#include "rules/StatusPanelDecoding.h"

using namespace adjustments;

// A text that is not a number falls back to what the box held before, while a number past the
// range is clamped to its nearer limit instead. So typing "1a2" over "12" gives "12" back, but
// "300" over "0" gives "255". Both alert. Dropping a leading zero is not an error and stays
// silent.
TEST(AdjustmentRules, OffsetEditKeepsValidTextsAndFallsBackOrClamps) {
    struct Case {
        const wchar_t* previous;
        const wchar_t* typed;
        const wchar_t* stored;
        bool alert;
    };
    const Case cases[] = {
        {L"0", L"-", L"-", false},  // a lone minus may start a number
        {L"-", L"-3", L"-3", false},
        {L"0", L"012", L"12", false},  // stored "%i"
        {L"12", L"12-", L"12", true},  // a minus after a digit
        {L"12", L"1a2", L"12", true},  // a letter
        {L"0", L"300", L"255", true},
        {L"0", L"-300", L"-255", true},
        {L"0", L"255", L"255", false},
        {L"0", L"-255", L"-255", false},
        {L"0", L"99999999999999999999", L"255", true},  // no wrap-around
        {L"7", L"", L"", false},                        // emptied: kept so "-" can follow
        {L"", L"-", L"-", false},
        {L"", L"x", L"", true},
        {L"7", L"7", L"7", false},
    };
    for (const Case& c : cases) {
        const OffsetEdit edit = FilterOffsetText(c.previous, c.typed);
        EXPECT_EQ(edit.stored, c.stored) << c.typed;
        EXPECT_EQ(edit.alert, c.alert) << c.typed;
    }
    // While typing, the filter lets "" and "-" through because a number may still follow. Leaving
    // the box ends that chance, so both become "0".
    EXPECT_EQ(OffsetTextOnKillFocus(L""), L"0");
    EXPECT_EQ(OffsetTextOnKillFocus(L"-"), L"0");
    EXPECT_EQ(OffsetTextOnKillFocus(L"-4"), L"-4");
}

TEST(AdjustmentRules, UpDownAddsOnePerUpArrowWithinRange) {
    // The delta's sign runs against the value: -1 raises the offset and 1 lowers it. A lone minus
    // counts as 0, so one step up from it gives "1".
    EXPECT_EQ(OffsetTextAfterDelta(L"0", -1), L"1");
    EXPECT_EQ(OffsetTextAfterDelta(L"0", 1), L"-1");
    EXPECT_EQ(OffsetTextAfterDelta(L"-", -1), L"1");
    // At a limit the result is nullopt rather than the unchanged text, so a caller must check it
    // before use.
    EXPECT_EQ(OffsetTextAfterDelta(L"255", -1), std::nullopt);
    EXPECT_EQ(OffsetTextAfterDelta(L"-255", 1), std::nullopt);
}

TEST(AdjustmentRules, UpdateAddsOffsetsToKnownBasesAndRefusesWhatItCannotWrite) {
    struct Case {
        // The rows fill this as a flag that the bases were read, then the cutter base, then the
        // print base: {true, 10, 5} with a cutter offset of -3 gives 10 - 3 = 7 and leaves print
        // at 5.
        OffsetBases bases;
        const wchar_t* cutter;
        const wchar_t* print;
        UpdateRefusal refusal;
        int16_t cutterOut;
        int16_t printOut;
    };
    // The order of the checks shows in the rows. With both offsets 0 the answer is kNoOffsets even
    // when the bases are unknown, so kBaseUnknown needs a nonzero offset. The sums must fit 16
    // bits signed: 32767 + 1 is refused, while 32766 + 1 and -32767 - 1 land exactly on the limits
    // and pass. A lone "-" adds 0.
    const Case cases[] = {
        {{true, 10, 5}, L"-3", L"0", UpdateRefusal::kNone, 7, 5},
        {{true, 1130, 1234}, L"2", L"-4", UpdateRefusal::kNone, 1132, 1230},
        {{true, 10, 5}, L"0", L"0", UpdateRefusal::kNoOffsets, 0, 0},
        {{false, 0, 0}, L"0", L"0", UpdateRefusal::kNoOffsets, 0, 0},
        // Unread bases would make the offset an absolute registration.
        {{false, 0, 0}, L"-3", L"0", UpdateRefusal::kBaseUnknown, 0, 0},
        {{true, 32767, 0}, L"1", L"0", UpdateRefusal::kOutOfRange, 0, 0},
        {{true, 0, -32768}, L"0", L"-1", UpdateRefusal::kOutOfRange, 0, 0},
        {{true, 32766, -32767}, L"1", L"-1", UpdateRefusal::kNone, 32767, -32768},
        {{true, 4, 4}, L"-", L"1", UpdateRefusal::kNone, 4, 5},
    };
    for (const Case& c : cases) {
        const RegistrationUpdate update = ComputeRegistrationUpdate(c.bases, c.cutter, c.print);
        EXPECT_EQ(update.refusal, c.refusal) << c.cutter << " " << c.print;
        // A refused update's two values are not checked, so the zeros in those rows are only
        // fillers.
        if (c.refusal != UpdateRefusal::kNone) continue;
        EXPECT_EQ(update.cutter, c.cutterOut);
        EXPECT_EQ(update.print, c.printOut);
    }
}

TEST(AdjustmentRules, MatteListAndLevels) {
    // The label passed in takes the place of 0 in the middle of the list, which otherwise runs
    // from -4 to 4.
    const std::vector<std::wstring> items = MatteListItems(L"Default");
    EXPECT_EQ(items, (std::vector<std::wstring>{L"-4", L"-3", L"-2", L"-1", L"Default", L"1", L"2",
                                                L"3", L"4"}));
    EXPECT_EQ(MatteLevelText(0, L"Default"), L"Default");
    EXPECT_EQ(MatteLevelText(-2, L"Default"), L"-2");
    // A level outside the list is still written as a plain number and is not clamped to 4.
    EXPECT_EQ(MatteLevelText(5, L"Default"), L"5");
    // The item is turned back into a level with the same label that built the list; it is the
    // match with that label that gives 0.
    EXPECT_EQ(MatteLevelFromItem(L"Default", L"Default"), 0);
    EXPECT_EQ(MatteLevelFromItem(L"-4", L"Default"), -4);
    for (uint16_t ribbon : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(MatteListEnabled(ribbon), ribbon == 2 || ribbon == 4) << ribbon;
}

TEST(AdjustmentRules, TheRegistrationPagePrintsOnlyWhenReadyPrintingOrStandby) {
    struct Row {
        int32_t state;
        bool prints;
        unsigned nameId;  // the state's name in 2610; 0: "[UNKNOWN]"
    };
    const Row rows[] = {
        {0, true, 1500},  {2, true, 1502},  {10, true, 1507}, {1, false, 1501},
        {5, false, 1503}, {8, false, 1504}, {9, false, 1505}, {255, false, 1506},
        {3, false, 0},    {11, false, 0},   {-1, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        // The two functions take the state with different signedness. State -1 reaches the name
        // lookup as 4294967295, which has no name and so gives 0.
        EXPECT_EQ(CanPrintInState(row.state), row.prints);
        EXPECT_EQ(PrinterStateTextId(static_cast<uint32_t>(row.state)), row.nameId);
    }
    EXPECT_EQ(kTextCannotPrintInState, 2610);
}

namespace {

// The page with timer 1 on a virtual clock and a task thread that answers each
// job status request replyMs later with what the job script says at that time.
class VirtualPrintPage : public RegistrationPrintHost {
  public:
    struct JobState {
        bool replyFails = false;
        int32_t status = kJobPrinting;
        int32_t progress = 0;
    };
    using JobScript = std::function<JobState(uint64_t now)>;

    uint32_t NowMs() override { return static_cast<uint32_t>(now); }
    // There is one timer slot, so starting the timer again moves the due time instead of adding a
    // second expiry.
    void StartPrintTimer(uint32_t millis) override { timerDue = now + millis; }
    void StopPrintTimer() override { timerDue.reset(); }
    // Only one reply can be awaited: a second request made before the answer would push that
    // answer later, not queue another.
    void PostJobStatus() override { statusReplyDue = now + replyMs; }
    void RequestMediaStatus() override { log.push_back("media"); }
    void RefreshPage() override { log.push_back("refresh"); }
    void ShowMessage(int textId, int kind) override {
        log.push_back("message " + std::to_string(textId) + " kind " + std::to_string(kind));
    }
    void CloseWaitDialog() override {
        log.push_back("closed");
        closedAt = now;
    }

    // Print pressed at time 0; the print reply comes after printReplyMs. Runs
    // until nothing is pending: no reply awaited and no timer.
    void Run(RegistrationPrint& print, bool printReplySucceeds) {
        print.Begin();
        std::optional<uint64_t> printReplyDue = printReplyMs;
        // The step limit turns a print that keeps asking for its status for ever into a failure
        // instead of a hang.
        for (int step = 0; step < 100000; ++step) {
            std::optional<uint64_t> next;
            // The clock jumps straight to the earliest pending event, so minutes of waiting cost
            // no real time.
            for (const auto& due : {printReplyDue, statusReplyDue, timerDue, tempOutOfRangeAt})
                if (due && (!next || *due < *next)) next = due;
            if (!next) return;
            now = *next;
            // When several events fall on the same millisecond, the order of these branches
            // decides: print reply, status reply, temperature, then timer. The others stay due and
            // are delivered in later steps at the same time.
            if (printReplyDue && *printReplyDue == now) {
                printReplyDue.reset();
                print.OnPrintReply(printReplySucceeds);
            } else if (statusReplyDue && *statusReplyDue == now) {
                // The due time is cleared before the callback runs, because OnJobStatus may post
                // the next request. Clearing it afterwards would wipe out the new reply time and
                // end the run too early. The timer branch keeps the same order.
                statusReplyDue.reset();
                // The script is asked at the moment of the reply, not of the request. With a 20 s
                // delay, a request posted at 100 is answered with the job's state at 20100.
                const JobState job = script(now);
                print.OnJobStatus(!job.replyFails, job.status, job.progress);
            } else if (tempOutOfRangeAt && *tempOutOfRangeAt == now) {
                tempOutOfRangeAt.reset();
                print.OnTempOutOfRange();
            } else {
                timerDue.reset();
                print.OnTimer();
            }
        }
        FAIL() << "the print never ended";
    }

    uint64_t now = 0;
    uint64_t closedAt = 0;
    uint64_t printReplyMs = 100;
    uint64_t replyMs = 500;
    std::optional<uint64_t> tempOutOfRangeAt;
    std::optional<uint64_t> timerDue;
    std::optional<uint64_t> statusReplyDue;
    JobScript script;
    std::vector<std::string> log;
};

}  // namespace

TEST(AdjustmentRules, TheRegistrationPrintIsFollowedUntilItEndsOrStopsProgressing) {
    const std::string timedOut = "message 5012 kind 3";
    // The log is compared in order. A completed print refreshes and shows its message before the
    // wait dialog closes, while a quiet end closes the dialog first and then refreshes.
    const std::vector<std::string> completed{"media", "refresh", "message 2505 kind 2", "closed"};
    const std::vector<std::string> endedQuietly{"closed", "refresh"};
    // A print of six phases of 2 s, the progress counting them, then completed.
    const auto printsIn12s = [](uint64_t now) {
        // Progress is 1 up to 1999 ms, 2 from 2000 and 6 from 10000 to 11999. From 12000 on the
        // job reports completion.
        if (now >= 12000) return VirtualPrintPage::JobState{false, kJobCompleted, 0};
        return VirtualPrintPage::JobState{false, kJobPrinting,
                                          static_cast<int32_t>(1 + now / 2000)};
    };
    struct Row {
        const char* what;
        bool printReplySucceeds;
        uint64_t printReplyMs;
        VirtualPrintPage::JobScript script;
        uint64_t replyMs;
        std::optional<uint64_t> tempOutOfRangeAt;
        std::vector<std::string> log;
        uint64_t closedAt;
    };
    // Each closing time follows from the reply grid. With the print reply at 100 and status
    // replies every 500 ms, the first one at or after 12000 comes at 100 + 24 * 500 = 12100. The
    // two silent cases close at 90000 and not 90100, so the wait is measured from Begin and not
    // from the print reply.
    const Row rows[] = {
        {"printed", true, 100, printsIn12s, 500, std::nullopt, completed, 12100},
        // The 90 s time-outs, 5012 "ERROR: Timeout waiting for response."
        {"no job status reply for 90 s",
         true,
         100,
         printsIn12s,
         200000,
         std::nullopt,
         {timedOut, "closed"},
         90000},
        {"no print reply for 90 s",
         true,
         300000,
         printsIn12s,
         500,
         std::nullopt,
         {timedOut, "closed"},
         90000},
        {"the progress stays at 3 for more than 90 s",
         true,
         100,
         [](uint64_t) {
             // Replies come at 20100, 40100 and so on. Progress 3 is first seen at 20100; at
             // 100100 it is 80 s old and still accepted, at 120100 it is 100 s old and ends the
             // print. The limit is noticed at a reply, hence 120100 and not 110100.
             return VirtualPrintPage::JobState{false, kJobPrinting, 3};
         },
         20000,
         std::nullopt,
         {timedOut, "closed"},
         120100},
        {"a progress of 0 never runs out", true, 100,
         [](uint64_t now) {
             // Progress stays 0 from the reply at 20100 to the one at 180100, well over 90 s,
             // without a time-out. The reply at 200100 is the first to report completion.
             return VirtualPrintPage::JobState{false, now < 200000 ? kJobWaiting : kJobCompleted,
                                               0};
         },
         20000, std::nullopt, completed, 200100},
        {"the head's temperature gives the print time again", true, 100,
         [](uint64_t now) {
             // Without the temperature event the reply at 120100 would end this print, as in the
             // case above with the same progress. The event at 100000 restarts the count, so the
             // print lives on to the first reply after 130000, at 140100.
             return VirtualPrintPage::JobState{false, now < 130000 ? kJobPrinting : kJobCompleted,
                                               3};
         },
         20000, uint64_t{100000}, completed, 140100},
        // Early ends.
        {"the print request fails", false, 100, printsIn12s, 500, std::nullopt, endedQuietly, 100},
        {"a job status request fails", true, 100,
         [](uint64_t) {
             // A failed reply ends the print whatever status comes with it, here one that claims
             // the job is still printing.
             return VirtualPrintPage::JobState{true, kJobPrinting, 1};
         },
         500, std::nullopt, endedQuietly, 600},
        {"the job fails", true, 100,
         [](uint64_t now) {
             return VirtualPrintPage::JobState{false, now < 5000 ? kJobPrinting : kJobError, 2};
         },
         500, std::nullopt, endedQuietly, 5100},
        {"the job is cancelled", true, 100,
         [](uint64_t) {
             return VirtualPrintPage::JobState{false, kJobCanceled, 0};
         },
         500, std::nullopt, endedQuietly, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualPrintPage page;
        page.script = row.script;
        page.replyMs = row.replyMs;
        page.tempOutOfRangeAt = row.tempOutOfRangeAt;
        page.printReplyMs = row.printReplyMs;
        RegistrationPrint print(page);
        page.Run(print, row.printReplySucceeds);
        // Run goes on after the dialog has closed, until the outstanding replies have arrived. In
        // the time-out cases a print reply at 300000 or a status reply at 200100 comes in late,
        // and it must add nothing to the log and leave the closing time alone.
        EXPECT_EQ(page.log, row.log);
        EXPECT_EQ(page.closedAt, row.closedAt);
        EXPECT_FALSE(print.Printing());
        EXPECT_FALSE(page.timerDue.has_value());
    }
    EXPECT_EQ(kPrintTimeoutMs, 90000u);
}
