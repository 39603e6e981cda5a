/*
 * Checks what the device stream base class does by default, and then the in-memory loopback stream
 * that plays a device. A bare subclass shows the base without a buffer. The loopback tests go
 * through plain iostream calls: they queue input or set a limit, read or write, and then look at
 * the recorded bytes and the stream state. That state is sticky, so after a failure open() is what
 * makes the stream usable again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vrk/DeviceIOStream.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using Bytes = std::vector<uint8_t>;

// A device stream that keeps every base behaviour.
class BareStream : public DeviceIOStream {
  public:
    void enumerateDevices(std::vector<std::string>& devices) override { devices.clear(); }
    bool isOpen() override { return false; }
    bool open(const std::string&) override { return true; }
    uint32_t productId() override { return 0; }
    uint32_t vendorId() override { return 0; }
    std::string manufacturer() override { return {}; }
    std::string model() override { return {}; }
    std::string deviceId() override { return {}; }
    std::string serialNumber() override { return {}; }
    bool isNetworkDevice() override { return false; }
    void close() override {}
};

TEST(DeviceIOStreamTest, BaseNameAndTimeouts) {
    BareStream stream;
    DeviceIOStream& device = stream;
    EXPECT_EQ(device.name(), "UNKNOWN");
    EXPECT_EQ(device.getReadTimeout(), 0u);
    EXPECT_EQ(device.getWriteTimeout(), 0u);
    device.setReadTimeout(1500);
    device.setWriteTimeout(30000);
    EXPECT_EQ(device.getReadTimeout(), 1500u);
    EXPECT_EQ(device.getWriteTimeout(), 30000u);
    // No buffer yet: the stream is unusable, not undefined.
    EXPECT_TRUE(device.bad());
}

// The result is cut to gcount(), so a short read returns just the bytes that arrived, and a stream
// that has already failed gives an empty vector. The stream state is left as the read set it, for
// the caller to check.
Bytes readAll(std::istream& in, size_t n) {
    Bytes bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

TEST(LoopbackStreamTest, RecordsEachWriteAndPlaysQueuedInput) {
    LoopbackStream port;
    EXPECT_TRUE(port.good());
    port.write("abc", 3);
    port.write("de", 2);
    port.put('f');
    EXPECT_EQ(port.written(), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    // The single put() counts as a write of its own: 3 + 2 + 1 bytes make three records, so
    // nothing is collected between calls.
    ASSERT_EQ(port.writes().size(), 3u);
    EXPECT_EQ(port.writes()[1], (Bytes{'d', 'e'}));

    port.queueInput({1, 0xFF, 2});
    port.queueInput({3});
    EXPECT_EQ(port.pendingInput(), 4u);
    // 0xFF is a data byte, not end-of-file.
    EXPECT_EQ(readAll(port, 4), (Bytes{1, 0xFF, 2, 3}));
    EXPECT_TRUE(port.good());
    EXPECT_EQ(port.pendingInput(), 0u);

    // The read of exactly four bytes above left the stream good; asking for one more than was
    // queued is what sets eof.
    EXPECT_EQ(readAll(port, 1), Bytes{});
    EXPECT_TRUE(port.eof());
}

TEST(LoopbackStreamTest, SilenceEndsAReadUntilTheStreamIsMadeGoodAgain) {
    LoopbackStream port;
    port.queueInput({1, 2});
    // The mark sits between the two pairs, so the read of four below stops after two bytes while 3
    // and 4 stay queued.
    port.queueEndOfData();
    port.queueInput({3, 4});

    EXPECT_EQ(readAll(port, 4), (Bytes{1, 2}));
    EXPECT_TRUE(port.fail());
    EXPECT_EQ(readAll(port, 2), Bytes{});  // a failed stream reads nothing

    // open() clears the failed state but keeps the queue, so the bytes behind the mark can now be
    // read.
    EXPECT_TRUE(port.open("Loopback"));
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(readAll(port, 2), (Bytes{3, 4}));
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.good());
}

TEST(LoopbackStreamTest, ReadPiecesDeliverTheSameBytes) {
    LoopbackStream port;
    port.setReadPieceSize(3);
    Bytes data(10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    port.queueInput(std::span<const uint8_t>(data));
    EXPECT_EQ(readAll(port, 10), data);
    // Ten bytes in pieces of three take 3 + 3 + 3 + 1, hence four calls.
    EXPECT_EQ(port.readCalls(), 4u);
}

TEST(LoopbackStreamTest, WriteLimitMakesWritesShortAndTheStreamBad) {
    LoopbackStream port;
    port.setWriteLimit(4);
    port.write("abcdef", 6);
    EXPECT_TRUE(port.bad());
    EXPECT_EQ(port.written(), (Bytes{'a', 'b', 'c', 'd'}));

    port.removeWriteLimit();
    port.write("x", 1);
    // Lifting the limit does not reset the stream state, and a bad ostream passes nothing to its
    // buffer, so the count stays at 4 until open().
    EXPECT_EQ(port.written().size(), 4u);  // still bad
    port.open("");
    port.write("x", 1);
    EXPECT_EQ(port.written().size(), 5u);
}

TEST(LoopbackStreamTest, ResponderSeesEachWriteAndQueuesTheAnswer) {
    LoopbackStream port;
    std::vector<Bytes> seen;
    // The responder runs within the write, so its answer is queued by the time write() returns.
    // Each answer is one byte holding the length written: 5, then 1.
    port.setResponder([&seen](std::span<const uint8_t> written, LoopbackStream& stream) {
        seen.emplace_back(written.begin(), written.end());
        stream.queueInput({static_cast<uint8_t>(written.size())});
    });
    port.write("hello", 5);
    port.write("!", 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(readAll(port, 2), (Bytes{5, 1}));
}

TEST(LoopbackStreamTest, IdentityQueries) {
    LoopbackStream port;
    // The stale entry shows that the list is replaced, not added to.
    std::vector<std::string> devices{"stale"};
    port.enumerateDevices(devices);
    EXPECT_EQ(devices, std::vector<std::string>{"Loopback"});
    EXPECT_EQ(port.name(), "Loopback");
    EXPECT_EQ(port.manufacturer(), "Ostrel");
    EXPECT_FALSE(port.isNetworkDevice());
}

}  // namespace
}  // namespace vrk
