// The Printer and QWP coclasses as clients use them: created through COM from the
// registered server, called through the vtable, against simulated printers
// plugged into the simulated USB bus, which the SDK finds as USB printers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PrinterJobs.h"
#include "SdkTestSupport.h"
#include "lexanto/LexantoTypes.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "sdk/win/AtomicOperation.h"
#include "sdk/win/PrinterWaits.h"
#include "sdk/win/TallwindPrinterCom.h"
#include "vrk/tests/support/win/ProcessStart.h"
#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"

namespace vrk::sdk::test {
namespace {

using vrk::ComPtr;
using vrk::Variant;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The dots of a printed page that differ from the planes the job carried (blue,
// green, red, each width x height) printed on a page of their size.
size_t wrongImageDots(const std::filesystem::path& file, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& planes) {
    return wrongDots(file, width, height, sheetOf(width, height, width, height, 0, 0, planes));
}

// True when the calling thread holds the named mutex. The kernel keeps the owner
// with the mutex, so the answer depends on nothing another thread or process does
// with it meanwhile, and asking takes nothing from the owner.
bool heldByThisThread(const std::string& name) {
    struct MutantBasicInformation {
        LONG currentCount;
        BOOLEAN ownedByCaller;
        BOOLEAN abandoned;
    };
    using QueryMutant = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryMutant>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryMutant")));
    EXPECT_NE(query, nullptr);
    vrk::UniqueHandle mutex(OpenMutexA(SYNCHRONIZE | MUTANT_QUERY_STATE, FALSE, name.c_str()));
    EXPECT_TRUE(mutex) << name;
    if (query == nullptr || !mutex) return false;
    MutantBasicInformation info{};
    constexpr int kMutantBasicInformation = 0;
    const LONG status = query(mutex.get(), kMutantBasicInformation, &info, sizeof info, nullptr);
    EXPECT_EQ(status, 0);
    return status == 0 && info.ownedByCaller;
}

// The Printer object's waits in virtual time, in place while it lives. Each pause
// of a call is recorded with whether the call had given the printer's mutex up
// for it; the status-log thread stops at each of its pauses until the
// test lets it run on to the next one.
class VirtualPrinterWaits {
  public:
    struct Pause {
        DWORD milliseconds;
        bool mutexFree;
        bool operator==(const Pause&) const = default;
    };

    explicit VirtualPrinterWaits(std::string mutexName)
        : m_mutexName(std::move(mutexName)),
          m_saved(printerWaits()),
          m_step(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        printerWaits().pause = [this](DWORD milliseconds) {
            const bool mutexFree = !heldByThisThread(m_mutexName);
            std::lock_guard<std::mutex> guard(m_lock);
            m_pauses.push_back({milliseconds, mutexFree});
        };
        printerWaits().waitForStop = [this](HANDLE stopEvent, DWORD) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_threadPauses;
            }
            m_changed.notify_all();
            HANDLE either[] = {stopEvent, m_step.get()};
            return WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0;
        };
    }
    ~VirtualPrinterWaits() { printerWaits() = m_saved; }

    // The pauses since the last call.
    std::vector<Pause> takePauses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_pauses, {});
    }
    // Waits until the status-log thread has reached its first pause.
    bool threadPaused() { return threadPausedAtLeast(1); }
    // Lets the paused status-log thread run until its next pause.
    bool runThreadToItsNextPause() {
        size_t reached;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            reached = m_threadPauses;
        }
        SetEvent(m_step.get());
        return threadPausedAtLeast(reached + 1);
    }

  private:
    bool threadPausedAtLeast(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        // A limit only so that a broken thread fails the test instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::minutes(2),
                                  [&] { return m_threadPauses >= count; });
    }

    const std::string m_mutexName;
    const PrinterWaits m_saved;
    vrk::UniqueHandle m_step;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Pause> m_pauses;
    size_t m_threadPauses = 0;
};

