/*
 * Moves arrays, texts and numbers between COM VARIANTs and C++ values. Reading goes through
 * ArrayToVector, which checks the VARIANT's type, then the array's shape and element size, and
 * only then locks and copies. Writing goes through RangeToVariant, which has CreateVariantArray
 * put a new array into the VARIANT and then fills it under a lock. The typed overloads supply
 * element types and converters to these two. No state is kept between calls; failures come back as
 * HRESULTs from the array functions and as zero from the number parsers.
 */
#include "task/VariantConversions.h"

#include <algorithm>
#include <initializer_list>
#include <locale>
#include <sstream>

#include "vrk/win/TextConversion.h"

namespace {

// Compared for equality, not as a mask: it means a reference to a whole VARIANT, of which one
// level is followed.
constexpr VARTYPE kByRefVariant = VT_BYREF | VT_VARIANT;

bool HasEmptyType(const VARIANT& v) {
    return v.vt == VT_EMPTY || v.vt == VT_NULL;
}

// The mask drops VT_BYREF as well as VT_ARRAY, so an array held by reference matches like a direct
// one: VT_ARRAY | VT_BYREF | VT_I2 still yields VT_I2.
bool IsArrayTypeOf(VARTYPE vt, VARTYPE elementType) {
    return (vt & VT_ARRAY) && (vt & VT_TYPEMASK) == elementType;
}

// The array a VARIANT holds directly or by reference.
SAFEARRAY* OwnArray(const VARIANT& v) {
    if (!(v.vt & VT_ARRAY)) return nullptr;
    if (v.vt & VT_BYREF) return v.pparray ? *v.pparray : nullptr;
    return v.parray;
}

// The bounds checks every conversion makes; on success count is the number of
// elements of the first dimension.
HRESULT CheckedElementCount(SAFEARRAY* array, bool checkDimensions, size_t elementSize,
                            size_t& count) {
    if (!array) return E_UNEXPECTED;
    if (checkDimensions && SafeArrayGetDim(array) != 1) return E_UNEXPECTED;
    // The VARIANT's type is only a claim; the array's own element size must agree
    // before its memory is read as that type.
    if (SafeArrayGetElemsize(array) != elementSize) return E_UNEXPECTED;
    LONG upper = 0;
    LONG lower = 0;
    if (const HRESULT hr = SafeArrayGetUBound(array, 1, &upper); FAILED(hr)) return hr;
    if (const HRESULT hr = SafeArrayGetLBound(array, 1, &lower); FAILED(hr)) return hr;
    // The copy loops index from 0, so an array with another lower bound is refused rather than
    // shifted.
    if (lower != 0) return E_UNEXPECTED;
    // An empty array has an upper bound of -1 and gives 0; an upper bound of 4 gives 5.
    count = upper >= 0 ? static_cast<size_t>(upper) + 1 : 0;
    return S_OK;
}

// Fills out only on full success, so after an error the caller still has its old values; an empty
// VARIANT counts as an empty list and clears it. With lenient set, the one-dimension check is
// skipped and a failed unlock is ignored, but the element size and lower bound must still fit.
template <class Out, class Element, class Convert>
HRESULT ArrayToVector(const VARIANT& v, std::vector<Out>& out,
                      std::initializer_list<VARTYPE> accepted, bool lenient, Convert convert) {
    if (IsEmptyVariant(v)) {
        out.clear();
        return S_OK;
    }
    if (std::none_of(accepted.begin(), accepted.end(),
                     [&](VARTYPE type) { return IsVariantArrayOf(v, type); }))
        return E_UNEXPECTED;
    // May be null although the type matched, when the VARIANT carries a null array pointer;
    // CheckedElementCount turns that into E_UNEXPECTED.
    SAFEARRAY* array = GetVariantArray(v);
    size_t count = 0;
    if (const HRESULT hr = CheckedElementCount(array, !lenient, sizeof(Element), count); FAILED(hr))
        return hr;
    vrk::SafeArrayDataLock data(array);
    if (FAILED(data.result())) return data.result();
    std::vector<Out> values;
    values.reserve(count);
    const Element* elements = data.data<Element>();
    for (size_t i = 0; i < count; ++i) values.push_back(convert(elements[i]));
    // Unlocked by hand, before out is replaced, because the result of the unlock decides whether
    // the values are handed over.
    if (const HRESULT hr = data.unlock(); FAILED(hr) && !lenient) return hr;
    out = std::move(values);
    return S_OK;
}

// Element and result type are the same T, so an unsigned T reads a signed array's bits unchanged:
// -1 in a VT_I2 array becomes 65535 as uint16_t.
template <class T>
HRESULT NumbersToVector(const VARIANT& v, std::vector<T>& out,
                        std::initializer_list<VARTYPE> accepted) {
    return ArrayToVector<T, T>(v, out, accepted, false, [](T value) { return value; });
}

// An empty range succeeds without touching the VARIANT, so no zero-length array is made. Once the
// array exists it belongs to the VARIANT, also after a later failure, which leaves it there partly
// filled.
template <class In, class Convert>
HRESULT RangeToVariant(const In* first, const In* last, VARIANT* v, VARTYPE elementType,
                       Convert convert) {
    if (!v) return E_POINTER;
    if (first == last) return S_OK;
    SAFEARRAY* array = nullptr;
    const auto count = static_cast<ULONG>(last - first);
    if (const HRESULT hr = CreateVariantArray(v, elementType, count, &array); FAILED(hr)) return hr;
    vrk::SafeArrayDataLock data(array);
    if (FAILED(data.result())) return data.result();
    HRESULT result = S_OK;
    for (ULONG i = 0; i < count && SUCCEEDED(result); ++i) result = convert(first[i], data, i);
    // The first error wins: a failed unlock is reported only when every element was converted.
    if (const HRESULT hr = data.unlock(); FAILED(hr) && SUCCEEDED(result)) result = hr;
    return result;
}

// Stores unsigned values in signed elements of the same size, keeping the bits: 40000 as uint16_t
// is stored as -25536 in a VT_I2 array, and reading it back as uint16_t gives 40000.
template <class In, class Element>
HRESULT NumbersToVariant(const In* first, const In* last, VARIANT* v, VARTYPE elementType) {
    static_assert(sizeof(In) == sizeof(Element));
    return RangeToVariant(first, last, v, elementType,
                          [](const In& value, vrk::SafeArrayDataLock& data, ULONG i) {
                              data.data<Element>()[i] = static_cast<Element>(value);
                              return S_OK;
                          });
}

// The element type follows what the VARIANT held on entry, so it must be read before
// RangeToVariant, whose array creation clears that type.
template <class Text>
HRESULT TextsToVariant(const Text* first, const Text* last, VARIANT* v,
                       const wchar_t* (*chars)(const Text&), UINT (*length)(const Text&)) {
    if (!v) return E_POINTER;
    // Script clients hand over VARIANTs of VARIANTs and can read nothing else.
    const bool asVariants = (v->vt & VT_TYPEMASK) == VT_VARIANT;
    return RangeToVariant(first, last, v, asVariants ? VT_VARIANT : VT_BSTR,
                          [&](const Text& text, vrk::SafeArrayDataLock& data, ULONG i) -> HRESULT {
                              // Copied by length, so null characters inside a text survive. The
                              // array owns the copy once it is stored.
                              BSTR copy = SysAllocStringLen(chars(text), length(text));
                              if (!copy) return E_OUTOFMEMORY;
                              if (asVariants) {
                                  VARIANT& element = data.data<VARIANT>()[i];
                                  element.vt = VT_BSTR;
                                  element.bstrVal = copy;
                              } else {
                                  data.data<BSTR>()[i] = copy;
                              }
                              return S_OK;
                          });
}

}  // namespace

