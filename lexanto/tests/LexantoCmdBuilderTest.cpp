/*
 * Runs the command builder through sequences of commands and checks the bytes it returns, the
 * error code it sets and the scope it keeps. Table entries describe commands as text, write()
 * turns each into a builder call, and bytes() makes the result comparable with a string. Order
 * matters because the builder remembers the header, the encoding and the open jobs between
 * commands, so each table case gets a builder of its own. The replaced array allocation serves the
 * last test, where one allocation must fail and the next must work.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lexanto/LexantoCmdBuilder.h"

// Lets a test make the next nothrow array allocation fail. Only that form is
// replaced; everything else allocates as usual.
namespace {
// Works once: the allocation that sees the flag also clears it. Being thread_local, it cannot make
// an allocation on another thread fail.
thread_local bool g_failNextNothrowArray = false;
}

// A replacement operator must stand in the global namespace, so the unnamed one closes before it
// and opens again after it. Being noexcept, it has to turn bad_alloc into null; an escaping
// exception would end the program.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNextNothrowArray) {
        g_failNextNothrowArray = false;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using vrk::Error;
using vrk::LexantoCmdBuilder;
using vrk::LexantoCommandBytes;
using vrk::LexantoEncoding;
using vrk::LexantoTag;

// Copies by length, not up to a zero byte, since binary length fields are full of zeros. Null
// data, which a refused command leaves, becomes an empty string.
std::string bytes(const LexantoCommandBytes& command) {
    return command.data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(command.data), command.length);
}

const std::string kMnd =
    "\x1B"
    "Mnd";

// One command of a sequence; the builder's own writer is used where it has one.
struct Step {
    const char* command;
    const char* subCommand = "        ";
    vrk::LexantoFlushField flush = vrk::kFlushMnd;
};

const Step kHeader{"LEXANTO ", "V001.001"};

// Only BgnJob and the generic branch use the step's sub-command. A header step goes out as
// RPrinter in kBinMotrl whatever its sub-command says, and a Data step announces four bytes of
// Raw.
void write(LexantoCmdBuilder& builder, const Step& step, LexantoCommandBytes& out, Error& error) {
    const LexantoTag command = LexantoTag::fromText(step.command);
    const LexantoTag sub = LexantoTag::fromText(step.subCommand);
    if (command == LexantoTag{"LEXANTO "}) {
        builder.writeStreamHeader("RPrinter", LexantoEncoding::kBinMotrl, step.flush, out, error);
    } else if (command == LexantoTag{"BgnJob  "}) {
        builder.writeBgnJob(sub, step.flush, out, error);
    } else if (command == LexantoTag{"EndJob  "}) {
        builder.writeEndJob(step.flush, out, error);
    } else if (command == LexantoTag{"SrtJbDef"}) {
        builder.writeSrtJbDef(step.flush, out, error);
    } else if (command == LexantoTag{"StpJbDef"}) {
        builder.writeStpJbDef(step.flush, out, error);
    } else if (command == LexantoTag{"Data    "}) {
        builder.writeDataBlock(step.flush, "Raw     ", 4, out, error);
    } else {
        // Nothing is checked between the two calls. For an unknown command the table expects the
        // code of the check, a null result and an unchanged last command after both have run, so
        // finishCommand must respect an error already set.
        builder.startCommand(step.flush, command, sub, error, 0, out);
        builder.finishCommand(command, sub, error, LexantoCmdBuilder::kScopeKeep,
                              LexantoCmdBuilder::kJobDefKeep, out);
    }
}

// The last step is the one judged and those before it only bring the builder into position, so a
// case needs at least one step. Two entries expect 0 and pin down sequences that must be accepted.
struct RefusalCase {
    const char* name;
    std::vector<Step> steps;  // all but the last must succeed
    uint32_t expectedCode;    // of the last step; 0 when it succeeds
};

// In the order the checks run: header, dictionary, flush field, supported flag,
// sequence, scope.
const RefusalCase kRefusals[] = {
    {"BgnJob before any header", {{"BgnJob  ", "SetConfg"}}, 4},
    {"unknown command", {kHeader, {"BgnJob  ", "SetConfg"}, {"Nonsense"}}, 1},
    {"known command, unknown sub-command", {kHeader, {"BgnJob  ", "Nonsense"}}, 2},
    {"header with a Fls field", {{"LEXANTO ", "V001.001", vrk::kFlushFls}}, 5},
    {"flush field checked before support", {kHeader, {"BgnJob  ", "DevStats", vrk::kFlushSkp}}, 5},
    {"unsupported job type", {kHeader, {"BgnJob  ", "DevStats"}}, 3},
    {"unsupported before sequence", {kHeader, {"BgnDev  "}}, 3},
    {"only BgnJob after the header", {kHeader, {"AbortJob"}}, 9},
    {"second header directly after the first", {kHeader, kHeader}, 9},
    {"BgnJob inside a job", {kHeader, {"BgnJob  ", "SetConfg"}, {"BgnJob  ", "ProdMdfy"}}, 9},
    {"SrtJbDef not directly after BgnJob",
     {kHeader,
      {"BgnJob  ", "SetConfg"},
      {"SrtJbDef", "Setup   "},
      {"StpJbDef"},
      {"SrtJbDef", "Setup   "}},
     9},
    {"JbID outside a job definition",
     {kHeader, {"BgnJob  ", "SetConfg"}, {"JbID    ", "JobNum  "}},
     9},
    {"StpJbDef without a job definition", {kHeader, {"BgnJob  ", "SetConfg"}, {"StpJbDef"}}, 8},
    {"same job type opened twice",
     {kHeader, {"BgnJob  ", "SetConfg"}, {"AbortJob"}, {"BgnJob  ", "SetConfg"}},
     8},
    {"command after the job ended",
     {kHeader, {"BgnJob  ", "SetConfg"}, {"EndJob  "}, {"Data    ", "Block   "}},
     8},
    {"EndJob without a job", {kHeader, {"BgnJob  ", "SetConfg"}, {"EndJob  "}, {"EndJob  "}}, 8},
    {"full configuration job",
     {kHeader,
      {"BgnJob  ", "SetConfg"},
      {"SrtJbDef", "Setup   "},
      {"JbID    ", "JobNum  "},
      {"StpJbDef"},
      {"Data    ", "Block   "},
      {"EndJob  "}},
     0},
    {"later header starts over", {kHeader, {"BgnJob  ", "SetConfg"}, {"EndJob  "}, kHeader}, 0},
};

TEST(LexantoCmdBuilderTest, RefusalsInCheckOrder) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        LexantoCmdBuilder builder;
        Error error;
        LexantoCommandBytes out;
        for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
            write(builder, c.steps[i], out, error);
            ASSERT_TRUE(error.isOK()) << "step " << i << " code " << error.errorID();
        }
        // Saved because a refused command must leave depth and last command as they were;
        // otherwise one mistake would upset the checks on the commands after it.
        const size_t depth = builder.scopeDepth();
        const auto last = builder.lastCommand();
        write(builder, c.steps.back(), out, error);
        EXPECT_EQ(error.errorID(), c.expectedCode);
        if (c.expectedCode == 0) {
            EXPECT_NE(out.data, nullptr);
            continue;
        }
        EXPECT_STREQ(error.component(), "LCBBuildErrorGrp");
        EXPECT_EQ(error.severity(), Error::kSevFatal);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.length, 0u);
        EXPECT_EQ(builder.scopeDepth(), depth);
        EXPECT_EQ(builder.lastCommand().command, last.command);
        EXPECT_EQ(builder.lastCommand().subCommand, last.subCommand);
    }
}

TEST(LexantoCmdBuilderTest, StreamHeaderIsAlwaysHexBigEndian) {
    // After the version come the length and the source in hex. Two eight-byte tags make 32 digits,
    // hence 00000020. The Intel encodings get the same digits, not 20000000, as the encoding is
    // only named at the end of this header.
    const std::string prefix = kMnd + "LEXANTO V001.00100000020525072696E746572";
    const struct {
        LexantoTag encoding;
        const char* hex;
    } cases[] = {{LexantoEncoding::kBinMotrl, "42696E4D6F74726C"},
                 {LexantoEncoding::kBinIntel, "42696E496E74656C"},
                 {LexantoEncoding::kAEHIntel, "414548496E74656C"}};
    for (const auto& c : cases) {
        LexantoCmdBuilder builder;
        Error error;
        LexantoCommandBytes out;
        builder.writeStreamHeader("RPrinter", c.encoding, vrk::kFlushMnd, out, error);
        ASSERT_TRUE(error.isOK());
        EXPECT_EQ(bytes(out), prefix + c.hex);
        EXPECT_EQ(builder.encoding(), c.encoding);
    }
}

TEST(LexantoCmdBuilderTest, StreamHeaderRefusesUnknownSourceOrEncoding) {
    const struct {
        LexantoTag source, encoding;
    } cases[] = {{"Plotter ", LexantoEncoding::kBinMotrl}, {"RPrinter", "BinOther"}};
    for (const auto& c : cases) {
        LexantoCmdBuilder builder;
        Error error;
        LexantoCommandBytes out;
        builder.writeStreamHeader(c.source, c.encoding, vrk::kFlushMnd, out, error);
        EXPECT_EQ(error.errorID(), 7u);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_FALSE(builder.headerWritten());
    }
}

std::string headerThen(const LexantoTag& encoding, std::vector<Step> steps,
                       LexantoCmdBuilder& builder, Error& error) {
    LexantoCommandBytes out;
    builder.writeStreamHeader("RPrinter", encoding, vrk::kFlushMnd, out, error);
    for (const Step& step : steps) {
        // Stops at the first error because a later command that succeeds clears the sink, as the
        // retry in the allocation test shows, and would hide it.
        if (error.isError()) break;
        write(builder, step, out, error);
    }
    return bytes(out);
}

TEST(LexantoCmdBuilderTest, CommandsInEveryEncoding) {
    const std::string bgnJob = kMnd + "BgnJob  SetConfg";
    const std::string endJob = kMnd + "EndJob          ";
    // The one parameter, V001.000, has eight bytes. Binary encodings give the length 8 in eight
    // bytes, lowest byte first for Intel; hex encodings write the parameter as 16 digits and the
    // length as eight digits, 10 in hex. EndJob has no parameters, so its length is zero. The
    // explicit size 8 keeps the zero bytes, at which a plain literal would end.
    const struct {
        LexantoTag encoding;
        std::string bgnJob, endJob;
    } cases[] = {
        {LexantoEncoding::kBinIntel, bgnJob + std::string("\x08\0\0\0\0\0\0\0", 8) + "V001.000",
         endJob + std::string(8, '\0')},
        {LexantoEncoding::kBinMotrl, bgnJob + std::string("\0\0\0\0\0\0\0\x08", 8) + "V001.000",
         endJob + std::string(8, '\0')},
        {LexantoEncoding::kAEHIntel, bgnJob + "10000000" + "563030312E303030", endJob + "00000000"},
        {LexantoEncoding::kAEHMotrl, bgnJob + "00000010" + "563030312E303030", endJob + "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding.view());
        LexantoCmdBuilder builder;
        Error error;
        EXPECT_EQ(headerThen(c.encoding, {{"BgnJob  ", "SetConfg"}}, builder, error), c.bgnJob);
        LexantoCommandBytes out;
        builder.writeEndJob(vrk::kFlushMnd, out, error);
        EXPECT_EQ(bytes(out), c.endJob);
        EXPECT_TRUE(error.isOK());
    }
}

TEST(LexantoCmdBuilderTest, DataBlockAnnouncesThePayload) {
    // The literal is split because F is a hex digit: written together, the escape would run on
    // into Fls.
    const std::string prefix =
        "\x1B"
        "FlsData    Block   ";
    // The announced length is the eight-byte tag plus the payload: 8 + 1536 = 1544, or 0608 hex.
    // In the hex encodings both count double, giving 3088 or 0C10 hex. In the last row 0x80000000
    // doubled plus 16 no longer fits eight hex digits and gets code 10, while a binary length has
    // eight bytes and can hold 0x100000008.
    const struct {
        LexantoTag encoding;
        uint64_t dataLength;
        std::string expected;  // empty when refused
        uint32_t code;
    } cases[] = {
        {LexantoEncoding::kBinIntel, 1536,
         prefix + std::string("\x08\x06\0\0\0\0\0\0", 8) + "Raw     ", 0},
        {LexantoEncoding::kBinMotrl, 1536,
         prefix + std::string("\0\0\0\0\0\0\x06\x08", 8) + "Raw     ", 0},
        {LexantoEncoding::kAEHIntel, 1536, prefix + "100C0000" + "5261772020202020", 0},
        {LexantoEncoding::kAEHMotrl, 1536, prefix + "00000C10" + "5261772020202020", 0},
        {LexantoEncoding::kBinMotrl, 0x100000000ull,
         prefix + std::string("\0\0\0\x01\0\0\0\x08", 8) + "Raw     ", 0},
        {LexantoEncoding::kAEHMotrl, 0x80000000ull, "", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding.view());
        LexantoCmdBuilder builder;
        Error error;
        headerThen(c.encoding, {{"BgnJob  ", "SetConfg"}}, builder, error);
        LexantoCommandBytes out;
        builder.writeDataBlock(vrk::kFlushFls, "Raw     ", c.dataLength, out, error);
        EXPECT_EQ(error.errorID(), c.code);
        EXPECT_EQ(bytes(out), c.expected);
    }
}

TEST(LexantoCmdBuilderTest, CommandLengthLimits) {
    // A command without parameters takes 28 bytes: escape, three letters, two tags of eight and
    // eight for the length. Hex doubles the parameters, so 1986 gives 2 * 1986 + 28 = 4000, the
    // highest length accepted here. Beyond it the length is still returned, with code 7 at 65534
    // and code 10 at 65536. The unknown encoding returns 0.
    const struct {
        LexantoTag encoding;
        uint64_t parameterBytes;
        uint64_t length;
        uint32_t code;
    } cases[] = {
        {LexantoEncoding::kBinMotrl, 0, 28, 0},
        {LexantoEncoding::kBinMotrl, 3972, 4000, 0},
        {LexantoEncoding::kBinIntel, 3973, 4001, 7},
        {LexantoEncoding::kAEHMotrl, 1986, 4000, 0},
        {LexantoEncoding::kAEHIntel, 1987, 4002, 7},
        {LexantoEncoding::kAEHMotrl, 32753, 65534, 7},
        {LexantoEncoding::kAEHMotrl, 32754, 65536, 10},
        {"Ascii85 ", 4, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameterBytes);
        LexantoCmdBuilder builder;
        Error error;
        EXPECT_EQ(builder.commandLength(c.encoding, c.parameterBytes, error), c.length);
        EXPECT_EQ(error.errorID(), c.code);
    }
}

TEST(LexantoCmdBuilderTest, AsciiHexEncode) {
    const uint8_t source[] = {0x00, 0x0F, 0xF0, 0xFF};
    char out[9] = "--------";
    EXPECT_TRUE(LexantoCmdBuilder::asciiHexEncode(4, source, 8, out));
    EXPECT_STREQ(out, "000FF0FF");

    char untouched[9] = "--------";
    EXPECT_FALSE(LexantoCmdBuilder::asciiHexEncode(4, source, 7, untouched));
    EXPECT_FALSE(LexantoCmdBuilder::asciiHexEncode(4, nullptr, 8, untouched));
    EXPECT_FALSE(LexantoCmdBuilder::asciiHexEncode(4, source, 8, nullptr));
    // Two bytes need four digits and would fit; the refusal comes from source and destination
    // being the same memory, where digits would overwrite bytes not yet read.
    EXPECT_FALSE(LexantoCmdBuilder::asciiHexEncode(2, untouched, 8, untouched));
    EXPECT_STREQ(untouched, "--------");
    EXPECT_TRUE(LexantoCmdBuilder::asciiHexEncode(0, source, 0, untouched));
}

TEST(LexantoCmdBuilderTest, SwapParameterReversesEachMotorolaElement) {
    uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With the third argument true the data stays as it is, and so it does with an element size of
    // 1. Only the last call changes it, reversing two groups of four in place.
    LexantoCmdBuilder::swapParameter(data, 8, true, 4);
    EXPECT_EQ(data[0], 1);
    LexantoCmdBuilder::swapParameter(data, 8, false, 1);
    EXPECT_EQ(data[0], 1);
    LexantoCmdBuilder::swapParameter(data, 8, false, 4);
    const uint8_t swapped[] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(data, swapped, 8), 0);
}

TEST(LexantoCmdBuilderTest, DictionaryOffsetsRunOverTheSizes) {
    LexantoCmdBuilder builder;
    EXPECT_EQ(builder.dictionary().size(), 50u);
    const int index = builder.findCommand("Status  ", "Minimal ");
    ASSERT_GE(index, 0);
    const vrk::CommandDef& status = builder.dictionary()[static_cast<size_t>(index)];
    // Offsets are running sums of the parameter sizes, so a repeated 0 stands for parameters of
    // size zero and the steps of one after it for single bytes.
    const uint8_t offsets[] = {0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(status.paramOffsets, offsets, sizeof offsets), 0);
    EXPECT_EQ(builder.findCommand("BgnJob  ", LexantoTag::zero()),
              builder.findCommand("BgnJob  ", "DevCpblt"));
    EXPECT_EQ(builder.findCommand("BgnJob  ", "Print   "), -1);
}

TEST(LexantoCmdBuilderTest, FindScopeTellsTopFromDeeper) {
    LexantoCmdBuilder builder;
    builder.pushScope("BgnJob  ", "SetConfg");
    builder.pushScope("BgnCalT ", "        ");
    // 2 means found on top, 1 found further down, 0 not open. The zero sub-command matches
    // whichever BgnJob is open.
    EXPECT_EQ(builder.findScope("BgnCalT ", "        "), 2);
    EXPECT_EQ(builder.findScope("BgnJob  ", LexantoTag::zero()), 1);
    EXPECT_EQ(builder.findScope("BgnJob  ", "Print   "), 0);
    builder.popScope(true);
    EXPECT_EQ(builder.scopeDepth(), 0u);
    EXPECT_EQ(builder.scopeTop().command, vrk::kBlankTag);
}

TEST(LexantoCmdBuilderTest, AllocationFailureIsAnErrorNotSuccess) {
    LexantoCmdBuilder builder;
    Error error;
    headerThen(LexantoEncoding::kBinMotrl, {}, builder, error);
    ASSERT_TRUE(error.isOK());
    LexantoCommandBytes out;
    // Armed only after the header, directly before the call, so that the failure hits BgnJob and
    // not the setup.
    g_failNextNothrowArray = true;
    builder.writeBgnJob("SetConfg", vrk::kFlushMnd, out, error);
    g_failNextNothrowArray = false;
    // Number 1 also stands for an unknown command, so the component is what tells the two apart.
    EXPECT_STREQ(error.component(), "LCBDeviceErrorGrp");
    EXPECT_EQ(error.errorID(), 1u);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(builder.scopeDepth(), 0u);

    // The retry works only if the failed attempt neither opened the job nor lost the header.
    builder.writeBgnJob("SetConfg", vrk::kFlushMnd, out, error);
    EXPECT_TRUE(error.isOK());
    EXPECT_NE(out.data, nullptr);
}

}  // namespace
