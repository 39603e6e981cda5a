// What a print costs through the SDK, end to end: one full 2464 x 3624 page sent band
// by band through a Printer object that COM made from its ProgID, as a client makes
// it, to a simulated printer on the simulated USB bus, under Wine. Two printers take
// turns page by page, one with a 64 KiB input buffer and one with the printer's
// default of 0x17FFF0, both at the printing phase scripts/sim and the demo use. Per
// page: delivery (BeginJob until EndJob returns), the printer's own printing time
// (from its event log), their ratio and the exchanges the page took (the requests
// the printer counted); and the time of one GetPrinterStatus call. One line a row
// with the minimum and the median; the first page of each printer is checked
// against the picture the printer made of it. Exits non-zero when anything fails.
//
// It installs the bus, registers the SDK and plugs its printers into the prefix it
// runs in, so it runs in a lane of its own (scripts/lane). VRK_BENCH_ROUNDS sets the
// pages a printer, at most kMostPages as each takes seconds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "TWPM380.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "sdk/usb/win/Win32UsbDevice.h"
#include "tallwind/bench/PageBaseline.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace {

using namespace vrk::benchbaseline;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPhaseMillis = 300;  // six phases a print: 1.8 s
constexpr uint32_t kSmallBuffer = 64 * 1024;
constexpr int kMostPages = 5;
constexpr int kStatusCallsAPage = 40;

struct Failure {
    std::string what;
};

void check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    throw Failure{std::string(what) + " failed: " + code};
}

LONG asLong(const vrk::Variant& value) {
    vrk::Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(value.get()), 0, VT_I4)))
        return -1;
    return V_I4(converted.get());
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// One simulated printer as the bench drives it: its SDK object, and what the
// printer itself says through the host's control pipe.
struct BenchPrinter {
    BenchPrinter(std::string label, std::string serial)
        : label(std::move(label)), serial(std::move(serial)) {}
    std::string label;
    std::string serial;
    vrk::ComPtr<IPrinter> sdk;
    std::vector<double> deliveryMs, printingMs, ratios, exchanges;
    std::map<uint8_t, uint64_t> lastPageRequests;
};

std::map<uint8_t, uint64_t> requestsTaken(printersim::UsbBusPrinters& bus,
                                          const std::string& serial) {
    std::vector<std::string> lines;
    if (!bus.control("requests " + serial, &lines)) throw Failure{"the printer's request count"};
    std::map<uint8_t, uint64_t> counts;
    for (const std::string& line : lines) {
        unsigned command = 0;
        unsigned long long count = 0;
        if (std::sscanf(line.c_str(), "%x %llu", &command, &count) == 2)
            counts[static_cast<uint8_t>(command)] = count;
    }
    return counts;
}

// The printer's clock when its event log says the job started and ended printing.
std::optional<double> printingMillis(printersim::UsbBusPrinters& bus, const std::string& serial,
                                     LONG jobId) {
    std::vector<std::string> lines;
    if (!bus.control("events " + serial, &lines)) return std::nullopt;
    const std::string job = " Job " + std::to_string(jobId) + " ";
    std::optional<unsigned long long> started, completed;
    for (const std::string& line : lines) {
        unsigned long long stamp = 0;
        if (std::sscanf(line.c_str(), "%llu", &stamp) != 1) continue;
        const size_t at = line.find(job);
        if (at == std::string::npos) continue;
        const std::string what = line.substr(at + job.size());
        if (what.rfind("printing", 0) == 0) started = stamp;
        if (what == "completed") completed = stamp;
    }
    if (!started || !completed) return std::nullopt;
    return static_cast<double>(*completed - *started);
}

