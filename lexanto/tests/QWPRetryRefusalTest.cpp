#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lexanto/QWPRetryRefusal.h"

namespace vrk {
namespace {

// A refusal the same request may overcome later: busy at whatever severity, and
// any printer status at retry severity; never a success, a lost answer or a
// refusal the printer means.
TEST(QWPRetryRefusalTest, ARetryRefusalIsBusyOrAnyPrinterStatusAtRetrySeverity) {
    EXPECT_TRUE(isRetryRefusal(0x0501, Error::kSevRetry));
    EXPECT_TRUE(isRetryRefusal(0x0501, Error::kSevUser));
    EXPECT_TRUE(isRetryRefusal(0x0502, Error::kSevRetry));
    EXPECT_TRUE(isRetryRefusal(0x2004, Error::kSevRetry));
    for (const uint32_t meant : {0x0105u, 0x0203u, 0x0204u, 0x0502u, 0x0503u})
        EXPECT_FALSE(isRetryRefusal(meant, Error::kSevUser)) << std::hex << meant;
    EXPECT_FALSE(isRetryRefusal(0, Error::kSevRetry));
    for (const uint32_t lost : {0x8002u, 0x8003u, 0x8004u})
        EXPECT_FALSE(isRetryRefusal(lost, Error::kSevRetry)) << std::hex << lost;
}

// The asking stops at the first answer that is no retry refusal, or at the last
// one the patience allows, and waits the printer's wait between two askings.
TEST(QWPRetryRefusalTest, AskingStopsAtAnAnswerOrWhenPatienceEnds) {
    struct Case {
        std::vector<uint32_t> answers;  // errorIDs, each at retry severity
        size_t asked;
        uint32_t outcome;
    };
    const Case cases[] = {
        {{0}, 1, 0},
        {{0x0501, 0}, 2, 0},
        {{0x0501, 0x0501, 0x0105}, 3, 0x0105},
        {{0x0501, 0x8002}, 2, 0x8002},
        {{0x0501, 0x0501, 0x0501, 0x0501}, 3, 0x0501},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        std::vector<uint32_t> waits;
        Error outcome;
        askPastRetryRefusals(
            [&](Error& error) {
                const uint32_t id = c.answers.at(asked++);
                error.clear();
                if (id != 0) error.set("test", "QWP", id, Error::kSevRetry, nullptr);
            },
            [&](uint32_t milliseconds) { waits.push_back(milliseconds); },
            RetryRefusalPatience{250, 3}, outcome);
        EXPECT_EQ(asked, c.asked) << c.answers.size();
        EXPECT_EQ(outcome.errorID(), c.outcome) << c.answers.size();
        EXPECT_EQ(waits, std::vector<uint32_t>(c.asked - 1, 250)) << c.answers.size();
    }
}
}  // namespace
}  // namespace vrk
