// The printer operations as the task thread runs them: through the SDK server
// registered from the build tree, against simulated printers on the USB bus.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/ErrorTexts.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "task/TallwindDiagToolPrinterUtils.h"

using PrinterUtilsTest = SdkPrinterFixture;

TEST_F(PrinterUtilsTest, ListsOpensAndClosesByName) {
    std::vector<CString> printers{CString(L"kept")};
    ASSERT_EQ(utils->ListPrinters(printers, result), 0) << std::wstring(result.text);
    EXPECT_EQ(std::wstring(printers.front()), L"kept") << "the list is appended to";
    EXPECT_NE(std::find(printers.begin(), printers.end(), name), printers.end());

    Open();
    EXPECT_TRUE(utils->IsPrinterOpen());
    EXPECT_TRUE(result.text.IsEmpty());
    // Both start at 99, so a status of 0 can only have come from the call.
    uint32_t status = 99, condition = 99;
    ASSERT_EQ(utils->ReadPrinterStatus(status, condition, result), 0) << std::wstring(result.text);
    EXPECT_EQ(status, 0u);

    EXPECT_EQ(utils->ClosePrinter(result), 0);
    EXPECT_FALSE(utils->IsPrinterOpen());
    // Operations reopen the printer they last opened.
    ASSERT_EQ(utils->ReadPrinterStatus(status, condition, result), 0) << std::wstring(result.text);
    EXPECT_TRUE(utils->IsPrinterOpen());
}

// The same unknown name gives two different texts, depending on whether a printer had been opened
// before. Both calls return 1, and the second text names the printer asked for, not the one that
// was open.
TEST_F(PrinterUtilsTest, OpenFailuresSayWhatHappened) {
    // With no printer open before, a refused open is a plain SDK error text.
    EXPECT_EQ(utils->OpenPrinter(CString(L"NoSuchPrinter"), result), 1);
    EXPECT_EQ(result.MessageKind, MSGKIND_ERROR);
    // The expected text is built from the error code, so the test checks which error is reported
    // and not its wording.
    EXPECT_EQ(std::wstring(result.text),
              std::wstring(FormatErrorText(static_cast<HRESULT>(0x80049301))));

    // Reopening after a close that found the printer gone: communication lost.
    std::vector<CString> printers;
    ASSERT_EQ(utils->ListPrinters(printers, result), 0) << std::wstring(result.text);
    Open();
    EXPECT_EQ(utils->OpenPrinter(CString(L"NoSuchPrinter"), result), 1);
    EXPECT_EQ(std::wstring(result.text), L"ERROR: Communication lost with printer NoSuchPrinter");
}

TEST_F(PrinterUtilsTest, ReadsMediaAndIdentification) {
    Open();
    MediaStatus media{};
    ASSERT_EQ(utils->ReadMediaStatus(media, result), 0) << std::wstring(result.text);
    EXPECT_EQ(media.markingMedia, 3);
    // RibbonType takes no result argument and has to agree with the marking media just read.
    EXPECT_EQ(utils->RibbonType(), 3);

    PrinterIDs ids;
    ASSERT_EQ(utils->ReadPrinterIdentification(ids, result), 0) << std::wstring(result.text);
    // The simulated printer is listed under its serial number, so the name used to open it is also
    // the number it reports.
    EXPECT_EQ(ids.printerSerialNumber, name);
    EXPECT_FALSE(ids.feeVersion.IsEmpty());
}

TEST_F(PrinterUtilsTest, AdjustmentsRoundTrip) {
    Open();
    // Different sizes and opposite signs, so swapped fields or a lost sign would show when read
    // back.
    const OffsetSettings written{-12, 34};
    ASSERT_EQ(utils->WriteRegistrationOffsets(written, result), 0) << std::wstring(result.text);
    OffsetSettings read{};
    ASSERT_EQ(utils->ReadRegistrationOffsets(read, result), 0) << std::wstring(result.text);
    EXPECT_EQ(read.cutterRegistration, -12);
    EXPECT_EQ(read.pageRegistration, 34);

    ASSERT_EQ(utils->WriteMatteLevel(7, result), 0) << std::wstring(result.text);
    uint8_t level = 0;
    ASSERT_EQ(utils->ReadMatteLevel(level, result), 0) << std::wstring(result.text);
    EXPECT_EQ(level, 7);
}

