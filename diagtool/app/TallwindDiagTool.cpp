/*
 * Takes the program from start to exit inside InitInstance, which returns FALSE on every path
 * because the modal dialog has already run by then. Password switches come first, then the test
 * for a running instance, then the folder, language library, window class, COM, the two COM
 * servers, the settings and the dialog. The program folder must be set early, as library paths,
 * version lookups and default folders are built from it. The servers' libraries are freed at the
 * end of InitInstance, and ExitInstance then closes the COM apartment and undoes the window class
 * and resource library.
 */
#include "app/TallwindDiagTool.h"

#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ServicePassword.h"
#include "app/Texts.h"
#include "app/Trace.h"
#include "main/TallwindDiagToolDlg.h"
#include "resource.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

namespace {

// Loads a library into its owner; false when it would not load.
bool LoadInto(vrk::UniqueModule& library, const CString& path, DWORD flags = 0) {
    library.reset(LoadLibraryExW(path, nullptr, flags));
    return library.valid();
}

using vrk::ServerCall;

// Calls a loaded server's registration export as regsvr32 would; a failure is
// traced. False when the server has no such export.
bool CallServer(const vrk::UniqueModule& library, ServerCall call, const wchar_t* server) {
    // An empty result means the export is absent. A failing HRESULT is traced and still gives
    // true, so true says that the export was called, not that it succeeded.
    const std::optional<HRESULT> hr = vrk::callServerExport(library.get(), call);
    if (!hr) return false;
    if (FAILED(*hr))
        DIAG_TRACE(L"%hs of the %s: 0x%08X\n", vrk::serverExportName(call), server, *hr);
    return true;
}

// Registers a server loaded from the program's files, after unregistering the
// registration it replaces; a server without DllRegisterServer is let go.
bool RegisterLoadedServer(vrk::UniqueModule& library, bool replacing, const wchar_t* server) {
    // The newly loaded library does the unregistering, not the file named by the old registration.
    // Its outcome does not stop the registration that follows.
    if (replacing) CallServer(library, ServerCall::kUnregister, server);
    if (CallServer(library, ServerCall::kRegister, server)) return true;
    library.reset();
    return false;
}

// In characters, with the terminator; a module path that does not fit is treated as empty.
constexpr DWORD kModulePathChars = 520;

// The arguments pass through an ellipsis, so a CString has to be cast to const wchar_t* by the
// caller to match %s.
CString FormatText(UINT id, ...) {
    va_list args;
    va_start(args, id);
    CString text;
    text.FormatV(LoadText(id), args);
    va_end(args);
    return text;
}

// True for a folder of that name as well.
bool FileExists(const CString& path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The default value of a key under HKEY_CLASSES_ROOT; empty on any failure. The
// registry call terminates the text within the size it reports.
CString ReadClassesRootDefault(const CString& key) {
    // The first call only asks for the size in bytes; a size below one character holds no text.
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t))
        return CString();
    std::vector<wchar_t> buffer;
    try {
        // One element more than reported: "ab" with its terminator is 6 bytes, giving 3 + 1 = 4
        // elements. The last one is set to zero after the read.
        buffer.resize(size / sizeof(wchar_t) + 1);
    } catch (const std::bad_alloc&) {
        return CString();
    }
    // Should the value have outgrown the buffer since the first call, the second one fails and the
    // result is empty.
    DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, buffer.data(),
                     &read) != ERROR_SUCCESS)
        return CString();
    buffer.back() = L'\0';
    return CString(buffer.data());
}

// The folder of the running program, without a final backslash; empty when the
// path does not fit.
CString ProgramFolder() {
    wchar_t modulePath[kModulePathChars] = {};
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathChars);
    // A truncated path is reported with the full buffer size, 520, so only a smaller length is a
    // whole path.
    CString folder(modulePath, length < kModulePathChars ? static_cast<int>(length) : 0);
    // With no backslash, npos becomes -1 as an int and the result is empty. For "C:\Tools\a.exe"
    // the last backslash is at 8, which leaves "C:\Tools".
    const int slash = static_cast<int>(folder.str().rfind(L'\\'));
    return slash >= 0 ? folder.Left(slash) : CString();
}

