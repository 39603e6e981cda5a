// The installed-media query as it runs inside the spooler: the plug-in's spooler
// imports (printer data, GetPrinterW, OpenPrinterW, the spooler's own
// RevertToPrinterSelf and ImpersonatePrinterClient) and its host-process check
// are redirected to a fake spooler, so the plug-in takes this test program for
// spoolsv.exe and asks the fake for "MMCurrent" as it would ask the spooler.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/ui/tests/win/UiPluginFixture.h"
#include "platform/spooler/SpoolerHarness.h"

namespace uitest {
namespace {

// Two made-up handle values that nothing dereferences. They differ so that the fake can tell the
// handle the caller hands to the plug-in from the one OpenPrinterW gives out, and can refuse a
// call made on the wrong one.
HANDLE const kCallerHandle = reinterpret_cast<HANDLE>(0x1001);
HANDLE const kSpoolerHandle = reinterpret_cast<HANDLE>(0x2002);
constexpr wchar_t kPrinter[] = L"Ostrel M410";

// The spooler as the plug-in's imports see it.
struct FakeSpooler {
    // The redirected functions are static and get no instance, so they find the running case's
    // state here. It must point to a live fake before the plug-in is called, as they use it
    // without a null check.
    static FakeSpooler* active;

    // What the printer data hold and how the spooler answers.
    std::optional<BYTE> mmLast;
    // 0 plays the monitor giving no answer: the read still succeeds and delivers one byte of 0, so
    // the plug-in has to judge the value itself.
    BYTE mmCurrent = 0;  // what the language monitor answers
    DWORD deleteResult = ERROR_SUCCESS;
    bool revertFails = false;
    bool impersonateFails = false;

    // What the plug-in did.
    int openHandles = 0;
    // Only successful switches are counted, so reverts above impersonations means that the thread
    // is running as the spooler at that moment.
    int reverts = 0;
    int impersonations = 0;
    bool currentRead = false;
    bool openedAsSpooler = false;

    static BOOL WINAPI OpenPrinterW(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW) {
        if (name == nullptr || std::wcscmp(name, kPrinter) != 0 || handle == nullptr) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        ++active->openHandles;
        // After one revert and no impersonation yet, 1 > 0 gives true; an open made before the
        // revert gives 0 > 0, false. Each open overwrites the flag, so it tells of the last one.
        active->openedAsSpooler = active->reverts > active->impersonations;
        *handle = kSpoolerHandle;
        return TRUE;
    }
    static BOOL WINAPI ClosePrinter(HANDLE handle) {
        if (handle != kSpoolerHandle) return FALSE;
        --active->openHandles;
        return TRUE;
    }
    static BOOL WINAPI GetPrinterW(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size,
                                   LPDWORD needed) {
        // The size counts the name's terminating null: 12 characters, 24 bytes, on top of the
        // structure. It is reported before any check, so a first call with a null buffer learns
        // what to allocate.
        const DWORD required = sizeof(PRINTER_INFO_4W) + sizeof kPrinter;
        *needed = required;
        if (handle != kCallerHandle || level != 4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (buffer == nullptr || size < required) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer);
        auto* name = reinterpret_cast<wchar_t*>(buffer + sizeof(PRINTER_INFO_4W));
        // The name goes right behind the structure in the caller's own buffer, and the structure
        // points to it there, so it lives as long as that buffer.
        std::memcpy(name, kPrinter, sizeof kPrinter);
        *info = PRINTER_INFO_4W{name, nullptr, 0};
        return TRUE;
    }
    static DWORD WINAPI DeletePrinterDataW(HANDLE handle, LPWSTR name) {
        if (handle != kSpoolerHandle || std::wcscmp(name, L"MMCurrent") != 0) {
            return ERROR_INVALID_PARAMETER;
        }
        // Nothing is removed from the fake: mmCurrent stands for what a fresh query yields, and a
        // later read returns it whatever this result was. The currentRead flag then shows whether
        // the plug-in went on to read after a refusal.
        return active->deleteResult;
    }
    static DWORD WINAPI GetPrinterDataW(HANDLE handle, LPWSTR name, LPDWORD type, LPBYTE data,
                                        DWORD size, LPDWORD needed) {
        if (handle != kSpoolerHandle && handle != kCallerHandle) return ERROR_INVALID_HANDLE;
        std::optional<BYTE> value;
        // MMLast can be read through either handle, MMCurrent only through the opened one. Asking
        // for MMCurrent on the caller's handle ends in ERROR_FILE_NOT_FOUND and leaves currentRead
        // false.
        if (std::wcscmp(name, L"MMLast") == 0) {
            value = active->mmLast;
        } else if (std::wcscmp(name, L"MMCurrent") == 0 && handle == kSpoolerHandle) {
            active->currentRead = true;
            value = active->mmCurrent;
        }
        if (!value) return ERROR_FILE_NOT_FOUND;
        if (type != nullptr) *type = REG_BINARY;
        if (needed != nullptr) *needed = 1;
        // Type and needed size are already filled in here, so a call that only asks for the size
        // gets both along with this error.
        if (data == nullptr || size < 1) return ERROR_MORE_DATA;
        *data = *value;
        return ERROR_SUCCESS;
    }
    static DWORD WINAPI SetPrinterDataW(HANDLE handle, LPWSTR name, DWORD type, LPBYTE data,
                                        DWORD size) {
        // Only a single REG_BINARY byte for MMLast, written through the opened handle, is
        // accepted. Any other write leaves mmLast as it was, which the tests notice when they
        // compare it afterwards.
        if (handle != kSpoolerHandle || std::wcscmp(name, L"MMLast") != 0 || type != REG_BINARY ||
            size != 1) {
            return ERROR_INVALID_PARAMETER;
        }
        active->mmLast = *data;
        return ERROR_SUCCESS;
    }

