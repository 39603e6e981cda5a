// The user-interface plug-in loaded as the Unidrv core loads it, its pages shown
// in a property sheet (these tests need a display), controls set as a user would
// and the DEVMODE and reported results checked.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "driver/ui/tests/win/UiPluginFixture.h"
#include "driver/ui/win/resource.h"
// After windows.h, which the headers above bring.
#include <shlobj.h>

namespace {

using namespace uitest;

using unidrv::UiPluginHarness;

// A second harness asks the same module for a class id it does not serve; check() hands back the
// error of that attempt. The fixture's own harness, made with CLSID_OEMUI, answers the remaining
// queries.
TEST_F(UiPluginTest, ClassIdAndInterfaces) {
    UiPluginHarness other(vrk::widen(QXM410_UI_PATH).c_str(), IID_IPrintOemUni);
    EXPECT_EQ(other.check(), CLASS_E_CLASSNOTAVAILABLE);

    void* object = nullptr;
    EXPECT_EQ(harness.plugin()->QueryInterface(IID_IPrintOemUni, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A successful QueryInterface adds a reference, which the Release below gives back; without it
    // the plug-in object would outlive the harness's own references.
    ASSERT_HRESULT_SUCCEEDED(harness.plugin()->QueryInterface(IID_IPrintOemUI, &object));
    static_cast<IUnknown*>(object)->Release();

    IPrintOemUI* ui = harness.plugin();
    EXPECT_EQ(ui->DevQueryPrintEx(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ui->UpgradePrinter(1, nullptr), E_NOTIMPL);
    EXPECT_EQ(ui->UpdateExternalFonts(nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ui->DriverEvent(1, 3, nullptr, 0), S_OK);
    // No such printer: the serial-number query fails quietly.
    wchar_t name[] = L"No Such Printer";
    EXPECT_EQ(ui->PrinterEvent(name, PRINTER_EVENT_INITIALIZE, 0, 0), S_OK);
}

// Each row is one call with a four-byte buffer behind it. A size of 2 is too small for the
// signature, so the call fails but still reports the 4 bytes needed.
TEST_F(UiPluginTest, GetInfo) {
    const struct {
        DWORD mode;
        DWORD size;
        HRESULT result;
        DWORD needed;
        DWORD error;  // last error on failure
        DWORD value;  // on success
    } cases[] = {
        {OEMGI_GETSIGNATURE, 4, S_OK, 4, 0, qxrender::kOemSignature},
        {OEMGI_GETVERSION, 4, S_OK, 4, 0, 1},
        {OEMGI_GETSIGNATURE, 2, E_FAIL, 4, ERROR_INSUFFICIENT_BUFFER, 0},
        {OEMGI_GETPUBLISHERINFO, 4, E_FAIL, 0, ERROR_NOT_SUPPORTED, 0},
        {OEMGI_GETINTERFACEVERSION, 4, E_FAIL, 77, ERROR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        DWORD buffer = 0;
        // 77 is a marker. The OEMGI_GETINTERFACEVERSION row expects it back, which shows that an
        // unknown mode leaves the count alone, while the OEMGI_GETPUBLISHERINFO row expects it
        // overwritten with 0.
        DWORD needed = 77;
        SetLastError(0);
        EXPECT_EQ(harness.plugin()->GetInfo(c.mode, &buffer, c.size, &needed), c.result) << c.mode;
        EXPECT_EQ(needed, c.needed) << c.mode;
        if (FAILED(c.result)) {
            EXPECT_EQ(GetLastError(), c.error) << c.mode;
        } else {
            EXPECT_EQ(buffer, c.value) << c.mode;
        }
    }
    SetLastError(0);
    EXPECT_EQ(harness.plugin()->GetInfo(OEMGI_GETSIGNATURE, nullptr, 4, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

// CommonUIProp is called twice for the document sheet, as the driver does: first without an item
// array to learn how many items the plug-in adds, then with room for them to have them filled in.
// The same param serves both calls and later the callback, so its pointers must stay valid to the
// end of the test.
TEST_F(UiPluginTest, ScalingItemAndDriverItems) {
    IPrintOemUI* ui = harness.plugin();
    OEMCUIPPARAM param{};
    param.cbSize = sizeof param;
    param.poemuiobj = harness.uiObject();
    param.hOEMHeap = harness.heap();
    param.pPublicDM = &harness.publicDevMode();
    param.pOEMDM = harness.privateDevMode().data();
    // The printer's property sheet gets no item from the plug-in; only the document sheet gets
    // one.
    EXPECT_EQ(ui->CommonUIProp(OEMCUIP_PRNPROP, &param), S_OK);
    EXPECT_EQ(param.cOEMOptItems, 0u);
    SetLastError(0);
    EXPECT_EQ(ui->CommonUIProp(7, &param), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    // pOEMOptItems is still null here from the zero initialisation, which makes this the counting
    // call.
    ASSERT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, &param), S_OK);
    ASSERT_EQ(param.cOEMOptItems, 1u);

    // The driver's own items: colour, an ICM method list of three, an ICM intent.
    OPTPARAM colorParams[2] = {}, methodParams[3] = {};
    OPTTYPE colorType{}, methodType{};
    colorType.Count = 2;
    colorType.pOptParam = colorParams;
    methodType.Count = 3;
    methodType.pOptParam = methodParams;
    OPTITEM driverItems[3] = {};
    wchar_t colorName[] = L"Color";
    driverItems[0].DMPubID = DMPUB_COLOR;
    driverItems[0].pName = colorName;
    // The flags, the name and the option lists start in the state the plug-in has to change; an
    // item that began as zeros would pass the checks below without any work done.
    driverItems[0].Flags = OPTIF_CHANGED;
    driverItems[0].pOptType = &colorType;
    driverItems[1].DMPubID = DMPUB_ICMMETHOD;
    driverItems[1].pOptType = &methodType;
    driverItems[1].Flags = OPTIF_DISABLED;
    driverItems[2].DMPubID = DMPUB_ICMINTENT;
    driverItems[2].Flags = OPTIF_DISABLED;
    OPTITEM ours{};
    // A value the plug-in has to replace with DMPUB_SCALE.
    ours.DMPubID = 99;
    param.pDrvOptItems = driverItems;
    param.cDrvOptItems = 3;
    param.pOEMOptItems = &ours;
    ASSERT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, &param), S_OK);

    EXPECT_EQ(ours.cbSize, sizeof(OPTITEM));
    EXPECT_EQ(ours.Level, 2);
    EXPECT_EQ(ours.Flags, DWORD{OPTIF_COLLAPSE});
    ASSERT_NE(ours.pName, nullptr);
    EXPECT_STREQ(ours.pName, L"Scaling");
    // The selection starts at the scale in the DEVMODE, 100 percent. For an up-down item the
    // second option parameter holds the range: IconID carries the lower limit, 10, and lParam the
    // upper, 400.
    EXPECT_EQ(ours.Sel, 100);
    EXPECT_EQ(ours.DMPubID, DMPUB_SCALE);
    ASSERT_NE(ours.pOptType, nullptr);
    EXPECT_EQ(ours.pOptType->Type, TVOT_UDARROW);
    ASSERT_EQ(ours.pOptType->Count, 2);
    EXPECT_STREQ(static_cast<const wchar_t*>(ours.pOptType->pOptParam[0].pData), L"%");
    EXPECT_EQ(ours.pOptType->pOptParam[1].IconID, 10u);
    EXPECT_EQ(ours.pOptType->pOptParam[1].lParam, 400);

    // The colour item is taken out of the user's sight altogether: item and both options hidden,
    // name removed and the changed flag cleared.
    EXPECT_TRUE(driverItems[0].Flags & OPTIF_HIDE);
    EXPECT_TRUE(driverItems[0].Flags & OPTIF_EXT_HIDE);
    EXPECT_FALSE(driverItems[0].Flags & OPTIF_CHANGED);
    EXPECT_EQ(driverItems[0].pName, nullptr);
    EXPECT_TRUE(colorParams[0].Flags & OPTPF_HIDE);
    EXPECT_TRUE(colorParams[1].Flags & OPTPF_HIDE);
    // Of the three ICM methods the last is hidden and the second stays on offer. The method and
    // intent items themselves lose OPTIF_DISABLED, so the user can set them.
    EXPECT_FALSE(methodParams[1].Flags & OPTPF_HIDE);
    EXPECT_TRUE(methodParams[2].Flags & OPTPF_HIDE);
    EXPECT_FALSE(driverItems[1].Flags & OPTIF_DISABLED);
    EXPECT_FALSE(driverItems[2].Flags & OPTIF_DISABLED);

    ASSERT_NE(param.OEMCUIPCallback, nullptr);
    // Stands for the user choosing 250 percent. The callback finds the item through
    // param.pOEMOptItems and on APPLYNOW writes the value to both the private scale and the public
    // dmScale, which have to agree.
    ours.Sel = 250;
    CPSUICBPARAM callback{};
    callback.cbSize = sizeof callback;
    callback.Reason = CPSUICB_REASON_APPLYNOW;
    EXPECT_EQ(param.OEMCUIPCallback(&callback, &param), CPSUICB_ACTION_NONE);
    EXPECT_EQ(devMode().scale, 250);
    EXPECT_EQ(harness.publicDevMode().dmScale, 250);
}

TEST_F(UiPluginTest, ColorProfileOutsideTheSpooler) {
    IPrintOemUI* ui = harness.plugin();
    wchar_t buffer[260] = {};
    ULONG size = sizeof buffer;
    FLONG flags = 0;
    // Only the device profile is offered. A request for the source profile fails and leaves the
    // caller's size as it was.
    EXPECT_EQ(ui->QueryColorProfile(nullptr, harness.uiObject(), nullptr, nullptr,
                                    QCP_SOURCEPROFILE, buffer, &size, &flags),
              E_FAIL);
    EXPECT_EQ(size, sizeof buffer);

    const struct {
        const char* ribbon;
        const wchar_t* profile;
    } cases[] = {{"Glossy", L"QPro M410 Normal Saturation v2.icm"},
                 {"Matte", L"Ostrel M410 Printer Matte.icm"},
                 {"Satin", L"QPro M410 Normal Saturation v2.icm"}};
    for (const auto& c : cases) {
        // The ribbon option alone picks the profile: Matte has its own, and Satin shares the one
        // of Glossy.
        harness.options()["RibbonType"] = c.ribbon;
        // Size query: no buffer and a size of 0. The answer is in bytes and counts the terminator,
        // so the Matte name of 29 characters needs (29 + 1) x 2 = 60.
        ULONG needed = 0;
        SetLastError(0);
        // No printer to ask: no last media family either.
        EXPECT_EQ(ui->QueryColorProfile(nullptr, harness.uiObject(), nullptr, nullptr,
                                        QCP_DEVICEPROFILE, nullptr, &needed, &flags),
                  E_FAIL);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
        EXPECT_EQ(needed, (std::wcslen(c.profile) + 1) * sizeof(wchar_t)) << c.ribbon;
        // The size goes in as the room available and comes out as the bytes used, so it must be
        // set again for each ribbon; otherwise the next call would be offered only the length of
        // the previous name.
        size = sizeof buffer;
        flags = 0;
        ASSERT_EQ(ui->QueryColorProfile(nullptr, harness.uiObject(), nullptr, nullptr,
                                        QCP_DEVICEPROFILE, buffer, &size, &flags),
                  S_OK);
        EXPECT_STREQ(buffer, c.profile);
        EXPECT_EQ(size, needed);
        // QCP_PROFILEDISK tells the caller that the buffer holds a file name and not the profile's
        // data.
        EXPECT_EQ(flags, FLONG{QCP_PROFILEDISK});
    }
}

TEST_F(UiPluginTest, SheetHandlersRefuseBadInfo) {
    SetLastError(0);
    EXPECT_EQ(harness.plugin()->DocumentPropertySheets(nullptr, 0), E_FAIL);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    // Not PROPSHEETUI_INFO_VERSION, so the handler must refuse the structure before it acts on the
    // reason. The version is put right below and the same structure is then accepted.
    info.Version = 0x200;
    EXPECT_EQ(harness.plugin()->DevicePropertySheets(&info, 0), E_FAIL);

    info.Version = PROPSHEETUI_INFO_VERSION;
    info.Reason = PROPSHEETUI_REASON_SET_RESULT;
    SETRESULT_INFO result{};
    result.cbSize = sizeof result;
    result.Result = CPSUI_RESTARTWINDOWS;
    // For SET_RESULT the lParam points to a SETRESULT_INFO, whose result the handler passes on in
    // info.Result; here that is the request to restart Windows.
    EXPECT_EQ(harness.plugin()->DocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&result)),
              S_OK);
    EXPECT_EQ(info.Result, ULONG_PTR{CPSUI_RESTARTWINDOWS});
}

TEST_F(UiPluginTest, DocumentSheetAppliesForTheVisitedPage) {
    ASSERT_TRUE(harness.openDocumentSheet());
    EXPECT_EQ(harness.pageCount(), 3u);
    EXPECT_EQ(harness.sheetTitle(), L"*** OEM UI Page ***");
    // Three pages exist but only the first is visited. Applying must therefore report exactly one
    // result, and it must carry that page's handle.
    ASSERT_NE(harness.selectPage(0), nullptr);
    ASSERT_TRUE(harness.apply());
    ASSERT_EQ(harness.results().size(), 1u);
    EXPECT_EQ(harness.results()[0].first, harness.pageHandle(0));
    EXPECT_EQ(harness.results()[0].second, CPSUI_OK);
}

TEST_F(UiPluginTest, AboutShowsProductAndVersion) {
    ASSERT_TRUE(harness.openDocumentSheet());
    HWND about = harness.selectPage(2);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Text(about, IDC_PRODUCT_NAME), L"Ostrel PROFESSIONAL M410 Digital Photo Printer");
    // The number is read at run time from the FileVersion of the plug-in module, so this line has
    // to change together with the version resource.
    EXPECT_EQ(Text(about, IDC_VERSION_TEXT), L"Printer Driver Version  2.1.0.2");
}

}  // namespace