class PrinterCom : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bus = std::make_unique<printersim::UsbBusPrinters>(std::vector<std::string>{
            "serial=" + serial + ",phase=50,buffer=20000,out=" + outFolder.string()});
        ASSERT_TRUE(bus->ready()) << bus->error();
        printer = newPrinter();
        ASSERT_TRUE(printer);
    }
    void TearDown() override {
        printer.reset();
        bus.reset();
        CoUninitialize();
        std::filesystem::remove_all(outFolder);
    }

    // A Printer object made in this process, so that it waits in virtual time.
    static ComPtr<IPrinter> newLocalPrinter() {
        ComPtr<IPrinter> made;
        EXPECT_EQ(CTallwindPrinter::create(nullptr, IID_IPrinter, made.putVoid()), S_OK);
        return made;
    }
    HRESULT open(IPrinter* on, const wchar_t* name) {
        vrk::Bstr text(name);
        return on->Open(text.get());
    }
    bool isOpen(IPrinter* on) {
        VARIANT_BOOL value = VARIANT_FALSE;
        on->get_IsOpen(&value);
        return value == VARIANT_TRUE;
    }
    // A Lexanto job file of small grey pictures, one job after another.
    std::wstring jobFile(int jobs = 1, vrk::LexantoTag encoding = vrk::LexantoEncoding::kBinMotrl) {
        const auto path = outFolder / ("job" + std::to_string(jobs) + ".lxo");
        writeJobFile(path, 16, 8, std::vector<uint8_t>(16 * 8 * 3, 0x80), jobs, encoding, 3);
        return path.wstring();
    }

    std::filesystem::path outFolder = freshFolder("PrinterCom");
    const std::string serial = printersim::UsbBusPrinters::uniqueSerial("A");
    const std::wstring name = std::wstring(serial.begin(), serial.end());
    std::unique_ptr<printersim::UsbBusPrinters> bus;
    ComPtr<IPrinter> printer;
};

TEST_F(PrinterCom, AnswersItsInterfacesButNotThePrinterBase) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(printer->QueryInterface(IID_IPrinterBase, unknown.putVoid()), E_NOINTERFACE);
    EXPECT_EQ(printer->QueryInterface(IID_IDispatch, unknown.putVoid()), S_OK);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(printer->QueryInterface(IID_ISupportErrorInfo, support.putVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPrinterBase), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IQWP), S_FALSE);
}

TEST_F(PrinterCom, SettersRefuseValuesOutOfRangeAndKeepTheOldValue) {
    const struct {
        const char* what;
        HRESULT (*set)(IPrinter*);
        HRESULT expected;
    } cases[] = {
        {"copies 0", [](IPrinter* p) { return p->put_PrintCopies(0); }, E_INVALIDARG},
        {"copies -1", [](IPrinter* p) { return p->put_PrintCopies(-1); }, E_INVALIDARG},
        {"copies 1000", [](IPrinter* p) { return p->put_PrintCopies(1000); }, E_INVALIDARG},
        {"copies 999", [](IPrinter* p) { return p->put_PrintCopies(999); }, S_OK},
        {"sharpening 300", [](IPrinter* p) { return p->put_Sharpening(300); }, E_INVALIDARG},
        {"sharpening -1", [](IPrinter* p) { return p->put_Sharpening(-1); }, E_INVALIDARG},
        {"paper 3", [](IPrinter* p) { return p->put_PaperType(::Paper8_5Photo); }, E_INVALIDARG},
        {"paper 4", [](IPrinter* p) { return p->put_PaperType(static_cast<::PaperTypeEnum>(4)); },
         E_INVALIDARG},
        {"rotation 2", [](IPrinter* p) { return p->put_Rotation(static_cast<::RotationEnum>(2)); },
         E_INVALIDARG},
    };
    for (const auto& c : cases) EXPECT_EQ(c.set(printer.get()), c.expected) << c.what;
    short copies = 0, sharpening = 0;
    printer->get_PrintCopies(&copies);
    printer->get_Sharpening(&sharpening);
    EXPECT_EQ(copies, 999);
    EXPECT_EQ(sharpening, 18);  // the job builder's default, untouched by the refusals
    VARIANT_BOOL lamination = VARIANT_TRUE;
    printer->put_Lamguard(1);  // only VARIANT_TRUE switches it on
    printer->get_Lamguard(&lamination);
    EXPECT_EQ(lamination, VARIANT_FALSE);
}

