// The user's choices kept between runs, in one registry key under the current
// user. Setters change memory only; SaveSettings writes everything back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/afx/afx.h"

struct RecentFileEntry {
    bool marked = false;
    CString path;  // a file path, or a test print's name in the test-print lists

    friend bool operator==(const RecentFileEntry&, const RecentFileEntry&) = default;
};

using RecentFileList = std::vector<RecentFileEntry>;

struct UserPreferences {
    uint32_t ClearHistoryOptions = 1;
    int32_t Collate = 0;
    CString Copies;
    CString LastSelectedPrinter;
    RecentFileList ImageFileMRUList;
    CString ImageFilePath;
    int32_t PrinterInfo = 0;
    CString ReportFilePath;
    CString ROMFilePath;
    RecentFileList LexantoFileMRUList;
    CString LexantoFilePath;
    RecentFileList TestPrintMRUList_NM;
    RecentFileList TestPrintMRUList_SM;
};

class CUserSettings {
  public:
    static constexpr const wchar_t* kSettingsKey = L"Software\\Ostrel\\diagtool\\Settings\\";

    // appFolder: the program's folder, without a final backslash; the default
    // folders lie below it.
    CUserSettings(CString settingsKey, CString appFolder);

    // Writes "Version" when the stored one differs (case counts).
    void CheckSettingsVersion(const CString& programVersion);
    void LoadSettings();
    void SaveSettings() const;

    UserPreferences& Preferences() { return m_prefs; }
    const UserPreferences& Preferences() const { return m_prefs; }

  private:
    CString TestPrintKey(const wchar_t* listName) const;

    CString m_key;
    CString m_appFolder;
    UserPreferences m_prefs;
};
