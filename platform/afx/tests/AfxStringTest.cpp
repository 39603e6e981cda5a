/*
 * Checks the CString class in isolation: printf-style formatting, removing and trimming characters
 * in place, and loading from the string table. The tests build their own strings and share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/afx/afx.h"

TEST(CStringTest, FormatsWideArgumentsAndLongTexts) {
    CString text;
    text.Format(L"ERROR: %s (0x%04X)", L"wide", 0x1234u);
    EXPECT_EQ(std::wstring(text), L"ERROR: wide (0x1234)");

    // Longer than any fixed buffer a formatter might use.
    const std::wstring longArgument(5000, L'x');
    text.Format(L"<%s>", longArgument.c_str());
    // 5000 copies of x plus the two angle brackets make 5002.
    EXPECT_EQ(text.GetLength(), 5002);
}

TEST(CStringTest, RemoveAndTrim) {
    CString text(L"a\r\nb\n\nc");
    EXPECT_EQ(text.Remove(L'\n'), 3);
    EXPECT_EQ(text.Remove(L'\r'), 1);
    EXPECT_EQ(std::wstring(text), L"abc");

    CString padded(L"  \tx y \r\n");
    padded.Trim();
    EXPECT_EQ(std::wstring(padded), L"x y");
    CString blank(L" \t ");
    blank.Trim();
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(CStringTest, LoadStringOfAMissingIdFailsWithAnEmptyText) {
    CString text(L"previous");
    EXPECT_FALSE(text.LoadString(54321));
    EXPECT_TRUE(text.IsEmpty());
}
