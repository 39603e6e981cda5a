// A job held printing on a simulated printer of the USB bus, for the tests of the
// SDK and of its clients that need a job printing at a given call, whatever the
// machine's pace: the printer's cover opens while the job prints, and the job reads
// printing until the cover is closed again.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "TWPM380.h"
#include "printer-sim/busdriver/tests/support/UsbBusPrinters.h"
#include "vrk/win/Owners.h"

namespace vrk::sdk::test {

// The condition GetPrinterStatus reports while the cover is open.
constexpr LONG kCoverOpenCondition = 0x0504;

// Starts a job and holds it printing: the printer `serial` opens its cover once
// `prints` prints of the next job to print are done, `startJob` starts the job, and
// the call returns once the printer, read through `reader`, reports the open cover,
// so the job held reads printing from then on. A failure says what the printer
// reported last. The guard only keeps a hold that never comes from hanging the
// test; no rule is timed by it.
template <class StartJob>
testing::AssertionResult startJobHeld(printersim::UsbBusPrinters& bus, const std::string& serial,
                                      IPrinter* reader, int prints, StartJob&& startJob) {
    constexpr ULONGLONG kHangGuardMs = 180000;
    if (!bus.control("fault " + serial + " cover-open while-printing " + std::to_string(prints)))
        return testing::AssertionFailure() << "the printer took no hold";
    startJob();
    HRESULT read = S_OK;
    LONG condition = 0;
    for (const ULONGLONG start = GetTickCount64();; Sleep(10)) {
        vrk::Variant status, reported;
        read = reader->GetPrinterStatus(status.get(), reported.get());
        condition = V_VT(reported.get()) == VT_I4 ? V_I4(reported.get()) : 0;
        if (read == S_OK && condition == kCoverOpenCondition) return testing::AssertionSuccess();
        if (GetTickCount64() - start > kHangGuardMs) break;
    }
    return testing::AssertionFailure()
           << "the job never came to its hold: the status read answered 0x" << std::hex << read
           << " with condition 0x" << condition;
}

// The cover closed again: the job held prints on.
inline bool releaseHeldJob(printersim::UsbBusPrinters& bus, const std::string& serial) {
    return bus.control("fault " + serial + " cover-open off");
}

}  // namespace vrk::sdk::test
