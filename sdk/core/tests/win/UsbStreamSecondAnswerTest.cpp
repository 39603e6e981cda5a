// The printer's QWP client over the SDK's own USB stream, its window thread and
// the Windows device access, with the test playing the printer at the far end of
// a pipe: whatever the printer sends after an answer, however late, as long as
// it came before the next request went out, never becomes a later call's answer.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/usb/win/Win32UsbDevice.h"
#include "sdk/usb/win/WinUSBStream.h"
#include "tallwind/QWPTallwind.h"
#include "vrk/win/Owners.h"

namespace vrk {
namespace {

using Bytes = std::vector<uint8_t>;

// The Windows device access, listing one pipe as its only printer.
class PipeUsbDevice : public Win32UsbDevice {
  public:
    explicit PipeUsbDevice(std::string path) : m_path(std::move(path)) {}
    bool enumerate(std::vector<UsbDeviceEntry>& devices) override {
        devices = {{m_path, "USB\\VID_0D16&PID_0410", "pipe"}};
        return true;
    }

  private:
    std::string m_path;
};

uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void putBigEndian32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Answers each request in order; a free-buffer request gets a number of its own,
// so a value handed out shows which request it answered. Its first answer it
// sends as the case says.
class PipePrinter {
  public:
    enum class First {
        kCopyInTheSameTransfer,  // answer and copy in one write
        kCopyLater,              // the copy as a write of its own, copyDelayMs later
        kLate,                   // the answer only once the test says the client gave up
    };

    PipePrinter(const std::string& path, First first, DWORD copyDelayMs)
        : m_first(first), m_copyDelayMs(copyDelayMs) {
        m_pipe.reset(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                      1 << 16, 0, nullptr));
        m_firstSent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_clientGaveUp.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_thread = std::thread([this] { serve(); });
    }
    ~PipePrinter() {
        SetEvent(m_clientGaveUp.get());
        // The client's close ends the serving thread's read.
        if (m_thread.joinable()) m_thread.join();
    }
    bool valid() const { return m_pipe.valid(); }
    uint32_t lastAnswered() const { return m_lastAnswered.load(); }
    // Set once everything the first request brings has been sent.
    HANDLE firstSent() const { return m_firstSent.get(); }
    void clientGaveUp() { SetEvent(m_clientGaveUp.get()); }

  private:
    bool readExactly(uint8_t* into, DWORD count) {
        while (count > 0) {
            DWORD got = 0;
            if (!ReadFile(m_pipe.get(), into, count, &got, nullptr) || got == 0) return false;
            into += got;
            count -= got;
        }
        return true;
    }
    bool send(const Bytes& bytes) {
        DWORD put = 0;
        return WriteFile(m_pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                         nullptr) &&
               put == bytes.size();
    }
    void serve() {
        if (!ConnectNamedPipe(m_pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        uint32_t requests = 0;
        for (;;) {
            uint8_t header[16];
            if (!readExactly(header, sizeof header)) return;
            Bytes data(bigEndian32(header + 12));
            if (!data.empty() && !readExactly(data.data(), static_cast<DWORD>(data.size()))) return;
            Bytes answer(header, header + 8);
            answer.resize(16, 0);
            Bytes value;
            if (header[4] == kQwpCmdGetInputBufferSize) {
                m_lastAnswered = 0x7000 + requests;
                putBigEndian32(value, m_lastAnswered);
            }
            putBigEndian32(answer, static_cast<uint32_t>(value.size()));
            answer.insert(answer.end(), value.begin(), value.end());
            if (requests++ != 0) {
                if (!send(answer)) return;
                continue;
            }
            switch (m_first) {
                case First::kCopyInTheSameTransfer: {
                    Bytes twice = answer;
                    twice.insert(twice.end(), answer.begin(), answer.end());
                    if (!send(twice)) return;
                    break;
                }
                case First::kCopyLater:
                    if (!send(answer)) return;
                    Sleep(m_copyDelayMs);
                    if (!send(answer)) return;
                    break;
                case First::kLate:
                    WaitForSingleObject(m_clientGaveUp.get(), INFINITE);
                    if (!send(answer)) return;
                    break;
            }
            SetEvent(m_firstSent.get());
        }
    }

    First m_first;
    DWORD m_copyDelayMs;
    UniqueHandle m_pipe;
    UniqueHandle m_firstSent;
    UniqueHandle m_clientGaveUp;
    std::atomic<uint32_t> m_lastAnswered{0};
    std::thread m_thread;
};

std::string newPipeName() {
    static std::atomic<int> count{0};
    return "\\\\.\\pipe\\vrk-usbstream-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(count++);
}

TEST(UsbStreamSecondAnswer, WhatThePrinterSendsBeforeTheNextRequestIsNeverItsAnswer) {
    using First = PipePrinter::First;
    const struct {
        const char* what;
        First first;
        DWORD copyDelayMs;
    } cases[] = {
        {"the copy in the answer's own transfer", First::kCopyInTheSameTransfer, 0},
        {"the copy 1 ms later", First::kCopyLater, 1},
        {"the copy 5 ms later", First::kCopyLater, 5},
        {"the copy 50 ms later", First::kCopyLater, 50},
        {"the answer after the client gave up on it", First::kLate, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = newPipeName();
        PipePrinter printer(path, c.first, c.copyDelayMs);
        ASSERT_TRUE(printer.valid());
        TallwindWinUSBStream stream(std::make_unique<PipeUsbDevice>(path));
        std::vector<std::string> devices;
        stream.enumerateDevices(devices);
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_TRUE(stream.open(devices[0]));
        if (c.first == First::kLate) stream.setReadTimeout(200);
        QWPTallwind qwp(stream);

        int failed = 0;
        for (int call = 0; call < 20; ++call) {
            QwpStatusRecord record{};
            Error error;
            uint32_t room = 0;
            qwp.getInputBufferSize(room, record, error);
            if (error.isOK()) {
                EXPECT_EQ(room, printer.lastAnswered()) << "call " << call;
            } else {
                ++failed;
            }
            if (call == 0) {
                if (c.first == First::kLate) printer.clientGaveUp();
                // Everything the printer sent has come in before the next request
                // goes out: the device's read is always posted, so it is in hand.
                ASSERT_EQ(WaitForSingleObject(printer.firstSent(), 60000), WAIT_OBJECT_0);
                for (int waited = 0; waited < 10000 && stream.rdbuf()->in_avail() <= 0; ++waited)
                    Sleep(1);
            }
        }
        EXPECT_LE(failed, 1);
        stream.close();
    }
}

}  // namespace
}  // namespace vrk
