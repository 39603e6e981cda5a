// The real diagtool.exe, started under Wine from a program folder the test makes:
// its message boxes and windows are found by process id and answered by clicking
// their buttons, as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

namespace {

using vrk::callServerFileExport;
using vrk::ServerCall;
using vrk::testsupport::Narrow;
using vrk::testsupport::WindowText;

constexpr DWORD kHangGuardMs = 120000;  // only a guard against a hung test, never a claim
constexpr const wchar_t* kMainClass = L"Ostrel Photo Printer Diagnostic Tool";
constexpr const wchar_t* kSdkProgId = L"TWPM380.Printer";
constexpr const wchar_t* kConverterProgId = L"QXImgCnv.QXImageRaw.1";
constexpr const wchar_t* kLanguageLibrary = L"Ostrel M410 Printer DT.dll";

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The texts of a dialog's static controls, one per line: what a message box says.
std::wstring StaticTexts(HWND dialog) {
    std::wstring texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            if (lstrcmpiW(ClassOf(child).c_str(), L"Static") == 0) {
                const std::wstring text = WindowText(child);
                if (!text.empty()) *reinterpret_cast<std::wstring*>(param) += text + L"\n";
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId) {
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->processId && IsWindowVisible(window)) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsMainWindow(HWND window) {
    return ClassOf(window) == kMainClass;
}

void Click(HWND dialog, int buttonId) {
    HWND button = GetDlgItem(dialog, buttonId);
    ASSERT_NE(button, nullptr) << "no button " << buttonId;
    SendMessageW(button, BM_CLICK, 0, 0);
}

// HKEY_CLASSES_ROOT default values, as the program reads its servers' paths.
std::wstring ClassesRootDefault(const std::wstring& key) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

std::wstring ServerPath(const wchar_t* progId) {
    const std::wstring clsid = ClassesRootDefault(std::wstring(progId) + L"\\CLSID");
    return clsid.empty() ? std::wstring()
                         : ClassesRootDefault(L"CLSID\\" + clsid + L"\\InprocServer32");
}

// A control's text in the program's process (GetWindowText reads only captions there).
std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[512] = {};
    DWORD_PTR copied = 0;
    if (HWND control = GetDlgItem(dialog, id))
        SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, kHangGuardMs, &copied);
    return text;
}

// A started diagtool.exe; one still running at the end of a test is ended.
class Program {
  public:
    explicit Program(const std::wstring& exePath)
        : m_process(vrk::testsupport::startProcess(L"\"" + exePath + L"\"",
                                                   {.application = exePath.c_str()})) {
        created = m_process.valid();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (!created) return;
        if (WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.get(), 99);
            WaitForSingleObject(m_process.get(), kHangGuardMs);
        }
    }

    DWORD Id() const { return GetProcessId(m_process.get()); }

    // The next visible window of the process that is a dialog or message box
    // other than those already answered, the start-up splash and the empty
    // window a wait for the printer task thread runs in, which come and go by
    // themselves; null when the process ended first.
    HWND WaitForWindow(const std::vector<HWND>& answered = {}) const {
        constexpr int kSplashText = 1038;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kHangGuardMs) {
            for (HWND window : VisibleWindowsOf(Id())) {
                bool seen = GetDlgItem(window, kSplashText) != nullptr ||
                            (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
                for (HWND done : answered) seen = seen || done == window;
                if (!seen) return window;
            }
            if (WaitForSingleObject(m_process.get(), 50) == WAIT_OBJECT_0) return nullptr;
        }
        return nullptr;
    }

    // Whether the condition came true before the process ended.
    bool WaitUntil(const std::function<bool()>& condition) const {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kHangGuardMs) {
            if (condition()) return true;
            if (WaitForSingleObject(m_process.get(), 50) == WAIT_OBJECT_0) return false;
        }
        return false;
    }

    // The exit code once the process has ended; STILL_ACTIVE if it did not.
    DWORD WaitForExit() const {
        WaitForSingleObject(m_process.get(), kHangGuardMs);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

    // Whether the program waits for the printer: the window of its wait (an empty
    // tool window) exists, shown or not. The wait is app-modal by design: keys typed
    // meanwhile reach no dialog's keyboard handling and are dropped.
    bool Waits() const {
        struct Search {
            DWORD processId;
            bool found;
        } search{Id(), false};
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s->processId &&
                    (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) &&
                    ClassOf(window) == L"#32770" && !GetWindow(window, GW_CHILD))
                    s->found = true;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Waits until no wait runs, at two looks a poll apart: one wait of the start-up
    // (the first page's read) begins as the open's ends, without a message between.
    bool WaitUntilIdle() const {
        return WaitUntil([&] { return !Waits(); }) &&
               WaitForSingleObject(m_process.get(), 50) == WAIT_TIMEOUT &&
               WaitUntil([&] { return !Waits(); });
    }

    // Makes the window the foreground one, as a click on it would, and waits until the
    // program's thread has taken the activation: SetForegroundWindow across processes
    // only asks that thread to activate it, and keys sent before it has are put into
    // an input that has no active or focus window, where they are lost.
    bool Activate(HWND window) const {
        SetForegroundWindow(window);
        const DWORD thread = GetWindowThreadProcessId(window, nullptr);
        return WaitUntil([&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            return GetForegroundWindow() == window && GetGUIThreadInfo(thread, &info) &&
                   info.hwndActive == window && info.hwndFocus &&
                   (info.hwndFocus == window || IsChild(window, info.hwndFocus));
        });
    }

    // Closes the main window and answers the exit question with Yes.
    void Exit(HWND mainWindow) const {
        PostMessageW(mainWindow, WM_CLOSE, 0, 0);
        HWND question = WaitForWindow({mainWindow});
        ASSERT_NE(question, nullptr);
        ASSERT_NE(GetDlgItem(question, 1211), nullptr) << Narrow(StaticTexts(question));
        Click(question, 1211);
        EXPECT_EQ(WaitForExit(), 0u);
    }

    BOOL created = FALSE;

  private:
    vrk::UniqueHandle m_process;
};

