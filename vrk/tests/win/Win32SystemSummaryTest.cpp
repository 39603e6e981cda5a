// The workstation summary from the system's own WMI. The prefix reports a Windows
// the summary does not support; a second run of this executable, which the
// prefix's AppDefaults tell to be Windows XP, gathers the whole table.
#include <gtest/gtest.h>
#include <wbemcli.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Win32SystemSummary.h"

namespace {

// Carries the output file's path to the child run. When it is not set, as in an ordinary run, the
// child test skips itself.
constexpr const wchar_t* kChildOutputVariable = L"VRK_SUMMARY_CHILD_OUTPUT";

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring OwnFileName() {
    const std::wstring path = OwnPath();
    // AppDefaults keys go by the bare file name, so the folder is cut off after the last slash of
    // either kind.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The prefix's Windows version for this executable, removed again at the end.
class AppDefaultsVersion {
  public:
    explicit AppDefaultsVersion(const wchar_t* version)
        : m_keyPath(L"Software\\Wine\\AppDefaults\\" + OwnFileName()) {
        vrk::RegKey key;
        // The version is written only if the key could be created; a failure of either step shows
        // in ok().
        m_ok = key.create(HKEY_CURRENT_USER, m_keyPath, KEY_SET_VALUE) == ERROR_SUCCESS &&
               key.setText(L"Version", version) == ERROR_SUCCESS;
    }
    // Removes the executable's whole key, not just the Version value, also when the test leaves
    // early on a failed ASSERT.
    ~AppDefaultsVersion() { RegDeleteTreeW(HKEY_CURRENT_USER, m_keyPath.c_str()); }
    bool ok() const { return m_ok; }

  private:
    std::wstring m_keyPath;
    bool m_ok = false;
};

std::wstring TempFilePath() {
    wchar_t folder[MAX_PATH] = {};
    wchar_t file[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // With 0 as its number, GetTempFileNameW also creates the file, empty, which reserves the name
    // until the child opens it for writing.
    GetTempFileNameW(folder, L"sum", 0, file);
    return file;
}

// The zone's name as the system gives it: the daylight name only while daylight
// time is in effect, else the standard name (a zone without daylight saving time
// answers TIME_ZONE_ID_UNKNOWN).
std::wstring TimeZoneName() {
    TIME_ZONE_INFORMATION zone = {};
    const DWORD id = GetTimeZoneInformation(&zone);
    if (id == TIME_ZONE_ID_INVALID) return L"";
    return id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightName : zone.StandardName;
}

}  // namespace

TEST(Win32SystemSummary, UnsupportedWindowsGetsOnlyTheOsRow) {
    vrk::Win32SystemSummary summary;
    ASSERT_EQ(summary.GetOsKind(), vrk::SummaryOsKind::Unsupported)
        << "the prefix is expected to report a Windows later than Server 2003";
    vrk::SystemSummaryTable table;
    summary.GetSummaryTable(table);
    // Starting from the labelled table makes the comparison cover every row: a missing label or a
    // value in any row but the OS name fails the test.
    vrk::SystemSummaryTable expected = vrk::LabelledSystemSummaryTable();
    expected[vrk::kRowOsName].value = L"Unsupported operating system";
    EXPECT_EQ(table, expected);
}

// Runs only as the child of the next test: writes its table, one value per line.
TEST(Win32SystemSummaryChild, WritesTheTable) {
    wchar_t output[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(kChildOutputVariable, output, MAX_PATH)) GTEST_SKIP();
    vrk::Win32SystemSummary summary;
    vrk::SystemSummaryTable table;
    summary.GetSummaryTable(table);
    FILE* file = _wfopen(output, L"wb");
    ASSERT_NE(file, nullptr);
    // The format the parent reads back: the kind's number alone on the first line, then one line
    // for each row with label, tab and value.
    std::fwprintf(file, L"%d\n", static_cast<int>(summary.GetOsKind()));
    for (size_t row = 0; row < vrk::SystemSummaryTable::kRowCount; ++row)
        std::fwprintf(file, L"%ls\t%ls\n", table[row].label.c_str(), table[row].value.c_str());
    std::fclose(file);
}

TEST(Win32SystemSummary, WindowsXpFillsTheRowsFromWmi) {
    // Has to outlive runProcess, as its destructor takes the version away again and the child must
    // find it when it starts.
    AppDefaultsVersion xp(L"winxp");
    ASSERT_TRUE(xp.ok());
    const std::wstring output = TempFilePath();
    // The child inherits this, because startProcess passes no environment block of its own.
    ASSERT_TRUE(SetEnvironmentVariableW(kChildOutputVariable, output.c_str()));
    // The path is quoted in case it holds spaces, and the filter keeps the child from running this
    // test and starting children in turn. An exit code of 0 means its tests passed; a failed start
    // or a timeout gives (DWORD)-1 and fails here too.
    ASSERT_EQ(vrk::testsupport::runProcess(L"\"" + OwnPath() +
                                           L"\" --gtest_filter=Win32SystemSummaryChild.*"),
              0u);
    // Cleared so that the child test skips itself if it runs later in this process.
    SetEnvironmentVariableW(kChildOutputVariable, nullptr);

    FILE* file = _wfopen(output.c_str(), L"rb");
    ASSERT_NE(file, nullptr);
    int osKind = -2;
    // The newline in the format also consumes the line end, so the first fgetws below starts at
    // the first row's label.
    ASSERT_EQ(std::fwscanf(file, L"%d\n", &osKind), 1);
    EXPECT_EQ(osKind, static_cast<int>(vrk::SummaryOsKind::WindowsXP));
    std::wstring values[vrk::SystemSummaryTable::kRowCount];
    std::wstring labels[vrk::SystemSummaryTable::kRowCount];
    wchar_t line[2048];
    for (size_t row = 0; row < vrk::SystemSummaryTable::kRowCount; ++row) {
        ASSERT_NE(std::fgetws(line, 2048, file), nullptr) << row;
        std::wstring text = line;
        if (!text.empty() && text.back() == L'\n') text.pop_back();
        // Split at the first tab: a row without a value still has its tab and gives an empty
        // string, and a line with no tab at all is an error.
        const size_t tab = text.find(L'\t');
        ASSERT_NE(tab, std::wstring::npos) << row;
        labels[row] = text.substr(0, tab);
        values[row] = text.substr(tab + 1);
    }
    std::fclose(file);
    DeleteFileW(output.c_str());

    for (size_t row = 0; row < vrk::SystemSummaryTable::kRowCount; ++row)
        EXPECT_EQ(labels[row], vrk::LabelledSystemSummaryTable()[row].label);

    // What the system says on its own must agree with what WMI said.
    wchar_t buffer[MAX_PATH] = {};
    GetWindowsDirectoryW(buffer, MAX_PATH);
    // Compared without regard to case, as Windows paths may differ in case and still name the same
    // folder.
    EXPECT_EQ(_wcsicmp(values[vrk::kRowWindowsDirectory].c_str(), buffer), 0)
        << values[vrk::kRowWindowsDirectory];
    GetSystemDirectoryW(buffer, MAX_PATH);
    EXPECT_EQ(_wcsicmp(values[vrk::kRowSystemDirectory].c_str(), buffer), 0)
        << values[vrk::kRowSystemDirectory];
    // In: the buffer's capacity in characters. Out: the length of the name.
    DWORD size = MAX_PATH;
    GetComputerNameW(buffer, &size);
    EXPECT_EQ(_wcsicmp(values[vrk::kRowSystemName].c_str(), buffer), 0)
        << values[vrk::kRowSystemName];
    EXPECT_EQ(values[vrk::kRowTimeZone], TimeZoneName());

    EXPECT_NE(values[vrk::kRowOsName], L"");
    EXPECT_NE(values[vrk::kRowOsName], L"Unsupported operating system");
    EXPECT_NE(values[vrk::kRowProcessor].find(L" Mhz"), std::wstring::npos);
    // The speed alone must not satisfy the check above: a row that begins with blanks and the
    // tilde has nothing in front of its speed.
    EXPECT_NE(values[vrk::kRowProcessor].substr(0, 3), L"  ~") << "no processor from WMI";
    EXPECT_NE(values[vrk::kRowVersion].find(L" Build "), std::wstring::npos);
    EXPECT_NE(values[vrk::kRowVersion].substr(0, 1), L" ") << "no version from WMI";
    // XP sizes: two decimals and a unit up to MB or GB.
    for (int row : {vrk::kRowAvailablePhysicalMemory, vrk::kRowTotalVirtualMemory}) {
        const std::wstring& value = values[row];
        EXPECT_TRUE(value.ends_with(L" KB") || value.ends_with(L" MB") || value.ends_with(L" GB"))
            << row << ": " << value;
        // A size that was never filled in would read "0.00" and a unit, which the check of the
        // unit alone would let through.
        EXPECT_NE(value.substr(0, 4), L"0.00") << row << ": " << value;
    }
    EXPECT_TRUE(values[vrk::kRowTotalPhysicalMemory].ends_with(L" MB") ||
                values[vrk::kRowTotalPhysicalMemory].ends_with(L" KB"))
        << values[vrk::kRowTotalPhysicalMemory];
}

TEST(Win32SystemSummary, CimValuesAsText) {
    // The parameter is a bitwise copy of the caller's VARIANT and shares its string or array,
    // which VariantClear frees here. The caller's v then holds a stale pointer, so each case sets
    // the type and value anew and v itself is never cleared.
    const auto text = [](VARIANT value, long cimType) {
        const std::wstring result = vrk::Win32SystemSummary::CimValueToString(value, cimType);
        VariantClear(&value);
        return result;
    };
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_NULL;
    EXPECT_EQ(text(v, CIM_STRING), L"");
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"Ostrel");
    EXPECT_EQ(text(v, CIM_STRING), L"Ostrel");
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"8589934592");  // 64-bit numbers come as strings
    EXPECT_EQ(text(v, CIM_UINT64), L"8589934592");
    V_VT(&v) = VT_I4;
    // The bits of -1 are 0xFFFFFFFF, which read as unsigned give 4294967295. The CIM type decides
    // this, not the VARIANT's: the same VT_I4 under CIM_SINT32 keeps its sign below.
    V_I4(&v) = -1;  // an unsigned 32-bit number in a signed VARIANT
    EXPECT_EQ(text(v, CIM_UINT32), L"4294967295");
    V_VT(&v) = VT_UI1;
    V_UI1(&v) = 200;
    EXPECT_EQ(text(v, CIM_UINT8), L"200");
    V_VT(&v) = VT_I4;
    V_I4(&v) = -5;
    EXPECT_EQ(text(v, CIM_SINT32), L"-5");
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = nullptr;
    // An object has no text form and is shown as a question mark, even when its pointer is null.
    EXPECT_EQ(text(v, CIM_OBJECT), L"?");

    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
        vrk::Bstr element(i ? L"B" : L"A");
        // SafeArrayPutElement stores a copy of the string, so element keeps its own and the
        // array's copies go with the array.
        SafeArrayPutElement(strings, &i, element.get());
    }
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = strings;
    EXPECT_EQ(text(v, CIM_STRING | CIM_FLAG_ARRAY), L"A, B");
    V_VT(&v) = VT_ARRAY | VT_I4;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_I4, 0, 2);
    // An array of numbers is not listed the way the strings above are; the whole value becomes one
    // question mark.
    EXPECT_EQ(text(v, CIM_UINT32 | CIM_FLAG_ARRAY), L"?");
}

TEST(Win32SystemSummary, TimeZoneRowNamesTheZoneInEffect) {
    // A made-up zone with two different names keeps the result independent of the machine's
    // settings and shows at once if the names are swapped.
    TIME_ZONE_INFORMATION zone = {};
    wcscpy(zone.StandardName, L"Plain Standard Time");
    wcscpy(zone.DaylightName, L"Plain Daylight Time");
    struct Case {
        DWORD zoneId;
        const wchar_t* row;
    };
    for (const Case c :
         {Case{TIME_ZONE_ID_STANDARD, L"Plain Standard Time"},
          Case{TIME_ZONE_ID_DAYLIGHT, L"Plain Daylight Time"},
          Case{TIME_ZONE_ID_UNKNOWN, L"Plain Standard Time"}, Case{TIME_ZONE_ID_INVALID, L""}}) {
        SCOPED_TRACE(c.zoneId);
        EXPECT_EQ(vrk::Win32SystemSummary::TimeZoneText(c.zoneId, zone), c.row);
    }
}
