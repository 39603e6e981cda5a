// The SDK's codes as its type library names them: the members of its enums and
// the HRESULTs of its error table (TWPM380ErrorEnum, 0x8004xxxx, which the
// library declares as unsigned values).
#pragma once

#include <windows.h>

#include "TWPM380.h"

constexpr HRESULT SdkError(TWPM380ErrorEnum error) {
    return static_cast<HRESULT>(error);
}