// The build's program folder, as Windows paths name it.
std::wstring BuiltProgramFolder() {
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(DIAG_PROGRAM_DIR, MAX_PATH, full, nullptr);
    return full;
}

// The files of a folder, without its subfolders.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    vrk::UniqueResource<vrk::owner_traits::FindFile> search(
        FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    return files;
}

// A copy of the program folder as the build made it, for the tests that take a file
// away. The servers' registrations are removed before and after.
class DiagToolProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t longTemp[MAX_PATH] = {};
        ASSERT_GT(GetLongPathNameW(temp, longTemp, MAX_PATH), 0u);
        m_folder = std::wstring(longTemp) + L"diagtool-run-" +
                   std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++s_runs);
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
        m_files = FilesIn(BuiltProgramFolder());
        for (const std::wstring& file : m_files)
            ASSERT_TRUE(
                CopyFileW((BuiltProgramFolder() + L"\\" + file).c_str(), Path(file).c_str(), FALSE))
                << Narrow(file);
        Unregister();
    }

    void TearDown() override {
        Unregister();
        for (const std::wstring& file : m_files) DeleteFileW(Path(file).c_str());
        RemoveDirectoryW(m_folder.c_str());
    }

    std::wstring Path(const std::wstring& file) const { return m_folder + L"\\" + file; }

    void RegisterSdk() {
        ASSERT_EQ(callServerFileExport(Path(L"TWPM380.dll"), ServerCall::kRegister), S_OK);
    }
    static void Unregister() {
        const std::wstring program = DIAG_PROGRAM_DIR;
        callServerFileExport(program + L"/TWPM380.dll", ServerCall::kUnregister);
        callServerFileExport(program + L"/QXImgCnv.dll", ServerCall::kUnregister);
    }

    std::wstring m_folder;
    std::vector<std::wstring> m_files;
    static inline int s_runs = 0;
};

