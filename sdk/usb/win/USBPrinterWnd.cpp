#include "sdk/usb/win/USBPrinterWnd.h"

#include <dbt.h>

#include <chrono>

#include "vrk/win/Owners.h"
#include "vrk/win/TextConversion.h"
#include "vrk/win/UsbPrintClass.h"

namespace vrk {

namespace {

constexpr const wchar_t* kClassName = L"USBPrintClass";
constexpr const wchar_t* kWindowName = L"USBPrint";

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool registerWindowClass(HINSTANCE instance, WNDPROC staticProc) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = staticProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    // Every stream of the process shares the class: an earlier registration is
    // as good as ours.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

USBPrinterWnd::USBPrinterWnd(std::unique_ptr<UsbDeviceAccess> device)
    : m_device(std::move(device)) {
    UniqueHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE startedEvent = started.get();
    m_thread = std::thread([this, startedEvent] { threadMain(startedEvent); });
    // Requests sent before the window exists would run unwatched on the caller's
    // thread; wait (bounded) until the thread has its window or has given up.
    if (started.valid()) WaitForSingleObject(started.get(), kWindowStartMs);
}

USBPrinterWnd::~USBPrinterWnd() {
    close();
    // Closing the window ends its thread's loop; a thread without a window has
    // ended already.
    if (HWND window = m_published.load()) SendMessageW(window, WM_CLOSE, 0, 0);
    if (m_thread.joinable()) m_thread.join();
}

void USBPrinterWnd::threadMain(HANDLE started) {
    m_threadId = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance, &staticWindowProc)) {
        SetEvent(started);
        return;
    }
    // A message-only window: it needs no desktop, and the device notices
    // registered for it reach it all the same.
    HWND window = CreateWindowExW(0, kClassName, kWindowName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this);
    if (window == nullptr) {
        SetEvent(started);
        return;
    }
    m_published = window;
    SetEvent(started);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_published = nullptr;
}

LRESULT CALLBACK USBPrinterWnd::staticWindowProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    auto* self = reinterpret_cast<USBPrinterWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->windowProc(message, wParam, lParam);
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        self = static_cast<USBPrinterWnd*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_window = window;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT USBPrinterWnd::windowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = GUID_DEVINTERFACE_USBPRINT;
            m_notification =
                RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            return 0;
        }
        case WM_DESTROY:
            if (m_notification != nullptr) {
                UnregisterDeviceNotification(m_notification);
                m_notification = nullptr;
            }
            m_published = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_DEVICECHANGE:
            return onDeviceChange(wParam, lParam) ? TRUE : FALSE;
        case WM_USBPRINT_RUN:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            noteOpenState();
            return 1;
        default:
            return DefWindowProcW(m_window, message, wParam, lParam);
    }
}

bool USBPrinterWnd::onDeviceChange(WPARAM event, LPARAM data) {
    const WORD kind = LOWORD(event);
    if (kind < DBT_DEVICEQUERYREMOVE || kind > DBT_DEVICEREMOVECOMPLETE || data == 0) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
    // Nothing open through the window: no notice concerns us.
    if (m_storedPath.empty()) return true;
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    const size_t nameLength =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) /
        sizeof(wchar_t);
    const std::wstring name(notice->dbcc_name, wcsnlen(notice->dbcc_name, nameLength));
    if (name.size() >= m_storedPath.size() &&
        CompareStringOrdinal(name.c_str(), static_cast<int>(m_storedPath.size()),
                             m_storedPath.c_str(), static_cast<int>(m_storedPath.size()),
                             TRUE) == CSTR_EQUAL) {
        closeDevice();
    }
    return true;
}

void USBPrinterWnd::closeDevice() {
    m_device->close();
    m_storedPath.clear();
    noteOpenState();
}

void USBPrinterWnd::dispatch(const std::function<void()>& work) {
    // Any request may change what the device holds.
    m_lookAfterReadAt.store(0);
    HWND window = m_published.load();
    if (window != nullptr && GetCurrentThreadId() != m_threadId.load()) {
        if (SendMessageW(window, WM_USBPRINT_RUN, 0, reinterpret_cast<LPARAM>(&work)) != 0) return;
        // The window went away meanwhile: run here instead.
        if (m_published.load() != nullptr) return;
    }
    work();
    noteOpenState();
}

void USBPrinterWnd::runOnWindowThread(const std::function<void()>& work) {
    dispatch(work);
}

bool USBPrinterWnd::enumerate(std::vector<UsbDeviceEntry>& devices) {
    bool result = false;
    dispatch([&] { result = m_device->enumerate(devices); });
    return result;
}

bool USBPrinterWnd::open(const std::string& devicePath) {
    bool result = false;
    dispatch([&] {
        result = m_device->open(devicePath);
        if (result) m_storedPath = widen(devicePath);
    });
    return result;
}

void USBPrinterWnd::close() {
    dispatch([&] { closeDevice(); });
}

bool USBPrinterWnd::isOpen() {
    return m_deviceOpen.load();
}

bool USBPrinterWnd::read(uint8_t* buffer, uint32_t length, uint32_t& count) {
    bool result = false;
    uint32_t got = 0;
    uint32_t inHand = 0;
    int64_t lookedAt = 0;
    dispatch([&] {
        result = m_device->read(buffer, length, got, m_readTimeout);
        // A client asks at once whether another answer follows the one it read: a
        // look here, where the read ended, spares it one more trip to this thread.
        if (result) {
            inHand = m_device->bytesInHand();
            lookedAt = steadyMicros();
        }
    });
    if (result) {
        count = got;
        m_inHandAfterRead.store(inHand);
        m_lookAfterReadAt.store(lookedAt);
    }
    return result;
}

uint32_t USBPrinterWnd::bytesInHand() {
    // While it is fresh: the check for a second answer right after the read, and
    // the check before a request that follows at once. A copy of an answer that
    // comes later is seen by a real look before the next request.
    const int64_t lookedAt = m_lookAfterReadAt.load();
    if (lookedAt != 0 && steadyMicros() - lookedAt <= kLookAfterReadMicros)
        return m_inHandAfterRead.load();
    uint32_t count = 0;
    dispatch([&] { count = m_device->bytesInHand(); });
    return count;
}

bool USBPrinterWnd::write(const uint8_t* data, uint32_t length, uint32_t& count) {
    bool result = false;
    uint32_t put = 0;
    dispatch([&] { result = m_device->write(data, length, put, m_writeTimeout); });
    if (result) count = put;
    return result;
}

bool USBPrinterWnd::deviceId(std::string& id) {
    bool result = false;
    dispatch([&] { result = m_device->deviceId(id); });
    return result;
}

uint32_t USBPrinterWnd::lastError() {
    uint32_t error = 0;
    dispatch([&] { error = m_device->lastError(); });
    return error;
}

}  // namespace vrk
