// The user-interface plug-in's COM object and class factory, its property sheet
// handlers, the Scaling item, the printer event and the colour-profile query.
#include <cstring>
#include <new>

#include "driver/render/OemDevMode.h"
#include "driver/render/win/OemClassFactory.h"
#include "driver/render/win/OemDevModeCall.h"
#include "driver/ui/UiSettings.h"
#include "driver/ui/win/PropPages.h"
#include "driver/ui/win/resource.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"
// After windows.h, which the headers above bring.
#include <psapi.h>

namespace qxui {

// Connects the printer driver's property sheets and print-time queries to this plug-in.
// DllGetClassObject hands out the factory for IOemUI, whose methods check their arguments and pass
// the work to the free functions above the class. Each sheet allocates one block at INIT, keeps it
// in UserData and gives it to its pages, so INIT has to come before the page messages and DESTROY
// ends the block. The document pages share DocumentPageProc, which calls each page's own hooks and
// reports Apply back to the sheet. The colour query goes another way: media family and ribbon type
// together choose a profile name.
HMODULE g_module = nullptr;

// {ABCE80D7-9F46-11D1-882A-00C04FB961EC}
constexpr GUID CLSID_OEMUI = {
    0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

namespace {

// DllCanUnloadNow answers S_OK only while both counts are zero. serverLocks is handed to the class
// factory, while liveObjects follows the constructor and destructor of IOemUI.
LONG serverLocks = 0;
LONG liveObjects = 0;

// The driver's own items on the common document page: the colour item is never
// shown, the ICM method list never offers a third method, and the ICM items
// stay enabled.
void AdjustDriverItems(OPTITEM* items, DWORD count, bool atBuild) {
    if (items == nullptr) return;
    bool icmMethodSeen = false;
    for (DWORD i = 0; i < count; ++i) {
        OPTITEM& item = items[i];
        if (item.DMPubID == DMPUB_COLOR) {
            // Dropping the changed mark along with hiding the item keeps an edit the user can no
            // longer see from being reported as pending.
            item.Flags = (item.Flags & ~OPTIF_CHANGED) | OPTIF_HIDE | OPTIF_EXT_HIDE;
            item.pName = nullptr;
            if (item.pOptType != nullptr && item.pOptType->pOptParam != nullptr) {
                // The loop stops at Count as well as at two, so an option type with a single entry
                // is not read past its end.
                for (int k = 0; k < 2 && k < item.pOptType->Count; ++k) {
                    item.pOptType->pOptParam[k].Flags |= OPTPF_HIDE;
                }
            }
        }
        // Hiding is done only when the items are built and only on the first ICM method item with
        // exactly three choices. Index 2 is the third choice; a list of another length is left
        // whole, since its last entry need not be the same one.
        if (atBuild && !icmMethodSeen && item.DMPubID == DMPUB_ICMMETHOD &&
            item.pOptType != nullptr && item.pOptType->Count == 3 &&
            item.pOptType->pOptParam != nullptr) {
            icmMethodSeen = true;
            item.pOptType->pOptParam[2].Flags |= OPTPF_HIDE;
        }
        // This runs at build and again from each ScalingCallback, so an item that was disabled in
        // between is enabled again.
        if (item.DMPubID == DMPUB_ICMMETHOD || item.DMPubID == DMPUB_ICMINTENT) {
            item.Flags &= ~OPTIF_DISABLED;
        }
    }
}

// A string of ours in the Unidrv heap, shrunk to its length; null when it
// cannot be loaded.
wchar_t* HeapString(HANDLE heap, UINT id) {
    constexpr SIZE_T kChars = 260;
    auto* text = static_cast<wchar_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kChars * sizeof(wchar_t)));
    if (text == nullptr) return nullptr;
    // LoadStringW returns the length without the terminator and cuts longer text to fit the 260
    // characters. Zero means that there is no such string, and the block is then given back before
    // returning null.
    const int length = LoadStringW(g_module, id, text, kChars);
    if (length <= 0) {
        HeapFree(heap, 0, text);
        return nullptr;
    }
    // Room for the terminator is kept: a string of 7 characters shrinks to 8 wchar_t, or 16 bytes.
    // If the shrink fails, the old block is still valid, so it is returned at its full size.
    void* shrunk = HeapReAlloc(heap, 0, text, (length + 1) * sizeof(wchar_t));
    return shrunk != nullptr ? static_cast<wchar_t*>(shrunk) : text;
}

// The scale reaches the DEVMODE only on APPLYNOW, when it is written to both the private and the
// public part so that the two agree. Item 0 is the one BuildScalingItem filled. For any other
// reason only the driver's items are adjusted again.
LONG APIENTRY ScalingCallback(PCPSUICBPARAM callback, POEMCUIPPARAM param) {
    if (callback != nullptr && param != nullptr && callback->Reason == CPSUICB_REASON_APPLYNOW &&
        param->pOEMOptItems != nullptr && param->cOEMOptItems > 0) {
        const LONG scale = param->pOEMOptItems[0].Sel;
        if (auto* oem = static_cast<qxrender::OemDevMode*>(param->pOEMDM)) {
            oem->scale = static_cast<int16_t>(scale);
        }
        if (param->pPublicDM != nullptr) param->pPublicDM->dmScale = static_cast<short>(scale);
    }
    if (param != nullptr) AdjustDriverItems(param->pDrvOptItems, param->cDrvOptItems, false);
    return CPSUICB_ACTION_NONE;
}

// Expects CommonUIProp to have zeroed the item and set its cbSize, and to have checked that there
// is at least one. All blocks come from the heap the driver passes in and nothing here frees them,
// not even on a false return: they belong to that heap.
bool BuildScalingItem(POEMCUIPPARAM param) {
    const HANDLE heap = param->hOEMHeap;
    OPTITEM& item = param->pOEMOptItems[0];
    item.Level = 2;
    item.Flags = OPTIF_COLLAPSE;
    item.pName = HeapString(heap, IDS_SCALING);
    auto* oem = static_cast<qxrender::OemDevMode*>(param->pOEMDM);
    // For an up-down control Sel is the number itself and not an index, so 100 stands for 100
    // percent when there is no private DEVMODE.
    item.Sel = oem != nullptr ? oem->scale : 100;
    item.DMPubID = DMPUB_SCALE;
    item.HelpIndex = 0;
    auto* type = static_cast<OPTTYPE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OPTTYPE)));
    auto* params = static_cast<OPTPARAM*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 2 * sizeof(OPTPARAM)));
    if (type == nullptr || params == nullptr) return false;
    type->cbSize = sizeof(OPTTYPE);
    type->Type = TVOT_UDARROW;
    type->Count = 2;
    type->pOptParam = params;
    params[0].cbSize = sizeof(OPTPARAM);
    params[0].pData = HeapString(heap, IDS_PERCENT);
    params[1].cbSize = sizeof(OPTPARAM);
    // An up-down control takes its limits from the second parameter: IconID is the lowest value
    // and lParam the highest. The scale therefore runs from 10 to 400, and IconID names no icon
    // here.
    params[1].IconID = 10;
    params[1].lParam = 400;
    item.pOptType = type;
    return true;
}

