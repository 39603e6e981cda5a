// The rendering plug-in's COM object and class factory, and the DLL's exports.
#include <cstring>

#include "driver/render/OemDevMode.h"
#include "driver/render/win/OemClassFactory.h"
#include "driver/render/win/OemDevModeCall.h"
#include "driver/render/win/OemPdev.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"

namespace qxrender {

// {6D6ABF26-9F38-11D1-882A-00C04FB961EC}
constexpr GUID CLSID_OEMRENDER = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

namespace {

// Shared by the class factories, which hold it by reference and change it with interlocked calls,
// and read by DllCanUnloadNow.
LONG serverLocks = 0;

constexpr const char* kComponent = "QXM410_gdi";

// Traces what a plug-in method returns; an exception that would cross the COM
// boundary ends here as E_FAIL.
template <typename Body>
HRESULT traced(const char* method, Body&& body) {
    return vrk::trace::comEntry(kComponent, method, E_FAIL, body);
}

// The driver interface the Unidrv core publishes; released with its holder.
class IOemUni final : public OemComObject<IPrintOemUni, IID_IPrintOemUni> {
  public:
    // Answers a query in two rounds if the caller wishes: a call with a null buffer fails but
    // leaves the required size in needed, and a second call with a large enough buffer gets the
    // value. The needed pointer is mandatory in every mode.
    HRESULT STDMETHODCALLTYPE GetInfo(DWORD mode, PVOID buffer, DWORD size,
                                      PDWORD needed) override {
        VRK_TRACE("QXM410_gdi GetInfo(mode %lu, size %lu)", mode, size);
        return traced("GetInfo", [&]() -> HRESULT {
            if (needed == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return E_FAIL;
            }
            // Publisher information is refused, though a size is still reported; unlike the other
            // refusals, this one sets no last error.
            if (mode == OEMGI_GETPUBLISHERINFO) {
                *needed = 8;
                return E_FAIL;
            }
            if (mode != OEMGI_GETSIGNATURE && mode != OEMGI_GETVERSION) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return E_FAIL;
            }
            *needed = sizeof(DWORD);
            // The size has been stored by now, so a caller offering 3 bytes gets
            // ERROR_INSUFFICIENT_BUFFER and learns that 4 are needed.
            if (buffer == nullptr || size < sizeof(DWORD)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return E_FAIL;
            }
            const DWORD value = mode == OEMGI_GETSIGNATURE ? kOemSignature : kOemVersion;
            // A byte copy, so the caller's buffer needs no particular alignment.
            std::memcpy(buffer, &value, sizeof value);
            return S_OK;
        });
    }

    // Not wrapped in traced, because OemDevModeCall does its own tracing and goes through comEntry
    // itself.
    HRESULT STDMETHODCALLTYPE DevMode(DWORD mode, POEMDMPARAM param) override {
        return OemDevModeCall(kComponent, mode, param);
    }

