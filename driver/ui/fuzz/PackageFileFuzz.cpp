// Custom package files come from wherever the user browses to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/ui/PackageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.resize(size + 2, '\0');
    qxrender::OemHole holes[qxrender::kMaxCustomHoles];
    int16_t count = 0;
    if (qxui::ParsePackageFile(text.data(), size, &count, holes) == 0 &&
        (count < 0 || count > qxrender::kMaxCustomHoles)) {
        __builtin_trap();
    }
    return 0;
}
