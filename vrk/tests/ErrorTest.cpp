/*
 * Checks the error object: what each set() changes or keeps, how copies own their texts, what
 * comparison looks at, and how the report is worded. An error holds its latest file and line as
 * well as the first ones recorded, and absent texts are null pointers, not empty strings. The last
 * test covers the default error, of which each thread has its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "vrk/Error.h"

using vrk::Error;

namespace {

// Makes a null text comparable and printable, since building a std::string from a null pointer is
// undefined.
std::string text(const char* s) {
    return s == nullptr ? "<absent>" : s;
}

TEST(ErrorTest, DefaultIsOkAndFatal) {
    Error e;
    EXPECT_TRUE(e.isOK());
    EXPECT_FALSE(e.isError());
    EXPECT_EQ(e.errorID(), 0u);
    EXPECT_EQ(e.severity(), Error::kSevFatal);
    EXPECT_STREQ(e.what(), "vrk::Error");
    EXPECT_EQ(e.component(), nullptr);
    EXPECT_EQ(e.filename(), nullptr);
    EXPECT_EQ(e.line(), 0u);
}

TEST(ErrorTest, SetTracksLatestAndFirstFileAndLine) {
    Error e;
    e.set(nullptr, 0, "QWP", 1, Error::kSevUser, nullptr);
    EXPECT_EQ(e.firstLine(), 0u);
    e.set("QWPBase", 37, nullptr, 2, Error::kSevRetry, "first");
    e.set("TallwindPrn", 90, nullptr, 3, Error::kSevFatal, nullptr);

    EXPECT_EQ(text(e.filename()), "TallwindPrn");
    EXPECT_EQ(e.line(), 90u);
    EXPECT_EQ(text(e.firstFilename()), "QWPBase");
    EXPECT_EQ(e.firstLine(), 37u);
    // Absent component and description keep the current ones; code and severity change.
    EXPECT_EQ(text(e.component()), "QWP");
    EXPECT_EQ(text(e.description()), "first");
    EXPECT_EQ(e.errorID(), 3u);
    EXPECT_EQ(e.severity(), Error::kSevFatal);

    e.set(nullptr, 5, nullptr, 4, Error::kSevUser, nullptr);
    EXPECT_EQ(text(e.filename()), "TallwindPrn");
    EXPECT_EQ(e.line(), 5u);
    EXPECT_EQ(e.firstLine(), 37u);

    e.clear();
    EXPECT_TRUE(e.isOK());
    EXPECT_EQ(e.filename(), nullptr);
    EXPECT_EQ(e.firstFilename(), nullptr);
    EXPECT_EQ(e.component(), nullptr);
    EXPECT_EQ(e.description(), nullptr);
    EXPECT_EQ(e.firstLine(), 0u);
    EXPECT_EQ(e.severity(), Error::kSevFatal);
}

TEST(ErrorTest, SharedFirstFilenameSurvivesLaterSetsAndCopies) {
    // The first set stores one text under both names; later sets must not free it
    // out from under firstFilename (the sanitizer build catches a double free here).
    Error e("LexantoCmdBuilder", 12, "LCBBuildErrorGrp", 7, Error::kSevFatal, "d");
    EXPECT_EQ(e.filename(), e.firstFilename());
    Error copy(e);
    // The source shares one text between both names, but a copy duplicates each name separately,
    // so its two pointers differ.
    EXPECT_NE(copy.filename(), copy.firstFilename());
    e.set("TallwindCmdBuilder", 13, nullptr, 7, Error::kSevFatal, nullptr);
    EXPECT_EQ(text(e.firstFilename()), "LexantoCmdBuilder");
    EXPECT_EQ(text(copy.filename()), "LexantoCmdBuilder");
    EXPECT_EQ(text(copy.firstFilename()), "LexantoCmdBuilder");
}

TEST(ErrorTest, CopyAndAssignmentAreDeep) {
    Error source("f.cpp", 3, "QWP", 0x8002, Error::kSevFatal, "I/O");
    Error target("g.cpp", 4, "other", 1, Error::kSevUser, "x");
    target = source;
    EXPECT_EQ(text(target.filename()), "f.cpp");
    EXPECT_EQ(text(target.description()), "I/O");
    // Compares addresses, not texts: the target must hold its own copy, or the two objects would
    // share one text.
    EXPECT_NE(target.component(), source.component());
    EXPECT_EQ(target.line(), 3u);
    EXPECT_EQ(target.firstLine(), 3u);

    // Self-assignment by way of a reference. An assignment that freed the old texts before copying
    // would lose the component here.
    Error& alias = target;
    target = alias;
    EXPECT_EQ(text(target.component()), "QWP");

    // Assigning a default error must also remove the texts the target held, leaving null pointers
    // behind.
    target = Error();
    EXPECT_TRUE(target.isOK());
    EXPECT_EQ(target.filename(), nullptr);
    EXPECT_EQ(target.component(), nullptr);
}

TEST(ErrorTest, ComparisonUsesComponentSeverityAndCodeOnly) {
    // The long constructor takes file, line, component, code, severity and description; the short
    // one starts at the component. The first pair differs in file, line and description and is
    // still equal. The last pair shows that a null component compares equal to an empty one.
    struct Case {
        Error a, b;
        bool equal;
    } cases[] = {
        {Error("a.cpp", 1, "QWP", 5, 2, "one"), Error("b.cpp", 9, "QWP", 5, 2, "two"), true},
        {Error("QWP", 5, 2, nullptr), Error("QWP", 6, 2, nullptr), false},
        {Error("QWP", 5, 2, nullptr), Error("QWP", 5, 1, nullptr), false},
        {Error("QWP", 5, 2, nullptr), Error("QWQ", 5, 2, nullptr), false},
        {Error(nullptr, 5, 2, nullptr), Error("", 5, 2, nullptr), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << text(c.a.component()) << " vs " << text(c.b.component());
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

// Comparison treats a null and an empty component alike, but the accessor must still tell them
// apart, even after a copy.
TEST(ErrorTest, AbsentAndEmptyComponentStayDistinguishable) {
    Error absent(nullptr, 1, 2, nullptr);
    Error empty("", 1, 2, nullptr);
    EXPECT_EQ(absent.component(), nullptr);
    ASSERT_NE(empty.component(), nullptr);
    EXPECT_STREQ(empty.component(), "");
    Error copied(empty);
    ASSERT_NE(copied.component(), nullptr);
}

// The forms without a line number record the line they are called from, as a
// raise helper's callers expect; a line given outright is kept as it is.
TEST(ErrorTest, FormsWithoutLineRecordTheCallersLine) {
    // __LINE__ + 1 names the line directly below, so the constructor call has to stay there. A
    // line put between the two would break the checks.
    const uint32_t constructedAt = __LINE__ + 1;
    Error raised("LexantoCmdBuilder", "LCBBuildErrorGrp", 7, Error::kSevFatal, "d");
    EXPECT_EQ(raised.line(), constructedAt);
    EXPECT_EQ(raised.firstLine(), constructedAt);
    EXPECT_EQ(text(raised.filename()), "LexantoCmdBuilder");
    EXPECT_EQ(text(raised.component()), "LCBBuildErrorGrp");
    EXPECT_EQ(raised.errorID(), 7u);
    EXPECT_EQ(raised.severity(), Error::kSevFatal);
    EXPECT_EQ(text(raised.description()), "d");

    // As above, the set() call must directly follow this line.
    const uint32_t setAt = __LINE__ + 1;
    raised.set("QWPBase", nullptr, 0x8003, Error::kSevUser, nullptr);
    EXPECT_EQ(raised.line(), setAt);
    EXPECT_EQ(raised.firstLine(), constructedAt);
    EXPECT_EQ(text(raised.filename()), "QWPBase");
    EXPECT_EQ(text(raised.component()), "LCBBuildErrorGrp");
    EXPECT_EQ(raised.severity(), Error::kSevUser);

    // The file name is null here, so QWPBase from the previous set() stays while the line becomes
    // 463.
    raised.set(nullptr, "QWP", 2, Error::kSevRetry, "fixed", vrk::SourceLine(463));
    EXPECT_EQ(raised.line(), 463u);
    EXPECT_EQ(text(raised.filename()), "QWPBase");
    EXPECT_EQ(Error("f", "QWP", 1, Error::kSevUser, nullptr, vrk::SourceLine(602)).line(), 602u);
}

TEST(ErrorTest, ThrowsAndCatchesByValue) {
    try {
        throw Error("QWP", 0x8004, Error::kSevFatal, "echo");
    } catch (const std::exception& e) {
        // Caught as the std::exception base, the object is still a whole Error: what() is
        // overridden, and the cast below would throw if the type had been lost.
        EXPECT_STREQ(e.what(), "vrk::Error");
        EXPECT_EQ(dynamic_cast<const Error&>(e).errorID(), 0x8004u);
    }
}

TEST(ErrorTest, ReportText) {
    // These lengths lie on either side of a limit in the report: a 256-character component is
    // printed as empty, a 255-character description in full.
    const std::string longText(256, 'x');
    const std::string justShort(255, 'y');
    // The code is printed in decimal, so 0x8003 becomes 32771. A severity without a name, such as
    // 9, leaves its field empty. An error with code 0 is reported like a default one, so its file,
    // line and description do not appear.
    struct Case {
        Error error;
        std::string expected;
    } cases[] = {
        {Error("QWPBase.cpp", 42, "QWP", 0x8003, Error::kSevUser, "Bad magic."),
         "\n\nerrorID = 32771\ncomponent = QWP\nseverity = kSevUser\nfilename = QWPBase.cpp\n"
         "line number = 42\ndescription:\nBad magic.\n\n\n"},
        {Error(nullptr, 7, "LPR", 3, 9, nullptr),
         "\n\nerrorID = 3\ncomponent = LPR\nseverity = \nfilename = \nline number = 7\n"
         "description:\n\n\n\n"},
        {Error("f", 1, longText.c_str(), 1, 0, justShort.c_str()),
         "\n\nerrorID = 1\ncomponent = \nseverity = kSevRetry\nfilename = f\nline number = 1\n"
         "description:\n" +
             justShort + "\n\n\n"},
        {Error("f", 8, "QWP", 0, Error::kSevRetry, "ignored"),
         "\n\nerrorID = 0\ncomponent = \nseverity = kSevFatal\nfilename = \nline number = 0\n"
         "description:\n\n\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.reportText(), c.expected);
}

TEST(ErrorTest, DefaultErrorIsPerThread) {
    vrk::defaultError.set("main", 1, "QWP", 0x8002, Error::kSevFatal, nullptr);
    // Starts at a value the thread cannot leave by accident: 0 afterwards proves that the thread
    // ran and found its own error untouched. The join() comes before the checks, so reading it
    // here is no race.
    uint32_t seenInThread = 99;
    std::thread([&] {
        seenInThread = vrk::defaultError.errorID();
        vrk::defaultError.set("worker", 2, "QWP", 0x8007, Error::kSevFatal, "data");
    }).join();
    EXPECT_EQ(seenInThread, 0u);
    EXPECT_EQ(vrk::defaultError.errorID(), 0x8002u);
    // This thread's default error outlives the test, so it is reset for whatever runs next on the
    // same thread.
    vrk::defaultError.clear();
}

}  // namespace