// The whole image, plane by plane, in the bands the SDK asks for; a band the
// SDK hands back unchanged (the printer's buffer was full) goes again.
void sendImage(IPrinter* printer, const std::vector<uint8_t>& planes) {
    vrk::Variant plane, lineCount, lineOffset, done, noBand;
    check(printer->SendBand(*noBand.get(), &plane, &lineCount, &lineOffset, &done), "SendBand");
    while (asLong(done) == 0) {
        const LONG count = asLong(lineCount), offset = asLong(lineOffset);
        const LONG planeNumber = asLong(plane);
        if (count <= 0 || offset < 0 || offset + count > static_cast<LONG>(kPageHeight) ||
            planeNumber < 0 || planeNumber > 2)
            throw Failure{"SendBand asked for rows outside the page"};
        vrk::SafeArray band =
            vrk::SafeArray::vector(VT_UI1, static_cast<ULONG>(count) * kPageWidth);
        if (!band) throw Failure{"no memory for a band"};
        {
            vrk::SafeArrayDataLock lock(band.get());
            if (!lock.locked()) throw Failure{"a band's array cannot be filled"};
            const size_t first =
                (static_cast<size_t>(planeNumber) * kPageHeight + offset) * kPageWidth;
            std::copy_n(planes.begin() + static_cast<ptrdiff_t>(first),
                        static_cast<size_t>(count) * kPageWidth, lock.data<uint8_t>());
        }
        vrk::Variant bandValue;
        // Handed to the VARIANT, which frees it.
        V_VT(bandValue.get()) = VT_ARRAY | VT_UI1;
        V_ARRAY(bandValue.get()) = band.detach();
        check(printer->SendBand(*bandValue.get(), &plane, &lineCount, &lineOffset, &done),
              "SendBand");
    }
}

// One page, as the client prints it, then followed until the printer has printed it.
// Returns the job's id.
LONG printPage(printersim::UsbBusPrinters& bus, BenchPrinter& printer,
               const std::vector<uint8_t>& planes) {
    IPrinter* sdk = printer.sdk.get();
    // The 8 x 12 ribbon the simulated printer has installed.
    check(sdk->put_MarkingMedia(MarkingYMCX8x12Glossy), "MarkingMedia");
    const std::map<uint8_t, uint64_t> before = requestsTaken(bus, printer.serial);

    const Clock::time_point start = Clock::now();
    LONG jobId = 0;
    check(sdk->BeginJob(JobPrint, &jobId), "BeginJob");
    check(sdk->SetImageSizePixels(kPageWidth, kPageHeight), "SetImageSizePixels");
    check(sdk->BeginPage(kPageWidth, kPageHeight), "BeginPage");
    sendImage(sdk, planes);
    check(sdk->EndPage(), "EndPage");
    check(sdk->EndJob(), "EndJob");
    const double delivery = millisSince(start);

    std::map<uint8_t, uint64_t> page = requestsTaken(bus, printer.serial);
    uint64_t exchanges = 0;
    for (auto& [command, count] : page) {
        count -= before.count(command) ? before.at(command) : 0;
        exchanges += count;
    }

    // Polled as the reference says a client polls; the limit only keeps a printer
    // that never finishes from hanging the run.
    LONG status = JobStatusWaiting;
    for (const Clock::time_point polling = Clock::now();
         status <= JobStatusPrinting && millisSince(polling) < 600000; Sleep(100)) {
        vrk::Variant jobStatus, pagePrinting, copy, printed, condition;
        check(sdk->GetJobStatus(jobId, &jobStatus, &pagePrinting, &copy, &printed, &condition),
              "GetJobStatus");
        status = asLong(jobStatus);
    }
    if (status != JobStatusCompleted)
        throw Failure{"job " + std::to_string(jobId) + " ended with status " +
                      std::to_string(status)};
    const std::optional<double> printing = printingMillis(bus, printer.serial, jobId);
    if (!printing) throw Failure{"the printer's event log has no printing time of the job"};

    printer.deliveryMs.push_back(delivery);
    printer.printingMs.push_back(*printing);
    printer.ratios.push_back(delivery / *printing);
    printer.exchanges.push_back(static_cast<double>(exchanges));
    printer.lastPageRequests = std::move(page);
    return jobId;
}

// The picture the printer made of the page holds the page's planes.
void checkPicture(const std::filesystem::path& file, const std::vector<uint8_t>& planes) {
    const auto png = printersim::waitForStoredPng(file.string());
    if (!png || png->width != kPageWidth || png->height != kPageHeight ||
        png->rgb != printersim::planesToRgb(planes))
        throw Failure{"the printed page " + file.string() + " is not the page sent"};
}

