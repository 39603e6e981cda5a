// Finding the SAFEARRAY inside a VARIANT argument, by value or by reference.
#pragma once

#include <windows.h>

namespace vrk {

// The VARIANT (or the VARIANT it refers to, VT_BYREF | VT_VARIANT) holds a
// SAFEARRAY of elementType.
bool IsVariantArrayOf(const VARIANT& variant, VARTYPE elementType);

// The array inside the VARIANT, following references; null for VT_EMPTY and
// VT_NULL. Does not check that the VARIANT holds an array: test first.
SAFEARRAY* GetVariantArray(const VARIANT& variant);

}  // namespace vrk
