// The drawing entry points the plug-in takes over from the Unidrv core: most pass
// the call on; the document, page and band ones run the page pipeline.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "driver/render/win/OemPdev.h"
#include "vrk/Error.h"
#include "vrk/SpoolStream.h"
#include "vrk/win/Trace.h"

namespace qxrender {

namespace {

// Gets the plug-in's state back from the device object's pdevOEM field. A null device object, or
// one whose field is still null, gives null, and callers test for that. The cast is unchecked, so
// the field may hold only a pointer that came from OEMEnablePDEV.
OEMPDEV* pdevOf(PDEVOBJ devobj) {
    return devobj != nullptr ? static_cast<OEMPDEV*>(devobj->pdevOEM) : nullptr;
}

// A surface of this device carries the core's device object in its dhpdev handle, so the cast
// recovers it. A null surface gives null, which pdevOf then passes on.
PDEVOBJ devobjOf(SURFOBJ* surface) {
    return surface != nullptr ? reinterpret_cast<PDEVOBJ>(surface->dhpdev) : nullptr;
}

// Overload for entry points whose first parameter is the device handle and not a surface, such as
// DrvDitherColor and DrvQueryFont. Forward::call picks between the two by the type of its first
// argument.
PDEVOBJ devobjOf(DHPDEV handle) {
    return reinterpret_cast<PDEVOBJ>(handle);
}

// The Unidrv side of one device object, as the pipeline sees it.
class UnidrvDevice : public RenderDevice {
  public:
    // The private DEVMODE is copied, so it must point to at least a whole OemDevMode. The device
    // object itself must not be null; runStep makes sure of that by finding its OEMPDEV first.
    explicit UnidrvDevice(PDEVOBJ devobj) : m_devobj(devobj) {
        if (devobj->pOEMDM != nullptr) {
            std::memcpy(&m_settings, devobj->pOEMDM, sizeof m_settings);
        } else {
            DefaultOemDevMode(m_settings);
        }
    }

    const OemDevMode& oemDevMode() const override { return m_settings; }

    // With no public DEVMODE the caller gets PublicSettings as it is constructed.
    PublicSettings publicSettings() const override {
        PublicSettings settings;
        if (const DEVMODEW* dm = m_devobj->pPublicDM) {
            settings.copies = dm->dmCopies;
            settings.color = dm->dmColor;
            settings.orientation = dm->dmOrientation;
        }
        return settings;
    }

    // Nothing tells the caller whether the core answered: with no callback the buffer stays as it
    // was, and the callback's result and sizes are dropped. A caller that needs a fallback value
    // has to put it in the buffer beforehand.
    void getDriverSetting(const char* feature, char* buffer, uint32_t size) override {
        const PDRVPROCS procs = m_devobj->pDrvProcs;
        if (procs == nullptr || procs->DrvGetDriverSetting == nullptr) return;
        DWORD needed = 0, options = 0;
        procs->DrvGetDriverSetting(m_devobj, feature, buffer, size, &needed, &options);
    }

    void eraseSurface(const BandSurface& band, uint32_t colour) override {
        // Wine's gdi32 has no engine calls: the surface bits are filled directly.
        static const auto engErase = reinterpret_cast<PFN_EngEraseSurface>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"gdi32.dll"), "EngEraseSurface")));
        // The engine call needs the SURFOBJ itself, which setSurface supplies. If the export, the
        // surface or the call's success is missing, FillSurface below does the work from the band
        // description.
        if (engErase != nullptr && m_surface != nullptr) {
            // The right and bottom edges of a RECTL are exclusive, so (0, 0, cx, cy) covers the
            // whole bitmap.
            RECTL whole{0, 0, m_surface->sizlBitmap.cx, m_surface->sizlBitmap.cy};
            if (engErase(m_surface, &whole, colour)) return;
        }
        FillSurface(band, colour);
    }

    std::unique_ptr<vrk::_SpoolStream> openSpoolStream() override {
        return std::make_unique<vrk::_SpoolStream>(&m_devobj->hPrinter);
    }

    void setSurface(SURFOBJ* surface) { m_surface = surface; }

  private:
    // Borrowed from the core and not freed here; a UnidrvDevice lives only for one runStep call.
    PDEVOBJ m_devobj;
    OemDevMode m_settings{};
    SURFOBJ* m_surface = nullptr;
};

