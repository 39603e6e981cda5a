/*
 * Opens a picture file or program resource through WIC, holds its first frame in memory as
 * blue-green-red bytes, and hands those bytes out over COM, whole or plane by plane. Both open
 * methods drop the old picture, build a decoder, run DecodeFirstFrame into a local image and call
 * Adopt only when all of that succeeded. The getters and copy methods read the stored image and do
 * not go back to the file; those that need a picture answer kErrNotOpen without one. The planar
 * flag belongs to the object and outlives the picture.
 */
#include "QXImageRaw.h"

#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "QXImgCnvErrors.h"
#include "vrk/win/Owners.h"
#include "vrk/win/Trace.h"

namespace vrk::imgconv {

using vrk::ComPtr;

const atl::CoclassRegistration kQXImageRawRegistration = {&CLSID_QXImageRaw, L"QXImgCnv.QXImageRaw",
                                                          L"QXImageRaw Class"};

namespace {

// Each method of the interface is an entry of its own: its call and result traced,
// and no exception crossing the vtable (running out of memory answers
// E_OUTOFMEMORY, anything else E_UNEXPECTED).
template <class Body>
HRESULT traced(const char* method, Body&& body) {
    return vrk::trace::comEntry("QXImgCnv", method, E_UNEXPECTED, body,
                                vrk::trace::OutOfMemory::kAsItself);
}

// An empty name means the container could not be read or is not one of these four; the picture
// still opens, since DecodeFirstFrame does not treat it as a failure.
std::wstring FormatName(IWICBitmapDecoder* decoder) {
    GUID container{};
    if (FAILED(decoder->GetContainerFormat(&container))) return L"";
    if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) return L"JPEG";
    if (IsEqualGUID(container, GUID_ContainerFormatPng)) return L"PNG";
    if (IsEqualGUID(container, GUID_ContainerFormatTiff)) return L"TIFF";
    if (IsEqualGUID(container, GUID_ContainerFormatBmp)) return L"BMP";
    return L"";
}

// How one row of pixels in some WIC format becomes width blue-green-red pixels.
using PackRow = void (*)(const uint8_t* in, uint32_t width, uint8_t* out);

void PackBgr24(const uint8_t* in, uint32_t width, uint8_t* out) {
    std::memcpy(out, in, 3 * size_t{width});
}

// Alpha is skipped, not blended: a fully transparent pixel keeps whatever colour is stored under
// it.
void PackBgra32(const uint8_t* in, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

// A pixel format WIC converts to and how its rows become ours.
struct Route {
    // The three fields must agree: the row stride is worked out from bitsPerPixel, and pack steps
    // through the row in the layout that format names.
    const GUID* format;
    uint32_t bitsPerPixel;
    PackRow pack;
};

// Windows' WIC converts every format it decodes straight to 24-bit; Wine's has no
// direct way from many (48-bit TIFF, 16-bit PNG, palette and grey pictures) but
// takes them all to 32-bit with alpha, which is dropped as the direct way drops it.
constexpr Route kRoutes[] = {
    {&GUID_WICPixelFormat24bppBGR, 24, PackBgr24},
    {&GUID_WICPixelFormat32bppBGRA, 32, PackBgra32},
};

// Rows are copied a band at a time, so that the wider format never needs more than
// this beside the picture itself.
constexpr unsigned long long kBandBytes = 1ull << 20;

// Needs a width and height above zero, because the stride is a divisor and the band has at least
// one row, and bgr already sized to 3 x width x height bytes, because rows are written into it by
// offset.
HRESULT CopyThroughRoute(IWICBitmapSource* source, const Route& route, uint32_t width,
                         uint32_t height, std::vector<uint8_t>& bgr) {
    // Bits rounded up to whole bytes, with no padding between rows: 5 pixels take 15 bytes at 24
    // bits and 20 at 32.
    const unsigned long long stride = (1ull * width * route.bitsPerPixel + 7) / 8;
    if (stride > UINT_MAX) return kErrImageTooLarge;
    // A 4000-pixel row at 32 bits is 16000 bytes, so 1048576 / 16000 gives 65 rows a band. A row
    // longer than the budget would give 0, which the clamp raises to 1 so that the loop below
    // still advances.
    const unsigned long long bandRows =
        std::clamp<unsigned long long>(kBandBytes / stride, 1, height);
    std::vector<uint8_t> band;
    try {
        band.resize(static_cast<size_t>(stride * bandRows));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (uint32_t y = 0; y < height;) {
        // The last band may be shorter: 150 rows in bands of 65 go as 65, 65 and 20.
        const auto rows = static_cast<uint32_t>(std::min<unsigned long long>(bandRows, height - y));
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
        const HRESULT hr = source->CopyPixels(&rect, static_cast<UINT>(stride),
                                              static_cast<UINT>(stride * rows), band.data());
        // Rows already packed stay in bgr. That does no harm to a second route, which starts again
        // at row 0 and overwrites them.
        if (FAILED(hr)) return hr;
        for (uint32_t row = 0; row < rows; ++row) {
            route.pack(band.data() + stride * row, width, bgr.data() + 3ull * width * (y + row));
        }
        y += rows;
    }
    return S_OK;
}

// The frame's pixels as blue-green-red rows, through the first route WIC converts
// to; the first route's failure is the one reported.
HRESULT CopyAsBgr(IWICBitmapFrameDecode* frame, uint32_t width, uint32_t height,
                  std::vector<uint8_t>& bgr) {
    HRESULT firstFailure = S_OK;
    for (const Route& route : kRoutes) {
        ComPtr<IWICBitmapSource> converted;
        HRESULT hr = WICConvertBitmapSource(*route.format, frame, converted.put());
        if (SUCCEEDED(hr)) hr = CopyThroughRoute(converted.get(), route, width, height, bgr);
        // These two failures end the search at once, as the next route has wider pixels and would
        // need no less room. Other failures let the next route try.
        if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY || hr == kErrImageTooLarge) return hr;
        if (firstFailure == S_OK) firstFailure = hr;
    }
    return firstFailure;
}

// Decodes the first frame into 24-bit blue-green-red rows. The size is checked
// before any pixel memory is taken, so a header that claims a huge picture costs
// nothing.
HRESULT DecodeFirstFrame(IWICBitmapDecoder* decoder, DecodedImage& image) {
    ComPtr<IWICBitmapFrameDecode> frame;
    // A file with several pages or frames gives only its first.
    HRESULT hr = decoder->GetFrame(0, frame.put());
    if (FAILED(hr)) return hr;
    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    if (width == 0 || height == 0) return WINCODEC_ERR_BADIMAGE;
    // The product is taken in 64 bits: 40000 x 40000 pixels need 4,800,000,000 bytes, which would
    // wrap in 32.
    const unsigned long long bytes = 3ull * width * height;
    if (bytes > kMaxRawBytes) return kErrImageTooLarge;
    double dpiX = 0, dpiY = 0;
    // A picture without a readable resolution still opens; both values are then reported as 0,
    // even if one had been filled in.
    if (FAILED(frame->GetResolution(&dpiX, &dpiY))) dpiX = dpiY = 0;

    try {
        // The full size is set here because the rows are later written by offset and the vector is
        // not grown again.
        image.bgr.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    hr = CopyAsBgr(frame.get(), width, height, image.bgr);
    if (FAILED(hr)) return hr;
    image.width = width;
    image.height = height;
    image.resolutionX = dpiX;
    image.resolutionY = dpiY;
    image.format = FormatName(decoder);
    return S_OK;
}

// Uses COM, so the calling thread must have it initialised before a picture is opened.
HRESULT CreateFactory(ComPtr<IWICImagingFactory>& factory) {
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICImagingFactory, factory.putVoid());
}

// The caller's byte array inside a VARIANT, by value or by reference.
SAFEARRAY* ByteArrayOf(VARIANT* data) {
    if (data == nullptr) return nullptr;
    if (V_VT(data) == (VT_ARRAY | VT_UI1)) return V_ARRAY(data);
    if (V_VT(data) == (VT_BYREF | VT_ARRAY | VT_UI1) && V_ARRAYREF(data) != nullptr)
        return *V_ARRAYREF(data);
    // Some callers wrap their variable in a second VARIANT passed by reference, so the search goes
    // on inside it. The array found stays the caller's; other types end in null, which GetRawData
    // answers with DISP_E_TYPEMISMATCH.
    if (V_VT(data) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(data) != nullptr)
        return ByteArrayOf(V_VARIANTREF(data));
    return nullptr;
}

// Multiplies the sizes of all dimensions, so the caller may shape the array freely: 3 x 2 x 4
// counts as 24, as a plain vector of 24 does.
unsigned long long ElementCount(SAFEARRAY* array) {
    const UINT dims = SafeArrayGetDim(array);
    if (dims == 0) return 0;
    unsigned long long count = 1;
    for (UINT dim = 0; dim < dims; ++dim) count *= array->rgsabound[dim].cElements;
    return count;
}

}  // namespace

HRESULT QXImageRaw::findInterface(REFIID iid, void** out) {
    return atl::findIn({{&IID_IQXImageRaw, static_cast<IQXImageRaw*>(this)},
                        {&IID_IDispatch, static_cast<IQXImageRaw*>(this)}},
                       iid, out);
}

// Leaves m_planar alone, so the chosen layout carries over from one picture to the next.
void QXImageRaw::Forget() {
    m_open = false;
    m_fileName.clear();
    m_image = DecodedImage{};
}

// Called as the last step of opening, so m_open is true only when a fully decoded image and its
// name are in place.
HRESULT QXImageRaw::Adopt(DecodedImage&& image, std::wstring source) {
    m_image = std::move(image);
    m_fileName = std::move(source);
    m_open = true;
    return S_OK;
}

STDMETHODIMP QXImageRaw::Open(BSTR fileName) {
    VRK_TRACE("QXImgCnv Open(%ls)", vrk::trace::text(fileName));
    return traced("Open", [&]() -> HRESULT {
        // Dropped before anything is checked, so a failed open leaves the object closed and not
        // still showing the previous picture.
        Forget();
        if (fileName == nullptr || SysStringLen(fileName) == 0) return E_INVALIDARG;
        ComPtr<IWICImagingFactory> factory;
        HRESULT hr = CreateFactory(factory);
        if (FAILED(hr)) return hr;
        ComPtr<IWICBitmapDecoder> decoder;
        hr = factory->CreateDecoderFromFilename(fileName, nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.put());
        if (FAILED(hr)) return hr;
        DecodedImage image;
        hr = DecodeFirstFrame(decoder.get(), image);
        if (FAILED(hr)) return hr;
        // The length comes from the BSTR itself, so the stored name does not depend on a
        // terminator.
        return Adopt(std::move(image), std::wstring(fileName, SysStringLen(fileName)));
    });
}

// The picture is a RT_RCDATA resource of the program that created the converter.
STDMETHODIMP QXImageRaw::OpenResource(long resourceId) {
    VRK_TRACE("QXImgCnv OpenResource(%ld)", resourceId);
    return traced("OpenResource", [&]() -> HRESULT {
        Forget();
        // Resource numbers are 16 bits wide and MAKEINTRESOURCEW keeps just the low word: without
        // this check 65537 would quietly load resource 1.
        if (resourceId <= 0 || resourceId > 0xFFFF) return E_INVALIDARG;
        HMODULE program = GetModuleHandleW(nullptr);
        HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));
        if (found == nullptr) return HRESULT_FROM_WIN32(GetLastError());
        const DWORD size = SizeofResource(program, found);
        HGLOBAL loaded = LoadResource(program, found);
        void* bytes = loaded ? LockResource(loaded) : nullptr;
        // The error is named here because an empty resource is no failed call and would leave no
        // error code of its own.
        if (bytes == nullptr || size == 0) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);

