// The Printing page's rules: the copies edit, the file lists' limits and types,
// the test prints' list and the buttons.
#include <gtest/gtest.h>

#include "rules/PrintingPageRules.h"

namespace {

// Feeds literal inputs to the Printing page's rule functions and compares the results, so no
// window or printer is needed. The copies and button tests walk a table of cases, while the two
// list tests hand a list in and inspect the list that comes back. The functions take their current
// state as arguments: the previous copies text, the present rows, or the stored test prints. In
// the test prints' check the result of one call becomes the input of the next, so the order of
// those calls matters.
TEST(PrintingPageRules, CopiesTextsAreAcceptedReformattedOrRefused) {
    struct Case {
        const wchar_t* typed;
        // refused and store are independent: "1500" is refused as typed, yet its replacement 999
        // is stored, while "12a" is refused and nothing is stored.
        bool handled, refused, store;
        const wchar_t* text;
    } cases[] = {
        {L"", false, false, false, L""},      // emptied: wait for the focus to leave
        {L"12a", true, true, false, L"7"},    // the previous text comes back
        {L"-3", true, true, false, L"7"},     // '-' is no digit
        {L"1500", true, true, true, L"999"},  //
        {L"123456789012", true, true, true, L"999"},
        {L"0", true, true, true, L"1"},     //
        {L"007", true, false, true, L"7"},  // reformatted
        {L"999", true, false, true, L"999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.typed, c.typed + wcslen(c.typed)));
        // The previous text is 7 in each case, so a refused entry has a known text to fall back
        // to. The last argument lists the characters that count as digits.
        const CopiesChange change = ChangeCopies(L"7", c.typed, L"0123456789");
        EXPECT_EQ(change.handled, c.handled);
        EXPECT_EQ(change.refused, c.refused);
        EXPECT_EQ(change.store, c.store);
        EXPECT_EQ(change.text, c.text);
    }
    // The step runs against the sign: -1 raises 7 to 8, and +1 lowers.
    EXPECT_EQ(StepCopies(L"7", -1), L"8");
    // An empty text means there is no step to take, here below 1 and in the next check above 999.
    EXPECT_EQ(StepCopies(L"1", 1), L"");
    EXPECT_EQ(StepCopies(L"999", -1), L"");
}

TEST(PrintingPageRules, ListsTakeTheirFileTypesAndAtMostThirtyFiles) {
    // The extension is compared without regard to case.
    EXPECT_TRUE(IsAcceptedFileType(L"C:\\a\\PHOTO.JPEG", PrintSource::ImageFiles));
    EXPECT_TRUE(IsAcceptedFileType(L"C:\\a\\scan.Tiff", PrintSource::ImageFiles));
    EXPECT_FALSE(IsAcceptedFileType(L"C:\\a\\job.lxo", PrintSource::ImageFiles));
    EXPECT_FALSE(IsAcceptedFileType(L"C:\\a\\photo.png", PrintSource::ImageFiles));
    EXPECT_TRUE(IsAcceptedFileType(L"C:\\a\\JOB.LXO", PrintSource::JobFiles));
    // A bare "lxo" has no dot, so it is a name and not an extension.
    EXPECT_FALSE(IsAcceptedFileType(L"lxo", PrintSource::JobFiles));

    // 27 + 5 would make 32 rows, over the limit of 30. The batch is then refused whole, and the
    // list keeps its 27 rows instead of being filled up to 30.
    std::vector<PrintListItem> list(27, {true, L"C:\\x.jpg"});
    const std::vector<std::wstring> five(5, L"C:\\new.jpg");
    AddFilesResult tooMany = AddFiles(list, five, PrintSource::ImageFiles);
    EXPECT_TRUE(tooMany.overLimit);
    EXPECT_EQ(tooMany.list.size(), 27u);

    // Names of a wrong type do not count towards the limit: four are offered to 27 rows, the png
    // drops out, and 27 + 3 reaches exactly 30.
    AddFilesResult three =
        AddFiles(list, {L"C:\\1.jpg", L"C:\\skip.png", L"C:\\2.tif", L"C:\\3.jpeg"},
                 PrintSource::ImageFiles);
    EXPECT_FALSE(three.overLimit);
    ASSERT_EQ(three.list.size(), 30u);
    EXPECT_EQ(three.list[29].name, L"C:\\3.jpeg");
    // New rows arrive unchecked although the 27 rows before them are checked.
    EXPECT_FALSE(three.list[29].checked);
    EXPECT_EQ(three.rejected, (std::vector<std::wstring>{L"C:\\skip.png"}));
}

TEST(PrintingPageRules, StoredTestPrintsFollowTheCurrentNamesAndKeepTheirChecks) {
    const std::vector<std::wstring> names = {L"Mid Gray", L"Grid on Gray", L"One Pixel Grid"};
    bool rebuilt = false;
    // Names of an older string table: the checks stay where they were.
    const auto renamed = TestPrintList(
        {{true, L"Mid Grey"}, {false, L"Grid"}, {true, L"One Pixel Grid"}}, names, rebuilt);
    EXPECT_TRUE(rebuilt);
    ASSERT_EQ(renamed.size(), 3u);
    EXPECT_EQ(renamed[0].name, L"Mid Gray");
    EXPECT_TRUE(renamed[0].checked);
    EXPECT_FALSE(renamed[1].checked);
    EXPECT_TRUE(renamed[2].checked);

    // Feeding the rebuilt list back in shows that it now matches the names, so rebuilt must go
    // back to false.
    const auto same = TestPrintList(renamed, names, rebuilt);
    EXPECT_FALSE(rebuilt);
    // A list of another length (the other mode's) starts over unchecked.
    const auto other = TestPrintList({{true, L"Mid Gray"}}, names, rebuilt);
    EXPECT_TRUE(rebuilt);
    // The stored row was checked and its name equals the first current name, but one row against
    // three names is a length mismatch, which drops the check.
    EXPECT_FALSE(other[0].checked);
    EXPECT_EQ(same.size(), 3u);
}

TEST(PrintingPageRules, ButtonsFollowTheListItsRowsAndTheSelection) {
    struct Case {
        PrintSource source;
        // A selected of -1 means that no row is selected.
        int rows, selected;
        bool checked;
        // The nine flags are filled by position in the member order of PrintingButtons. Reordering
        // those members would still compile but change what each case expects.
        PrintingButtons want;
    } cases[] = {
        {PrintSource::ImageFiles,
         0,
         -1,
         false,
         {false, false, false, false, true, false, false, true, true}},
        {PrintSource::ImageFiles,
         1,
         0,
         true,
         {false, false, true, true, true, true, true, true, true}},
        {PrintSource::ImageFiles,
         3,
         1,
         false,
         {true, true, true, true, true, true, false, true, true}},
        {PrintSource::ImageFiles,
         30,
         -1,
         true,
         {false, false, true, true, false, false, true, true, true}},
        {PrintSource::JobFiles,
         2,
         -1,
         true,
         {false, false, true, true, true, false, true, false, false}},
        {PrintSource::TestPrints,
         8,
         2,
         false,
         {true, true, true, true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const PrintingButtons b = PrintingButtonStates(c.source, c.rows, c.selected, c.checked);
        // The cases have no names, so a failure is identified by its source, row count and
        // selection.
        SCOPED_TRACE(testing::Message() << int(c.source) << " " << c.rows << " " << c.selected);
        EXPECT_EQ(b.moveUp, c.want.moveUp);
        EXPECT_EQ(b.moveDown, c.want.moveDown);
        EXPECT_EQ(b.checkAll, c.want.checkAll);
        EXPECT_EQ(b.uncheckAll, c.want.uncheckAll);
        EXPECT_EQ(b.addFile, c.want.addFile);
        EXPECT_EQ(b.remove, c.want.remove);
        EXPECT_EQ(b.print, c.want.print);
        EXPECT_EQ(b.printInfo, c.want.printInfo);
        EXPECT_EQ(b.laminate, c.want.laminate);
    }
}

}  // namespace
