#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "vrk/MemoryStreambuf.h"

namespace {

std::string held(const vrk::MemoryStreambuf& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + seed + i / 251);
    return bytes;
}

void fill(uint8_t* room, const std::string& bytes) {
    std::memcpy(room, bytes.data(), bytes.size());
}

TEST(MemoryStreambufTest, CommittedRoomAndWritesKeepTheirOrderWhileTheMemoryGrows) {
    vrk::MemoryStreambuf buffer;
    std::ostream out(&buffer);
    std::string expected = "head";
    out.write(expected.data(), 4);

    // More room than its memory holds: it grows, and lends right after what it holds.
    const std::string lent = pattern(10000, 1);
    uint8_t* room = buffer.lend(lent.size());
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room, buffer.data() + 4);
    fill(room, lent);
    buffer.commit(6000);
    expected += lent.substr(0, 6000);
    EXPECT_EQ(held(buffer), expected);

    // Room that fits in the memory it has is lent in place: nothing moves.
    const uint8_t* memory = buffer.data();
    ASSERT_GE(buffer.capacity() - buffer.size(), 100u);
    room = buffer.lend(100);
    EXPECT_EQ(room, memory + expected.size());
    EXPECT_EQ(buffer.data(), memory);

    // A write that outgrows the memory while room is lent moves what is held along.
    std::memset(room, 'r', 100);
    const std::string written = pattern(3 * buffer.capacity(), 2);
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    expected += written;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(held(buffer), expected);
}

TEST(MemoryStreambufTest, WritesAfterALendLandOverTheStartOfTheRoomAndNoFurther) {
    vrk::MemoryStreambuf buffer;
    std::ostream out(&buffer);
    out << "ab";
    uint8_t* room = buffer.lend(8);
    ASSERT_NE(room, nullptr);
    fill(room, "12345678");
    // Not committed: none of the room is the stream's.
    out << "cd";
    EXPECT_EQ(held(buffer), "abcd");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room) + 2, 6), "345678");
    // Committed now, the room's first bytes follow as they stand.
    buffer.commit(3);
    EXPECT_EQ(held(buffer), "abcdcd3");

    // No more than the room lent is ever committed.
    room = buffer.lend(4);
    fill(room, "wxyz");
    buffer.commit(10);
    EXPECT_EQ(held(buffer), "abcdcd3wxyz");
}

// As the printer object empties it after every call: each page goes into the
// memory the first one took, from its start.
TEST(MemoryStreambufTest, EmptiedItLendsFromTheStartOfTheMemoryItHas) {
    vrk::MemoryStreambuf buffer;
    std::ostream out(&buffer);
    const uint8_t* firstMemory = nullptr;
    size_t firstCapacity = 0;
    for (unsigned page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const std::string command = pattern(36, 100 + page), image = pattern(50000, page);
        out.write(command.data(), static_cast<std::streamsize>(command.size()));
        uint8_t* room = buffer.lend(image.size());
        ASSERT_NE(room, nullptr);
        fill(room, image);
        buffer.commit(image.size());
        out << "end";
        EXPECT_EQ(held(buffer), command + image + "end");
        if (page == 0) {
            firstMemory = buffer.data();
            firstCapacity = buffer.capacity();
        }
        EXPECT_EQ(buffer.data(), firstMemory);
        EXPECT_EQ(buffer.capacity(), firstCapacity);

        buffer.clear();
        EXPECT_EQ(buffer.size(), 0u);
        // The room lent before the emptying is gone with it.
        buffer.commit(image.size());
        EXPECT_EQ(buffer.size(), 0u);
    }
}

}  // namespace
