// Decoding through the converter as its clients call it: pictures written by WIC's
// own encoders into the temporary folder, read back plane by plane.
#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QXImgCnv.h"
#include "platform/imgconv/QXImgCnvErrors.h"
#include "vrk/win/Owners.h"

namespace {

using vrk::Bstr;
using vrk::ComPtr;
using vrk::SafeArray;
using vrk::SafeArrayDataLock;
using vrk::Variant;

struct Bgr {
    uint8_t b, g, r;
};

// A pattern whose three channels differ at every pixel, so a swapped or shifted
// plane shows. JPEG gets flat 16x16 blocks (its colour is sampled per 16x16), whose
// inner pixels it keeps within a few levels.
Bgr PatternPixel(uint32_t x, uint32_t y, bool blocky) {
    if (blocky) {
        x /= 16;
        y /= 16;
        return {static_cast<uint8_t>(40 + 60 * x), static_cast<uint8_t>(30 + 90 * y),
                static_cast<uint8_t>(220 - 50 * x - 40 * y)};
    }
    return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11 + 3),
            static_cast<uint8_t>(250 - x - y * 5)};
}

std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) return name;
    return std::wstring(folder) + L"qximgcnv-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           name;
}

// Writes width x height pixels of the pattern with the container's WIC encoder.
HRESULT WritePicture(const std::wstring& path, REFGUID container, uint32_t width, uint32_t height,
                     bool blocky) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.put()))) return hr;
    if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return hr;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(container, nullptr, encoder.put()))) return hr;
    if (FAILED(hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return hr;
    ComPtr<IWICBitmapFrameEncode> frame;
    if (FAILED(hr = encoder->CreateNewFrame(frame.put(), nullptr))) return hr;
    if (FAILED(hr = frame->Initialize(nullptr))) return hr;
    if (FAILED(hr = frame->SetSize(width, height))) return hr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return hr;
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return E_FAIL;
    std::vector<uint8_t> pixels(3u * width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Bgr p = PatternPixel(x, y, blocky);
            uint8_t* out = &pixels[3u * (y * width + x)];
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
        }
    if (FAILED(hr = frame->WritePixels(height, 3 * width, static_cast<UINT>(pixels.size()),
                                       pixels.data())))
        return hr;
    if (FAILED(hr = frame->Commit())) return hr;
    return encoder->Commit();
}

class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_dll = LoadLibraryW(QXIMGCNV_PATH);
        ASSERT_NE(m_dll, nullptr);
        auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(m_dll, "DllGetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_QXImageRaw, IID_IClassFactory, factory.putVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQXImageRaw, m_converter.putVoid()), S_OK);
    }
    void TearDown() override {
        m_converter = {};
        for (const std::wstring& path : m_files) DeleteFileW(path.c_str());
        CoUninitialize();
        if (m_dll) FreeLibrary(m_dll);
    }

    std::wstring Fixture(const wchar_t* name, REFGUID container, uint32_t width, uint32_t height,
                         bool blocky) {
        std::wstring path = TempPath(name);
        m_files.push_back(path);
        const HRESULT hr = WritePicture(path, container, width, height, blocky);
        EXPECT_EQ(hr, S_OK) << "writing the fixture";
        return path;
    }

    // The raw data into a caller array of the given size.
    HRESULT RawData(ULONG bytes, std::vector<uint8_t>& out) {
        Variant data;
        SafeArray array = SafeArray::vector(VT_UI1, bytes);
        if (!array) return E_OUTOFMEMORY;
        V_VT(data.get()) = VT_ARRAY | VT_UI1;
        V_ARRAY(data.get()) = array.detach();
        const HRESULT hr = m_converter->GetRawData(data.get());
        SafeArrayDataLock lock(V_ARRAY(data.get()));
        if (!lock.locked()) return E_UNEXPECTED;
        out.assign(lock.data<uint8_t>(), lock.data<uint8_t>() + bytes);
        return hr;
    }

    HMODULE m_dll = nullptr;
    ComPtr<IQXImageRaw> m_converter;
    std::vector<std::wstring> m_files;
};

TEST_F(DecodeTest, PicturesComeBackAsBlueGreenRedPlanesOfWidthTimesHeight) {
    struct Case {
        const wchar_t* name;
        const GUID* container;
        const wchar_t* format;
        uint32_t width, height;
        bool lossy;
    };
    // Widths that are no multiple of four catch a stride taken for the row length.
    const Case cases[] = {
        {L"pattern.png", &GUID_ContainerFormatPng, L"PNG", 13, 7, false},
        {L"pattern.tif", &GUID_ContainerFormatTiff, L"TIFF", 9, 5, false},
        {L"pattern.bmp", &GUID_ContainerFormatBmp, L"BMP", 5, 3, false},
        {L"pattern.jpg", &GUID_ContainerFormatJpeg, L"JPEG", 48, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        const std::wstring path = Fixture(c.name, *c.container, c.width, c.height, c.lossy);
        ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
        ASSERT_EQ(m_converter->put_Planar(VARIANT_TRUE), S_OK);
        long width = 0, height = 0;
        ASSERT_EQ(m_converter->get_Width(&width), S_OK);
        ASSERT_EQ(m_converter->get_Height(&height), S_OK);
        EXPECT_EQ(width, static_cast<long>(c.width));
        EXPECT_EQ(height, static_cast<long>(c.height));
        Bstr format;
        ASSERT_EQ(m_converter->get_ImageFormat(format.put()), S_OK);
        EXPECT_EQ(format.str(), c.format);

        const size_t planeSize = size_t(c.width) * c.height;
        std::vector<uint8_t> raw;
        ASSERT_EQ(RawData(static_cast<ULONG>(3 * planeSize), raw), S_OK);
        const int tolerance = c.lossy ? 12 : 0;
        int worst = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                if (c.lossy && (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11)) continue;
                const Bgr want = PatternPixel(x, y, c.lossy);
                const size_t i = size_t(y) * c.width + x;
                worst = std::max({worst, std::abs(raw[i] - want.b),
                                  std::abs(raw[planeSize + i] - want.g),
                                  std::abs(raw[2 * planeSize + i] - want.r)});
            }
        EXPECT_LE(worst, tolerance);
        EXPECT_EQ(m_converter->Close(), S_OK);
    }
}

