// The plug-in's per-device state and the driver entry points behind IPrintOemUni.
#pragma once

#include <memory>

#include "driver/render/RenderPipeline.h"
#include "platform/unidrv/PrintOem.h"

namespace qxrender {

constexpr ULONG kHookCount = 29;

struct OEMPDEV {
    PFN savedEntryPoints[kHookCount] = {};
    GDIINFO deviceInfo{};
    std::unique_ptr<RenderPipeline> pipeline;
    // A step of the running document failed (a refused spooler write, an image
    // that could not be made): the rest of the document is skipped.
    bool documentFailed = false;
};

BOOL OEMEnableDriver(DWORD version, DWORD size, DRVENABLEDATA* data);
PDEVOEM OEMEnablePDEV(PDEVOBJ devobj, PWSTR printerName, ULONG patternCount, HSURF* patterns,
                      ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo,
                      DRVENABLEDATA* coreFunctions);
void OEMDisablePDEV(PDEVOBJ devobj);
BOOL OEMResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj);

}  // namespace qxrender