// The drive of the Windows folder, e.g. "C:".
CString WindowsDrive() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, hence the upper test;
    // failure gives 0. Both fall back to "C:".
    if (length < 2 || length >= MAX_PATH) return CString(L"C:");
    return CString(folder, 2);
}

}  // namespace

// The folder is not known yet; SetAppPath puts settings with the real one in place of these.
CTallwindDiagToolApp::CTallwindDiagToolApp() : m_settings(CUserSettings::kSettingsKey, CString()) {}

// ---------------------------------------------------------------------------
// Start-up and exit

BOOL CTallwindDiagToolApp::InitInstance() {
    // An installer or administrator sets the service password this way; the
    // program then ends without showing anything.
    if (const auto changed =
            RunServicePasswordCommand(CUserSettings::kSettingsKey, GetCommandLineW())) {
        // ExitInstance hands this on as the process's exit code: 0 for a change made, 1 for one
        // that failed. The switches are handled before the search for a running instance, so they
        // work while the program is open.
        m_exitCode = *changed ? 0 : 1;
        return FALSE;
    }

    // Taken from the program's own resources for now; LoadLanguageLibrary loads it again once the
    // library's texts are in use.
    m_strAppName = LoadText(IDS_APP_TITLE);

    // The class name is the program's own, registered below, so a window of it belongs to a
    // running instance. If that instance has a message box open, the box is the last active popup
    // and gets the focus; otherwise the call returns the main window itself.
    if (HWND running = FindWindowW(m_windowClassName, nullptr)) {
        HWND popup = GetLastActivePopup(running);
        ShowWindow(running, SW_SHOWNORMAL);
        SetForegroundWindow(popup);
        return FALSE;
    }

    CWinApp::InitInstance();

    // Must come before the language library, the server registration and the settings, which all
    // use the folder.
    SetAppPath(ProgramFolder());

    LoadLanguageLibrary();
    RegisterWindowClass();

    // Held in a member, not a local, so that the apartment outlives InitInstance and ExitInstance
    // chooses when it ends. A failure is traced and start-up goes on.
    m_comApartment.emplace();
    if (!m_comApartment->entered())
        DIAG_TRACE(L"CoInitializeEx failed: 0x%08X\n", m_comApartment->result());
    // Applies to the whole process and has to follow the COM initialisation but precede the use of
    // objects; once COM has settled its security by itself, the call fails.
    const HRESULT security =
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(security)) DIAG_TRACE(L"CoInitializeSecurity failed: 0x%08X\n", security);

    // A failed or declined SDK step skips the converter step too. Whichever step fails, the
    // clean-up below still runs.
    if (RegisterSdkServer() && RegisterImageConverter()) {
        CheckSettingsVersion();
        LoadErrorCodeMessageMap();
        LoadSettings();
        RunMainDialog();
    }
    // COM keeps the SDK's library loaded while its apartment lives, and then the
    // library would be detached only in the process's exit, after the system has
    // stopped every other thread wherever it stood (holding a heap or loader-side
    // lock, say), and its teardown could wait for ever. Unloaded here, with every
    // object of it released and all threads still running, it is gone before that.
    CoFreeUnusedLibrariesEx(0, 0);
    ReleaseServers();
    return FALSE;
}

// The dialog is a local of this function, so it is destroyed before InitInstance goes on to unload
// the servers' libraries.
void CTallwindDiagToolApp::RunMainDialog() {
    CTallwindDiagToolDlg dialog(*this);
    const HRESULT created = dialog.GetPrinterCreationResult();
    // E_NOINTERFACE is the one failure with which the dialog is still shown.
    if (FAILED(created) && created != E_NOINTERFACE) {
        // The SDK is registered but its Printer object cannot be made: the program
        // cannot work, and says so instead of failing silently.
        DIAG_TRACE(L"Creating the SDK's Printer object failed: 0x%08X\n", created);
        AfxMessageBox(FormatText(IDS_REGISTER_FAILED,
                                 static_cast<const wchar_t*>(LoadText(IDS_SDK_FILE_NAME))),
                      MB_ICONERROR);
        return;
    }
    // Both pointers refer to a local object and are cleared after DoModal, before it goes out of
    // scope.
    m_pMainWnd = &dialog;
    AfxSetMainWnd(&dialog);
    dialog.DoModal();
    AfxSetMainWnd(nullptr);
    m_pMainWnd = nullptr;
}

