// The converter as the diagnostic program meets it: self-registration under its
// ProgID, creation through COM, its version resource, and unregistration.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "QXImgCnv.h"
#include "platform/atl/Registrar.h"
#include "vrk/win/Owners.h"
#include "vrk/win/ServerRegistration.h"

namespace {

using vrk::ComPtr;

// Runs the converter DLL through its life as a COM server: its own exports write and remove the
// registry entries, and COM then finds it by ProgID and creates the object. The fixture loads the
// DLL directly, so its exports can be called before anything is registered. Tests that need the
// entries call Register themselves, and TearDown removes them whatever the outcome. The tests
// change the machine's real class registration, so a converter registered there before is no
// longer registered afterwards.
constexpr const wchar_t* kProgId = L"QXImgCnv.QXImageRaw.1";

// Returns an empty string when the key is missing, when its default value is not a plain string
// and when the value does not fit. The unregistration test relies on the first case.
std::wstring DefaultValue(const std::wstring& key) {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

class ImgConvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_dll = LoadLibraryW(QXIMGCNV_PATH);
        ASSERT_NE(m_dll, nullptr);
        m_canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_dll, "DllCanUnloadNow")));
        ASSERT_TRUE(m_canUnload);
    }
    void TearDown() override {
        // Must come before FreeLibrary, since it calls an export of the DLL. It also runs after a
        // failed test, so no entry is left pointing at the test's file.
        if (m_dll) Unregister();
        CoUninitialize();
        if (m_dll) FreeLibrary(m_dll);
    }

    // The loaded converter's own exports, as regsvr32 calls them.
    HRESULT Register() const { return Call(vrk::ServerCall::kRegister); }
    HRESULT Unregister() const { return Call(vrk::ServerCall::kUnregister); }
    HRESULT Call(vrk::ServerCall call) const {
        // A missing export gives E_NOTIMPL, so the checks for S_OK fail instead of the test
        // crashing.
        return vrk::callServerExport(m_dll, call).value_or(E_NOTIMPL);
    }

    HMODULE m_dll = nullptr;
    HRESULT(WINAPI* m_canUnload)() = nullptr;
};

TEST_F(ImgConvTest, RegistersItsProgIdAndClassWithThisFileAsInprocServer) {
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(DefaultValue(std::wstring(kProgId) + L"\\CLSID"),
              L"{9FF2B320-62F2-42E6-930A-6F93B6322AD7}");
    const std::wstring server =
        DefaultValue(L"CLSID\\{9FF2B320-62F2-42E6-930A-6F93B6322AD7}\\InprocServer32");
    wchar_t loaded[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(m_dll, loaded, MAX_PATH), 0u);
    // Compared without regard to case, because Windows may spell the same path differently.
    EXPECT_EQ(lstrcmpiW(server.c_str(), loaded), 0) << std::string(server.begin(), server.end());
}

TEST_F(ImgConvTest, CreatedByProgIdServesItsInterfaceThroughTheTypeLibrary) {
    ASSERT_EQ(Register(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QXImageRaw));

    ComPtr<IQXImageRaw> converter;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXImageRaw,
                               reinterpret_cast<void**>(converter.put())),
              S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(converter->GetTypeInfo(0, 0, info.put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"IQXImageRaw");
    SysFreeString(name);
    // Released first, so that this object no longer keeps the server in use when COM is asked to
    // drop unused ones. The fixture's own LoadLibraryW reference still holds the DLL in memory.
    converter = {};
    CoFreeUnusedLibraries();
}

TEST_F(ImgConvTest, ObjectsKeepTheModuleLoaded) {
    ComPtr<IUnknown> object;
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(m_dll, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_QXImageRaw, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.put())),
              S_OK);
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.put())),
        S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    object = {};
    // The factory is still held here, so S_OK also shows that a factory alone does not keep the
    // module in use; only the created object did.
    EXPECT_EQ(m_canUnload(), S_OK);
    IClassFactory* none = nullptr;
    EXPECT_EQ(getClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ImgConvTest, UnregisteringRemovesProgIdAndClass) {
    ASSERT_EQ(Register(), S_OK);
    ASSERT_EQ(Unregister(), S_OK);
    CLSID clsid{};
    EXPECT_NE(CLSIDFromProgID(kProgId, &clsid), S_OK);
    EXPECT_EQ(DefaultValue(L"CLSID\\{9FF2B320-62F2-42E6-930A-6F93B6322AD7}\\InprocServer32"), L"");
    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(Unregister(), S_OK);
}

TEST_F(ImgConvTest, CarriesAFileVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(QXIMGCNV_PATH, &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(QXIMGCNV_PATH, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major and the low word the minor number, so the two fields together
    // read 1.2.0.4. fixed points into block, which must stay alive until both are checked.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000004u);
}

}  // namespace