// The main road: a photo printed band by band reaches the printer in write-data
// commands no larger than its small input buffer (a larger one would be refused),
// prints through its phases and comes out as the same picture; the status reads
// answer what the printer holds; a second process cannot open the printer.
TEST_F(PrinterCom, PrintsAPictureBandByBandAndReadsThePrinterBack) {
    Variant names;
    ASSERT_EQ(printer->EnumeratePrinters(&names), S_OK);
    ASSERT_EQ(V_VT(names.get()), VT_ARRAY | VT_BSTR);
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    EXPECT_TRUE(isOpen(printer.get()));

    const LONG width = 100, height = 300;  // several bands in a 20000-byte buffer
    std::vector<uint8_t> planes(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7 + i / 97);
    ASSERT_EQ(printer->put_MarkingMedia(static_cast<::MarkingMediaEnum>(3)), S_OK);
    LONG jobId = 0;
    ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
    ASSERT_EQ(printer->SetImageSizePixels(width, height), S_OK);
    ASSERT_EQ(printer->BeginPage(width, height), S_OK);
    Variant plane, count, offset, done, none;
    ASSERT_EQ(printer->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
    int bands = 0;
    while (V_I2(done.get()) == 0 && bands < 100) {
        const LONG lines = V_I4(count.get()), first = V_I4(offset.get());
        const int p = V_I2(plane.get());
        Variant band;
        makeArray(band.get(), VT_UI1,
                  std::vector<uint8_t>(planes.begin() + (p * height + first) * width,
                                       planes.begin() + (p * height + first + lines) * width));
        ASSERT_EQ(printer->SendBand(*band.get(), &plane, &count, &offset, &done), S_OK);
        ++bands;
    }
    EXPECT_GT(bands, 3);
    ASSERT_EQ(printer->EndPage(), S_OK);
    ASSERT_EQ(printer->EndJob(), S_OK);

    std::vector<LONG> phases;
    EXPECT_EQ(followJob(printer.get(), jobId, &phases), 2);  // completed
    EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));

    EXPECT_EQ(wrongImageDots(outFolder / (serial + "-job1-page1.png"), width, height, planes), 0u);

    Variant paper, ribbon, version, paperLeft, ribbonLeft;
    EXPECT_EQ(printer->GetMediaStatus(&paper, &ribbon, &version, &paperLeft, &ribbonLeft), S_OK);
    EXPECT_EQ(V_I4(ribbon.get()), 3);
    EXPECT_EQ(V_I4(paperLeft.get()), 1200 - 12);  // one foot per print
    Variant sensors;
    EXPECT_EQ(printer->GetSensorStatus(&sensors), S_OK);
    EXPECT_EQ(arrayValues<uint8_t>(*sensors.get(), VT_UI1).size(), 8u);
    Variant versions;
    EXPECT_EQ(printer->GetPrinterVersions(&versions), S_OK);
    EXPECT_EQ(V_VT(versions.get()), VT_ARRAY | VT_BSTR);
    ComPtr<IQWP> qwp;
    ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    Variant counters;
    ASSERT_EQ(qwp->DiagGet(ItemCodeCounterVals, 0, 0, &counters), S_OK);
    const auto bytes = arrayValues<uint8_t>(*counters.get(), VT_UI1);
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes[4], 1);  // prints completed

    // A second process: the C++ sample client run with --try-open.
    const auto report = outFolder / "second.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle output(CreateFileW(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    const std::wstring command =
        L"\"" + besideThisProgram(L"print_photo.exe") + L"\" --try-open " + name;
    const UniqueHandle process =
        vrk::testsupport::startProcess(command, {.inheritHandles = true, .startup = &startup});
    ASSERT_TRUE(process.valid());
    WaitForSingleObject(process.get(), 60000);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    output.reset();
    EXPECT_EQ(exitCode, 0u);
    EXPECT_NE(fileText(report).find("cannot open " + serial + ": 0x80049301"), std::string::npos)
        << fileText(report);
    ComPtr<IPrinter> second = newPrinter();
    EXPECT_EQ(open(second.get(), name.c_str()), kOpenRefused);
    EXPECT_EQ(errorDescription(), L"Open Failed! - Unable to open printer.\r\n");

    ASSERT_EQ(printer->Close(), S_OK);
    EXPECT_FALSE(isOpen(printer.get()));
    ComPtr<IPrinter> other = newPrinter();
    EXPECT_EQ(open(other.get(), name.c_str()), S_OK);  // Close gave the reservation back
}

