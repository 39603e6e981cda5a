// Argument handling shared by the two coclasses that build jobs: the printer,
// which sends the job to a USB printer, and the job builder, which writes it into
// a file. Both take the same arguments and must refuse the same values.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TWPM380.h"
#include "sdk/win/ErrorReporting.h"
#include "sdk/win/VariantConversions.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk {

VARIANT_BOOL toVariantBool(bool value);

// The in/out numbers of a band call. The caller's VARIANTs are taken over while
// the call runs and handed back at its end (or when this object goes away), so
// their old contents are freed exactly once.
class BandArguments {
  public:
    // How a number goes back into a caller's VARIANT.
    using Writer = void (*)(VARIANT* out, VARTYPE type, LONG value);

    // The pointers are checked by the caller; `plane` is unused when interleaved.
    BandArguments(bool interleaved, VARIANT* plane, VARIANT* lineCount, VARIANT* lineOffset,
                  VARIANT* doneFlag);
    ~BandArguments() { handBack(); }
    BandArguments(const BandArguments&) = delete;
    BandArguments& operator=(const BandArguments&) = delete;

    // Converts the caller's values into the fields below.
    HRESULT read();
    // The values a failed band step reports: no plane, no lines, the job done.
    void fail();
    void writeBack(Writer write);
    void handBack();

    int32_t plane = 0;
    uint32_t count = 0;
    uint32_t offset = 0;
    bool done = false;

  private:
    bool m_interleaved;
    VARIANT* m_plane;
    VARIANT* m_lineCount;
    VARIANT* m_lineOffset;
    VARIANT* m_doneFlag;
    vrk::Variant m_planeValue, m_countValue, m_offsetValue, m_doneValue;
    bool m_handedBack = false;
};

// The bytes of a band, locked while the object lives. No data restarts the band
// sequence; a wrong type is kept in result() but the band step still runs
// without data.
class BandData {
  public:
    explicit BandData(const VARIANT& band);

    HRESULT result() const { return m_result; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // A short band would be read past its end; it must never reach the job.
    bool tooShort(uint32_t lineCount, uint32_t imageWidth, bool interleaved) const;
    void unlock() { m_lock.unlock(); }

  private:
    HRESULT m_result = S_OK;
    SAFEARRAY* m_array = nullptr;
    vrk::SafeArrayDataLock m_lock;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// The number list of SetCalTable and SetCutList. A VARIANT array that is not a
// list, or holds an element that is no number, fails with the conversion's
// HRESULT; the caller then keeps its setting.
HRESULT readNumberList(const VARIANT& value, std::vector<uint16_t>& list);

// SendImageBuffer: the buffer must hold the whole image, three bytes a pixel.
template <class Target>
HRESULT sendImageBuffer(ErrorReporting& reporter, Target& target, const VARIANT& buffer) {
    SAFEARRAY* array = nullptr;
    HRESULT hr = VariantToByteArrayCheck(buffer, &array);
    if (FAILED(hr)) return hr;
    vrk::SafeArrayDataLock lock(array);
    if (!lock.locked()) return lock.result();
    const size_t size = SafeArrayElementCount(array);
    const uint64_t needed = uint64_t{target.imageWidth()} * target.imageHeight() * 3;
    if (size < needed) return reporter.ReportHResult(E_INVALIDARG);
    target.sendImageBuffer(lock.data<uint8_t>(), size);
    return lock.unlock();
}

// The setting writes; false when the value is refused and the setting kept.
template <class Target>
bool setPrintCopies(Target& target, short value) {
    const auto copies = static_cast<uint16_t>(value);
    if (copies < 1 || copies > 999) return false;
    target.setPrintCopies(copies);
    return true;
}

template <class Target>
bool setSharpening(Target& target, short value) {
    const auto level = static_cast<uint16_t>(value);
    if (level > 255) return false;
    target.setSharpening(static_cast<uint8_t>(level));
    return true;
}

template <class Target>
bool setRotation(Target& target, ::RotationEnum value) {
    if (value != RotNone && value != Rot90CW) return false;
    target.setRotation(static_cast<uint32_t>(value));
    return true;
}

template <class Target>
bool setPixelFormat(Target& target, ::PixelFormatEnum value) {
    if (static_cast<uint32_t>(value) > 3) return false;
    target.setPixelFormat(static_cast<uint32_t>(value));
    return true;
}

template <class Target>
bool setMarkingMedia(Target& target, ::MarkingMediaEnum value) {
    if (static_cast<uint32_t>(value) > 4) return false;
    target.setMarkingMedia(static_cast<uint32_t>(value));
    return true;
}

template <class Target>
bool setPaperType(Target& target, ::PaperTypeEnum value) {
    // 8.5-inch and A4 paper are listed by the enumeration but not printed.
    if (static_cast<uint32_t>(value) > 2) return false;
    target.setPaperType(static_cast<uint32_t>(value));
    return true;
}

}  // namespace vrk::sdk
