// What the program's application object hands on: its settings and folder reach
// the main dialog and, through the dialog as their host, the pages. A page in a
// test's host takes the host's settings instead, whatever application object the
// process has. This test process has none of its own; each case brings the one it
// needs.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/TallwindDiagTool.h"
#include "diagtool/tests/MessagePump.h"
#include "diagtool/tests/support/TabPageTestHost.h"
#include "main/TallwindDiagToolDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "pages/PrintingPage.h"
#include "resource.h"

namespace {

TEST(AppObject, HandsTheMainDialogItsOwnSettingsAndTheFolderItWasGiven) {
    CTallwindDiagToolApp app;
    app.SetAppPath(CString(L"C:\\Program Files\\Ostrel"));
    app.SetCopies(L"3");
    CTallwindDiagToolDlg dialog(app);
    TabPageHost& host = dialog;

    EXPECT_EQ(&host.GetSettings(), &app.Prefs());
    EXPECT_EQ(host.GetSettings().Copies.str(), L"3");
    EXPECT_EQ(host.GetProgramFolder().str(), L"C:\\Program Files\\Ostrel");
    // What a page changes there is what the program saves at its end.
    host.GetSettings().ClearHistoryOptions = 5;
    EXPECT_EQ(app.GetClearHistoryOptions(), 5u);
    // Another folder is another set of settings to load and save: the host follows.
    app.SetAppPath(CString(L"D:\\elsewhere"));
    EXPECT_EQ(host.GetProgramFolder().str(), L"D:\\elsewhere");
}

// The service pages made beside an application object that is not the program's,
// as a page test makes them: each page is made, and the Printing page keeps what
// it is given in the host's settings, where the test can read it.
TEST(PagesInATestHost, KeepWhatTheyAreGivenInTheHostsSettings) {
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
    EXPECT_EQ(host.settings.Collate, 1);
    // The box is cleared behind the page's back; choosing a list shows the
    // setting again, as the host keeps it.
    ::CheckDlgButton(page, IDC_PT_COLLATE, BST_UNCHECKED);
    clicked(IDC_PT_JOB_FILES);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_PT_COLLATE), BST_CHECKED);
    host.settings.Collate = 0;
    clicked(IDC_PT_IMAGE_FILES);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_PT_COLLATE), BST_UNCHECKED);

    host.tab.LeaveServiceMode();
    host.DestroyWindow();
    diagtest::PumpMessages();
}

// Pages cannot do without a host: a tab control whose owner is none makes none.
TEST(PagesInATestHost, AreNotMadeForAnOwnerThatIsNoHost) {
    const CWinApp app(L"AppObjectTest");
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), L"owner", WS_OVERLAPPEDWINDOW,
                               CRect(0, 0, 400, 300), nullptr, 0));
    CTallwindDiagToolTabCtrl tab;
    HWND tabWindow = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD, 0, 0, 300, 200,
                                     owner.GetSafeHwnd(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(tabWindow && tab.SubclassWindow(tabWindow));
    EXPECT_FALSE(tab.CreatePages(&owner));
    for (int id = 0; id < kTabPageCount; ++id) EXPECT_EQ(tab.GetPage(id), nullptr) << id;
    owner.DestroyWindow();
    diagtest::PumpMessages();
}

}  // namespace
