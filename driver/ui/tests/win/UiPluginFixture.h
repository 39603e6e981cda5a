// The plug-in loaded by the UI harness, with the option keywords of an 8x10
// glossy printer; helpers to read and drive the pages' controls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "driver/render/OemDevMode.h"
#include "platform/unidrv/UiHarness.h"
#include "vrk/win/TextConversion.h"

namespace uitest {

using qxrender::OemDevMode;
using qxrender::OemHole;
using unidrv::UiPluginHarness;

// {ABCE80D7-9F46-11D1-882A-00C04FB961EC}
inline constexpr GUID CLSID_OEMUI = {
    0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The path comes back without a trailing backslash, so callers add the separator before a file
// name. The size passed is in bytes, hence sizeof and not MAX_PATH.
inline std::wstring PreviewFolder() {
    wchar_t directory[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory),
                               sizeof directory, &needed);
    return std::wstring(directory) + L"\\3";
}

// Binary mode keeps the ini's "\r\n" and the pixel bytes as given. The temporary stream closes at
// the end of the statement, so the file is complete when the function returns.
inline void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary).write(bytes.data(), bytes.size());
}

// A 2 x 2 24-bit BMP of one grey.
inline std::string GreyBmp() {
    // 54 bytes of headers (14 + 40), then two rows. A row is 2 pixels x 3 bytes = 6, padded to a
    // multiple of four: 8. That makes 16 bytes of pixels and a file of 70.
    std::string file(54 + 16, '\0');
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<uint32_t>(file.size()));
    put(10, 54);
    put(14, 40);
    put(18, 2);
    put(22, 2);
    file[26] = 1;
    file[28] = 24;
    for (size_t row = 0; row < 2; ++row) {
        // Bytes 6 and 7 of each row are the padding and stay zero.
        for (size_t i = 0; i < 6; ++i) file[54 + row * 8 + i] = static_cast<char>(100);
    }
    return file;
}

// The preview the Adjust Color page shows, installed where the page looks for it.
inline void InstallGreyPreview() {
    const std::wstring folder = PreviewFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteFile(folder + L"\\sample.bmp", GreyBmp());
    WriteFile(folder + L"\\QXM410.ini", "[Image Preview]\r\nFile=sample.bmp\r\n");
}

class UiPluginTest : public ::testing::Test {
  protected:
    UiPluginTest() : harness(vrk::widen(QXM410_UI_PATH).c_str(), CLSID_OEMUI) {}
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(harness.check());
        harness.options()["PaperSize"] = "8x10";
        harness.options()["RibbonType"] = "Glossy";
    }
    // A reference into the harness's own buffer, not a copy: what the plug-in writes to the
    // private DEVMODE shows here at once.
    OemDevMode& devMode() {
        return *reinterpret_cast<OemDevMode*>(harness.privateDevMode().data());
    }
    static std::wstring Text(HWND window, int id) {
        wchar_t text[512] = {};
        GetDlgItemTextW(window, id, text, 512);
        return text;
    }
    // Sends what the control itself would send its parent: id in the low word, notification code
    // in the high word, control handle in lParam.
    static void Command(HWND page, int id, WORD code) {
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    UiPluginHarness harness;
};

}  // namespace uitest
