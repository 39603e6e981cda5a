/*
 * Drives WinPortStream against a fake port whose read and write functions sit in a MONITOR table.
 * A test scripts the port's answers and limits, acts through ordinary iostream calls, then checks
 * both the stream's state and what reached the port. The fixture gives each test a fresh port,
 * table and stream. Together the cases pin down pieces of at most 4096 bytes, one retry after an
 * empty read, and error states that last until the stream is reopened or closed.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winsplp.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vrk/win/WinPortStream.h"

namespace vrk {
namespace {

using Bytes = std::vector<uint8_t>;

// The port beneath: the stream reaches it only through the MONITOR table, with a
// handle that points at this object.
struct FakePort {
    struct ReadAnswer {
        BOOL ok;
        Bytes data;
    };
    std::deque<ReadAnswer> reads;   // when empty, ReadPort succeeds with nothing
    std::deque<DWORD> writeLimits;  // per WritePort call; when empty, all is taken
    bool writeFails = false;
    std::vector<DWORD> readSizes;
    std::vector<Bytes> writes;
};

BOOL WINAPI fakeReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD bytesRead) {
    auto* fake = static_cast<FakePort*>(port);
    fake->readSizes.push_back(size);
    *bytesRead = 0;
    if (fake->reads.empty()) return TRUE;
    FakePort::ReadAnswer answer = fake->reads.front();
    fake->reads.pop_front();
    // A failed answer leaves the count at 0 and its data uncopied, so bytes scripted with it must
    // not reach the caller.
    if (!answer.ok) return FALSE;
    // Data beyond size is lost, because the answer has already left the queue.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(answer.data.size(), size));
    std::memcpy(buffer, answer.data.data(), count);
    *bytesRead = count;
    return TRUE;
}

BOOL WINAPI fakeWritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD bytesWritten) {
    auto* fake = static_cast<FakePort*>(port);
    *bytesWritten = 0;
    // Returns before recording, so a failed call leaves no entry in writes.
    if (fake->writeFails) return FALSE;
    DWORD taken = size;
    if (!fake->writeLimits.empty()) {
        // A limit caps one call only: with {4096, 1000}, two pieces of 4096 are taken as 4096 and
        // 1000.
        taken = std::min(size, fake->writeLimits.front());
        fake->writeLimits.pop_front();
    }
    fake->writes.emplace_back(buffer, buffer + taken);
    *bytesWritten = taken;
    return TRUE;
}

MONITOR fakeMonitor() {
    MONITOR monitor;
    std::memset(&monitor, 0, sizeof monitor);
    monitor.pfnReadPort = fakeReadPort;
    monitor.pfnWritePort = fakeWritePort;
    return monitor;
}

Bytes pattern(size_t n) {
    Bytes bytes(n);
    // Values wrap at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
}

class WinPortStreamTest : public ::testing::Test {
  protected:
    Bytes read(size_t n) {
        Bytes bytes(n);
        stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
        // Cut to what was delivered, so a read that got nothing compares equal to an empty Bytes.
        bytes.resize(static_cast<size_t>(stream.gcount()));
        return bytes;
    }
    void write(const Bytes& bytes) {
        stream.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
    }

    // Order matters: stream is built from the addresses of port and monitor, so both must come
    // before it and outlive it.
    FakePort port;
    MONITOR monitor = fakeMonitor();
    WinPortStream stream{&port, &monitor};
};

TEST_F(WinPortStreamTest, FreshStreamIsGoodAndIdentifiesItself) {
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.name(), "Windows Port Monitor");
    EXPECT_EQ(stream.manufacturer(), "Ostrel");
    EXPECT_EQ(stream.model(), "");
    EXPECT_EQ(stream.serialNumber(), "");
    EXPECT_EQ(stream.productId(), 0u);
    EXPECT_EQ(stream.getReadTimeout(), 0u);
    // The stale entry shows that the list is emptied, not merely left without additions.
    std::vector<std::string> devices{"stale"};
    stream.enumerateDevices(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(stream.open(""));
    EXPECT_FALSE(stream.isOpen());
}

TEST_F(WinPortStreamTest, LargeWriteGoesOutInPiecesOfTheBufferSize) {
    const Bytes data = pattern(10000);
    write(data);
    EXPECT_TRUE(stream.good());
    ASSERT_EQ(port.writes.size(), 3u);
    EXPECT_EQ(port.writes[0].size(), 4096u);
    EXPECT_EQ(port.writes[1].size(), 4096u);
    // 10000 - 2 * 4096 = 1808.
    EXPECT_EQ(port.writes[2].size(), 1808u);
    Bytes joined;
    for (const Bytes& piece : port.writes) joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_EQ(joined, data);
}

TEST_F(WinPortStreamTest, ShortPieceEndsTheWriteAndTheStreamGoesBad) {
    port.writeLimits = {4096, 1000};
    write(pattern(10000));
    EXPECT_TRUE(stream.bad());
    // The second piece was taken short, so the remaining 4904 bytes are not offered to the port.
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[1].size(), 1000u);

    // Bad until open or close.
    write(pattern(10));
    EXPECT_EQ(port.writes.size(), 2u);
    stream.close();
    EXPECT_TRUE(stream.good());
    write(pattern(10));
    EXPECT_EQ(port.writes.size(), 3u);
}

TEST_F(WinPortStreamTest, FailedWritePortMakesTheStreamBad) {
    port.writeFails = true;
    write(pattern(10));
    EXPECT_TRUE(stream.bad());
    port.writeFails = false;
    stream.open("");
    stream.put('Z');
    EXPECT_TRUE(stream.good());
    // The one entry is the put after open: the ten bytes that failed are not sent again.
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], Bytes{'Z'});
}

TEST_F(WinPortStreamTest, OneEmptyReadIsRetried) {
    port.reads = {{TRUE, {}}, {TRUE, {1, 2, 3}}};
    EXPECT_EQ(read(3), (Bytes{1, 2, 3}));
    EXPECT_TRUE(stream.good());
    // Both calls ask for the full 4096 bytes although the caller wants 3.
    EXPECT_EQ(port.readSizes, (std::vector<DWORD>{4096, 4096}));
}

TEST_F(WinPortStreamTest, TwoEmptyReadsOrAFailedOneEndTheRead) {
    struct Case {
        const char* name;
        std::deque<FakePort::ReadAnswer> reads;
        size_t portCalls;
    };
    // The trailing {9} is bait: one port call too many would deliver it and break both the empty
    // result and the count.
    const Case cases[] = {
        {"empty twice", {{TRUE, {}}, {TRUE, {}}, {TRUE, {9}}}, 2},
        {"failure", {{FALSE, {9}}, {TRUE, {9}}}, 1},
        {"empty, then failure", {{TRUE, {}}, {FALSE, {9}}, {TRUE, {9}}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the end of file left by the previous case, which would otherwise stop this read
        // before it reached the port.
        stream.open("");
        port.readSizes.clear();
        port.reads = c.reads;
        EXPECT_EQ(read(1), Bytes{});
        EXPECT_TRUE(stream.eof());
        EXPECT_EQ(port.readSizes.size(), c.portCalls);
    }
}

TEST_F(WinPortStreamTest, ByteFFIsDataNotEndOfFile) {
    port.reads = {{TRUE, {0xFF, 0x00, 0xFF}}};
    // As a signed char 0xFF is -1, the usual value of EOF, so get() must yield 255 instead.
    EXPECT_EQ(stream.get(), 0xFF);
    EXPECT_EQ(stream.peek(), 0x00);
    EXPECT_EQ(read(2), (Bytes{0x00, 0xFF}));
    EXPECT_TRUE(stream.good());
}

TEST_F(WinPortStreamTest, AFullBufferIsAllDelivered) {
    const Bytes full = pattern(4096);
    const Bytes more = pattern(100);
    port.reads = {{TRUE, full}, {TRUE, more}};
    EXPECT_EQ(read(4096), full);
    // A request met exactly by the buffer must not trigger another port call.
    EXPECT_EQ(port.readSizes.size(), 1u);
    EXPECT_EQ(read(100), more);
    EXPECT_EQ(port.readSizes.size(), 2u);
}

TEST_F(WinPortStreamTest, AfterEndOfFileReadsFailAtOnceUntilOpen) {
    port.reads = {{FALSE, {}}, {TRUE, {5, 6}}};
    EXPECT_EQ(read(1), Bytes{});
    EXPECT_EQ(read(1), Bytes{});
    EXPECT_EQ(port.readSizes.size(), 1u);  // the port is not asked again

    EXPECT_TRUE(stream.open(""));
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(read(2), (Bytes{5, 6}));
}

TEST_F(WinPortStreamTest, TheTableIsCopied) {
    MONITOR* table = new MONITOR(fakeMonitor());
    WinPortStream copied(&port, table);
    // Wiped before it is freed, so the write below can succeed only through the stream's own copy.
    std::memset(table, 0, sizeof *table);
    delete table;
    copied.write("ok", 2);
    EXPECT_TRUE(copied.good());
    EXPECT_EQ(port.writes.size(), 1u);
}

TEST_F(WinPortStreamTest, PortWithoutFunctionsFailsCleanly) {
    WinPortStream empty(&port, nullptr);
    empty.write("x", 1);
    EXPECT_TRUE(empty.bad());
    char c;
    // fail() also reports a bad stream, so the state is reset first to make the last check depend
    // on the read.
    empty.open("");
    empty.read(&c, 1);
    EXPECT_TRUE(empty.fail());
}

}  // namespace
}  // namespace vrk