TEST_F(DecodeTest, PixelsComeInterleavedWithoutThePlanarOption) {
    const std::wstring path = Fixture(L"pixels.png", GUID_ContainerFormatPng, 3, 2, false);
    ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
    std::vector<uint8_t> raw;
    ASSERT_EQ(RawData(18, raw), S_OK);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            const Bgr want = PatternPixel(x, y, false);
            const uint8_t* got = &raw[3 * (y * 3 + x)];
            EXPECT_EQ(got[0], want.b);
            EXPECT_EQ(got[1], want.g);
            EXPECT_EQ(got[2], want.r);
        }
}

TEST_F(DecodeTest, ACallerArrayShorterThanTheImageIsRefusedAndLeftAlone) {
    const std::wstring path = Fixture(L"short.png", GUID_ContainerFormatPng, 10, 4, false);
    ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
    ASSERT_EQ(m_converter->put_Planar(VARIANT_TRUE), S_OK);
    std::vector<uint8_t> raw;
    EXPECT_EQ(RawData(10 * 4 * 3 - 1, raw), vrk::imgconv::kErrArrayTooSmall);
    EXPECT_EQ(raw, std::vector<uint8_t>(10 * 4 * 3 - 1, 0));
    // Not a byte array at all.
    Variant number;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = 7;
    EXPECT_EQ(m_converter->GetRawData(number.get()), DISP_E_TYPEMISMATCH);
}

TEST_F(DecodeTest, PlanesComeOneAtATimeRedGreenBlueFromAFirstRow) {
    const std::wstring path = Fixture(L"planes.tif", GUID_ContainerFormatTiff, 6, 5, false);
    ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
    for (long plane = 0; plane < 3; ++plane) {
        Variant data;
        ASSERT_EQ(m_converter->GetPlane(plane, 1, 3, data.get()), S_OK);
        ASSERT_EQ(data.vt(), VT_ARRAY | VT_UI1);
        SafeArrayDataLock lock(V_ARRAY(data.get()));
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(V_ARRAY(data.get())->rgsabound[0].cElements, 18u);
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t x = 0; x < 6; ++x) {
                const Bgr p = PatternPixel(x, row + 1, false);
                const uint8_t want = plane == 0 ? p.r : plane == 1 ? p.g : p.b;
                EXPECT_EQ(lock.data<uint8_t>()[row * 6 + x], want) << plane << " " << row;
            }
    }
    Variant data;
    EXPECT_EQ(m_converter->GetPlane(3, 0, 1, data.get()), E_INVALIDARG);
    EXPECT_EQ(m_converter->GetPlane(0, 3, 3, data.get()), E_INVALIDARG);
}

// A bitmap header that claims 40000 x 40000 pixels and carries none: the converter
// must refuse it before it asks for 4.8 GB.
TEST_F(DecodeTest, APictureTooLargeForOneArrayIsRefusedAtOpen) {
    const std::wstring path = TempPath(L"huge.bmp");
    m_files.push_back(path);
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + 64;
    info.biSize = sizeof info;
    info.biWidth = 40000;
    info.biHeight = 40000;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append(64, '\0');
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m_converter->Open(Bstr(path).get()), vrk::imgconv::kErrImageTooLarge);
    VARIANT_BOOL open = VARIANT_TRUE;
    ASSERT_EQ(m_converter->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
}

TEST_F(DecodeTest, MissingFilesAndClosedImagesFailTheCall) {
    EXPECT_TRUE(FAILED(m_converter->Open(Bstr(TempPath(L"absent.jpg")).get())));
    long width = 0;
    EXPECT_EQ(m_converter->get_Width(&width), vrk::imgconv::kErrNotOpen);
    std::vector<uint8_t> raw;
    EXPECT_EQ(RawData(3, raw), vrk::imgconv::kErrNotOpen);
}

TEST_F(DecodeTest, APngFromTheProgramsOwnResourcesIsOpenedById) {
    ASSERT_EQ(m_converter->OpenResource(201), S_OK);
    long width = 0, height = 0;
    ASSERT_EQ(m_converter->get_Width(&width), S_OK);
    ASSERT_EQ(m_converter->get_Height(&height), S_OK);
    ASSERT_EQ(width, 4);
    ASSERT_EQ(height, 2);
    for (long plane = 0; plane < 3; ++plane) {
        Variant data;
        ASSERT_EQ(m_converter->GetPlane(plane, 0, height, data.get()), S_OK);
        SafeArrayDataLock lock(V_ARRAY(data.get()));
        ASSERT_TRUE(lock.locked());
        for (long y = 0; y < 2; ++y)
            for (long x = 0; x < 4; ++x) {
                const long want = plane == 0   ? 10 + 40 * x
                                  : plane == 1 ? 200 - 100 * y
                                               : 50 * x * y;
                EXPECT_EQ(lock.data<uint8_t>()[y * 4 + x], want);
            }
    }
    EXPECT_TRUE(FAILED(m_converter->OpenResource(202)));
}

}  // namespace
