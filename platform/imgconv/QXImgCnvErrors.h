// Failures the converter reports besides the system's own HRESULTs.
#pragma once

#include <windows.h>

namespace vrk::imgconv {

// A call that needs an image while none is open.
constexpr HRESULT kErrNotOpen = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);
// The image's pixels would not fit in one byte array (width x height x 3 bytes).
constexpr HRESULT kErrImageTooLarge = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0202);
// The caller's array holds fewer bytes than the image's raw data.
constexpr HRESULT kErrArrayTooSmall = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0203);

// Most bytes of raw data the converter hands out: far above any printable page,
// and small enough that one byte array of them can always be addressed.
constexpr unsigned long long kMaxRawBytes = 1ull << 30;

}  // namespace vrk::imgconv
