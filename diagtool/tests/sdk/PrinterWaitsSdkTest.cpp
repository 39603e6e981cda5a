// The wait after a reset as the program runs it, through the SDK
// against a simulated printer on the USB bus, with the operations' clock on
// virtual time: its sleeps move the clock on at once, after a short real pause
// that lets the printer's restart go on. The wait's every row is in
// tests/rules/PrinterWaitsTest.cpp; here the two failure ends a technician meets,
// with the texts the program shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "app/ErrorTexts.h"
#include "diagtool/tests/sdk/SdkPrinterFixture.h"
#include "rules/WaitClock.h"

namespace {

class VirtualClockWithRealPauses : public WaitClock {
  public:
    uint32_t NowMs() override { return m_now; }
    void SleepMs(uint32_t milliseconds) override {
        ::Sleep(std::min<uint32_t>(milliseconds, kRealPauseMs));
        m_now += milliseconds;
    }
    uint32_t Elapsed() const { return m_now - kStart; }

  private:
    static constexpr uint32_t kRealPauseMs = 100;
    static constexpr uint32_t kStart = 1000;
    std::atomic<uint32_t> m_now{kStart};
};

using PrinterWaitsSdkTest = SdkPrinterFixture;

// "A status 255 during the wait after a reset ends the wait at once with that
// error's text, not the time-out text": the printer restarts and comes back with
// its cover open.
TEST_F(PrinterWaitsSdkTest, AResetThatComesBackWithAnErrorEndsTheWaitWithThatErrorAtOnce) {
    Open();
    ASSERT_TRUE(bus->control("fault " + serial + " cover-open on"));
    VirtualClockWithRealPauses clock;
    utils->SetClock(clock);
    EXPECT_EQ(utils->ResetPrinter(result, false), 1);
    EXPECT_EQ(result.MessageKind, MSGKIND_ERROR);
    // 0x0504, the open cover, as the printer reports it.
    EXPECT_EQ(std::wstring(result.text),
              std::wstring(FormatErrorText(static_cast<HRESULT>(0x80040504))));
    EXPECT_LT(clock.Elapsed(), 180000u) << "ended by the time-out, not by the printer's error";
    EXPECT_TRUE(bus->control("fault " + serial + " cover-open off"));
}

// "A printer whose name is no longer listed ends in the 180000 ms time-out": the
// cable is pulled while the printer restarts.
TEST_F(PrinterWaitsSdkTest, AResetAfterWhichThePrinterNeverComesBackTimesOut) {
    Open();
    std::atomic<bool> unplugged{false};
    std::thread technician([&] {
        if (!WaitUntilUnlisted(serial)) return;
        unplugged = bus->unplug(serial);
    });
    VirtualClockWithRealPauses clock;
    utils->SetClock(clock);
    const int waited = utils->ResetPrinter(result, false);
    technician.join();
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(result.MessageKind, MSGKIND_ERROR);
    EXPECT_EQ(std::wstring(result.text), L"ERROR: Timeout waiting for response.");
    EXPECT_GT(clock.Elapsed(), 180000u);
}

}  // namespace
