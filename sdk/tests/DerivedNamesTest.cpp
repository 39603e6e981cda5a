/*
 * Checks that text bound for a mail header loses its control characters, and that a printer name
 * becomes one plain log file name.
 */
#include <gtest/gtest.h>

#include "sdk/DerivedNames.h"

namespace vrk::sdk {
namespace {

TEST(DerivedNames, HeaderTextStaysOneLine) {
    EXPECT_EQ(headerSafeText(std::string("Printer\r\nBcc: evil@x\x01")), "PrinterBcc: evil@x");
    EXPECT_EQ(headerSafeText(std::wstring(L"a\nb\x7F")), L"ab");
    EXPECT_EQ(headerSafeText(std::string("plain / name caf\xE9")), "plain / name caf\xE9");
}

TEST(DerivedNames, MailedLogNameCannotLeaveItsFolder) {
    EXPECT_EQ(logFileShownName("M410 #1"), "M380-M410 #1.log");
    // Backslash, colon, CR and LF each turn into an underscore.
    EXPECT_EQ(logFileShownName("..\\..\\x:y\r\n"), "M380-.._.._x_y__.log");
}

}  // namespace
}  // namespace vrk::sdk
