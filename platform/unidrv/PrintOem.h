// The Unidrv core's plug-in interfaces as far as the rendering plug-in needs
// them: the device object, the core's helper procedures, the DevMode parameters,
// and the COM interfaces IPrintOemUni and IPrintOemDriverUni.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstddef>

#include "platform/unidrv/UnidrvDdi.h"

// The interface version a plug-in reports from GetInfo when asked with OEMGI_GETINTERFACEVERSION.
constexpr DWORD PRINTER_OEMINTF_VERSION = 0x00010000;

// Values of GetInfo's dwMode, which select what is written to pBuffer.
enum : DWORD {
    OEMGI_GETSIGNATURE = 1,
    OEMGI_GETINTERFACEVERSION = 2,
    OEMGI_GETVERSION = 3,
    OEMGI_GETPUBLISHERINFO = 4,
};

// Values of DevMode's dwMode. Size and default need no input private part; convert and merge work
// from pOEMDMIn to pOEMDMOut.
enum : DWORD { OEMDM_SIZE = 1, OEMDM_DEFAULT = 2, OEMDM_CONVERT = 3, OEMDM_MERGE = 4 };

// Begins a plug-in's private DEVMODE part, so that its size, owner and version can be checked
// before the fields behind it are read. Three DWORDs need no padding, hence 12 bytes on x64 too.
typedef struct _OEM_DMEXTRAHEADER {
    DWORD dwSize;
    DWORD dwSignature;
    DWORD dwVersion;
} OEM_DMEXTRAHEADER;

// Carries both directions of a DevMode call. The public and private parts each come as an In and
// an Out pointer; the harness points both public ones at the same DEVMODEW and leaves pOEMDMIn
// null.
typedef struct _OEMDMPARAM {
    DWORD cbSize;
    PVOID pdriverobj;
    HANDLE hPrinter;
    HANDLE hModule;
    PDEVMODEW pPublicDMIn;
    PDEVMODEW pPublicDMOut;
    PVOID pOEMDMIn;
    PVOID pOEMDMOut;
    // Written by the plug-in for OEMDM_SIZE. The harness allocates that many bytes and passes the
    // block on unchanged, so for OEMDM_DEFAULT the field states the size of the buffer at
    // pOEMDMOut.
    DWORD cbBufSize;
} OEMDMPARAM, *POEMDMPARAM;

// The helper procedures take a device object and the device object points to the table of helpers,
// so one of the two types has to be declared ahead.
struct _DEVOBJ;

// The Unidrv core's helper procedures handed to plug-ins with every device object.
typedef struct _DRVPROCS {
    // The count of bytes written is the return value here, while
    // IPrintOemDriverUni::DrvWriteSpoolBuf returns an HRESULT and puts the count into pdwResult.
    INT(APIENTRY* DrvWriteSpoolBuf)(_DEVOBJ* pdevobj, PVOID pBuffer, DWORD cbSize);
    INT(APIENTRY* DrvXMoveTo)(_DEVOBJ* pdevobj, INT x, DWORD dwFlags);
    INT(APIENTRY* DrvYMoveTo)(_DEVOBJ* pdevobj, INT y, DWORD dwFlags);
    // Takes an untyped driver object where the other device helpers take _DEVOBJ*, so the compiler
    // won't catch a wrong pointer passed here.
    BOOL(APIENTRY* DrvGetDriverSetting)
    (PVOID pdriverobj, PCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded,
     PDWORD pdwOptionsReturned);
    BOOL(APIENTRY* DrvGetStandardVariable)
    (_DEVOBJ* pdevobj, DWORD dwIndex, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded);
    BOOL(APIENTRY* DrvGetGPDData)
    (_DEVOBJ* pdevobj, DWORD dwType, PVOID pInputData, PVOID pBuffer, DWORD cbSize,
     PDWORD pcbNeeded);
    // Has no device object parameter; it takes the drawing arguments in the same order and types
    // as TextOutAsBitmap.
    BOOL(APIENTRY* DrvUniTextOut)
    (SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);
    BOOL(APIENTRY* DrvWriteAbortBuf)(_DEVOBJ* pdevobj, PVOID pBuffer, DWORD cbSize, DWORD dwWait);
} DRVPROCS, *PDRVPROCS;

// Passed to the rendering methods that work on a device. It gathers the device's handles, both
// DEVMODE parts and the helper table, so a plug-in can serve several devices without global state.
typedef struct _DEVOBJ {
    DWORD dwSize;
    // The plug-in's own data for this device, as it returned it from EnablePDEV through pDevOem.
    PVOID pdevOEM;
    HANDLE hEngine;
    HANDLE hPrinter;
    HANDLE hOEM;
    PDEVMODEW pPublicDM;
    // The private DEVMODE part, untyped because its layout beyond the common header belongs to the
    // plug-in.
    PVOID pOEMDM;
    PDRVPROCS pDrvProcs;
} DEVOBJ, *PDEVOBJ;

