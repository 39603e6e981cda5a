/*
 * Checks how FreeBufferTracker tells a busy printer from one that frees no memory. The cases sit
 * right at the limit of 100 zero answers and cover the two ways a run ends: a changed progress
 * mark and a non-zero answer.
 */
#include <gtest/gtest.h>

#include "sdk/core/FreeBufferTracker.h"

namespace vrk {
namespace {

using Verdict = FreeBufferTracker::Verdict;

TEST(FreeBufferTrackerTest, TheHundredAndFirstUnchangedZeroFails) {
    FreeBufferTracker tracker;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(tracker.onAnswer(0, 0), Verdict::kNoRoom) << i;
    EXPECT_EQ(tracker.onAnswer(0, 0), Verdict::kNotFreeing);
}

TEST(FreeBufferTrackerTest, ProgressStartsTheCountAgainAtOne) {
    FreeBufferTracker tracker;
    for (int i = 0; i < 100; ++i) tracker.onAnswer(0, 2);
    EXPECT_EQ(tracker.onAnswer(0, 3), Verdict::kNoRoom);
    EXPECT_EQ(tracker.zeroAnswers(), 1u);
    // The changed mark already counted as 1, so these 99 answers bring the run to 100, still
    // within the limit; the next one is the 101st.
    for (int i = 0; i < 99; ++i) ASSERT_EQ(tracker.onAnswer(0, 3), Verdict::kNoRoom);
    EXPECT_EQ(tracker.onAnswer(0, 3), Verdict::kNotFreeing);
}

TEST(FreeBufferTrackerTest, RoomResetsTheCountAndIsUsedOnce) {
    FreeBufferTracker tracker;
    // Fills the run to its limit, so that the zero answer at the end of the test would give
    // kNotFreeing if room had not reset the count.
    for (int i = 0; i < 100; ++i) tracker.onAnswer(0, 0);
    EXPECT_EQ(tracker.onAnswer(4096, 0), Verdict::kRoom);
    EXPECT_TRUE(tracker.hasAnswer());
    EXPECT_EQ(tracker.answer(), 4096u);
    tracker.spendAnswer();
    EXPECT_FALSE(tracker.hasAnswer());
    EXPECT_EQ(tracker.zeroAnswers(), 0u);
    EXPECT_EQ(tracker.onAnswer(0, 0), Verdict::kNoRoom);
}

}  // namespace
}  // namespace vrk