// The printer data query that makes the language monitor read the serial number
// from the printer; the answer itself is not needed here.
void QuerySerialNumber(PWSTR printerName) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    vrk::PrinterHandle printer;
    if (!OpenPrinterW(printerName, printer.put(), &defaults)) return;
    BYTE serial[260] = {};
    DWORD type = 0, needed = 0;
    // Status, type and data are all dropped. A failed query therefore has no effect on the printer
    // event, which still returns S_OK.
    GetPrinterDataW(printer.get(), const_cast<wchar_t*>(L"SerialNumber"), &type, serial,
                    sizeof serial, &needed);
}

// Opens the printer with the spooler's own rights, then takes the caller's
// identity back.
bool OpenPrinterAsSpooler(const wchar_t* name, vrk::PrinterHandle& printer,
                          PRINTER_DEFAULTSW* defaults) {
    // The module owner lives to the end of the function, so the two function pointers stay valid
    // through the switch and the return.
    const vrk::UniqueModule spoolss(LoadLibraryW(L"spoolss.dll"));
    using RevertFn = HANDLE(WINAPI*)();
    using ImpersonateFn = BOOL(WINAPI*)(HANDLE);
    const auto revert = vrk::moduleFunction<RevertFn>(spoolss.get(), "RevertToPrinterSelf");
    const auto impersonate =
        vrk::moduleFunction<ImpersonateFn>(spoolss.get(), "ImpersonatePrinterClient");
    // Both functions must be found before the identity is changed. With only the first at hand,
    // the thread could not get back to the caller's identity.
    if (revert == nullptr || impersonate == nullptr) return false;
    const HANDLE token = revert();
    if (token == nullptr) return false;
    wchar_t buffer[260] = {};
    bool opened = false;
    // The name is copied to a writable buffer that holds 259 characters and a terminator. A longer
    // name only skips the open; control still reaches the call below that restores the identity,
    // which is why there is no early return here.
    if (std::wcslen(name) < 260) {
        std::wcscpy(buffer, name);
        opened = OpenPrinterW(buffer, printer.put(), defaults) != FALSE;
    }
    // A handle opened with the spooler's rights must not outlive a failed return
    // to the caller's identity.
    if (!impersonate(token)) {
        printer.reset();
        return false;
    }
    return opened;
}

