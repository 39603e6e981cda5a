#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "driver/render/RowWorkers.h"

using namespace qxrender;

// Every part runs exactly once per run, run after run on the same workers, with
// as many parts as threads, more, and fewer; and a single worker runs them all.
TEST(RowWorkersTest, RunsEveryPartOnceRunAfterRun) {
    for (const size_t most : {size_t{1}, size_t{4}}) {
        RowWorkers workers(most);
        for (const size_t parts : {0, 1, 3, 4, 57}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> calls(parts);
                workers.run(parts, [&](size_t part) { calls.at(part)++; });
                for (size_t part = 0; part < parts; ++part) {
                    ASSERT_EQ(calls[part].load(), 1)
                        << "part " << part << " of " << parts << ", " << most << " threads";
                }
            }
        }
    }
}

// A part that throws does not stop the others, with one thread or several: run
// returns once all have returned and then throws the failure; the workers take
// the next run as before.
TEST(RowWorkersTest, ThrowsAPartsFailureAfterTheOtherPartsHaveRun) {
    for (const size_t most : {size_t{1}, size_t{4}}) {
        RowWorkers workers(most);
        std::vector<std::atomic<int>> calls(16);
        EXPECT_THROW(workers.run(calls.size(),
                                 [&](size_t part) {
                                     calls[part]++;
                                     if (part == 5) throw std::runtime_error("part 5");
                                 }),
                     std::runtime_error);
        for (size_t part = 0; part < calls.size(); ++part) {
            EXPECT_EQ(calls[part].load(), 1) << part << ", " << most << " threads";
        }
        std::atomic<int> after{0};
        workers.run(8, [&](size_t) { after++; });
        EXPECT_EQ(after.load(), 8);
    }
}
