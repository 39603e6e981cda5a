/*
 * Checks how the spool stream groups its output into spooler calls, and how a short or refused
 * call shows in the stream state. A block goes out as one call, while single characters collect in
 * a fixed area until a flush, a full area, a later block or destruction sends them. A recording
 * fake takes the spooler's place, and tests that depend on destruction put the stream in an inner
 * scope so that the fake can be examined afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrk/SpoolStream.h"

namespace {

// Plays the spooler: records every write call, and takes at most `limit` bytes
// of a call (all of them by default) or refuses calls once `refuse` is set.
struct FakeSpooler {
    std::vector<std::string> calls;
    std::vector<void*> printers;
    uint32_t limit = UINT32_MAX;
    bool refuse = false;

    // The returned function keeps a pointer to this object, so the fake must outlive the stream.
    // The tests declare it first, because the stream may still write while it is being destroyed.
    vrk::SpoolWriter writer() {
        return [this](void* printer, const char* data, uint32_t count, uint32_t& written) {
            // Recorded before the limit or refusal applies, so calls holds what was offered, not
            // what was taken.
            calls.emplace_back(data, count);
            printers.push_back(printer);
            if (refuse) {
                written = 0;
                return false;
            }
            written = std::min(count, limit);
            return true;
        };
    }
};

// An arbitrary value that is only compared, never dereferenced. The stream is given the address of
// this variable, not the handle itself.
void* const kHandle = reinterpret_cast<void*>(0x1234);

TEST(SpoolStreamTest, EachBlockIsOneSpoolerCallInOrder) {
    FakeSpooler spooler;
    // The band is 1,536,000 bytes and must still arrive as a single call.
    const std::string header(28, 'h'), command(36, 'c'), band(2560 * 600, 'b');
    {
        vrk::_SpoolStream stream(&kHandle, spooler.writer());
        stream.write(header.data(), header.size());
        stream.write(command.data(), command.size());
        stream.write(band.data(), band.size());
        EXPECT_TRUE(stream.good());
    }
    ASSERT_EQ(spooler.calls.size(), 3u);
    EXPECT_EQ(spooler.calls[0], header);
    EXPECT_EQ(spooler.calls[1], command);
    EXPECT_EQ(spooler.calls[2], band);
    for (void* printer : spooler.printers) EXPECT_EQ(printer, kHandle);
}

TEST(SpoolStreamTest, CharactersAreCollectedUntilFlushOrDestruction) {
    FakeSpooler spooler;
    {
        vrk::_SpoolStream stream(&kHandle, spooler.writer());
        stream.put('a').put('b');
        EXPECT_TRUE(spooler.calls.empty());
        stream.flush();
        ASSERT_EQ(spooler.calls.size(), 1u);
        EXPECT_EQ(spooler.calls[0], "ab");
        // Left unflushed on purpose: the end of the scope destroys the stream, which sends it as
        // the second call.
        stream.put('c');
    }
    ASSERT_EQ(spooler.calls.size(), 2u);
    EXPECT_EQ(spooler.calls[1], "c");
}

TEST(SpoolStreamTest, FullAreaIsWrittenBeforeTheNextCharacter) {
    FakeSpooler spooler;
    {
        vrk::_SpoolStream stream(&kHandle, spooler.writer());
        // The <= puts one character more than the area holds. Filling the area causes no call by
        // itself; the extra character pushes the full area out and then waits for destruction.
        for (size_t i = 0; i <= vrk::_SpoolStreambuf::kAreaSize; ++i) stream.put('x');
        ASSERT_EQ(spooler.calls.size(), 1u);
        EXPECT_EQ(spooler.calls[0].size(), vrk::_SpoolStreambuf::kAreaSize);
    }
    ASSERT_EQ(spooler.calls.size(), 2u);
    EXPECT_EQ(spooler.calls[1], "x");
}

TEST(SpoolStreamTest, CollectedCharactersGoOutBeforeALaterBlock) {
    FakeSpooler spooler;
    vrk::_SpoolStream stream(&kHandle, spooler.writer());
    stream.put('1');
    stream.write("234", 3);
    ASSERT_EQ(spooler.calls.size(), 2u);
    // Joining the calls checks the order of the bytes without fixing where they are divided
    // between the two.
    EXPECT_EQ(spooler.calls[0] + spooler.calls[1], "1234");
}

TEST(SpoolStreamTest, ShortBlockWriteFailsTheStreamAndLaterWritesDoNothing) {
    FakeSpooler spooler;
    spooler.limit = 10;
    vrk::_SpoolStream stream(&kHandle, spooler.writer());
    const std::string block(28, 'h');
    stream.write(block.data(), block.size());
    EXPECT_TRUE(stream.bad());
    stream.write(block.data(), block.size());
    // Ten of 28 bytes were taken, which set badbit, so the second write never reached the spooler.
    EXPECT_EQ(spooler.calls.size(), 1u);
}

TEST(SpoolStreamTest, RefusedWriteFailsTheStream) {
    FakeSpooler spooler;
    spooler.refuse = true;
    vrk::_SpoolStream stream(&kHandle, spooler.writer());
    stream.write("abc", 3);
    EXPECT_TRUE(stream.bad());
}

TEST(SpoolStreamTest, AnAbandonedStreamWritesNothingMore) {
    FakeSpooler spooler;
    {
        vrk::_SpoolStream stream(&kHandle, spooler.writer());
        stream.write("begin", 5);
        // Put one at a time so that they wait in the area; a single write() would have gone out at
        // once.
        for (char c : std::string("collected")) stream.put(c);
        stream.abandon();
        EXPECT_TRUE(stream.bad());
        // Clearing the state lets later calls reach the buffer again, so it is the abandoned
        // buffer that must hold them back, not badbit.
        stream.clear();
        stream.write("later", 5);
        stream.flush();
    }
    // Neither the collected characters nor anything later reached the spooler.
    ASSERT_EQ(spooler.calls.size(), 1u);
    EXPECT_EQ(spooler.calls[0], "begin");
}

TEST(SpoolStreamTest, ShortFlushKeepsTheRestForTheNextFlush) {
    FakeSpooler spooler;
    spooler.limit = 3;
    vrk::_SpoolStream stream(&kHandle, spooler.writer());
    for (char c : std::string("abcde")) stream.put(c);
    stream.flush();
    EXPECT_TRUE(stream.bad());
    spooler.limit = UINT32_MAX;
    // The flush offered five bytes and three were taken, so "de" is still in the area. The state
    // has to be cleared first, or the next flush would not try again.
    stream.clear();
    stream.flush();
    EXPECT_TRUE(stream.good());
    ASSERT_EQ(spooler.calls.size(), 2u);
    EXPECT_EQ(spooler.calls[0], "abcde");
    EXPECT_EQ(spooler.calls[1], "de");
}

}  // namespace

#ifdef _WIN32
namespace {

// The Windows tree's stream calls the spooler itself; a handle that is no printer
// is refused there, and the refusal must show in the stream state.
TEST(SpoolStreamTest, SpoolerRefusesAnInvalidHandle) {
    void* const noPrinter = nullptr;
    vrk::_SpoolStream stream(&noPrinter);
    stream.write("job", 3);
    EXPECT_TRUE(stream.bad());
}

}  // namespace
#endif