// Reads the byte that QueryInstalledMedia stored after its last successful query. The buffer is
// one byte, so a longer value fails with an error and counts as unknown, as a missing one does.
uint8_t ReadLastMediaFamily(HANDLE printer) {
    BYTE family = 0;
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(printer, const_cast<wchar_t*>(L"MMLast"), &type, &family, 1, &needed) !=
        ERROR_SUCCESS) {
        return kMediaFamilyUnknown;
    }
    return MediaFamilyOfByte(family);
}

// Asks for the media now in the printer: get the printer's name from the handle, open it again
// with administer access, drop the stored answer, query anew and remember a usable result. Any
// failed step gives kMediaFamilyUnknown, on which SelectColorProfile falls back to the remembered
// value.
uint8_t QueryInstalledMedia(HANDLE printer) {
    DWORD size = 0;
    // The first call only asks for the size and is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER. Another error, or a size of zero, leaves nothing to allocate for.
    if ((!GetPrinterW(printer, 4, nullptr, 0, &size) &&
         GetLastError() != ERROR_INSUFFICIENT_BUFFER) ||
        size == 0) {
        return kMediaFamilyUnknown;
    }
    std::vector<BYTE> info(size, 0);
    if (!GetPrinterW(printer, 4, info.data(), size, &size)) return kMediaFamilyUnknown;
    const auto* printerInfo = reinterpret_cast<const PRINTER_INFO_4W*>(info.data());
    if (printerInfo->pPrinterName == nullptr) return kMediaFamilyUnknown;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    vrk::PrinterHandle spooled;
    if (!OpenPrinterAsSpooler(printerInfo->pPrinterName, spooled, &defaults)) {
        return kMediaFamilyUnknown;
    }
    // A stored value would be returned as it is, so it has to go before the query for that query
    // to be a fresh one. ERROR_FILE_NOT_FOUND means that none was stored, which serves just as
    // well.
    const DWORD deleted = DeletePrinterDataW(spooled.get(), const_cast<wchar_t*>(L"MMCurrent"));
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return kMediaFamilyUnknown;
    BYTE value = 0;
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(spooled.get(), const_cast<wchar_t*>(L"MMCurrent"), &type, &value, 1,
                        &needed) != ERROR_SUCCESS) {
        return kMediaFamilyUnknown;
    }
    const uint8_t family = MediaFamilyOfByte(value);
    // The raw byte is stored, not the family, because ReadLastMediaFamily puts it through
    // MediaFamilyOfByte again. An unknown answer does not overwrite the last good one.
    if (family != kMediaFamilyUnknown) {
        SetPrinterDataW(spooled.get(), const_cast<wchar_t*>(L"MMLast"), REG_BINARY, &value, 1);
    }
    return family;
}

// Only the spooler can have the port's language monitor answer a fresh query.
bool HostIsSpooler() {
    HMODULE first = nullptr;
    DWORD needed = 0;
    // There is room for one handle only, and the call still succeeds when the process has more
    // modules. The first one listed is the executable, whose base name is what gets compared.
    if (!EnumProcessModules(GetCurrentProcess(), &first, sizeof first, &needed)) return false;
    wchar_t name[260] = {};
    if (GetModuleBaseNameW(GetCurrentProcess(), first, name, 260) == 0) return false;
    return std::wcscmp(name, L"spoolsv.exe") == 0;
}