    // The spooler's own identity switches, found through GetProcAddress.
    static HANDLE WINAPI RevertToPrinterSelf() {
        if (active->revertFails) return nullptr;
        ++active->reverts;
        // An arbitrary non-null token. ImpersonatePrinterClient accepts no other value, so the
        // plug-in must hand back exactly what it received here.
        return reinterpret_cast<HANDLE>(0x7070);
    }
    static BOOL WINAPI ImpersonatePrinterClient(HANDLE token) {
        if (token != reinterpret_cast<HANDLE>(0x7070) || active->impersonateFails) return FALSE;
        ++active->impersonations;
        return TRUE;
    }
    static FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
        // Names, not ordinals (which are below 0x10000).
        const bool byName = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF;
        if (byName && std::strcmp(name, "RevertToPrinterSelf") == 0) {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RevertToPrinterSelf));
        }
        if (byName && std::strcmp(name, "ImpersonatePrinterClient") == 0) {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ImpersonatePrinterClient));
        }
        // The leading :: is needed: without it the name means this member, which would call itself
        // without end.
        return ::GetProcAddress(module, name);
    }

    // The host process: this program passes for the spooler's.
    static BOOL WINAPI EnumProcessModules(HANDLE, HMODULE* modules, DWORD size, LPDWORD needed) {
        if (size >= sizeof(HMODULE)) modules[0] = GetModuleHandleW(nullptr);
        *needed = sizeof(HMODULE);
        return TRUE;
    }
    static DWORD WINAPI GetModuleBaseNameW(HANDLE, HMODULE, LPWSTR name, DWORD size) {
        const wchar_t host[] = L"spoolsv.exe";
        // The size is in characters: 12 are needed with the null, and the length returned is 11,
        // without it.
        if (size < std::size(host)) return 0;
        std::wmemcpy(name, host, std::size(host));
        return DWORD(std::size(host) - 1);
    }
};

FakeSpooler* FakeSpooler::active = nullptr;

// The fakes all have different signatures; deducing each one lets them share a map of plain
// pointers.
template <typename Function>
void* entry(Function function) {
    return reinterpret_cast<void*>(function);
}

// The plug-in's imports redirected for the test's life, then put back.
class RedirectedImports {
  public:
    explicit RedirectedImports(HMODULE module) : m_module(module) {
        redirect("winspool.drv", {{"OpenPrinterW", entry(&FakeSpooler::OpenPrinterW)},
                                  {"ClosePrinter", entry(&FakeSpooler::ClosePrinter)},
                                  {"GetPrinterW", entry(&FakeSpooler::GetPrinterW)},
                                  {"DeletePrinterDataW", entry(&FakeSpooler::DeletePrinterDataW)},
                                  {"GetPrinterDataW", entry(&FakeSpooler::GetPrinterDataW)},
                                  {"SetPrinterDataW", entry(&FakeSpooler::SetPrinterDataW)}});
        // The process queries are replaced under their K32 names, by which kernel32.dll exports
        // them.
        redirect("kernel32.dll",
                 {{"GetProcAddress", entry(&FakeSpooler::GetProcAddress)},
                  {"K32EnumProcessModules", entry(&FakeSpooler::EnumProcessModules)},
                  {"K32GetModuleBaseNameW", entry(&FakeSpooler::GetModuleBaseNameW)}});
    }
    // Each DLL's saved pointers go back through the same call that replaced them. The module must
    // still be loaded by then, as m_module is a bare handle that holds no reference.
    ~RedirectedImports() {
        for (const auto& [dll, originals] : m_originals) {
            spooler::redirectImports(m_module, dll.c_str(), originals);
        }
    }
    // A copy would put the imports back at its own end, while the first object's test still relies
    // on the fakes.
    RedirectedImports(const RedirectedImports&) = delete;
    RedirectedImports& operator=(const RedirectedImports&) = delete;
    size_t count() const { return m_count; }

