/*
 * Connects to a printer-sim host over named pipes and offers its printers as USB devices. A
 * listing over the control pipe fills m_deviceIds, which tells open whether a missing or busy pipe
 * is worth waiting for and gives deviceId its answer. Reads and writes both pass through transfer,
 * which puts a time limit on overlapped I/O and closes the device when it fails. Transfers share
 * one event, so they must run one at a time.
 */
#include "printer-sim/host/tests/support/SimulatedUsbDevice.h"

#include <algorithm>

#include "printer-sim/host/ControlPipe.h"

namespace printersim {

namespace {

// The interface class GUID the real driver's device paths end with.
constexpr const char* kUsbPrintGuid = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
// A path is this start, the serial, a '#' and the GUID. The GUID has no '#', so open finds the
// serial's end at the last one.
constexpr const char* kPathStart = "\\\\?\\simusb#vid_0d16&pid_0410#";

}  // namespace

// The event is manual-reset: it stays signalled after a transfer until the next one resets it.
SimulatedUsbDevice::SimulatedUsbDevice(std::string pipePrefix)
    : m_prefix(std::move(pipePrefix)), m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SimulatedUsbDevice::~SimulatedUsbDevice() {
    close();
}

std::string SimulatedUsbDevice::devicePathFor(const std::string& serial) {
    return kPathStart + serial + "#" + kUsbPrintGuid;
}

// Returns false so that callers can report and leave in one statement.
bool SimulatedUsbDevice::fail(DWORD error) {
    m_lastError = error;
    SetLastError(error);
    return false;
}

bool SimulatedUsbDevice::control(const std::string& command, std::vector<std::string>& lines) {
    lines.clear();
    std::string answer;
    const DWORD error = exchangeControlCommand(m_prefix, command, answer);
    if (error != ERROR_SUCCESS) return fail(error);
    // An answer that does not end in "OK" becomes an error code and its text is dropped. This
    // check also gives the loop below the line it stops at.
    if (lastAnswerLine(answer) != "OK") return fail(ERROR_INVALID_PARAMETER);
    size_t at = 0;
    while (true) {
        const size_t end = answer.find('\n', at);
        const std::string line = answer.substr(at, end - at);
        if (line == "OK") break;
        lines.push_back(line);
        at = end + 1;
    }
    return true;
}

bool SimulatedUsbDevice::enumerate(std::vector<vrk::UsbDeviceEntry>& devices) {
    devices.clear();
    std::vector<std::string> lines;
    if (!control("list", lines)) return false;
    // Cleared after the command has succeeded, so a failed listing keeps the serials known before.
    m_deviceIds.clear();
    for (const std::string& line : lines) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string serial = line.substr(0, tab);
        m_deviceIds[serial] = line.substr(tab + 1);
        devices.push_back({devicePathFor(serial), kHardwareId, "Simulated USB port " + serial});
    }
    // An empty listing counts as a failure, told apart by its error code.
    if (devices.empty()) return fail(ERROR_NO_MORE_ITEMS);
    return true;
}

bool SimulatedUsbDevice::open(const std::string& devicePath) {
    close();
    const size_t start = std::string(kPathStart).size();
    const size_t end = devicePath.rfind('#');
    // The last test refuses an empty serial and a path that stops at the start text, whose last
    // '#' lies before the serial.
    if (devicePath.rfind(kPathStart, 0) != 0 || end == std::string::npos || end <= start)
        return fail(ERROR_FILE_NOT_FOUND);
    const std::string serial = devicePath.substr(start, end - start);
    const std::string name = "\\\\.\\pipe\\" + m_prefix + "." + serial;
    // A listed printer whose previous connection has just ended needs a moment
    // before its pipe takes the next client.
    const bool listed = m_deviceIds.count(serial) != 0;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        m_pipe.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (m_pipe.valid()) break;
        const DWORD error = GetLastError();
        // An unlisted printer fails at once; a listed one is retried only while its pipe is busy
        // or absent.
        if (!listed || (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND))
            return fail(error);
        // The wait returns immediately when the pipe does not exist, so the sleep keeps the loop
        // from spinning.
        if (!WaitNamedPipeA(name.c_str(), 20)) Sleep(20);
    }
    if (!m_pipe.valid()) return fail(ERROR_FILE_NOT_FOUND);
    m_serial = serial;
    m_lastError = 0;
    return true;
}