// A call that would make a job the printer refuses is refused itself, with the
// SDK's error for it, and keeps what the client set before: the print that
// follows comes out whole. A cut list of one position; an image size changed, and
// a second image sent, on an open page (its own size set again is taken).
TEST_F(PrinterCom, RefusesACallThatWouldSpoilTheJobAndThePrintComesOutWhole) {
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    const LONG width = 40, height = 30;
    std::vector<uint8_t> planes(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 11 + i / 89);
    Variant picture, other;
    makeArray(picture.get(), VT_UI1, planes);
    makeArray(other.get(), VT_UI1, std::vector<uint8_t>(planes.size(), 0x33));

    const auto nothing = [] {};
    const struct {
        const char* name;
        std::function<void()> beforeJob, onOpenPage, afterImage;
    } cases[] = {
        {"a cut list of one position",
         [&] {
             Variant one;
             makeArray<SHORT>(one.get(), VT_I2, {1200});
             EXPECT_EQ(printer->SetCutList(*one.get()), kCutList);
             EXPECT_EQ(errorDescription(), L"SetCutList Failed! - Invalid cut list.\r\n");
             Variant kept;
             ASSERT_EQ(printer->GetCutList(kept.get()), S_OK);
             EXPECT_EQ(V_VT(kept.get()), VT_EMPTY);
         },
         nothing, nothing},
        {"the image size changed, and a second image, on an open page", nothing,
         [&] {
             // Its own size set again changes nothing and is taken.
             EXPECT_EQ(printer->SetImageSizePixels(width, height), S_OK);
             EXPECT_EQ(printer->SetImageSizePixels(1, 1), kPageBegun);
             EXPECT_EQ(errorDescription(),
                       L"SetImageSizePixels Failed! - BeginPage has already been called\r\n");
         },
         [&] { EXPECT_EQ(printer->SendImageBuffer(*other.get()), kPageBegun); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.beforeJob();
        LONG jobId = 0;
        ASSERT_EQ(printer->BeginJob(JobPrint, &jobId), S_OK);
        ASSERT_EQ(printer->SetImageSizePixels(width, height), S_OK);
        ASSERT_EQ(printer->BeginPage(width, height), S_OK);
        c.onOpenPage();
        ASSERT_EQ(printer->SendImageBuffer(*picture.get()), S_OK);
        c.afterImage();
        ASSERT_EQ(printer->EndPage(), S_OK);
        ASSERT_EQ(printer->EndJob(), S_OK);

        EXPECT_EQ(followJob(printer.get(), jobId), 2);  // completed

        EXPECT_EQ(wrongImageDots(printedPage(outFolder, serial, jobId, 1), width, height, planes),
                  0u);
    }
}

// The VBScript sample, late bound through cscript, prints the same picture.
TEST_F(PrinterCom, ScriptSampleClientPrintsThePicture) {
    const uint32_t width = 24, height = 10;
    std::vector<uint8_t> planes(width * height * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 13);
    const auto planesFile = outFolder / "picture.planes";
    {
        std::ofstream text(planesFile);
        text << width << " " << height << "\n";
        char hex[3];
        for (size_t line = 0; line < 3 * height; ++line) {
            for (size_t x = 0; x < width; ++x) {
                std::snprintf(hex, sizeof hex, "%02X", planes[line * width + x]);
                text << hex;
            }
            text << "\n";
        }
    }
    const std::wstring command = L"cscript.exe //nologo \"" +
                                 besideThisProgram(L"print_photo.vbs") + L"\" \"" +
                                 planesFile.wstring() + L"\"";
    ASSERT_EQ(testsupport::runProcess(command), 0u);
    const auto png = printersim::readStoredPng((outFolder / (serial + "-job1-page1.png")).string());
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, width);
    const size_t n = width * height;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(png->rgb[i * 3], planes[2 * n + i]) << i;
        ASSERT_EQ(png->rgb[i * 3 + 2], planes[i]) << i;
    }
    EXPECT_FALSE(isOpen(printer.get()));
    EXPECT_EQ(open(printer.get(), name.c_str()), S_OK);  // the script closed it
}