void row(const std::string& name, const std::vector<double>& values, const char* format,
         const std::string& note = "") {
    const double least = *std::min_element(values.begin(), values.end());
    char line[160];
    std::snprintf(line, sizeof line, format, name.c_str(), least, median(values));
    std::printf("%s%s\n", line, note.c_str());
}

void report(const BenchPrinter& printer) {
    const std::string stem = "SDKPrint" + printer.label;
    row(stem + "_delivery_ms", printer.deliveryMs, "%-34s %12.0f %9.0f");
    row(stem + "_printing_ms", printer.printingMs, "%-34s %12.0f %9.0f");
    row(stem + "_delivery_x_printing", printer.ratios, "%-34s %12.2f %9.2f");
    auto count = [&](uint8_t command) {
        const auto it = printer.lastPageRequests.find(command);
        return std::to_string(it == printer.lastPageRequests.end() ? 0 : it->second);
    };
    row(stem + "_exchanges", printer.exchanges, "%-34s %12.0f %9.0f",
        "  (last page: " + count(0x00) + " write-data, " + count(0x01) + " free-buffer)");
}

// What the USB write pieces alone cost: a block the size of the default buffer,
// written straight through the SDK's USB device in its 4 KiB pieces as one request
// the printer takes without side effects (a free-buffer query carrying the block),
// then its answer read. Per round, the ms a piece.
std::vector<double> writePieceMillis(const std::string& serial, int rounds) {
    const std::optional<std::wstring> path = printersim::UsbBusPrinters::interfacePath(serial);
    if (!path) throw Failure{"the printer " + serial + " is not listed"};
    vrk::Win32UsbDevice device;
    if (!device.open(vrk::narrow(*path))) throw Failure{"opening the printer's USB device"};
    const uint32_t dataLength = 0x17FFF0 - 16;
    std::vector<uint8_t> request(16 + dataLength, 0x5A);
    const uint8_t header[16] = {'Q',
                                'W',
                                'P',
                                '1',
                                0x01,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                4,
                                static_cast<uint8_t>(dataLength >> 24),
                                static_cast<uint8_t>(dataLength >> 16),
                                static_cast<uint8_t>(dataLength >> 8),
                                static_cast<uint8_t>(dataLength)};
    std::copy(std::begin(header), std::end(header), request.begin());
    const double pieces = std::ceil(request.size() / double{vrk::Win32UsbDevice::kPieceSize});
    std::vector<double> perPiece;
    for (int round = 0; round < rounds; ++round) {
        uint32_t written = 0;
        const Clock::time_point start = Clock::now();
        if (!device.write(request.data(), static_cast<uint32_t>(request.size()), written, 60000) ||
            written != request.size())
            throw Failure{"writing a block to the printer's USB device"};
        perPiece.push_back(millisSince(start) / pieces);
        // Its answer: a header and the four bytes of the free-buffer size.
        uint8_t answer[20];
        uint32_t got = 0, read = 0;
        while (got < sizeof answer) {
            if (!device.read(answer + got, sizeof answer - got, read, 60000) || read == 0)
                throw Failure{"reading the answer from the printer's USB device"};
            got += read;
        }
    }
    device.close();
    return perPiece;
}