uint32_t bitsPerPixelOf(ULONG bitmapFormat) {
    switch (bitmapFormat) {
        case BMF_1BPP:
            return 1;
        case BMF_4BPP:
            return 4;
        case BMF_8BPP:
            return 8;
        case BMF_16BPP:
            return 16;
        case BMF_24BPP:
            return 24;
        case BMF_32BPP:
            return 32;
        default:
            return 0;  // compressed formats: no dots to read
    }
}

// Describes the surface without copying its dots: scan0 points into the surface's own bits, so the
// band is good only while the surface is. The stride is negative for a bottom-up bitmap, where the
// next line down lies at a lower address. The surface must not be null.
BandSurface bandOf(SURFOBJ* surface) {
    BandSurface band;
    band.scan0 = static_cast<uint8_t*>(surface->pvScan0);
    band.byteCount = surface->cjBits;
    band.stride = surface->lDelta;
    band.width = surface->sizlBitmap.cx;
    band.height = surface->sizlBitmap.cy;
    band.bitsPerPixel = bitsPerPixelOf(surface->iBitmapFormat);
    return band;
}

// Runs a pipeline step for the surface's device; a failure (the job writer's
// errors included) becomes FALSE for the Unidrv core.
template <typename Step>
BOOL runStep(const char* hook, SURFOBJ* surface, Step step) {
    VRK_TRACE("QXM410_gdi %s(surface %p)", hook, static_cast<void*>(surface));
    const PDEVOBJ devobj = devobjOf(surface);
    OEMPDEV* pdev = pdevOf(devobj);
    // A null surface ends up here too, as a null pdev, so bandOf may read the surface below. After
    // a failure each later step stops here until HookEndDoc clears the flag.
    if (pdev == nullptr || !pdev->pipeline || pdev->documentFailed) {
        VRK_TRACE("QXM410_gdi %s -> FALSE (no device or a failed document)", hook);
        return FALSE;
    }
    try {
        // The device is built afresh for each step and destroyed when the step returns, so a
        // pipeline must not keep a reference to it between steps.
        UnidrvDevice device(devobj);
        device.setSurface(surface);
        step(*pdev->pipeline, device, bandOf(surface));
        VRK_TRACE("QXM410_gdi %s -> TRUE", hook);
        return TRUE;
    } catch (const vrk::Error& error) {
        VRK_TRACE("QXM410_gdi %s: %s -> FALSE, the document fails", hook,
                  error.description() != nullptr ? error.description() : error.what());
    } catch (const std::exception& error) {
        VRK_TRACE("QXM410_gdi %s: %s -> FALSE, the document fails", hook, error.what());
    } catch (...) {
        VRK_TRACE("QXM410_gdi %s: an exception swallowed -> FALSE, the document fails", hook);
    }
    // Reached only through one of the handlers above, since the try block returns TRUE. The flag
    // is what makes the following steps of this document return FALSE without running.
    pdev->documentFailed = true;
    return FALSE;
}

// Left undefined on purpose of matching: only the specialization below, which takes a function
// pointer type apart into its result and parameters, can be used.
template <ULONG Position, typename Fn>
struct Forward;

template <ULONG Position, typename R, typename First, typename... Rest>
struct Forward<Position, R(APIENTRY*)(First, Rest...)> {
    // Has the exact signature of the entry point it stands for, so the core can call it directly.
    // It finds the device through the first argument and hands all arguments on unchanged.
    static R APIENTRY call(First first, Rest... rest) {
        OEMPDEV* pdev = pdevOf(devobjOf(first));
        // Without a device or a core function to call, the answer is the zero value of the result
        // type: FALSE for a BOOL, null for a pointer.
        if (pdev == nullptr || pdev->savedEntryPoints[Position] == nullptr) return R{};
        // The table keeps the generic PFN type, so the pointer must be cast back to its true
        // signature before the call.
        const auto saved = reinterpret_cast<R(APIENTRY*)(First, Rest...)>(
            reinterpret_cast<void*>(pdev->savedEntryPoints[Position]));
        return saved(first, rest...);
    }
};

