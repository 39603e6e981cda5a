// The clock the printer task thread's long waits read: the system's tick count and
// Sleep in the program (task/TallwindDiagToolPrinterUtils), virtual time in tests,
// where a sleep moves the clock on at once. The same seam as the pages' rules
// have in their hosts (firmware::FlowHost's timers, PrintQueueHost::NowMs), for
// the waits that block a thread instead of waiting for a timer.
#pragma once

#include <cstdint>

class WaitClock {
  public:
    virtual ~WaitClock() = default;
    // Milliseconds on a counter that wraps as GetTickCount's does; waits compare
    // differences only.
    virtual uint32_t NowMs() = 0;
    virtual void SleepMs(uint32_t milliseconds) = 0;
};
