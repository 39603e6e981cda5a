// The plug-in loaded by the UI harness, with the option keywords of an 8x10
// glossy printer; helpers to read and drive the pages' controls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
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

class UiPluginTest : public ::testing::Test {
  protected:
    UiPluginTest() : harness(vrk::widen(QXM410_UI_PATH).c_str(), CLSID_OEMUI) {}
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(harness.check());
        harness.options()["PaperSize"] = "8x10";
        harness.options()["RibbonType"] = "Glossy";
    }
    OemDevMode& devMode() {
        return *reinterpret_cast<OemDevMode*>(harness.privateDevMode().data());
    }
    static std::wstring Text(HWND window, int id) {
        wchar_t text[512] = {};
        GetDlgItemTextW(window, id, text, 512);
        return text;
    }
    static void Command(HWND page, int id, WORD code) {
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    UiPluginHarness harness;
};

}  // namespace uitest