int CTallwindDiagToolApp::ExitInstance() {
    // The servers' libraries were already released at the end of InitInstance, on the paths that
    // loaded them.
    m_comApartment.reset();
    if (m_classRegistered) UnregisterClassW(m_windowClassName, AfxGetInstanceHandle());
    m_classRegistered = false;
    if (m_resourceLibrary.get()) {
        // The handle goes back to the program before the library is freed; a text loaded in
        // between or later would otherwise be sought in an unloaded module.
        AfxSetResourceHandle(AfxGetInstanceHandle());
        m_resourceLibrary.reset();
    }
    const int frameworkCode = CWinApp::ExitInstance();
    // A failed password command outranks the framework's code; 0 lets that code through.
    return m_exitCode != 0 ? m_exitCode : frameworkCode;
}

void CTallwindDiagToolApp::OnWaitCursorCountChanged(bool bOn, UINT nCount) {
    if (bOn)
        DIAG_TRACE(L"[++ enable] ref count = %u\n", nCount);
    else
        DIAG_TRACE(L"[-- disable] ref count = %u\n", nCount);
}

// The settings object is replaced as a whole, so preferences loaded earlier are lost: call
// LoadSettings afterwards.
void CTallwindDiagToolApp::SetAppPath(const CString& folder) {
    m_appPath = folder;
    m_settings = CUserSettings(CUserSettings::kSettingsKey, folder);
}

