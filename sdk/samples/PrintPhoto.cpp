// A C++ client of the TWPM380 SDK that binds to the Printer object's vtable:
// it lists the attached printers, opens the first, prints a photo band by band,
// follows the job until it is printed, reads the printer's state and closes.
//
//   print_photo.exe PHOTO               print PHOTO (any format WIC decodes)
//   print_photo.exe PHOTO --size WxH    print PHOTO on a page of W x H pixels (2400x3000
//                                       is an 8 x 10 inch page at 300 dpi), scaled
//                                       as large as fits with its aspect kept and
//                                       centred; the rest of the page stays white
//   print_photo.exe PHOTO --planar OUT  only write PHOTO as the text file of
//                                       colour planes that print_photo.vbs reads
//   print_photo.exe PHOTO --raw OUT     only write PHOTO as raw bytes in the BGR
//                                       planar layout that SendImageFile reads
//                                       (print_photo.js)
//   print_photo.exe --try-open NAME     try to open printer NAME and report
//
// The photo goes to the printer as three 8-bit planes, blue first
// (PixelFormat 0, BGR planar); SendBand tells the client which lines of which
// plane to send next.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "TWPM380.h"

namespace {

// --- small owners of COM and kernel resources ------------------------------------
//
// The sample stands alone: an SDK user builds it with the SDK's header and nothing
// else, so it carries the few owners it needs.

template <class T>
class Ptr {
  public:
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() {
        if (m_ptr) m_ptr->Release();
    }
    T** put() { return &m_ptr; }
    void** putVoid() { return reinterpret_cast<void**>(&m_ptr); }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }

  private:
    T* m_ptr = nullptr;
};

class Var {
  public:
    Var() { VariantInit(&m_value); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&m_value); }
    VARIANT* operator&() { return &m_value; }
    const VARIANT& get() const { return m_value; }
    LONG asLong() const {
        VARIANT converted;
        VariantInit(&converted);
        LONG value = 0;
        if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&m_value), 0, VT_I4)))
            value = V_I4(&converted);
        VariantClear(&converted);
        return value;
    }

  private:
    VARIANT m_value;
};

class Bstr {
  public:
    explicit Bstr(const std::wstring& text)
        : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_bstr); }
    BSTR get() const { return m_bstr; }

  private:
    BSTR m_bstr;
};

struct ComApartment {
    ComApartment() { CoInitialize(nullptr); }
    ~ComApartment() { CoUninitialize(); }
};

class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle) CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// A failed SDK call ends the client with the SDK's own description of it.
struct Failure {
    HRESULT hr;
    std::string what;
};

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

void check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    std::string description;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) {
            description = narrow(std::wstring(text, SysStringLen(text)));
        }
        SysFreeString(text);
        info->Release();
    }
    throw Failure{hr, std::string(what) + (description.empty() ? "" : ": " + description)};
}

// --- the photo --------------------------------------------------------------------

struct PlanarImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> planes;  // blue, green, red; each width x height
    const uint8_t* line(int plane, UINT y) const {
        return planes.data() + (static_cast<size_t>(plane) * height + y) * width;
    }
};

// The largest size with the photo's aspect that fits a box: a 4:3 photo on a 4:5
// page keeps its 4:3 and leaves white above and below, rather than being stretched.
std::pair<UINT, UINT> fitInto(UINT width, UINT height, UINT boxWidth, UINT boxHeight) {
    if (static_cast<uint64_t>(width) * boxHeight <= static_cast<uint64_t>(height) * boxWidth) {
        const auto fitted =
            static_cast<UINT>((static_cast<uint64_t>(width) * boxHeight + height / 2) / height);
        return {std::clamp<UINT>(fitted, 1, boxWidth), boxHeight};
    }
    const auto fitted =
        static_cast<UINT>((static_cast<uint64_t>(height) * boxWidth + width / 2) / width);
    return {boxWidth, std::clamp<UINT>(fitted, 1, boxHeight)};
}

