// The language monitor's check of a spooled job: any bytes must end in records or
// a reported error, never in a crash, an overrun, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tallwind/TallwindLexantoJobSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
