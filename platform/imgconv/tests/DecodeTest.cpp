// Decoding through the converter as its clients call it: pictures written by WIC's
// own encoders into the temporary folder, read back plane by plane.
#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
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

// Feeds pictures with known pixels to the converter DLL and compares what comes back with what was
// put in. Writer and comparison share the same functions of x and y: the fixture file stores their
// values, and the test computes them again for each pixel it checks. WritePicture goes through
// WIC's encoders, while Png, Tiff and PaletteBmp assemble whole files from the rows of PackedRow.
// The DecodeTest fixture loads the DLL, creates a fresh converter for every test and afterwards
// deletes the files recorded in m_files. A picture must be opened before its size or pixels can be
// read.
struct Bgr {
    uint8_t b, g, r;
};

// A pattern whose three channels differ at every pixel, so a swapped or shifted
// plane shows. JPEG gets flat 16x16 blocks (its colour is sampled per 16x16), whose
// inner pixels it keeps within a few levels.
Bgr PatternPixel(uint32_t x, uint32_t y, bool blocky) {
    // Dividing by 16 gives all pixels of a block one colour. The 48x32 JPEG has blocks 0..2 by
    // 0..1, and its last block gets b = 160, g = 120, r = 80. A larger picture would soon leave
    // the 0..255 range and wrap in the casts.
    if (blocky) {
        x /= 16;
        y /= 16;
        return {static_cast<uint8_t>(40 + 60 * x), static_cast<uint8_t>(30 + 90 * y),
                static_cast<uint8_t>(220 - 50 * x - 40 * y)};
    }
    // Nothing wraps at the sizes used here: the last pixel of a 13x7 picture, x = 12 and y = 6,
    // gets b = 84, g = 69, r = 208.
    return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11 + 3),
            static_cast<uint8_t>(250 - x - y * 5)};
}

// The process id keeps two test runs at the same time from overwriting each other's files. Within
// one run the same name gives the same path. GetTempPathW ends its result with a backslash, so no
// separator is added; if it fails, the bare name lands in the current directory.
std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) return name;
    return std::wstring(folder) + L"qximgcnv-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           name;
}

// Writes width x height pixels of the pattern with the container's WIC encoder.
HRESULT WritePicture(const std::wstring& path, REFGUID container, uint32_t width, uint32_t height,
                     bool blocky) {
    // COM must already be initialized on this thread, which SetUp does. The first failing step
    // ends the function with its HRESULT, and a file already created by then stays on disk for the
    // caller to delete.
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
    // WIC expects the frame to be initialized before its size and format are set, and both of
    // these before any pixels are written.
    if (FAILED(hr = frame->Initialize(nullptr))) return hr;
    if (FAILED(hr = frame->SetSize(width, height))) return hr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return hr;
    // SetPixelFormat writes back the format the encoder will really take, which may differ from
    // the one asked for and still count as success. The buffer below is laid out as 24-bit BGR, so
    // any other answer has to stop here.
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
    // The stride is exactly 3 * width, since the buffer has no padding between rows: a 13 pixel
    // row takes 39 bytes.
    if (FAILED(hr = frame->WritePixels(height, 3 * width, static_cast<UINT>(pixels.size()),
                                       pixels.data())))
        return hr;
    // The frame has to be committed before the encoder, whose own commit finishes the file.
    if (FAILED(hr = frame->Commit())) return hr;
    return encoder->Commit();
}

// Pictures in the formats a technician's files come in but WIC's encoders do not
// all write: 16 bits a sample, palettes, grey. Written byte by byte from the
// formats' own layouts, uncompressed, so the test knows every pixel they hold.
using Bytes = std::vector<uint8_t>;