// Opaque to the core, which keeps the pointer and hands it back; the plug-in allocates the data
// and frees it in DisablePDEV.
typedef PVOID PDEVOEM;

// The layouts the Unidrv core hands over on x64.
#ifdef _WIN64
static_assert(sizeof(OEM_DMEXTRAHEADER) == 12);
// Eight members take 64 bytes and the closing DWORD is padded from 4 to 8, which gives 72.
static_assert(sizeof(OEMDMPARAM) == 72);
static_assert(offsetof(OEMDMPARAM, pPublicDMIn) == 32);
static_assert(offsetof(OEMDMPARAM, pOEMDMOut) == 56);
static_assert(offsetof(OEMDMPARAM, cbBufSize) == 64);
// Eight function pointers of 8 bytes each.
static_assert(sizeof(DRVPROCS) == 64);
// Fourth pointer in the table, so 3 times 8 is 24.
static_assert(offsetof(DRVPROCS, DrvGetDriverSetting) == 24);
// Eight members at 8 bytes each, since dwSize is padded before the first pointer.
static_assert(sizeof(DEVOBJ) == 64);
static_assert(offsetof(DEVOBJ, pdevOEM) == 8);
static_assert(offsetof(DEVOBJ, hPrinter) == 24);
static_assert(offsetof(DEVOBJ, pPublicDM) == 40);
static_assert(offsetof(DEVOBJ, pOEMDM) == 48);
static_assert(offsetof(DEVOBJ, pDrvProcs) == 56);
#endif

