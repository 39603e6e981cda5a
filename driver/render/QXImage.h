// A picture held in memory: the page being rendered, its package layout, the
// turned page and the two-up sheet. Its canvas is sized and whitened once and
// outlives the jobs drawn into it, so it serves both as a plain pixel buffer and as
// the target of the in-memory printer.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/render/CVirtualPrtr.h"
#include "driver/render/ColorAdjust.h"

namespace qxrender {

enum ImageFormatCode : uint32_t {
    kImageInterleavedA = 1,
    kImagePlanarA = 2,
    kImageInterleavedB = 3,
    kImagePlanarB = 4,
};

struct ImageFormat {
    uint32_t code = kImageInterleavedA;
    uint32_t bitsPerPixel = 24;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Pixel format of an image format code; false for a code outside 1 to 4.
bool PixelFormatOfCode(uint32_t code, uint32_t& pixelFormat);

class QXImage : public CVirtualPrtr {
  public:
    enum CopyResult : uint32_t { kCopied = 0, kOffsetOutside = 3, kLengthTooLong = 4 };

    // White, or with the canvas unfilled for a caller that draws every byte of
    // it before any is read.
    explicit QXImage(const ImageFormat& format, bool white = true);
    ~QXImage() override;

    // The canvas survives endJob: only the held page is dropped.
    void clearBuffers() override;

    uint32_t copyAt(uint32_t offset, uint32_t length, const uint8_t* source);

    // Ready for another page of the same format, as if new but for its pixels: a
    // page image lives on from page to page, since making and whitening one costs
    // as much as drawing it.
    void reuse();
    void whiten();
    // Whitens the canvas from the write offset on, and the rest of the current row
    // from column bytes on: what bands did not reach.
    void whitenRowRest(uint32_t rowBytesWritten, uint32_t rowBytes);
    // Also moves the write offset to the end: the canvas is complete.
    void whitenFromWriteOffset();
    void markComplete() { m_writeOffset = static_cast<uint32_t>(m_canvas.size()); }

    const ImageFormat& format() const { return m_format; }
    uint32_t width() const { return m_format.width; }
    uint32_t height() const { return m_format.height; }
    uint32_t writeOffset() const { return m_writeOffset; }
    void advanceWriteOffset(uint32_t bytes) { m_writeOffset += bytes; }
    uint32_t copies() const { return m_copies; }
    void setCopies(uint32_t copies) { m_copies = copies; }

  protected:
    void doStartJob() override;
    void doEndJob() override;

  private:
    ImageFormat m_format;
    uint32_t m_writeOffset = 0;
    uint32_t m_copies = 0;
};

struct PlacementRect {
    uint16_t x = 0, y = 0, width = 0, height = 0;
};

enum TransformFlags : uint8_t { kTransform = 1, kNoCrop = 4 };

struct TransformRequest {
    uint8_t flags = 0;
    std::vector<PlacementRect> rects;
};

enum TransformResult : uint32_t { kTransformDone = 0, kTransformRefused = 1, kNoRectangle = 5 };

// The three colour planes the job builder sends, third byte of each pixel first.
void SplitPlanes(const QXImage& image, std::vector<uint8_t>& output);

// A page held as the job takes it: the three planes SplitPlanes gives (third
// byte of each pixel first), filled straight from the rows of the bands, as they
// are or turned clockwise. The page is `rows` rows of `width` three-byte pixels;
// turned, its planes are `rows` wide and `width` high.
class PlanesFromRows {
  public:
    void setPage(uint32_t width, uint32_t rows, bool turned) {
        m_width = width;
        m_rows = rows;
        m_turned = turned;
    }

    // Rows [firstRow, firstRow + count) of the page, each from its own pointer,
    // colour-adjusted on their way in when an adjustment is given (the rows stay
    // as they are). Puts of rows or columns of their own may run on several
    // threads at once.
    void put(const uint8_t* const* rows, uint32_t count, uint32_t firstRow, uint8_t* planes,
             const ColorAdjustment* adjustment = nullptr) {
        putColumns(rows, count, firstRow, 0, m_width, planes, adjustment);
    }
    // The same for the page's columns [firstColumn, endColumn) of those rows only.
    void putColumns(const uint8_t* const* rows, uint32_t count, uint32_t firstRow,
                    uint32_t firstColumn, uint32_t endColumn, uint8_t* planes,
                    const ColorAdjustment* adjustment = nullptr);
    // Rows [firstRow, rows) white: what no band reached.
    void whitenFrom(uint32_t firstRow, uint8_t* planes) const;

  private:
    uint32_t m_width = 0, m_rows = 0;
    bool m_turned = false;
};

// Whether the request is a plain quarter turn of the whole source onto the whole
// destination (no crop, no scale, no move, both interleaved three-byte images):
// TransformImage then writes every destination pixel straight from the source.
bool IsPlainTurn(const TransformRequest& request, const QXImage& source,
                 const QXImage& destination);

// The source turned a quarter clockwise into the destination (its first row
// becomes the rightmost column), a square one as well; false, with nothing
// drawn, unless both are whole interleaved three-byte images of turned sizes.
bool TurnQuarterClockwise(const QXImage& source, QXImage& destination);

// Draws the source into every rectangle of the request on the destination.
uint32_t TransformImage(const TransformRequest& request, QXImage& source, QXImage& destination);

// What TransformImage would leave on a white interleaved three-byte canvas of
// width x height, handed to the sink row by row instead of drawn, with printer
// (any image whose canvas holds such a canvas; left as reuse() leaves it) as
// the in-memory printer. False, with nothing handed on, when the request or the
// source needs TransformImage itself (holes that overlap, say).
bool TransformImageIntoRows(const TransformRequest& request, QXImage& source, QXImage& printer,
                            uint32_t width, uint32_t height, CVirtualPrtr::RowSink& sink);

}  // namespace qxrender
