// Payload envelopes: who owns them from the post to their end.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "task/TaskRequests.h"
#include "vrk/win/Owners.h"

namespace {

// Counts the payload objects alive now. The tests read ownership from it, since it falls only when
// whoever holds an envelope destroys it.
int g_live = 0;

class CountedPayload : public TaskPayload {
  public:
    CountedPayload() { ++g_live; }
    ~CountedPayload() override { --g_live; }
};

// Takes every request of the range from this thread's queue.
std::vector<MSG> TakeQueued() {
    std::vector<MSG> taken;
    MSG message;
    // PeekMessageW never waits, so the loop ends as soon as the queue holds nothing more of the
    // range.
    while (PeekMessageW(&message, nullptr, WM_APP, WM_EXIT_TASK_THREAD, PM_REMOVE))
        taken.push_back(message);
    return taken;
}

class TaskRequestsTest : public testing::Test {
  protected:
    void SetUp() override {
        MSG message;
        // This comes before any post, because posting to a thread fails until that thread has a
        // message queue.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // this thread gets a queue
        TakeQueued();
        g_live = 0;
    }
    void TearDown() override {
        // The returned owner is a temporary that dies at once, which frees an envelope a failed
        // test left queued. The drop then covers those without a message.
        for (const MSG& message : TakeQueued()) TakeTaskPayload(message.lParam);
        DropTaskPayloads(GetCurrentThreadId());
    }
    const DWORD self = GetCurrentThreadId();
};

}  // namespace

TEST_F(TaskRequestsTest, TheTakerOwnsAPostedEnvelopeOnce) {
    ASSERT_TRUE(
        PostTaskPayload(self, WM_GET_HISTORY_TASK, nullptr, std::make_unique<CountedPayload>()));
    const auto queued = TakeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(g_live, 1);
    auto taken = TakeTaskPayload(queued.front().lParam);
    ASSERT_TRUE(taken);
    // taken still holds the object here, so the refusal comes from the first take having ended the
    // registration, not from a destroyed payload.
    EXPECT_FALSE(TakeTaskPayload(queued.front().lParam));  // only once
    taken.reset();
    EXPECT_EQ(g_live, 0);
}

TEST_F(TaskRequestsTest, OnlyPostedEnvelopesAreTaken) {
    int32_t notAnEnvelope = 5;
    // The address of a live integer must be refused by lookup, without being treated as an object;
    // the value is compared afterwards.
    EXPECT_FALSE(TakeTaskPayload(reinterpret_cast<LPARAM>(&notAnEnvelope)));
    EXPECT_FALSE(TakeTaskPayload(0));
    EXPECT_EQ(notAnEnvelope, 5);
}

TEST_F(TaskRequestsTest, TypedRequestsCarryACopyOfTheirValue) {
    int32_t historyType = 2;
    ASSERT_TRUE(PostTaskRequest<WM_GET_HISTORY_TASK>(self, nullptr, historyType));
    // The change after the post separates a copy from a reference: the envelope must still give 2.
    historyType = 3;
    const auto queued = TakeQueued();
    ASSERT_EQ(queued.size(), 1u);
    auto taken = TakeTaskPayload(queued.front().lParam);
    ASSERT_TRUE(PayloadAs<int32_t>(taken.get()));
    EXPECT_EQ(*PayloadAs<int32_t>(taken.get()), 2);
    EXPECT_FALSE(PayloadAs<BYTE>(taken.get()));  // the thread checks the type it expects
}

TEST_F(TaskRequestsTest, EnvelopesNobodyTakesAreFreed) {
    // Posted to a thread that is gone: the post fails and frees it.
    DWORD ended = 0;
    const vrk::UniqueHandle thread(CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, &ended));
    ASSERT_TRUE(thread);
    WaitForSingleObject(thread.get(), INFINITE);
    EXPECT_FALSE(
        PostTaskPayload(ended, WM_GET_HISTORY_TASK, nullptr, std::make_unique<CountedPayload>()));
    EXPECT_EQ(g_live, 0);

    // Posted but never drained: freed when the thread ends.
    ASSERT_TRUE(
        PostTaskPayload(self, WM_GET_HISTORY_TASK, nullptr, std::make_unique<CountedPayload>()));
    ASSERT_TRUE(
        PostTaskPayload(self, WM_CLEAR_HISTORY_TASK, nullptr, std::make_unique<CountedPayload>()));
    EXPECT_EQ(g_live, 2);
    // Only the envelopes go; the two messages stay queued. The loop below then offers their stale
    // lParam values, which must give nothing.
    DropTaskPayloads(self);
    EXPECT_EQ(g_live, 0);
    for (const MSG& message : TakeQueued()) EXPECT_FALSE(TakeTaskPayload(message.lParam));
}
