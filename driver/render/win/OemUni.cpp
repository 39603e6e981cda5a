// The rendering plug-in's COM object and class factory, and the DLL's exports.
#include <cstring>

#include "driver/render/OemDevMode.h"
#include "driver/render/win/OemClassFactory.h"
#include "driver/render/win/OemPdev.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"

namespace qxrender {

// {6D6ABF26-9F38-11D1-882A-00C04FB961EC}
constexpr GUID CLSID_OEMRENDER = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

namespace {

LONG serverLocks = 0;

// The driver interface the Unidrv core publishes; released with its holder.
class IOemUni final : public OemComObject<IPrintOemUni, IID_IPrintOemUni> {
  public:
    HRESULT STDMETHODCALLTYPE GetInfo(DWORD mode, PVOID buffer, DWORD size,
                                      PDWORD needed) override {
        VRK_TRACE("QXM410_gdi GetInfo(mode %lu, size %lu)", mode, size);
        if (needed == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        if (mode == OEMGI_GETPUBLISHERINFO) {
            *needed = 8;
            return E_FAIL;
        }
        if (mode != OEMGI_GETSIGNATURE && mode != OEMGI_GETVERSION) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        *needed = sizeof(DWORD);
        if (buffer == nullptr || size < sizeof(DWORD)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return E_FAIL;
        }
        const DWORD value = mode == OEMGI_GETSIGNATURE ? kOemSignature : kOemVersion;
        std::memcpy(buffer, &value, sizeof value);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DevMode(DWORD mode, POEMDMPARAM param) override {
        if (param == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        OemDmParams params;
        params.bufSize = reinterpret_cast<uint32_t*>(&param->cbBufSize);
        static_assert(sizeof(param->pPublicDMIn->dmICMMethod) == sizeof(uint32_t));
        params.publicIcmMethod = param->pPublicDMIn != nullptr
                                     ? reinterpret_cast<uint32_t*>(&param->pPublicDMIn->dmICMMethod)
                                     : nullptr;
        params.oemIn = param->pOEMDMIn;
        params.oemOut = param->pOEMDMOut;
        if (!OemDevModeDispatch(mode, &params)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnableDriver(DWORD version, DWORD size,
                                           DRVENABLEDATA* data) override {
        VRK_TRACE("QXM410_gdi EnableDriver(version 0x%lX)", version);
        OEMEnableDriver(version, size, data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisableDriver() override {
        VRK_TRACE("QXM410_gdi DisableDriver");
        m_driver.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnablePDEV(PDEVOBJ devobj, PWSTR printerName, ULONG patternCount,
                                         HSURF* patterns, ULONG gdiInfoSize, GDIINFO* gdiInfo,
                                         ULONG devInfoSize, DEVINFO* devInfo,
                                         DRVENABLEDATA* coreFunctions, PDEVOEM* pdev) override {
        VRK_TRACE("QXM410_gdi EnablePDEV(printer %ls)", vrk::trace::text(printerName));
        PDEVOEM made = OEMEnablePDEV(devobj, printerName, patternCount, patterns, gdiInfoSize,
                                     gdiInfo, devInfoSize, devInfo, coreFunctions);
        if (pdev != nullptr) *pdev = made;
        return made != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE DisablePDEV(PDEVOBJ devobj) override {
        VRK_TRACE("QXM410_gdi DisablePDEV(%p)", static_cast<void*>(devobj));
        OEMDisablePDEV(devobj);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) override {
        VRK_TRACE("QXM410_gdi ResetPDEV(%p, %p)", static_cast<void*>(oldDevobj),
                  static_cast<void*>(newDevobj));
        OEMResetPDEV(oldDevobj, newDevobj);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PublishDriverInterface(IUnknown* unknown) override {
        VRK_TRACE("QXM410_gdi PublishDriverInterface(%p)", static_cast<void*>(unknown));
        if (m_driver.get() != nullptr) return S_OK;
        if (unknown == nullptr ||
            FAILED(unknown->QueryInterface(IID_IPrintOemDriverUni, m_driver.putVoid()))) {
            m_driver.detach();  // whatever a failed query left there is not a reference
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetImplementedMethod(PSTR name) override {
        if (name == nullptr) return S_FALSE;
        for (const char* implemented : {"CommandCallback", "FilterGraphics", "ImageProcessing"}) {
            if (std::strcmp(name, implemented) == 0) return S_OK;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE DriverDMS(PVOID, PVOID, DWORD, PDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CommandCallback(PDEVOBJ, DWORD, DWORD, PDWORD, INT* result) override {
        if (result != nullptr) *result = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ImageProcessing(PDEVOBJ, PBYTE, PBITMAPINFOHEADER, PBYTE, DWORD,
                                              PVOID, PBYTE*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FilterGraphics(PDEVOBJ devobj, PBYTE buffer, DWORD length) override {
        VRK_TRACE("QXM410_gdi FilterGraphics(%lu bytes)", length);
        if (m_driver.get() == nullptr) return S_FALSE;
        DWORD written = 0;
        m_driver.get()->DrvWriteSpoolBuf(devobj, buffer, length, &written);
        return written == length ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Compression(PDEVOBJ, PBYTE, PBYTE, DWORD, DWORD, INT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE HalftonePattern(PDEVOBJ, PBYTE, DWORD, DWORD, DWORD, DWORD, PBYTE,
                                              DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MemoryUsage(PDEVOBJ, PVOID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TTYGetInfo(PDEVOBJ, DWORD, PVOID, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DownloadFontHeader(PDEVOBJ, PVOID, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DownloadCharGlyph(PDEVOBJ, PVOID, HGLYPH, PDWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TTDownloadMethod(PDEVOBJ, PVOID, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OutputCharStr(PDEVOBJ, PVOID, DWORD, DWORD, PVOID) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SendFontCmd(PDEVOBJ, PVOID, PVOID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                                              BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) override {
        return E_NOTIMPL;
    }

  private:
    ~IOemUni() override = default;
    vrk::ComPtr<IPrintOemDriverUni> m_driver;
};

}  // namespace

}  // namespace qxrender

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!IsEqualCLSID(clsid, qxrender::CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
    return qxrender::MakeClassFactory<qxrender::IOemUni>(qxrender::serverLocks, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return qxrender::serverLocks == 0 ? S_OK : S_FALSE;
}