// Appends the low bytes of value, lowest first: 0x1234 in 2 bytes becomes 34 12. At most 4 bytes
// may be asked for, because shifting a 32-bit value by 32 or more is undefined.
void PutLe(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Counts down from the highest byte wanted, so 0x1234 in 2 bytes becomes 12 34. The limit of 4
// bytes holds here too.
void PutBe(Bytes& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// What the picture holds, sample by sample: colour (three samples, 16 bits each
// when wide), grey (one) or palette indices with their palette.
enum class Kind { kRgb16, kGrey8, kIndexed };

// kind and bits must agree. PackedRow writes two bytes a sample for kRgb16 and one for kGrey8
// whatever bits says, while the file headers take their depth from bits.
struct Picture {
    Kind kind;
    uint32_t bits;  // per sample: 16, 8, or the index size 4 or 8
    uint32_t width, height;
};

// A 16-bit level whose two bytes are equal, so taking its high byte and scaling it
// to 8 bits agree.
uint16_t Wide(uint8_t level) {
    // 257 is 0x101, so 0xAB becomes 0xABAB. The largest level, 255, gives 65535, so the cast cuts
    // nothing off.
    return static_cast<uint16_t>(level * 257);
}
// Sums above 255 wrap: x = 10, y = 4 gives 383, stored as 127. That does no harm, as the writer
// and Expected both call this function.
uint8_t Grey(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x * 31 + y * 17 + 5);
}
// The modulo keeps the index inside the palette: with 4 bits, x = 6 and y = 4 give 39 % 16 = 7.
// Neighbouring pixels in a row differ by 3 modulo the palette size, so two swapped halves of a
// byte show up.
uint32_t Index(uint32_t x, uint32_t y, uint32_t bits) {
    return (x * 3 + y * 5 + 1) % (1u << bits);
}
// The casts keep the low 8 bits, so index 15 gives b = 202, g = 120, r = 535 - 512 = 23. Since 13
// is odd, the blue values of indices 0 to 255 are all different, and a wrongly read index cannot
// land on the right colour.
Bgr PaletteColour(uint32_t index) {
    return {static_cast<uint8_t>(index * 13 + 7), static_cast<uint8_t>(255 - index * 9),
            static_cast<uint8_t>(index * 29 + 100)};
}

// The colour the converter must hand back for a pixel.
Bgr Expected(const Picture& p, uint32_t x, uint32_t y) {
    switch (p.kind) {
        case Kind::kRgb16:
            // The 16-bit file holds Wide(level) for each sample, which comes back as the level
            // itself, so the plain 8-bit pattern is the right answer.
            return PatternPixel(x, y, false);
        case Kind::kGrey8:
            return {Grey(x, y), Grey(x, y), Grey(x, y)};
        case Kind::kIndexed:
            return PaletteColour(Index(x, y, p.bits));
    }
    return {};
}

// One row packed as PNG and TIFF store it: samples in the given byte order, indices
// below eight bits leftmost pixel in the high bits, the last byte filled with zeros.
Bytes PackedRow(const Picture& p, uint32_t y, bool bigEndian) {
    Bytes row;
    if (p.kind == Kind::kIndexed && p.bits < 8) {
        // Rounds up to whole bytes: 7 pixels of 4 bits are 28 bits and need 4 bytes. The zeros
        // matter, because the loop below only ORs bits in.
        row.assign((p.width * p.bits + 7) / 8, 0);
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint32_t bit = x * p.bits;
            // With 4 bits, pixel 0 is shifted left by 4 into the high half and pixel 1 by 0 into
            // the low half of the same byte. This works for index sizes that divide 8; any other
            // would let an index straddle two bytes.
            row[bit / 8] |= static_cast<uint8_t>(Index(x, y, p.bits) << (8 - p.bits - bit % 8));
        }
        return row;
    }
    for (uint32_t x = 0; x < p.width; ++x) {
        if (p.kind == Kind::kGrey8) {
            row.push_back(Grey(x, y));
        } else if (p.kind == Kind::kIndexed) {
            row.push_back(static_cast<uint8_t>(Index(x, y, p.bits)));
        } else {
            const Bgr c = PatternPixel(x, y, false);
            // Red goes first, as PNG and TIFF store their RGB samples, although Bgr declares blue
            // first.
            for (uint8_t level : {c.r, c.g, c.b}) {
                if (bigEndian) {
                    PutBe(row, Wide(level), 2);
                } else {
                    PutLe(row, Wide(level), 2);
                }
            }
        }
    }
    return row;
}

