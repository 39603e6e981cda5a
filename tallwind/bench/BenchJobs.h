// Writing and reading whole-page jobs for the job benchmarks: a memory sink the
// builder writes into, the SDK printer object's job stream, and a reader that
// delivers every image byte of a job into its planes, so a writer's output is
// checked before it is timed.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/TallwindLexaParser.h"
#include "tallwind/bench/PageBaseline.h"
#include "vrk/MemoryStreambuf.h"

namespace vrk::benchjobs {

inline constexpr size_t kSpoolPiece = 64 * 1024;

// Collects a stream into memory reserved up front, so a run measures the writer
// and not the growth of a string. It lends the writer no room, as a job file's
// stream (the SDK's LexantoBuilder) and the spooler's do not.
class MemorySink : public std::streambuf {
  public:
    explicit MemorySink(size_t capacity) : m_memory(capacity) {}
    void rewind() { m_used = 0; }
    size_t used() const { return m_used; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_memory.data()); }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const size_t n = static_cast<size_t>(count);
        if (m_used + n > m_memory.size()) return 0;
        std::memcpy(m_memory.data() + m_used, data, n);
        m_used += n;
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    std::vector<char> m_memory;
    size_t m_used = 0;
};

// One full page in one job; image is planar or interleaved as pixelFormat says.
// afterSend runs where the SDK's printer object sends what its job stream holds
// and empties it: after beginPage, the image and endJob.
template <typename AfterSend>
void writePageJob(TallwindLexantoJobBuilder& builder, uint32_t pixelFormat,
                  const std::vector<uint8_t>& image, AfterSend&& afterSend) {
    using benchbaseline::kPageHeight;
    using benchbaseline::kPageWidth;
    builder.setMarkingMedia(kMarkingMedia8x12Glossy);
    builder.setPaperType(kPaperType8Inch);
    builder.setPixelFormat(pixelFormat);
    builder.setImageSizePixels(kPageWidth, kPageHeight);
    builder.setCutList({12, kPageHeight - 12});
    builder.beginJob(TallwindLexantoJobBuilder::kJobPrint);
    builder.beginPage(kPageWidth, kPageHeight);
    afterSend();
    builder.sendImageBuffer(image.data(), image.size());
    afterSend();
    builder.endPage();
    builder.endJob();
    afterSend();
}

inline void writePageJob(TallwindLexantoJobBuilder& builder, uint32_t pixelFormat,
                         const std::vector<uint8_t>& image) {
    writePageJob(builder, pixelFormat, image, [] {});
}

// The SDK printer object's job stream, and what the object does with it after
// each builder call that sends: the bytes go to the printer (here into sent, when
// a check wants them) and the stream is emptied for the next call.
class SdkJobStream {
  public:
    SdkJobStream() : m_out(&m_buffer) {}
    std::ostream& out() { return m_out; }

    void writePage(TallwindLexantoJobBuilder& builder, uint32_t pixelFormat,
                   const std::vector<uint8_t>& image, std::vector<uint8_t>* sent = nullptr) {
        writePageJob(builder, pixelFormat, image, [&] {
            if (sent != nullptr) {
                sent->insert(sent->end(), m_buffer.data(), m_buffer.data() + m_buffer.size());
            }
            m_buffer.clear();
            m_out.clear();
        });
    }

  private:
    MemoryStreambuf m_buffer;
    std::ostream m_out;
};

inline int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a job in the spooler's 64 KiB pieces and copies every byte of its image
// data blocks, in stream order, into planes (decoding two hex digits a byte when
// hex is set). False when the job does not parse or holds more than planes takes.
inline bool readImagePlanes(const uint8_t* job, size_t size, std::vector<uint8_t>& planes, bool hex,
                            TallwindLexaParser& parser) {
    parser.reset();
    size_t filled = 0;
    bool inImage = false, overflow = false;
    int pendingNibble = -1;
    Error error;
    const uint64_t imageKind = lexaTag("Image   ");
    const uint64_t dataCommand = lexaTag("Data    ");
    const bool parsed = lexantotest::readInPieces(
        parser, job, size, [] { return kSpoolPiece; },
        [&](const lexantotest::Reported& reported) {
            inImage = reported.command == dataCommand && parser.currentDataKind() == imageKind;
        },
        [&](const uint8_t* data, size_t count) {
            if (!inImage) return;
            if (!hex) {
                if (filled + count > planes.size()) {
                    overflow = true;
                    return;
                }
                std::memcpy(planes.data() + filled, data, count);
                filled += count;
                return;
            }
            for (size_t i = 0; i < count; ++i) {
                const int v = hexValue(data[i]);
                if (pendingNibble < 0) {
                    pendingNibble = v;
                } else if (filled < planes.size()) {
                    planes[filled++] = static_cast<uint8_t>(pendingNibble << 4 | v);
                    pendingNibble = -1;
                } else {
                    overflow = true;
                }
            }
        },
        error);
    return parsed && !overflow && filled == planes.size();
}

// The planes the builder sends for an interleaved red-green-blue page: blue,
// green, red.
inline std::vector<uint8_t> planesOfInterleaved(const std::vector<uint8_t>& rgb) {
    const size_t plane = rgb.size() / 3;
    std::vector<uint8_t> planes(rgb.size());
    for (size_t i = 0; i < plane; ++i) {
        planes[i] = rgb[3 * i + 2];
        planes[plane + i] = rgb[3 * i + 1];
        planes[2 * plane + i] = rgb[3 * i];
    }
    return planes;
}

}  // namespace vrk::benchjobs