// Works out the profile name first and deals with the caller's buffer after that. The usual two
// calls work: the first, with a null or short buffer, fails with ERROR_INSUFFICIENT_BUFFER but
// sets the size, and the second gets the name. Sizes are in bytes with the terminator, so a name
// of 12 characters needs 26. Since the name is chosen anew on each call, the size is checked anew
// as well.
HRESULT SelectColorProfile(POEMUIOBJ uiObject, void* buffer, ULONG* size, FLONG* flags,
                           HANDLE printer) {
    uint8_t family = kMediaFamilyUnknown;
    if (HostIsSpooler()) family = QueryInstalledMedia(printer);
    if (family == kMediaFamilyUnknown) family = ReadLastMediaFamily(printer);
    const bool matte = IsMatteRibbon(DriverSetting(uiObject, "RibbonType").c_str());
    const wchar_t* profile = ColorProfileName(matte, family);
    const ULONG needed = static_cast<ULONG>((std::wcslen(profile) + 1) * sizeof(wchar_t));
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return E_FAIL;
    }
    *size = needed;
    // Tells the caller that the buffer holds the name of a profile file and not the profile's own
    // data.
    if (flags != nullptr) *flags = QCP_PROFILEDISK;
    std::memcpy(buffer, profile, needed);
    return S_OK;
}

// Every reason but INIT is answered alike by both sheets; PageData is what INIT
// stored in UserData.
template <class PageData>
void AnswerCommonReason(PPROPSHEETUI_INFO info, LPARAM lParam) {
    switch (info->Reason) {
        case PROPSHEETUI_REASON_GET_INFO_HEADER:
            if (auto* header = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam)) {
                header->pTitle = const_cast<wchar_t*>(L"*** OEM UI Page ***");
            }
            info->Result = 1;
            break;
        case PROPSHEETUI_REASON_DESTROY:
            // PageData must be the type that Sheet allocated for this sheet, since UserData is
            // only a number. Clearing it afterwards means that a repeated DESTROY deletes a null
            // pointer, which does nothing.
            delete reinterpret_cast<PageData*>(info->UserData);
            info->UserData = 0;
            info->Result = 1;
            break;
        case PROPSHEETUI_REASON_SET_RESULT:
            // Passes a page's result on as the sheet's own. ReportApplied starts this by sending
            // CPSUI_OK through CPSFUNC_SET_RESULT.
            if (auto* result = reinterpret_cast<PSETRESULT_INFO>(lParam)) {
                info->Result = result->Result;
            }
            break;
        case PROPSHEETUI_REASON_GET_ICON:
            info->Result = 0;
            break;
        default:
            break;
    }
}

// Adds one page of ours; its dialog procedure finds the sheet's block in WM_INITDIALOG.
HANDLE AddPage(PPROPSHEETUI_INFO info, PROPSHEETPAGEW& page, WORD dialog, DLGPROC procedure,
               void* data) {
    page.dwSize = sizeof page;
    // The dialog templates are resources of this module, not of the process that shows the sheet,
    // so the page has to name the module.
    page.hInstance = g_module;
    page.pszTemplate = MAKEINTRESOURCEW(dialog);
    page.pfnDlgProc = procedure;
    page.lParam = reinterpret_cast<LPARAM>(data);
    return reinterpret_cast<HANDLE>(info->pfnComPropSheet(
        info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0));
}

// A sheet of ours: at INIT a new block that keeps the sheet's parameters and
// callback for its pages, which addPages adds; the block lives in UserData until
// DESTROY. Nothing is added when the block cannot be had.
template <class PageData, class AddPages>
HRESULT Sheet(PPROPSHEETUI_INFO info, LPARAM lParam, AddPages&& addPages) {
    if (info->Reason != PROPSHEETUI_REASON_INIT) {
        AnswerCommonReason<PageData>(info, lParam);
        return S_OK;
    }
    if (auto* data = new (std::nothrow) PageData) {
        // These fields are filled before addPages runs because the callbacks rely on them:
        // DeviceSheet takes the printer name from sheetParams.
        data->sheetParams = reinterpret_cast<OEMUIPSPARAM*>(info->lParamInit);
        data->sheetCallback = info->pfnComPropSheet;
        data->sheetHandle = info->hComPropSheet;
        addPages(*data);
        info->UserData = reinterpret_cast<ULONG_PTR>(data);
    }
    info->Result = 1;
    return S_OK;
}

