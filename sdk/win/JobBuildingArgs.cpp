/*
 * Converts the VARIANT arguments of band calls into plain values and back. BandArguments takes
 * over the caller's in/out VARIANTs, read() fills its fields from them, writeBack() stores the
 * results and handBack() returns them to the caller, in that order. BandData locks the band's byte
 * array and exposes its data and size.
 */
#include "sdk/win/JobBuildingArgs.h"

namespace vrk::sdk {

namespace {

// Reads an in/out VARIANT as the type a band call wants.
HRESULT readAs(const VARIANT& value, VARTYPE type, vrk::Variant& converted) {
    return VariantChangeType(converted.get(), const_cast<VARIANT*>(&value), 0, type);
}

// An empty or null band returns null and leaves result as it was, so having no data is not an
// error here.
SAFEARRAY* bandArray(const VARIANT& band, HRESULT& result) {
    SAFEARRAY* array = nullptr;
    if (!IsEmptyOrNull(band)) result = VariantToByteArrayCheck(band, &array);
    return array;
}

}  // namespace

VARIANT_BOOL toVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

BandArguments::BandArguments(bool interleaved, VARIANT* plane, VARIANT* lineCount,
                             VARIANT* lineOffset, VARIANT* doneFlag)
    : m_interleaved(interleaved),
      m_plane(plane),
      m_lineCount(lineCount),
      m_lineOffset(lineOffset),
      m_doneFlag(doneFlag) {
    if (!m_interleaved) m_planeValue.attach(*m_plane);
    m_countValue.attach(*m_lineCount);
    m_offsetValue.attach(*m_lineOffset);
    m_doneValue.attach(*m_doneFlag);
}

HRESULT BandArguments::read() {
    vrk::Variant planeInt, countUInt, offsetUInt, doneShort;
    HRESULT hr = m_interleaved ? S_OK : readAs(*m_planeValue.get(), VT_INT, planeInt);
    if (SUCCEEDED(hr)) hr = readAs(*m_countValue.get(), VT_UI4, countUInt);
    if (SUCCEEDED(hr)) hr = readAs(*m_offsetValue.get(), VT_UI4, offsetUInt);
    if (SUCCEEDED(hr)) hr = readAs(*m_doneValue.get(), VT_I2, doneShort);
    // The fields are assigned only after all conversions succeed, so a failure leaves them
    // unchanged.
    if (FAILED(hr)) return hr;
    plane = m_interleaved ? 0 : V_INT(planeInt.get());
    count = V_UI4(countUInt.get());
    offset = V_UI4(offsetUInt.get());
    // Only -1, the numeric value of VARIANT_TRUE, counts as done; a flag of 1 does not.
    done = V_I2(doneShort.get()) == -1;
    return S_OK;
}

void BandArguments::fail() {
    plane = 0;
    count = 0;
    offset = 0;
    done = true;
}

void BandArguments::writeBack(Writer write) {
    if (!m_interleaved) write(m_planeValue.get(), VT_I2, plane);
    write(m_countValue.get(), VT_I4, static_cast<LONG>(count));
    write(m_offsetValue.get(), VT_I4, static_cast<LONG>(offset));
    write(m_doneValue.get(), VT_I2, done ? -1 : 0);
}

void BandArguments::handBack() {
    // A second call would overwrite the caller's arguments with values that were already detached.
    if (m_handedBack) return;
    m_handedBack = true;
    if (!m_interleaved) *m_plane = m_planeValue.detach();
    *m_lineCount = m_countValue.detach();
    *m_lineOffset = m_offsetValue.detach();
    *m_doneFlag = m_doneValue.detach();
}

// bandArray writes m_result while m_array is being initialised, and m_lock uses m_array, so the
// declaration order of these members matters.
BandData::BandData(const VARIANT& band) : m_array(bandArray(band, m_result)), m_lock(m_array) {
    if (m_array == nullptr) return;
    if (m_lock.locked()) {
        m_data = m_lock.data<uint8_t>();
        m_size = SafeArrayElementCount(m_array);
    } else {
        m_result = m_lock.result();
    }
}

bool BandData::tooShort(uint32_t lineCount, uint32_t imageWidth, bool interleaved) const {
    // Ten lines of 640 pixels need 6400 bytes for one plane and 19200 interleaved. The product is
    // formed in 64 bits because 100000 lines of 50000 pixels already exceed 32. Without data the
    // answer is false.
    const uint64_t needed = uint64_t{lineCount} * imageWidth * (interleaved ? 3 : 1);
    return m_data != nullptr && m_size < needed;
}

HRESULT readNumberList(const VARIANT& value, std::vector<uint16_t>& list) {
    list.clear();
    // An array of VARIANTs has a conversion of its own; any other value goes to
    // ShortArrayToVector.
    if (IsVariantArrayOf(value, VT_VARIANT)) return VariantArrayToVector(value, list);
    return ShortArrayToVector(value, list);
}

}  // namespace vrk::sdk
