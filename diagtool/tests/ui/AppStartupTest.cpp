// The application object's start-up steps and services, run one by one in this
// process with the message boxes answered through the framework's seam.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/FolderAccess.h"
#include "app/TallwindDiagTool.h"
#include "diagtool/tests/support/TestApp.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

namespace {

using vrk::testsupport::Narrow;

using vrk::callServerFileExport;
using vrk::ServerCall;

// One message box asked for during Run(). The type holds the raw flags, so tests mask out the
// button set or the icon before comparing.
struct Box {
    CString text;
    UINT type;
};

// A scratch program folder, the boxes shown and the answer to give; both servers
// unregistered before and after.
class AppStartupTest : public ::testing::Test {
  protected:
    // Registrations outlive the process that made them, so one left by an earlier run is cleared
    // before the test looks at anything. The process id in the folder name keeps test programs
    // running at the same time apart.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        m_folder =
            std::wstring(temp) + L"diagtool-startup-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        Unregister();
        m_app.SetAppPath(CString(m_folder));
    }
    void TearDown() override {
        // The order matters: Windows refuses to delete a DLL that is still loaded, and
        // RemoveDirectoryW removes only an empty folder.
        m_app.ReleaseServers();
        Unregister();
        for (const wchar_t* file : {L"TWPM380.dll", L"QXImgCnv.dll"})
            DeleteFileW(Path(file).c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    // The results are ignored because a test may have registered neither server.
    static void Unregister() {
        callServerFileExport(DIAG_TWPM380_PATH, ServerCall::kUnregister);
        callServerFileExport(DIAG_QXIMGCNV_PATH, ServerCall::kUnregister);
    }
    std::wstring Path(const wchar_t* file) const { return m_folder + L"\\" + file; }
    // An existing file is overwritten. A failed copy is recorded as a failure but ends only this
    // helper, not the test that called it.
    void CopyIn(const wchar_t* from, const wchar_t* file) {
        ASSERT_TRUE(CopyFileW(from, Path(file).c_str(), FALSE));
    }

    // Runs one start-up step with every message box recorded and given the same answer, so a step
    // that shows two boxes gets that answer twice. The scope lives until the step has returned,
    // and m_boxes keeps growing if a test calls Run() again.
    template <class Step>
    bool Run(Step step, int answer = IDOK) {
        AfxMessageBoxScope boxes([&](HWND, LPCWSTR text, LPCWSTR, UINT type) {
            m_boxes.push_back({CString(text), type});
            return answer;
        });
        return step();
    }

    // The one application object is shared by all tests in the process, so whatever a step leaves
    // in it stays until TearDown() releases it.
    CTallwindDiagToolApp& m_app = theApp;
    std::wstring m_folder;
    std::vector<Box> m_boxes;
};

// The scratch folder is empty here, so the library can only come from the registration.
TEST_F(AppStartupTest, RegisteredSdkWithVersionIsLoadedWithoutAQuestion) {
    ASSERT_EQ(callServerFileExport(DIAG_TWPM380_PATH, ServerCall::kRegister), S_OK);
    EXPECT_TRUE(Run([&] { return m_app.RegisterSdkServer(); }));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_NE(m_app.GetSdkLibrary(), nullptr);
}

TEST_F(AppStartupTest, StaleSdkRegistrationIsAskedForAndReplacedFromTheProgramFolder) {
    // Registered from a file that is gone since: the registration is stale.
    const std::wstring old = Path(L"TWPM380-old.dll");
    // A throwaway copy is registered and then deleted, which leaves a registration pointing at a
    // missing file without touching the built DLL.
    ASSERT_TRUE(CopyFileW(DIAG_TWPM380_PATH, old.c_str(), FALSE));
    ASSERT_EQ(callServerFileExport(old, ServerCall::kRegister), S_OK);
    ASSERT_TRUE(DeleteFileW(old.c_str()));
    CopyIn(DIAG_TWPM380_PATH, L"TWPM380.dll");

    EXPECT_TRUE(Run([&] { return m_app.RegisterSdkServer(); }, IDYES));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              CString(L"The communications software needed for this program\n(TWPM380.dll) will "
                      L"be installed on your system.\n\nDo you want to continue?"));
    EXPECT_EQ(m_boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    // Compared without regard to case, as Windows paths are.
    EXPECT_EQ(lstrcmpiW(CTallwindDiagToolApp::GetComServerPath(kSdkProgId, false),
                        Path(L"TWPM380.dll").c_str()),
              0);
    EXPECT_NE(m_app.GetSdkLibrary(), nullptr);
}

// Neither a registration nor a file in the program folder exists. The first box is answered with
// IDYES, and the second is the error.
TEST_F(AppStartupTest, SdkFoundNowhereNamesTheSharedFolderPath) {
    EXPECT_FALSE(Run([&] { return m_app.RegisterSdkServer(); }, IDYES));
    ASSERT_EQ(m_boxes.size(), 2u);
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The first two characters of the Windows folder are its drive: "C:\Windows" gives "C:".
    const std::wstring shared = std::wstring(windows, 2) +
                                L"\\Program Files\\Common Files\\Ostrel Shared\\Ostrel M410 "
                                L"Printer\\TWPM380.dll";
    EXPECT_EQ(m_boxes[1].text, CString((L"ERROR: Cannot find communications software\n" + shared +
                                        L"\n\nRe-install the TWPM380.dll file.")
                                           .c_str()))
        << Narrow(m_boxes[1].text);
    EXPECT_EQ(m_boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(m_app.GetSdkLibrary(), nullptr);
}

TEST_F(AppStartupTest, RefusedSdkInstallEndsWithoutRegistering) {
    // With the file in place, only the answer can stop the installation. The single box shows that
    // a refusal brings no error after it.
    CopyIn(DIAG_TWPM380_PATH, L"TWPM380.dll");
    EXPECT_FALSE(Run([&] { return m_app.RegisterSdkServer(); }, IDNO));
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(CTallwindDiagToolApp::GetComServerPath(kSdkProgId, false), CString());
}

TEST_F(AppStartupTest, ConverterRegisteredForTheRunIsUnregisteredAfterIt) {
    CopyIn(DIAG_QXIMGCNV_PATH, L"QXImgCnv.dll");
    EXPECT_TRUE(Run([&] { return m_app.RegisterImageConverter(); }));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(m_app.IsConverterRegisteredHere());
    EXPECT_EQ(lstrcmpiW(CTallwindDiagToolApp::GetComServerPath(kConverterProgId, false),
                        Path(L"QXImgCnv.dll").c_str()),
              0);
    // TearDown() calls this again, so a second release has to be harmless.
    m_app.ReleaseServers();
    EXPECT_EQ(CTallwindDiagToolApp::GetComServerPath(kConverterProgId, false), CString());
}

TEST_F(AppStartupTest, ConverterRegisteredBeforeIsUsedAndLeftRegistered) {
    ASSERT_EQ(callServerFileExport(DIAG_QXIMGCNV_PATH, ServerCall::kRegister), S_OK);
    EXPECT_TRUE(Run([&] { return m_app.RegisterImageConverter(); }));
    EXPECT_FALSE(m_app.IsConverterRegisteredHere());
    // The release undoes only a registration made by this run; one that was there before belongs
    // to someone else and stays.
    m_app.ReleaseServers();
    EXPECT_NE(CTallwindDiagToolApp::GetComServerPath(kConverterProgId, false), CString());
}

TEST_F(AppStartupTest, MissingConverterNamesItsPathInTheProgramFolder) {
    // Unlike the SDK, the converter is never asked about: the only box is the error.
    EXPECT_FALSE(Run([&] { return m_app.RegisterImageConverter(); }));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              CString((L"ERROR: Cannot find imaging software\n" + Path(L"QXImgCnv.dll") +
                       L"\n\nRe-install the QXImgCnv.dll file.")
                          .c_str()));
}

TEST_F(AppStartupTest, FileNamesVersionsAndWritableFolders) {
    struct NameCase {
        const wchar_t* path;
        const wchar_t* name;
    };
    // The name is what follows the last backslash: the whole string when there is none, and empty
    // when the path ends in one.
    for (const NameCase& c :
         {NameCase{L"C:\\a\\b\\TWPM380.dll", L"TWPM380.dll"},
          NameCase{L"TWPM380.dll", L"TWPM380.dll"}, NameCase{L"C:\\folder\\", L""}})
        EXPECT_EQ(CTallwindDiagToolApp::GetFileName(CString(c.path)), CString(c.name));

    // These texts must match the version resources of the built DLLs, so a version change there
    // needs the same change here.
    EXPECT_EQ(CTallwindDiagToolApp::GetFileVersionString(CString(DIAG_TWPM380_PATH)),
              CString(L"1.0.0.1"));
    EXPECT_EQ(CTallwindDiagToolApp::GetFileVersionString(CString(DIAG_QXIMGCNV_PATH)),
              CString(L"1.2.0.4"));
    // A file that does not exist gives an empty version, not an error.
    EXPECT_EQ(CTallwindDiagToolApp::GetFileVersionString(CString(Path(L"none.dll").c_str())),
              CString());

    EXPECT_TRUE(IsFolderWritable(CString(m_folder.c_str()), L"twp"));
    EXPECT_FALSE(IsFolderWritable(CString(Path(L"missing").c_str()), L"twp"));
    // The probe leaves nothing behind.
    WIN32_FIND_DATAW found;
    // File name matching ignores case, so "twp*" would also find a copied TWPM380.dll. This test
    // must therefore not copy that file into the folder.
    const vrk::FindHandle search(FindFirstFileW((m_folder + L"\\twp*").c_str(), &found));
    EXPECT_FALSE(search);
}

TEST_F(AppStartupTest, ServerPathsComeFromTheProgIdsClassKey) {
    EXPECT_EQ(CTallwindDiagToolApp::GetComServerPath(kSdkProgId, false), CString());
    ASSERT_EQ(callServerFileExport(DIAG_TWPM380_PATH, ServerCall::kRegister), S_OK);
    const CString path = CTallwindDiagToolApp::GetComServerPath(kSdkProgId, false);
    // Only the file name is compared, since the folder is wherever the DLL was built.
    EXPECT_EQ(CTallwindDiagToolApp::GetFileName(path), CString(L"TWPM380.dll")) << Narrow(path);
    // The second argument matters: with true, the registration just made gives an empty path.
    EXPECT_EQ(CTallwindDiagToolApp::GetComServerPath(kSdkProgId, true), CString());
}

}  // namespace
