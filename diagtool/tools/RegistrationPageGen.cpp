// Build step: draws the registration test page and writes it as the PNG file the
// program carries as a resource.
#include <cstdio>
#include <fstream>

#include "printer-sim/PngWriter.h"
#include "rules/RegistrationTestPage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: RegistrationPageGen <output.png>\n");
        return 2;
    }
    const std::vector<uint8_t> rgb = registration::RenderTestPage();
    const std::vector<uint8_t> png =
        printersim::encodeCompactPng(registration::kPageWidth, registration::kPageHeight, rgb);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