// The CRC-32 that PNG uses. Inverting on entry and exit lets a call continue an earlier one
// through the crc argument, starting from 0 for the first piece.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The length counts the data alone, but the checksum covers the type and the data, which is why
// both are joined in body first. type must have at least four characters. An empty IEND chunk gets
// length 0 and checksum AE 42 60 82.
void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBe(png, static_cast<uint32_t>(data.size()), 4);
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBe(png, Crc32(body.data(), body.size()), 4);
}

// PNG: filter 0 on every row, a zlib stream of stored blocks.
Bytes Png(const Picture& p) {
    Bytes raw;
    for (uint32_t y = 0; y < p.height; ++y) {
        raw.push_back(0);
        const Bytes row = PackedRow(p, y, true);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    Bytes zlib = {0x78, 0x01};
    // A stored block carries its length in 16 bits, hence the step of 65535. Each block starts
    // with a byte that is 1 for the last block, then the length and its complement. The 13x7
    // picture of 16-bit samples has 7 * (1 + 78) = 553 bytes and so one block, starting 01 29 02
    // D6 FD. Empty input would leave the stream without a last block.
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t length = std::min<size_t>(65535, raw.size() - at);
        zlib.push_back(at + length == raw.size() ? 1 : 0);
        PutLe(zlib, static_cast<uint32_t>(length), 2);
        PutLe(zlib, static_cast<uint32_t>(~length & 0xFFFF), 2);
        zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + length);
    }
    // Adler-32 of the uncompressed bytes, filter bytes included. It ends the zlib stream and is
    // stored high byte first, unlike the block lengths above.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBe(zlib, b << 16 | a, 4);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBe(header, p.width, 4);
    PutBe(header, p.height, 4);
    header.push_back(static_cast<uint8_t>(p.bits));
    // The PNG colour type: 2 for RGB, 0 for grey, 3 for palette indices. The three zeros that
    // follow choose the standard compression and filter methods and no interlacing.
    header.push_back(p.kind == Kind::kRgb16 ? 2 : p.kind == Kind::kGrey8 ? 0 : 3);
    header.insert(header.end(), {0, 0, 0});
    PngChunk(png, "IHDR", header);
    // The palette chunk has to stand before the image data. It gets one entry for each value an
    // index can take, so no index points past its end.
    if (p.kind == Kind::kIndexed) {
        Bytes palette;
        for (uint32_t i = 0; i < (1u << p.bits); ++i) {
            const Bgr c = PaletteColour(i);
            palette.insert(palette.end(), {c.r, c.g, c.b});
        }
        PngChunk(png, "PLTE", palette);
    }
    PngChunk(png, "IDAT", zlib);
    PngChunk(png, "IEND", {});
    return png;
}

