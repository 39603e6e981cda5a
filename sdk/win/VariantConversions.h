// The SDK's conversions between VARIANTs holding SAFEARRAYs and the growable arrays
// of its own code. Every array argument and result of the COM methods goes through
// them. Input arrays are accepted as the array VARIANT itself, by reference
// (VT_BYREF added), or behind a by-reference VARIANT (VT_BYREF | VT_VARIANT).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::sdk {

// A SAFEARRAY of the element type, directly or behind a by-reference VARIANT.
bool IsVariantArrayOf(const VARIANT& value, VARTYPE elementType);
// The SAFEARRAY a VARIANT holds; null for VT_EMPTY and VT_NULL. Callers test first.
SAFEARRAY* GetVariantArray(const VARIANT& value);
// VT_EMPTY or VT_NULL, directly or behind a by-reference VARIANT.
bool IsEmptyOrNull(const VARIANT& value);

// A VARIANT array (VT_ARRAY | VT_VARIANT, one dimension, lower bound 0) whose
// elements convert to the target type by the Automation rules.
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<int16_t>& out);
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<uint8_t>& out);
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<int32_t>& out);
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<uint16_t>& out);

// A typed array of exactly that element type; VT_EMPTY and VT_NULL are the empty array.
HRESULT TypedArrayToVector(const VARIANT& in, std::vector<int16_t>& out);
HRESULT TypedArrayToVector(const VARIANT& in, std::vector<uint8_t>& out);
HRESULT TypedArrayToVector(const VARIANT& in, std::vector<int32_t>& out);
// VT_I2 or VT_UI2, taken as unsigned.
HRESULT ShortArrayToVector(const VARIANT& in, std::vector<uint16_t>& out);
// VT_ARRAY | VT_BSTR, or a VARIANT array whose elements are all BSTRs (what script
// clients can pass); a null BSTR is the empty text.
HRESULT TextArrayToVector(const VARIANT& in, std::vector<std::wstring>& out);

// A new typed array in `out` (lower bound 0); an empty vector leaves `out` as it
// is. A by-reference `out` receives the array through its reference.
HRESULT VectorToTypedArray(const std::vector<int16_t>& in, VARIANT* out);
HRESULT VectorToTypedArray(const std::vector<uint8_t>& in, VARIANT* out);
HRESULT VectorToTypedArray(const std::vector<int32_t>& in, VARIANT* out);
// An array of BSTRs, or of VARIANTs holding BSTRs when `out` is typed VT_VARIANT.
HRESULT VectorToTextArray(const std::vector<std::wstring>& in, VARIANT* out);

// A VARIANT array (VT_ARRAY | VT_VARIANT) whose elements are VT_I2, VT_UI1 or VT_I4.
HRESULT VectorToVariantArray(const std::vector<int16_t>& in, VARIANT* out);
HRESULT VectorToVariantArray(const std::vector<uint8_t>& in, VARIANT* out);
HRESULT VectorToVariantArray(const std::vector<int32_t>& in, VARIANT* out);

// The byte array (VT_ARRAY | VT_UI1) a VARIANT holds, not copied; anything else,
// VT_EMPTY included, is DISP_E_TYPEMISMATCH.
HRESULT VariantToByteArrayCheck(const VARIANT& value, SAFEARRAY** array);
// The number of elements of an array, all dimensions together.
size_t SafeArrayElementCount(const SAFEARRAY* array);

}  // namespace vrk::sdk
