// The Unidrv core's user-interface plug-in interfaces as far as the driver's
// user-interface plug-in needs them: the UI object and its helper procedures,
// the parameter blocks of the common UI properties and the property sheets, and
// the COM interfaces IPrintOemUI and IPrintOemDriverUI. The common property
// sheet types (PROPSHEETUI_INFO, OPTITEM, ...) come from compstui.h.
#pragma once

#include <objbase.h>
#include <windows.h>
// windows.h first: these need its types.
#include <commctrl.h>
#include <compstui.h>
#include <winddiui.h>

#include <cstddef>

#include "platform/unidrv/PrintOem.h"

// The Unidrv core's helpers for a user-interface plug-in.
typedef struct _OEMUIPROCS {
    // The harness fills this slot with UiPluginHarness::GetDriverSetting, which takes pci to be
    // the OEMUIOBJ pointer it handed out. There pcbNeeded is set even when the buffer is missing
    // or too small, so a caller can ask for the size first and for the value second.
    BOOL(APIENTRY* DrvGetDriverSetting)
    (PVOID pci, PCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded,
     PDWORD pdwOptionsReturned);
    // This pointer stays null in the harness's table, so code that runs under the harness cannot
    // call through it.
    BOOL(APIENTRY* DrvUpdateUISetting)
    (PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode);
} OEMUIPROCS, *POEMUIPROCS;

// The plug-in gets a pointer to this block and passes it back as pci. The harness places its own
// data directly behind the block, so the plug-in has to hand back the same pointer and not a copy.
typedef struct _OEMUIOBJ {
    DWORD cbSize;
    POEMUIPROCS pOemUIProcs;
} OEMUIOBJ, *POEMUIOBJ;

// Declared ahead because the callback type takes a pointer to the block, and the block in turn
// holds a callback of that type.
struct _OEMCUIPPARAM;
typedef LONG(APIENTRY* OEMCUIPCALLBACK)(PCPSUICBPARAM, _OEMCUIPPARAM*);

// Parameter block of CommonUIProp. Each DWORD followed by a pointer or handle takes 8 bytes on
// x64, so members can't be moved or packed without shifting the ones behind them.
typedef struct _OEMCUIPPARAM {
    DWORD cbSize;
    POEMUIOBJ poemuiobj;
    HANDLE hPrinter;
    PWSTR pPrinterName;
    HANDLE hModule;
    HANDLE hOEMHeap;
    PDEVMODEW pPublicDM;
    PVOID pOEMDM;
    DWORD dwFlags;
    POPTITEM pDrvOptItems;
    DWORD cDrvOptItems;
    // Item array and count belong together, as with the driver's own pair above. The count is a
    // DWORD the plug-in can write back through the block.
    POPTITEM pOEMOptItems;
    DWORD cOEMOptItems;
    PVOID pOEMUserData;
    OEMCUIPCALLBACK OEMCUIPCallback;
} OEMCUIPPARAM, *POEMCUIPPARAM;

// Parameter block of the property sheet methods, reached through PROPSHEETUI_INFO::lParamInit. It
// matches OEMCUIPPARAM up to pOEMDM and then departs from it: dwFlags is at offset 72 here and at
// 64 there, so one can't be read as the other.
typedef struct _OEMUIPSPARAM {
    DWORD cbSize;
    POEMUIOBJ poemuiobj;
    HANDLE hPrinter;
    PWSTR pPrinterName;
    HANDLE hModule;
    HANDLE hOEMHeap;
    PDEVMODEW pPublicDM;
    PVOID pOEMDM;
    PVOID pOEMUserData;
    DWORD dwFlags;
    PVOID pOemEntry;
} OEMUIPSPARAM, *POEMUIPSPARAM;

// The layouts the Unidrv core hands over on x64.
#ifdef _WIN64
static_assert(sizeof(OEMUIPROCS) == 16);
static_assert(sizeof(OEMUIOBJ) == 16);
// The 4-byte cbSize is padded to 8 before the pointer.
static_assert(offsetof(OEMUIOBJ, pOemUIProcs) == 8);
// Fifteen members at 8 bytes each after padding give 120.
static_assert(sizeof(OEMCUIPPARAM) == 120);
static_assert(offsetof(OEMCUIPPARAM, pOEMDM) == 56);
static_assert(offsetof(OEMCUIPPARAM, pDrvOptItems) == 72);
static_assert(offsetof(OEMCUIPPARAM, cOEMOptItems) == 96);
// The callback is the last member: 112 plus one 8-byte pointer is the full 120.
static_assert(offsetof(OEMCUIPPARAM, OEMCUIPCallback) == 112);
// Eleven members at 8 bytes each after padding give 88.
static_assert(sizeof(OEMUIPSPARAM) == 88);
static_assert(offsetof(OEMUIPSPARAM, pOEMDM) == 56);
static_assert(offsetof(OEMUIPSPARAM, dwFlags) == 72);
static_assert(offsetof(OEMUIPSPARAM, pOemEntry) == 80);
#endif

