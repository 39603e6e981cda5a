/*
 * Checks diagSet and diagGet against a loopback port by comparing request bytes, the caller's
 * buffer and the reported error. A set turns fixed records from host order into big-endian and
 * cuts off what exceeds the record, and a get swaps the reply back within the caller's buffer. The
 * fixture installs an echo responder before each test, and tests that need reply data replace it.
 * Calls given an Error report into it, while the overloads without one throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lexanto/tests/QWPTestHelpers.h"
#include "tallwind/QWPTallwind.h"
#include "vrk/tests/support/LoopbackStream.h"

namespace vrk {
namespace {

using qwptest::Bytes;
using qwptest::queue;
using qwptest::request;
using qwptest::Response;

// Lays the values out as the caller's memory holds them, so expectations follow the host's byte
// order: hostBytes<uint16_t>({0x0102}) gives 02 01 on a little-endian machine and 01 02 on a
// big-endian one.
template <class T>
Bytes hostBytes(std::initializer_list<T> values) {
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Members are constructed in the order written, so port must stay ahead of qwp, which is built on
// it.
class QWPTallwindDiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        defaultError.clear();
        port.setResponder(qwptest::echoResponder());
    }

    LoopbackStream port;
    QWPTallwind qwp{port};
    QwpStatusRecord record{};
    Error error;
};

TEST_F(QWPTallwindDiagTest, FixedRecordsGoOutBigEndian) {
    struct Case {
        uint32_t item;
        Bytes data;  // as the caller holds it, in host order
        Bytes wire;
    };
    Bytes longTable = hostBytes<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    longTable.resize(40, 0);
    Bytes longTableWire{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10};
    longTableWire.resize(40, 0);
    Bytes stageMedia = hostBytes<uint16_t>({0x0102});
    stageMedia.push_back(0x33);
    // A 32-bit and a 16-bit value are joined by hand to exactly six bytes, since a struct of the
    // two would normally be padded to eight.
    Bytes cutTest = hostBytes<uint32_t>({0x01020304});
    const Bytes cutTestTail = hostBytes<uint16_t>({0x0506});
    cutTest.insert(cutTest.end(), cutTestTail.begin(), cutTestTail.end());

    // Items 13 and 31 are given more than their record holds: of 12 bytes the first 10 go out,
    // dropping 0xFFFF, and of 4 bytes the first 2.
    const Case cases[] = {
        {4, hostBytes<uint32_t>({1, 2, 3, 4, 5}), {0, 0, 0, 1, 0, 0, 0, 2, 0, 0,
                                                   0, 3, 0, 0, 0, 4, 0, 0, 0, 5}},
        {5, hostBytes<uint16_t>({1, 2, 3, 4, 0x0A0B}), {0, 1, 0, 2, 0, 3, 0, 4, 0x0A, 0x0B}},
        {13, hostBytes<uint16_t>({1, 2, 3, 4, 5, 0xFFFF}), {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}},
        {8, longTable, longTableWire},
        {14, hostBytes<uint16_t>({0x1234}), {0x12, 0x34}},
        {31, hostBytes<uint16_t>({0x00C8, 0x7777}), {0x00, 0xC8}},
        {26, stageMedia, {0x01, 0x02, 0x33}},
        {29, cutTest, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        port.clearWritten();
        const Bytes before = c.data;
        qwp.diagSet(c.item, 1, 2, c.data.data(), static_cast<uint32_t>(c.data.size()), record,
                    error);
        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        // The zero before the data is the reply room, where diagGet puts its buffer size.
        EXPECT_EQ(port.written(), request(0x80, static_cast<uint8_t>(c.item), 1, 2, 0, c.wire));
        // The conversion has to work on a copy, as the caller's record must stay in host order.
        EXPECT_EQ(c.data, before);
    }
}

TEST_F(QWPTallwindDiagTest, VariableItemsGoOutAsGiven) {
    for (uint32_t item : {2u, 3u, 17u, 18u, 19u, 20u, 21u, 22u, 25u, 28u, 36u}) {
        SCOPED_TRACE(item);
        port.clearWritten();
        const Bytes data{0x01, 0x02, 0x03};
        qwp.diagSet(item, 0, 0, data.data(), 3, record, error);
        EXPECT_TRUE(error.isOK());
        EXPECT_EQ(port.written(), request(0x80, static_cast<uint8_t>(item), 0, 0, 0, data));
    }
}

// The overloads without an Error show that such an item is passed over silently, not refused.
// bytesRead starts at 5, so diagGet itself must have zeroed it. The low byte of 0x101 is 1, the
// serial number's item, so the item has to be judged at full width before it is narrowed to a
// byte.
TEST_F(QWPTallwindDiagTest, ItemsThePrinterLacksSendNothing) {
    const uint8_t data[64] = {1};
    for (uint32_t item : {0u, 30u, 34u, 35u, 37u, 0x101u}) {
        SCOPED_TRACE(item);
        uint8_t buffer[8];
        uint32_t bytesRead = 5;
        EXPECT_NO_THROW(qwp.diagSet(item, 0, 0, data, sizeof data, record));
        EXPECT_NO_THROW(qwp.diagGet(item, 0, 0, buffer, sizeof buffer, bytesRead, record));
        EXPECT_EQ(bytesRead, 0u);
    }
    EXPECT_TRUE(port.written().empty());
}

TEST_F(QWPTallwindDiagTest, ShortDataForAFixedRecordIsRefusedUnsent) {
    const Bytes counters = hostBytes<uint32_t>({1, 2, 3, 4, 5});
    struct Case {
        uint32_t item;
        const uint8_t* data;
        uint32_t length;
    };
    // Items 4, 5, 14, 26 and 29 get one byte less than their record, such as 19 of 20 or 5 of 6.
    // Item 15 refuses even 20 bytes. For item 4 a null pointer is refused although the length
    // beside it would do.
    const Case cases[] = {
        {4, counters.data(), 19}, {4, nullptr, 20},          {5, counters.data(), 9},
        {14, counters.data(), 1}, {15, counters.data(), 20}, {26, counters.data(), 2},
        {29, counters.data(), 5}, {31, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        qwp.diagSet(c.item, 0, 0, c.data, c.length, record, error);
        EXPECT_EQ(error.errorID(), kQwpErrInsufficientData);
        EXPECT_EQ(error.severity(), Error::kSevFatal);
        EXPECT_STREQ(error.component(), "QWP");
        EXPECT_STREQ(error.description(), "Insufficient data.");
    }
    EXPECT_TRUE(port.written().empty());
    EXPECT_THROW(qwp.diagSet(4, 0, 0, counters.data(), 4, record), Error);
}

// The serial number travels as a 64-byte field that needs at least one character and a zero within
// those 64 bytes, which leaves room for 63 characters. The whole field is sent, with the zeros
// after the text.
TEST_F(QWPTallwindDiagTest, SerialNumberIsCheckedBeforeItIsSent) {
    Bytes oneCharacter(64, 0);
    oneCharacter[0] = 'A';
    qwp.diagSet(1, 0, 0, oneCharacter.data(), 64, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(port.written(), request(0x80, 1, 0, 0, 0, oneCharacter));

    Bytes longest(64, 'S');
    longest[63] = 0;
    port.clearWritten();
    qwp.diagSet(1, 0, 0, longest.data(), 64, record, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_EQ(port.written().size(), 16u + 64u);

    struct Case {
        const char* name;
        Bytes data;
    };
    // This data does hold a zero, but at offset 70, past the 64 bytes that count.
    Bytes unterminatedInField(80, 'S');
    unterminatedInField[70] = 0;
    const Case refused[] = {
        {"empty text", Bytes(64, 0)},
        {"64 characters without a zero", Bytes(64, 'S')},
        {"zero only after the field", unterminatedInField},
        {"no data", {}},
        {"text running off the data", Bytes{'A', 'B'}},
    };
    port.clearWritten();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        qwp.diagSet(1, 0, 0, c.data.empty() ? nullptr : c.data.data(),
                    static_cast<uint32_t>(c.data.size()), record, error);
        EXPECT_EQ(error.errorID(), kQwpErrInvalidSerialNumber);
        EXPECT_EQ(error.severity(), Error::kSevFatal);
    }
    EXPECT_TRUE(port.written().empty());
}

// The refusal comes before anything is sent, and bytesRead drops from 3 to 0 so that no stale
// count is left with the caller.
TEST_F(QWPTallwindDiagTest, SetOnlyItemsCannotBeRead) {
    for (uint32_t item : {2u, 3u, 20u, 26u, 28u, 29u, 31u}) {
        SCOPED_TRACE(item);
        uint8_t buffer[8];
        uint32_t bytesRead = 3;
        qwp.diagGet(item, 0, 0, buffer, sizeof buffer, bytesRead, record, error);
        EXPECT_EQ(error.errorID(), kQwpErrSetOnlyItem);
        EXPECT_EQ(error.severity(), Error::kSevFatal);
        EXPECT_EQ(bytesRead, 0u);
    }
    EXPECT_TRUE(port.written().empty());
    uint8_t buffer[8];
    uint32_t bytesRead = 0;
    EXPECT_THROW(qwp.diagGet(26, 0, 0, buffer, sizeof buffer, bytesRead, record), Error);
}

struct GetCase {
    const char* name;
    uint32_t item;
    Bytes wire;
    uint32_t bufferSize;
    Bytes expected;  // the first bufferSize bytes of the caller's memory afterwards
};

TEST_F(QWPTallwindDiagTest, RepliesComeBackInHostOrder) {
    const Bytes serial{'S', 'N', '1', '2', 0, 0x99};
    // A reply shorter than the room is converted as far as it goes: the table's 6 bytes give three
    // values, and the other ten bytes of the buffer keep their 0xCC fill. The serial number and
    // the matte level pass unswapped, down to the 0x99 after the terminator.
    const GetCase cases[] = {
        {"counters",
         4,
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5},
         20,
         hostBytes<uint32_t>({1, 2, 3, 4, 5})},
        {"five 16-bit",
         9,
         {0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
         10,
         hostBytes<uint16_t>({1, 2, 3, 4, 5})},
        {"one 16-bit", 32, {0x01, 0x2C}, 2, hostBytes<uint16_t>({300})},
        {"table over the bytes read",
         11,
         {0, 1, 0, 2, 0, 3},
         16,
         [] {
             Bytes b = hostBytes<uint16_t>({1, 2, 3});
             b.resize(16, 0xCC);
             return b;
         }()},
        {"serial number unchanged", 1, serial, 65,
         [&] {
             Bytes b = serial;
             b.resize(65, 0xCC);
             return b;
         }()},
        {"matte level unchanged", 36, {0x00, 0x07}, 2, {0x00, 0x07}},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        port.setResponder(qwptest::echoResponder(c.wire));
        port.clearWritten();
        Bytes buffer(c.bufferSize, 0xCC);
        uint32_t bytesRead = 0;
        qwp.diagGet(c.item, 4, 5, buffer.data(), c.bufferSize, bytesRead, record, error);
        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        EXPECT_EQ(port.written(), request(0x81, static_cast<uint8_t>(c.item), 4, 5, c.bufferSize));
        EXPECT_EQ(bytesRead, std::min<uint32_t>(c.bufferSize, c.wire.size()));
        EXPECT_EQ(buffer, c.expected);
    }
}

// Values that fit whole are swapped, and a cut one keeps its wire bytes. With 10 bytes for the
// counters, 1 and 2 are converted and the leading 0, 0 of the third stay. Swapping that third
// value as a whole would pull two guard bytes into the buffer and push the zeros out behind it,
// failing both comparisons below.
TEST_F(QWPTallwindDiagTest, FixedRecordConversionStaysInsideTheCallersBuffer) {
    const GetCase cases[] = {
        // Room for two whole counters and half of a third.
        {"counters",
         4,
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5},
         10,
         [] {
             Bytes b = hostBytes<uint32_t>({1, 2});
             b.insert(b.end(), {0, 0});
             return b;
         }()},
        {"five 16-bit",
         5,
         {0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
         7,
         [] {
             Bytes b = hostBytes<uint16_t>({1, 2, 3});
             b.push_back(0);
             return b;
         }()},
        {"one 16-bit", 23, {0x12, 0x34}, 1, {0x12}},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        port.setResponder(qwptest::echoResponder(c.wire));
        // Guard bytes behind the room the caller declares.
        Bytes memory(c.bufferSize + 8, 0xCC);
        uint32_t bytesRead = 0;
        qwp.diagGet(c.item, 0, 0, memory.data(), c.bufferSize, bytesRead, record, error);
        EXPECT_TRUE(error.isOK()) << std::hex << error.errorID();
        EXPECT_EQ(bytesRead, c.bufferSize);
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + c.bufferSize), c.expected);
        EXPECT_EQ(Bytes(memory.begin() + c.bufferSize, memory.end()), Bytes(8, 0xCC));
        // The rest of the reply was read and dropped.
        EXPECT_EQ(port.pendingInput(), 0u);
    }
}

// The array is zeroed and one byte longer than the 64-byte field, so the text ends in a zero even
// if the reply fills the field.
TEST_F(QWPTallwindDiagTest, LanguageMonitorReadsTheSerialNumber) {
    port.setResponder(qwptest::echoResponder(Bytes{'Q', 'X', '4', '1', '0', 0}));
    char serial[65] = {};
    uint32_t length = 0;
    qwp.diagGet(kQwpItemSerialNumbers, 0, 0, reinterpret_cast<uint8_t*>(serial), sizeof serial,
                length, record);
    // Five characters and the terminator, which counts as read.
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(serial), "QX410");
}

}  // namespace
}  // namespace vrk
