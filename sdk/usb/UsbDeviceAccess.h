// The narrow device access below the SDK's USB stream: list the printers present,
// open one by its device path, move bytes with time-outs, read its IEEE 1284
// device id, cancel, close. The product's implementation talks to the Windows USB
// printing driver (Win32UsbDevice); tests may put a device of their own beneath
// the window thread.
//
// Results follow Win32: false with the error code in lastError() (ERROR_GEN_FAILURE
// for a closed device, ERROR_TIMEOUT for a wait that ran out, otherwise the error
// of the failing call). A failed transfer leaves the device closed, as a failed
// transfer on the real driver does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrk {

struct UsbDeviceEntry {
    std::string devicePath;   // opens the device; the SDK's device name
    std::string hardwareId;   // holds "VID_" and "PID_"
    std::string description;  // location, friendly name or device description
};

class UsbDeviceAccess {
  public:
    virtual ~UsbDeviceAccess() = default;

    // The printers present now. False, with the list empty, when there are none.
    virtual bool enumerate(std::vector<UsbDeviceEntry>& devices) = 0;
    virtual bool open(const std::string& devicePath) = 0;
    virtual bool isOpen() const = 0;
    // Waits up to timeoutMs; a read returns what one transfer brought.
    virtual bool read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                      uint32_t timeoutMs) = 0;
    // Bytes the printer has sent that no read has taken yet, as far as that is
    // known without waiting: a device that reads only when asked knows of none.
    virtual uint32_t bytesInHand() { return 0; }
    virtual bool write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
                       uint32_t timeoutMs) = 0;
    // The IEEE 1284 device id of the open device ("MFG:...;MDL:...;SN:...;").
    virtual bool deviceId(std::string& id) = 0;
    // Ends a read or write pending on another thread; it then fails.
    virtual void cancel() = 0;
    virtual void close() = 0;
    virtual uint32_t lastError() const = 0;
};

}  // namespace vrk
