// The preview file is named in an INI file anyone with access to the driver
// folder can edit.
#include <cstddef>
#include <cstdint>

#include "driver/ui/PreviewImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dib = qxui::LoadPreviewBitmap(data, size);
    if (!dib.empty() && dib.size() < qxui::kDibHeaderSize) __builtin_trap();
    return 0;
}