TEST_F(PrinterCom, AFailedOpenLeavesNoPrinterAndEnumerationWorks) {
    EXPECT_EQ(open(printer.get(), L"NO-SUCH"), kOpenRefused);
    EXPECT_FALSE(isOpen(printer.get()));
    Variant names;
    EXPECT_EQ(printer->EnumeratePrinters(&names), S_OK);
    EXPECT_EQ(V_VT(names.get()), VT_ARRAY | VT_BSTR);
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    Variant again;
    EXPECT_EQ(printer->EnumeratePrinters(&again), kOpenRefused);  // not while a printer is open
    EXPECT_EQ(V_VT(again.get()), VT_EMPTY);
    EXPECT_EQ(printer->CancelJob(CancelCurrentJob, 0), S_OK);
}

// A printer the bus lists but cannot connect (plugged over a pipe no printer
// program serves, as one whose program runs without --usb-bus has no ring the bus
// could map): under Wine its device still opens and fails at its first transfer.
// Open refuses it as a printer that cannot be opened, never as "not open", and
// leaves the object closed and able to open another.
TEST_F(PrinterCom, APrinterTheBusCannotConnectIsRefusedAsUnableToOpen) {
    printersim::UsbBusPrinter unserved;
    const std::string unservedSerial = printersim::UsbBusPrinters::uniqueSerial("N");
    unserved.serial = vrk::widen(unservedSerial);
    unserved.vendorId = printersim::kSimulatedVendorId;
    unserved.productId = printersim::kSimulatedProductId;
    unserved.deviceId =
        "MFG:Ostrel;CMD:QWP;MDL:Ostrel Photo Printer M380;CLS:PRINTER;SN:" + unservedSerial + ";";
    ASSERT_EQ(printersim::plugUsbPrinterOver(
                  unserved, L"\\??\\pipe\\OstrelPrinterSim.Unserved" + unserved.serial),
              static_cast<DWORD>(ERROR_SUCCESS));
    bool listed = false;
    for (int wait = 0; wait < 2400 && !listed; ++wait, Sleep(50))
        listed = printersim::UsbBusPrinters::interfacePath(unservedSerial).has_value();
    EXPECT_TRUE(listed);
    const std::wstring unservedName = vrk::widen(unservedSerial);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(open(printer.get(), unservedName.c_str()), kOpenRefused);
        EXPECT_EQ(errorDescription(), L"Open Failed! - Unable to open printer.\r\n");
        EXPECT_FALSE(isOpen(printer.get()));
    }
    EXPECT_EQ(printersim::unplugUsbPrinter(unserved.serial), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    Variant state, condition;
    EXPECT_EQ(printer->GetPrinterStatus(&state, &condition), S_OK);
    EXPECT_EQ(V_I4(state.get()), 0);
}

// Calls on an open printer run under "M380-AtomicOperation-" plus its name; a
// second Open, refused, must not take that name away.
TEST_F(PrinterCom, CallsHoldThePrintersMutexAlsoAfterARefusedSecondOpen) {
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    EXPECT_EQ(open(printer.get(), name.c_str()), kOpenRefused);
    EXPECT_NE(errorDescription().find(L"Open Failed! - "), std::wstring::npos);

    // Another thread holds the mutex until the call has come back or, when the
    // call waits for it as it must, for half a second; the call may only come back
    // after the holder let go.
    const vrk::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const vrk::UniqueHandle returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool returnedWhileHeld = true;
    std::thread holder([&] {
        const vrk::UniqueHandle mutex(
            CreateMutexA(nullptr, FALSE, atomicOperationMutexName(name.c_str()).c_str()));
        WaitForSingleObject(mutex.get(), INFINITE);
        SetEvent(held.get());
        returnedWhileHeld = WaitForSingleObject(returned.get(), 500) == WAIT_OBJECT_0;
        ReleaseMutex(mutex.get());
    });
    ASSERT_EQ(WaitForSingleObject(held.get(), INFINITE), WAIT_OBJECT_0);
    Variant status, condition;
    EXPECT_EQ(printer->GetPrinterStatus(&status, &condition), S_OK);
    SetEvent(returned.get());
    holder.join();
    EXPECT_FALSE(returnedWhileHeld);
    EXPECT_EQ(V_I4(status.get()), 0);  // idle
}