// box: the page the photo must fit, or 0 x 0 for the photo's own size.
PlanarImage decodePhoto(const std::wstring& path, UINT boxWidth = 0, UINT boxHeight = 0) {
    Ptr<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, factory.putVoid()),
          "WIC");
    Ptr<IWICBitmapDecoder> decoder;
    check(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, decoder.put()),
          "opening the photo");
    Ptr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, frame.put()), "reading the photo");
    IWICBitmapSource* source = frame.get();
    Ptr<IWICBitmapScaler> scaler;
    if (boxWidth != 0 && boxHeight != 0) {
        UINT photoWidth = 0, photoHeight = 0;
        check(frame->GetSize(&photoWidth, &photoHeight), "reading the photo");
        const auto [wantedWidth, wantedHeight] =
            fitInto(photoWidth, photoHeight, boxWidth, boxHeight);
        check(factory->CreateBitmapScaler(scaler.put()), "WIC");
        check(scaler->Initialize(frame.get(), wantedWidth, wantedHeight,
                                 WICBitmapInterpolationModeLinear),
              "scaling the photo");
        source = scaler.get();
    }
    Ptr<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(converter.put()), "WIC");
    check(converter->Initialize(source, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom),
          "converting the photo");
    PlanarImage image;
    check(converter->GetSize(&image.width, &image.height), "reading the photo");
    const UINT stride = image.width * 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * image.height);
    check(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()),
          "decoding the photo");
    const size_t planeSize = static_cast<size_t>(image.width) * image.height;
    image.planes.resize(planeSize * 3);
    for (size_t i = 0; i < planeSize; ++i) {
        for (int plane = 0; plane < 3; ++plane) {
            image.planes[plane * planeSize + i] = pixels[i * 3 + plane];
        }
    }
    return image;
}

// "W H", then one line of hexadecimal bytes per image line, plane by plane.
int writePlanarText(const PlanarImage& image, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"w");
    if (file == nullptr) return 1;
    std::fprintf(file, "%u %u\n", image.width, image.height);
    for (int plane = 0; plane < 3; ++plane) {
        for (UINT y = 0; y < image.height; ++y) {
            const uint8_t* line = image.line(plane, y);
            for (UINT x = 0; x < image.width; ++x) std::fprintf(file, "%02X", line[x]);
            std::fputc('\n', file);
        }
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

// The three planes as they are in memory: what SendImageFile reads for PixelFormat 0.
int writeRaw(const PlanarImage& image, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return 1;
    const bool written =
        std::fwrite(image.planes.data(), 1, image.planes.size(), file) == image.planes.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}

// --- printing ---------------------------------------------------------------------

std::vector<std::wstring> textList(const VARIANT& list) {
    std::vector<std::wstring> texts;
    if (V_VT(&list) != (VT_ARRAY | VT_BSTR)) return texts;
    SAFEARRAY* array = V_ARRAY(&list);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR text = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(array, &i, &text))) {
            texts.emplace_back(text ? text : L"");
            SysFreeString(text);
        }
    }
    return texts;
}

template <class T>
std::vector<T> numberList(const VARIANT& list, VARTYPE type) {
    std::vector<T> values;
    if (V_VT(&list) != (VT_ARRAY | type)) return values;
    SAFEARRAY* array = V_ARRAY(&list);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        T value{};
        if (SUCCEEDED(SafeArrayGetElement(array, &i, &value))) values.push_back(value);
    }
    return values;
}

// Sends the whole image: the first call (no data) asks for the first band; each
// answer names the plane and lines wanted next. A call that comes back with the
// values unchanged found the printer's buffer full: the band is sent again.
void sendImage(IPrinter* printer, const PlanarImage& image) {
    Var plane, lineCount, lineOffset, done, noBand;
    check(printer->SendBand(noBand.get(), &plane, &lineCount, &lineOffset, &done), "SendBand");
    int bands = 0;
    while (done.asLong() == 0) {
        const LONG count = lineCount.asLong();
        const LONG offset = lineOffset.asLong();
        const int planeNumber = static_cast<int>(plane.asLong());
        SAFEARRAY* array =
            SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count) * image.width);
        if (array == nullptr) throw Failure{E_OUTOFMEMORY, "band"};
        uint8_t* data = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
        for (LONG y = 0; y < count; ++y) {
            std::copy_n(image.line(planeNumber, static_cast<UINT>(offset + y)), image.width,
                        data + static_cast<size_t>(y) * image.width);
        }
        SafeArrayUnaccessData(array);
        VARIANT band;
        VariantInit(&band);
        V_VT(&band) = VT_ARRAY | VT_UI1;
        V_ARRAY(&band) = array;
        const HRESULT hr = printer->SendBand(band, &plane, &lineCount, &lineOffset, &done);
        VariantClear(&band);
        check(hr, "SendBand");
        ++bands;
    }
    std::printf("sent the photo in %d bands\n", bands);
}