bool CTallwindDiagToolApp::LoadLanguageLibrary() {
    // Only from the program's own folder, and only for its resources: no code of
    // it runs, and no other folder can supply it.
    const CString path = m_appPath + CString(L"\\") + CString(kLanguageLibraryName);
    // With an empty folder the path would start with a backslash and mean the root of the current
    // drive, so no load is tried.
    if (!m_appPath.IsEmpty() &&
        LoadInto(m_resourceLibrary, path,
                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
        DIAG_TRACE(L"Load resource DLL succeeded.\n");
        // Texts loaded from here on come from the library, which is why the title is read again.
        AfxSetResourceHandle(m_resourceLibrary.get());
        m_strAppName = LoadText(IDS_APP_TITLE);
        return true;
    }
    DIAG_TRACE(L">>>>>> ERROR: Load resource DLL failed.\n");
    DIAG_TRACE(L">>>>>>        Using default project resources instead.\n");
    // The handle is unchanged here, so this text comes from the program's own table. InitInstance
    // ignores the result and carries on with those resources.
    AfxMessageBox(LoadText(IDS_NO_LANGUAGE_LIBRARY), MB_ICONEXCLAMATION);
    return false;
}

bool CTallwindDiagToolApp::RegisterWindowClass() {
    WNDCLASSW dialogClass = {};
    // "#32770" is the system's dialog class. Copying its data keeps its window procedure and extra
    // bytes, so a window of the new name still behaves as a dialog and FindWindowW can tell it
    // from other programs' dialogs.
    if (GetClassInfoW(AfxGetResourceHandle(), L"#32770", &dialogClass) ||
        GetClassInfoW(nullptr, L"#32770", &dialogClass)) {
        dialogClass.lpszClassName = m_windowClassName;
        // The same handle that ExitInstance passes to UnregisterClassW.
        dialogClass.hInstance = AfxGetInstanceHandle();
        // Global, so the main dialog finds it whichever module its template came from.
        dialogClass.style |= CS_GLOBALCLASS;
        m_classRegistered = RegisterClassW(&dialogClass) != 0;
    }
    if (!m_classRegistered) DIAG_TRACE(L"WARNING! Class Registration Failed\n");
    return m_classRegistered;
}

// Uses a working registration as it stands; otherwise asks the user, then looks for the file and
// registers it. False ends the start-up.
bool CTallwindDiagToolApp::RegisterSdkServer() {
    const CString registeredPath = GetComServerPath(kSdkProgId, false);
    const bool registered = !registeredPath.IsEmpty();
    // A path may be registered while its file is gone or has no version data. Then registered is
    // true and valid false, and the install path below replaces the old registration.
    const bool valid = registered && !GetFileVersionString(registeredPath).IsEmpty();
    const CString name = LoadText(IDS_SDK_FILE_NAME);

    if (registered && valid) {
        // Loading it here shows at once whether the file works, and the handle keeps it in the
        // process until ReleaseServers.
        if (!LoadInto(m_sdkLibrary, registeredPath)) {
            AfxMessageBox(FormatText(IDS_REGISTER_FAILED, static_cast<const wchar_t*>(name)),
                          MB_ICONERROR);
            return false;
        }
        return true;
    }

    // Declining ends the program with no further message.
    if (AfxMessageBox(FormatText(IDS_INSTALL_SDK_QUESTION, static_cast<const wchar_t*>(name)),
                      MB_YESNO) != IDYES)
        return false;

    // The program's folder is tried before the shared one on the Windows drive; the not-found
    // message names the second place.
    CString candidate = m_appPath + CString(L"\\") + name;
    if (!FileExists(candidate)) {
        candidate = WindowsDrive() + CString(kSharedSdkFolder) + CString(L"\\") + name;
        if (!FileExists(candidate)) {
            AfxMessageBox(FormatText(IDS_SDK_NOT_FOUND, static_cast<const wchar_t*>(candidate),
                                     static_cast<const wchar_t*>(name)),
                          MB_ICONERROR);
            return false;
        }
    }
    if (!LoadInto(m_sdkLibrary, candidate)) {
        AfxMessageBox(FormatText(IDS_REGISTER_FAILED, static_cast<const wchar_t*>(name)),
                      MB_ICONERROR);
        return false;
    }
    // The result is not used: when a Printer object cannot be made afterwards, RunMainDialog deals
    // with it.
    RegisterLoadedServer(m_sdkLibrary, registered, L"SDK");
    return true;
}

// Follows the same course as RegisterSdkServer, but asks no question and looks only in the
// program's folder.
bool CTallwindDiagToolApp::RegisterImageConverter() {
    const CString registeredPath = GetComServerPath(kConverterProgId, false);
    const bool registered = !registeredPath.IsEmpty();
    const bool valid = registered && !GetFileVersionString(registeredPath).IsEmpty();
    const CString name = LoadText(IDS_CONVERTER_FILE_NAME);

    // A registration found in working order leaves m_converterRegisteredHere false, so
    // ReleaseServers does not remove it.
    if (registered && valid) {
        if (!LoadInto(m_converterLibrary, registeredPath)) {
            AfxMessageBox(FormatText(IDS_REGISTER_FAILED, static_cast<const wchar_t*>(name)),
                          MB_ICONERROR);
            return false;
        }
        return true;
    }

    const CString candidate = m_appPath + CString(L"\\") + name;
    if (!FileExists(candidate)) {
        AfxMessageBox(FormatText(IDS_CONVERTER_NOT_FOUND, static_cast<const wchar_t*>(candidate),
                                 static_cast<const wchar_t*>(name)),
                      MB_ICONERROR);
        return false;
    }
    if (!LoadInto(m_converterLibrary, candidate)) {
        AfxMessageBox(FormatText(IDS_REGISTER_FAILED, static_cast<const wchar_t*>(name)),
                      MB_ICONERROR);
        return false;
    }
    // True when DllRegisterServer was found and called, even if it returned a failure;
    // ReleaseServers then unregisters the converter.
    m_converterRegisteredHere = RegisterLoadedServer(m_converterLibrary, registered, L"converter");
    return true;
}

void CTallwindDiagToolApp::ReleaseServers() {
    // The unregistering runs code in the library, so it must come before the reset. With the flag
    // cleared and the owners emptied, a second call does nothing.
    if (m_converterRegisteredHere && m_converterLibrary.get())
        CallServer(m_converterLibrary, ServerCall::kUnregister, L"converter");
    m_converterRegisteredHere = false;
    m_converterLibrary.reset();
    m_sdkLibrary.reset();
}

// ---------------------------------------------------------------------------
// Services

CString CTallwindDiagToolApp::GetFileName(const CString& path) {
    // A path without a backslash is returned whole; "C:\a\b.dll" gives "b.dll".
    const size_t slash = path.str().rfind(L'\\');
    return slash == std::wstring::npos ? path : path.Mid(static_cast<int>(slash + 1));
}

// Two lookups: the ProgID's CLSID subkey gives the class id, and the server subkey under that id
// gives the path. Either one missing gives an empty text, which callers read as not registered.
CString CTallwindDiagToolApp::GetComServerPath(const CString& progId, bool localServer) {
    const CString clsid = ReadClassesRootDefault(progId + CString(L"\\CLSID"));
    if (clsid.IsEmpty()) return CString();
    return ReadClassesRootDefault(CString(L"CLSID\\") + clsid +
                                  CString(localServer ? L"\\LocalServer32" : L"\\InprocServer32"));
}

CString CTallwindDiagToolApp::GetFileVersionString(const CString& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    // Zero means no such file or no version data. The registration steps take the empty result as
    // a file they cannot use.
    if (size == 0) return CString();
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    // Not empty, so a shortage of memory does not make a registered server look invalid.
    if (!block) return CString(L" x.x.x.x");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, size, block.get()) ||
        !VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof(VS_FIXEDFILEINFO))
        return CString();
    // Each 32-bit half holds two numbers: 0x00010002 and 0x00030004 give 1, 2, 3 and 4. The
    // structure lies inside the block, so it is read before the block is freed.
    return FormatText(IDS_VERSION_FORMAT, HIWORD(fixed->dwFileVersionMS),
                      LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                      LOWORD(fixed->dwFileVersionLS));
}

