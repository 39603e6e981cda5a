// The application object of the diagnostic program: start-up (single instance,
// language library, COM, registration of the SDK and the image converter, settings)
// and exit, and what it hands the main dialog, which passes it on to the pages: the
// application folder, the versions of the program and its COM servers, the counted
// wait cursor and the settings. Nothing looks the object up; it is handed on.
#pragma once

#include <windows.h>

#include <optional>

#include "app/ErrorTexts.h"
#include "app/UserSettings.h"
#include "platform/afx/afx.h"
#include "vrk/win/Owners.h"

// The versions the About box and the status report show, each as "%d.%d.%d.%d".
struct AppVersions {
    CString programVersion;
    CString sdkFileName;
    CString sdkVersion;
    CString converterFileName;
    CString converterVersion;
};

constexpr const wchar_t* kSdkProgId = L"TWPM380.Printer";
constexpr const wchar_t* kConverterProgId = L"QXImgCnv.QXImageRaw.1";
constexpr const wchar_t* kLanguageLibraryName = L"Ostrel M410 Printer DT.dll";
constexpr const wchar_t* kSharedSdkFolder =
    L"\\Program Files\\Common Files\\Ostrel Shared\\Ostrel M410 Printer";

class CTallwindDiagToolApp : public CWinApp {
  public:
    CTallwindDiagToolApp();

    BOOL InitInstance() override;
    int ExitInstance() override;

    CString GetAppPath() const { return m_appPath; }
    void GetAppVersions(AppVersions& versions) const;
    static CString GetFileName(const CString& path);
    static CString GetComServerPath(const CString& progId, bool localServer);
    static CString GetFileVersionString(const CString& path);

    // Settings (memory only until SaveSettings).
    void CheckSettingsVersion();
    void LoadSettings();
    void SaveSettings() const;
    uint32_t GetClearHistoryOptions() const { return Prefs().ClearHistoryOptions; }
    void SetClearHistoryOptions(uint32_t options) { Prefs().ClearHistoryOptions = options; }
    int32_t GetCollate() const { return Prefs().Collate; }
    void SetCollate(int32_t collate) { Prefs().Collate = collate; }
    CString GetCopies() const { return Prefs().Copies; }
    void SetCopies(const CString& copies) { Prefs().Copies = copies; }
    CString GetLastSelectedPrinter() const { return Prefs().LastSelectedPrinter; }
    void SetLastSelectedPrinter(const CString& name) { Prefs().LastSelectedPrinter = name; }
    RecentFileList GetImageFileMRUList() const { return Prefs().ImageFileMRUList; }
    void SetImageFileMRUList(const RecentFileList& list) { Prefs().ImageFileMRUList = list; }
    CString GetImageFilePath() const { return Prefs().ImageFilePath; }
    void SetImageFilePath(const CString& path) { Prefs().ImageFilePath = path; }
    int32_t GetPrinterInfo() const { return Prefs().PrinterInfo; }
    void SetPrinterInfo(int32_t info) { Prefs().PrinterInfo = info; }
    CString GetReportFilePath() const { return Prefs().ReportFilePath; }
    void SetReportFilePath(const CString& path) { Prefs().ReportFilePath = path; }
    CString GetROMFilePath() const { return Prefs().ROMFilePath; }
    void SetROMFilePath(const CString& path) { Prefs().ROMFilePath = path; }
    RecentFileList GetLexantoFileMRUList() const { return Prefs().LexantoFileMRUList; }
    void SetLexantoFileMRUList(const RecentFileList& list) { Prefs().LexantoFileMRUList = list; }
    CString GetLexantoFilePath() const { return Prefs().LexantoFilePath; }
    void SetLexantoFilePath(const CString& path) { Prefs().LexantoFilePath = path; }
    RecentFileList GetTestPrintMRUList_NM() const { return Prefs().TestPrintMRUList_NM; }
    void SetTestPrintMRUList_NM(const RecentFileList& list) { Prefs().TestPrintMRUList_NM = list; }
    RecentFileList GetTestPrintMRUList_SM() const { return Prefs().TestPrintMRUList_SM; }
    void SetTestPrintMRUList_SM(const RecentFileList& list) { Prefs().TestPrintMRUList_SM = list; }
    CString GetLoggingFolder() const { return m_loggingFolder; }
    void SetLoggingFolder(const CString& folder) { m_loggingFolder = folder; }

    const ErrorCodeMessageMap& GetErrorCodeMessageMap() const { return m_errorCodes; }
    CString GetHResultText(HRESULT hr) const { return ::GetHResultText(m_errorCodes, hr); }
    void LoadErrorCodeMessageMap() { ::LoadErrorCodeMessageMap(m_errorCodes); }

    // Start-up steps, public so tests can run them one by one. The folder is the
    // one the program's files are looked for in.
    void SetAppPath(const CString& folder);
    bool LoadLanguageLibrary();
    bool RegisterWindowClass();
    bool RegisterSdkServer();
    bool RegisterImageConverter();
    // Undoes the registration steps: unregisters a converter registered by this
    // run and frees both libraries.
    void ReleaseServers();
    bool IsConverterRegisteredHere() const { return m_converterRegisteredHere; }
    HMODULE GetSdkLibrary() const { return m_sdkLibrary.get(); }

    static constexpr const wchar_t* kWindowClassName = L"Ostrel Photo Printer Diagnostic Tool";

    // The settings themselves, for code that reads or changes several of them.
    UserPreferences& Prefs() { return m_settings.Preferences(); }
    const UserPreferences& Prefs() const { return m_settings.Preferences(); }

  protected:
    void OnWaitCursorCountChanged(bool bOn, UINT nCount) override;

  private:
    void RunMainDialog();

    CString m_windowClassName = kWindowClassName;
    CString m_appPath;
    std::optional<vrk::ComApartment> m_comApartment;
    int m_exitCode = 0;
    vrk::UniqueModule m_sdkLibrary;
    vrk::UniqueModule m_converterLibrary;
    vrk::UniqueModule m_resourceLibrary;
    bool m_classRegistered = false;
    bool m_converterRegisteredHere = false;
    CString m_loggingFolder;
    CUserSettings m_settings;
    ErrorCodeMessageMap m_errorCodes;
};
