// The control interface of the simulated USB bus: the host program plugs and
// unplugs simulated printers through it. Shared by the driver and the user-mode
// tools, so it needs only the CTL_CODE macro and the basic Windows types.
#pragma once

// {6b1d9a37-3c2e-4f0b-9e51-7d4a2c8b1f60}
#define OSTREL_USB_BUS_CONTROL_GUID_INIT                   \
    {                                                      \
        0x6b1d9a37, 0x3c2e, 0x4f0b, {                      \
            0x9e, 0x51, 0x7d, 0x4a, 0x2c, 0x8b, 0x1f, 0x60 \
        }                                                  \
    }

#define OSTREL_USB_BUS_HARDWARE_ID L"Root\\OstrelUsbBus"

// Plugging and unplugging need a handle open for writing.
#define IOCTL_OSTREL_BUS_PLUG \
    CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#define IOCTL_OSTREL_BUS_UNPLUG \
    CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x802, METHOD_BUFFERED, FILE_WRITE_ACCESS)
// Before the driver's process is ended: every interface of the bus is disabled,
// so that the driver loaded next can enable them again.
#define IOCTL_OSTREL_BUS_RETIRE \
    CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)

enum { OstrelBusSerialChars = 64, OstrelBusPipeChars = 160, OstrelBusDeviceIdBytes = 512 };

// The only pipes a child may carry its bytes over: the simulator's own, whose
// names start with this (then letters, digits, '.', '-' and '_' only).
#define OSTREL_BUS_PIPE_PREFIX L"\\??\\pipe\\OstrelPrinterSim"

// A printer to plug. Strings are zero-terminated within their arrays. The child
// carries its bytes over pipeName, a kernel path such as
// "\??\pipe\OstrelPrinterSim.A1B2C3"; any other path is refused.
struct OstrelBusPlugRequest {
    unsigned short vendorId;
    unsigned short productId;
    wchar_t serial[OstrelBusSerialChars];
    wchar_t pipeName[OstrelBusPipeChars];
    char deviceId[OstrelBusDeviceIdBytes];
};

struct OstrelBusUnplugRequest {
    wchar_t serial[OstrelBusSerialChars];
};

// What a client writes reaches the host through a ring in memory the two share,
// not through the pipe: under Wine every byte on a pipe passes the wineserver,
// which then keeps the client's next write waiting. For each printer the host
// makes the section named as its pipe with OSTREL_BUS_RING_SUFFIX added (in
// BaseNamedObjects: "Global\" from user mode); the pipe then carries, host-bound,
// only the length of each run of bytes put in the ring (a little-endian ULONG, in
// order), and the answers the other way. Both sides start the ring afresh with
// each connection: the bus at its offset 0, the host with consumed at 0.
#define OSTREL_BUS_RING_SUFFIX L".in"
enum { OstrelBusRingHeaderBytes = 4096, OstrelBusRingBytes = 1 << 20 };
struct OstrelBusRingHeader {
    // Bytes the host took out of the ring since the connection began; only the
    // host writes it, and the bus never lets the ring hold more than it has room for.
    volatile long long consumed;
};
