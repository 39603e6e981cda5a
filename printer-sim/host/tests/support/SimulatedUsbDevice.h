// A client of a printer-sim host's named pipes, shaped like the SDK's device
// access: the control pipe lists the plugged printers and their device ids and
// takes plug, unplug and fault commands; each printer's own pipe carries its
// bytes. Pulling a printer's pipe down is its removal. The host's own tests and
// the bus set-up of other tests use it; the SDK reaches the printers through the
// USB bus instead.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "sdk/usb/UsbDeviceAccess.h"
#include "vrk/win/Owners.h"

namespace printersim {

class SimulatedUsbDevice : public vrk::UsbDeviceAccess {
  public:
    // Same vendor and product ids for every simulated printer.
    static constexpr const char* kHardwareId = "USB\\VID_0D16&PID_0410";

    explicit SimulatedUsbDevice(std::string pipePrefix);
    ~SimulatedUsbDevice() override;
    SimulatedUsbDevice(const SimulatedUsbDevice&) = delete;
    SimulatedUsbDevice& operator=(const SimulatedUsbDevice&) = delete;

    bool enumerate(std::vector<vrk::UsbDeviceEntry>& devices) override;
    bool open(const std::string& devicePath) override;
    bool isOpen() const override { return m_pipe.valid(); }
    bool read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead, uint32_t timeoutMs) override;
    bool write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
               uint32_t timeoutMs) override;
    bool deviceId(std::string& id) override;
    void cancel() override;
    void close() override;
    uint32_t lastError() const override { return m_lastError; }

    // The device path a printer with this serial number is listed under.
    static std::string devicePathFor(const std::string& serial);
    // One control command; the host's answer lines without the final "OK".
    bool control(const std::string& command, std::vector<std::string>& lines);

  private:
    bool fail(DWORD error);
    // Reads into buffer, or writes data when buffer is null.
    bool transfer(uint8_t* buffer, const uint8_t* data, uint32_t length, uint32_t& count,
                  uint32_t timeoutMs);

    std::string m_prefix;
    vrk::UniqueHandle m_pipe;
    vrk::UniqueHandle m_event;
    std::string m_serial;
    std::map<std::string, std::string> m_deviceIds;  // by serial, from the last listing
    DWORD m_lastError = 0;
};

}  // namespace printersim
