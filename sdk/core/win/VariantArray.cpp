/*
 * Both functions first unwrap one level of VARIANT reference, then look at the type tag alone, so
 * the array's own contents are not examined.
 */
#include "sdk/core/win/VariantArray.h"

namespace vrk {

namespace {

const VARIANT& referenced(const VARIANT& variant) {
    if (V_VT(&variant) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&variant) != nullptr) {
        return *V_VARIANTREF(&variant);
    }
    return variant;
}

}  // namespace

bool IsVariantArrayOf(const VARIANT& variant, VARTYPE elementType) {
    const VARIANT& target = referenced(variant);
    const VARTYPE type = V_VT(&target);
    // The SAFEARRAY pointer itself may still be null here, so true does not guarantee a non-null
    // GetVariantArray.
    if (type == (VT_ARRAY | elementType)) return true;
    return type == (VT_BYREF | VT_ARRAY | elementType) && V_ARRAYREF(&target) != nullptr;
}

SAFEARRAY* GetVariantArray(const VARIANT& variant) {
    const VARIANT& target = referenced(variant);
    const VARTYPE type = V_VT(&target);
    // VT_BYREF | VT_VARIANT survives unwrapping only when the reference was null or led to another
    // reference.
    if (type == VT_EMPTY || type == VT_NULL || type == (VT_BYREF | VT_VARIANT)) return nullptr;
    if (type & VT_BYREF) return V_ARRAYREF(&target) != nullptr ? *V_ARRAYREF(&target) : nullptr;
    return V_ARRAY(&target);
}

}  // namespace vrk
