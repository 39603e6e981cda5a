/*
 * Pins down the exact text of log entries and the way the log file is appended to and moved aside.
 * The formatting tests work on strings with a fixed time, so their results do not depend on the
 * clock. The file tests share a fixture that gives each test an empty folder under the system's
 * temporary directory and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/LogFormat.h"

namespace vrk {
namespace {

// Gives 03/05/24 09:07:03. tm_year counts from 1900 and tm_mon from 0, so month 2 is March; the
// one-digit values show that the formats pad with zeros.
std::tm sampleTime() {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 9;
    time.tm_min = 7;
    time.tm_sec = 3;
    return time;
}

TEST(LogFormatTest, PrefixFollowsTheFlags) {
    const std::tm time = sampleTime();
    // A four-character tag shows the cut to three. The printer flags hold no date, so the time
    // follows the tag directly.
    EXPECT_EQ(logEntryPrefix(kPrinterLogFlags, "QWPX", time), "QWP 09:07:03 - ");
    EXPECT_EQ(logEntryPrefix(kLogToFile | kLogDatePrefix | kLogTimePrefix, "TWP", time),
              "03/05/24 09:07:03 - ");
    EXPECT_EQ(logEntryPrefix(kLogToFile, "TWP", time), "");
}

TEST(LogFormatTest, HeaderDumpIsTwoAlignedLines) {
    // Twenty bytes make one full line and one of four bytes. 0x7F and 0xFF lie just above the
    // printable range and 0x0A below it, so they show as dots, while '%' must come through
    // unchanged.
    std::vector<uint8_t> header = {'Q',  'W',  'P',  '1',  0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, '%',  0x0A};
    const std::vector<std::string> lines = hexDumpLines(header.data(), header.size());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "(00000000)  51 57 50 31 06 00 00 00  00 00 00 00 00 00 00 00   QWP1............\n");
    EXPECT_EQ(lines[1],
              "(00000010)  7F FF 25 0A                                        ..%.            \n");
    // Equal lengths prove the padding of the short line, including the extra blank in the middle.
    EXPECT_EQ(lines[0].size(), lines[1].size());
}

TEST(LogFormatTest, LongDumpHeadsEachLineWithItsTrueOffset) {
    std::vector<uint8_t> data(40000, 0x41);
    const std::vector<std::string> lines = hexDumpLines(data.data(), data.size());
    ASSERT_EQ(lines.size(), 2500u);
    EXPECT_EQ(lines[2048].substr(0, 11), "(00008000) ");
    EXPECT_EQ(lines.back().substr(0, 11), "(00009C30) ");
}

TEST(LogFormatTest, BannerEntries) {
    const std::vector<std::string> banner = bannerEntries(sampleTime(), "C:\\l\\M380-A.log");
    ASSERT_EQ(banner.size(), 3u);
    EXPECT_EQ(banner[0], std::string(50, '*') + "\n");
    EXPECT_EQ(banner[1], "03/05/24 09:07:03 - Starting log for C:\\l\\M380-A.log \n");
    EXPECT_EQ(banner[2], banner[0]);
}

TEST(LogFormatTest, EventLogLinesBecomeEntries) {
    struct Case {
        std::string data;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"first\r\nsecond\r\n", {"first\n", "second\n"}},
        {"first\r\nsecond", {"first\n", "second\n"}},
        {"\r\nline\r\n", {"line\n"}},
        {"50%s\r\n", {"50%s\n"}},
        {"", {}},
    };
    // The cases cover a rest without a line end, a leading empty line that is dropped, a percent
    // sign that must not be taken as a format, and empty data.
    for (const Case& c : cases) {
        EXPECT_EQ(eventLogEntries(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()),
                  c.entries)
            << c.data;
    }
}

// The path is built once in SetUp and the file itself is not created there, so the first append in
// a test also shows that a missing file is made.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Seed and test name together keep the folders of different tests apart, and remove_all
        // clears what an interrupted run with the same name may have left.
        m_folder =
            std::filesystem::temp_directory_path() /
            ("sdkcore-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "M380-A.log").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    static std::string contents(const std::string& path) {
        // Binary mode keeps the line ends as they were written; text mode on Windows would
        // translate them.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

TEST_F(LogFileTest, AppendsUntilTheLimitThenMovesTheFileToBak) {
    ASSERT_TRUE(appendLogEntry(m_path, "first\n", 10));
    ASSERT_TRUE(appendLogEntry(m_path, "second\n", 10));
    EXPECT_EQ(contents(m_path), "first\nsecond\n");
    // 13 bytes > 10: moved aside before the entry is written.
    ASSERT_TRUE(appendLogEntry(m_path, "third\n", 10));
    EXPECT_EQ(contents(m_path), "third\n");
    EXPECT_EQ(contents(logBackupPath(m_path)), "first\nsecond\n");
    // ".log" and ".bak" have the same length, so the new ending sits at the same position as the
    // old one.
    EXPECT_EQ(logBackupPath(m_path).substr(m_path.size() - 4), ".bak");
}

TEST_F(LogFileTest, LimitZeroKeepsOnlyTheLatestEntryAndTheOneBefore) {
    // The new file has size 0, which is not above 0, so "a" stays put. "b" then finds 2 bytes and
    // moves "a" aside; "c" deletes that backup and moves "b".
    for (const char* entry : {"a\n", "b\n", "c\n"}) ASSERT_TRUE(appendLogEntry(m_path, entry, 0));
    EXPECT_EQ(contents(m_path), "c\n");
    EXPECT_EQ(contents(logBackupPath(m_path)), "b\n");
}

TEST_F(LogFileTest, FileThatCannotOpenIsReported) {
    // Opening for append creates a file but not its folder, so a path inside a missing folder
    // fails on any platform.
    EXPECT_FALSE(appendLogEntry((m_folder / "missing" / "x.log").string(), "a\n", 0));
}

}  // namespace
}  // namespace vrk
