// A client of the SDK bound to the Printer object's vtable, for the tests of a
// client that dies in the middle of a job (PrinterAbandonedJobTest.cpp): it opens
// a printer, begins a job and prints full-size pages band by band, one band a
// write of the printer's whole input buffer, until its parent ends it with
// TerminateProcess.
//
//   killable_client.exe NAME EVENT REPORT BANDS write|hold
//
// REPORT receives "job <id>" once the job has begun, and "job <id> band <n>" as the
// n-th band is about to go (" failed: CALL HRESULT" added when a call failed,
// before the client exits). After BANDS bands (0: as soon
// as the first page has begun) the client sets the named event EVENT; with
// "write" it goes on sending bands, so that its parent can end it in the middle
// of a write; with "hold" it sends nothing more and waits to be ended between
// writes. Exit codes: 2 bad arguments, 3 a call failed (its HRESULT on stderr);
// it never ends by itself otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "TWPM380.h"

namespace {

// A page as big as the printer takes: each band of it fills the input buffer.
constexpr LONG kWidth = 2464;
constexpr LONG kHeight = 3624;

std::wstring g_report;

// Written over the report in place, padded to one length, so that a reader never
// finds it cut short, whenever the client dies: what it is about to do.
void report(const char* format, long a, unsigned long b = 0) {
    FILE* file = _wfopen(g_report.c_str(), L"r+b");
    if (file == nullptr) file = _wfopen(g_report.c_str(), L"wb");
    if (file == nullptr) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, format, a, b);
    std::fprintf(file, "%-*.*s", 48, n, line);
    std::fclose(file);
}

[[noreturn]] void failed(const char* call, HRESULT hr) {
    std::fprintf(stderr, "killable_client: %s failed: 0x%08lX\n", call,
                 static_cast<unsigned long>(hr));
    std::fflush(stderr);
    FILE* file = _wfopen(g_report.c_str(), L"ab");
    if (file != nullptr) {
        std::fprintf(file, " failed: %s 0x%08lX", call, static_cast<unsigned long>(hr));
        std::fclose(file);
    }
    ExitProcess(3);
}

void check(const char* call, HRESULT hr) {
    if (FAILED(hr)) failed(call, hr);
}

// A VARIANT holding a byte array of `size` bytes of `fill`.
void byteArray(VARIANT* out, size_t size, uint8_t fill) {
    VariantInit(out);
    SAFEARRAYBOUND bound{static_cast<ULONG>(size), 0};
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
    if (array == nullptr) failed("SafeArrayCreate", E_OUTOFMEMORY);
    void* data = nullptr;
    check("SafeArrayAccessData", SafeArrayAccessData(array, &data));
    std::memset(data, fill, size);
    SafeArrayUnaccessData(array);
    V_VT(out) = VT_ARRAY | VT_UI1;
    V_ARRAY(out) = array;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 2;
    const std::wstring name = argv[1];
    // Made here when the parent has not: a script may end it by other means.
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
    if (reached == nullptr) return 2;
    g_report = argv[3];
    const long signalAfter = std::wcstol(argv[4], nullptr, 10);
    const bool hold = std::wstring(argv[5]) == L"hold";

    report("started", 0);
    check("CoInitialize", CoInitialize(nullptr));
    IPrinter* printer = nullptr;
    check("CoCreateInstance", CoCreateInstance(CLSID_Printer, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IPrinter, reinterpret_cast<void**>(&printer)));
    BSTR printerName = SysAllocString(name.c_str());
    check("Open", printer->Open(printerName));
    SysFreeString(printerName);
    LONG jobId = 0;
    check("BeginJob", printer->BeginJob(JobPrint, &jobId));
    report("job %ld", static_cast<long>(jobId));

    long bands = 0;
    auto reachedPoint = [&] {
        if (bands != signalAfter) return;
        SetEvent(reached);
        if (hold) Sleep(INFINITE);
    };
    for (uint8_t page = 0;; ++page) {
        check("SetImageSizePixels", printer->SetImageSizePixels(kWidth, kHeight));
        check("BeginPage", printer->BeginPage(kWidth, kHeight));
        VARIANT plane, count, offset, done, none;
        for (VARIANT* v : {&plane, &count, &offset, &done, &none}) VariantInit(v);
        check("SendBand", printer->SendBand(none, &plane, &count, &offset, &done));
        reachedPoint();
        while (V_I2(&done) == 0) {
            // A script that cannot see the event times its kill by this.
            report("job %ld band %lu", static_cast<long>(jobId),
                   static_cast<unsigned long>(bands + 1));
            VARIANT band;
            byteArray(&band, static_cast<size_t>(V_I4(&count)) * kWidth,
                      static_cast<uint8_t>(page * 16 + bands));
            check("SendBand", printer->SendBand(band, &plane, &count, &offset, &done));
            VariantClear(&band);
            ++bands;
            reachedPoint();
        }
        check("EndPage", printer->EndPage());
    }
}