const char* kPhases[] = {"waiting", "staging", "yellow", "magenta", "cyan", "laminate", "ejecting"};
const char* kJobStates[] = {"waiting", "printing", "completed", "failed", "cancelled"};

// Asks for the job's status every 500 ms until it ends, or 90 s pass without change.
LONG followJob(IPrinter* printer, LONG jobId) {
    LONG lastStatus = -1, lastPhase = -1;
    DWORD lastChange = GetTickCount();
    for (;;) {
        Var status, page, copy, printed, condition;
        check(printer->GetJobStatus(jobId, &status, &page, &copy, &printed, &condition),
              "GetJobStatus");
        const LONG now = status.asLong();
        const LONG phase = now == 1 ? condition.asLong() : 0;
        if (now != lastStatus || phase != lastPhase) {
            if (now == 1 && phase >= 1 && phase <= 6) {
                std::printf("  job %ld printing: %s\n", jobId, kPhases[phase]);
            } else if (now >= 0 && now <= 4) {
                std::printf("  job %ld %s\n", jobId, kJobStates[now]);
            }
            lastStatus = now;
            lastPhase = phase;
            lastChange = GetTickCount();
        }
        if (now >= 2 || GetTickCount() - lastChange > 90000) return now;
        Sleep(500);
    }
}

void reportPrinter(IPrinter* printer) {
    Var status, condition;
    check(printer->GetPrinterStatus(&status, &condition), "GetPrinterStatus");
    std::printf("printer status %ld, condition 0x%04lX\n", status.asLong(), condition.asLong());

    Var paper, ribbon, version, paperLeft, ribbonLeft;
    check(printer->GetMediaStatus(&paper, &ribbon, &version, &paperLeft, &ribbonLeft),
          "GetMediaStatus");
    std::printf("media: paper %ld (version %ld, %ld left), ribbon %ld (%ld left)\n", paper.asLong(),
                version.asLong(), paperLeft.asLong(), ribbon.asLong(), ribbonLeft.asLong());

    Var sensors;
    check(printer->GetSensorStatus(&sensors), "GetSensorStatus");
    std::printf("sensors:");
    for (uint8_t value : numberList<uint8_t>(sensors.get(), VT_UI1)) std::printf(" %02X", value);
    std::printf("\n");

    Var errors, types, planes, prints, ribbonUsed, paperUsed;
    check(printer->GetErrorHistory(ErrorHistoryUser, &errors, &types, &planes, &prints, &ribbonUsed,
                                   &paperUsed),
          "GetErrorHistory");
    std::printf("user error history: %zu entries\n", numberList<short>(errors.get(), VT_I2).size());

    Ptr<IQWP> qwp;
    check(printer->get_QWPInterface(qwp.put()), "QWPInterface");
    Var counters;
    check(qwp->DiagGet(ItemCodeCounterVals, 0, 0, &counters), "DiagGet counters");
    const std::vector<uint8_t> bytes = numberList<uint8_t>(counters.get(), VT_UI1);
    if (bytes.size() >= 20) {
        const auto* values = reinterpret_cast<const uint32_t*>(bytes.data());
        std::printf("counters: %u cuts, %u prints completed, %u prints started\n", values[0],
                    values[1], values[4]);
    }

    Var versions;
    check(printer->GetPrinterVersions(&versions), "GetPrinterVersions");
    std::printf("versions:");
    for (const std::wstring& text : textList(versions.get()))
        std::printf(" [%s]", narrow(text).c_str());
    std::printf("\n");
}

// Runs this program again as a second client, which must find the printer taken.
void showReservation(const std::wstring& printerName) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --try-open \"" + printerName + L"\"";
    std::printf("a second client tries to open %s while this one holds it:\n",
                narrow(printerName).c_str());
    std::fflush(stdout);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return;
    }
    const Handle thread(process.hThread);
    const Handle child(process.hProcess);
    WaitForSingleObject(child.get(), 60000);
}

