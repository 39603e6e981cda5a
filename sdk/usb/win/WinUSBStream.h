// The SDK's device stream over a USB printer: a DeviceIOStream whose bytes move
// through a USBPrinterWnd, so every transfer runs on the window thread that also
// watches the printer's removal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/usb/UsbDeviceAccess.h"
#include "sdk/usb/win/USBPrinterWnd.h"
#include "vrk/DeviceIOStream.h"
#include "vrk/DeviceStreambuf.h"

namespace vrk {

class WinUSBStreambuf : public DeviceStreambuf {
  public:
    static constexpr size_t kDefaultBufferSize = 512;

    WinUSBStreambuf(USBPrinterWnd& device, size_t bufferSize = kDefaultBufferSize);
    ~WinUSBStreambuf() override;

    bool readDevice(uint8_t* buffer, uint32_t length, uint32_t& count) override;
    bool writeDevice(const uint8_t* data, uint32_t length, uint32_t& count) override;

  protected:
    // What the device's posted read brought: the QWP client looks here, without
    // waiting, for a second answer behind the one it took.
    std::streamsize showmanyc() override;

  private:
    USBPrinterWnd& m_device;
};

class WinUSBStream : public DeviceIOStream {
  public:
    // The stream reads and writes through buffer, which must outlive it; device
    // is the access below the window (the Windows USB printers when null).
    explicit WinUSBStream(std::streambuf* buffer,
                          std::unique_ptr<UsbDeviceAccess> device = nullptr);
    ~WinUSBStream() override;

    std::string name() const override;
    void setReadTimeout(uint32_t milliseconds) override;
    void setWriteTimeout(uint32_t milliseconds) override;
    void enumerateDevices(std::vector<std::string>& devices) override;
    bool isOpen() override;
    bool open(const std::string& deviceName) override;
    uint32_t productId() override;
    uint32_t vendorId() override;
    std::string manufacturer() override;
    std::string model() override;
    std::string deviceId() override;
    std::string serialNumber() override;
    bool isNetworkDevice() override { return false; }
    void close() override;

    USBPrinterWnd& usbWindow() { return m_window; }

  private:
    USBPrinterWnd m_window;
    std::vector<UsbDeviceEntry> m_deviceRecords;
    size_t m_selectedDevice = 0;
};

class TallwindWinUSBStreambuf : public WinUSBStreambuf {
  public:
    using WinUSBStreambuf::WinUSBStreambuf;
};

class TallwindWinUSBStream : public WinUSBStream {
  public:
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    explicit TallwindWinUSBStream(std::unique_ptr<UsbDeviceAccess> device = nullptr);
    ~TallwindWinUSBStream() override;

  private:
    TallwindWinUSBStreambuf m_buffer;
};

}  // namespace vrk
