/*
 * Moves the user's preferences between memory and the registry under HKEY_CURRENT_USER. Loading
 * gives each value a default when it is absent or unusable; saving writes the values back under
 * the same names, without reporting failures. Single values lie in the settings key, while each
 * recent-file list has a key of its own with one numbered value per entry. The helpers open and
 * close the key on each call, so no handle is held between operations.
 */
#include "app/UserSettings.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "resource.h"
#include "vrk/win/Owners.h"

namespace {

constexpr DWORD kTextBufferBytes = 520;  // 259 characters and the terminator

// The fallback also stands in for a value of another type, or one of more than 520 bytes, for
// which the query fails.
CString ReadText(const CString& key, const wchar_t* name, const CString& fallback) {
    vrk::RegKey reg;
    if (reg.open(HKEY_CURRENT_USER, key.str(), KEY_READ) != ERROR_SUCCESS) return fallback;
    wchar_t buffer[kTextBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD size = kTextBufferBytes;
    if (RegQueryValueExW(reg.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return fallback;
    return CString(buffer);  // the spare element keeps an unterminated value terminated
}

// A value of another type gives the fallback, as does one larger than four bytes, which makes the
// query fail.
DWORD ReadNumber(const CString& key, const wchar_t* name, DWORD fallback) {
    vrk::RegKey reg;
    if (reg.open(HKEY_CURRENT_USER, key.str(), KEY_READ) != ERROR_SUCCESS) return fallback;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(reg.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return value;
}

// Asks for the size, reads the data, then splits it at the zero characters. False leaves the
// caller's list untouched, since it is cleared only after both queries succeed.
bool ReadStringList(HKEY key, const std::wstring& name, std::vector<CString>& strings) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return false;
    std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return false;
    // Cut to the size the second query reported, which drops the spare zeros and follows a value
    // that shrank in between.
    data.resize(size / sizeof(wchar_t));
    strings.clear();
    size_t start = 0;
    while (start < data.size()) {
        const size_t end = data.find(L'\0', start);
        const std::wstring item =
            data.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // The data "t", zero, "C:\a", zero, zero gives "t" and "C:\a"; the empty piece before the
        // last zero is skipped. An empty path is skipped likewise, leaving one string, and
        // LoadList then drops that entry.
        if (!item.empty()) strings.emplace_back(item);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return true;
}

// The names of the key's values (not those of type REG_NONE); with deleteThem
// the values are deleted afterwards.
std::vector<std::wstring> ListValueNames(const CString& key, bool deleteThem) {
    std::vector<std::wstring> names;
    vrk::RegKey reg;
    if (reg.open(HKEY_CURRENT_USER, key.str(),
                 KEY_QUERY_VALUE | (deleteThem ? KEY_SET_VALUE : 0)) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        // Value names have at most 16,383 characters, so each fits with its terminator.
        wchar_t name[16384];
        // Set anew in each round, because the call overwrites it with the length of the name it
        // found.
        DWORD length = static_cast<DWORD>(std::size(name));
        DWORD type = 0;
        if (RegEnumValueW(reg.get(), index, name, &length, nullptr, &type, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_NONE) names.emplace_back(name, length);
    }
    // Deleting during the enumeration would shift the remaining indexes and skip values, so the
    // names are gathered first.
    if (deleteThem)
        for (const std::wstring& name : names) RegDeleteValueW(reg.get(), name.c_str());
    return names;
}

// Makes the key if needed. The stored size includes the terminator: "1" takes (1 + 1) * 2 = 4
// bytes.
void WriteText(const CString& key, const wchar_t* name, const CString& text) {
    vrk::RegKey reg;
    if (reg.create(HKEY_CURRENT_USER, key.str(), KEY_WRITE) == ERROR_SUCCESS)
        RegSetValueExW(reg.get(), name, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(static_cast<const wchar_t*>(text)),
                       static_cast<DWORD>((text.GetLength() + 1) * sizeof(wchar_t)));
}

void WriteNumber(const CString& key, const wchar_t* name, DWORD value) {
    vrk::RegKey reg;
    if (reg.create(HKEY_CURRENT_USER, key.str(), KEY_ALL_ACCESS) == ERROR_SUCCESS)
        RegSetValueExW(reg.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
}

// A list's values are named "File" and the entry's position from 1.
constexpr wchar_t kListValuePrefix[] = L"File";
// The array's size counts the terminator: 5 - 1 = 4.
constexpr size_t kListValuePrefixLength = std::size(kListValuePrefix) - 1;

// The position in a list value's name; names of another form sort after every
// numbered one.
uint64_t ListPosition(const std::wstring& name) {
    constexpr uint64_t kUnnumbered = std::numeric_limits<uint64_t>::max();
    constexpr uint64_t kCeiling = 1'000'000'000'000ULL;  // far beyond any list, no wrap
    // "File" alone has no number, and the prefix is compared without regard to case.
    if (name.size() <= kListValuePrefixLength ||
        _wcsnicmp(name.c_str(), kListValuePrefix, kListValuePrefixLength) != 0)
        return kUnnumbered;
    uint64_t position = 0;
    for (size_t at = kListValuePrefixLength; at < name.size(); ++at) {
        if (name[at] < L'0' || name[at] > L'9') return kUnnumbered;
        // "File12" goes 0, 1, 12. Capping at each digit keeps the next product near 10^13, well
        // within 64 bits, and below the value for unnumbered names.
        position = std::min(kCeiling, position * 10 + static_cast<uint64_t>(name[at] - L'0'));
    }
    return position;
}

// The registry enumerates values in an order of its own (Wine's by name, which puts
// File10 before File2): the entries are put back in the order of their positions.
RecentFileList LoadList(const CString& key) {
    vrk::RegKey reg;
    if (reg.open(HKEY_CURRENT_USER, key.str(), KEY_READ) != ERROR_SUCCESS) return {};
    std::vector<std::pair<uint64_t, RecentFileEntry>> entries;
    for (const std::wstring& name : ListValueNames(key, false)) {
        std::vector<CString> strings;
        // An entry is exactly two strings, the mark and the path; other values are passed over and
        // the rest of the list still loads.
        if (ReadStringList(reg.get(), name, strings) && strings.size() == 2)
            entries.push_back(
                {ListPosition(name), RecentFileEntry{strings[0] == CString(L"t"), strings[1]}});
    }
    // Names with equal positions, such as File1 and File01, keep the order in which they were
    // enumerated.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    RecentFileList list;
    for (auto& entry : entries) list.push_back(std::move(entry.second));
    return list;
}

void SaveList(const CString& key, const RecentFileList& list) {
    // Old values go first: saving three entries over five would otherwise leave File4 and File5 to
    // be loaded again. An empty list ends here, with its values gone.
    ListValueNames(key, true);
    if (list.empty()) return;
    vrk::RegKey reg;
    if (reg.create(HKEY_CURRENT_USER, key.str(), KEY_WRITE) != ERROR_SUCCESS) return;
    for (size_t i = 0; i < list.size(); ++i) {
        // Builds the mark, a zero, the path and two zeros, the second of which ends the list as
        // REG_MULTI_SZ requires. The size written counts them, since they are part of the string.
        std::wstring data = list[i].marked ? L"t" : L"f";
        data += L'\0';
        data += list[i].path.str();
        data += L'\0';
        data += L'\0';
        const std::wstring name = kListValuePrefix + std::to_wstring(i + 1);
        RegSetValueExW(reg.get(), name.c_str(), 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
}

}  // namespace

// List names are appended to the key with no separator added, so the key has to end in a backslash
// for the lists to be its subkeys.
CUserSettings::CUserSettings(CString settingsKey, CString appFolder)
    : m_key(std::move(settingsKey)), m_appFolder(std::move(appFolder)) {}

// The key's form comes from the string table, with the settings key and list name as its argument.
// Loading and saving both build it here, so they must run with the same text for that id to find
// the same list.
CString CUserSettings::TestPrintKey(const wchar_t* listName) const {
    CString format;
    format.LoadString(IDS_TEST_PRINT_LIST_KEY);
    CString key;
    key.Format(format, static_cast<const wchar_t*>(m_key + CString(listName)));
    return key;
}

// A missing version reads as empty, so the first run writes it; an unchanged one causes no write.
void CUserSettings::CheckSettingsVersion(const CString& programVersion) {
    if (ReadText(m_key, L"Version", CString()) != programVersion)
        WriteText(m_key, L"Version", programVersion);
}

void CUserSettings::LoadSettings() {
    m_prefs.ImageFileMRUList = LoadList(m_key + CString(L"ImageFileMRUList\\"));
    m_prefs.LexantoFileMRUList = LoadList(m_key + CString(L"LexantoFileMRUList\\"));
    m_prefs.TestPrintMRUList_NM = LoadList(TestPrintKey(L"TestPrintMRUList_NM\\"));
    m_prefs.TestPrintMRUList_SM = LoadList(TestPrintKey(L"TestPrintMRUList_SM\\"));

    // The registry holds the bits of signed numbers as a DWORD, so a Collate of -1 is saved as
    // 0xFFFFFFFF and read back as -1.
    m_prefs.ClearHistoryOptions = ReadNumber(m_key, L"ClearHistoryOptions", 1);
    m_prefs.Collate = static_cast<int32_t>(ReadNumber(m_key, L"Collate", 0));
    m_prefs.Copies = ReadText(m_key, L"Copies", CString(L"1"));
    // The default folders come from the program's folder: "C:\Tool" gives "C:\Tool\Test Images"
    // here and "C:\Tool\Firmware" for the ROM files.
    m_prefs.ImageFilePath =
        ReadText(m_key, L"ImageFilePath", m_appFolder + CString(L"\\Test Images"));
    m_prefs.LastSelectedPrinter = ReadText(m_key, L"LastSelectedPrinter", CString());
    m_prefs.PrinterInfo = static_cast<int32_t>(ReadNumber(m_key, L"PrinterInfo", 0));
    m_prefs.ROMFilePath = ReadText(m_key, L"ROMFilePath", m_appFolder + CString(L"\\Firmware"));
    m_prefs.ReportFilePath = ReadText(m_key, L"ReportFilePath", m_appFolder);
    m_prefs.LexantoFilePath =
        ReadText(m_key, L"LexantoFilePath", m_appFolder + CString(L"\\Test Images"));
}

// Writes defaults as well as changed values. After the first save the default folders are stored
// paths, and moving the program no longer alters them. Names and types must match those in
// LoadSettings, or a value falls back to its default at the next load.
void CUserSettings::SaveSettings() const {
    SaveList(m_key + CString(L"ImageFileMRUList\\"), m_prefs.ImageFileMRUList);
    SaveList(m_key + CString(L"LexantoFileMRUList\\"), m_prefs.LexantoFileMRUList);
    SaveList(TestPrintKey(L"TestPrintMRUList_NM\\"), m_prefs.TestPrintMRUList_NM);
    SaveList(TestPrintKey(L"TestPrintMRUList_SM\\"), m_prefs.TestPrintMRUList_SM);

    WriteNumber(m_key, L"ClearHistoryOptions", m_prefs.ClearHistoryOptions);
    WriteNumber(m_key, L"Collate", static_cast<DWORD>(m_prefs.Collate));
    WriteText(m_key, L"Copies", m_prefs.Copies);
    WriteText(m_key, L"ImageFilePath", m_prefs.ImageFilePath);
    WriteText(m_key, L"LastSelectedPrinter", m_prefs.LastSelectedPrinter);
    WriteNumber(m_key, L"PrinterInfo", static_cast<DWORD>(m_prefs.PrinterInfo));
    WriteText(m_key, L"ReportFilePath", m_prefs.ReportFilePath);
    WriteText(m_key, L"ROMFilePath", m_prefs.ROMFilePath);
    WriteText(m_key, L"LexantoFilePath", m_prefs.LexantoFilePath);
}
