#include "sdk/win/Utilities.h"

#include <cstdint>
#include <vector>

#include "platform/atl/ComObject.h"
#include "sdk/win/VariantConversions.h"

namespace vrk::sdk {

namespace {

// The methods set no error information: an earlier call's must not be read as
// describing their failure.
void forgetEarlierErrorInfo() {
    SetErrorInfo(0, nullptr);
}

// Each method is one conversion into a growable array and one out of it; the first
// failure is the result.
template <class T>
HRESULT variantsToTyped(const VARIANT& in, VARIANT* out) {
    forgetEarlierErrorInfo();
    if (out == nullptr) return E_POINTER;
    std::vector<T> values;
    const HRESULT hr = VariantArrayToVector(in, values);
    return FAILED(hr) ? hr : VectorToTypedArray(values, out);
}

template <class T>
HRESULT typedToVariants(const VARIANT& in, VARIANT* out) {
    forgetEarlierErrorInfo();
    if (out == nullptr) return E_POINTER;
    std::vector<T> values;
    const HRESULT hr = TypedArrayToVector(in, values);
    return FAILED(hr) ? hr : VectorToVariantArray(values, out);
}

}  // namespace

HRESULT CUtilities::findInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUtilities) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IUtilities*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CUtilities::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CUtilities>::create(outer, iid, out);
}

STDMETHODIMP CUtilities::InterfaceSupportsErrorInfo(REFIID iid) {
    return atl::isOneOf(iid, {&IID_IUtilities}) ? S_OK : S_FALSE;
}

STDMETHODIMP CUtilities::VariantArrayToIntArray(VARIANT VarArray, VARIANT* IntArray) {
    return variantsToTyped<int16_t>(VarArray, IntArray);
}
STDMETHODIMP CUtilities::VariantArrayToByteArray(VARIANT VarArray, VARIANT* ByteArray) {
    return variantsToTyped<uint8_t>(VarArray, ByteArray);
}
STDMETHODIMP CUtilities::VariantArrayToLongArray(VARIANT VarArray, VARIANT* LongArray) {
    return variantsToTyped<int32_t>(VarArray, LongArray);
}
STDMETHODIMP CUtilities::IntArrayToVariantArray(VARIANT IntArray, VARIANT* VarArray) {
    return typedToVariants<int16_t>(IntArray, VarArray);
}
STDMETHODIMP CUtilities::ByteArrayToVariantArray(VARIANT ByteArray, VARIANT* VarArray) {
    return typedToVariants<uint8_t>(ByteArray, VarArray);
}
STDMETHODIMP CUtilities::LongArrayToVariantArray(VARIANT LongArray, VARIANT* VarArray) {
    return typedToVariants<int32_t>(LongArray, VarArray);
}

}  // namespace vrk::sdk
