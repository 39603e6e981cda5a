// Every dialog template of the program and of its language library, made into a
// real dialog with its own font: the text of each static and button, measured as
// the control draws it (DrawText with DT_CALCRECT), fits inside the control. A
// label that wraps onto a line the control has no room for loses its words and
// its mnemonic without anyone noticing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/TestApp.h"
#include "resource.h"
#include "vrk/tests/support/win/WindowQueries.h"
#include "vrk/win/Owners.h"

namespace {

using vrk::testsupport::Narrow;
using vrk::testsupport::WindowText;

INT_PTR CALLBACK InertDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TemplateName(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
}

// The dialog templates of a module, by name or number.
std::vector<std::wstring> DialogTemplates(HMODULE module) {
    std::vector<std::wstring> names;
    EnumResourceNamesW(
        module, RT_DIALOG,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
            reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(TemplateName(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    return names;
}

LPCWSTR ResourceName(const std::wstring& name) {
    return name.find_first_not_of(L"0123456789") == std::wstring::npos
               ? MAKEINTRESOURCEW(std::stoul(name))
               : name.c_str();
}

// The space the control's text takes as the control draws it, and the room it has.
struct Measure {
    SIZE needed;
    SIZE room;
};

// Static, button or nothing to measure (an empty text, a row of blanks, a picture).
bool MeasureControl(HWND control, Measure& measure) {
    const std::wstring kind = ClassOf(control);
    const std::wstring text = WindowText(control);
    if (text.find_first_not_of(L' ') == std::wstring::npos) return false;
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    RECT client{};
    GetClientRect(control, &client);
    UINT format = DT_CALCRECT | DT_EXPANDTABS;
    LONG inset = 0;
    if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_SIMPLE &&
            type != SS_LEFTNOWORDWRAP)
            return false;
        format |= (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) ? DT_SINGLELINE : DT_WORDBREAK;
        if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        format |= (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
        const bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                         type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE;
        if (type == BS_GROUPBOX) {
            // The caption sits in the frame's top line, indented from both ends.
            inset = 2 * GetSystemMetrics(SM_CXEDGE) + 8;
        } else if (box && !(style & BS_PUSHLIKE)) {
            // The box and the gap before the text.
            inset = GetSystemMetrics(SM_CXMENUCHECK) + 4;
        } else {
            // Inside the raised frame of a push button.
            inset = 2 * GetSystemMetrics(SM_CXEDGE);
        }
    } else {
        return false;
    }
    const LONG roomWidth = client.right - inset;
    RECT needed{0, 0, roomWidth, 0};
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, format);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    measure.needed = {needed.right - needed.left, needed.bottom - needed.top};
    // A group box's text stands in its top edge and has only its width to fit.
    const bool frame =
        _wcsicmp(kind.c_str(), L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX;
    measure.room = {roomWidth, frame ? measure.needed.cy : client.bottom};
    return true;
}

class LabelFitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(diagtest::InitFramework());
        // The classes the templates name: the main dialog's own, and the grid's.
        ASSERT_TRUE(theApp.RegisterWindowClass());
        WNDCLASSW grid{};
        if (!GetClassInfoW(GetModuleHandleW(nullptr), L"MFCGridCtrl", &grid)) {
            grid.lpfnWndProc = DefWindowProcW;
            grid.hInstance = GetModuleHandleW(nullptr);
            grid.lpszClassName = L"MFCGridCtrl";
            ASSERT_NE(RegisterClassW(&grid), 0);
        }
    }

    // What does not fit, one line per control, in every template of the module.
    static std::vector<std::string> Misfits(HMODULE module, const char* moduleName) {
        std::vector<std::string> misfits;
        const std::vector<std::wstring> templates = DialogTemplates(module);
        EXPECT_GT(templates.size(), 10u) << moduleName;
        HWND parent = CreateWindowExW(0, L"#32770", L"parent", WS_POPUP, 0, 0, 1200, 900, nullptr,
                                      nullptr, nullptr, nullptr);
        for (const std::wstring& name : templates) {
            HRSRC found = FindResourceW(module, ResourceName(name), RT_DIALOG);
            HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
            const auto* dialogTemplate =
                loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
            HWND dialog = dialogTemplate ? CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                                                      dialogTemplate, parent,
                                                                      InertDialogProc, 0)
                                         : nullptr;
            if (!dialog) {
                misfits.push_back(std::string(moduleName) + " dialog " + Narrow(name) +
                                  ": cannot be made");
                continue;
            }
            for (HWND control = GetWindow(dialog, GW_CHILD); control;
                 control = GetWindow(control, GW_HWNDNEXT)) {
                Measure measure{};
                if (!MeasureControl(control, measure)) continue;
                if (measure.needed.cx <= measure.room.cx && measure.needed.cy <= measure.room.cy)
                    continue;
                misfits.push_back(
                    std::string(moduleName) + " dialog " + Narrow(name) + " control " +
                    std::to_string(GetDlgCtrlID(control)) + " \"" + Narrow(WindowText(control)) +
                    "\" needs " + std::to_string(measure.needed.cx) + "x" +
                    std::to_string(measure.needed.cy) + ", has " + std::to_string(measure.room.cx) +
                    "x" + std::to_string(measure.room.cy));
            }
            DestroyWindow(dialog);
        }
        DestroyWindow(parent);
        return misfits;
    }
};

TEST_F(LabelFitTest, EveryStaticAndButtonTextFitsItsControl) {
    vrk::UniqueModule language(LoadLibraryExW(
        DIAG_LANGUAGE_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(language) << "the language library " << Narrow(DIAG_LANGUAGE_LIBRARY);
    struct Module {
        HMODULE handle;
        const char* name;
    };
    for (const Module module : {Module{GetModuleHandleW(nullptr), "program"},
                                Module{language.get(), "language library"}}) {
        SCOPED_TRACE(module.name);
        const std::vector<std::string> misfits = Misfits(module.handle, module.name);
        std::string list;
        for (const std::string& misfit : misfits) list += "\n  " + misfit;
        EXPECT_TRUE(misfits.empty()) << list;
    }
}

// On the Tests page each row of buttons sits under its column labels: every label
// stands above the button of its column and spans part of it.
TEST_F(LabelFitTest, TestsPageColumnLabelsStandOverTheirButtons) {
    HWND parent = CreateWindowExW(0, L"#32770", L"parent", WS_POPUP, 0, 0, 1200, 900, nullptr,
                                  nullptr, nullptr, nullptr);
    HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TESTS_TAB),
                                   parent, InertDialogProc, 0);
    ASSERT_NE(page, nullptr);
    struct Column {
        int label;
        int button;
    };
    // Heat Normal and High, fan On and Off, paper Rev and Fwd, power LED On and Off.
    for (const Column c :
         {Column{1139, 1050}, Column{1141, 1146}, Column{1149, 1147}, Column{1190, 1148},
          Column{1156, 1160}, Column{1157, 1162}, Column{1191, 1174}, Column{1192, 1175}}) {
        SCOPED_TRACE(c.label);
        RECT label{};
        RECT button{};
        ASSERT_TRUE(GetWindowRect(GetDlgItem(page, c.label), &label));
        ASSERT_TRUE(GetWindowRect(GetDlgItem(page, c.button), &button));
        EXPECT_LE(label.bottom, button.top);
        EXPECT_LT(label.left, button.right);
        EXPECT_GT(label.right, button.left);
        EXPECT_GE(label.left, button.left);
    }
    DestroyWindow(page);
    DestroyWindow(parent);
}

}  // namespace
