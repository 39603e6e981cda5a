/*
 * Feeds package files as text to ParsePackageFile, then checks where holes fall on a page, which
 * folders Browse may start in, and how papers and forms become page sizes. Parse wraps the
 * parser's buffer handling so that the tests compare just a code and a list of holes. The layout
 * tests build their holes directly and do not depend on the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/ui/PackageFile.h"

namespace qxui {
namespace {

using qxrender::OemHole;

// Result of one parse; holes stays empty unless code is 0, so a refused file always counts 0
// holes.
struct Parsed {
    unsigned long code = 0;
    std::vector<OemHole> holes;
};

Parsed Parse(std::string text) {
    // The buffer ends in two NUL bytes that the size passed on leaves out, the same layout the
    // fuzz target uses.
    text.append(2, '\0');
    OemHole holes[qxrender::kMaxCustomHoles] = {};
    int16_t count = -1;
    Parsed parsed;
    parsed.code = ParsePackageFile(text.data(), text.size() - 2, &count, holes);
    if (parsed.code == 0) parsed.holes.assign(holes, holes + count);
    return parsed;
}

// A valid header followed by n rows "0,1,2,3", "1,1,2,3" and so on, used to probe the limit on the
// number of holes.
std::string ManyHoles(int n) {
    std::string text = "Type: QPKG\r\nVersion: 1.0\r\n";
    for (int i = 0; i < n; ++i) text += std::to_string(i) + ",1,2,3\r\n";
    return text;
}

// Code 128 stands for a malformed file and 129 for too many holes. The two bare-LF cases differ
// only in the space before each line end, which decides between refusal and success. A header
// without holes is a success with count 0.
TEST(PackageFileTest, AcceptsAndRefusesFiles) {
    const struct {
        const char* name;
        std::string text;
        unsigned long code;
        size_t holes;
    } cases[] = {
        {"crlf", "Type: QPKG\r\nVersion: 1.0\r\n100,100,500,700\r\n", 0, 1},
        {"lf without trailing spaces", "Type: QPKG\nVersion: 1.0\n100,100,500,700\n", 128, 0},
        {"lf with trailing spaces", "Type: QPKG \nVersion: 1.0 \n100,100,500,700\n", 0, 1},
        {"version before type", "Version: 1.0\r\nType: QPKG\r\n1,2,3,4\r\n", 128, 0},
        {"comment after hole", "Type: QPKG\r\nVersion: 1.0\r\n1,2,3,4 # top left\r\n", 0, 1},
        {"comment in a bare-LF file ends at the LF",
         "Type: QPKG \n# mine\nVersion: 1.0 \n1,2,3,4 # one\n5,6,7,8\n", 0, 2},
        {"comment line", "# mine\r\nType: QPKG\r\nVersion: 1.0\r\n1,2,3,4\r\n", 0, 1},
        {"spaces before numbers", "Type: QPKG\r\nVersion: 1.0\r\n1, 2, 3, 4\r\n", 0, 1},
        {"space before comma", "Type: QPKG\r\nVersion: 1.0\r\n1 ,2,3,4\r\n", 128, 0},
        {"three numbers", "Type: QPKG\r\nVersion: 1.0\r\n1,2,3\r\n", 128, 0},
        {"blank lines anywhere", "\r\n  \r\nType: QPKG\r\n\r\nVersion: 1.0\r\n \r\n1,2,3,4\r\n", 0,
         1},
        {"header only", "Type: QPKG\r\nVersion: 1.0\r\n", 0, 0},
        {"no header", "1,2,3,4\r\n", 128, 0},
        {"byte above 0x7F", "Type: QPKG\r\nVersion: 1.0\r\n1,2,3,4\xE9\r\n", 128, 0},
        {"128 holes", ManyHoles(128), 0, 128},
        {"129 holes", ManyHoles(129), 129, 0},
        {"empty file", "", 128, 0},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.code, c.code) << c.name;
        EXPECT_EQ(parsed.holes.size(), c.holes) << c.name;
    }
}

TEST(PackageFileTest, HoleValuesAndOverflowingNumbers) {
    // Signs are accepted, and text after the fourth number is ignored.
    Parsed parsed = Parse("Type: QPKG\r\nVersion: 1.0\r\n-5,+7,500,700 extra\r\n");
    ASSERT_EQ(parsed.code, 0u);
    ASSERT_EQ(parsed.holes.size(), 1u);
    EXPECT_EQ(parsed.holes[0].x, -5);
    EXPECT_EQ(parsed.holes[0].y, 7);
    EXPECT_EQ(parsed.holes[0].width, 500);
    EXPECT_EQ(parsed.holes[0].height, 700);

    // Twenty digits do not fit 32 bits; the number saturates at INT32_MAX and the file is still
    // accepted.
    parsed = Parse("Type: QPKG\r\nVersion: 1.0\r\n99999999999999999999,1,2,3\r\n");
    ASSERT_EQ(parsed.code, 0u);
    EXPECT_EQ(parsed.holes[0].x, INT32_MAX);
}

TEST(PackageFileTest, LayoutStatus) {
    // Despite its name, this is the 8 x 10 paper.
    const PageSize letter = PageSizeOfPaper(qxrender::kPaper8x10);
    // This hole would end at 2460, inside the 2464 that the full-page hole below covers, and still
    // counts as off the page.
    EXPECT_EQ(ClassifyHole({2455, 0, 5, 5}, letter), HoleClass::kOffPage);
    EXPECT_EQ(ClassifyHole({2454, 0, 20, 5}, letter), HoleClass::kPartlyOff);
    // 2000 + 500 = 2500 reaches past 2464.
    EXPECT_EQ(ClassifyHole({2000, 100, 500, 100}, letter), HoleClass::kPartlyOff);
    EXPECT_EQ(ClassifyHole({0, 0, 2464, 3024}, letter), HoleClass::kOnPage);
    // A number past what a placement carries (16 bits) is off: it could only
    // print somewhere else.
    EXPECT_EQ(ClassifyHole({0, 0, 65535, 1}, letter), HoleClass::kPartlyOff);
    EXPECT_EQ(ClassifyHole({0, 0, 65536, 1}, letter), HoleClass::kOffPage);
    EXPECT_EQ(ClassifyHole({0, 0, INT32_MAX, 1}, letter), HoleClass::kOffPage);
    // Negative positions and empty sizes print nothing: off the page, so Apply warns.
    for (const OemHole hole :
         {OemHole{-1, 0, 100, 100}, OemHole{0, -5, 100, 100}, OemHole{-70000, 10, 100, 100},
          OemHole{0, 0, 0, 100}, OemHole{0, 0, 100, 0}, OemHole{10, 10, -100, 100},
          OemHole{10, 10, 100, INT32_MIN}}) {
        EXPECT_EQ(ClassifyHole(hole, letter), HoleClass::kOffPage)
            << hole.x << "," << hole.y << "," << hole.width << "," << hole.height;
    }
    // One hole is empty, the other starts left of the page.
    const OemHole onlyBad[] = {{0, 0, 0, 0}, {-10, 0, 50, 50}};
    EXPECT_EQ(CheckPackageFit(letter, 2, onlyBad), kLayoutAllOff);

    const OemHole on{0, 0, 100, 100}, off{0, 3020, 10, 10}, partly{2400, 0, 100, 10};
    const OemHole mixed[] = {on, off};
    const OemHole none[] = {off, partly};
    const OemHole all[] = {on, on};
    EXPECT_EQ(CheckPackageFit(letter, 2, mixed), kLayoutSomeOff);
    // A partly visible hole does not count as being on the page, so off and partly together give
    // kLayoutAllOff, not kLayoutSomeOff.
    EXPECT_EQ(CheckPackageFit(letter, 2, none), kLayoutAllOff);
    EXPECT_EQ(CheckPackageFit(letter, 2, all), kLayoutFits);
    // No holes at all is also kLayoutAllOff, and the array may then be null.
    EXPECT_EQ(CheckPackageFit(letter, 0, nullptr), kLayoutAllOff);
}

// A drive letter must be followed by a slash of either kind or by nothing. "C:Packages" is refused
// because it depends on the drive's current folder, and network paths are refused in both slash
// styles.
TEST(PackageFileTest, BrowseStartsOnlyInAFolderOnALocalDrive) {
    EXPECT_TRUE(IsLocalDrivePath(L"C:\\Packages"));
    EXPECT_TRUE(IsLocalDrivePath(L"d:\\"));
    EXPECT_TRUE(IsLocalDrivePath(L"C:"));  // a file in the drive's root
    EXPECT_TRUE(IsLocalDrivePath(L"Z:/home/packages"));
    for (const wchar_t* folder :
         {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share", L"//server/share", L"Packages",
          L"C:Packages", L"", L"\\Packages", L"1:\\x"}) {
        EXPECT_FALSE(IsLocalDrivePath(folder)) << std::wstring(folder).size();
    }
}

TEST(PackageFileTest, PageSizes) {
    EXPECT_EQ(PageSizeOfPaper(qxrender::kPaperA4QX).width, 2543);
    EXPECT_EQ(PageSizeOfPaper(qxrender::kPaper5x7).height, 2164);
    // 8 x 10 inches in thousandths of a millimetre.
    const PageSize form = PageSizeOfForm(203200, 254000);
    // 8 inches give 2400 and 10 inches give 3000, so a form is measured at 300 dots per inch.
    EXPECT_EQ(form.width, 2400);
    EXPECT_EQ(form.height, 3000);
}

}  // namespace
}  // namespace qxui
