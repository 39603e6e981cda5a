// The language monitor's check of a spooled job: any bytes must end in records or
// a reported error, never in a crash, an overrun, a hang or unbounded memory.
//
// The monitor walks the first buffer it collects, at least 64 KiB, so inputs that
// long are what matter. Long seeds alone are not enough: an input that reaches no
// line a shorter one does not would be dropped from the corpus for the shorter
// one, and the run would go on mutating a few kilobytes. Being as long as the
// monitor's buffer therefore counts as coverage of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tallwind/TallwindLexantoJobSettings.h"

namespace {

constexpr size_t kMonitorFirstBuffer = 64 * 1024;

[[gnu::noinline]] void walkedAsLongAsTheMonitor() {
    static volatile int walks;
    walks = walks + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= kMonitorFirstBuffer) walkedAsLongAsTheMonitor();
    TallwindLexantoJobSettings settings;
    settings.setJob(data, static_cast<uint32_t>(size), true);
    try {
        settings.walkJob();
    } catch (const vrk::Error& error) {
        if (error.errorID() != 1 || error.description() == nullptr) std::abort();
    }
    for (const TallwindLexantoSettings& record : settings.records()) {
        if (record.markingMediaName[64] != '\0' || record.cutList.size() > 36) std::abort();
        if (record.mediaCode > 4) std::abort();
        (void)TallwindLexantoJobSettings::checkMediaRules(record.mediaCode, 1);
    }
    return 0;
}
