// The service report's line format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/ReportText.h"

namespace {

using Lines = std::vector<std::wstring>;

std::wstring Blanks(size_t count) {
    return std::wstring(count, L' ');
}

}  // namespace

TEST(ReportText, OneLineAndBlankLine) {
    struct Case {
        int mode;
        const wchar_t* label;
        const wchar_t* value;
        bool clean;
        Lines lines;
    };
    const Case cases[] = {
        {1, L"Printer serial number:", L"T123", false, {L"Printer serial number: T123\n"}},
        {1, L"  \t Label \r\n", L" value\t", false, {L"Label value\n"}},
        {1, L"Empty", L"", false, {L"Empty \n"}},
        {1, L"&Log to file", L"On&Off", true, {L"Log to file OnOff\n"}},
        {1, L"&Log to file", L"x", false, {L"&Log to file x\n"}},
        {0, L"ignored", L"ignored", true, {L"\n"}},
        {7, L"ignored", L"ignored", false, {L"\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportTextLines(c.mode, c.label, c.value, c.clean), c.lines) << c.label;
}

TEST(ReportText, CleanLabelsLoseLineBreakAmpersandsAndColons) {
    // A two-line control label: the first line feed becomes a blank, a second stays.
    EXPECT_EQ(ReportTextLines(1, L"Ribbon\nremaining:\n(feet)", L"100", true),
              (Lines{L"Ribbon remaining\n(feet) 100\n"}));
    // Colons stay in the value.
    EXPECT_EQ(ReportTextLines(1, L"Time:", L"10:15", true), (Lines{L"Time 10:15\n"}));
}

TEST(ReportText, FieldRightAlignsTheLabel) {
    EXPECT_EQ(ReportTextLines(2, L"Paper width", L"8in", false),
              (Lines{Blanks(19) + L"Paper width: 8in\n"}));
    EXPECT_EQ(ReportTextLines(2, L"Empty value", L"", false),
              (Lines{Blanks(19) + L"Empty value: \n"}));
    const std::wstring longLabel(35, L'L');
    EXPECT_EQ(ReportTextLines(2, longLabel, L"v", false), (Lines{longLabel + L": v\n"}));
}

TEST(ReportText, FieldWrapsLongValues) {
    const std::wstring label = Blanks(25) + L"Notes";
    const std::wstring next = Blanks(30) + L": ";
    // 120 characters without a blank: cut at the width.
    const std::wstring unbroken(120, L'x');
    EXPECT_EQ(
        ReportTextLines(2, L"Notes", unbroken, false),
        (Lines{label + L": " + std::wstring(49, L'x') + L"\n",
               next + std::wstring(49, L'x') + L"\n", next + std::wstring(22, L'x') + L"\n"}));

    // Words: a piece ends before the last blank among its 49 characters, even when
    // a word ends right at the width; the blank is dropped from the next piece.
    const std::wstring word9 = L"abcdefghi";
    std::wstring words;
    for (int i = 0; i < 6; ++i) words += (i ? L" " : L"") + word9;  // blanks at 9, 19, ... 49
    EXPECT_EQ(
        ReportTextLines(2, L"Notes", words, false),
        (Lines{label + L": " + words.substr(0, 39) + L"\n", next + words.substr(40) + L"\n"}));
    // The 49th character a blank: the piece keeps it.
    const std::wstring atBlank = std::wstring(48, L'a') + L" tail";
    EXPECT_EQ(ReportTextLines(2, L"Notes", atBlank, false),
              (Lines{label + L": " + std::wstring(48, L'a') + L" \n", next + L"tail\n"}));
    const std::wstring cut = std::wstring(40, L'a') + L" " + std::wstring(20, L'b');
    EXPECT_EQ(ReportTextLines(2, L"Notes", cut, false),
              (Lines{label + L": " + std::wstring(40, L'a') + L"\n",
                     next + std::wstring(20, L'b') + L"\n"}));
}

TEST(ReportText, WritingStopsAtTheFirstFailedLine) {
    Lines written;
    int allowed = 1;
    const auto writer = [&](const std::wstring& line) {
        if (allowed-- <= 0) return false;
        written.push_back(line);
        return true;
    };
    EXPECT_FALSE(WrapReportText(writer, 2, L"Notes", std::wstring(120, L'x'), false));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front(), Blanks(25) + L"Notes: " + std::wstring(49, L'x') + L"\n");

    written.clear();
    allowed = 10;
    EXPECT_TRUE(WrapReportText(writer, 2, L"Notes", std::wstring(120, L'x'), false));
    EXPECT_EQ(written.size(), 3u);
}