// A reference to a VARIANT that is itself empty counts as empty; a null reference does not.
bool IsEmptyVariant(const VARIANT& v) {
    if (HasEmptyType(v)) return true;
    return v.vt == kByRefVariant && v.pvarVal && HasEmptyType(*v.pvarVal);
}

bool IsVariantArrayOf(const VARIANT& v, VARTYPE elementType) {
    if (IsArrayTypeOf(v.vt, elementType)) return true;
    return v.vt == kByRefVariant && v.pvarVal && IsArrayTypeOf(v.pvarVal->vt, elementType);
}

// The array returned still belongs to the VARIANT, so the caller must not destroy it. Null stands
// for an empty VARIANT, one without an array, and a null reference.
SAFEARRAY* GetVariantArray(const VARIANT& v) {
    if (IsEmptyVariant(v)) return nullptr;
    if (v.vt == kByRefVariant) return v.pvarVal ? OwnArray(*v.pvarVal) : nullptr;
    return OwnArray(v);
}

// Replaces what the VARIANT holds with a new zero-based array of count elements. The VARIANT, or
// the array pointer it refers to, holds the new array; the pointer handed back through array,
// which may be null, is only a second view of it.
HRESULT CreateVariantArray(VARIANT* v, VARTYPE elementType, ULONG count, SAFEARRAY** array) {
    if (!v) return E_POINTER;
    // A reference to a VARIANT gets the array in the referenced VARIANT: storing
    // an array pointer through it would overwrite that VARIANT's type and value.
    if (v->vt == kByRefVariant)
        return v->pvarVal ? CreateVariantArray(v->pvarVal, elementType, count, array) : E_POINTER;
    const bool byRef = (v->vt & VT_BYREF) != 0;
    // Only a reference to an array pointer can take the new array.
    if (byRef && !((v->vt & VT_ARRAY) && v->pparray)) return DISP_E_TYPEMISMATCH;
    // The address of the caller's array pointer is saved here because the reset below wipes the
    // VARIANT; it is put back once the new array exists.
    SAFEARRAY** target = byRef ? v->pparray : nullptr;
    // Clearing fails while the VARIANT's own array is locked; returning here leaves that array in
    // place.
    if (const HRESULT hr = VariantClear(v); FAILED(hr)) return hr;
    VariantInit(v);
    SAFEARRAY* created = SafeArrayCreateVectorEx(elementType, 0, count, nullptr);
    // The old value is already gone at this point, so a failed allocation leaves the VARIANT
    // empty.
    if (!created) return E_OUTOFMEMORY;
    if (byRef) {
        v->vt = static_cast<VARTYPE>(elementType | VT_ARRAY | VT_BYREF);
        v->pparray = target;
        *target = created;
    } else {
        v->vt = static_cast<VARTYPE>(elementType | VT_ARRAY);
        v->parray = created;
    }
    if (array) *array = created;
    return S_OK;
}