// While a waiting method pauses on a full printer buffer the mutex is free for
// others; a flush that pauses inside the printer object keeps it. Each zero answer
// of the printer costs one pause of a second.
TEST_F(PrinterCom, WaitsForBufferSpaceWithTheMutexReleasedButFlushesHoldingIt) {
    using Pause = VirtualPrinterWaits::Pause;
    VirtualPrinterWaits waits(atomicOperationMutexName(name.c_str()));
    ComPtr<IPrinter> local = newLocalPrinter();
    ASSERT_EQ(open(local.get(), name.c_str()), S_OK);
    const std::wstring job = jobFile();

    ASSERT_TRUE(bus->control("fault " + serial + " buffer-full 2"));
    LONG jobId = 0;
    ASSERT_EQ(local->BeginJob(JobPrint, &jobId), S_OK);
    EXPECT_EQ(waits.takePauses(), (std::vector<Pause>{{1000, true}, {1000, true}}));
    local->CancelJob(CancelCurrentJob, 0);

    ASSERT_TRUE(bus->control("fault " + serial + " buffer-full 2"));
    LONG fileJob = 0;
    ASSERT_EQ(local->SendLexantoFile(vrk::Bstr(job).get(), &fileJob), S_OK);
    EXPECT_EQ(waits.takePauses(), (std::vector<Pause>{{1000, false}, {1000, false}}));
}

// The printer prints one job per printer job: a file of several jobs is refused
// before anything reaches the printer, whatever encoding it is written in.
TEST_F(PrinterCom, SendLexantoFileRefusesAFileOfSeveralJobs) {
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    const struct {
        int jobs;
        vrk::LexantoTag encoding;
    } refused[] = {{2, vrk::LexantoEncoding::kBinMotrl},
                   {3, vrk::LexantoEncoding::kAEHIntel},
                   {2, vrk::LexantoEncoding::kAEHMotrl}};
    for (const auto& c : refused) {
        LONG jobId = -1;
        EXPECT_EQ(printer->SendLexantoFile(vrk::Bstr(jobFile(c.jobs, c.encoding)).get(), &jobId),
                  kInvalidFile)
            << c.jobs << " jobs, " << c.encoding.view();
        EXPECT_EQ(errorDescription(), L"SendLexantoFile Failed! - Invalid file.\r\n");
        EXPECT_EQ(jobId, -1);
    }
    // No printer job was opened for them: the first job the printer numbers is this one.
    LONG jobId = 0;
    ASSERT_EQ(printer->SendLexantoFile(vrk::Bstr(jobFile(1)).get(), &jobId), S_OK);
    EXPECT_EQ(jobId, 1);
}

// A band on a full buffer pauses once, with the mutex given up, and comes back
// without sending, its values unchanged, so that the client sends it again.
TEST_F(PrinterCom, SendBandOnAFullBufferPausesOnceAndReturnsItsValuesUnchanged) {
    using Pause = VirtualPrinterWaits::Pause;
    VirtualPrinterWaits waits(atomicOperationMutexName(name.c_str()));
    ComPtr<IPrinter> local = newLocalPrinter();
    ASSERT_EQ(open(local.get(), name.c_str()), S_OK);
    LONG jobId = 0;
    ASSERT_EQ(local->BeginJob(JobPrint, &jobId), S_OK);
    ASSERT_EQ(local->SetImageSizePixels(8, 4), S_OK);
    ASSERT_EQ(local->BeginPage(8, 4), S_OK);
    Variant plane, count, offset, done, none;
    ASSERT_EQ(local->SendBand(*none.get(), &plane, &count, &offset, &done), S_OK);
    const LONG lines = V_I4(count.get());
    ASSERT_GT(lines, 0);
    waits.takePauses();
    ASSERT_TRUE(bus->control("fault " + serial + " buffer-full 1"));
    Variant band;
    makeArray(band.get(), VT_UI1, std::vector<uint8_t>(static_cast<size_t>(lines) * 8, 1));
    ASSERT_EQ(local->SendBand(*band.get(), &plane, &count, &offset, &done), S_OK);
    EXPECT_EQ(waits.takePauses(), (std::vector<Pause>{{1000, true}}));
    EXPECT_EQ(V_I2(plane.get()), 0);
    EXPECT_EQ(V_I4(count.get()), lines);
    EXPECT_EQ(V_I4(offset.get()), 0);
    EXPECT_EQ(V_I2(done.get()), 0);
    local->CancelJob(CancelCurrentJob, 0);
}