// TIFF, little-endian: one strip of all rows, uncompressed, contiguous samples.
Bytes Tiff(const Picture& p) {
    Bytes pixels;
    for (uint32_t y = 0; y < p.height; ++y) {
        const Bytes row = PackedRow(p, y, false);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const uint32_t samples = p.kind == Kind::kRgb16 ? 3 : 1;
    Bytes extra;  // values too long for their entry, behind the directory
    // One directory entry, written as 12 bytes. value holds the value itself when it fits in 4
    // bytes, otherwise the file offset where the values lie.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants the entries in ascending tag order, so a new one must go in its place; the colour
    // map, 320, may be appended because it is the highest. The zeros under 258, 273 and 320 are
    // filled in later, once the offsets are known.
    std::vector<Entry> entries = {
        {256, 4, 1, p.width},
        {257, 4, 1, p.height},
        {258, 3, samples, 0},
        {259, 3, 1, 1},
        {262, 3, 1,
         p.kind == Kind::kRgb16   ? 2u
         : p.kind == Kind::kGrey8 ? 1u
                                  : 3u},
        {273, 4, 1, 0},
        {277, 3, 1, samples},
        {278, 4, 1, p.height},
        {279, 4, 1, static_cast<uint32_t>(pixels.size())},
        {284, 3, 1, 1},
    };
    if (p.kind == Kind::kIndexed) entries.push_back({320, 3, 3 * (1u << p.bits), 0});
    // An entry count of 2 bytes, 12 bytes for each entry and a 4-byte link to the next directory.
    // RGB has 10 entries, so 126 bytes, and extra starts at 8 + 126 = 134. All entries must be in
    // the list before this line, or the offsets come out too low.
    const uint32_t directorySize = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    const uint32_t extraAt = 8 + directorySize;
    for (Entry& e : entries) {
        if (e.tag == 258) {
            // One 16-bit value fits in the entry. The three of an RGB picture take 6 bytes, so
            // they go to extra and the entry holds their offset.
            if (samples == 1) {
                e.value = p.bits;
            } else {
                e.value = extraAt + static_cast<uint32_t>(extra.size());
                for (uint32_t i = 0; i < samples; ++i) PutLe(extra, p.bits, 2);
            }
        } else if (e.tag == 320) {
            e.value = extraAt + static_cast<uint32_t>(extra.size());
            // All reds, then all greens, then all blues, 16 bits each.
            for (int channel = 0; channel < 3; ++channel) {
                for (uint32_t i = 0; i < (1u << p.bits); ++i) {
                    const Bgr c = PaletteColour(i);
                    PutLe(extra, Wide(channel == 0 ? c.r : channel == 1 ? c.g : c.b), 2);
                }
            }
        }
    }
    // Known only now that extra is complete: RGB adds 6 bytes and its pixels start at 140, while a
    // 16-colour palette adds 96 and they start at 146 + 96 = 242. The entry for tag 273 receives
    // this offset as it is written.
    const uint32_t pixelsAt = extraAt + static_cast<uint32_t>(extra.size());
    Bytes tiff = {'I', 'I', 42, 0};
    PutLe(tiff, 8, 4);
    PutLe(tiff, static_cast<uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        PutLe(tiff, e.tag, 2);
        PutLe(tiff, e.type, 2);
        PutLe(tiff, e.count, 4);
        PutLe(tiff, e.tag == 273 ? pixelsAt : e.value, 4);  // a short sits left-justified
    }
    // A zero link says that no further directory follows.
    PutLe(tiff, 0, 4);
    tiff.insert(tiff.end(), extra.begin(), extra.end());
    tiff.insert(tiff.end(), pixels.begin(), pixels.end());
    return tiff;
}

// BMP with a palette: rows bottom-up, each filled to four bytes.
Bytes PaletteBmp(const Picture& p) {
    const uint32_t colours = 1u << p.bits;
    // Rounds the row up to a multiple of 32 bits: 7 pixels of 4 bits take 4 bytes, 9 pixels of 8
    // bits take 12.
    const uint32_t rowBytes = ((p.width * p.bits + 31) / 32) * 4;
    // File header, info header and 4 bytes for each palette entry, so pixels start at 118 with 16
    // colours and at 1078 with 256.
    const uint32_t pixelsAt = 14 + 40 + 4 * colours;
    Bytes bmp = {'B', 'M'};
    PutLe(bmp, pixelsAt + rowBytes * p.height, 4);
    PutLe(bmp, 0, 4);
    PutLe(bmp, pixelsAt, 4);
    PutLe(bmp, 40, 4);
    PutLe(bmp, p.width, 4);
    PutLe(bmp, p.height, 4);
    PutLe(bmp, 1, 2);
    PutLe(bmp, p.bits, 2);
    PutLe(bmp, 0, 4);  // BI_RGB
    PutLe(bmp, rowBytes * p.height, 4);
    PutLe(bmp, 2835, 4);
    PutLe(bmp, 2835, 4);
    PutLe(bmp, colours, 4);
    PutLe(bmp, 0, 4);
    for (uint32_t i = 0; i < colours; ++i) {
        const Bgr c = PaletteColour(i);
        // Palette entries are stored blue first with a fourth byte of zero, the reverse of the
        // order in Png.
        bmp.insert(bmp.end(), {c.b, c.g, c.r, 0});
    }
    // A positive height in the header means the bottom row comes first. Testing before the
    // decrement lets the unsigned y run down to 0 and stop there.
    for (uint32_t y = p.height; y-- > 0;) {
        Bytes row = PackedRow(p, y, false);
        // PackedRow fills only to the next whole byte; the padding to rowBytes is added here.
        row.resize(rowBytes, 0);
        bmp.insert(bmp.end(), row.begin(), row.end());
    }
    return bmp;
}

// Gives every test its own converter, so an open picture or the planar setting never carries over
// from one test to the next.
class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_dll = LoadLibraryW(QXIMGCNV_PATH);
        ASSERT_NE(m_dll, nullptr);
        // The class object comes straight from the DLL's export, so the tests need no registration
        // and run the file at QXIMGCNV_PATH, not whichever one the registry names.
        auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(m_dll, "DllGetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_QXImageRaw, IID_IClassFactory, factory.putVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQXImageRaw, m_converter.putVoid()), S_OK);
    }
    void TearDown() override {
        // The converter's code lives in the DLL and it is a COM object, so it must be released
        // before CoUninitialize and FreeLibrary. Releasing it first also comes before deleting the
        // pictures it read.
        m_converter = {};
        for (const std::wstring& path : m_files) DeleteFileW(path.c_str());
        CoUninitialize();
        if (m_dll) FreeLibrary(m_dll);
    }

    std::wstring Fixture(const wchar_t* name, REFGUID container, uint32_t width, uint32_t height,
                         bool blocky) {
        std::wstring path = TempPath(name);
        // Recorded before writing, so that a half-written file is deleted as well. The check below
        // is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in
        // a function that returns a path.
        m_files.push_back(path);
        const HRESULT hr = WritePicture(path, container, width, height, blocky);
        EXPECT_EQ(hr, S_OK) << "writing the fixture";
        return path;
    }

    std::wstring FixtureBytes(const wchar_t* name, const Bytes& bytes) {
        std::wstring path = TempPath(name);
        m_files.push_back(path);
        // Share mode 0 bars others from the file while this handle is open. The handle is local,
        // so its scope ends before the test passes the path to Open.
        vrk::UniqueHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        EXPECT_TRUE(file.get() != INVALID_HANDLE_VALUE &&
                    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                &written, nullptr) &&
                    written == bytes.size())
            << "writing the fixture";
        return path;
    }

    // The raw data into a caller array of the given size.
    HRESULT RawData(ULONG bytes, std::vector<uint8_t>& out) {
        Variant data;
        SafeArray array = SafeArray::vector(VT_UI1, bytes);
        if (!array) return E_OUTOFMEMORY;
        V_VT(data.get()) = VT_ARRAY | VT_UI1;
        // detach hands the array to the variant, so that it has one owner.
        V_ARRAY(data.get()) = array.detach();
        const HRESULT hr = m_converter->GetRawData(data.get());
        SafeArrayDataLock lock(V_ARRAY(data.get()));
        if (!lock.locked()) return E_UNEXPECTED;
        // The bytes are copied out even when GetRawData failed, which lets a test check that a
        // refused array was left unchanged. The call's own result is returned only after that.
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
        // Only the largest difference is kept, so a bad picture gives one failure and not one for
        // each pixel.
        int worst = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // Compares just the inner 8x8 pixels of each 16x16 block, columns and rows 4 to
                // 11. Near the edges JPEG may blend the colours of neighbouring blocks by more
                // than the tolerance of 12.
                if (c.lossy && (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11)) continue;
                const Bgr want = PatternPixel(x, y, c.lossy);
                // The same index serves all three planes, each planeSize further on. In the 13x7
                // picture, pixel x = 2, y = 1 has i = 15, with blue at 15, green at 91 + 15 = 106
                // and red at 197.
                const size_t i = size_t(y) * c.width + x;
                worst = std::max({worst, std::abs(raw[i] - want.b),
                                  std::abs(raw[planeSize + i] - want.g),
                                  std::abs(raw[2 * planeSize + i] - want.r)});
            }
        EXPECT_LE(worst, tolerance);
        EXPECT_EQ(m_converter->Close(), S_OK);
    }
}

