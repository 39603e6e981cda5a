/*
 * Moves data between SAFEARRAYs carried in VARIANTs and std::vector, in both directions. A reader
 * resolves a by-reference VARIANT with target, compares the element type, has checkVectorShape
 * test the bounds, then copies the elements out. A writer builds a fresh zero-based array, fills
 * it under a SafeArrayDataLock, unlocks it and only then gives it to the caller's VARIANT, so
 * ownership passes once, at the end. An array found in an input VARIANT is borrowed and stays the
 * VARIANT's. Results are HRESULTs, and the readers turn std::bad_alloc into E_OUTOFMEMORY.
 */
#include "sdk/win/VariantConversions.h"

#include <windows.h>

#include <new>

#include "vrk/win/Owners.h"

namespace vrk::sdk {

using vrk::SafeArray;
using vrk::SafeArrayDataLock;
using vrk::Variant;

namespace {

// Maps a C++ element type to its VARTYPE. The primary template has no definition, so using a type
// without a specialisation fails to compile.
template <class T>
struct ElementType;
template <>
struct ElementType<int16_t> {
    static constexpr VARTYPE vt = VT_I2;
};
template <>
struct ElementType<uint16_t> {
    static constexpr VARTYPE vt = VT_UI2;
};
template <>
struct ElementType<uint8_t> {
    static constexpr VARTYPE vt = VT_UI1;
};
template <>
struct ElementType<int32_t> {
    static constexpr VARTYPE vt = VT_I4;
};

// The VARIANT a by-reference VARIANT points at, else the VARIANT itself.
const VARIANT& target(const VARIANT& value) {
    // One level is followed. With a null reference the outer VARIANT comes back, and its type,
    // VT_BYREF | VT_VARIANT, matches neither an array nor an empty value, so callers that test the
    // type refuse it.
    if (V_VT(&value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&value) != nullptr) {
        return *V_VARIANTREF(&value);
    }
    return value;
}

// Compares the whole type word, so close relatives do not pass: for VT_I2 (2) it takes 0x2002 and
// 0x6002, but not 0x2012, an array of VT_UI2.
bool isArrayOf(const VARIANT& value, VARTYPE elementType) {
    const VARTYPE vt = V_VT(&value);
    return vt == (VT_ARRAY | elementType) || vt == (VT_BYREF | VT_ARRAY | elementType);
}

// Reads the union without a look at VT_ARRAY, so the type must have been checked first. A
// by-reference array holds a pointer to the SAFEARRAY pointer, hence the extra step; the result is
// still owned by the VARIANT.
SAFEARRAY* arrayOf(const VARIANT& value) {
    if (V_VT(&value) & VT_BYREF) return V_ARRAYREF(&value) ? *V_ARRAYREF(&value) : nullptr;
    return V_ARRAY(&value);
}

// One dimension, lower bound 0; the count of elements.
HRESULT checkVectorShape(SAFEARRAY* array, bool checkDimensions, LONG& upper) {
    if (array == nullptr) return E_UNEXPECTED;
    // Without checkDimensions, just the first dimension's bounds are looked at.
    if (checkDimensions && SafeArrayGetDim(array) != 1) return E_UNEXPECTED;
    LONG lower = 0;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (FAILED(hr)) return hr;
    if (lower != 0) return E_UNEXPECTED;
    // The upper bound is inclusive: five elements give 4 and an empty array gives -1, which makes
    // the callers' loops up to and including upper run zero times.
    return SafeArrayGetUBound(array, 1, &upper);
}

// Converts element by element through VariantChangeType. A refused type or shape leaves out as it
// was, but after that out is filled in place, so a later failure leaves the elements converted so
// far. VT_EMPTY is a type mismatch here, unlike in typedArrayToVector.
template <class T>
HRESULT variantArrayToVector(const VARIANT& in, std::vector<T>& out) {
    if (!IsVariantArrayOf(in, VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* array = GetVariantArray(in);
    LONG upper = -1;
    HRESULT hr = checkVectorShape(array, true, upper);
    if (FAILED(hr)) return hr;
    try {
        out.clear();
        for (LONG i = 0; i <= upper; ++i) {
            Variant element, converted;
            hr = SafeArrayGetElement(array, &i, element.get());
            if (FAILED(hr)) return hr;
            // Range is checked by the conversion: for VT_UI1 an element of 300 fails with
            // DISP_E_OVERFLOW instead of being cut to 44.
            hr = VariantChangeType(converted.get(), element.get(), 0, ElementType<T>::vt);
            if (FAILED(hr)) return hr;
            T value;
            switch (ElementType<T>::vt) {
                case VT_I2:
                    value = static_cast<T>(V_I2(converted.get()));
                    break;
                case VT_UI2:
                    value = static_cast<T>(V_UI2(converted.get()));
                    break;
                case VT_UI1:
                    value = static_cast<T>(V_UI1(converted.get()));
                    break;
                default:
                    value = static_cast<T>(V_I4(converted.get()));
                    break;
            }
            out.push_back(value);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Copies a typed array's elements into a new vector; `out` changes only on success.
template <class T, class Element>
HRESULT copyElements(SAFEARRAY* array, LONG upper, std::vector<T>& out) {
    try {
        std::vector<T> copy;
        SafeArrayDataLock lock(array);
        if (FAILED(lock.result())) return lock.result();
        const auto* data = lock.data<Element>();
        copy.reserve(static_cast<size_t>(upper + 1));
        // The cast matters when signed shorts go to uint16_t: the bits stay, and -1 becomes 65535.
        for (LONG i = 0; i <= upper; ++i) copy.push_back(static_cast<T>(data[i]));
        // Unlocked by hand so that a failure is reported while out still has its old contents.
        const HRESULT hr = lock.unlock();
        if (FAILED(hr)) return hr;
        out.swap(copy);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

template <class T>
HRESULT typedArrayToVector(const VARIANT& in, std::vector<T>& out,
                           std::initializer_list<VARTYPE> accepted) {
    if (IsEmptyOrNull(in)) {
        out.clear();
        return S_OK;
    }
    const VARIANT& value = target(in);
    // VT_EMPTY stands for no match, since no accepted list contains it. The accepted types differ,
    // so at most one can match.
    VARTYPE found = VT_EMPTY;
    for (VARTYPE type : accepted) {
        if (isArrayOf(value, type)) found = type;
    }
    if (found == VT_EMPTY) return E_UNEXPECTED;
    SAFEARRAY* array = arrayOf(value);
    LONG upper = -1;
    HRESULT hr = checkVectorShape(array, true, upper);
    if (FAILED(hr)) return hr;
    // found selects how the array's memory is read, T what it becomes; they differ when
    // ShortArrayToVector accepts VT_I2. VT_I4 is the one type left for the default.
    switch (found) {
        case VT_I2:
            return copyElements<T, SHORT>(array, upper, out);
        case VT_UI2:
            return copyElements<T, USHORT>(array, upper, out);
        case VT_UI1:
            return copyElements<T, BYTE>(array, upper, out);
        default:
            return copyElements<T, LONG>(array, upper, out);
    }
}

// Puts a new array into the VARIANT, or where a by-reference one points.
HRESULT storeArray(VARIANT* out, VARTYPE elementType, SafeArray& array) {
    if (V_VT(out) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(out) != nullptr) {
        return storeArray(V_VARIANTREF(out), elementType, array);
    }
    // The caller's SAFEARRAY pointer is replaced through the reference, after its old array is
    // destroyed. The type is written again because the old array may have had another element
    // type.
    if ((V_VT(out) & VT_BYREF) && (V_VT(out) & VT_ARRAY) && V_ARRAYREF(out) != nullptr) {
        if (*V_ARRAYREF(out)) SafeArrayDestroy(*V_ARRAYREF(out));
        *V_ARRAYREF(out) = array.detach();
        V_VT(out) = VT_BYREF | VT_ARRAY | elementType;
        return S_OK;
    }
    const HRESULT hr = VariantClear(out);
    if (FAILED(hr)) return hr;
    V_VT(out) = VT_ARRAY | elementType;
    V_ARRAY(out) = array.detach();
    return S_OK;
}

template <class T>
HRESULT vectorToTypedArray(const std::vector<T>& in, VARIANT* out) {
    if (out == nullptr) return E_POINTER;
    if (in.empty()) return S_OK;
    SafeArray array = SafeArray::vector(ElementType<T>::vt, static_cast<ULONG>(in.size()));
    if (!array) return E_OUTOFMEMORY;
    {
        // The inner block ends the lock's life before storeArray hands the array on.
        SafeArrayDataLock lock(array.get());
        if (FAILED(lock.result())) return lock.result();
        T* data = lock.data<T>();
        for (size_t i = 0; i < in.size(); ++i) data[i] = in[i];
        const HRESULT hr = lock.unlock();
        if (FAILED(hr)) return hr;
    }
    return storeArray(out, ElementType<T>::vt, array);
}

// Differs from vectorToTypedArray in three ways: out is cleared at the start, so a later failure
// leaves it empty; an empty vector yields an array of no elements; and a by-reference out is not
// followed but becomes the array itself.
template <class T>
HRESULT vectorToVariantArray(const std::vector<T>& in, VARIANT* out) {
    if (out == nullptr) return E_POINTER;
    HRESULT hr = VariantClear(out);
    if (FAILED(hr)) return hr;
    SafeArray array = SafeArray::vector(VT_VARIANT, static_cast<ULONG>(in.size()));
    if (!array) return E_OUTOFMEMORY;
    SafeArrayDataLock lock(array.get());
    if (FAILED(lock.result())) return lock.result();
    VARIANT* elements = lock.data<VARIANT>();
    for (size_t i = 0; i < in.size(); ++i) {
        V_VT(&elements[i]) = ElementType<T>::vt;
        switch (ElementType<T>::vt) {
            case VT_I2:
                V_I2(&elements[i]) = static_cast<SHORT>(in[i]);
                break;
            case VT_UI1:
                V_UI1(&elements[i]) = static_cast<BYTE>(in[i]);
                break;
            default:
                V_I4(&elements[i]) = static_cast<LONG>(in[i]);
                break;
        }
    }
    // SafeArrayDestroy refuses a locked array, so the lock has to go before out receives it.
    hr = lock.unlock();
    if (FAILED(hr)) return hr;
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array.detach();
    return S_OK;
}

}  // namespace

bool IsVariantArrayOf(const VARIANT& value, VARTYPE elementType) {
    return isArrayOf(target(value), elementType);
}

SAFEARRAY* GetVariantArray(const VARIANT& value) {
    if (IsEmptyOrNull(value)) return nullptr;
    return arrayOf(target(value));
}

bool IsEmptyOrNull(const VARIANT& value) {
    const VARTYPE vt = V_VT(&target(value));
    return vt == VT_EMPTY || vt == VT_NULL;
}

HRESULT VariantArrayToVector(const VARIANT& in, std::vector<int16_t>& out) {
    return variantArrayToVector(in, out);
}
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<uint8_t>& out) {
    return variantArrayToVector(in, out);
}
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<int32_t>& out) {
    return variantArrayToVector(in, out);
}
HRESULT VariantArrayToVector(const VARIANT& in, std::vector<uint16_t>& out) {
    return variantArrayToVector(in, out);
}

HRESULT TypedArrayToVector(const VARIANT& in, std::vector<int16_t>& out) {
    return typedArrayToVector(in, out, {VT_I2});
}
HRESULT TypedArrayToVector(const VARIANT& in, std::vector<uint8_t>& out) {
    return typedArrayToVector(in, out, {VT_UI1});
}
HRESULT TypedArrayToVector(const VARIANT& in, std::vector<int32_t>& out) {
    return typedArrayToVector(in, out, {VT_I4});
}
HRESULT ShortArrayToVector(const VARIANT& in, std::vector<uint16_t>& out) {
    return typedArrayToVector(in, out, {VT_I2, VT_UI2});
}

HRESULT TextArrayToVector(const VARIANT& in, std::vector<std::wstring>& out) {
    if (IsEmptyOrNull(in)) {
        out.clear();
        return S_OK;
    }
    const bool bstrs = IsVariantArrayOf(in, VT_BSTR);
    if (!bstrs && !IsVariantArrayOf(in, VT_VARIANT)) return E_UNEXPECTED;
    SAFEARRAY* array = GetVariantArray(in);
    LONG upper = -1;
    // A VARIANT array must be a list: one dimension, lower bound 0.
    HRESULT hr = checkVectorShape(array, !bstrs, upper);
    if (FAILED(hr)) return hr;
    try {
        std::vector<std::wstring> copy;
        SafeArrayDataLock lock(array);
        if (FAILED(lock.result())) return lock.result();
        for (LONG i = 0; i <= upper; ++i) {
            BSTR text = nullptr;
            if (bstrs) {
                text = lock.data<BSTR>()[i];
            } else {
                const VARIANT& element = lock.data<VARIANT>()[i];
                // No conversion here: one number or VT_EMPTY among the elements refuses the whole
                // array, and out stays unchanged.
                if (V_VT(&element) != VT_BSTR) return E_UNEXPECTED;
                text = V_BSTR(&element);
            }
            // SysStringLen reads the stored length, so text with embedded null characters survives
            // whole.
            copy.push_back(text ? std::wstring(text, SysStringLen(text)) : std::wstring());
        }
        hr = lock.unlock();
        if (FAILED(hr)) return hr;
        out.swap(copy);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT VectorToTypedArray(const std::vector<int16_t>& in, VARIANT* out) {
    return vectorToTypedArray(in, out);
}
HRESULT VectorToTypedArray(const std::vector<uint8_t>& in, VARIANT* out) {
    return vectorToTypedArray(in, out);
}
HRESULT VectorToTypedArray(const std::vector<int32_t>& in, VARIANT* out) {
    return vectorToTypedArray(in, out);
}

HRESULT VectorToTextArray(const std::vector<std::wstring>& in, VARIANT* out) {
    if (out == nullptr) return E_POINTER;
    if (in.empty()) return S_OK;
    const VARIANT& destination = target(*out);
    // VT_TYPEMASK strips the array and by-reference bits, so both VT_VARIANT and VT_ARRAY |
    // VT_VARIANT (0x200C, masked to 0x000C) ask for VARIANT elements; an empty out gets BSTRs.
    const bool asVariants = (V_VT(&destination) & VT_TYPEMASK) == VT_VARIANT;
    const VARTYPE elementType = asVariants ? VT_VARIANT : VT_BSTR;
    SafeArray array = SafeArray::vector(elementType, static_cast<ULONG>(in.size()));
    if (!array) return E_OUTOFMEMORY;
    {
        SafeArrayDataLock lock(array.get());
        if (FAILED(lock.result())) return lock.result();
        for (size_t i = 0; i < in.size(); ++i) {
            // An empty string still gives a non-null BSTR of length 0, so null can only mean that
            // memory ran out.
            BSTR text = SysAllocStringLen(in[i].data(), static_cast<UINT>(in[i].size()));
            if (text == nullptr) return E_OUTOFMEMORY;  // the array frees what it holds
            if (asVariants) {
                VARIANT& element = lock.data<VARIANT>()[i];
                V_VT(&element) = VT_BSTR;
                V_BSTR(&element) = text;
            } else {
                lock.data<BSTR>()[i] = text;
            }
        }
        const HRESULT hr = lock.unlock();
        if (FAILED(hr)) return hr;
    }
    return storeArray(out, elementType, array);
}

HRESULT VectorToVariantArray(const std::vector<int16_t>& in, VARIANT* out) {
    return vectorToVariantArray(in, out);
}
HRESULT VectorToVariantArray(const std::vector<uint8_t>& in, VARIANT* out) {
    return vectorToVariantArray(in, out);
}
HRESULT VectorToVariantArray(const std::vector<int32_t>& in, VARIANT* out) {
    return vectorToVariantArray(in, out);
}

HRESULT VariantToByteArrayCheck(const VARIANT& value, SAFEARRAY** array) {
    if (array == nullptr) return E_POINTER;
    *array = nullptr;
    if (!IsVariantArrayOf(value, VT_UI1)) return DISP_E_TYPEMISMATCH;
    *array = GetVariantArray(value);
    return *array ? S_OK : DISP_E_TYPEMISMATCH;
}

size_t SafeArrayElementCount(const SAFEARRAY* array) {
    if (array == nullptr || array->cDims == 0) return 0;
    size_t count = 1;
    // Bounds multiply: 3 by 4 gives 12, and an empty dimension gives 0. The early return covers
    // zero dimensions, where the product would stay 1.
    for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
    return count;
}

}  // namespace vrk::sdk