TEST_F(PrinterCom, QwpObjectWorksOnlyWhileItsPrinterIsOpenAndOutlivesThePrinter) {
    ComPtr<IQWP> qwp;
    ASSERT_EQ(printer->get_QWPInterface(qwp.put()), S_OK);
    Variant size;
    EXPECT_EQ(qwp->GetInputBufferSize(&size), kOutsidePrinter);
    Variant notBytes;
    V_VT(notBytes.get()) = VT_I4;
    EXPECT_EQ(qwp->WriteData(*notBytes.get()), DISP_E_TYPEMISMATCH);

    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    EXPECT_EQ(qwp->GetInputBufferSize(&size), S_OK);
    EXPECT_EQ(V_VT(size.get()), VT_I4);
    // A complete request written raw: read status, response only.
    const std::vector<uint8_t> request = {'Q', 'W', 'P', '1', 0x06, 0, 0, 0,
                                          0,   0,   0,   0,   0,    0, 0, 0};
    Variant command, response;
    makeArray(command.get(), VT_UI1, request);
    ASSERT_EQ(qwp->SendCommand(*command.get(), &response), S_OK);
    const auto header = arrayValues<uint8_t>(*response.get(), VT_UI1);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "QWP1");

    ASSERT_EQ(printer->Close(), S_OK);
    EXPECT_EQ(qwp->GetInputBufferSize(&size), kOutsidePrinter);

    // Released with its printer open: the QWP object the client kept is detached.
    ASSERT_EQ(open(printer.get(), name.c_str()), S_OK);
    printer.reset();
    EXPECT_EQ(qwp->GetInputBufferSize(&size), kOutsidePrinter);
    EXPECT_EQ(qwp->ResetDevice(ResetDeviceWarm), kOutsidePrinter);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// With logging on the printer's log file gets the SDK's entries, the QWP trace
// and the printer's event log, copied by the status-log thread at each of its
// passes while the printer is open and by none after it was closed.
TEST_F(PrinterCom, LogsWhileOpenAndCopiesNothingAfterClose) {
    const auto logs = freshFolder("PrinterLogs");
    const auto log = logs / ("M380-" + serial + ".log");
    VirtualPrinterWaits waits(atomicOperationMutexName(name.c_str()));
    ComPtr<IPrinter> local = newLocalPrinter();
    ASSERT_EQ(local->SetLoggingOptions(vrk::Bstr(logs.wstring()).get(), 1024, VARIANT_TRUE), S_OK);
    // Started with logging, it idles while no printer is open.
    ASSERT_TRUE(waits.threadPaused());
    ASSERT_EQ(open(local.get(), name.c_str()), S_OK);
    EXPECT_EQ(local->SetImageSizePixels(8, 8), S_OK);
    EXPECT_NE(local->BeginPage(8, 8), S_OK);  // no job: an SDK entry
    const std::string opened = fileText(log);
    EXPECT_NE(opened.find("TWP "), std::string::npos);
    EXPECT_NE(opened.find("BeginPage Failed!"), std::string::npos);
    EXPECT_NE(opened.find("QWP "), std::string::npos);

    // The end of the idle pause, then the pause between passes, then a pass.
    ASSERT_TRUE(waits.runThreadToItsNextPause());
    EXPECT_EQ(fileText(log), opened);
    ASSERT_TRUE(waits.runThreadToItsNextPause());
    const std::string copied = fileText(log);
    EXPECT_GT(countOf(copied, "PRN "), countOf(opened, "PRN "));
    EXPECT_EQ(copied.compare(0, opened.size(), opened), 0);  // appended

    ASSERT_EQ(local->Close(), S_OK);
    const std::string closed = fileText(log);
    ASSERT_TRUE(waits.runThreadToItsNextPause());
    ASSERT_TRUE(waits.runThreadToItsNextPause());
    ASSERT_TRUE(waits.runThreadToItsNextPause());
    EXPECT_EQ(fileText(log), closed);
    local->SetLoggingOptions(vrk::Bstr(L"").get(), 0, VARIANT_FALSE);
    local.reset();
    std::filesystem::remove_all(logs);
}

}  // namespace
}  // namespace vrk::sdk::test
