// The About page of the document sheet and the Printer Calibration page of the
// device sheet, which starts the calibration utility for the printer.

#include <vector>

#include "driver/ui/UiSettings.h"
#include "driver/ui/win/PropPages.h"
#include "driver/ui/win/resource.h"
#include "vrk/win/Owners.h"
// After windows.h, which the headers above bring.
#include <shellapi.h>
#include <shlobj.h>

namespace qxui {

namespace {

// The format's first "%s" replaced by the text; texts are never formats.
std::wstring FormatWithText(const std::wstring& format, const std::wstring& text) {
    // The text is spliced in and not passed through a printf call, so a percent sign in it has no
    // effect. With "Version %s" and "2.1", at is 8 and the rest resumes at 10, past the two
    // characters of the marker.
    const size_t at = format.find(L"%s");
    if (at == std::wstring::npos) return format;
    return format.substr(0, at) + text + format.substr(at + 2);
}

// The module's FileVersion, or "? ? ? ? ?"; at most characters - 1 of it.
std::wstring GetModuleFileVersion(HMODULE module, size_t characters) {
    // Set first so that every early return below gives the placeholder.
    std::wstring version = L"? ? ? ? ?";
    wchar_t path[260] = {};
    if (GetModuleFileNameW(module, path, 260) == 0) return version;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return version;
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return version;
    WORD* translation = nullptr;
    UINT length = 0;
    // The block lists pairs of language and code page, and the first pair is used. The length is
    // in bytes, so fewer than four means there is not even one pair to read.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 2 * sizeof(WORD)) {
        return version;
    }
    wchar_t query[64];
    // The pair names the string table in hexadecimal: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904B0\FileVersion".
    swprintf(query, 64, L"\\StringFileInfo\\%04X%04X\\FileVersion", translation[0], translation[1]);
    wchar_t* value = nullptr;
    if (VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length) &&
        value != nullptr && length > 0 && value[0] != L'\0') {
        // value points into block, so the text is copied before block goes away. wcsnlen stops at
        // the terminator but never reads beyond the reported length.
        version.assign(value, wcsnlen(value, length));
        if (characters > 0 && version.size() > characters - 1) version.resize(characters - 1);
    }
    return version;
}

// "FirstFound" when the printer cannot tell; empty when it is not UTF-8.
std::wstring ReadSerialNumber(const std::wstring& printerName) {
    // Zeroed, and one byte is held back from the query below, so the text stays terminated even
    // when the answer fills all 259 bytes offered.
    char serial[260] = {};
    bool read = false;
    // Administer access is tried first, then plain use for accounts that may only print. A failed
    // open and a failed query both lead on to the next access; the first answer ends the loop.
    for (DWORD access : {PRINTER_ACCESS_ADMINISTER, PRINTER_ACCESS_USE}) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        vrk::PrinterHandle printer;
        if (!OpenPrinterW(const_cast<wchar_t*>(printerName.c_str()), printer.put(), &defaults)) {
            continue;
        }
        DWORD type = 0, needed = 0;
        if (GetPrinterDataW(printer.get(), const_cast<wchar_t*>(L"SerialNumber"), &type,
                            reinterpret_cast<BYTE*>(serial), sizeof serial - 1,
                            &needed) == ERROR_SUCCESS) {
            read = true;
            break;
        }
    }
    if (!read) return L"FirstFound";
    const int length = static_cast<int>(strnlen(serial, sizeof serial));
    if (length == 0) return {};
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so length units are always enough. A
    // two-byte character becomes one unit, which is why the string is cut to the converted count
    // afterwards.
    std::wstring wide(length, L'\0');
    const int converted =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, serial, length, wide.data(), length);
    if (converted <= 0) return {};
    wide.resize(converted);
    return wide;
}

// The first of the two program folders that holds the utility wins. An empty result means it is in
// neither, which the caller reports as file not found.
std::wstring CalibrationProgram() {
    for (int folder : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        wchar_t base[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, base))) continue;
        std::wstring program =
            std::wstring(base) + L"\\Ostrel\\Ostrel Calvarion Utility\\Calvarion\\Calvarion.exe";
        if (GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES) return program;
    }
    return {};
}

void LaunchCalibrationUtility(HWND page) {
    const DevicePageData* data = PageDataOf<DevicePageData>(page);
    if (data == nullptr) return;
    const std::wstring parameters =
        CalibrationParameters(data->printerName, ReadSerialNumber(data->printerName));
    const std::wstring program = CalibrationProgram();
    // Preset for the case that no program was found, so that case and a failed ShellExecuteW share
    // the message below.
    unsigned long code = ERROR_FILE_NOT_FOUND;
    if (!program.empty()) {
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
            nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
        // ShellExecuteW does not return a real handle: values above 32 mean success, and smaller
        // ones are the error, such as 2 for a file not found or 5 for access denied.
        if (result > 32) return;
        code = static_cast<unsigned long>(result);
    }
    // Id 0 means there is no detail for this code; the marker in the message is then replaced by
    // nothing.
    const unsigned detailId = CalibrationFailureDetailId(code);
    const std::wstring detail = detailId != 0 ? LoadText(detailId) : std::wstring();
    const std::wstring message = FormatWithText(LoadText(IDS_CALIBRATION_FAILED), detail);
    MessageBoxW(page, message.c_str(), LoadText(IDS_CALIBRATION_CAPTION).c_str(), MB_ICONERROR);
}

// Each text is cut before it reaches its control. The version gives at most 15 characters and the
// format at most 47 including its "%s", so the joined line has at most 60 and the limit of 127
// does not touch it.
void InitAboutPage(HWND page, DocumentPageData&) {
    SetDlgItemTextW(page, IDC_PRODUCT_NAME, LoadText(IDS_PRODUCT_NAME).substr(0, 127).c_str());
    const std::wstring text = FormatWithText(LoadText(IDS_DRIVER_VERSION).substr(0, 47),
                                             GetModuleFileVersion(g_module, 16));
    SetDlgItemTextW(page, IDC_VERSION_TEXT, text.substr(0, 127).c_str());
}

}  // namespace

// The page only fills in two texts when it opens. It names no paint, command or scroll handler and
// leaves the remaining messages to DocumentPageProc.
INT_PTR CALLBACK AboutPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static constexpr DocumentPageBehaviour kAbout{
        .slot = kSlotAbout, .applyClearsChanged = false, .init = InitAboutPage};
    return DocumentPageProc(kAbout, page, message, wParam, lParam);
}

namespace {

INT_PTR CalibrationPageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // WM_INITDIALOG is the message that brings the page's data in lParam. The later
            // messages get it back with PageDataOf, so it has to be attached here first.
            AttachPageData<DevicePageData>(page, lParam);
            return TRUE;
        case WM_NOTIFY: {
            auto* data = PageDataOf<DevicePageData>(page);
            const auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (data == nullptr || header == nullptr) return FALSE;
            if (header->code == PSN_SETACTIVE) {
                data->pageWindow = page;
                return TRUE;
            }
            if (header->code == PSN_KILLACTIVE) {
                // A dialog procedure hands its answer to a notification over in DWLP_MSGRESULT;
                // its return value only says that the message was handled. FALSE lets the user
                // leave the page.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, FALSE);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND:
            // The low word is the control's id. Commands from other controls are reported as
            // handled too, without any action.
            if (LOWORD(wParam) == IDC_LAUNCH_CALIBRATION) LaunchCalibrationUtility(page);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK CalibrationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return GuardedPageMessage("Printer Calibration", message, [&] {
        return CalibrationPageMessage(page, message, wParam, lParam);
    });
}

}  // namespace qxui