// Position must equal the row of hookTable in which the forwarder stands, because OEMEnablePDEV
// stores the core's functions by row. DrvTextOut, for example, is row 5 and uses forwarder<5>. A
// wrong number would call another function with the wrong arguments.
template <ULONG Position, typename Fn>
PFN forwarder() {
    return reinterpret_cast<PFN>(reinterpret_cast<void*>(&Forward<Position, Fn>::call));
}

// The same lookup for hooks that do work of their own and then call the core. Null means no device
// or no such core function, and callers must check it.
template <typename Fn>
Fn saved(SURFOBJ* surface, ULONG position) {
    OEMPDEV* pdev = pdevOf(devobjOf(surface));
    return pdev != nullptr
               ? reinterpret_cast<Fn>(reinterpret_cast<void*>(pdev->savedEntryPoints[position]))
               : nullptr;
}

// Rows of hookTable, counted from 0. Inserting or moving a row there means changing these numbers
// and the forwarder arguments together.
enum Position : ULONG { kPosStartPage = 11, kPosStartDoc = 14, kPosEndDoc = 15 };

// Reports success without realizing anything in the brush and without calling the core's function,
// although that one is saved in slot 0.
BOOL APIENTRY HookRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
    return TRUE;
}

// The pipeline starts its page before the core does. The core is called even when the pipeline
// failed, and the result is TRUE only if both succeeded; a missing core function counts as
// success.
BOOL APIENTRY HookStartPage(SURFOBJ* surface) {
    const BOOL ok = runStep("DrvStartPage", surface,
                            [](RenderPipeline& pipeline, RenderDevice& device,
                               const BandSurface& band) { pipeline.startPage(device, band); });
    const auto core = saved<PFN_DrvStartPage>(surface, kPosStartPage);
    const BOOL coreResult = core != nullptr ? core(surface) : TRUE;
    return ok && coreResult;
}

// Unlike the start of a page, this goes to the pipeline alone; the core's own DrvSendPage is not
// called.
BOOL APIENTRY HookSendPage(SURFOBJ* surface) {
    return runStep("DrvSendPage", surface,
                   [](RenderPipeline& pipeline, RenderDevice& device, const BandSurface& band) {
                       pipeline.sendPage(device, band);
                   });
}

// If the pipeline step throws, runStep marks the document as failed, so its pages are skipped, yet
// the core still gets its DrvStartDoc call.
BOOL APIENTRY HookStartDoc(SURFOBJ* surface, LPWSTR name, DWORD jobId) {
    const BOOL ok = runStep("DrvStartDoc", surface,
                            [](RenderPipeline& pipeline, RenderDevice& device, const BandSurface&) {
                                pipeline.startDoc(device);
                            });
    const auto core = saved<PFN_DrvStartDoc>(surface, kPosStartDoc);
    const BOOL coreResult = core != nullptr ? core(surface, name, jobId) : TRUE;
    return ok && coreResult;
}

BOOL APIENTRY HookEndDoc(SURFOBJ* surface, FLONG flags) {
    BOOL ok = FALSE;
    OEMPDEV* pdev = pdevOf(devobjOf(surface));
    // The flag is tested here because runStep would refuse a failed document and leave it open in
    // the pipeline. Such a document is abandoned, not ended, and the hook returns FALSE.
    if (pdev != nullptr && pdev->pipeline && pdev->documentFailed) {
        VRK_TRACE("QXM410_gdi DrvEndDoc(surface %p): the document failed, abandoned",
                  static_cast<void*>(surface));
        try {
            pdev->pipeline->abandonDoc();
        } catch (...) {
            VRK_TRACE("QXM410_gdi DrvEndDoc: an exception swallowed in the abandon");
        }
        VRK_TRACE("QXM410_gdi DrvEndDoc -> FALSE (the document failed)");
    } else {
        ok = runStep("DrvEndDoc", surface,
                     [](RenderPipeline& pipeline, RenderDevice& device, const BandSurface&) {
                         pipeline.endDoc(device);
                     });
    }
    // Cleared after both branches, since a failing endDoc sets it again inside runStep. Left set,
    // it would make the next document on this device fail from its first step.
    if (pdev != nullptr) pdev->documentFailed = false;
    const auto core = saved<PFN_DrvEndDoc>(surface, kPosEndDoc);
    const BOOL coreResult = core != nullptr ? core(surface, flags) : TRUE;
    return ok && coreResult;
}