// Resizes an array in place, keeping the elements that still fit, or creates one when there is
// none. A VARIANT holding anything other than elementType is refused and left alone.
HRESULT ResizeVariantArray(VARIANT* v, VARTYPE elementType, ULONG count, SAFEARRAY** array) {
    if (!v) return E_POINTER;
    if (!IsEmptyVariant(*v) && !IsVariantArrayOf(*v, elementType)) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* existing = GetVariantArray(*v);
    // Set before the resize, which keeps the same array descriptor, so the pointer stays valid
    // afterwards. CreateVariantArray overwrites it when a new array is made.
    if (array) *array = existing;
    if (!HasEmptyType(*v) && existing) {
        SAFEARRAYBOUND bound{count, 0};
        return SafeArrayRedim(existing, &bound);
    }
    return CreateVariantArray(v, elementType, count, array);
}

// A null BSTR becomes an empty string, and a text ends at its first null character; the vrk::Bstr
// overload keeps the full length.
HRESULT VariantToVector(VARIANT v, std::vector<std::wstring>& out) {
    return ArrayToVector<std::wstring, BSTR>(
        v, out, {VT_BSTR}, true, [](BSTR text) { return std::wstring(text ? text : L""); });
}

HRESULT VariantToVector(VARIANT v, std::vector<int16_t>& out) {
    return NumbersToVector(v, out, {VT_I2});
}

HRESULT VariantToVector(VARIANT v, std::vector<uint16_t>& out) {
    return NumbersToVector(v, out, {VT_I2, VT_UI2});
}

HRESULT VariantToVector(VARIANT v, std::vector<int32_t>& out) {
    return NumbersToVector(v, out, {VT_I4});
}

HRESULT VariantToVector(VARIANT v, std::vector<uint32_t>& out) {
    return NumbersToVector(v, out, {VT_I4, VT_UI4});
}

HRESULT VariantToVector(VARIANT v, std::vector<uint8_t>& out) {
    return NumbersToVector(v, out, {VT_UI1});
}

HRESULT VariantToVector(VARIANT v, std::vector<float>& out) {
    return NumbersToVector(v, out, {VT_R4});
}

