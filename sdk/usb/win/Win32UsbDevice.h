// UsbDeviceAccess through the Windows USB printing driver: the interfaces of
// GUID_DEVINTERFACE_USBPRINT found by SetupAPI, opened with CreateFile for
// overlapped I/O, every transfer waited for with a time-out, the IEEE 1284 id
// read with IOCTL_PAR_QUERY_DEVICE_ID.
//
// While the device is open one read is kept posted, so whatever the printer
// sends, an answer or bytes nobody asked for, is taken off the bus as it comes.
// Whether something came is then a look at that read's event, and a read of an
// answer waits for the read already under way instead of starting and, on a
// time-out, cancelling one of its own.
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
    uint32_t bytesInHand() override;
    bool write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
               uint32_t timeoutMs) override;
    bool deviceId(std::string& id) override;
    void cancel() override;
    void close() override;
    uint32_t lastError() const override { return m_lastError; }

  private:
    bool fail(DWORD error);
    // One overlapped operation started by start(overlapped), signalling event,
    // waited for up to timeoutMs. A request still running when the time runs out
    // is cancelled and waited for before its buffer goes away; what it moved
    // before the cancel took hold still counts. A failure closes the device.
    template <typename Start>
    bool transfer(Start start, DWORD& count, uint32_t timeoutMs, HANDLE event);

    // Starts the read kept posted; false, with the error, when the device refused it.
    bool postRead();
    // Waits up to timeoutMs for the posted read. Its bytes join those in hand and
    // the next read is posted at once; a read that ran out of time stays posted.
    bool collectPostedRead(uint32_t timeoutMs);
    // Takes the posted read's result once its event is set.
    bool takePostedRead();
    // Cancels the posted read and waits until it is over: it must be, before its
    // buffer and event go or the handle closes.
    void abandonPostedRead();
    uint32_t inHandCount() const { return static_cast<uint32_t>(m_inHand.size() - m_inHandTaken); }

    UniqueHandle m_device;
    DWORD m_lastError = 0;
    UniqueHandle m_readEvent;
    OVERLAPPED m_readOverlapped{};
    bool m_readPosted = false;
    std::vector<uint8_t> m_readBuffer = std::vector<uint8_t>(kPieceSize);
    // What came and no read has taken yet, from m_inHandTaken on.
    std::vector<uint8_t> m_inHand;
    size_t m_inHandTaken = 0;
};

}  // namespace vrk