BOOL APIENTRY HookNextBand(SURFOBJ* surface, POINTL* origin) {
    if (origin == nullptr) return FALSE;
    // A failing band, or one of a failed document, ends the page's banding, so
    // the core does not loop on it.
    origin->x = origin->y = -1;
    return runStep(
        "DrvNextBand", surface,
        [origin](RenderPipeline& pipeline, RenderDevice& device, const BandSurface& band) {
            // The pipeline fills locals, which reach origin only when nextBand returns normally.
            // If it throws, origin keeps the -1, -1 set above.
            int32_t x = -1, y = -1;
            pipeline.nextBand(device, band, x, y);
            origin->x = x;
            origin->y = y;
        });
}

// Needs neither device nor pipeline, as startBanding is static, so it succeeds even in a failed
// document. The refusal then comes from HookNextBand.
BOOL APIENTRY HookStartBanding(SURFOBJ* surface, POINTL* origin) {
    VRK_TRACE("QXM410_gdi DrvStartBanding(surface %p)", static_cast<void*>(surface));
    if (origin == nullptr) {
        VRK_TRACE("QXM410_gdi DrvStartBanding -> FALSE (no origin)");
        return FALSE;
    }
    int32_t x = 0, y = 0;
    RenderPipeline::startBanding(x, y);
    origin->x = x;
    origin->y = y;
    VRK_TRACE("QXM410_gdi DrvStartBanding -> TRUE (origin %d, %d)", x, y);
    return TRUE;
}

// The row order is a contract: row n matches savedEntryPoints[n], the forwarder arguments and the
// Position values. The row count must stay equal to kHookCount, which also sizes the saved table.
DRVFN hookTable[kHookCount] = {
    {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookRealizeBrush))},
    {INDEX_DrvDitherColor, forwarder<1, PFN_DrvDitherColor>()},
    {INDEX_DrvCopyBits, forwarder<2, PFN_DrvCopyBits>()},
    {INDEX_DrvBitBlt, forwarder<3, PFN_DrvBitBlt>()},
    {INDEX_DrvStretchBlt, forwarder<4, PFN_DrvStretchBlt>()},
    {INDEX_DrvTextOut, forwarder<5, PFN_DrvTextOut>()},
    {INDEX_DrvStrokePath, forwarder<6, PFN_DrvStrokePath>()},
    {INDEX_DrvFillPath, forwarder<7, PFN_DrvFillPath>()},
    {INDEX_DrvStrokeAndFillPath, forwarder<8, PFN_DrvStrokeAndFillPath>()},
    {INDEX_DrvPaint, forwarder<9, PFN_DrvPaint>()},
    {INDEX_DrvLineTo, forwarder<10, PFN_DrvLineTo>()},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookStartPage))},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookSendPage))},
    {INDEX_DrvEscape, forwarder<13, PFN_DrvEscape>()},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookStartDoc))},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookEndDoc))},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookNextBand))},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(reinterpret_cast<void*>(&HookStartBanding))},
    {INDEX_DrvQueryFont, forwarder<18, PFN_DrvQueryFont>()},
    {INDEX_DrvQueryFontTree, forwarder<19, PFN_DrvQueryFontTree>()},
    {INDEX_DrvQueryFontData, forwarder<20, PFN_DrvQueryFontData>()},
    {INDEX_DrvQueryAdvanceWidths, forwarder<21, PFN_DrvQueryAdvanceWidths>()},
    {INDEX_DrvFontManagement, forwarder<22, PFN_DrvFontManagement>()},
    {INDEX_DrvGetGlyphMode, forwarder<23, PFN_DrvGetGlyphMode>()},
    {INDEX_DrvStretchBltROP, forwarder<24, PFN_DrvStretchBltROP>()},
    {INDEX_DrvPlgBlt, forwarder<25, PFN_DrvPlgBlt>()},
    {INDEX_DrvTransparentBlt, forwarder<26, PFN_DrvTransparentBlt>()},
    {INDEX_DrvAlphaBlend, forwarder<27, PFN_DrvAlphaBlend>()},
    {INDEX_DrvGradientFill, forwarder<28, PFN_DrvGradientFill>()},
};

