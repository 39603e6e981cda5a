#include <gtest/gtest.h>

#include "sdk/DerivedNames.h"

namespace vrk::sdk {
namespace {

TEST(DerivedNames, FileNamesCannotLeaveTheirFolder) {
    const struct {
        const char* raw;
        const char* safe;
    } cases[] = {
        {"M410 #1", "M410 #1"},
        {"..\\..\\Windows\\x", ".._.._Windows_x"},
        {"a/b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"tab\there\r\n", "tab_here__"},
        {"caf\xE9", "caf\xE9"},  // ANSI letters stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileSafeName(std::string(c.raw)), c.safe) << c.raw;
    }
    EXPECT_EQ(logFilePath(L"C:\\logs", L"a\\b"), L"C:\\logs\\M380-a_b.log");
    EXPECT_EQ(logFileShownName(L"x:y"), L"M380-x_y.log");
}

TEST(DerivedNames, HeaderTextStaysOneLine) {
    EXPECT_EQ(headerSafeText(std::string("Printer\r\nBcc: evil@x\x01")), "PrinterBcc: evil@x");
    EXPECT_EQ(headerSafeText(std::wstring(L"a\nb")), L"ab");
    EXPECT_EQ(headerSafeText(std::string("plain / name")), "plain / name");
}

}  // namespace
}  // namespace vrk::sdk
