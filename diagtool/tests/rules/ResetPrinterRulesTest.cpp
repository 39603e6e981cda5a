// The reset-printer dialog's wait in virtual time: the reply ends it,
// success with OK and failure with Cancel; without a reply its 120 s timer ends it
// with Cancel, the only way out, as Escape and Enter are swallowed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/ResetPrinterRules.h"

using namespace reset_printer;

namespace {

// The dialog with a virtual timer: Run moves time on to the reply (if any) or to
// the timer, whichever comes first, as the dialog's modal loop would.
class VirtualDialog : public ResetWaitHost {
  public:
    // A false result stands for a request that could not be posted; the wait must then end without
    // starting a timer.
    bool PostRequest() override {
        log.push_back("request");
        return posts;
    }
    void StartTimer(uint32_t millis) override {
        log.push_back("timer " + std::to_string(millis));
        // The due time is absolute in virtual time, so Run can compare it directly with replyAt.
        timerDue = now + millis;
    }
    void StopTimer() override {
        log.push_back("stop timer");
        timerDue.reset();
    }
    void BeginWaiting() override { log.push_back("wait cursor"); }
    void EndWaiting() override { log.push_back("no wait cursor"); }
    void End(Ending how) override {
        // Setting ending is what stops the loop in Run.
        ending = how;
        endedAt = now;
    }

    // The reply comes at replyAt (none: never).
    void Run(ResetWait& wait, std::optional<uint64_t> replyAt, bool success) {
        // Start can already end the dialog when the request cannot be posted. The loop is then
        // skipped and endedAt stays 0.
        wait.Start();
        while (!ending) {
            // A reply due at the same moment as the timer goes first. With the timer due at
            // 120000, a reply at 119999 is delivered, while one at 120001 loses to the timer.
            if (replyAt && (!timerDue || *replyAt <= *timerDue)) {
                now = *replyAt;
                wait.OnReply(success);
            } else if (timerDue) {
                now = *timerDue;
                wait.OnTimer();
            } else {
                // With neither a reply nor a timer nothing can happen any more. Leaving here keeps
                // the test from hanging, and the missing ending is reported by the caller's
                // assertion.
                break;
            }
        }
    }

    bool posts = true;
    uint64_t now = 0;
    std::optional<uint64_t> timerDue;
    std::optional<Ending> ending;
    uint64_t endedAt = 0;
    std::vector<std::string> log;
};

TEST(ResetPrinterRules, TheWaitEndsByTheReplyOrAfterTwoMinutes) {
    struct Row {
        const char* what;
        bool posts;
        std::optional<uint64_t> replyAt;
        bool success;
        Ending ending;
        uint64_t endedAt;
    };
    const Row rows[] = {
        {"reset and ready", true, 9000, true, Ending::kOk, 9000},
        {"ready just in time", true, 119999, true, Ending::kOk, 119999},
        {"the task thread reports a failure", true, 30000, false, Ending::kCancel, 30000},
        {"no reply: Cancel after 120 s", true, std::nullopt, true, Ending::kCancel, 120000},
        {"a reply after the time-out is too late", true, 120001, true, Ending::kCancel, 120000},
        {"no task thread: Cancel at once", false, std::nullopt, true, Ending::kCancel, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualDialog dialog;
        dialog.posts = row.posts;
        ResetWait wait(dialog);
        dialog.Run(wait, row.replyAt, row.success);
        // This has to be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(dialog.ending.has_value());
        EXPECT_EQ(*dialog.ending, row.ending);
        EXPECT_EQ(dialog.endedAt, row.endedAt);
        EXPECT_FALSE(wait.Waiting());
        EXPECT_FALSE(dialog.timerDue.has_value()) << "the timer stops with the wait";
        if (row.posts) {
            // The full log fixes the order as well as the calls: the request goes out before the
            // timer and the wait cursor, so a failed post leaves neither to undo.
            const std::vector<std::string> expected{"request", "timer 120000", "wait cursor",
                                                    "stop timer", "no wait cursor"};
            EXPECT_EQ(dialog.log, expected);
        } else {
            EXPECT_EQ(dialog.log, std::vector<std::string>{"request"});
        }
    }
}

TEST(ResetPrinterRules, EscapeAndEnterAreSwallowedInEveryKeyboardMessage) {
    constexpr uint32_t kKeyDown = 0x0100, kKeyUp = 0x0101, kChar = 0x0102, kSysKeyDown = 0x0104,
                       kSysDeadChar = 0x0107, kCommand = 0x0111, kMouseFirst = 0x0200;
    // Escape and Enter have the same values as virtual keys and as characters, so one constant
    // serves both the key and the character messages.
    constexpr uintptr_t kEscape = 0x1B, kEnter = 0x0D, kSpace = 0x20, kTab = 0x09;
    struct Row {
        uint32_t message;
        uintptr_t key;
        bool swallowed;
    };
    // Both the message and the key must match: Space in a key message passes, and so does Escape's
    // value in a command message. 0x0107 is still swallowed, 0x0108 no longer.
    const Row rows[] = {
        {kKeyDown, kEscape, true},     {kKeyUp, kEscape, true},      {kChar, kEscape, true},
        {kKeyDown, kEnter, true},      {kChar, kEnter, true},        {kSysKeyDown, kEnter, true},
        {kSysDeadChar, kEscape, true}, {kKeyDown, kSpace, false},    {kKeyDown, kTab, false},
        {kCommand, kEscape, false},    {kMouseFirst, kEnter, false}, {0x0108, kEscape, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SwallowsMessage(row.message, row.key), row.swallowed)
            << std::hex << row.message << " " << row.key;
}

}  // namespace
