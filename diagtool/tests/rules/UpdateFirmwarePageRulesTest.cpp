// The Update-firmware page's course in virtual time: the states it shows, the
// elapsed clock, the step limits and the polling rule.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rules/MessagePane.h"
#include "rules/UpdateFirmwarePageRules.h"

using namespace firmware;

namespace {

// A page whose timers run on a virtual clock. RunWaitDialog plays the time that
// passes while the dialog waits: the test's script runs at given virtual times,
// and the timers fire in between, until the flow closes the dialog.
class VirtualPage : public FlowHost {
  public:
    // Starting a timer that already runs replaces its entry, so its due time counts afresh from
    // now and its first tick comes one full period later.
    void StartTimer(TimerId id, uint32_t millis) override { timers[id] = {now + millis, millis}; }
    void StopTimer(TimerId id) override { timers.erase(id); }
    void Show(State state) override { log.push_back("state " + std::to_string(state)); }
    void ShowElapsed(uint32_t minutes, uint32_t seconds) override {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u", minutes, seconds);
        log.push_back(text);
    }
    void SuspendPolling() override { log.push_back("suspend"); }
    void ResumePolling() override { log.push_back("resume"); }
    void PostUpdate() override { log.push_back("update"); }
    void PostWaitForInit() override { log.push_back("wait for init"); }
    // Each pass moves the clock to the earliest of the dialog's end, the next timer and the next
    // script entry, then runs one event. A dialog that nothing closes ends by itself once now
    // reaches its timeout.
    void RunWaitDialog(uint32_t timeoutMillis) override {
        waiting = true;
        const uint64_t end = now + timeoutMillis;
        while (waiting && now < end) {
            uint64_t next = end;
            for (const auto& [id, timer] : timers) next = std::min(next, timer.due);
            for (const auto& [at, action] : script) next = std::min<uint64_t>(next, at);
            now = next;
            // At equal times the script goes before the timers, so a reply due in the same
            // millisecond as a tick is handled first.
            if (auto it = script.begin(); it != script.end() && it->first <= now) {
                auto action = it->second;
                // The entry is copied and erased before it runs, so it runs once even if the
                // action changes the script or closes the dialog.
                script.erase(it);
                action();
                continue;
            }
            for (auto& [id, timer] : timers) {
                if (timer.due > now) continue;
                // The next due time is set before OnTimer, because the flow may stop this very
                // timer there, and the reference would then dangle.
                timer.due += timer.period;
                flow->OnTimer(id);
                // One timer per pass: OnTimer may start or stop timers, which could invalidate the
                // loop's iterator, and it may close the dialog. Other timers that are due get
                // their turn in the next pass.
                break;
            }
        }
        waiting = false;
    }
    void CloseWaitDialog() override {
        // Logged only while the dialog is open, so a close that comes when nobody waits leaves no
        // entry.
        if (waiting) log.push_back("closed");
        waiting = false;
    }
    void ShowMessage(int stringId, int kind, const std::wstring& file) override {
        log.push_back("message " + std::to_string(stringId) + " kind " + std::to_string(kind) +
                      (file.empty() ? "" : " " + std::string(file.begin(), file.end())));
    }

    struct Timer {
        uint64_t due;
        uint32_t period;
    };
    // Set by FlowTest after both objects exist; it must be set before the first timer fires.
    UpdateFlow* flow = nullptr;
    uint64_t now = 0;
    bool waiting = false;
    std::map<TimerId, Timer> timers;
    // Keys are absolute virtual times, not delays from the opening of the dialog. Actions given
    // the same time run in the order they were added.
    std::multimap<uint64_t, std::function<void()>> script;
    std::vector<std::string> log;
};

// page is declared before flow because members are built in that order and the flow is constructed
// with the page.
struct FlowTest : ::testing::Test {
    FlowTest() { page.flow = &flow; }
    VirtualPage page;
    UpdateFlow flow{page};
};

}  // namespace

TEST(FirmwareStates, WhatEachStateShows) {
    EXPECT_FALSE(ViewOf(kNoFile).updateEnabled);
    EXPECT_TRUE(ViewOf(kNoFile).browseEnabled);
    EXPECT_TRUE(ViewOf(kFileChosen).updateEnabled);
    for (State busy : {kUpdating, kInitializing}) {
        EXPECT_FALSE(ViewOf(busy).browseEnabled);
        EXPECT_FALSE(ViewOf(busy).updateEnabled);
        EXPECT_TRUE(ViewOf(busy).warningShown && ViewOf(busy).elapsedShown);
    }
    EXPECT_EQ(ViewOf(kUpdating).stepTextId, 2702);
    EXPECT_TRUE(ViewOf(kUpdating).elapsedRestarts);
    EXPECT_EQ(ViewOf(kInitializing).stepTextId, 2703);
    EXPECT_FALSE(ViewOf(kInitializing).elapsedRestarts);
    EXPECT_EQ(ViewOf(kSucceeded).icon, kInformationIcon);
    EXPECT_EQ(ViewOf(kSucceeded).resultTextId, 2705);
    EXPECT_EQ(ViewOf(kFailed).icon, kErrorIcon);
    EXPECT_EQ(ViewOf(kFailed).resultTextId, 2706);
    EXPECT_TRUE(ViewOf(kFailed).updateEnabled && ViewOf(kFailed).browseEnabled);
}