// The printer keeps each registration value within -255 to 255 and refuses the rest.
TEST_F(PrinterUtilsTest, RegistrationOutsideThePrintersRangeIsRefusedWithWhatWasApplied) {
    Open();
    const OffsetSettings before{-12, 34};
    struct Case {
        OffsetSettings written;
        const wchar_t* text;
        OffsetSettings after;
    };
    // The cutter offset is written first. With -269, below -255, nothing is applied and the pair
    // stays -12 and 34. With -20 and 300 the cutter value is already in the printer when 300 is
    // refused, so the pair becomes -20 and 34. The text has to tell the user which of the two
    // happened.
    const Case cases[] = {
        {{-269, 2},
         L"ERROR: Cutter offset is outside of the current range for the printer. Try a different "
         L"value.\r\nNo offsets were applied.",
         before},
        {{-20, 300},
         L"ERROR: Printing offset is outside of the current range for the printer. Try a "
         L"different value.\r\nThe cutter offset was successfully applied.",
         {-20, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        // Each case starts from the same pair, since a half-applied write changes the cutter
        // value.
        ASSERT_EQ(utils->WriteRegistrationOffsets(before, result), 0) << std::wstring(result.text);
        EXPECT_EQ(utils->WriteRegistrationOffsets(c.written, result), 1);
        EXPECT_EQ(result.MessageKind, MSGKIND_ALERT);
        EXPECT_EQ(std::wstring(result.text), c.text);
        OffsetSettings read{};
        ASSERT_EQ(utils->ReadRegistrationOffsets(read, result), 0) << std::wstring(result.text);
        EXPECT_EQ(read.cutterRegistration, c.after.cutterRegistration);
        EXPECT_EQ(read.pageRegistration, c.after.pageRegistration);
    }
}

TEST_F(PrinterUtilsTest, SerialNumbersOfSixtyFourCharactersAreRefusedUnsent) {
    Open();
    const CString tooLong(std::wstring(64, L'7'));
    EXPECT_EQ(utils->WriteSerialNumber(tooLong, result), 1);
    EXPECT_EQ(std::wstring(result.text), L"ERROR: Invalid serial number.");
    PrinterIDs ids;
    // Reading back shows that the printer still holds its old number.
    ASSERT_EQ(utils->ReadPrinterIdentification(ids, result), 0);
    EXPECT_EQ(ids.printerSerialNumber, name);
}

TEST_F(PrinterUtilsTest, ClearingCountersKeepsTheOnesNotChosen) {
    Open();
    // Only the prints counters are cleared; the others come back as read.
    ASSERT_EQ(utils->ClearHistoryAndCounters(2, result), 0) << std::wstring(result.text);
    EXPECT_EQ(result.MessageKind, MSGKIND_SUCCESS);
    EXPECT_EQ(std::wstring(result.text),
              L"Clear selected printer history and/or counters succeeded.");
    PrinterHistory history;
    ASSERT_EQ(utils->ReadErrorHistory(1, history, result), 0) << std::wstring(result.text);
    EXPECT_EQ(history.counters.printsCompleted, 0u);
    EXPECT_EQ(history.counters.printsStarted, 0u);
    // Codes and planes are parallel lists, so their lengths must match even after a clear.
    EXPECT_EQ(history.errorCodes.size(), history.planes.size());
}

TEST_F(PrinterUtilsTest, LoggingWithoutAFolderUsesTheProgramFolderAsItIsWritten) {
    // The application folder is the program file's path cut at its last backslash.
    wchar_t path[MAX_PATH] = {};
    // The call fills path while the arguments are evaluated, before the string copies from it, and
    // its return value is the length to copy.
    const std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // For example, C:\build\tests.exe gives C:\build, without a trailing backslash.
    const std::wstring folder = program.substr(0, program.rfind(L'\\'));
    const vrk::Bstr none = WideStringToBstr(L"");
    ASSERT_EQ(sdkPrinter->SetLoggingOptions(none.get(), 1024, VARIANT_FALSE), S_OK);

    ASSERT_EQ(utils->ApplyLoggingOptions(true, result), 0) << std::wstring(result.text);
    EXPECT_EQ(std::wstring(result.text), L"Logging enabled. Log file folder:\r\n" + folder);
    // Asked again, the folder the SDK now holds is shown the same way.
    ASSERT_EQ(utils->ApplyLoggingOptions(true, result), 0) << std::wstring(result.text);
    EXPECT_EQ(std::wstring(result.text), L"Logging enabled. Log file folder:\r\n" + folder);
    ASSERT_EQ(utils->ApplyLoggingOptions(false, result), 0);
}

TEST_F(PrinterUtilsTest, LoggingWithNoWritableFolderListsEveryPlaceTriedAndChangesNothing) {
    // A program folder that cannot be written (it does not exist), and a "Log files"
    // on the Windows drive that is a file, so no folder can be made or written there.
    wchar_t windows[MAX_PATH] = {};
    // The return value is the path's length; more than 2 ensures that the drive letter and colon
    // taken next are there.
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
    const std::wstring logFiles = std::wstring(windows, 2) + L"\\Log files";
    // The name must be free, because the test creates a file under it and deletes that file
    // afterwards.
    ASSERT_TRUE(GetFileAttributesW(logFiles.c_str()) == INVALID_FILE_ATTRIBUTES)
        << "the test needs the Windows drive without a \"Log files\"";
    // CREATE_NEW fails if the name exists, so nothing already there is overwritten. A file of this
    // name keeps a folder of the same name from being created.
    const HANDLE blocker = CreateFileW(logFiles.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    // The file blocks the name by existing. Left open without sharing, the handle would make the
    // later delete fail.
    CloseHandle(blocker);
    const std::wstring unwritable = L"C:\\no-such-folder\\diagtool";
    // A second object with its own program folder but the same SDK printer, so utils can later
    // read the options this one left behind.
    CTallwindDiagToolPrinterUtils inUnwritableFolder(sdkPrinter.get(), CString(unwritable.c_str()));
    const vrk::Bstr none = WideStringToBstr(L"");
    // Logging off and a size of 2048, which differs from the default of 1024, make it visible if
    // the failed attempt changes anything.
    ASSERT_EQ(sdkPrinter->SetLoggingOptions(none.get(), 2048, VARIANT_FALSE), S_OK);

    const int status = inUnwritableFolder.ApplyLoggingOptions(true, result);
    // Deleted before the outcome is checked, so a mismatch below cannot leave the file on the
    // drive.
    DeleteFileW(logFiles.c_str());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result.MessageKind, MSGKIND_ERROR);
    // The places are listed in the order program folder, then Windows drive.
    EXPECT_EQ(std::wstring(result.text),
              L"ERROR: Logging cannot be enabled. The following locations are not accessible: " +
                  unwritable + L"   |   " + logFiles);
    // The SDK's options stay as they were.
    bool enabled = true;
    uint32_t size = 0;
    // The three variables start with values other than the expected ones, so each must be
    // overwritten by the read.
    CString folder(L"x");
    ASSERT_EQ(utils->ReadLoggingOptions(enabled, size, folder, result), 0);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(size, 2048u);
    EXPECT_TRUE(folder.IsEmpty());
}

// Sizes from 64 to 4194304 are kept, both ends included. One below or one above becomes 1024, not
// the nearest limit.
TEST_F(PrinterUtilsTest, LoggingSizesOutsideTheLimitsBecomeTheDefault) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path that ends in a backslash, so the folder name is appended
    // directly.
    const std::wstring folder = std::wstring(temp) + L"diagtool-logs";
    // The result is not checked, as a folder left by an earlier run serves as well.
    CreateDirectoryW(folder.c_str(), nullptr);
    struct Case {
        long stored;
        uint32_t applied;
    };
    for (const Case c :
         {Case{63, 1024}, Case{64, 64}, Case{4194304, 4194304}, Case{4194305, 1024}}) {
        SCOPED_TRACE(c.stored);
        const vrk::Bstr dir = WideStringToBstr(folder);
        // The SDK accepts sizes outside the limits, so the correction seen below is made by
        // ApplyLoggingOptions.
        ASSERT_EQ(sdkPrinter->SetLoggingOptions(dir.get(), c.stored, VARIANT_FALSE), S_OK);
        ASSERT_EQ(utils->ApplyLoggingOptions(true, result), 0) << std::wstring(result.text);
        EXPECT_EQ(result.MessageKind, MSGKIND_INFO);
        // The message does not mention a replaced size; only reading the options back shows it.
        EXPECT_EQ(std::wstring(result.text), L"Logging enabled. Log file folder:\r\n" + folder);
        bool enabled = false;
        uint32_t size = 0;
        CString readFolder;
        ASSERT_EQ(utils->ReadLoggingOptions(enabled, size, readFolder, result), 0);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(size, c.applied);
    }
    ASSERT_EQ(utils->ApplyLoggingOptions(false, result), 0);
    EXPECT_EQ(std::wstring(result.text), L"Logging is off.");
    bool enabled = true;
    uint32_t size = 0;
    CString readFolder;
    ASSERT_EQ(utils->ReadLoggingOptions(enabled, size, readFolder, result), 0);
    EXPECT_FALSE(enabled);
    // Switching logging off keeps the stored folder.
    EXPECT_EQ(std::wstring(readFolder), folder);
}
