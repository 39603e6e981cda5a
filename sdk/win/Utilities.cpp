/*
 * Converts between arrays of VARIANTs and arrays of 16-bit, 8-bit or 32-bit integers, in both
 * directions. The six conversion methods only choose an element type and a direction; convert does
 * the work for them, reading the input into a vector and building the output from it.
 */
#include "sdk/win/Utilities.h"

#include <cstdint>
#include <vector>

#include "platform/atl/ComObject.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/win/Trace.h"

namespace vrk::sdk {

namespace {

// The methods set no error information: an earlier call's must not be read as
// describing their failure.
void forgetEarlierErrorInfo() {
    // Clears the error object of the calling thread, which would otherwise outlive the call that
    // set it.
    SetErrorInfo(0, nullptr);
}

// Each method is an entry of its own, traced, with no exception crossing the
// vtable (running out of memory answers E_OUTOFMEMORY, anything else
// E_UNEXPECTED); it is one conversion into a growable array and one out of it, and
// the first failure is the result.
enum class Direction { kVariantsToTyped, kTypedToVariants };

template <class T, Direction direction>
HRESULT convert(const char* method, const VARIANT& in, VARIANT* out) {
    // The type is logged in hex before any check, so rejected input is traced too: an array of
    // VARIANTs shows as 0x200C.
    VRK_TRACE("TWPM380 Utilities.%s(type 0x%X)", method, static_cast<unsigned>(V_VT(&in)));
    return vrk::trace::comEntry(
        "TWPM380 Utilities", method, E_UNEXPECTED,
        [&]() -> HRESULT {
            // Runs before the pointer test, so even E_POINTER leaves no old description behind.
            forgetEarlierErrorInfo();
            if (out == nullptr) return E_POINTER;
            std::vector<T> values;
            if constexpr (direction == Direction::kVariantsToTyped) {
                const HRESULT hr = VariantArrayToVector(in, values);
                // The output is built only once the whole input has been read, so a bad element
                // fails the call before out is passed on.
                return FAILED(hr) ? hr : VectorToTypedArray(values, out);
            } else {
                const HRESULT hr = TypedArrayToVector(in, values);
                return FAILED(hr) ? hr : VectorToVariantArray(values, out);
            }
        },
        vrk::trace::OutOfMemory::kAsItself);
}

}  // namespace

HRESULT CUtilities::findInterface(REFIID iid, void** out) {
    // IDispatch is answered through IUtilities, the dispatch interface this class implements.
    return atl::findIn({{&IID_IUtilities, static_cast<IUtilities*>(this)},
                        {&IID_IDispatch, static_cast<IUtilities*>(this)},
                        {&IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)}},
                       iid, out);
}

HRESULT CUtilities::create(IUnknown* outer, REFIID iid, void** out) {
    return atl::ComObject<CUtilities>::create(outer, iid, out);
}

STDMETHODIMP CUtilities::InterfaceSupportsErrorInfo(REFIID iid) {
    // convert sets no description of its own, so a client that asks for one after a failed
    // conversion should expect none.
    return atl::isOneOf(iid, {&IID_IUtilities}) ? S_OK : S_FALSE;
}

// Int means 16 bits here, so elements range from -32768 to 32767; the Long methods carry 32 bits.
STDMETHODIMP CUtilities::VariantArrayToIntArray(VARIANT VarArray, VARIANT* IntArray) {
    return convert<int16_t, Direction::kVariantsToTyped>("VariantArrayToIntArray", VarArray,
                                                         IntArray);
}
STDMETHODIMP CUtilities::VariantArrayToByteArray(VARIANT VarArray, VARIANT* ByteArray) {
    return convert<uint8_t, Direction::kVariantsToTyped>("VariantArrayToByteArray", VarArray,
                                                         ByteArray);
}
STDMETHODIMP CUtilities::VariantArrayToLongArray(VARIANT VarArray, VARIANT* LongArray) {
    return convert<int32_t, Direction::kVariantsToTyped>("VariantArrayToLongArray", VarArray,
                                                         LongArray);
}
// From here on the typed array is the input and the VARIANT array the output.
STDMETHODIMP CUtilities::IntArrayToVariantArray(VARIANT IntArray, VARIANT* VarArray) {
    return convert<int16_t, Direction::kTypedToVariants>("IntArrayToVariantArray", IntArray,
                                                         VarArray);
}
STDMETHODIMP CUtilities::ByteArrayToVariantArray(VARIANT ByteArray, VARIANT* VarArray) {
    return convert<uint8_t, Direction::kTypedToVariants>("ByteArrayToVariantArray", ByteArray,
                                                         VarArray);
}
STDMETHODIMP CUtilities::LongArrayToVariantArray(VARIANT LongArray, VARIANT* VarArray) {
    return convert<int32_t, Direction::kTypedToVariants>("LongArrayToVariantArray", LongArray,
                                                         VarArray);
}

}  // namespace vrk::sdk
