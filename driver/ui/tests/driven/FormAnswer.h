// The spooler's answer to the user-interface plug-in's question for a form: the
// Packages page reads a custom paper size from the form the DEVMODE names, with
// GetFormW, and the harness plays no spooler that holds forms. The test answers
// that one call in the plug-in's own import of it, with a form of the size it
// sets, as a spooler would for a form the user added.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace uidriven {

class FormAnswer {
  public:
    // Answers the plug-in's GetFormW from now on, for as long as the module stays
    // loaded.
    static bool Install(HMODULE plugin) {
        auto* base = reinterpret_cast<BYTE*>(plugin);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
        for (; d->Name != 0; ++d) {
            if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "winspool.drv") != 0) {
                continue;
            }
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* calls = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++calls) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetFormW") != 0) {
                    continue;
                }
                DWORD old = 0;
                if (!VirtualProtect(&calls->u1.Function, sizeof calls->u1.Function, PAGE_READWRITE,
                                    &old)) {
                    return false;
                }
                calls->u1.Function = reinterpret_cast<ULONG_PTR>(&Answer);
                VirtualProtect(&calls->u1.Function, sizeof calls->u1.Function, old, &old);
                return true;
            }
        }
        return false;
    }

    // The form "Custom" of w x h dots at 300 dpi: its size and imageable area in
    // thousandths of a millimetre, rounded up so that the dots come back whole.
    // The imageable area lies the margin in from each edge (a printer area); 0 x 0
    // dots: no form of that name, which the spooler cannot read.
    static void Set(int32_t widthDots, int32_t heightDots, int32_t marginDots = 0) {
        Width() = static_cast<LONG>((int64_t{widthDots} * 25400 + 299) / 300);
        Height() = static_cast<LONG>((int64_t{heightDots} * 25400 + 299) / 300);
        Margin() = static_cast<LONG>(int64_t{marginDots} * 25400 / 300);
    }
    static constexpr const wchar_t* kName = L"Custom";

  private:
    static LONG& Width() {
        static LONG width = 0;
        return width;
    }
    static LONG& Height() {
        static LONG height = 0;
        return height;
    }
    static LONG& Margin() {
        static LONG margin = 0;
        return margin;
    }

    static BOOL WINAPI Answer(HANDLE, LPWSTR name, DWORD level, LPBYTE form, DWORD size,
                              LPDWORD needed) {
        const DWORD bytes = sizeof(FORM_INFO_1W) + sizeof(wchar_t) * 8;
        if (needed != nullptr) *needed = bytes;
        if (level != 1 || name == nullptr || std::wcscmp(name, kName) != 0 || Width() == 0) {
            SetLastError(ERROR_INVALID_FORM_NAME);
            return FALSE;
        }
        if (form == nullptr || size < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* info = reinterpret_cast<FORM_INFO_1W*>(form);
        auto* text = reinterpret_cast<wchar_t*>(form + sizeof(FORM_INFO_1W));
        std::wcscpy(text, kName);
        info->Flags = FORM_USER;
        info->pName = text;
        info->Size = {Width(), Height()};
        info->ImageableArea = {Margin(), Margin(), Width() - Margin(), Height() - Margin()};
        return TRUE;
    }
};

}  // namespace uidriven