bool SimulatedUsbDevice::transfer(uint8_t* buffer, const uint8_t* data, uint32_t length,
                                  uint32_t& count, uint32_t timeoutMs) {
    const bool reading = buffer != nullptr;
    count = 0;
    if (!m_pipe.valid()) return fail(ERROR_GEN_FAILURE);
    // Must come before the I/O, since a read that moves no bytes is treated as a lost connection
    // below.
    if (length == 0) return true;
    ResetEvent(m_event.get());
    OVERLAPPED ov{};
    ov.hEvent = m_event.get();
    DWORD moved = 0;
    const BOOL done = reading ? ReadFile(m_pipe.get(), buffer, length, &moved, &ov)
                              : WriteFile(m_pipe.get(), data, length, &moved, &ov);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(m_event.get(), timeoutMs) == WAIT_OBJECT_0) {
            error = GetOverlappedResult(m_pipe.get(), &ov, &moved, FALSE) ? ERROR_SUCCESS
                                                                          : GetLastError();
        } else {
            CancelIo(m_pipe.get());
            // Waits until the cancelled request has really ended: until then the system may still
            // write to ov and the caller's buffer. Bytes that arrive in this moment are dropped.
            GetOverlappedResult(m_pipe.get(), &ov, &moved, TRUE);
            error = ERROR_TIMEOUT;
        }
    }
    if (error == ERROR_SUCCESS && moved == 0 && reading) error = ERROR_GEN_FAILURE;
    if (error != ERROR_SUCCESS) {
        // A failed transfer closes the device, as on the real driver.
        close();
        // Set after closing, so that the calls made there cannot replace the error code.
        return fail(error == ERROR_OPERATION_ABORTED ? ERROR_OPERATION_ABORTED : error);
    }
    count = moved;
    return true;
}

bool SimulatedUsbDevice::read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                              uint32_t timeoutMs) {
    // A null buffer would make transfer take the call for a write.
    if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    return transfer(buffer, nullptr, length, bytesRead, timeoutMs);
}

bool SimulatedUsbDevice::write(const uint8_t* data, uint32_t length, uint32_t& bytesWritten,
                               uint32_t timeoutMs) {
    // The time limit applies to a single piece: 5016 bytes go as 4096 and 920, given full writes.
    // After a failure the count still holds what went out before it.
    bytesWritten = 0;
    while (bytesWritten < length) {
        uint32_t piece = 0;
        if (!transfer(nullptr, data + bytesWritten, std::min<uint32_t>(4096, length - bytesWritten),
                      piece, timeoutMs))
            return false;
        if (piece == 0) return fail(ERROR_GEN_FAILURE);
        bytesWritten += piece;
    }
    return true;
}

bool SimulatedUsbDevice::deviceId(std::string& id) {
    id.clear();
    if (!m_pipe.valid()) return fail(ERROR_GEN_FAILURE);
    auto it = m_deviceIds.find(m_serial);
    if (it == m_deviceIds.end()) {
        std::vector<vrk::UsbDeviceEntry> devices;
        enumerate(devices);
        // Looked up again because the listing rebuilds the map and invalidates the iterator. Its
        // result is not needed, as this search decides.
        it = m_deviceIds.find(m_serial);
        if (it == m_deviceIds.end()) return fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    id = it->second;
    return true;
}

void SimulatedUsbDevice::cancel() {
    // Reaches requests issued by other threads too, unlike the CancelIo in close. The interrupted
    // transfer then fails and closes the device.
    if (m_pipe.valid()) CancelIoEx(m_pipe.get(), nullptr);
}

// Keeps m_deviceIds, so a printer can be reopened without a new listing.
void SimulatedUsbDevice::close() {
    if (!m_pipe.valid()) return;
    CancelIo(m_pipe.get());
    m_pipe.reset();
    m_serial.clear();
}

}  // namespace printersim
