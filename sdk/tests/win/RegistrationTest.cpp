/*
 * Checks what registering the COM server with regsvr32 leaves in the registry, and how the DLL's
 * own exports behave. The tables of class, program and interface ids drive both the single checks
 * and serverState, which joins all the keys concerned into one text so that whole states can be
 * compared. The registry is shared by the whole machine, so the tests that unregister the server
 * or register it from elsewhere end by registering the usual DLL again. The module test goes round
 * the registry: it loads the DLL and calls its exports directly.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "SdkTestSupport.h"
#include "platform/atl/Registrar.h"

namespace vrk::sdk::test {
namespace {

// Lies under HKEY_LOCAL_MACHINE, unlike the other keys here, and is the one key expected to
// outlast unregistering.
const wchar_t kEventSource[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel Photo Printer M380";
// This path and the next are relative to HKEY_CLASSES_ROOT.
const wchar_t kAppIdKey[] = L"AppID\\{4BFC58ED-7ACB-464D-A4EB-4D11AF6EE228}";
const wchar_t kLibIdKey[] = L"TypeLib\\{65523591-4083-4EDE-A6DF-433218599368}";

struct Coclass {
    const wchar_t* clsid;
    // The program id without its version; the tests add ".1" for the versioned one, so
    // TWPM380.Printer goes with TWPM380.Printer.1.
    const wchar_t* stem;
    const wchar_t* description;
};
const Coclass kCoclasses[] = {
    {L"{73DAC88D-4A34-477F-B789-04D6CC3377EF}", L"TWPM380.Printer", L"Printer Class"},
    {L"{198E3DF1-A2C3-4964-B9DE-3D69D18DB222}", L"TWPM380.QWP", L"QWP Class"},
    {L"{20DDF8D1-86B8-4CA1-BDCE-07519B52685C}", L"TWPM380.LexantoBuilder", L"LexantoBuilder Class"},
    {L"{DD8702CE-12BD-49AE-A96F-DD20B5115683}", L"TWPM380.Utilities", L"Utilities Class"},
};
const wchar_t* const kInterfaces[] = {
    L"{C3DBCC9C-6BC7-4B6D-A34F-B3640C550172}", L"{34BD97C5-0A1F-44A4-8986-4EE4031AF91B}",
    L"{9E1E223F-F3EC-4B8A-B660-B6D41CF1C3B7}", L"{F79B25C8-35BA-4F6C-9CEE-DFD8A4208F1A}",
    L"{C1FE81D8-6E1F-43E6-B3C3-40CCB298AAB0}"};

// Everything registration writes, as one text.
std::string serverState() {
    // The order of the snapshots is fixed, so equal registry contents give equal texts and a plain
    // string comparison is enough.
    std::string state = registrySnapshot(HKEY_CLASSES_ROOT, kAppIdKey) +
                        registrySnapshot(HKEY_CLASSES_ROOT, kLibIdKey) +
                        registrySnapshot(HKEY_LOCAL_MACHINE, kEventSource);
    for (const auto& c : kCoclasses) {
        state += registrySnapshot(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + c.clsid);
        state += registrySnapshot(HKEY_CLASSES_ROOT, c.stem);
        state += registrySnapshot(HKEY_CLASSES_ROOT, std::wstring(c.stem) + L".1");
    }
    for (const auto* iid : kInterfaces) {
        state += registrySnapshot(HKEY_CLASSES_ROOT, std::wstring(L"Interface\\") + iid);
    }
    return state;
}

TEST(Registration, WritesTheServersKeys) {
    ASSERT_EQ(regsvr32(false), 0);
    const std::wstring module = dllPath();
    // A null value name reads the key's default value.
    EXPECT_EQ(readText(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), L"TWPM380.DLL");
    EXPECT_EQ(readText(HKEY_CLASSES_ROOT, kAppIdKey, L"AppID"),
              L"{4BFC58ED-7ACB-464D-A4EB-4D11AF6EE228}");
    for (const auto& c : kCoclasses) {
        SCOPED_TRACE(c.stem);
        const std::wstring stem = c.stem, versioned = stem + L".1";
        const std::wstring clsid = std::wstring(L"CLSID\\") + c.clsid;
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, versioned, nullptr), c.description);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, versioned + L"\\CLSID", nullptr), c.clsid);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, stem, nullptr), c.description);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, stem + L"\\CLSID", nullptr), c.clsid);
        // The program ids and the class id must lead to each other: the unversioned id names the
        // versioned one through CurVer, both name the class id, and the class key names both in
        // return.
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, stem + L"\\CurVer", nullptr), versioned);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid, nullptr), c.description);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid, L"AppID"),
                  L"{4BFC58ED-7ACB-464D-A4EB-4D11AF6EE228}");
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr), versioned);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid + L"\\VersionIndependentProgID", nullptr),
                  stem);
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, clsid + L"\\Programmable"));
        // Windows paths ignore case, so the registered path may differ from dllPath in case alone.
        EXPECT_EQ(
            _wcsicmp(readText(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr).c_str(),
                     module.c_str()),
            0);
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel"),
                  L"Apartment");
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr),
                  L"{65523591-4083-4EDE-A6DF-433218599368}");
    }
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, std::wstring(kLibIdKey) + L"\\1.0"));
    for (const auto* iid : kInterfaces) {
        // Marshalled by the type-library marshaller.
        EXPECT_EQ(readText(HKEY_CLASSES_ROOT,
                           std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32", nullptr),
                  L"{00020424-0000-0000-C000-000000000046}")
            << iid;
    }
    EXPECT_EQ(_wcsicmp(readText(HKEY_LOCAL_MACHINE, kEventSource, L"EventMessageFile").c_str(),
                       module.c_str()),
              0);
    // The size goes in as the room in the buffer; RRF_RT_REG_DWORD makes the read fail if the
    // value has another type.
    DWORD types = 0, size = sizeof(types);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kEventSource, L"TypesSupported", RRF_RT_REG_DWORD,
                           nullptr, &types, &size),
              ERROR_SUCCESS);
    // Errors (1), warnings (2) and information (4) together.
    EXPECT_EQ(types, 7u);
}

TEST(Registration, TwiceIsTheSameAndUnregisteringKeepsTheEventSource) {
    ASSERT_EQ(regsvr32(false), 0);
    // Something stale under a class key goes when the key is replaced whole.
    const std::wstring stale = std::wstring(L"CLSID\\") + kCoclasses[2].clsid + L"\\Stale";
    ASSERT_EQ(vrk::RegKey().create(HKEY_CLASSES_ROOT, stale), ERROR_SUCCESS);
    ASSERT_EQ(regsvr32(false), 0);
    // Taken after the stale key is gone, this is the state that the later registrations must
    // reproduce exactly.
    const std::string once = serverState();
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, stale));
    ASSERT_EQ(regsvr32(false), 0);
    EXPECT_EQ(serverState(), once);

    ASSERT_EQ(regsvr32(true), 0);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    // The parent key is shared with other programs, so unregistering may remove only this server's
    // entry below it.
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kLibIdKey));
    for (const auto& c : kCoclasses) {
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + c.clsid)) << c.stem;
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, c.stem));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::wstring(c.stem) + L".1"));
    }
    for (const auto* iid : kInterfaces) {
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::wstring(L"Interface\\") + iid)) << iid;
    }
    // Looks for a value name in the snapshot, so a key that was kept but emptied would fail as
    // well.
    EXPECT_NE(registrySnapshot(HKEY_LOCAL_MACHINE, kEventSource).find("TypesSupported"),
              std::string::npos);

    // The other tests use the server.
    ASSERT_EQ(regsvr32(false), 0);
    // Unregistering and registering again must lead back to the same text, the kept event source
    // included.
    EXPECT_EQ(serverState(), once);
}

// Lower-case narrow text of a path, as the registry snapshot writes it (the
// test's paths are ASCII).
std::string lowerNarrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(std::tolower(static_cast<int>(c)));
    return narrow;
}

// Registered again from another folder, every path the registration wrote names
// the new folder: class servers, type library, its help folder, event messages.
TEST(Registration, FromAnotherFolderMovesEveryRegisteredPath) {
    const std::wstring folder = besideThisProgram(L"moved-sdk");
    // The result is not checked because the folder may remain from an earlier run. The copy below
    // is the real check, and its FALSE lets it overwrite a DLL left there.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring moved = folder + L"\\TWPM380.dll";
    ASSERT_TRUE(CopyFileW(dllPath().c_str(), moved.c_str(), FALSE));
    // Registering the usual DLL first puts the old paths in place, so the second registration has
    // something to replace.
    ASSERT_EQ(regsvr32(false), 0);
    ASSERT_EQ(regsvr32(false, moved), 0);

    auto inFolder = [&](const std::wstring& path) {
        // Compares only the first folder.size() characters, without regard to case, so both the
        // folder itself, as HELPDIR may hold it, and a file inside it pass.
        return _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
    };
    const std::wstring version = std::wstring(kLibIdKey) + L"\\1.0";
    const std::wstring paths[] = {
        readText(HKEY_CLASSES_ROOT, version + L"\\0\\win64", nullptr),
        readText(HKEY_CLASSES_ROOT, version + L"\\HELPDIR", nullptr),
        readText(HKEY_LOCAL_MACHINE, kEventSource, L"EventMessageFile"),
    };
    for (const std::wstring& path : paths) EXPECT_TRUE(inFolder(path)) << lowerNarrow(path);
    for (const auto& c : kCoclasses) {
        const std::wstring server = readText(
            HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + c.clsid + L"\\InprocServer32", nullptr);
        EXPECT_TRUE(inFolder(server)) << lowerNarrow(server);
    }
    // No value anywhere in the library's or the classes' keys names the old folder.
    const std::string state = serverState();
    std::string stateLower = state;
    // The cast to unsigned char matters: std::tower is undefined for negative values, which a
    // plain char outside ASCII can have.
    for (char& c : stateLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searches for the old DLL's full path, not its folder: the new folder lies beside this
    // program too, so the old folder's name is also the start of the new paths. The text is
    // printed in its original case on failure.
    EXPECT_EQ(stateLower.find(lowerNarrow(dllPath())), std::string::npos) << state;

    // The other tests use the server beside the program.
    ASSERT_EQ(regsvr32(false), 0);
}

TEST(Module, ClassObjectsAndUnloading) {
    // The unload answers below count what is alive in this process, so no other object of this DLL
    // may be held while the test runs.
    HMODULE dll = LoadLibraryW(dllPath().c_str());
    ASSERT_NE(dll, nullptr);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(WINAPI*)();
    // Exports are fetched by ordinal, so the numbers are part of what is tested: 1 answers whether
    // the DLL can unload, 2 hands out class objects and 3 must be DllRegisterServer.
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(2))));
    auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(1))));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")),
              reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(3))));

    vrk::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_LexantoBuilder, IID_IClassFactory, factory.putVoid()), S_OK);
    // A class factory that is merely held does not keep the DLL loaded; a live object or a server
    // lock does, as the next steps show one at a time.
    EXPECT_EQ(canUnloadNow(), S_OK);
    vrk::ComPtr<ILexantoBuilder> builder;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ILexantoBuilder, builder.putVoid()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    builder.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    // With the builder released, the lock is the only thing that can change the answer here.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);

    vrk::ComPtr<IClassFactory> none;
    // An interface id serves as a class id that the server does not offer.
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, none.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // The factory's code lives in the DLL, so it must be released before FreeLibrary; left to the
    // end of the scope, its release would call into unloaded code.
    factory.reset();
    FreeLibrary(dll);
}

}  // namespace
}  // namespace vrk::sdk::test