// Where the printers put their pictures; gone with what is left in it, also after a
// failure.
struct PictureFolder {
    PictureFolder()
        : path(std::filesystem::temp_directory_path() /
               ("sdk_print_wine." + std::to_string(GetCurrentProcessId()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~PictureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;
    const std::filesystem::path path;
};

int run() {
    const int pages = std::min(rounds(), kMostPages);
    // Before the printers, so it outlives them.
    const PictureFolder out;
    const std::string outOption = ",out=" + out.path.string();

    // Registered as an installer registers it; made from its ProgID as a client makes it.
    const std::wstring dll = vrk::widen(windowsPath(TWPM380_DLL));
    if (vrk::testsupport::runProcess(L"regsvr32.exe /s \"" + dll + L"\"") != 0)
        throw Failure{"registering " + windowsPath(TWPM380_DLL) + " failed"};
    CLSID printerClass{};
    check(CLSIDFromProgID(L"TWPM380.Printer", &printerClass), "CLSIDFromProgID(TWPM380.Printer)");

    const std::string phase = ",phase=" + std::to_string(kPhaseMillis);
    const std::string smallSerial = printersim::UsbBusPrinters::uniqueSerial("B");
    const std::string defaultSerial = printersim::UsbBusPrinters::uniqueSerial("B");
    printersim::UsbBusPrinters bus(
        {"serial=" + smallSerial + phase + ",buffer=" + std::to_string(kSmallBuffer) + outOption,
         "serial=" + defaultSerial + phase + outOption});
    if (!bus.ready()) throw Failure{"the simulated USB printers: " + bus.error()};
    // Gone before the bus: each closes its printer first.
    std::vector<BenchPrinter> printers{{"64KiB", smallSerial}, {"Default", defaultSerial}};
    for (BenchPrinter& printer : printers) {
        check(CoCreateInstance(printerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPrinter,
                               printer.sdk.putVoid()),
              "creating a Printer");
        vrk::Bstr name(vrk::widen(printer.serial));
        check(printer.sdk->Open(name.get()), "Open");
    }

    const std::vector<uint8_t> planes = variedPage(kPageBytes);
    std::vector<double> statusMs;
    for (int page = 0; page < pages; ++page) {
        for (BenchPrinter& printer : printers) {
            const LONG jobId = printPage(bus, printer, planes);
            const std::filesystem::path picture =
                out.path / (printer.serial + "-job" + std::to_string(jobId) + "-page1.png");
            if (page == 0) checkPicture(picture, planes);
            // A page's picture is 27 MB; none is kept.
            std::filesystem::remove(picture);
        }
        // An idle printer's state, read as a client's poll reads it.
        for (int call = 0; call < kStatusCallsAPage; ++call) {
            vrk::Variant state, condition;
            const Clock::time_point start = Clock::now();
            check(printers[1].sdk->GetPrinterStatus(&state, &condition), "GetPrinterStatus");
            statusMs.push_back(millisSince(start));
            if (asLong(state) != PrinterStatusIdle)
                throw Failure{"the idle printer reads state " + std::to_string(asLong(state))};
        }
    }
    for (BenchPrinter& printer : printers) check(printer.sdk->Close(), "Close");
    const std::vector<double> pieceMs = writePieceMillis(defaultSerial, pages);
    const double pagePieces = std::ceil(kPageBytes / double{vrk::Win32UsbDevice::kPieceSize});
    std::vector<double> pagePiecesMs;
    for (double ms : pieceMs) pagePiecesMs.push_back(ms * pagePieces);

    std::printf("%-34s %12s %9s\n", "case (SDK under Wine, USB bus)", "min", "median");
    std::printf("(pages a printer: %d; printing phase %u ms; exchanges counted by the printer)\n",
                pages, kPhaseMillis);
    row("SDKPrint_GetPrinterStatus_ms", statusMs, "%-34s %12.2f %9.2f");
    for (const BenchPrinter& printer : printers) report(printer);
    row("SDKPrintUsbWritePiece_ms", pieceMs, "%-34s %12.3f %9.3f",
        "  (4 KiB pieces of a 1.5 MB block, straight through the USB device)");
    row("SDKPrintUsbPagePieces_ms", pagePiecesMs, "%-34s %12.0f %9.0f",
        "  (a page's image alone in such pieces: " + std::to_string(static_cast<long>(pagePieces)) +
            ")");
    return 0;
}

}  // namespace

int main() {
    int result = 1;
    {
        vrk::ComApartment apartment;
        try {
            result = apartment.entered() ? run() : 1;
        } catch (const Failure& failure) {
            std::printf("SDKPrint FAILED: %s\n", failure.what.c_str());
        } catch (const std::exception& e) {
            std::printf("SDKPrint FAILED: %s\n", e.what());
        }
    }
    // Ended here rather than by returning: a process that loaded the SDK and the
    // bus can stall in its process-exit detach under Wine (README).
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
