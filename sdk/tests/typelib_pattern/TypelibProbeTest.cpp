/*
 * Exercises the probe server the way real clients reach it: the suite registers the DLL once, then
 * each test goes through the registry. One creates the object by ProgID and calls it by vtable and
 * by IDispatch, one loads the registered type library, and one runs a script client in another
 * process.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "TypelibProbe.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"

namespace {

// A null module means the running executable. The + 1 keeps the separator: "C:\t\a.exe" gives
// "C:\t\" plus the name.
std::wstring besideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

class TypelibPattern : public testing::Test {
  protected:
    // Must run before the tests, since they find the class and its library through the registry.
    static void SetUpTestSuite() {
        const vrk::UniqueModule dll(LoadLibraryW(besideThisProgram(L"TypelibProbe.dll").c_str()));
        ASSERT_TRUE(dll.valid());
        auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(dll.get(), "DllRegisterServer")));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(TypelibPattern, CreatedByProgIdAndCalledThroughVtableAndIDispatch) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"TypelibProbe.Probe", &clsid), S_OK);
    ASSERT_TRUE(IsEqualCLSID(clsid, CLSID_Probe));

    vrk::ComPtr<IProbe> probe;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe,
                               reinterpret_cast<void**>(probe.put())),
              S_OK);
    LONG sum = 0;
    ASSERT_EQ(probe->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    // Late binding goes through the embedded type library.
    vrk::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(probe->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put())), S_OK);
    wchar_t name[] = L"Add";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    // The type library, not the C++ code, gives Add this ID.
    EXPECT_EQ(id, 1);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[0]) = VT_I4;  // arguments are passed last-first
    V_I4(&args[0]) = 5;
    V_VT(&args[1]) = VT_I4;
    V_I4(&args[1]) = 7;
    // Two positional arguments and no named ones: a is 7 and b is 5, hence the 12 below.
    DISPPARAMS params = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               nullptr, nullptr),
              S_OK);
    // Add's sum pointer comes back as the call's result.
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 12);
}

TEST_F(TypelibPattern, RegisteredTypeLibraryDescribesTheInterface) {
    vrk::ComPtr<ITypeLib> typeLib;
    ASSERT_EQ(LoadRegTypeLib(LIBID_TypelibProbeLib, 1, 0, LOCALE_NEUTRAL, typeLib.put()), S_OK);
    vrk::ComPtr<ITypeInfo> info;
    ASSERT_EQ(typeLib->GetTypeInfoOfGuid(IID_IProbe, info.put()), S_OK);
    BSTR doc = nullptr;
    // MEMBERID_NIL asks for the interface's own description rather than a member's; the caller
    // frees the string.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(doc, L"Probe interface");
    SysFreeString(doc);
}

TEST_F(TypelibPattern, VBScriptClientCreatesByProgId) {
    // The quotes keep a script path with spaces in one argument.
    const vrk::UniqueHandle process = vrk::testsupport::startProcess(
        L"cscript.exe //nologo \"" + besideThisProgram(L"probe.vbs") + L"\"");
    ASSERT_TRUE(process.valid());
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    // A value other than zero, so a failed exit code query can't pass for success.
    DWORD exitCode = 99;
    GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
}

}  // namespace
