// The printer's media and sensor readings as the status operations fill them and
// the status panel shows them.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// 786420 (65535 x 12) in either remaining count means unknown.
struct MediaStatus {
    uint16_t markingMedia;
    uint16_t paperType;
    uint32_t ribbonRemaining;
    uint32_t paperRemaining;
};

struct SensorStatus {
    uint8_t flags[9];
};
#pragma pack(pop)

static_assert(sizeof(MediaStatus) == 12 && sizeof(SensorStatus) == 9);

constexpr uint32_t kMediaRemainingUnknown = 786420;
