// A USB printer device driven from a thread of its own: the thread owns a message-only
// window, runs open, close, read, write and device-id requests sent to it as
// private messages one at a time, and closes the device when the system announces
// its removal.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/usb/UsbDeviceAccess.h"

namespace vrk {

class USBPrinterWnd {
  public:
    static constexpr uint32_t kDefaultTimeoutMs = 60000;
    // Private messages of the window (WM_APP range: values above 0xFFFF are the
    // system's).
    static constexpr UINT WM_USBPRINT_OPEN = WM_APP + 0x3000;
    static constexpr UINT WM_USBPRINT_CLOSE = WM_APP + 0x3001;
    static constexpr UINT WM_USBPRINT_WRITE = WM_APP + 0x3002;
    static constexpr UINT WM_USBPRINT_READ = WM_APP + 0x3003;
    static constexpr UINT WM_USBPRINT_RUN = WM_APP + 0x3004;
    // How long the constructor waits for the thread's window.
    static constexpr DWORD kWindowStartMs = 5000;

    explicit USBPrinterWnd(std::unique_ptr<UsbDeviceAccess> device);
    // Must not run on the window thread.
    ~USBPrinterWnd();
    USBPrinterWnd(const USBPrinterWnd&) = delete;
    USBPrinterWnd& operator=(const USBPrinterWnd&) = delete;

    bool enumerate(std::vector<UsbDeviceEntry>& devices);
    bool open(const std::string& devicePath);
    void close();
    bool isOpen();
    bool read(uint8_t* buffer, uint32_t length, uint32_t& count);
    // What the device has taken in that no read has taken yet; never waits.
    uint32_t bytesInHand();
    // How old the look the window thread takes at the end of a read may be when a
    // bytesInHand after it answers from that look instead of a trip there: about
    // what such a trip takes, so the answer is no older than one the trip brings.
    static constexpr int64_t kLookAfterReadMicros = 300;
    bool write(const uint8_t* data, uint32_t length, uint32_t& count);
    bool deviceId(std::string& id);
    uint32_t lastError();

    // Runs work on the window thread and returns when it is done (on the caller's
    // thread when there is no window). Thread-owned objects such as a printer's
    // reservation mutex are taken and given back there.
    void runOnWindowThread(const std::function<void()>& work);

    void setReadTimeout(uint32_t ms) { m_readTimeout = ms; }
    void setWriteTimeout(uint32_t ms) { m_writeTimeout = ms; }
    uint32_t readTimeout() const { return m_readTimeout; }
    uint32_t writeTimeout() const { return m_writeTimeout; }

    // The window, once published (null before and after its thread's loop).
    HWND window() const { return m_published.load(); }
    DWORD windowThreadId() const { return m_threadId.load(); }

  private:
    static LRESULT CALLBACK staticWindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);
    LRESULT windowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void threadMain(HANDLE started);
    bool onDeviceChange(WPARAM event, LPARAM data);
    void closeDevice();
    // Called on the thread that ran a request, after it.
    void noteOpenState() { m_deviceOpen.store(m_device->isOpen()); }
    // Runs work where requests run: on the window thread, else here.
    void dispatch(const std::function<void()>& work);

    std::unique_ptr<UsbDeviceAccess> m_device;
    std::wstring m_storedPath;  // the path opened through the window; empty while none
    HDEVNOTIFY m_notification = nullptr;
    HWND m_window = nullptr;
    std::atomic<HWND> m_published{nullptr};
    // Whether the device is open, as the last request or removal left it: asked
    // before every call of a client, it needs no trip to the window thread.
    std::atomic<bool> m_deviceOpen{false};
    std::atomic<DWORD> m_threadId{0};
    // The look at the device that ended the last read (steady clock, in
    // microseconds; 0 when another request came since).
    std::atomic<int64_t> m_lookAfterReadAt{0};
    std::atomic<uint32_t> m_inHandAfterRead{0};
    std::atomic<uint32_t> m_readTimeout{kDefaultTimeoutMs};
    std::atomic<uint32_t> m_writeTimeout{kDefaultTimeoutMs};
    std::thread m_thread;
};

}  // namespace vrk