// Values of CommonUIProp's dwMode, telling document properties from printer properties.
enum : DWORD { OEMCUIP_DOCPROP = 1, OEMCUIP_PRNPROP = 2 };

// Colour-profile queries (QueryColorProfile).
enum : ULONG { QCP_DEVICEPROFILE = 0, QCP_SOURCEPROFILE = 1 };
// Reported through pflProfileData: whether pvProfileData received the profile itself or the name
// of a profile file.
enum : FLONG { QCP_PROFILEMEMORY = 1, QCP_PROFILEDISK = 2 };

// {C6A7A9D0-774C-11D1-947F-00A0C90640B8}
inline constexpr GUID IID_IPrintOemUI = {
    0xC6A7A9D0, 0x774C, 0x11D1, {0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// {92B05D50-78BC-11D1-9480-00A0C90640B8}
inline constexpr GUID IID_IPrintOemDriverUI = {
    0x92B05D50, 0x78BC, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};

// The Unidrv core's interface, published to the user-interface plug-in.
struct IPrintOemDriverUI : public IUnknown {
    // IUnknown takes slots 0 to 2, so this is slot 3. The order of declaration is the binary
    // contract with the plug-in; a new, dropped or moved method would send calls to the wrong
    // function.
    virtual HRESULT STDMETHODCALLTYPE DrvGetDriverSetting(PVOID pci, PCSTR Feature, PVOID pOutput,
                                                          DWORD cbSize, PDWORD pcbNeeded,
                                                          PDWORD pdwOptionsReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvUpgradeRegistrySetting(HANDLE hPrinter, PCSTR pFeature,
                                                                PCSTR pOption) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvUpdateUISetting(PVOID pci, PVOID pOptItem,
                                                         DWORD dwPreviousSelection,
                                                         DWORD dwMode) = 0;
};

// The user-interface plug-in's object: IPrintOemCommon and the UI methods in
// one vtable of 17 slots.
struct IPrintOemUI : public IUnknown {
    // IPrintOemCommon
    virtual HRESULT STDMETHODCALLTYPE GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize,
                                              PDWORD pcbNeeded) = 0;
    // Called in two steps for a private part of unknown size: OEMDM_SIZE puts the size into
    // cbBufSize, then OEMDM_DEFAULT fills the buffer at pOEMDMOut.
    virtual HRESULT STDMETHODCALLTYPE DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) = 0;
    // IPrintOemUI
    virtual HRESULT STDMETHODCALLTYPE PublishDriverInterface(IUnknown* pIUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) = 0;
    // One entry for the whole life of a sheet, told apart by pPSUIInfo->Reason. The harness calls
    // it with INIT, where the plug-in adds its pages through pfnComPropSheet, then GET_INFO_HEADER
    // with lParam pointing to the header, and at the end DESTROY.
    virtual HRESULT STDMETHODCALLTYPE DocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo,
                                                             LPARAM lParam) = 0;
    // Follows the same protocol as DocumentPropertySheets. A sheet begun with one of the two
    // methods has to be ended with the same one.
    virtual HRESULT STDMETHODCALLTYPE DevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo,
                                                           LPARAM lParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE DevQueryPrintEx(POEMUIOBJ poemuiobj, PVOID pDQPInfo,
                                                      PDEVMODEW pPublicDM, PVOID pOEMDM) = 0;
    // The capability's answer travels in dwResult, apart from the HRESULT that tells whether the
    // call was handled.
    virtual HRESULT STDMETHODCALLTYPE DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE hPrinter,
                                                         PWSTR pDeviceName, WORD wCapability,
                                                         PVOID pOutput, PDEVMODEW pPublicDM,
                                                         PVOID pOEMDM, DWORD dwOld,
                                                         DWORD* dwResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpgradePrinter(DWORD dwLevel, PBYTE pDriverUpgradeInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrinterEvent(PWSTR pPrinterName, INT iDriverEvent,
                                                   DWORD dwFlags, LPARAM lParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE DriverEvent(DWORD dwDriverEvent, DWORD dwLevel,
                                                  LPBYTE pDriverInfo, LPARAM lParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryColorProfile(HANDLE hPrinter, POEMUIOBJ poemuiobj,
                                                        PDEVMODEW pPublicDM, PVOID pOEMDM,
                                                        ULONG ulQueryMode, VOID* pvProfileData,
                                                        ULONG* pcbProfileData,
                                                        FLONG* pflProfileData) = 0;
    virtual HRESULT STDMETHODCALLTYPE FontInstallerDlgProc(HWND hWnd, UINT usMsg, WPARAM wParam,
                                                           LPARAM lParam) = 0;
    // Slot 16, the last of the 17 when counting from 0 with IUnknown's three included.
    virtual HRESULT STDMETHODCALLTYPE UpdateExternalFonts(HANDLE hPrinter, HANDLE hHeap,
                                                          PWSTR pwstrCartridges) = 0;
};
