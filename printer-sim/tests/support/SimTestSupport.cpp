/*
 * Connects a simulated printer to a loopback stream and supplies the test data and decoders the
 * tests compare with. testImage makes colour planes, buildJob wraps them into a print job, and
 * planesToRgb turns the same planes into the pixel order that decodeStoredPng returns, so that
 * input and printed file can be compared directly. The PNG functions return an empty optional on
 * failure without saying which check failed.
 */
#include "printer-sim/tests/support/SimTestSupport.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "printer-sim/PngWriter.h"
#include "tallwind/TallwindLexaJobBldr.h"

namespace printersim {

// The responder keeps a reference to the printer, so the printer must outlive any write to the
// stream.
void attach(SimulatedPrinter& printer, vrk::LoopbackStream& stream) {
    stream.setResponder([&printer](std::span<const uint8_t> written, vrk::LoopbackStream& s) {
        // Late answers whose time has come are on the line before anything new.
        s.queueInput(printer.takeDueAnswers());
        const std::vector<uint8_t> answer = printer.receive(written);
        s.queueInput(answer);
    });
}

namespace {

uint32_t big32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// Reads just 8-bit RGB with uncompressed deflate blocks and unfiltered rows; any other PNG is
// refused, even a valid one.
std::optional<DecodedPng> decodeStoredPng(std::span<const uint8_t> png) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return {};
    DecodedPng out;
    std::vector<uint8_t> idat;
    size_t at = 8;
    bool ended = false;
    while (!ended && at + 12 <= png.size()) {
        const uint32_t length = big32(&png[at]);
        // The 12 bytes are length, type and checksum. The loop condition guarantees they are
        // there, so the subtraction cannot wrap.
        if (length > png.size() - at - 12) return {};
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const auto body = png.subspan(at + 8, length);
        // The checksum covers the type and the body but not the length field.
        if (crc32(png.subspan(at + 4, length + 4)) != big32(&png[at + 8 + length])) return {};
        if (type == "IHDR") {
            if (length != 13 || body[8] != 8 || body[9] != 2) return {};
            out.width = big32(&body[0]);
            out.height = big32(&body[4]);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body.begin(), body.end());
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || idat.size() < 6 || idat[0] != 0x78) return {};

    std::vector<uint8_t> raw;
    size_t p = 2;
    bool last = false;
    while (!last) {
        if (p + 5 > idat.size() || (idat[p] & 0x06) != 0) return {};  // stored blocks only
        last = idat[p] & 1;
        // Block lengths are little-endian, unlike the other numbers here, and are followed by
        // their complement as a check.
        const size_t n = idat[p + 1] | idat[p + 2] << 8;
        if ((n ^ 0xFFFF) != static_cast<size_t>(idat[p + 3] | idat[p + 4] << 8)) return {};
        p += 5;
        if (p + n > idat.size()) return {};
        raw.insert(raw.end(), idat.begin() + p, idat.begin() + p + n);
        p += n;
    }
    if (p + 4 > idat.size() || big32(&idat[p]) != adler32(raw)) return {};

    const size_t row = static_cast<size_t>(out.width) * 3;
    // Each row has a filter byte in front: a 37x23 image needs (111 + 1) * 23 = 2576 bytes.
    if (raw.size() != (row + 1) * out.height) return {};
    for (uint32_t y = 0; y < out.height; ++y) {
        if (raw[y * (row + 1)] != 0) return {};
        const auto first = raw.begin() + y * (row + 1) + 1;
        out.rgb.insert(out.rgb.end(), first, first + row);
    }
    return out;
}

std::optional<DecodedPng> readStoredPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    return decodeStoredPng(bytes);
}

// A file still being written fails to decode and is simply tried again, until kHangGuardMs of
// sleeping is used up.
std::optional<DecodedPng> waitForStoredPng(const std::string& path) {
    std::optional<DecodedPng> png = readStoredPng(path);
    for (uint32_t waited = 0; waited < kHangGuardMs && !png; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        png = readStoredPng(path);
    }
    return png;
}

// The planes follow different formulas, so swapped colours show up. Values wrap at 256: pixel 100
// has blue 300 - 256 = 44, green 501 - 256 = 245 and red 155.
Bytes testImage(uint32_t width, uint32_t height) {
    const size_t n = static_cast<size_t>(width) * height;
    Bytes blue(n), green(n), red(n);
    for (size_t i = 0; i < n; ++i) {
        blue[i] = static_cast<uint8_t>(i * 3);
        green[i] = static_cast<uint8_t>(i * 5 + 1);
        red[i] = static_cast<uint8_t>(255 - i);
    }
    Bytes planes;
    planes.reserve(n * 3);
    for (const Bytes* plane : {&blue, &green, &red})
        planes.insert(planes.end(), plane->begin(), plane->end());
    return planes;
}

Bytes planesToRgb(const Bytes& bgrPlanar) {
    const size_t n = bgrPlanar.size() / 3;
    Bytes rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        // With four pixels, pixel 0 takes its red from byte 8, green from 4 and blue from 0.
        rgb[3 * i] = bgrPlanar[2 * n + i];
        rgb[3 * i + 1] = bgrPlanar[n + i];
        rgb[3 * i + 2] = bgrPlanar[i];
    }
    return rgb;
}

Bytes buildJob(uint32_t width, uint32_t height, const Bytes& bgrPlanar, const JobOptions& options) {
    std::ostringstream out(std::ios::binary);
    vrk::TallwindLexantoJobBuilder builder(out);
    builder.setImageSizePixels(width, height);
    builder.setImageOffsetPixels(options.offsetX, options.offsetY);
    builder.setMarkingMedia(options.markingMedia);
    builder.setPrintCopies(options.copies);
    builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
    // A page dimension of 0 means the image's own.
    builder.beginPage(options.pageWidth ? options.pageWidth : width,
                      options.pageHeight ? options.pageHeight : height);
    builder.sendImageBuffer(bgrPlanar.data(), bgrPlanar.size());
    builder.endPage();
    builder.endJob();
    const std::string text = out.str();
    return Bytes(text.begin(), text.end());
}

}  // namespace printersim