// The logical pixels per inch, which OEMEnablePDEV scales, are not among these fields, so the
// scale does not reach the pipeline this way.
DeviceInfo deviceInfoOf(const GDIINFO& info) {
    DeviceInfo device;
    device.horzRes = info.ulHorzRes;
    device.vertRes = info.ulVertRes;
    device.bitsPerPixel = info.cBitsPixel;
    device.physOffsetX = info.ptlPhysOffset.x;
    device.physOffsetY = info.ptlPhysOffset.y;
    device.physWidth = info.szlPhysSize.cx;
    device.physHeight = info.szlPhysSize.cy;
    return device;
}

}  // namespace

BOOL OEMEnableDriver(DWORD, DWORD, DRVENABLEDATA* data) {
    if (data == nullptr) return FALSE;
    data->iDriverVersion = PRINTER_OEMINTF_VERSION;
    data->c = kHookCount;
    // The core gets a pointer to the table itself, which therefore has to have static lifetime.
    data->pdrvfn = hookTable;
    return TRUE;
}

PDEVOEM OEMEnablePDEV(PDEVOBJ devobj, PWSTR, ULONG, HSURF*, ULONG gdiInfoSize, GDIINFO* gdiInfo,
                      ULONG, DEVINFO*, DRVENABLEDATA* coreFunctions) {
    if (devobj == nullptr || gdiInfo == nullptr) return nullptr;
    int16_t scale = 100;
    if (devobj->pOEMDM != nullptr) scale = static_cast<const OemDevMode*>(devobj->pOEMDM)->scale;
    // Validation keeps the scale at 10..400; a part that never saw it counts as 100.
    if (scale < 10 || scale > 400) scale = 100;
    // Fewer reported pixels per inch make an application draw smaller: 600 at scale 50 becomes
    // 300, so an inch takes 300 dots and prints at half size. Multiplying first keeps precision:
    // 50 * 150 / 100 is 75, while dividing first would give 50.
    gdiInfo->ulLogPixelsX = uint32_t(scale) * gdiInfo->ulLogPixelsX / 100;
    gdiInfo->ulLogPixelsY = uint32_t(scale) * gdiInfo->ulLogPixelsY / 100;

    auto* pdev = new (std::nothrow) OEMPDEV;
    if (pdev == nullptr) return nullptr;
    // Copies no more than the core's structure holds; the rest of deviceInfo stays zero. Coming
    // after the scaling, the copy holds the scaled values.
    std::memcpy(&pdev->deviceInfo, gdiInfo, std::min<size_t>(gdiInfoSize, sizeof(GDIINFO)));
    try {
        pdev->pipeline = std::make_unique<RenderPipeline>(deviceInfoOf(pdev->deviceInfo));
    } catch (const std::bad_alloc&) {
        delete pdev;
        return nullptr;
    }
    // The core may list its functions in another order, so each row is matched by iFunc. Functions
    // the core lacks stay null, which Forward and saved allow for.
    for (ULONG position = 0; position < kHookCount; ++position) {
        if (coreFunctions == nullptr || coreFunctions->pdrvfn == nullptr) break;
        for (ULONG i = 0; i < coreFunctions->c; ++i) {
            if (coreFunctions->pdrvfn[i].iFunc == hookTable[position].iFunc) {
                pdev->savedEntryPoints[position] = coreFunctions->pdrvfn[i].pfn;
                break;
            }
        }
    }
    return pdev;
}

// Deleting null does no harm when enabling had failed. The device object's pdevOEM is not cleared,
// so no hook may run for it afterwards.
void OEMDisablePDEV(PDEVOBJ devobj) {
    // A document still open here is ended without output: its objects go with it.
    delete pdevOf(devobj);
}

// Carries an open document over to the new device object in mid-job, with its failed state, so a
// reset does not revive a failed document. Both states must still exist; the old one stays
// allocated until OEMDisablePDEV. If either side has no pipeline, nothing moves.
BOOL OEMResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) {
    OEMPDEV* oldPdev = pdevOf(oldDevobj);
    OEMPDEV* newPdev = pdevOf(newDevobj);
    if (oldPdev != nullptr && newPdev != nullptr && oldPdev->pipeline && newPdev->pipeline) {
        newPdev->pipeline->takeDocumentFrom(*oldPdev->pipeline);
        newPdev->documentFailed = oldPdev->documentFailed;
    }
    return TRUE;
}

}  // namespace qxrender