    HRESULT STDMETHODCALLTYPE EnableDriver(DWORD version, DWORD size,
                                           DRVENABLEDATA* data) override {
        VRK_TRACE("QXM410_gdi EnableDriver(version 0x%lX)", version);
        return traced("EnableDriver", [&] {
            OEMEnableDriver(version, size, data);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE DisableDriver() override {
        VRK_TRACE("QXM410_gdi DisableDriver");
        return traced("DisableDriver", [&] {
            // Gives up the core's interface early instead of waiting for the destructor. From here
            // FilterGraphics answers S_FALSE until an interface is published again.
            m_driver.reset();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE EnablePDEV(PDEVOBJ devobj, PWSTR printerName, ULONG patternCount,
                                         HSURF* patterns, ULONG gdiInfoSize, GDIINFO* gdiInfo,
                                         ULONG devInfoSize, DEVINFO* devInfo,
                                         DRVENABLEDATA* coreFunctions, PDEVOEM* pdev) override {
        VRK_TRACE("QXM410_gdi EnablePDEV(printer %ls)", vrk::trace::text(printerName));
        return traced("EnablePDEV", [&] {
            PDEVOEM made = OEMEnablePDEV(devobj, printerName, patternCount, patterns, gdiInfoSize,
                                         gdiInfo, devInfoSize, devInfo, coreFunctions);
            // Stored even when null, so after a failed enable the caller does not go on with an
            // old pointer. The state behind it belongs to the device object until DisablePDEV
            // frees it.
            if (pdev != nullptr) *pdev = made;
            return made != nullptr ? S_OK : E_FAIL;
        });
    }
    HRESULT STDMETHODCALLTYPE DisablePDEV(PDEVOBJ devobj) override {
        VRK_TRACE("QXM410_gdi DisablePDEV(%p)", static_cast<void*>(devobj));
        return traced("DisablePDEV", [&] {
            OEMDisablePDEV(devobj);
            return S_OK;
        });
    }
    // Moves the running document but frees nothing: the old device object still needs its own
    // DisablePDEV call.
    HRESULT STDMETHODCALLTYPE ResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) override {
        VRK_TRACE("QXM410_gdi ResetPDEV(%p, %p)", static_cast<void*>(oldDevobj),
                  static_cast<void*>(newDevobj));
        return traced("ResetPDEV", [&] {
            OEMResetPDEV(oldDevobj, newDevobj);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE PublishDriverInterface(IUnknown* unknown) override {
        VRK_TRACE("QXM410_gdi PublishDriverInterface(%p)", static_cast<void*>(unknown));
        return traced("PublishDriverInterface", [&] {
            // The first interface is kept. A repeated call succeeds without a query, so no second
            // reference is taken.
            if (m_driver.get() != nullptr) return S_OK;
            // A successful query adds a reference, which m_driver owns and releases in
            // DisableDriver or with this object.
            if (unknown == nullptr ||
                FAILED(unknown->QueryInterface(IID_IPrintOemDriverUni, m_driver.putVoid()))) {
                m_driver.detach();  // whatever a failed query left there is not a reference
                return E_FAIL;
            }
            return S_OK;
        });
    }

    // The core asks by name which optional methods to call: S_OK means the plug-in has it, S_FALSE
    // that the core should manage without. The comparison is case-sensitive. A method given a real
    // body below has to be added to this list, or the core will not use it.
    HRESULT STDMETHODCALLTYPE GetImplementedMethod(PSTR name) override {
        VRK_TRACE("QXM410_gdi GetImplementedMethod(%s)", vrk::trace::text(name));
        return traced("GetImplementedMethod", [&] {
            if (name == nullptr) return S_FALSE;
            for (const char* implemented :
                 {"CommandCallback", "FilterGraphics", "ImageProcessing"}) {
                if (std::strcmp(name, implemented) == 0) return S_OK;
            }
            return S_FALSE;
        });
    }
    // Like the other methods that return E_NOTIMPL, this one is absent from the names
    // GetImplementedMethod accepts.
    HRESULT STDMETHODCALLTYPE DriverDMS(PVOID, PVOID, DWORD, PDWORD) override { return E_NOTIMPL; }
    // Acknowledges each command without sending anything to the printer. The result is set to 0 so
    // that the core does not read an uninitialized value.
    HRESULT STDMETHODCALLTYPE CommandCallback(PDEVOBJ devobj, DWORD command, DWORD count, PDWORD,
                                              INT* result) override {
        VRK_TRACE("QXM410_gdi CommandCallback(%p, command %lu, %lu parameters)",
                  static_cast<void*>(devobj), command, count);
        return traced("CommandCallback", [&] {
            if (result != nullptr) *result = 0;
            return S_OK;
        });
    }
    // Accepts the image without reading its bits or setting the result pointer. The page's dots go
    // to the pipeline as band surfaces, through the hooks in DdiHooks.cpp. The header may be null
    // as far as the trace is concerned.
    HRESULT STDMETHODCALLTYPE ImageProcessing(PDEVOBJ devobj, PBYTE, PBITMAPINFOHEADER header,
                                              PBYTE, DWORD callback, PVOID, PBYTE*) override {
        VRK_TRACE("QXM410_gdi ImageProcessing(%p, %ld x %ld, callback %lu)",
                  static_cast<void*>(devobj), header != nullptr ? long(header->biWidth) : 0L,
                  header != nullptr ? long(header->biHeight) : 0L, callback);
        return traced("ImageProcessing", [] { return S_OK; });
    }
    // Passes the core's data on to the spooler unchanged, through the interface taken in
    // PublishDriverInterface. Without that interface nothing is written and the answer is S_FALSE.
    HRESULT STDMETHODCALLTYPE FilterGraphics(PDEVOBJ devobj, PBYTE buffer, DWORD length) override {
        VRK_TRACE("QXM410_gdi FilterGraphics(%lu bytes)", length);
        return traced("FilterGraphics", [&] {
            if (m_driver.get() == nullptr) return S_FALSE;
            // Starts at 0 so that a write which fails without setting the count is seen as short.
            // Only the count decides: 100 of 100 bytes gives S_OK, 60 of 100 gives S_FALSE, and an
            // empty buffer succeeds if the count stays 0.
            DWORD written = 0;
            m_driver.get()->DrvWriteSpoolBuf(devobj, buffer, length, &written);
            return written == length ? S_OK : S_FALSE;
        });
    }
    // From here on the methods decline font, halftone, compression and text work, leaving it to
    // the core.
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
    // Private, so the object can be neither put on the stack nor deleted from outside; it goes
    // away through Release.
    ~IOemUni() override = default;
    // Empty until PublishDriverInterface succeeds, so users have to test it before calling through
    // it.
    vrk::ComPtr<IPrintOemDriverUni> m_driver;
};

}  // namespace

}  // namespace qxrender

// Serves a single class and refuses other ids before making anything. The factory is created with
// one reference that MakeClassFactory drops again, so the caller's is the only one left; if the
// requested interface is not supported, that release destroys the factory.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!IsEqualCLSID(clsid, qxrender::CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
    return qxrender::MakeClassFactory<qxrender::IOemUni>(qxrender::serverLocks, iid, object);
}

// Each LockServer(TRUE) has to be matched by a LockServer(FALSE): after two locks and one unlock
// the count is 1 and the DLL asks to stay loaded.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return qxrender::serverLocks == 0 ? S_OK : S_FALSE;
}