  private:
    void redirect(const std::string& dll, const std::map<std::string, void*>& functions) {
        // Indexing creates the DLL's entry, which receives the original pointers for the
        // destructor. The replaced imports are added up over both DLLs.
        m_count += spooler::redirectImports(m_module, dll.c_str(), functions, &m_originals[dll]);
    }
    HMODULE m_module;
    std::map<std::string, std::map<std::string, void*>> m_originals;
    size_t m_count = 0;
};

class MediaQueryTest : public UiPluginTest {
  protected:
    // Asks with the caller's handle, as the printer's name must then be found through GetPrinterW.
    // The size passed is in bytes, and the zeroed buffer reads as an empty string if nothing is
    // written.
    std::wstring profile() {
        wchar_t buffer[260] = {};
        ULONG size = sizeof buffer;
        FLONG flags = 0;
        const HRESULT result =
            harness.plugin()->QueryColorProfile(kCallerHandle, harness.uiObject(), nullptr, nullptr,
                                                QCP_DEVICEPROFILE, buffer, &size, &flags);
        EXPECT_EQ(result, S_OK);
        return buffer;
    }
};

TEST_F(MediaQueryTest, TheInstalledMediaIsAskedOfThePortAndKeptAsTheLastSeen) {
    RedirectedImports imports(GetModuleHandleW(L"QXM410_ui.dll"));
    // Six winspool.drv functions and three of kernel32.dll. The test stops here if one was not
    // replaced, since that call would reach the real system instead of the fake.
    ASSERT_EQ(imports.count(), 9u);
    const std::wstring glossy = L"Ostrel M410 Printer Glossy.icm";
    const std::wstring normal = L"QPro M410 Normal Saturation v2.icm";
    struct Case {
        const char* what;
        std::optional<BYTE> mmLast;  // before
        BYTE mmCurrent;
        DWORD deleteResult;
        bool revertFails;
        bool impersonateFails;
        bool currentRead;
        std::optional<BYTE> mmLastAfter;
        std::wstring profile;
    };
    // Where the answer must not be used, the last seen is 1 and the monitor would say 2: a plug-in
    // that read it anyway would return the normal profile and store 2, so both comparisons would
    // fail.
    const Case cases[] = {
        {"family 1 answered", std::nullopt, 1, ERROR_SUCCESS, false, false, true, 1, glossy},
        {"family 2 answered", BYTE{1}, 2, ERROR_SUCCESS, false, false, true, 2, normal},
        {"no cached value to delete", BYTE{2}, 1, ERROR_FILE_NOT_FOUND, false, false, true, 1,
         glossy},
        {"no answer: the last seen is kept", BYTE{1}, 0, ERROR_SUCCESS, false, false, true, 1,
         glossy},
        {"no answer and none seen", std::nullopt, 0, ERROR_SUCCESS, false, false, true,
         std::nullopt, normal},
        {"delete refused: the last seen is used", BYTE{1}, 2, ERROR_ACCESS_DENIED, false, false,
         false, 1, glossy},
        {"no spooler identity", BYTE{1}, 2, ERROR_SUCCESS, true, false, false, 1, glossy},
        {"caller's identity not restored", BYTE{1}, 2, ERROR_SUCCESS, false, true, false, 1,
         glossy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case starts the counters and flags from zero, so no case sees what
        // an earlier one did.
        FakeSpooler fake;
        fake.mmLast = c.mmLast;
        fake.mmCurrent = c.mmCurrent;
        fake.deleteResult = c.deleteResult;
        fake.revertFails = c.revertFails;
        fake.impersonateFails = c.impersonateFails;
        FakeSpooler::active = &fake;
        EXPECT_EQ(profile(), c.profile);
        FakeSpooler::active = nullptr;
        EXPECT_EQ(fake.currentRead, c.currentRead);
        EXPECT_EQ(fake.mmLast, c.mmLastAfter);
        // Every handle opened as the spooler is closed again.
        EXPECT_EQ(fake.openHandles, 0);
        // With the revert failing, reverts stays 0 and the flag cannot become true. When only the
        // way back fails, the open has already happened as the spooler, so the check still holds.
        if (!c.revertFails) {
            EXPECT_TRUE(fake.openedAsSpooler);
        }
    }
}

TEST_F(MediaQueryTest, AMatteRibbonTakesTheMatteProfileWhateverIsInstalled) {
    RedirectedImports imports(GetModuleHandleW(L"QXM410_ui.dll"));
    harness.options()["RibbonType"] = "Matte";
    FakeSpooler fake;
    // Family 1 alone would give the glossy profile, so a matte result can only come from the
    // ribbon option.
    fake.mmCurrent = 1;
    FakeSpooler::active = &fake;
    EXPECT_EQ(profile(), L"Ostrel M410 Printer Matte.icm");
    FakeSpooler::active = nullptr;
    // The fake began with no last seen value, so the 1 shows that the media was still queried and
    // stored although the ribbon decided the profile.
    EXPECT_EQ(fake.mmLast, std::optional<BYTE>{1});
}

}  // namespace
}  // namespace uitest