// {D67EBBF0-78BF-11D1-9480-00A0C90640B8}
inline constexpr GUID IID_IPrintOemUni = {
    0xD67EBBF0, 0x78BF, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// {D67EBBF1-78BF-11D1-9480-00A0C90640B8}
inline constexpr GUID IID_IPrintOemDriverUni = {
    0xD67EBBF1, 0x78BF, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};

// The Unidrv core's own interface, published to the plug-in.
struct IPrintOemDriverUni : public IUnknown {
    // Slot 3, behind IUnknown's three. The methods keep the order in which the core's vtable has
    // them, which differs from DRVPROCS only in how results come back.
    virtual HRESULT STDMETHODCALLTYPE DrvGetDriverSetting(PVOID pdriverobj, PCSTR Feature,
                                                          PVOID pOutput, DWORD cbSize,
                                                          PDWORD pcbNeeded,
                                                          PDWORD pdwOptionsReturned) = 0;
    // Success of the call and bytes written are separate answers: compare pdwResult with cbSize to
    // see whether the whole buffer went out.
    virtual HRESULT STDMETHODCALLTYPE DrvWriteSpoolBuf(PDEVOBJ pdevobj, PVOID pBuffer, DWORD cbSize,
                                                       DWORD* pdwResult) = 0;
    // The procedure's INT result moves to piResult because the return value is taken by the
    // HRESULT, here and in DrvYMoveTo.
    virtual HRESULT STDMETHODCALLTYPE DrvXMoveTo(PDEVOBJ pdevobj, INT x, DWORD dwFlags,
                                                 INT* piResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvYMoveTo(PDEVOBJ pdevobj, INT y, DWORD dwFlags,
                                                 INT* piResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvGetStandardVariable(PDEVOBJ pdevobj, DWORD dwIndex,
                                                             PVOID pBuffer, DWORD cbSize,
                                                             PDWORD pcbNeeded) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvGetGPDData(PDEVOBJ pdevobj, DWORD dwType, PVOID pInputData,
                                                    PVOID pBuffer, DWORD cbSize,
                                                    PDWORD pcbNeeded) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvUniTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*,
                                                    RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrvWriteAbortBuf(PDEVOBJ pdevobj, PVOID pBuffer, DWORD cbSize,
                                                       DWORD dwWait) = 0;
};

// The rendering plug-in's object: IPrintOemCommon, IPrintOemEngine and the
// Unidrv methods in one vtable of 26 slots.
struct IPrintOemUni : public IUnknown {
    // IPrintOemCommon
    virtual HRESULT STDMETHODCALLTYPE GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize,
                                              PDWORD pcbNeeded) = 0;
    // GetInfo and DevMode are slots 3 and 4 here and in IPrintOemUI, and from slot 5 on the
    // vtables part. PublishDriverInterface is slot 5 there but slot 10 here, so the Plugin type
    // and the interface id given to CreatePlugin have to match.
    virtual HRESULT STDMETHODCALLTYPE DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) = 0;
    // IPrintOemEngine
    virtual HRESULT STDMETHODCALLTYPE EnableDriver(DWORD DriverVersion, DWORD cbSize,
                                                   DRVENABLEDATA* pded) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisableDriver() = 0;
    // Starts the plug-in's per-device work. Each size argument bounds the structure that follows
    // it, and the device data is handed back through pDevOem.
    virtual HRESULT STDMETHODCALLTYPE EnablePDEV(PDEVOBJ pdevobj, PWSTR pPrinterName,
                                                 ULONG cPatterns, HSURF* phsurfPatterns,
                                                 ULONG cjGdiInfo, GDIINFO* pGdiInfo,
                                                 ULONG cjDevInfo, DEVINFO* pDevInfo,
                                                 DRVENABLEDATA* pded, PDEVOEM* pDevOem) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisablePDEV(PDEVOBJ pdevobj) = 0;
    // Old and new device objects are both present during the call, so state can be carried over
    // from one to the other.
    virtual HRESULT STDMETHODCALLTYPE ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) = 0;
    // IPrintOemUni
    virtual HRESULT STDMETHODCALLTYPE PublishDriverInterface(IUnknown* pIUnknown) = 0;
    // A vtable has every slot filled whether or not the plug-in does the work, so the core asks by
    // name which methods to call. The name is a narrow string, not a wide one.
    virtual HRESULT STDMETHODCALLTYPE GetImplementedMethod(PSTR pMethodName) = 0;
    virtual HRESULT STDMETHODCALLTYPE DriverDMS(PVOID pDevObj, PVOID pBuffer, DWORD cbSize,
                                                PDWORD pcbNeeded) = 0;
    // dwCallbackID identifies the command in the printer's GPD description that asked for the
    // callback, and dwCount is the number of values at pdwParams.
    virtual HRESULT STDMETHODCALLTYPE CommandCallback(PDEVOBJ pdevobj, DWORD dwCallbackID,
                                                      DWORD dwCount, PDWORD pdwParams,
                                                      OUT INT* piResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE ImageProcessing(PDEVOBJ pdevobj, PBYTE pSrcBitmap,
                                                      PBITMAPINFOHEADER pBitmapInfoHeader,
                                                      PBYTE pColorTable, DWORD dwCallbackID,
                                                      PVOID pIPParams, OUT PBYTE* ppbResult) = 0;
    // Has no result parameter for output: the plug-in sends what it makes of pBuf itself, with the
    // core's DrvWriteSpoolBuf.
    virtual HRESULT STDMETHODCALLTYPE FilterGraphics(PDEVOBJ pdevobj, PBYTE pBuf, DWORD dwLen) = 0;
    // dwOutLen is the room at pOutBuf and bounds what may be written; the length produced goes to
    // piResult.
    virtual HRESULT STDMETHODCALLTYPE Compression(PDEVOBJ pdevobj, PBYTE pInBuf, PBYTE pOutBuf,
                                                  DWORD dwInLen, DWORD dwOutLen,
                                                  OUT INT* piResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE HalftonePattern(PDEVOBJ pdevobj, PBYTE pHTPattern,
                                                      DWORD dwHTPatternX, DWORD dwHTPatternY,
                                                      DWORD dwHTNumPatterns, DWORD dwCallbackID,
                                                      PBYTE pResource, DWORD dwResourceSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE MemoryUsage(PDEVOBJ pdevobj, PVOID pMemoryUsage) = 0;
    virtual HRESULT STDMETHODCALLTYPE TTYGetInfo(PDEVOBJ pdevobj, DWORD dwInfoIndex,
                                                 PVOID pOutputBuf, DWORD dwSize,
                                                 DWORD* pcbcNeeded) = 0;
    virtual HRESULT STDMETHODCALLTYPE DownloadFontHeader(PDEVOBJ pdevobj, PVOID pUFObj,
                                                         OUT DWORD* pdwResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE DownloadCharGlyph(PDEVOBJ pdevobj, PVOID pUFObj,
                                                        HGLYPH hGlyph, PDWORD pdwWidth,
                                                        OUT DWORD* pdwResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE TTDownloadMethod(PDEVOBJ pdevobj, PVOID pUFObj,
                                                       OUT DWORD* pdwResult) = 0;
    // dwType tells how the dwCount entries at pGlyph are to be read, hence the untyped pointer.
    virtual HRESULT STDMETHODCALLTYPE OutputCharStr(PDEVOBJ pdevobj, PVOID pUFObj, DWORD dwType,
                                                    DWORD dwCount, PVOID pGlyph) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendFontCmd(PDEVOBJ pdevobj, PVOID pUFObj, PVOID pFInv) = 0;
    // Slot 25, the last of the 26. Its parameters agree one for one with DrvUniTextOut, so a
    // plug-in can pass them straight on to the core.
    virtual HRESULT STDMETHODCALLTYPE TextOutAsBitmap(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo,
                                                      CLIPOBJ* pco, RECTL* prclExtra,
                                                      RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                                      BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                                                      MIX mix) = 0;
};