        ComPtr<IWICImagingFactory> factory;
        HRESULT hr = CreateFactory(factory);
        if (FAILED(hr)) return hr;
        ComPtr<IWICStream> stream;
        hr = factory->CreateStream(stream.put());
        if (FAILED(hr)) return hr;
        // A loaded resource stays mapped for the life of the module, so the stream may
        // read it in place.
        hr = stream->InitializeFromMemory(static_cast<BYTE*>(bytes), size);
        if (FAILED(hr)) return hr;
        ComPtr<IWICBitmapDecoder> decoder;
        hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put());
        if (FAILED(hr)) return hr;
        DecodedImage image;
        hr = DecodeFirstFrame(decoder.get(), image);
        if (FAILED(hr)) return hr;
        // A resource has no path, so get_FileName answers its number instead: resource 101 reads
        // as #101.
        return Adopt(std::move(image), L"#" + std::to_wstring(resourceId));
    });
}

STDMETHODIMP QXImageRaw::Close() {
    VRK_TRACE("QXImgCnv Close");
    return traced("Close", [&]() -> HRESULT {
        // Closing an object that is already closed succeeds too.
        Forget();
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_IsOpen(VARIANT_BOOL* open) {
    VRK_TRACE("QXImgCnv get_IsOpen");
    return traced("get_IsOpen", [&]() -> HRESULT {
        // The one picture query that needs no open picture, so callers can ask it before the
        // others.
        if (open == nullptr) return E_POINTER;
        *open = m_open ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_Width(long* pixels) {
    VRK_TRACE("QXImgCnv get_Width");
    return traced("get_Width", [&]() -> HRESULT {
        if (pixels == nullptr) return E_POINTER;
        // When nothing is open the caller's variable is left as it was, so the result must be
        // checked before the value is used. The other numeric getters behave the same way.
        if (!m_open) return kErrNotOpen;
        *pixels = static_cast<long>(m_image.width);
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_Height(long* rows) {
    VRK_TRACE("QXImgCnv get_Height");
    return traced("get_Height", [&]() -> HRESULT {
        if (rows == nullptr) return E_POINTER;
        if (!m_open) return kErrNotOpen;
        *rows = static_cast<long>(m_image.height);
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_BitsPerPixel(long* bits) {
    VRK_TRACE("QXImgCnv get_BitsPerPixel");
    return traced("get_BitsPerPixel", [&]() -> HRESULT {
        if (bits == nullptr) return E_POINTER;
        // The answer is fixed because decoding converts every picture to 24 bits: a grey or 48-bit
        // source reports 24 as well, not its own depth.
        if (!m_open) return kErrNotOpen;
        *bits = 24;
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_ResolutionX(double* dpi) {
    VRK_TRACE("QXImgCnv get_ResolutionX");
    return traced("get_ResolutionX", [&]() -> HRESULT {
        if (dpi == nullptr) return E_POINTER;
        if (!m_open) return kErrNotOpen;
        *dpi = m_image.resolutionX;
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_ResolutionY(double* dpi) {
    VRK_TRACE("QXImgCnv get_ResolutionY");
    return traced("get_ResolutionY", [&]() -> HRESULT {
        if (dpi == nullptr) return E_POINTER;
        if (!m_open) return kErrNotOpen;
        *dpi = m_image.resolutionY;
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_Planar(VARIANT_BOOL* planar) {
    VRK_TRACE("QXImgCnv get_Planar");
    return traced("get_Planar", [&]() -> HRESULT {
        // Works with no picture open, since the flag is a setting of the object.
        if (planar == nullptr) return E_POINTER;
        *planar = m_planar ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::put_Planar(VARIANT_BOOL planar) {
    VRK_TRACE("QXImgCnv put_Planar(%d)", int(planar));
    return traced("put_Planar", [&]() -> HRESULT {
        // Anything but zero counts as true, so a caller's 1 is accepted and reads back as
        // VARIANT_TRUE, which is -1.
        m_planar = planar != VARIANT_FALSE;
        return S_OK;
    });
}

// Fills the caller's byte array: planar, plane 0 blue, 1 green, 2 red, each
// width x height bytes; else the pixels as they were decoded, blue, green, red.
STDMETHODIMP QXImageRaw::GetRawData(VARIANT* data) {
    VRK_TRACE("QXImgCnv GetRawData");
    return traced("GetRawData", [&]() -> HRESULT {
        if (data == nullptr) return E_POINTER;
        if (!m_open) return kErrNotOpen;
        SAFEARRAY* array = ByteArrayOf(data);
        if (array == nullptr) return DISP_E_TYPEMISMATCH;
        const unsigned long long pixels = 1ull * m_image.width * m_image.height;
        // The array must be allocated beforehand; it is not resized here. A 4 x 2 picture needs 24
        // elements, and a larger array is accepted with its extra bytes left untouched.
        if (ElementCount(array) < 3 * pixels) return kErrArrayTooSmall;
        vrk::SafeArrayDataLock lock(array);
        if (!lock.locked()) return FAILED(lock.result()) ? lock.result() : E_UNEXPECTED;
        uint8_t* out = lock.data<uint8_t>();
        const uint8_t* in = m_image.bgr.data();
        if (m_planar) {
            for (unsigned long long i = 0; i < pixels; ++i) {
                // In a 4 x 2 picture, 8 pixels, pixel 5 starts at in[15]: blue goes to out[5],
                // green from in[16] to out[13], red from in[17] to out[21].
                out[i] = in[3 * i];
                out[pixels + i] = in[3 * i + 1];
                out[2 * pixels + i] = in[3 * i + 2];
            }
        } else {
            std::memcpy(out, in, static_cast<size_t>(3 * pixels));
        }
        // Unlocked by hand instead of leaving it to the destructor, so that a failure to unlock
        // reaches the caller.
        return lock.unlock();
    });
}

// One plane of rows [firstRow, firstRow + rows) in a new byte array; plane 0 is red,
// 1 green, 2 blue.
STDMETHODIMP QXImageRaw::GetPlane(long plane, long firstRow, long rows, VARIANT* data) {
    VRK_TRACE("QXImgCnv GetPlane(plane %ld, rows %ld + %ld)", plane, firstRow, rows);
    return traced("GetPlane", [&]() -> HRESULT {
        if (data == nullptr) return E_POINTER;
        // From here on a failure hands back an empty VARIANT. This only initialises it: whatever
        // it held before is not released, so the caller must pass one that owns nothing.
        VariantInit(data);
        if (!m_open) return kErrNotOpen;
        if (plane < 0 || plane > 2 || firstRow < 0 || rows <= 0) return E_INVALIDARG;
        // Both numbers are known not to be negative by now, and adding them in 64 bits keeps a
        // huge firstRow from wrapping. With a height of 10, rows 8 + 2 pass and 8 + 3 do not.
        if (static_cast<unsigned long long>(firstRow) + static_cast<unsigned long long>(rows) >
            m_image.height)
            return E_INVALIDARG;
        const unsigned long long width = m_image.width;
        const unsigned long long count = width * static_cast<unsigned long long>(rows);
        vrk::SafeArray array = vrk::SafeArray::vector(VT_UI1, static_cast<ULONG>(count));
        if (!array) return E_OUTOFMEMORY;
        {
            // The inner scope ends the lock before the array is handed over. Until detach the
            // array belongs to this method, so the early returns free it.
            vrk::SafeArrayDataLock lock(array.get());
            if (!lock.locked()) return FAILED(lock.result()) ? lock.result() : E_UNEXPECTED;
            uint8_t* out = lock.data<uint8_t>();
            // Pixels are stored blue first, so the plane number is turned round: plane 0 reads
            // byte 2, red, and plane 2 reads byte 0, blue. This is the reverse of the plane order
            // in GetRawData.
            const size_t channel = static_cast<size_t>(2 - plane);
            // Skips whole rows of 3 x width bytes: at width 4, firstRow 2 starts at byte 24.
            const uint8_t* in =
                m_image.bgr.data() + 3 * width * static_cast<unsigned long long>(firstRow);
            for (unsigned long long i = 0; i < count; ++i) out[i] = in[3 * i + channel];
            const HRESULT hr = lock.unlock();
            if (FAILED(hr)) return hr;
        }
        V_VT(data) = VT_ARRAY | VT_UI1;
        // Ownership passes to the caller, who frees the array by clearing the VARIANT.
        V_ARRAY(data) = array.detach();
        return S_OK;
    });
}

STDMETHODIMP QXImageRaw::get_FileName(BSTR* name) {
    VRK_TRACE("QXImgCnv get_FileName");
    return traced("get_FileName", [&]() -> HRESULT {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        // The result was set to null first, so a caller that frees it after a failure frees
        // nothing.
        if (!m_open) return kErrNotOpen;
        *name = SysAllocStringLen(m_fileName.data(), static_cast<UINT>(m_fileName.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    });
}

STDMETHODIMP QXImageRaw::get_ImageFormat(BSTR* format) {
    VRK_TRACE("QXImgCnv get_ImageFormat");
    return traced("get_ImageFormat", [&]() -> HRESULT {
        if (format == nullptr) return E_POINTER;
        *format = nullptr;
        if (!m_open) return kErrNotOpen;
        *format =
            SysAllocStringLen(m_image.format.data(), static_cast<UINT>(m_image.format.size()));
        // An unrecognised format gives an empty but allocated string, so null here can only mean
        // that memory ran out.
        return *format ? S_OK : E_OUTOFMEMORY;
    });
}

}  // namespace vrk::imgconv
