/*
 * Checks how vrk::Windbg_stream cuts text into calls of its output function, for char and for
 * wchar_t. The fixture hands the stream a recorder as that output, which appends what it is sent
 * to calls, and the tests compare these with slices of the input. They tell apart text sent
 * because the area filled, on a flush and at destruction. On Windows a further test writes through
 * default-constructed streams and looks only at their state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrk/WindbgStream.h"

namespace {

template <typename CharT>
class WindbgStreamTest : public ::testing::Test {
  protected:
    using String = std::basic_string<CharT>;

    static String text(const std::string& narrow) { return String(narrow.begin(), narrow.end()); }

    typename vrk::Windbg_streambuf<CharT>::Output recorder() {
        // Captures the fixture, so the stream must not outlive it; the text is copied up to its
        // terminator.
        return [this](const CharT* sent) { calls.emplace_back(sent); };
    }

    std::vector<String> calls;
};

using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(WindbgStreamTest, CharTypes);

TYPED_TEST(WindbgStreamTest, ShortTextWaitsForDestruction) {
    {
        vrk::Windbg_stream<TypeParam> stream(this->recorder());
        stream << this->text("a\nb\nc");
        EXPECT_TRUE(this->calls.empty());
    }
    ASSERT_EQ(this->calls.size(), 1u);
    EXPECT_EQ(this->calls[0], this->text("a\nb\nc"));
}

TYPED_TEST(WindbgStreamTest, FullAreaSendsCompleteLinesOnly) {
    std::string input(300, 'x');
    // The only newline is at index 100, so the first call carries 101 characters and the other 199
    // wait for the destructor.
    input[100] = '\n';
    {
        vrk::Windbg_stream<TypeParam> stream(this->recorder());
        stream << this->text(input);
        ASSERT_EQ(this->calls.size(), 1u);
        EXPECT_EQ(this->calls[0], this->text(input.substr(0, 101)));
    }
    ASSERT_EQ(this->calls.size(), 2u);
    EXPECT_EQ(this->calls[1], this->text(input.substr(101)));
}

TYPED_TEST(WindbgStreamTest, EveryLineOfAFullAreaIsItsOwnCall) {
    std::string input;
    for (int i = 0; i < 60; ++i) input += "line " + std::to_string(i) + "\n";
    vrk::Windbg_stream<TypeParam> stream(this->recorder());
    stream << this->text(input);
    ASSERT_FALSE(this->calls.empty());
    EXPECT_EQ(this->calls[0], this->text("line 0\n"));
    for (const auto& call : this->calls) {
        // The first newline found must be the last character, which rules out two lines in one
        // call.
        EXPECT_EQ(call.find(TypeParam('\n')), call.size() - 1);
    }
}

TYPED_TEST(WindbgStreamTest, FlushSendsAllPendingTextInOneCall) {
    vrk::Windbg_stream<TypeParam> stream(this->recorder());
    stream << this->text("one\ntwo");
    stream.flush();
    ASSERT_EQ(this->calls.size(), 1u);
    EXPECT_EQ(this->calls[0], this->text("one\ntwo"));
    stream.flush();
    EXPECT_EQ(this->calls.size(), 1u);
}

}  // namespace

#ifdef _WIN32
namespace {

// The Windows tree's streams write to the debugger output itself.
TEST(WindbgStreamPlatformTest, WritesThroughTheDebuggerOutput) {
    vrk::Windbg_stream<char> narrow;
    vrk::Windbg_stream<wchar_t> wide;
    narrow << "narrow line\n" << std::flush;
    wide << L"wide line\n" << std::flush;
    EXPECT_TRUE(narrow.good());
    EXPECT_TRUE(wide.good());
}

}  // namespace
#endif
