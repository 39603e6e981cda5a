// UsbDeviceAccess through the Windows USB printing driver: the interfaces of
// GUID_DEVINTERFACE_USBPRINT found by SetupAPI, opened with CreateFile for
// overlapped I/O, every transfer waited for with a time-out, the IEEE 1284 id
// read with IOCTL_PAR_QUERY_DEVICE_ID.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/usb/UsbDeviceAccess.h"
#include "vrk/win/Owners.h"

namespace vrk {

class Win32UsbDevice : public UsbDeviceAccess {
  public:
    static constexpr uint32_t kPieceSize = 4096;
    static constexpr uint32_t kIoctlTimeoutMs = 60000;

    Win32UsbDevice() = default;
    ~Win32UsbDevice() override;
    Win32UsbDevice(const Win32UsbDevice&) = delete;
    Win32UsbDevice& operator=(const Win32UsbDevice&) = delete;

    bool enumerate(std::vector<UsbDeviceEntry>& devices) override;
    bool open(const std::string& devicePath) override;
    bool isOpen() const override { return m_device.valid(); }
    bool read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead, uint32_t timeoutMs) override;
    bool write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
               uint32_t timeoutMs) override;
    bool deviceId(std::string& id) override;
    void cancel() override;
    void close() override;
    uint32_t lastError() const override { return m_lastError; }

  private:
    bool fail(DWORD error);
    // One overlapped operation started by start(overlapped) and waited for up to
    // timeoutMs. A request still running when the time runs out is cancelled and
    // waited for before its buffer and event go away; what it moved before the
    // cancel took hold still counts. A failure closes the device, except a read
    // that only ran out of time (keepOpenOnTimeout): the printer may simply have
    // had nothing to say yet, and the connection is still good.
    template <typename Start>
    bool transfer(Start start, DWORD& count, uint32_t timeoutMs, bool keepOpenOnTimeout = false);

    UniqueHandle m_device;
    DWORD m_lastError = 0;
};

}  // namespace vrk
