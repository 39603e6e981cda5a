// The DevMode method of both plug-ins, which the user-interface plug-in builds
// into itself as it does the class factory: the Unidrv core's parameters handed
// to the portable dispatch of the driver's DEVMODE part, traced as an entry of
// the plug-in named by `component`.
#pragma once

#include <windows.h>

#include <cstdint>

#include "driver/render/OemDevMode.h"
#include "platform/unidrv/PrintOem.h"
#include "vrk/win/Trace.h"

namespace qxrender {

inline HRESULT OemDevModeCall(const char* component, DWORD mode, POEMDMPARAM param) noexcept {
    VRK_TRACE("%s DevMode(mode %lu)", component, mode);
    return vrk::trace::comEntry(component, "DevMode", E_FAIL, [&]() -> HRESULT {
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
    });
}

}  // namespace qxrender