// Stricter than the other overloads: it takes an array of BSTRs directly or by reference, but
// refuses a reference to a VARIANT, even an empty one.
HRESULT VariantToVector(VARIANT v, std::vector<vrk::Bstr>& out) {
    if (HasEmptyType(v)) {
        out.clear();
        return S_OK;
    }
    if ((v.vt & ~VT_BYREF) != (VT_ARRAY | VT_BSTR)) return E_UNEXPECTED;
    // A shallow copy that turns an array by reference into a direct one. It borrows the caller's
    // array and must not be cleared.
    VARIANT own = v;
    own.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    own.parray = OwnArray(v);
    return ArrayToVector<vrk::Bstr, BSTR>(own, out, {VT_BSTR}, false, [](BSTR text) {
        return text ? vrk::Bstr(std::wstring_view(text, SysStringLen(text))) : vrk::Bstr();
    });
}

HRESULT VectorToVariant(const uint8_t* first, const uint8_t* last, VARIANT* v) {
    return NumbersToVariant<uint8_t, uint8_t>(first, last, v, VT_UI1);
}

HRESULT VectorToVariant(const int16_t* first, const int16_t* last, VARIANT* v) {
    return NumbersToVariant<int16_t, int16_t>(first, last, v, VT_I2);
}

HRESULT VectorToVariant(const uint16_t* first, const uint16_t* last, VARIANT* v) {
    return NumbersToVariant<uint16_t, int16_t>(first, last, v, VT_I2);
}

HRESULT VectorToVariant(const int32_t* first, const int32_t* last, VARIANT* v) {
    return NumbersToVariant<int32_t, int32_t>(first, last, v, VT_I4);
}

HRESULT VectorToVariant(const uint32_t* first, const uint32_t* last, VARIANT* v) {
    return NumbersToVariant<uint32_t, int32_t>(first, last, v, VT_I4);
}

HRESULT VectorToVariant(const float* first, const float* last, VARIANT* v) {
    return NumbersToVariant<float, float>(first, last, v, VT_R4);
}

HRESULT VectorToVariant(const std::wstring* first, const std::wstring* last, VARIANT* v) {
    return TextsToVariant<std::wstring>(
        first, last, v, [](const std::wstring& text) { return text.c_str(); },
        [](const std::wstring& text) { return static_cast<UINT>(text.size()); });
}

HRESULT VectorToVariant(const vrk::Bstr* first, const vrk::Bstr* last, VARIANT* v) {
    return TextsToVariant<vrk::Bstr>(
        first, last, v, [](const vrk::Bstr& text) -> const wchar_t* { return text.get(); },
        [](const vrk::Bstr& text) { return text.length(); });
}

// The classic locale fixes the decimal point whatever the user's settings: "1.5" gives 1.5, while
// "1,5" stops at the comma and gives 1. Text that does not start with a number gives 0.
double StringToDouble(const std::wstring& text) {
    std::wistringstream stream(text);
    stream.imbue(std::locale::classic());
    double value = 0.0;
    if (!(stream >> value)) return 0.0;
    return value;
}

// Reads text only: a VARIANT of another type, a numeric one included, gives 0.
double VariantToDouble(const VARIANT& v) {
    if (v.vt != VT_BSTR) return 0.0;
    return StringToDouble(std::wstring(v.bstrVal ? v.bstrVal : L""));
}

// CY counts ten-thousandths, so the text "12.5" becomes 125000 in int64. A value beyond its range
// gives 0.
CY VariantToCurrency(const VARIANT& v) {
    CY currency{};
    if (FAILED(VarCyFromR8(VariantToDouble(v), &currency))) currency.int64 = 0;
    return currency;
}

// Takes the string over and nulls the caller's variable, so that two owners never free the same
// BSTR.
vrk::Bstr AttachBstr(BSTR& bstr) {
    return vrk::Bstr::attach(std::exchange(bstr, nullptr));
}

// Consumes its argument: the caller's BSTR is null afterwards, and only the returned copy remains.
// Copying by length keeps embedded null characters.
std::wstring BstrToWideString(BSTR& bstr) {
    const vrk::Bstr holder = AttachBstr(bstr);
    return std::wstring(holder.get() ? holder.get() : L"", holder.length());
}

std::string BstrToNarrowString(BSTR& bstr) {
    return WideToNarrowString(BstrToWideString(bstr));
}

std::string WideToNarrowString(const std::wstring& text) {
    return vrk::narrow(text);
}

std::wstring NarrowToWideString(const std::string& text) {
    return vrk::widen(text);
}

vrk::Bstr NarrowStringToBstr(const std::string& text) {
    return WideStringToBstr(NarrowToWideString(text));
}

vrk::Bstr WideStringToBstr(const std::wstring& text) {
    return vrk::Bstr(text);
}
