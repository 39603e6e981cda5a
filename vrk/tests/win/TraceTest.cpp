/*
 * Checks the trace macro through a sink that gathers its lines in a global vector. The fixture
 * empties the vector and installs the sink before each test, then undoes the sink and the enabled
 * flag, since both outlast a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrk/win/Trace.h"

namespace vrk {
namespace {

std::vector<std::string> g_lines;

void collect(const char* line) {
    g_lines.emplace_back(line);
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        trace::setSink(&collect);
    }
    void TearDown() override {
        trace::setSink(nullptr);
        trace::setEnabled(false);
    }
};

TEST_F(TraceTest, OffItFormatsNothingOnItWritesWholeLines) {
    // The test run sets no VRK_TRACE: tracing starts off.
    ASSERT_FALSE(trace::enabled());
    int formatted = 0;
    // Counts its own calls: a count of 0 shows that the macro leaves its arguments unevaluated
    // while tracing is off.
    auto argument = [&] { return ++formatted; };
    VRK_TRACE("entry %d", argument());
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(g_lines.empty());

    trace::setEnabled(true);
    // A null string must come out as "(null)".
    VRK_TRACE("StartDocPort(printer %ls, job %lu)", trace::text(static_cast<wchar_t*>(nullptr)),
              7ul);
    VRK_TRACE("%s -> %d", "EndDocPort", 1);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"StartDocPort(printer (null), job 7)\n",
                                                 "EndDocPort -> 1\n"}));
}

TEST_F(TraceTest, AnOverlongLineIsCutNotLost) {
    trace::setEnabled(true);
    const std::string arguments(5000, 'x');
    VRK_TRACE("Write(%s)", arguments.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    // Only the start and the closing newline are fixed; the length of the cut line is left open.
    EXPECT_EQ(g_lines[0].rfind("Write(xxx", 0), 0u);
    EXPECT_EQ(g_lines[0].back(), '\n');
}

}  // namespace
}  // namespace vrk