HRESULT DocumentSheet(PPROPSHEETUI_INFO info, LPARAM lParam) {
    return Sheet<DocumentPageData>(info, lParam, [info](DocumentPageData& data) {
        // The row order is the order in which the pages are added, and it also picks the
        // PROPSHEETPAGE in data.pages. The slot is separate: it picks where the handle is kept,
        // and ReportApplied looks it up by the same slot. A new row needs the loop's bound raised
        // and room in both arrays.
        const struct {
            WORD dialog;
            DLGPROC procedure;
            int slot;
        } table[] = {{IDD_PACKAGES, PackagesPageProc, kSlotPackages},
                     {IDD_ADJUST_COLOR, AdjustColorPageProc, kSlotAdjustColor},
                     {IDD_ABOUT, AboutPageProc, kSlotAbout}};
        for (int i = 0; i < 3; ++i) {
            data.pageHandles[table[i].slot] =
                AddPage(info, data.pages[i], table[i].dialog, table[i].procedure, &data);
        }
    });
}

HRESULT DeviceSheet(PPROPSHEETUI_INFO info, LPARAM lParam) {
    return Sheet<DevicePageData>(info, lParam, [info](DevicePageData& data) {
        if (data.sheetParams != nullptr && data.sheetParams->pPrinterName != nullptr) {
            data.printerName = data.sheetParams->pPrinterName;
        }
        data.pageHandle = AddPage(info, data.page, IDD_CALIBRATION, CalibrationPageProc, &data);
    });
}

