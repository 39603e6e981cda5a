// The device access the SDK's USB stream works through: the Windows USB printers,
// and beside them the simulated printers of a printer-sim host when the
// environment names its pipe in M380_SIMULATED_USB_PIPE. Enumeration lists the
// devices of every backend; open goes to the backend that listed the path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/usb/UsbDeviceAccess.h"

namespace vrk {

class UsbDeviceSelector : public UsbDeviceAccess {
  public:
    static constexpr const char* kSimulatedPipeVariable = "M380_SIMULATED_USB_PIPE";

    UsbDeviceSelector() = default;
    // The Windows USB printers, and the simulated ones when the environment says so.
    static std::unique_ptr<UsbDeviceSelector> fromEnvironment();

    // announcesRemoval: the system sends device-change notices for its devices;
    // otherwise the window thread watches an open device's presence itself.
    void addBackend(std::unique_ptr<UsbDeviceAccess> backend, bool announcesRemoval);

    bool enumerate(std::vector<UsbDeviceEntry>& devices) override;
    bool open(const std::string& devicePath) override;
    bool isOpen() const override;
    bool read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead, uint32_t timeoutMs) override;
    bool write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
               uint32_t timeoutMs) override;
    bool deviceId(std::string& id) override;
    void cancel() override;
    void close() override;
    uint32_t lastError() const override;

    // The open device's removal is noticed only by looking for it.
    bool openDeviceNeedsWatching() const;
    // Whether the open device's backend still lists devicePath.
    bool stillPresent(const std::string& devicePath);

  private:
    struct Backend {
        std::unique_ptr<UsbDeviceAccess> access;
        bool announcesRemoval;
    };
    bool fail(uint32_t error);

    std::vector<Backend> m_backends;
    std::map<std::string, size_t> m_listedBy;  // device path -> backend, last enumeration
    Backend* m_current = nullptr;
    uint32_t m_lastError = 0;
};

}  // namespace vrk
