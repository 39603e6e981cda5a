/*
 * Runs DeviceStreambuf over a scripted device, behind an ordinary std::iostream, to check how
 * stream calls turn into device calls. Each test loads the answers or the write allowance first,
 * then reads or writes, and then compares the bytes and device calls with what it expects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "vrk/DeviceStreambuf.h"

namespace vrk {
namespace {

// A device that answers reads from a script and takes at most `accept` bytes a write.
class ScriptedDevice : public DeviceStreambuf {
  public:
    ScriptedDevice(size_t readSize, uint32_t writePiece) : DeviceStreambuf(readSize, writePiece) {}

    // An exhausted script is a failed read, while an empty string is a successful read of zero
    // bytes. The whole answer is removed even when it is longer than the length asked for, so its
    // tail is lost.
    bool readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) override {
        ++reads;
        if (answers.empty()) return false;
        const std::string answer = answers.front();
        answers.pop_front();
        count = static_cast<uint32_t>(std::min<size_t>(answer.size(), length));
        std::copy_n(answer.begin(), count, buffer);
        return true;
    }
    // Records the length offered, not the length taken. A short write still returns true, so the
    // caller can notice it only by comparing count with length.
    bool writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) override {
        writes.push_back(length);
        count = std::min(length, accept);
        written.append(reinterpret_cast<const char*>(data), count);
        return true;
    }

    std::deque<std::string> answers;
    int reads = 0;
    uint32_t accept = UINT32_MAX;
    std::vector<uint32_t> writes;
    std::string written;
};

TEST(DeviceStreambufTest, OneEmptyAnswerIsWaitedOutTwoMeanNothingToCome) {
    ScriptedDevice device(8, 8);
    std::iostream stream(&device);
    device.answers = {"",
                      "\xFF"
                      "abc"};
    char bytes[4] = {};
    ASSERT_TRUE(stream.read(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4),
              "\xFF"
              "abc");  // 0xFF is data, not end-of-file
    EXPECT_EQ(device.reads, 2);

    device.answers = {"", ""};
    // Two empty answers in a row end the read: two device reads from before plus these two make
    // four.
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
    EXPECT_EQ(device.reads, 4);
}

TEST(DeviceStreambufTest, ReadsAskForTheBufferSizeAndKeepTheRestForLater) {
    ScriptedDevice device(4, 8);
    std::iostream stream(&device);
    // The first read asks for four bytes and gets "abcd"; the device drops "ef", and the second
    // answer supplies "gh".
    device.answers = {"abcdef", "gh"};
    std::string text(6, '\0');
    ASSERT_TRUE(stream.read(text.data(), 6));
    EXPECT_EQ(text, "abcdgh");  // a read never takes more than the four bytes asked for
}

TEST(DeviceStreambufTest, WritesGoInPiecesAndStopAtAShortOne) {
    ScriptedDevice device(8, 4);
    std::iostream stream(&device);
    stream.write("0123456789", 10);
    stream.flush();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(device.writes, (std::vector<uint32_t>{4, 4, 2}));
    EXPECT_EQ(device.written, "0123456789");

    device.writes.clear();
    device.accept = 3;
    stream.write("abcdefgh", 8);
    EXPECT_TRUE(stream.bad());
    // Three of the first four bytes are taken, so the buffer stops there and never offers the
    // second piece.
    EXPECT_EQ(device.writes, (std::vector<uint32_t>{4}));
    EXPECT_EQ(device.written, "0123456789abc");
}

}  // namespace
}  // namespace vrk
