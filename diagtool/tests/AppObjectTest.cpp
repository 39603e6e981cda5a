// The program's application object looked up in processes that may not have it:
// this test process has none of its own, so each case brings the one it needs.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <stdexcept>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/TabPageTestHost.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "pages/PrintingPage.h"
#include "resource.h"

namespace {

enum class AppKind { kNone, kPlainFramework, kProgram };

std::unique_ptr<CWinApp> MakeApp(AppKind kind) {
    switch (kind) {
        case AppKind::kNone:
            return nullptr;
        case AppKind::kPlainFramework:
            return std::make_unique<CWinApp>(L"AppObjectTest");
        case AppKind::kProgram:
            return std::make_unique<CTallwindDiagToolApp>();
    }
    return nullptr;
}

TEST(DiagAppLookup, FindsOnlyTheProgramsOwnApplicationObject) {
    struct Case {
        AppKind kind;
        const char* what;
        bool found;
    };
    for (const Case c : {Case{AppKind::kNone, "no application object", false},
                         Case{AppKind::kPlainFramework, "another application object", false},
                         Case{AppKind::kProgram, "the program's", true}}) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<CWinApp> app = MakeApp(c.kind);
        ASSERT_EQ(AfxGetApp(), app.get());
        if (c.found) {
            EXPECT_EQ(FindDiagApp(), app.get());
            EXPECT_EQ(&DiagApp(), app.get());
        } else {
            EXPECT_EQ(FindDiagApp(), nullptr);
            EXPECT_THROW(DiagApp(), std::logic_error);
        }
    }
}

TEST(DiagAppLookup, SettingsFallBackToTheCallersOwnOnlyWithoutTheProgram) {
    UserPreferences own;
    own.Copies = L"own";
    {
        const CWinApp other(L"AppObjectTest");
        EXPECT_EQ(&DiagPreferences(own), &own);
    }
    CTallwindDiagToolApp program;
    program.SetCopies(L"3");
    UserPreferences& settings = DiagPreferences(own);
    EXPECT_NE(&settings, &own);
    EXPECT_EQ(settings.Copies.str(), L"3");
}

// Service pages created beside a framework application object that is not the
// program's, as a page test creates them: each page is made, and the Printing
// page keeps what it is given to itself.
TEST(PagesWithoutTheProgramsApp, AreCreatedWithSettingsOfTheirOwn) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const CWinApp app(L"AppObjectTest");
    TabPageTestHost host;
    ASSERT_TRUE(host.Create());
    ASSERT_TRUE(host.tab.CreatePages(&host));
    host.tab.EnterServiceMode();
    for (int id = 0; id < kTabPageCount; ++id) {
        SCOPED_TRACE(id);
        const CTabDialog* page = host.tab.GetPage(id);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(::IsWindow(page->GetSafeHwnd()));
    }

    auto* printing = dynamic_cast<CPrintingTab*>(host.tab.GetPage(kPrintingPage));
    ASSERT_NE(printing, nullptr);
    HWND page = printing->GetSafeHwnd();
    const auto clicked = [page](int id) {
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page, id)));
    };
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_PT_COLLATE), BST_UNCHECKED);
    ::CheckDlgButton(page, IDC_PT_COLLATE, BST_CHECKED);
    clicked(IDC_PT_COLLATE);
    // The box is cleared behind the page's back; choosing a list shows the
    // setting again, which the click kept in the page's own settings.
    ::CheckDlgButton(page, IDC_PT_COLLATE, BST_UNCHECKED);
    clicked(IDC_PT_JOB_FILES);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_PT_COLLATE), BST_CHECKED);
    EXPECT_EQ(FindDiagApp(), nullptr);

    host.tab.LeaveServiceMode();
    host.DestroyWindow();
    diagtest::PumpMessages();
}

}  // namespace