// Wider samples, palettes and grey come back as the 8-bit colours they stand for,
// whatever intermediate format the decoder needs on the way. Widths are odd so a
// packed index row ends inside a byte.
TEST_F(DecodeTest, SixteenBitPaletteAndGreyPicturesComeBackPixelExact) {
    struct Case {
        const wchar_t* name;
        Bytes (*write)(const Picture&);
        Picture picture;
        const wchar_t* format;
    };
    // Each case pairs a writer with a picture it can store: PaletteBmp handles indexed pictures
    // only, and bits must match the kind.
    const Case cases[] = {
        {L"rgb48.tif", Tiff, {Kind::kRgb16, 16, 9, 5}, L"TIFF"},
        {L"rgb48.png", Png, {Kind::kRgb16, 16, 13, 7}, L"PNG"},
        {L"palette4.tif", Tiff, {Kind::kIndexed, 4, 7, 5}, L"TIFF"},
        {L"palette8.tif", Tiff, {Kind::kIndexed, 8, 9, 5}, L"TIFF"},
        {L"palette4.png", Png, {Kind::kIndexed, 4, 7, 5}, L"PNG"},
        {L"palette8.png", Png, {Kind::kIndexed, 8, 9, 5}, L"PNG"},
        {L"grey8.png", Png, {Kind::kGrey8, 8, 11, 5}, L"PNG"},
        {L"grey8.tif", Tiff, {Kind::kGrey8, 8, 11, 5}, L"TIFF"},
        {L"palette4.bmp", PaletteBmp, {Kind::kIndexed, 4, 7, 5}, L"BMP"},
        {L"palette8.bmp", PaletteBmp, {Kind::kIndexed, 8, 9, 5}, L"BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        const Picture& p = c.picture;
        const std::wstring path = FixtureBytes(c.name, c.write(p));
        ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
        long width = 0, height = 0;
        ASSERT_EQ(m_converter->get_Width(&width), S_OK);
        ASSERT_EQ(m_converter->get_Height(&height), S_OK);
        ASSERT_EQ(width, static_cast<long>(p.width));
        ASSERT_EQ(height, static_cast<long>(p.height));
        Bstr format;
        ASSERT_EQ(m_converter->get_ImageFormat(format.put()), S_OK);
        EXPECT_EQ(format.str(), c.format);

        std::vector<uint8_t> raw;
        // put_Planar is not called in this test, so the converter's default applies and the data
        // comes as blue, green, red triples.
        ASSERT_EQ(RawData(3 * p.width * p.height, raw), S_OK);
        int wrong = 0;
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const Bgr want = Expected(p, x, y);
                const uint8_t* got = &raw[3 * (y * p.width + x)];
                if (got[0] != want.b || got[1] != want.g || got[2] != want.r) {
                    // Prints the first three wrong pixels only; the count checked after the loops
                    // still covers all of them.
                    if (++wrong <= 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " "
                                      << int(got[1]) << " " << int(got[2]) << " want "
                                      << int(want.b) << " " << int(want.g) << " " << int(want.r);
                    }
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(m_converter->Close(), S_OK);
    }
}

TEST_F(DecodeTest, PixelsComeInterleavedWithoutThePlanarOption) {
    const std::wstring path = Fixture(L"pixels.png", GUID_ContainerFormatPng, 3, 2, false);
    ASSERT_EQ(m_converter->Open(Bstr(path).get()), S_OK);
    std::vector<uint8_t> raw;
    // 3 x 2 pixels of 3 bytes each make 18.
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
    // The picture needs 120 bytes and the array has 119, the closest size that must still be
    // refused.
    EXPECT_EQ(RawData(10 * 4 * 3 - 1, raw), vrk::imgconv::kErrArrayTooSmall);
    // A new SAFEARRAY is filled with zeros, so any byte the converter had written before refusing
    // would show here, except a zero.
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
        // Asks for rows 1 to 3 of a picture 6 pixels wide, hence the 18 elements checked below and
        // the row + 1 in the expected colour.
        ASSERT_EQ(m_converter->GetPlane(plane, 1, 3, data.get()), S_OK);
        ASSERT_EQ(data.vt(), VT_ARRAY | VT_UI1);
        SafeArrayDataLock lock(V_ARRAY(data.get()));
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(V_ARRAY(data.get())->rgsabound[0].cElements, 18u);
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t x = 0; x < 6; ++x) {
                const Bgr p = PatternPixel(x, row + 1, false);
                // GetPlane numbers the planes red 0, green 1, blue 2, the reverse of the blue,
                // green, red order of the planar raw data.
                const uint8_t want = plane == 0 ? p.r : plane == 1 ? p.g : p.b;
                EXPECT_EQ(lock.data<uint8_t>()[row * 6 + x], want) << plane << " " << row;
            }
    }
    Variant data;
    EXPECT_EQ(m_converter->GetPlane(3, 0, 1, data.get()), E_INVALIDARG);
    // Rows 3 to 5 are asked for, but the last of the five rows is 4. A range that runs past the
    // end is refused, not shortened.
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
    // 40000 * 40000 * 3 is 4,800,000,000, which does not fit in 32 bits. Cut to 32 bits it would
    // be 505,032,704, below kMaxRawBytes, so this size also catches a limit check done in 32-bit
    // arithmetic.
    info.biWidth = 40000;
    info.biHeight = 40000;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append(64, '\0');
    BOOL ok = FALSE;
    {
        // The inner block ends this handle's life before Open is called; with share mode 0 an open
        // handle would make Open fail for the wrong reason.
        const vrk::UniqueHandle out(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(out);
        DWORD written = 0;
        ok =
            WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(m_converter->Open(Bstr(path).get()), vrk::imgconv::kErrImageTooLarge);
    // Starts as true, so the check passes only if get_IsOpen really writes false.
    VARIANT_BOOL open = VARIANT_TRUE;
    ASSERT_EQ(m_converter->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
}

TEST_F(DecodeTest, MissingFilesAndClosedImagesFailTheCall) {
    EXPECT_TRUE(FAILED(m_converter->Open(Bstr(TempPath(L"absent.jpg")).get())));
    long width = 0;
    EXPECT_EQ(m_converter->get_Width(&width), vrk::imgconv::kErrNotOpen);
    std::vector<uint8_t> raw;
    // The array is a proper byte array, so the missing picture is the only ground for refusal.
    EXPECT_EQ(RawData(3, raw), vrk::imgconv::kErrNotOpen);
}

TEST_F(DecodeTest, APngFromTheProgramsOwnResourcesIsOpenedById) {
    // The expected colours below are tied to the picture stored under this id: 4 x 2 pixels with
    // red 10, 50, 90, 130 along each row, green 200 in the first row and 100 in the second, blue 0
    // in the first row and 0, 50, 100, 150 in the second. Changing that picture means changing the
    // formulas.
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