TEST(FirmwareStates, FileNames) {
    EXPECT_TRUE(IsFirmwareFileName(L"C:\\fw\\m410.rom"));
    EXPECT_TRUE(IsFirmwareFileName(L"C:\\fw\\M410.ROM"));
    EXPECT_FALSE(IsFirmwareFileName(L"C:\\fw\\m410.bin"));
    // The letters alone are not enough: the name needs a real extension.
    EXPECT_FALSE(IsFirmwareFileName(L"rom"));
    EXPECT_EQ(FileNameOf(L"C:\\fw\\m410.bin"), L"m410.bin");
    EXPECT_EQ(FolderOf(L"C:\\fw\\m410.rom"), L"C:\\fw");
}

TEST_F(FlowTest, ChoosingAnotherExtensionKeepsTheState) {
    flow.Choose(L"C:\\fw\\new.rom");
    flow.Choose(L"C:\\fw\\notes.txt");
    EXPECT_EQ(flow.state(), kFileChosen);
    EXPECT_EQ(flow.path(), L"C:\\fw\\new.rom");
    EXPECT_EQ(page.log.back(), "message 2616 kind 4 notes.txt");
}

// Ticks at 1000 and 2000 show 00:01 and 00:02 before the reply at 2500. The clock then starts
// over, so the tick at 3500 shows 00:01 again, and the reply at 4200 comes before the next one.
TEST_F(FlowTest, SuccessfulUpdateCountsEachStepFromZeroAndResumesPolling) {
    flow.Choose(L"C:\\fw\\new.rom");
    page.log.clear();
    // Replies are scripted before Update is called, since Update returns only after the wait
    // dialog has ended.
    page.script.emplace(2500, [&] { flow.OnUpdateReply(true); });
    page.script.emplace(4200, [&] { flow.OnInitReply(true); });
    flow.Update(true, true, true);
    const std::vector<std::string> expected{"suspend", "state 2", "update",        "00:01",
                                            "00:02",   "state 3", "wait for init", "00:01",
                                            "resume",  "state 4", "closed"};
    EXPECT_EQ(page.log, expected);
    EXPECT_TRUE(page.timers.empty());
}

TEST_F(FlowTest, PollingThatWasOffStaysOff) {
    flow.Choose(L"C:\\fw\\new.rom");
    page.log.clear();
    page.script.emplace(10, [&] { flow.OnUpdateReply(true); });
    page.script.emplace(20, [&] { flow.OnInitReply(true); });
    // The second argument tells whether polling was on. When it was off, the flow must neither
    // suspend it nor switch it on at the end.
    flow.Update(true, false, true);
    for (const std::string& entry : page.log) {
        EXPECT_NE(entry, "suspend");
        EXPECT_NE(entry, "resume");
    }
    EXPECT_EQ(flow.state(), kSucceeded);
}

TEST_F(FlowTest, UpdateWithoutReplyEndsAfterItsLimitAndALateReplyStillStartsTheWait) {
    flow.Choose(L"C:\\fw\\new.rom");
    // With no reply scripted, only the step's limit timer can end the wait. The clock starts at 0,
    // so now ends up equal to the limit.
    flow.Update(true, true, true);
    EXPECT_EQ(page.now, kUpdateLimitMillis);
    EXPECT_EQ(flow.state(), kFailed);
    // Checked from the end of the log, because the ticks of the whole limit come before these
    // entries.
    EXPECT_EQ(page.log[page.log.size() - 3], "state 5");
    EXPECT_EQ(page.log[page.log.size() - 2], "message 5012 kind 3");
    EXPECT_EQ(page.log.back(), "closed");
    // A failed update leaves polling suspended; only success resumes it.
    EXPECT_EQ(std::count(page.log.begin(), page.log.end(), "resume"), 0);
    // This reply arrives with no dialog open, and the flow still moves on and arms the limit timer
    // with the second step's limit.
    flow.OnUpdateReply(true);
    EXPECT_EQ(flow.state(), kInitializing);
    EXPECT_EQ(page.timers.at(kLimitTimer).period, kInitializeLimitMillis);
}

TEST_F(FlowTest, FailuresAndRefusals) {
    flow.Choose(L"C:\\fw\\new.rom");
    page.log.clear();
    flow.Update(false, true, true);
    EXPECT_EQ(page.log, std::vector<std::string>{"message 5009 kind 4"});
    page.log.clear();
    flow.Update(true, true, false);  // empty or unreadable: the printer is told nothing
    // The log has neither "suspend" nor "update": the file is checked before polling or the
    // printer is touched.
    EXPECT_EQ(page.log, (std::vector<std::string>{"message 2616 kind 4 new.rom", "state 1"}));
    page.log.clear();
    // The refused attempts opened no dialog, so the virtual clock is still at 0 here.
    page.script.emplace(1000, [&] { flow.OnUpdateReply(true); });
    page.script.emplace(3000, [&] { flow.OnInitReply(false); });
    flow.Update(true, true, true);
    EXPECT_EQ(flow.state(), kFailed);
    EXPECT_EQ(std::count(page.log.begin(), page.log.end(), "resume"), 0);
    flow.Refresh();
    EXPECT_EQ(flow.state(), kNoFile);
    EXPECT_TRUE(flow.path().empty());
}