// The program folder exactly as the build made it, run where it is: the program,
// both servers and the language library, and no question or warning at start.
TEST_F(DiagToolProcessTest, TheBuiltProgramFolderStartsWithoutAnyQuestion) {
    const std::wstring built = BuiltProgramFolder();
    std::vector<std::wstring> files = FilesIn(built);
    std::sort(files.begin(), files.end(), [](const std::wstring& a, const std::wstring& b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(files, (std::vector<std::wstring>{L"diagtool.exe", kLanguageLibrary, L"QXImgCnv.dll",
                                                L"TWPM380.dll"}));
    ASSERT_EQ(callServerFileExport(built + L"\\TWPM380.dll", ServerCall::kRegister), S_OK);
    Program program(built + L"\\diagtool.exe");
    ASSERT_TRUE(program.created);
    HWND first = program.WaitForWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(IsMainWindow(first)) << Narrow(StaticTexts(first));
    EXPECT_EQ(WindowText(first), L"Ostrel Photo Printer Diagnostic Tool");
    // The converter was registered from the program folder for this run only.
    EXPECT_EQ(lstrcmpiW(ServerPath(kConverterProgId).c_str(), (built + L"\\QXImgCnv.dll").c_str()),
              0);
    program.Exit(first);
    EXPECT_EQ(ServerPath(kConverterProgId), L"");
    EXPECT_EQ(lstrcmpiW(ServerPath(kSdkProgId).c_str(), (built + L"\\TWPM380.dll").c_str()), 0);
}

TEST_F(DiagToolProcessTest, MissingLanguageLibraryIsReportedOnceAndTheProgramRuns) {
    RegisterSdk();
    ASSERT_TRUE(DeleteFileW(Path(kLanguageLibrary).c_str()));
    Program program(Path(L"diagtool.exe"));
    ASSERT_TRUE(program.created);
    std::vector<HWND> answered;
    int warnings = 0;
    HWND window = nullptr;
    while ((window = program.WaitForWindow(answered)) && !IsMainWindow(window)) {
        const std::wstring text = StaticTexts(window);
        EXPECT_NE(text.find(L"Warning: Cannot find diagtool Language Specific Resources.\n"
                            L"Defaulting to U.S. English.\n\nRe-install the Ostrel M410 "
                            L"Printer DT.dll file."),
                  std::wstring::npos)
            << Narrow(text);
        ++warnings;
        answered.push_back(window);
        Click(window, IDOK);
    }
    EXPECT_EQ(warnings, 1);
    ASSERT_NE(window, nullptr);
    program.Exit(window);
}

TEST_F(DiagToolProcessTest, UnregisteredSdkAsksAndNoEndsWithoutRegistering) {
    Program program(Path(L"diagtool.exe"));
    ASSERT_TRUE(program.created);
    HWND box = program.WaitForWindow();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(IsMainWindow(box));
    EXPECT_NE(StaticTexts(box).find(L"The communications software needed for this program\n"
                                    L"(TWPM380.dll) will be installed on your system.\n\n"
                                    L"Do you want to continue?"),
              std::wstring::npos)
        << Narrow(StaticTexts(box));
    Click(box, IDNO);
    EXPECT_EQ(program.WaitForExit(), 0u);
    EXPECT_EQ(ServerPath(kSdkProgId), L"");
    EXPECT_EQ(ServerPath(kConverterProgId), L"");
}

TEST_F(DiagToolProcessTest, UnregisteredSdkAnsweredYesIsRegisteredFromTheProgramFolder) {
    Program program(Path(L"diagtool.exe"));
    ASSERT_TRUE(program.created);
    HWND box = program.WaitForWindow();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(IsMainWindow(box));
    Click(box, IDYES);
    HWND main = program.WaitForWindow({box});
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(IsMainWindow(main)) << Narrow(StaticTexts(main));
    EXPECT_EQ(lstrcmpiW(ServerPath(kSdkProgId).c_str(), Path(L"TWPM380.dll").c_str()), 0);
    program.Exit(main);
}

TEST_F(DiagToolProcessTest, MissingConverterNamesItsPathAndEnds) {
    RegisterSdk();
    ASSERT_TRUE(DeleteFileW(Path(L"QXImgCnv.dll").c_str()));
    Program program(Path(L"diagtool.exe"));
    ASSERT_TRUE(program.created);
    HWND box = program.WaitForWindow();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(IsMainWindow(box));
    const std::wstring expected = L"ERROR: Cannot find imaging software\n" + Path(L"QXImgCnv.dll") +
                                  L"\n\nRe-install the QXImgCnv.dll file.";
    EXPECT_NE(StaticTexts(box).find(expected), std::wstring::npos) << Narrow(StaticTexts(box));
    Click(box, IDOK);
    EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST_F(DiagToolProcessTest, SdkObjectThatCannotBeCreatedIsReportedAndTheProgramEnds) {
    RegisterSdk();
    // The class now points at a loadable, versioned file that does not serve it.
    const std::wstring clsid = ClassesRootDefault(std::wstring(kSdkProgId) + L"\\CLSID");
    ASSERT_FALSE(clsid.empty());
    const std::wstring wrongServer = Path(L"QXImgCnv.dll");
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str(),
                              nullptr, REG_SZ, wrongServer.c_str(),
                              static_cast<DWORD>((wrongServer.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    Program program(Path(L"diagtool.exe"));
    ASSERT_TRUE(program.created);
    HWND box = program.WaitForWindow();
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(IsMainWindow(box));
    EXPECT_NE(StaticTexts(box).find(L"ERROR: Register TWPM380.dll failed."), std::wstring::npos)
        << Narrow(StaticTexts(box));
    Click(box, IDOK);
    EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST_F(DiagToolProcessTest, SecondStartEndsAndBringsTheFirstWindowForward) {
    RegisterSdk();
    Program first(Path(L"diagtool.exe"));
    ASSERT_TRUE(first.created);
    HWND main = first.WaitForWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(IsMainWindow(main));

    // Another window has the foreground when the second start comes.
    HWND other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    ASSERT_EQ(GetForegroundWindow(), other);

    Program second(Path(L"diagtool.exe"));
    ASSERT_TRUE(second.created);
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_EQ(GetForegroundWindow(), main);
    DestroyWindow(other);
    first.Exit(main);
}

// Exit by the keyboard with a printer open, several times: the process ends each time.
class ExitByKeyboardTest : public DiagToolProcessTest {
  protected:
    void ExitWithAPrinterOpen(bool panelOpen) {
        constexpr int kStatusPanel = 1007;
        constexpr int kPrinterList = 1003;
        constexpr int kPrinterState = 1006;
        constexpr int kStatusCaption = 1011;
        constexpr int kRounds = 3;
        RegisterSdk();
        const std::string serial = printersim::UsbBusPrinters::uniqueSerial("X");
        printersim::UsbBusPrinters bus({"serial=" + serial + ",ribbon=3"});
        ASSERT_TRUE(bus.ready()) << bus.error();
        const std::wstring name(serial.begin(), serial.end());
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Program program(Path(L"diagtool.exe"));
            ASSERT_TRUE(program.created);
            HWND main = program.WaitForWindow();
            ASSERT_NE(main, nullptr);
            ASSERT_TRUE(IsMainWindow(main)) << Narrow(StaticTexts(main));
            ASSERT_TRUE(program.WaitUntil([&] {
                return ControlText(main, kPrinterList) == name &&
                       ControlText(main, kPrinterState) == L"Ready";
            })) << "the printer was not opened";
            // The state shows Ready while the first page still reads the printer.
            ASSERT_TRUE(program.WaitUntilIdle()) << "the program did not end its waits";
            ASSERT_TRUE(program.Activate(main)) << "the main window was not activated";
            if (panelOpen) {
                vrk::testsupport::PressKeys({VK_MENU, 'O'});
                ASSERT_TRUE(program.WaitUntil([&] {
                    return ControlText(main, kStatusPanel) == L"< Cl&ose Status" &&
                           ControlText(main, kStatusCaption) == L"Printer status";
                })) << "the panel did not open";
            }
            vrk::testsupport::PressKeys({VK_MENU, 'X'});
            HWND question = program.WaitForWindow({main});
            ASSERT_NE(question, nullptr);
            ASSERT_NE(GetDlgItem(question, 1211), nullptr) << Narrow(StaticTexts(question));
            ASSERT_TRUE(program.Activate(question)) << "the exit question was not activated";
            vrk::testsupport::PressKey(VK_RETURN);  // Yes is the default button
            EXPECT_EQ(program.WaitForExit(), 0u) << "the process did not end";
        }
    }
};

TEST_F(ExitByKeyboardTest, WithThePanelClosedTheProcessEndsEveryTime) {
    ExitWithAPrinterOpen(false);
}

TEST_F(ExitByKeyboardTest, WithThePanelOpenTheProcessEndsEveryTime) {
    ExitWithAPrinterOpen(true);
}

}  // namespace