void CTallwindDiagToolApp::GetAppVersions(AppVersions& versions) const {
    wchar_t modulePath[kModulePathChars] = {};
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathChars);
    CString moduleName =
        GetFileName(CString(modulePath, length < kModulePathChars ? static_cast<int>(length) : 0));
    const size_t dot = moduleName.str().rfind(L'.');
    if (dot != std::wstring::npos) moduleName = moduleName.Left(static_cast<int>(dot));
    // The running module's name is looked for in m_appPath, so a folder set by a test decides
    // which file's version is read. Only the last extension is cut: "a.b.exe" becomes "a.b" and
    // gets ".exe" again.
    CString programPath;
    programPath.Format(L"%s\\%s.exe", static_cast<const wchar_t*>(m_appPath),
                       static_cast<const wchar_t*>(moduleName));
    versions.programVersion = GetFileVersionString(programPath);

    // A server that is not registered leaves its fields as the caller passed them.
    const CString sdkPath = GetComServerPath(kSdkProgId, false);
    if (!sdkPath.IsEmpty()) {
        versions.sdkVersion = GetFileVersionString(sdkPath);
        versions.sdkFileName = GetFileName(sdkPath);
    }
    const CString converterPath = GetComServerPath(kConverterProgId, false);
    if (!converterPath.IsEmpty()) {
        versions.converterVersion = GetFileVersionString(converterPath);
        versions.converterFileName = GetFileName(converterPath);
    }
}

// ---------------------------------------------------------------------------
// Settings

void CTallwindDiagToolApp::CheckSettingsVersion() {
    AppVersions versions;
    GetAppVersions(versions);
    m_settings.CheckSettingsVersion(versions.programVersion);
}

void CTallwindDiagToolApp::LoadSettings() {
    m_settings.LoadSettings();
    // The logging folder is not among the stored settings, so each load starts with none.
    m_loggingFolder.Empty();
}

void CTallwindDiagToolApp::SaveSettings() const {
    m_settings.SaveSettings();
}
