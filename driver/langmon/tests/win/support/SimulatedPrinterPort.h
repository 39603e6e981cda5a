// The port below the language monitor in the spooler harness, with the simulated
// printer behind it: every write reaches the printer at once, its answers wait
// for the next reads.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/spooler/SpoolerHarness.h"
#include "printer-sim/SimulatedPrinter.h"

namespace langmontest {

class SimulatedPrinterPort : public spooler::PortDevice {
  public:
    explicit SimulatedPrinterPort(printersim::SimulatedPrinter& printer) : m_printer(printer) {}

    // Each read that finds nothing stands for a read time-out of this length on
    // the printer's clock (0: the printer's clock is the test's alone).
    void setReadWait(uint32_t milliseconds) { m_readWait = milliseconds; }

    // Runs after each write has reached the printer, on the writing thread and
    // outside the port's lock: the test may hold the writer there.
    void afterEachWrite(std::function<void()> action) { m_afterWrite = std::move(action); }

    BOOL write(const BYTE* bytes, DWORD count, DWORD& written) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_written.insert(m_written.end(), bytes, bytes + count);
            takeDueAnswers();
            const std::vector<uint8_t> answer = m_printer.receive({bytes, count});
            m_pending.insert(m_pending.end(), answer.begin(), answer.end());
            written = count;
        }
        if (m_afterWrite) m_afterWrite();
        return TRUE;
    }

    BOOL read(BYTE* buffer, DWORD size, DWORD& got) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pending.empty() && m_readWait != 0) {
            m_printer.advance(m_readWait);
            takeDueAnswers();
        }
        got = static_cast<DWORD>(std::min<size_t>(size, m_pending.size()));
        std::copy_n(m_pending.begin(), got, buffer);
        m_pending.erase(m_pending.begin(), m_pending.begin() + got);
        return TRUE;
    }

    // Command byte and data length of every QWP request written.
    std::vector<std::pair<uint8_t, uint32_t>> requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (size_t at = 0; at + 16 <= m_written.size();) {
            const uint8_t* h = &m_written[at];
            const uint32_t length = static_cast<uint32_t>(h[12]) << 24 |
                                    static_cast<uint32_t>(h[13]) << 16 |
                                    static_cast<uint32_t>(h[14]) << 8 | h[15];
            out.emplace_back(h[4], length);
            at += 16 + length;
        }
        return out;
    }

    size_t count(uint8_t command) {
        size_t n = 0;
        for (const auto& request : requests()) n += request.first == command;
        return n;
    }

  private:
    // Late answers whose time has come are on the line before anything new.
    void takeDueAnswers() {
        const std::vector<uint8_t> due = m_printer.takeDueAnswers();
        m_pending.insert(m_pending.end(), due.begin(), due.end());
    }

    std::mutex m_lock;
    std::function<void()> m_afterWrite;
    uint32_t m_readWait = 0;
    printersim::SimulatedPrinter& m_printer;
    std::vector<uint8_t> m_written;
    std::deque<uint8_t> m_pending;
};

}  // namespace langmontest
