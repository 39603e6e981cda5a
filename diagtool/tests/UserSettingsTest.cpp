/*
 * Checks how CUserSettings reads, defaults and writes the preferences in the registry. Each test
 * works under a key of its own in HKEY_CURRENT_USER, and the fixture deletes that tree afterwards.
 * A test either plants raw values and lets LoadSettings judge them, or saves through the settings
 * object and looks at what came to lie in the registry. A second object on the same key plays the
 * restarted program.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/UserSettings.h"
#include "vrk/win/Owners.h"

namespace {

class UserSettingsTest : public testing::Test {
  protected:
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

    // Takes any type and size, so a test can plant values that do not fit the setting. An empty
    // subkey means the Settings key itself. The assertion leaves only this helper when it fails,
    // not the calling test.
    void SetRaw(const std::wstring& subkey, const wchar_t* name, DWORD type, const void* data,
                DWORD size) {
        vrk::RegKey key;
        ASSERT_EQ(key.create(HKEY_CURRENT_USER, settingsKey + subkey, KEY_WRITE), ERROR_SUCCESS);
        RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
    }
    void SetText(const wchar_t* name, const std::wstring& text) {
        // The size is in bytes and includes the terminator: "1" is written as 4 bytes.
        SetRaw(L"", name, REG_SZ, text.c_str(),
               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // multi must bring its own terminators, one after each string and one for the list, since
    // exactly size() characters are written.
    void SetList(const std::wstring& subkey, const wchar_t* name, const std::wstring& multi) {
        SetRaw(subkey, name, REG_MULTI_SZ, multi.data(),
               static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
    }
    // Gives the names in the order the registry enumerates them, and an empty vector when the key
    // does not exist.
    std::vector<std::wstring> ValueNames(const std::wstring& subkey) {
        std::vector<std::wstring> names;
        vrk::RegKey key;
        if (key.open(HKEY_CURRENT_USER, settingsKey + subkey) != ERROR_SUCCESS) return names;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            // RegEnumValueW replaces the capacity with the length of the name, so it is set again
            // for every value: after "File1" it would be 5.
            DWORD length = 256;
            if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }

    // The process id keeps runs in parallel apart. The three members are initialised in this
    // order, and each needs the one before it.
    const std::wstring root =
        L"Software\\Ostrel\\diagtool-tests-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring settingsKey = root + L"\\Settings\\";
    CUserSettings settings{CString(settingsKey), CString(L"C:\\Apps\\diagtool")};
};

}  // namespace

TEST_F(UserSettingsTest, FirstStartGivesTheDefaultsAndWritesTheVersion) {
    settings.CheckSettingsVersion(CString(L"1.2.3.4"));
    settings.LoadSettings();
    const UserPreferences& prefs = settings.Preferences();
    EXPECT_EQ(prefs.ClearHistoryOptions, 1u);
    EXPECT_EQ(prefs.Collate, 0);
    EXPECT_EQ(std::wstring(prefs.Copies), L"1");
    EXPECT_EQ(prefs.PrinterInfo, 0);
    EXPECT_TRUE(prefs.LastSelectedPrinter.IsEmpty());
    EXPECT_TRUE(prefs.ImageFileMRUList.empty() && prefs.TestPrintMRUList_SM.empty());
    EXPECT_EQ(std::wstring(prefs.ImageFilePath), L"C:\\Apps\\diagtool\\Test Images");
    EXPECT_EQ(std::wstring(prefs.LexantoFilePath), L"C:\\Apps\\diagtool\\Test Images");
    EXPECT_EQ(std::wstring(prefs.ROMFilePath), L"C:\\Apps\\diagtool\\Firmware");
    EXPECT_EQ(std::wstring(prefs.ReportFilePath), L"C:\\Apps\\diagtool");

    // A version differing only in case is rewritten.
    settings.CheckSettingsVersion(CString(L"1.2.3.4-A"));
    settings.CheckSettingsVersion(CString(L"1.2.3.4-a"));
    vrk::RegKey key;
    ASSERT_EQ(key.open(HKEY_CURRENT_USER, settingsKey), ERROR_SUCCESS);
    wchar_t version[64] = {};
    DWORD size = sizeof version;
    RegQueryValueExW(key.get(), L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(version),
                     &size);
    key.close();
    // The comparison is case-sensitive, so it tells the rewritten version from the one stored just
    // before.
    EXPECT_STREQ(version, L"1.2.3.4-a");
}

// Each planted value tests one rule: text where a number belongs, a number where text belongs, and
// the longest path. 259 characters load, as they fill 260 with the terminator; 260 characters give
// the default.
TEST_F(UserSettingsTest, ValuesOfTheWrongTypeOrLengthTakeTheDefault) {
    SetText(L"Collate", L"1");
    const DWORD number = 5;
    SetRaw(L"", L"Copies", REG_DWORD, &number, sizeof number);
    SetText(L"ROMFilePath", std::wstring(260, L'r'));
    SetText(L"ReportFilePath", std::wstring(259, L'p'));
    settings.LoadSettings();
    const UserPreferences& prefs = settings.Preferences();
    EXPECT_EQ(prefs.Collate, 0);
    EXPECT_EQ(std::wstring(prefs.Copies), L"1");
    EXPECT_EQ(std::wstring(prefs.ROMFilePath), L"C:\\Apps\\diagtool\\Firmware");
    EXPECT_EQ(prefs.ReportFilePath.GetLength(), 259);
}

TEST_F(UserSettingsTest, ListEntriesNeedExactlyTwoStrings) {
    const std::wstring key = L"ImageFileMRUList\\";
    // The length is passed because the literal contains nulls: 1 + 1 + 5 + 1 + 1 makes 9.
    SetList(key, L"File1", std::wstring(L"t\0a.jpg\0\0", 9));
    SetList(key, L"File2", std::wstring(L"t\0b.jpg\0extra\0\0", 15));
    SetList(key, L"File3", std::wstring(L"T\0c.jpg\0\0", 9));
    settings.LoadSettings();
    // File2 holds three strings and is left out without a gap. The capital T of File3 does not
    // count as a mark, so that entry loads as false.
    const RecentFileList expected{{true, CString(L"a.jpg")}, {false, CString(L"c.jpg")}};
    EXPECT_EQ(settings.Preferences().ImageFileMRUList, expected);
}

TEST_F(UserSettingsTest, SavedSettingsLoadBackAndShorterListsLeaveNoStaleEntries) {
    // A reference to the object's own preferences: loading fills it, and changes made through it
    // are what SaveSettings writes.
    UserPreferences& prefs = settings.Preferences();
    settings.LoadSettings();
    prefs.ClearHistoryOptions = 6;
    prefs.Collate = 1;
    prefs.Copies = L"3";
    prefs.LastSelectedPrinter = L"SN0042";
    prefs.TestPrintMRUList_SM = {{true, CString(L"Color bars")}};
    for (int i = 0; i < 5; ++i)
        prefs.LexantoFileMRUList.push_back({i % 2 == 0, CString(std::to_wstring(i) + L".lxo")});
    settings.SaveSettings();
    EXPECT_EQ(ValueNames(L"TestPrintMRUList_SM\\ENU\\"), std::vector<std::wstring>{L"File1"});

    // Five entries were saved before, so File3 to File5 must be removed now, or the next load
    // would bring them back.
    prefs.LexantoFileMRUList.resize(2);
    settings.SaveSettings();
    EXPECT_EQ(ValueNames(L"LexantoFileMRUList\\"), (std::vector<std::wstring>{L"File1", L"File2"}));

    CUserSettings reloaded{CString(settingsKey), CString(L"C:\\Apps\\diagtool")};
    reloaded.LoadSettings();
    const UserPreferences& back = reloaded.Preferences();
    EXPECT_EQ(back.ClearHistoryOptions, 6u);
    EXPECT_EQ(back.Collate, 1);
    EXPECT_EQ(std::wstring(back.Copies), L"3");
    EXPECT_EQ(std::wstring(back.LastSelectedPrinter), L"SN0042");
    EXPECT_EQ(back.LexantoFileMRUList, prefs.LexantoFileMRUList);
    EXPECT_EQ(back.TestPrintMRUList_SM, prefs.TestPrintMRUList_SM);
    EXPECT_TRUE(back.TestPrintMRUList_NM.empty());
}

// The registry enumerates a list's values in an order of its own (Wine's by name:
// File1, File10, File11, File12, File2, ...). Lists come back in the order of the
// positions in their value names, and keep it from start to start.
TEST_F(UserSettingsTest, ListsLoadInTheOrderOfTheirPositionsWhateverTheRegistrysOrder) {
    // Twelve entries are needed: up to File9 the order by name and the order by position are the
    // same.
    RecentFileList twelve;
    for (int n = 1; n <= 12; ++n)
        twelve.push_back({n % 3 == 0, CString(L"C:\\Jobs\\m" + std::to_wstring(n) + L".lxo")});
    for (int n : {7, 12, 1, 10, 3, 11, 2, 9, 5, 4, 8, 6}) {
        const RecentFileEntry& entry = twelve[static_cast<size_t>(n - 1)];
        const std::wstring data =
            std::wstring(entry.marked ? L"t" : L"f") + L'\0' + entry.path.str() + L'\0' + L'\0';
        SetList(L"LexantoFileMRUList\\", (L"File" + std::to_wstring(n)).c_str(), data);
    }
    settings.LoadSettings();
    EXPECT_EQ(settings.Preferences().LexantoFileMRUList, twelve);

    RecentFileList tests;
    // The marks are inverted so that the two test print lists differ, and a mix-up between them
    // would show.
    for (const RecentFileEntry& entry : twelve) tests.push_back({!entry.marked, entry.path});
    UserPreferences& prefs = settings.Preferences();
    prefs.ImageFileMRUList = twelve;
    prefs.TestPrintMRUList_NM = tests;
    prefs.TestPrintMRUList_SM = twelve;
    settings.SaveSettings();
    // The second round loads what the first one saved, so an order that shifts with each save is
    // caught too.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        CUserSettings restarted{CString(settingsKey), CString(L"C:\\Apps\\diagtool")};
        restarted.LoadSettings();
        const UserPreferences& back = restarted.Preferences();
        EXPECT_EQ(back.ImageFileMRUList, twelve);
        EXPECT_EQ(back.LexantoFileMRUList, twelve);
        EXPECT_EQ(back.TestPrintMRUList_NM, tests);
        EXPECT_EQ(back.TestPrintMRUList_SM, twelve);
        restarted.SaveSettings();
    }
}
