// A printer that answers a request with a status of retry severity (Busy: "a
// previous QWP command is in process"; input buffer full) has not carried the
// request out and asks to be asked again later. Such an answer is no outcome:
// neither a request taken nor one refused for good, and a status read so answered
// tells nothing. Whoever asks the printer something it must know (whether a job
// was closed, whether one is open) or sends a request it must see carried out (a
// cancel) asks again after the printer's wait, for as long as the caller's
// patience lasts.
#pragma once

#include <cstdint>

#include "lexanto/QWPBase.h"
#include "vrk/Error.h"

namespace vrk {

// The printer's refusal while a command of its own is still in process.
constexpr uint32_t kQwpStatusBusy = 0x0501;

// The printer's own status with retry severity, and Busy whatever severity came
// with it; the client's codes (no answer, a damaged one: 0x8000 and up) never are.
inline bool isRetryRefusal(uint32_t errorID, uint32_t severity) {
    if (errorID == 0 || errorID >= 0x8000) return false;
    return errorID == kQwpStatusBusy || severity == Error::kSevRetry;
}

inline bool isRetryRefusal(const Error& error) {
    return error.isError() && isRetryRefusal(error.errorID(), error.severity());
}

struct RetryRefusalPatience {
    uint32_t waitMillis;   // between a refusal and the next asking
    uint32_t maxRefusals;  // in a row; the last one then stands as the answer
};

// Runs ask(error), one exchange that fills its sink, until its answer is not a
// retry refusal, calling wait(milliseconds) between two askings; the sink holds
// the last answer's outcome.
template <class Ask, class Wait>
void askPastRetryRefusals(Ask&& ask, Wait&& wait, const RetryRefusalPatience& patience,
                          Error& error) {
    for (uint32_t refusals = 1;; ++refusals) {
        ask(error);
        if (!isRetryRefusal(error) || refusals >= patience.maxRefusals) return;
        wait(patience.waitMillis);
    }
}

}  // namespace vrk
