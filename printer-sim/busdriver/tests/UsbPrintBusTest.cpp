// The simulated printers as USB printing class devices of the bus driver, used
// the way a real client uses a USB printer: SetupAPI lists the interfaces,
// CreateFile opens one, overlapped ReadFile and WriteFile carry QWP, the device
// id comes from IOCTL_PAR_QUERY_DEVICE_ID, and unplugging is announced to a window
// registered for the interface class.
#include <gtest/gtest.h>
#include <windows.h>
//
#include <dbt.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "printer-sim/busdriver/OstrelUsbBusSetup.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "printer-sim/tests/support/SimTestSupport.h"
#include "sdk/usb/win/Win32UsbDevice.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/UsbPrintClass.h"

namespace printersim {
namespace {

using Bytes = std::vector<uint8_t>;

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::optional<std::wstring> interfaceOf(const std::string& serial) {
    return UsbBusPrinters::interfacePath(serial);
}

// A message-only window registered for the USB printing interface class; it
// keeps the interface paths of the removals it was told about.
class RemovalWatcher {
  public:
    RemovalWatcher() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"UsbPrintBusTestWatcher";
        RegisterClassW(&windowClass);
        m_window = CreateWindowW(windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
        if (!m_window) return;
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_USBPRINT;
        m_notification =
            RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~RemovalWatcher() {
        if (m_notification) UnregisterDeviceNotification(m_notification);
        if (m_window) DestroyWindow(m_window);
    }
    RemovalWatcher(const RemovalWatcher&) = delete;
    RemovalWatcher& operator=(const RemovalWatcher&) = delete;

    bool registered() const { return m_notification != nullptr; }

    // Pumps messages until a removal of this interface arrived or time ran out.
    bool waitForRemoval(const std::wstring& path, DWORD timeoutMs) {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (std::find(m_removed.begin(), m_removed.end(), lower(path)) != m_removed.end())
                return true;
            if (GetTickCount64() >= end) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<RemovalWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_DEVICECHANGE && wParam == DBT_DEVICEREMOVECOMPLETE && lParam) {
            auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                self->m_removed.push_back(
                    lower(reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name));
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
    std::vector<std::wstring> m_removed;
};

// An open USB printing device with overlapped transfers, as a client drives it.
class PrinterDevice {
  public:
    explicit PrinterDevice(const std::wstring& path)
        : m_device(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)),
          m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    bool valid() const { return m_device.valid(); }
    HANDLE get() const { return m_device.get(); }

    // Starts a read; wait() or cancel() finish it.
    bool startRead(DWORD length) {
        m_buffer.assign(length, 0);
        m_overlapped = OVERLAPPED{};
        m_overlapped.hEvent = m_event.get();
        ResetEvent(m_event.get());
        if (ReadFile(m_device.get(), m_buffer.data(), length, nullptr, &m_overlapped)) return true;
        return GetLastError() == ERROR_IO_PENDING;
    }
    // ERROR_SUCCESS with the bytes read, the transfer's error, or ERROR_TIMEOUT.
    DWORD wait(DWORD timeoutMs, Bytes* data = nullptr) {
        if (WaitForSingleObject(m_event.get(), timeoutMs) != WAIT_OBJECT_0) return ERROR_TIMEOUT;
        DWORD count = 0;
        if (!GetOverlappedResult(m_device.get(), &m_overlapped, &count, FALSE))
            return GetLastError();
        if (data) data->assign(m_buffer.begin(), m_buffer.begin() + count);
        return ERROR_SUCCESS;
    }

    bool write(const Bytes& data) {
        OVERLAPPED overlapped{};
        vrk::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        DWORD count = 0;
        if (!WriteFile(m_device.get(), data.data(), static_cast<DWORD>(data.size()), nullptr,
                       &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(event.get(), kHangGuardMs) != WAIT_OBJECT_0) {
            CancelIo(m_device.get());
            GetOverlappedResult(m_device.get(), &overlapped, &count, TRUE);
            return false;
        }
        return GetOverlappedResult(m_device.get(), &overlapped, &count, FALSE) &&
               count == data.size();
    }

    // One QWP exchange: the 20-byte header and its data.
    Bytes exchange(const Bytes& request) {
        Bytes answer;
        if (!write(request)) return answer;
        size_t expected = 20;
        while (answer.size() < expected) {
            Bytes piece;
            if (!startRead(4096) || wait(kHangGuardMs, &piece) != ERROR_SUCCESS) {
                CancelIo(m_device.get());
                wait(INFINITE);
                break;
            }
            answer.insert(answer.end(), piece.begin(), piece.end());
            if (answer.size() >= 20)
                expected = 20 + (static_cast<size_t>(answer[16]) << 24 | answer[17] << 16 |
                                 answer[18] << 8 | answer[19]);
        }
        return answer;
    }

    std::string deviceId() {
        char buffer[1024];
        OVERLAPPED overlapped{};
        vrk::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        DWORD returned = 0;
        if (!DeviceIoControl(m_device.get(), IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer,
                             sizeof buffer, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return "(error " + std::to_string(GetLastError()) + ")";
        if (!GetOverlappedResult(m_device.get(), &overlapped, &returned, TRUE))
            return "(error " + std::to_string(GetLastError()) + ")";
        return std::string(buffer, returned);
    }

  private:
    vrk::UniqueHandle m_device;
    vrk::UniqueHandle m_event;
    OVERLAPPED m_overlapped{};
    Bytes m_buffer;
};

// A printer-sim host with two printers, plugged into the bus.
class UsbPrintBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        first = UsbBusPrinters::uniqueSerial("UA");
        second = UsbBusPrinters::uniqueSerial("UB");
        outFolder = std::filesystem::temp_directory_path() / ("UsbBusTest" + first);
        std::filesystem::remove_all(outFolder);
        std::filesystem::create_directories(outFolder);
        bus = std::make_unique<UsbBusPrinters>(std::vector<std::string>{
            "serial=" + first + ",out=" + outFolder.string(), "serial=" + second + ",ribbon=4"});
        ASSERT_TRUE(bus->ready()) << bus->error();
    }

    void TearDown() override {
        bus.reset();
        std::error_code ignored;
        std::filesystem::remove_all(outFolder, ignored);
    }

    std::string first, second;
    std::filesystem::path outFolder;
    std::unique_ptr<UsbBusPrinters> bus;
};

TEST_F(UsbPrintBusTest, ListsOpensTalksQwpAndAnnouncesTheUnplug) {
    RemovalWatcher watcher;
    ASSERT_TRUE(watcher.registered()) << GetLastError();

    for (const std::string& serial : {first, second}) {
        std::optional<std::wstring> path = interfaceOf(serial);
        ASSERT_TRUE(path) << serial;
        EXPECT_NE(lower(*path).find(L"usb#vid_0d16&pid_0410#"), std::wstring::npos);
        PrinterDevice device(*path);
        ASSERT_TRUE(device.valid()) << GetLastError();
        const std::string id = device.deviceId();
        EXPECT_NE(id.find("MDL:Ostrel Photo Printer M380;"), std::string::npos) << id;
        EXPECT_NE(id.find("SN:" + serial + ";"), std::string::npos) << id;
    }

    const std::wstring path = *interfaceOf(second);
    PrinterDevice device(path);
    ASSERT_TRUE(device.valid()) << GetLastError();
    // One client at a time, like the USB printing driver. Wine 8 hands out the
    // second handle even though the driver refused to open it, so the refusal
    // shows on its first transfer.
    {
        PrinterDevice second(path);
        EXPECT_FALSE(second.valid() && second.write(request(0x01, 0, 0, 0, 4)));
    }

    const Bytes media = device.exchange(request(0x06, 0x40, 0, 0, 16));
    ASSERT_EQ(media.size(), 36u);
    EXPECT_EQ(Bytes(media.begin(), media.begin() + 8),
              (Bytes{'Q', 'W', 'P', '1', 0x06, 0x40, 0, 0}));
    EXPECT_EQ(media[10] << 8 | media[11], 0);  // status
    EXPECT_EQ(media[21], 4);                   // the ribbon this printer was given

    // A read with nothing to read waits until cancelled.
    ASSERT_TRUE(device.startRead(64));
    EXPECT_EQ(device.wait(300), static_cast<DWORD>(ERROR_TIMEOUT));
    ASSERT_TRUE(CancelIo(device.get()));
    EXPECT_EQ(device.wait(kHangGuardMs), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The device still works after the cancel.
    EXPECT_EQ(device.exchange(request(0x01, 0, 0, 0, 4)).size(), 24u);

    // Pulled out while a read waits: the read fails, the removal is announced,
    // the interface is gone.
    ASSERT_TRUE(device.startRead(64));
    ASSERT_TRUE(bus->unplug(second));
    EXPECT_EQ(device.wait(kHangGuardMs), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(watcher.waitForRemoval(path, kHangGuardMs));
    EXPECT_FALSE(interfaceOf(second));
    EXPECT_TRUE(interfaceOf(first));
    EXPECT_FALSE(device.write(request(0x01, 0, 0, 0, 4)));

    // Plugged back in, it is listed, opens and talks again.
    ASSERT_TRUE(bus->plug(second));
    ASSERT_TRUE(interfaceOf(second));
    PrinterDevice again(*interfaceOf(second));
    ASSERT_TRUE(again.valid()) << GetLastError();
    EXPECT_EQ(again.exchange(request(0x01, 0, 0, 0, 4)).size(), 24u);
}

TEST_F(UsbPrintBusTest, TheSdkUsbDeviceUsesTheBusUnchanged) {
    vrk::Win32UsbDevice device;
    std::vector<vrk::UsbDeviceEntry> devices;
    ASSERT_TRUE(device.enumerate(devices)) << device.lastError();
    std::string path;
    for (const vrk::UsbDeviceEntry& entry : devices) {
        std::string lowered = entry.devicePath;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        std::string serial = first;
        std::transform(serial.begin(), serial.end(), serial.begin(), ::tolower);
        if (lowered.find("#" + serial + "#") == std::string::npos) continue;
        path = entry.devicePath;
        EXPECT_NE(entry.hardwareId.find("VID_0D16&PID_0410"), std::string::npos)
            << entry.hardwareId;
        EXPECT_FALSE(entry.description.empty());
    }
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(device.open(path)) << device.lastError();
    std::string id;
    ASSERT_TRUE(device.deviceId(id)) << device.lastError();
    EXPECT_NE(id.find("SN:" + first + ";"), std::string::npos) << id;

    const Bytes statusRequest = request(0x01, 0, 0, 0, 4);
    uint32_t count = 0;
    ASSERT_TRUE(device.write(statusRequest.data(), static_cast<uint32_t>(statusRequest.size()),
                             count, kHangGuardMs));
    uint8_t answer[64];
    uint32_t total = 0;
    while (total < 24 && device.read(answer + total, sizeof answer - total, count, kHangGuardMs))
        total += count;
    EXPECT_EQ(total, 24u);
    EXPECT_EQ(Bytes(answer, answer + 5), (Bytes{'Q', 'W', 'P', '1', 0x01}));

    // cancel() from another thread ends a read that has nothing to read.
    std::future<bool> reading = std::async(std::launch::async, [&] {
        uint8_t buffer[64];
        uint32_t got = 0;
        return device.read(buffer, sizeof buffer, got, 30000);
    });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // A cancel that comes before the other thread has issued its read has nothing to
    // end, so it is repeated until the read has ended; a read that was never
    // cancelled ends by its own time-out and fails the error check below.
    do {
        device.cancel();
    } while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    EXPECT_FALSE(reading.get());
    EXPECT_EQ(device.lastError(), static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
}

// The bytes pass the bus's ring: the page is more than twice its size, the first
// request alone more than the ring holds, and the later ones end at odd places in it.
TEST_F(UsbPrintBusTest, AJobFromTheBuilderComesOutAsItsImage) {
    const uint32_t width = 800, height = 1100;
    Bytes planes(width * height * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7 + i / 97);
    std::ostringstream out(std::ios::binary);
    {
        vrk::TallwindLexantoJobBuilder builder(out);
        builder.setImageSizePixels(width, height);
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
        builder.beginPage(width, height);
        builder.sendImageBuffer(planes.data(), planes.size());
        builder.endPage();
        builder.endJob();
    }
    const std::string job = out.str();

    std::optional<std::wstring> path = interfaceOf(first);
    ASSERT_TRUE(path);
    PrinterDevice device(*path);
    ASSERT_TRUE(device.valid()) << GetLastError();
    const Bytes opened = device.exchange(request(0x10, 0, 0, 0, 4));
    ASSERT_EQ(opened.size(), 24u);
    EXPECT_EQ(opened[10] << 8 | opened[11], 0);
    for (size_t at = 0; at < job.size();) {
        const size_t n = std::min<size_t>(at == 0 ? 1500000 : 65000, job.size() - at);
        const Bytes answer = device.exchange(
            request(0x00, 0, 0, 0, 0, Bytes(job.begin() + at, job.begin() + at + n)));
        ASSERT_EQ(answer.size(), 20u);
        ASSERT_EQ(answer[10] << 8 | answer[11], 0);
        at += n;
    }
    const Bytes closed = device.exchange(request(0x11, 0, 0, 0, 0));
    ASSERT_EQ(closed.size(), 20u);
    EXPECT_EQ(closed[10] << 8 | closed[11], 0);

    const auto png_path = outFolder / (first + "-job1-page1.png");
    const std::optional<DecodedPng> png = waitForStoredPng(png_path.string());
    ASSERT_TRUE(png) << png_path;
    ASSERT_EQ(png->width, width);
    ASSERT_EQ(png->height, height);
    EXPECT_EQ(png->rgb, planesToRgb(planes));
}

// A reset restarts the printer as the real one restarts: its answer still reaches
// the host, then the printer leaves the bus (the removal is announced) for the
// simulator's default restart time and comes back as the same device.
TEST_F(UsbPrintBusTest, AResetTakesThePrinterOffTheBusAndBackAsTheSameDevice) {
    RemovalWatcher watcher;
    ASSERT_TRUE(watcher.registered()) << GetLastError();
    const std::wstring path = *interfaceOf(first);
    std::string id;
    {
        PrinterDevice device(path);
        ASSERT_TRUE(device.valid()) << GetLastError();
        id = device.deviceId();
        ASSERT_TRUE(device.write(request(0x14, 1, 0, 0, 0)));
        // A host slow to read still gets the answer: the printer restarts once it is taken.
        Sleep(500);
        Bytes answer;
        ASSERT_TRUE(device.startRead(64));
        ASSERT_EQ(device.wait(kHangGuardMs, &answer), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(answer.size(), 20u);
        EXPECT_EQ(answer[4], 0x14);
        EXPECT_EQ(answer[10] << 8 | answer[11], 0);
        // Then it is gone: a waiting read fails and the removal is announced.
        ASSERT_TRUE(device.startRead(64));
        EXPECT_EQ(device.wait(kHangGuardMs), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    EXPECT_TRUE(watcher.waitForRemoval(path, kHangGuardMs));
    EXPECT_TRUE(interfaceOf(second));  // the other printer stays

    std::optional<std::wstring> back;
    for (int wait = 0; wait < 2400 && !(back = interfaceOf(first)); ++wait) Sleep(50);
    ASSERT_TRUE(back);
    EXPECT_EQ(lower(*back), lower(path));
    PrinterDevice again(*back);
    ASSERT_TRUE(again.valid()) << GetLastError();
    EXPECT_EQ(again.deviceId(), id);
    const Bytes status = again.exchange(request(0x06, 0, 0, 0, 0));
    ASSERT_EQ(status.size(), 20u);
    EXPECT_EQ(status[10] << 8 | status[11], 0);
}

// Unplugged and plugged again in quick succession, over and over, and now and then
// plugged and at once unplugged: every plug and unplug is taken, and the printer
// ends up listed, opening and answering as the same device. (The PnP manager adds
// a bus's new devices before it removes the ones gone; a plug that came before the
// removal of the same printer would have left it plugged but missing, every later
// plug refused as already there.)
TEST_F(UsbPrintBusTest, UnpluggedAndPluggedInQuickSuccessionThePrinterStaysPluggable) {
    const std::wstring path = *interfaceOf(second);
    const UsbBusPrinter printer = bus->printers()[1];
    ASSERT_EQ(printer.serial, vrk::widen(second));
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(unplugUsbPrinter(printer.serial), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(plugUsbPrinter(printer), static_cast<DWORD>(ERROR_SUCCESS));
        if (round % 3 == 2) {
            // Plugged and pulled before the PnP manager has even looked.
            ASSERT_EQ(unplugUsbPrinter(printer.serial), static_cast<DWORD>(ERROR_SUCCESS));
            ASSERT_EQ(plugUsbPrinter(printer), static_cast<DWORD>(ERROR_SUCCESS));
        }
        // Plugged means plugged: a second plug is refused as one already there.
        EXPECT_EQ(plugUsbPrinter(printer), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    std::optional<std::wstring> back;
    for (int wait = 0; wait < 2400 && !(back = interfaceOf(second)); ++wait) Sleep(50);
    ASSERT_TRUE(back);
    EXPECT_EQ(lower(*back), lower(path));
    // Listed for good: a moment later it still is (no late removal took it).
    Sleep(1000);
    ASSERT_TRUE(interfaceOf(second));
    PrinterDevice device(*back);
    ASSERT_TRUE(device.valid()) << GetLastError();
    EXPECT_NE(device.deviceId().find("SN:" + second + ";"), std::string::npos);
    EXPECT_EQ(device.exchange(request(0x01, 0, 0, 0, 4)).size(), 24u);
    EXPECT_TRUE(interfaceOf(first));
}

// The driver opens a child's pipe in kernel mode, so the bus takes none but the
// simulator's own pipes.
TEST_F(UsbPrintBusTest, OnlyTheSimulatorsOwnPipesCanBePlugged) {
    const wchar_t* const refused[] = {
        L"\\??\\C:\\windows\\win.ini",
        L"\\??\\pipe\\another-program",
        L"\\??\\pipe\\OstrelPrinterSim",  // the prefix alone
        L"\\??\\pipe\\OstrelPrinterSim\\..\\..\\C:\\windows\\win.ini",
        L"\\??\\pipe\\OstrelPrinterSim.a b",
        L"\\Device\\NamedPipe\\OstrelPrinterSim.x",
        L"\\??\\PIPE\\OstrelPrinterSim.x",
        L"\\??\\UNC\\server\\pipe\\OstrelPrinterSim.x",
    };
    for (const wchar_t* path : refused) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        UsbBusPrinter printer;
        printer.serial = vrk::widen(UsbBusPrinters::uniqueSerial("UX"));
        printer.vendorId = kSimulatedVendorId;
        printer.productId = kSimulatedProductId;
        printer.deviceId = "MFG:Ostrel;CMD:QWP;MDL:Ostrel Photo Printer M380;CLS:PRINTER;";
        EXPECT_EQ(plugUsbPrinterOver(printer, path), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // Nothing was plugged, so there is nothing to unplug.
        EXPECT_EQ(unplugUsbPrinter(printer.serial), static_cast<DWORD>(ERROR_NOT_FOUND));
    }
}

}  // namespace
}  // namespace printersim