int tryOpen(const std::wstring& name) {
    Ptr<IPrinter> printer;
    check(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                           printer.putVoid()),
          "creating a Printer");
    Bstr printerName(name);
    try {
        check(printer->Open(printerName.get()), "Open");
    } catch (const Failure& failure) {
        std::printf("a second client cannot open %s: 0x%08lX %s", narrow(name).c_str(),
                    static_cast<unsigned long>(failure.hr), failure.what.c_str());
        std::printf(
            "(as expected: a printer is reserved for the client that opened it until "
            "that client closes it)\n");
        return 0;
    }
    std::printf("a second client opened %s as well\n", narrow(name).c_str());
    printer->Close();
    return 1;
}

// page: the page in pixels, at least the image's size; the image sits in its middle.
int printPhoto(const PlanarImage& image, UINT pageWidth, UINT pageHeight) {
    Ptr<IPrinter> printer;
    check(CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                           printer.putVoid()),
          "creating a Printer");
    Var list;
    check(printer->EnumeratePrinters(&list), "EnumeratePrinters");
    const std::vector<std::wstring> names = textList(list.get());
    for (const std::wstring& name : names) std::printf("found printer %s\n", narrow(name).c_str());
    if (names.empty()) throw Failure{E_FAIL, "no printer attached"};

    Bstr name(names.front());
    check(printer->Open(name.get()), "Open");
    std::printf("opened %s\n", narrow(names.front()).c_str());

    // The job asks for the ribbon that is installed.
    Var paper, ribbon, version, paperLeft, ribbonLeft;
    check(printer->GetMediaStatus(&paper, &ribbon, &version, &paperLeft, &ribbonLeft),
          "GetMediaStatus");
    check(printer->put_MarkingMedia(static_cast<MarkingMediaEnum>(ribbon.asLong())),
          "MarkingMedia");
    check(printer->put_PixelFormat(Pixel24BGRPlanar), "PixelFormat");
    check(printer->put_PrintCopies(1), "PrintCopies");

    LONG jobId = 0;
    check(printer->BeginJob(JobPrint, &jobId), "BeginJob");
    check(printer->SetImageSizePixels(static_cast<LONG>(image.width),
                                      static_cast<LONG>(image.height)),
          "SetImageSizePixels");
    check(printer->SetImageOffsetPixels(static_cast<LONG>((pageWidth - image.width) / 2),
                                        static_cast<LONG>((pageHeight - image.height) / 2)),
          "SetImageOffsetPixels");
    check(printer->BeginPage(static_cast<LONG>(pageWidth), static_cast<LONG>(pageHeight)),
          "BeginPage");
    sendImage(printer.get(), image);
    check(printer->EndPage(), "EndPage");
    check(printer->EndJob(), "EndJob");
    std::printf("job %ld sent (%u x %u pixels on a %u x %u page)\n", jobId, image.width,
                image.height, pageWidth, pageHeight);

    const LONG outcome = followJob(printer.get(), jobId);
    reportPrinter(printer.get());
    showReservation(names.front());
    check(printer->Close(), "Close");
    std::printf("closed %s\n", narrow(names.front()).c_str());
    return outcome == 2 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ComApartment apartment;
    try {
        if (argc == 3 && std::wstring(argv[1]) == L"--try-open") return tryOpen(argv[2]);
        if (argc < 2) {
            std::fprintf(stderr,
                         "usage: print_photo PHOTO [--planar OUT | --raw OUT | --size WxH] | "
                         "--try-open NAME\n");
            return 2;
        }
        if (argc == 4 && std::wstring(argv[2]) == L"--size") {
            UINT width = 0, height = 0;
            if (std::swscanf(argv[3], L"%ux%u", &width, &height) != 2 || width == 0 ||
                height == 0) {
                std::fprintf(stderr, "--size wants WIDTHxHEIGHT in pixels\n");
                return 2;
            }
            return printPhoto(decodePhoto(argv[1], width, height), width, height);
        }
        const PlanarImage image = decodePhoto(argv[1]);
        if (argc == 4 && std::wstring(argv[2]) == L"--planar") {
            return writePlanarText(image, argv[3]);
        }
        if (argc == 4 && std::wstring(argv[2]) == L"--raw") return writeRaw(image, argv[3]);
        return printPhoto(image, image.width, image.height);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "failed: %s (0x%08lX)\n", failure.what.c_str(),
                     static_cast<unsigned long>(failure.hr));
        return 1;
    }
}
