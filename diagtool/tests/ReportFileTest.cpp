// The report file: 8-bit text with CR LF, and no silent replacement of what the
// code page cannot hold.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "report/ReportFile.h"

namespace {

std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(ReportFile, EncodingInAnEightBitCodePage) {
    const struct {
        const wchar_t* line;
        bool storable;
        const char* bytes;
    } cases[] = {
        {L"Ribbon type: YMCX\n", true, "Ribbon type: YMCX\n"},
        {L"Caf\u00e9 \u20ac\n", true, "Caf\xe9 \x80\n"},  // in code page 1252
        {L"\u4e2d\n", false, ""},                         // not in it at all
        {L"\u0101\n", false, ""},                         // would become a look-alike "a"
        {L"?\n", true, "?\n"},                            // a real question mark is fine
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(CReportFile::Encode(c.line, 1252, bytes), c.storable) << c.bytes;
        if (c.storable) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(ReportFile, AnUnstorableLineFailsAndWritesNothing) {
    const std::wstring path = TempPath(L"reportfile-test.txt");
    {
        CReportFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_TRUE(file.WriteLine(L"first\n"));
        EXPECT_TRUE(file.WriteLine(L"a\rb\n"));
        // The prefix's code page is an 8-bit one; no such page holds all of these.
        EXPECT_FALSE(file.WriteLine(L"\u4e2d\u0101\u05d0\u0416\n"));
        EXPECT_TRUE(file.WriteLine(L"last\n"));
        EXPECT_TRUE(file.Close());
    }
    // Line feeds stored as CR LF, a carriage return inside a line as it is.
    EXPECT_EQ(ReadBytes(path), "first\r\na\rb\r\nlast\r\n");
    DeleteFileW(path.c_str());

    CReportFile closed;
    EXPECT_FALSE(closed.WriteLine(L"x\n"));
    EXPECT_FALSE(closed.Open(TempPath(L"no-such-folder\\r.txt")));
}