bool SheetInfoValid(PPROPSHEETUI_INFO info) {
    if (info == nullptr || info->Version != PROPSHEETUI_INFO_VERSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Traces what a plug-in method returns; an exception that would cross the COM
// boundary ends here as E_FAIL.
template <typename Body>
HRESULT traced(const char* method, Body&& body) {
    return vrk::trace::comEntry("QXM410_ui", method, E_FAIL, body);
}

class IOemUI final : public qxrender::OemComObject<IPrintOemUI, IID_IPrintOemUI> {
  public:
    IOemUI() { InterlockedIncrement(&liveObjects); }

    HRESULT STDMETHODCALLTYPE GetInfo(DWORD mode, PVOID buffer, DWORD size,
                                      PDWORD needed) override {
        VRK_TRACE("QXM410_ui GetInfo(mode %lu, size %lu)", mode, size);
        return traced("GetInfo", [&]() -> HRESULT {
            if (needed == nullptr || (mode != OEMGI_GETSIGNATURE && mode != OEMGI_GETVERSION &&
                                      mode != OEMGI_GETPUBLISHERINFO)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return E_FAIL;
            }
            *needed = sizeof(DWORD);
            // The needed size is already written at this point, so a caller that passes a null
            // buffer learns from the failed call that four bytes are wanted.
            if (buffer == nullptr || size < sizeof(DWORD)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return E_FAIL;
            }
            if (mode == OEMGI_GETPUBLISHERINFO) {
                *needed = 0;
                SetLastError(ERROR_NOT_SUPPORTED);
                return E_FAIL;
            }
            const DWORD value =
                mode == OEMGI_GETSIGNATURE ? qxrender::kOemSignature : qxrender::kOemVersion;
            std::memcpy(buffer, &value, sizeof value);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE DevMode(DWORD mode, POEMDMPARAM param) override {
        return qxrender::OemDevModeCall("QXM410_ui", mode, param);
    }

    HRESULT STDMETHODCALLTYPE PublishDriverInterface(IUnknown* unknown) override {
        VRK_TRACE("QXM410_ui PublishDriverInterface(%p)", static_cast<void*>(unknown));
        return traced("PublishDriverInterface", [&]() -> HRESULT {
            // The first interface published is kept for the life of the object. Later calls
            // succeed without querying again, so no second reference is written over the first.
            if (m_driver.get() != nullptr) return S_OK;
            if (unknown == nullptr ||
                FAILED(unknown->QueryInterface(IID_IPrintOemDriverUI, m_driver.putVoid()))) {
                m_driver.detach();  // whatever a failed query left there is not a reference
                return E_FAIL;
            }
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE CommonUIProp(DWORD mode, POEMCUIPPARAM param) override {
        VRK_TRACE("QXM410_ui CommonUIProp(mode %lu)", mode);
        return traced("CommonUIProp", [&]() -> HRESULT {
            // The printer's own property page gets no items from here, and success with nothing
            // added is the answer for that.
            if (mode == OEMCUIP_PRNPROP) return S_OK;
            if (mode != OEMCUIP_DOCPROP || param == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return E_FAIL;
            }
            // The driver calls twice. The first time there is no array and only the number of
            // items is wanted; the second time the array is there to be filled.
            if (param->pOEMOptItems == nullptr) {
                param->cOEMOptItems = 1;
                return S_OK;
            }
            param->OEMCUIPCallback = ScalingCallback;
            for (DWORD i = 0; i < param->cOEMOptItems; ++i) {
                // Each item is put into a valid empty state before item 0 is built, as
                // BuildScalingItem sets only some of the fields and counts on the others being
                // zero.
                std::memset(&param->pOEMOptItems[i], 0, sizeof(OPTITEM));
                param->pOEMOptItems[i].cbSize = sizeof(OPTITEM);
                param->pOEMOptItems[i].DMPubID = DMPUB_NONE;
            }
            if (param->cOEMOptItems > 0 && !BuildScalingItem(param)) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return E_FAIL;
            }
            AdjustDriverItems(param->pDrvOptItems, param->cDrvOptItems, true);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE DocumentPropertySheets(PPROPSHEETUI_INFO info,
                                                     LPARAM lParam) override {
        VRK_TRACE("QXM410_ui DocumentPropertySheets(info %p)", static_cast<void*>(info));
        return traced("DocumentPropertySheets", [&]() -> HRESULT {
            if (!SheetInfoValid(info)) return E_FAIL;
            return DocumentSheet(info, lParam);
        });
    }
    HRESULT STDMETHODCALLTYPE DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override {
        VRK_TRACE("QXM410_ui DevicePropertySheets(info %p)", static_cast<void*>(info));
        return traced("DevicePropertySheets", [&]() -> HRESULT {
            if (!SheetInfoValid(info)) return E_FAIL;
            return DeviceSheet(info, lParam);
        });
    }
    HRESULT STDMETHODCALLTYPE DevQueryPrintEx(POEMUIOBJ, PVOID, PDEVMODEW, PVOID) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODEW,
                                                 PVOID, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UpgradePrinter(DWORD, PBYTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PrinterEvent(PWSTR printerName, INT event, DWORD, LPARAM) override {
        VRK_TRACE("QXM410_ui PrinterEvent(printer %ls, event %d)", vrk::trace::text(printerName),
                  event);
        return traced("PrinterEvent", [&]() -> HRESULT {
            if (event == PRINTER_EVENT_INITIALIZE && printerName != nullptr) {
                QuerySerialNumber(printerName);
            }
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE DriverEvent(DWORD, DWORD, LPBYTE, LPARAM) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryColorProfile(HANDLE printer, POEMUIOBJ uiObject, PDEVMODEW,
                                                PVOID, ULONG queryMode, VOID* buffer, ULONG* size,
                                                FLONG* flags) override {
        VRK_TRACE("QXM410_ui QueryColorProfile(printer %p, mode %lu)", printer, queryMode);
        return traced("QueryColorProfile", [&]() -> HRESULT {
            // Only the device's own profile is chosen here. Other query modes fail before the
            // printer is asked anything.
            if (queryMode != QCP_DEVICEPROFILE) return E_FAIL;
            return SelectColorProfile(uiObject, buffer, size, flags, printer);
        });
    }
    HRESULT STDMETHODCALLTYPE FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UpdateExternalFonts(HANDLE, HANDLE, PWSTR) override {
        return E_NOTIMPL;
    }

  private:
    // Private, so that code outside cannot delete an object that still has references; the count
    // falls only when the object really ends.
    ~IOemUI() override { InterlockedDecrement(&liveObjects); }
    vrk::ComPtr<IPrintOemDriverUI> m_driver;
};

}  // namespace

// Tells both sides that Apply went through: the property sheet through DWLP_MSGRESULT, and the
// common sheet interface through the stored callback. The slot must be the one the page was added
// under, or the result is reported for another page. With clearsChanged false, the changed mark
// outlives Apply.
void ReportApplied(HWND page, DocumentPageData& data, int slot, bool clearsChanged) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    data.applied = 1;
    if (data.sheetCallback != nullptr) {
        data.sheetCallback(data.sheetHandle, CPSFUNC_SET_RESULT,
                           reinterpret_cast<LPARAM>(data.pageHandles[slot]), CPSUI_OK);
    }
    if (clearsChanged) data.changed = false;
}

// PSM_CHANGED enables the Apply button. The mark stays set after sending, so later commands send
// it again, which changes nothing in the sheet.
void NotifyIfChanged(HWND page, const DocumentPageData& data) {
    if (data.changed) SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

namespace {

// A page switch by the keyboard (Ctrl+Tab) leaves the keyboard focus on a control
// of the page being hidden; it goes to the tabs, as a click on a tab leaves it.
void KeepFocusShown(HWND page) {
    const HWND sheet = GetParent(page);
    const HWND focus = GetFocus();
    // Focus already on the new page, or nowhere, needs no change.
    if (sheet == nullptr || focus == nullptr || focus == page || IsChild(page, focus)) return;
    // Climbs from the focused control to the window directly under the sheet. Only if that is a
    // dialog (class #32770), which means another page, is the focus moved; on the tabs or on a
    // button of the sheet it stays.
    HWND owner = focus;
    while (owner != nullptr && GetParent(owner) != sheet) owner = GetParent(owner);
    wchar_t className[16] = {};
    if (owner == nullptr || !GetClassNameW(owner, className, 16) ||
        std::wcscmp(className, L"#32770") != 0) {
        return;
    }
    const HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    if (tabs != nullptr) SetFocus(tabs);
}

// Maps window messages to the hooks of one page, any of which may be null. TRUE means handled and
// FALSE leaves the message to the dialog manager. Where a notification needs a real answer, it
// goes into DWLP_MSGRESULT, because the return value says only that the message was handled.
// Messages that arrive before WM_INITDIALOG has attached the block find no data and are passed
// over.
INT_PTR DocumentPageMessage(const DocumentPageBehaviour& behaviour, HWND page, UINT message,
                            WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            if (auto* data = AttachPageData<DocumentPageData>(page, lParam)) {
                if (behaviour.init != nullptr) behaviour.init(page, *data);
            }
            return TRUE;
        case WM_PAINT: {
            if (behaviour.paint == nullptr) return FALSE;
            PAINTSTRUCT paint;
            // The empty BeginPaint and EndPaint pair marks the page as painted; without it
            // WM_PAINT would keep coming. The hook draws after that, so it has to get a device
            // context of its own.
            BeginPaint(page, &paint);
            EndPaint(page, &paint);
            if (auto* data = PageDataOf<DocumentPageData>(page)) behaviour.paint(page, *data);
            return TRUE;
        }
        case WM_NOTIFY: {
            auto* data = PageDataOf<DocumentPageData>(page);
            const auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (data == nullptr || header == nullptr) return FALSE;
            switch (header->code) {
                case PSN_SETACTIVE:
                    data->pageWindow = page;
                    KeepFocusShown(page);
                    if (behaviour.activate != nullptr) behaviour.activate(page, *data);
                    return TRUE;
                case PSN_KILLACTIVE:
                    // FALSE here lets the page lose its active state; the TRUE returned below only
                    // says that the notification was handled.
                    SetWindowLongPtrW(page, DWLP_MSGRESULT, FALSE);
                    return TRUE;
                case PSN_APPLY:
                    if (behaviour.confirmApply != nullptr && !behaviour.confirmApply(page, *data)) {
                        // A hook that refuses keeps the sheet open on this page, and ReportApplied
                        // is not reached, so the changed mark stays. The Packages page refuses in
                        // this way when the user cancels its warning.
                        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
                        return TRUE;
                    }
                    ReportApplied(page, *data, behaviour.slot, behaviour.applyClearsChanged);
                    return TRUE;
                case PSN_HELP:
                    return TRUE;
                default:
                    return FALSE;
            }
        }
        case WM_COMMAND: {
            auto* data = PageDataOf<DocumentPageData>(page);
            if (data == nullptr) return FALSE;
            if (behaviour.command != nullptr) {
                behaviour.command(page, *data, LOWORD(wParam), HIWORD(wParam));
            }
            // Runs after the hook, so that a change made by this very command already counts.
            NotifyIfChanged(page, *data);
            return TRUE;
        }
        case WM_HSCROLL: {
            auto* data = PageDataOf<DocumentPageData>(page);
            if (data == nullptr || behaviour.scroll == nullptr) return FALSE;
            behaviour.scroll(page, *data, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            NotifyIfChanged(page, *data);
            return TRUE;
        }
        case WM_DRAWITEM: {
            auto* data = PageDataOf<DocumentPageData>(page);
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (data == nullptr || item == nullptr || behaviour.drawItem == nullptr) return FALSE;
            behaviour.drawItem(page, *data, *item);
            return TRUE;
        }
        case WM_HELP:
        case WM_CONTEXTMENU:
            return TRUE;
        default:
            return FALSE;
    }
}

const char* SlotName(DocumentPageSlot slot) {
    switch (slot) {
        case kSlotAdjustColor:
            return "Adjust Color";
        case kSlotPackages:
            return "Packages";
        case kSlotAbout:
            return "About";
    }
    // Reached only by a value that is none of the enumerators, so the guard always has a name to
    // use.
    return "document";
}

}  // namespace

INT_PTR DocumentPageProc(const DocumentPageBehaviour& behaviour, HWND page, UINT message,
                         WPARAM wParam, LPARAM lParam) {
    return GuardedPageMessage(SlotName(behaviour.slot), message, [&] {
        return DocumentPageMessage(behaviour, page, message, wParam, lParam);
    });
}

std::wstring LoadText(UINT id) {
    const wchar_t* resource = nullptr;
    // With a buffer size of zero LoadStringW copies nothing and stores a pointer to the text
    // inside the resource. That text need not end in a null, so the string is built from the
    // returned length.
    const int length = LoadStringW(g_module, id, reinterpret_cast<LPWSTR>(&resource), 0);
    return length > 0 ? std::wstring(resource, length) : std::wstring();
}

// Returns the sheet's live private DEVMODE and not a copy: what a page writes through it is at
// once the document's setting. Callers must handle null.
qxrender::OemDevMode* PrivateDevMode(const DocumentPageData& data) {
    return data.sheetParams != nullptr
               ? static_cast<qxrender::OemDevMode*>(data.sheetParams->pOEMDM)
               : nullptr;
}

const wchar_t* DeviceCaption(const DocumentPageData& data) {
    if (data.sheetParams == nullptr || data.sheetParams->pPublicDM == nullptr) return L"";
    return data.sheetParams->pPublicDM->dmDeviceName;
}

std::string DriverSetting(POEMUIOBJ uiObject, const char* feature) {
    if (uiObject == nullptr || uiObject->pOemUIProcs == nullptr ||
        uiObject->pOemUIProcs->DrvGetDriverSetting == nullptr) {
        return {};
    }
    char value[32] = {};
    DWORD needed = 0, options = 0;
    // One byte less than the buffer is offered, so the last byte stays zero and a value of up to
    // 31 characters is always terminated. On failure the result is an empty string, which callers
    // cannot tell from an empty setting.
    if (!uiObject->pOemUIProcs->DrvGetDriverSetting(uiObject, feature, value, sizeof value - 1,
                                                    &needed, &options)) {
        return {};
    }
    return std::string(value, strnlen(value, sizeof value - 1));
}

}  // namespace qxui

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Strings, bitmaps and dialog templates are looked up through this handle, so it has to be set
    // before any other entry point runs.
    if (reason == DLL_PROCESS_ATTACH) qxui::g_module = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The out pointer is cleared before this check, so a caller asking for an unknown class gets
    // null along with the error.
    if (!IsEqualCLSID(classId, qxui::CLSID_OEMUI)) return CLASS_E_CLASSNOTAVAILABLE;
    return qxrender::MakeClassFactory<qxui::IOemUI>(qxui::serverLocks, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return qxui::liveObjects == 0 && qxui::serverLocks == 0 ? S_OK : S_FALSE;
}
