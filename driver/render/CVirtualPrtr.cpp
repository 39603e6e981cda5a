#include "driver/render/CVirtualPrtr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxrender {

namespace {

// Three-byte pixels of a row of rowPixels at the given columns, one after the
// other. Each but the last is moved as four bytes where the row has a fourth: it
// lands where the next pixel goes.
void copyPixels(uint8_t* to, const uint8_t* row, uint32_t rowPixels, const uint32_t* columns,
                uint64_t count) {
    if (count == 0) return;
    for (uint64_t i = 0; i + 1 < count; ++i) {
        std::memcpy(to + 3 * i, row + size_t{3} * columns[i], columns[i] + 1 < rowPixels ? 4 : 3);
    }
    std::memcpy(to + 3 * (count - 1), row + size_t{3} * columns[count - 1], 3);
}

// Asks for the cache lines of a row's pixels at the given columns (ascending)
// before they are copied.
inline void prefetchPixels(const uint8_t* row, const uint32_t* columns, uint64_t count) {
    if (count == 0) return;
    const uint8_t* const first = row + size_t{3} * columns[0];
    const uint8_t* const last = row + size_t{3} * columns[count - 1] + 2;
    // A real read of the first line: a prefetch alone may be dropped where the
    // page's address is not at hand, and each row lies in pages of its own.
    static_cast<void>(*static_cast<const volatile uint8_t*>(first));
    for (const uint8_t* line = first + 64; line <= last; line += 64) __builtin_prefetch(line);
    __builtin_prefetch(last);
}

}  // namespace

CVirtualPrtr::CVirtualPrtr() {
    initScaler();
    CVirtualPrtr::resetSettings();
}

CVirtualPrtr::~CVirtualPrtr() {
    m_heldImage.clear();
}

void CVirtualPrtr::initScaler() {
    m_step = 1.0;
    m_placedWidth = m_placedHeight = 0;
    m_originX = m_originY = 0;
    m_rotation = 0;
    m_outRow = 0;
    m_srcRow = 0;
    m_threshold = 0.0;
    m_plane = 0;
    m_planeFill = 0;
    m_inputPlanar = m_outputPlanar = 0;
    m_swapOrder = 0;
}

void CVirtualPrtr::setOutputFormat(uint32_t format) {
    m_outputFormat = format;
}

uint32_t CVirtualPrtr::getOutputFormat() const {
    return m_outputFormat;
}

void CVirtualPrtr::clearBuffers() {
    m_canvas.clear();
    m_heldImage.clear();
}

void CVirtualPrtr::drawNextPageFrom(const uint8_t* page, size_t bytes) {
    m_borrowedPage = page;
    m_borrowedBytes = page != nullptr ? bytes : 0;
}

void CVirtualPrtr::resetSettings() {
    clearBuffers();
    CPrinter::resetSettings();
    m_outputFormat = m_pixelFormat;
}

void CVirtualPrtr::doStartJob() {
    for (const EnumSet* group : {&m_threeByteFormats, &m_fourByteFormats, &m_oneByteFormats}) {
        if (group->contains(m_pixelFormat) && !group->contains(m_outputFormat)) {
            throw FormatMismatch;
        }
    }
    m_inputPlanar = isPlanarFormat(m_pixelFormat);
    m_outputPlanar = isPlanarFormat(m_outputFormat);
    m_swapOrder =
        (m_orderAFormats.contains(m_pixelFormat) && m_orderBFormats.contains(m_outputFormat)) ||
        (m_orderBFormats.contains(m_pixelFormat) && m_orderAFormats.contains(m_outputFormat));
    m_bytesPerPixel = formatBytesPerPixel(m_pixelFormat);
    m_canvasRowBytes = m_areaWidth * m_bytesPerPixel;
}

void CVirtualPrtr::doEndJob() {
    clearBuffers();
    drawNextPageFrom(nullptr, 0);
}

void CVirtualPrtr::doStartPage(uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                               uint32_t placedWidth, uint32_t placedHeight, uint32_t rotation) {
    m_srcRowBytes = m_bytesPerPixel * width;
    m_planePixels = width * height;
    m_originX = x;
    m_originY = y;
    m_placedWidth = placedWidth;
    m_placedHeight = placedHeight;
    m_rotation = rotation;
    m_outRow = 0;
    m_srcRow = 0;
    m_threshold = 0.0;
    m_plane = 0;
    m_planeFill = 0;

    // Keep the placement on the canvas, at least one pixel; a corner off the
    // canvas keeps that pixel too, and the writers draw nothing there.
    auto clampSide = [](uint32_t& side, uint32_t corner, uint32_t area) {
        if (uint64_t{corner} + side > area) side = area > corner ? area - corner : 1;
        side = std::max<uint32_t>(side, 1);
    };
    if (rotation % 2 == 0) {
        clampSide(m_placedWidth, x, m_areaWidth);
        clampSide(m_placedHeight, y, m_areaHeight);
    } else {
        clampSide(m_placedHeight, x, m_areaWidth);
        clampSide(m_placedWidth, y, m_areaHeight);
    }
    m_canvasPlaneSize = m_areaWidth * m_areaHeight;
    m_step = std::max(double(width) / m_placedWidth, double(height) / m_placedHeight);
    if (m_layoutMode == kLayoutRepeat && m_pagesInJob == 0) {
        const size_t bytes = size_t{m_bytesPerPixel} * width * height;
        if (m_borrowedPage != nullptr && m_borrowedBytes >= bytes) {
            m_borrowedBytes = bytes;
            m_heldImage.clear();
        } else {
            drawNextPageFrom(nullptr, 0);
            m_heldImage.assign(bytes, 255);
        }
    }
}

void CVirtualPrtr::doEndPage() {
    if (m_layoutMode != kLayoutRepeat) {
        m_heldImage.clear();
        drawNextPageFrom(nullptr, 0);
        return;
    }
    const uint8_t* const held = m_borrowedPage != nullptr ? m_borrowedPage : m_heldImage.data();
    const size_t heldBytes = m_borrowedPage != nullptr ? m_borrowedBytes : m_heldImage.size();
    const uint32_t pageWidth = m_width, pageHeight = m_height, pageRowBytes = m_srcRowBytes;
    const uint32_t pixelBytes = formatBytesPerPixel(m_outputFormat);
    int64_t left = 0, top = 0, right = int64_t{pageWidth} - 1, bottom = int64_t{pageHeight} - 1;
    if (m_trimToContent) {
        findContentBounds(held, heldBytes, pixelBytes, left, top, right, bottom, 255);
    }
    if (left <= right && top <= bottom) {
        const auto cropWidth = static_cast<uint32_t>(right - left + 1);
        const auto cropHeight = static_cast<uint32_t>(bottom - top + 1);
        m_width = cropWidth;
        m_height = cropHeight;
        m_rowBuffer.assign(size_t{m_bytesPerPixel} * cropWidth, 0);
        m_rotationRequest = kAutoRotation;
        const uint32_t cropRowBytes = m_bytesPerPixel * cropWidth;
        const size_t firstOffset = size_t(top) * pageRowBytes + size_t(left) * m_bytesPerPixel;
        bool drawn = false;
        if (m_rowSink != nullptr) {
            // The canvas is not drawn: its rows go to the sink, or none at all.
            const int64_t planned =
                planHeldHoles(held, heldBytes, firstOffset, pageRowBytes, cropHeight);
            if (planned >= 0) sendPlannedRows(size_t(planned));
            m_rowSinkRefused = planned < 0;
            drawn = true;
        } else {
            drawn = drawHeldInOnePass(held, heldBytes, firstOffset, pageRowBytes, cropHeight);
        }
        for (uint32_t i = 0; !drawn && i < m_layoutRects.size(); ++i) {
            ++m_pagesInJob;
            uint32_t placedWidth = 0, placedHeight = 0, rotation = 0;
            fitToRect(i, cropWidth, cropHeight, kAutoRotation, placedWidth, placedHeight, rotation);
            if (placedWidth == 0 || placedHeight == 0) continue;
            uint32_t x = m_layoutRects[i].x, y = m_layoutRects[i].y;
            computeOrigin(m_layoutRects[i].width, m_layoutRects[i].height, placedWidth,
                          placedHeight, rotation, x, y);
            doStartPage(cropWidth, cropHeight, x, y, placedWidth, placedHeight, rotation);
            if (drawHeldRowsTurned(held, heldBytes, firstOffset, pageRowBytes, cropHeight))
                continue;
            for (uint32_t row = 0; row < cropHeight; ++row) {
                const size_t offset = firstOffset + size_t{row} * pageRowBytes;
                if (offset + cropRowBytes > heldBytes) break;
                uint32_t taken = 0;
                writeRows(held + offset, cropRowBytes, taken);
            }
        }
    } else if (m_rowSink != nullptr) {
        // Nothing to draw: the rows are white.
        sendPlannedRows(0);
    }
    m_width = pageWidth;
    m_height = pageHeight;
    m_srcRowBytes = pageRowBytes;
    m_rowBuffer.assign(size_t{m_bytesPerPixel} * pageWidth, 0);
    m_heldImage.clear();
    drawNextPageFrom(nullptr, 0);
}

bool CVirtualPrtr::drawsHeldRowsDirectly() const {
    return (m_rotation == 0 || m_rotation == 1) && !m_inputPlanar && !m_outputPlanar &&
           !m_swapOrder && m_bytesPerPixel == 3 && m_rowBuffer.size() == m_srcRowBytes &&
           m_width != 0;
}

uint64_t CVirtualPrtr::planHeldRows(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                                    size_t rowBytes, uint32_t rows, std::vector<TurnedRow>& plan) {
    // The output rows writeRows and writeInterleavedToInterleaved would draw, with
    // the very same stepping and bounds: upright each lands in part of one canvas
    // row, turned in part of one canvas column.
    const std::vector<uint32_t>& columns = sourceColumns(m_width);
    const uint64_t size = m_canvas.size(), step = m_canvasRowBytes;
    uint64_t longest = 0;
    plan.clear();
    for (uint32_t row = 0; row < rows; ++row) {
        const size_t offset = firstOffset + size_t{row} * rowBytes;
        if (offset + m_srcRowBytes > heldBytes || m_srcRow >= int64_t{m_height}) break;
        while (m_outRow < m_placedHeight && double(m_srcRow) >= std::trunc(m_threshold)) {
            TurnedRow drawn{held + offset, 0, 0};
            if (m_rotation == 0) {
                const uint64_t canvasRow = uint64_t{m_originY} + m_outRow;
                if (canvasRow < m_areaHeight && m_originX < m_areaWidth) {
                    drawn.first = canvasRow * step + uint64_t{m_originX} * 3;
                    if (drawn.first + 3 <= size) {
                        drawn.count = std::min<uint64_t>(columns.size(), m_areaWidth - m_originX);
                        drawn.count = std::min(drawn.count, (size - drawn.first - 3) / 3 + 1);
                    }
                }
            } else {
                const uint64_t column = uint64_t{m_originX} + m_placedHeight - 1 - m_outRow;
                if (column < m_areaWidth && m_originY < m_areaHeight) {
                    drawn.first = uint64_t{m_originY} * step + column * 3;
                    if (drawn.first + 3 <= size) {
                        drawn.count = std::min<uint64_t>(columns.size(), m_areaHeight - m_originY);
                        drawn.count = std::min(drawn.count, (size - drawn.first - 3) / step + 1);
                    }
                }
            }
            longest = std::max(longest, drawn.count);
            plan.push_back(drawn);
            ++m_outRow;
            m_threshold += m_step;
        }
        ++m_srcRow;
    }
    return longest;
}

bool CVirtualPrtr::drawHeldRowsTurned(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                                      size_t rowBytes, uint32_t rows) {
    if (m_rotation != 1 || !drawsHeldRowsDirectly()) return false;
    const uint64_t longest =
        planHeldRows(held, heldBytes, firstOffset, rowBytes, rows, m_turnedRows);
    const std::vector<uint32_t>& columns = sourceColumns(m_width);
    // Drawn a strip of output rows at a time: their pixels gathered row by row
    // (reading the page in order), then written canvas row by canvas row, instead
    // of a whole canvas column per output row.
    const size_t stripRowBytes = size_t{3} * longest;
    // A byte more: the runs below read four bytes for each three.
    if (m_turnStrip.size() < kTurnStrip * stripRowBytes + 1) {
        m_turnStrip.resize(kTurnStrip * stripRowBytes + 1);
    }
    for (size_t o0 = 0; o0 < m_turnedRows.size(); o0 += kTurnStrip) {
        const size_t o1 = std::min(m_turnedRows.size(), o0 + kTurnStrip);
        for (size_t o = o0; o < o1; ++o) {
            const TurnedRow& turned = m_turnedRows[o];
            copyPixels(m_turnStrip.data() + (o - o0) * stripRowBytes, turned.source, m_width,
                       columns.data(), turned.count);
        }
        writeTurnedStrip(m_turnedRows.data() + o0, o1 - o0, m_turnStrip.data(), stripRowBytes,
                         longest);
    }
    return true;
}

void CVirtualPrtr::writeTurnedStrip(const TurnedRow* rows, size_t count, const uint8_t* strip,
                                    size_t stripRowBytes, uint64_t longest) {
    uint64_t shortest = longest;
    for (size_t o = 0; o < count; ++o) shortest = std::min(shortest, rows[o].count);
    // The strip's output rows are neighbouring canvas columns, the last one
    // leftmost: where every row reaches, a canvas row takes them as one run.
    uint8_t* const canvas = m_canvas.data();
    const uint64_t step = m_canvasRowBytes;
    uint8_t run[3 * kTurnStrip + 1];
    const TurnedRow& leftmost = rows[count - 1];
    for (uint64_t i = 0; i < longest; ++i) {
        const uint8_t* from = strip + 3 * i;
        if (i < shortest) {
            from += (count - 1) * stripRowBytes;
            for (size_t k = 0; k < count; ++k, from -= stripRowBytes) {
                std::memcpy(run + 3 * k, from, 4);
            }
            std::memcpy(canvas + leftmost.first + i * step, run, 3 * count);
            continue;
        }
        for (size_t o = 0; o < count; ++o, from += stripRowBytes) {
            if (i < rows[o].count) std::memcpy(canvas + rows[o].first + i * step, from, 3);
        }
    }
}

bool CVirtualPrtr::repeatsUpright(const LayoutHole& earlier, const LayoutHole& hole) const {
    // Upright holes at the same height that take the same pixels of the same rows
    // draw the same runs, side by side: the later one copies the earlier one's.
    if (earlier.rotation != 0 || hole.rotation != 0 || earlier.top != hole.top ||
        earlier.rows.size() != hole.rows.size() || earlier.columns != hole.columns) {
        return false;
    }
    for (size_t o = 0; o < hole.rows.size(); ++o) {
        const TurnedRow& a = earlier.rows[o];
        const TurnedRow& b = hole.rows[o];
        if (a.source != b.source || a.count != b.count ||
            a.first / m_canvasRowBytes != b.first / m_canvasRowBytes) {
            return false;
        }
    }
    return true;
}

int64_t CVirtualPrtr::planHeldHoles(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                                    size_t rowBytes, uint32_t rows) {
    // Each rectangle's drawing planned as doEndPage would draw it, one after the
    // other; any rectangle the fast writers cannot draw, or two that overlap (the
    // later one must win), leave the drawing to the rectangles one by one.
    const uint16_t pagesBefore = m_pagesInJob;
    const uint32_t width = m_width, height = m_height;
    m_layoutHoles.resize(m_layoutRects.size());
    size_t planned = 0;
    bool fits = true;
    for (uint32_t i = 0; i < m_layoutRects.size() && fits; ++i) {
        ++m_pagesInJob;
        uint32_t placedWidth = 0, placedHeight = 0, rotation = 0;
        fitToRect(i, width, height, kAutoRotation, placedWidth, placedHeight, rotation);
        if (placedWidth == 0 || placedHeight == 0) continue;
        uint32_t x = m_layoutRects[i].x, y = m_layoutRects[i].y;
        computeOrigin(m_layoutRects[i].width, m_layoutRects[i].height, placedWidth, placedHeight,
                      rotation, x, y);
        doStartPage(width, height, x, y, placedWidth, placedHeight, rotation);
        if (!drawsHeldRowsDirectly()) {
            fits = false;
            break;
        }
        LayoutHole& hole = m_layoutHoles[planned++];
        hole.rotation = m_rotation;
        // Every pixel drawn lies in the placement, as the writers clamp it.
        const uint32_t across = m_rotation == 0 ? m_placedWidth : m_placedHeight;
        const uint32_t down = m_rotation == 0 ? m_placedHeight : m_placedWidth;
        hole.left = m_originX;
        hole.top = m_originY;
        hole.right = uint64_t{m_originX} + across;
        hole.bottom = uint64_t{m_originY} + down;
        hole.columns = sourceColumns(m_width);
        hole.longest = planHeldRows(held, heldBytes, firstOffset, rowBytes, rows, hole.rows);
        hole.next = 0;
        hole.twin = planned - 1;
        for (size_t k = 0; k + 1 < planned && hole.rotation == 0; ++k) {
            if (repeatsUpright(m_layoutHoles[k], hole)) {
                hole.twin = k;
                break;
            }
        }
        for (size_t k = 0; k + 1 < planned && fits; ++k) {
            const LayoutHole& other = m_layoutHoles[k];
            fits = other.right <= hole.left || hole.right <= other.left ||
                   other.bottom <= hole.top || hole.bottom <= other.top;
        }
    }
    if (!fits) {
        m_pagesInJob = pagesBefore;
        return -1;
    }
    return int64_t(planned);
}

bool CVirtualPrtr::drawHeldInOnePass(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                                     size_t rowBytes, uint32_t rows) {
    if (!m_layoutInOnePass || m_layoutRects.size() < 2) return false;
    const int64_t holes = planHeldHoles(held, heldBytes, firstOffset, rowBytes, rows);
    if (holes < 0) return false;
    const size_t planned = size_t(holes);
    const uint32_t width = m_width;
    for (size_t k = 0; k < planned; ++k) {
        LayoutHole& hole = m_layoutHoles[k];
        if (hole.rotation == 1 && hole.strip.size() < kTurnStrip * 3 * hole.longest + 1) {
            hole.strip.resize(kTurnStrip * 3 * hole.longest + 1);
        }
    }
    uint8_t* const canvas = m_canvas.data();
    // A band of rows at a time, small enough to stay in the cache while every
    // rectangle takes its rows of it, each rectangle still writing in its order.
    constexpr uint32_t kBandRows = 48;
    for (uint32_t row = 0; row < rows; row += kBandRows) {
        const uint8_t* const bandEnd =
            held + firstOffset + size_t{std::min(rows, row + kBandRows)} * rowBytes;
        for (size_t k = 0; k < planned; ++k) {
            LayoutHole& hole = m_layoutHoles[k];
            for (; hole.next < hole.rows.size() && hole.rows[hole.next].source < bandEnd;
                 ++hole.next) {
                const TurnedRow& drawn = hole.rows[hole.next];
                const uint8_t* const source = drawn.source;
                if (hole.rotation == 0) {
                    if (hole.twin != k) {
                        // The same pixels as an earlier hole's, drawn already.
                        const TurnedRow& same = m_layoutHoles[hole.twin].rows[hole.next];
                        std::memmove(canvas + drawn.first, canvas + same.first, 3 * drawn.count);
                        continue;
                    }
                    copyPixels(canvas + drawn.first, source, width, hole.columns.data(),
                               drawn.count);
                    continue;
                }
                // Turned: gathered into the rectangle's strip, written a strip at a time.
                const size_t stripRowBytes = size_t{3} * hole.longest;
                const size_t inStrip = hole.next % kTurnStrip;
                copyPixels(hole.strip.data() + inStrip * stripRowBytes, source, width,
                           hole.columns.data(), drawn.count);
                if (inStrip + 1 == kTurnStrip || hole.next + 1 == hole.rows.size()) {
                    writeTurnedStrip(&drawn - inStrip, inStrip + 1, hole.strip.data(),
                                     stripRowBytes, hole.longest);
                }
            }
        }
    }
    return true;
}

void CVirtualPrtr::sendPlannedRows(size_t planned) {
    // The canvas a band of rows at a time, in a block that stays in the cache:
    // whitened, the holes drawn into it in their order, then handed on. A sink with
    // workers gets the canvas in as many runs of blocks, drawn side by side.
    const uint64_t rowBytes = m_canvasRowBytes, areaHeight = m_areaHeight;
    const uint64_t blocks = (areaHeight + kRowsAtOnce - 1) / kRowsAtOnce;
    RowWorkers* const workers = m_rowSink->workers();
    const uint64_t parts =
        workers == nullptr ? 1
                           : std::max<uint64_t>(1, std::min<uint64_t>(workers->width(), blocks));
    const size_t blockBytes = size_t(kRowsAtOnce * rowBytes);
    if (m_sinkRows.size() < parts * blockBytes + 1) m_sinkRows.resize(parts * blockBytes + 1);
    auto draw = [&](size_t part) {
        sendPlannedBlocks(planned, blocks * part / parts * kRowsAtOnce,
                          std::min(areaHeight, blocks * (part + 1) / parts * kRowsAtOnce),
                          m_sinkRows.data() + part * blockBytes);
    };
    if (workers == nullptr) {
        draw(0);
    } else {
        workers->run(size_t(parts), draw);
    }
}

void CVirtualPrtr::sendPlannedBlocks(size_t planned, uint64_t firstRow, uint64_t endRow,
                                     uint8_t* band) const {
    const uint64_t rowBytes = m_canvasRowBytes;
    const uint32_t width = m_width;
    const uint8_t* rowsOfBand[kRowsAtOnce];
    // Where each hole's output rows stand, as the blocks go down the canvas.
    std::vector<size_t> nextRow(planned, 0);
    for (uint64_t y0 = firstRow; y0 < endRow; y0 += kRowsAtOnce) {
        const uint64_t y1 = std::min(endRow, y0 + kRowsAtOnce);
        const uint64_t bandFirst = y0 * rowBytes, bandLast = y1 * rowBytes;
        std::memset(band, 255, size_t(bandLast - bandFirst));
        for (size_t k = 0; k < planned; ++k) {
            const LayoutHole& hole = m_layoutHoles[k];
            if (hole.rotation == 0) {
                // Output rows lie in canvas rows in their order.
                size_t& next = nextRow[k];
                for (; next < hole.rows.size() && hole.rows[next].first < bandLast; ++next) {
                    const TurnedRow& drawn = hole.rows[next];
                    if (drawn.count == 0 || drawn.first < bandFirst) continue;
                    if (hole.twin != k) {
                        const TurnedRow& same = m_layoutHoles[hole.twin].rows[next];
                        std::memmove(band + (drawn.first - bandFirst),
                                     band + (same.first - bandFirst), 3 * drawn.count);
                        continue;
                    }
                    if (next + 1 < hole.rows.size()) {
                        const TurnedRow& after = hole.rows[next + 1];
                        prefetchPixels(after.source, hole.columns.data(), after.count);
                    }
                    copyPixels(band + (drawn.first - bandFirst), drawn.source, width,
                               hole.columns.data(), drawn.count);
                }
                continue;
            }
            // Turned: every output row is a canvas column from the hole's top; the
            // band takes pixels [i0, i1) of each. The band is in the cache, so each
            // output row goes straight down its column, the rightmost column first:
            // a pixel is moved as four bytes where the column to its right takes
            // that row too (drawn afterwards, over the fourth byte).
            const uint64_t top = hole.top;
            if (top >= y1 || top + hole.longest <= y0) continue;
            const uint64_t i0 = y0 > top ? y0 - top : 0;
            const uint64_t i1 = std::min<uint64_t>(hole.longest, y1 - top);
            const uint32_t* const columns = hole.columns.data();
            uint8_t* const bandTop = band + (top + i0 - y0) * rowBytes;
            for (size_t o = hole.rows.size(); o-- > 0;) {
                if (o >= kTurnStrip) {
                    // Rows further on are asked for while this one is drawn.
                    const TurnedRow& ahead = hole.rows[o - kTurnStrip];
                    const uint64_t end = std::min(i1, ahead.count);
                    if (end > i0) prefetchPixels(ahead.source, columns + i0, end - i0);
                }
                const TurnedRow& drawn = hole.rows[o];
                const uint64_t end = std::min(i1, drawn.count);
                if (end <= i0) continue;
                const uint64_t wide = o > 0 ? std::min(end, hole.rows[o - 1].count) : i0;
                uint8_t* to = bandTop + drawn.first % rowBytes;
                uint64_t i = i0;
                for (; i < wide; ++i, to += rowBytes) {
                    std::memcpy(to, drawn.source + size_t{3} * columns[i],
                                columns[i] + 1 < width ? 4 : 3);
                }
                for (; i < end; ++i, to += rowBytes) {
                    std::memcpy(to, drawn.source + size_t{3} * columns[i], 3);
                }
            }
        }
        for (uint64_t y = y0; y < y1; ++y) rowsOfBand[y - y0] = band + (y - y0) * rowBytes;
        m_rowSink->rows(rowsOfBand, uint32_t(y1 - y0), uint32_t(y0));
    }
}

void CVirtualPrtr::writeRows(const uint8_t* data, uint32_t length, uint32_t& taken) {
    taken = length;
    const size_t rowBytes = m_rowBuffer.size();
    if (rowBytes == 0 || m_width == 0) return;
    const size_t rows = length / rowBytes;
    if (m_layoutMode == kLayoutRepeat && m_pagesInJob == 0) {
        const size_t offset = size_t(std::max(m_srcRow, 0)) * m_srcRowBytes;
        const size_t count = rows * rowBytes;
        // A borrowed page holds the rows already.
        if (m_borrowedPage == nullptr && offset < m_heldImage.size()) {
            std::memcpy(m_heldImage.data() + offset, data,
                        std::min(count, m_heldImage.size() - offset));
        }
        m_srcRow += static_cast<int32_t>(rows);
        return;
    }
    const size_t unitBytes = m_inputPlanar ? m_width : m_srcRowBytes;
    const size_t units = m_inputPlanar ? rows * m_bytesPerPixel : rows;
    for (size_t u = 0; u < units; ++u) {
        const uint8_t* unit = data + u * unitBytes;
        if (m_srcRow >= int64_t{m_height}) break;
        // Rows past the placement's end draw nothing; stop asking for them.
        while (m_outRow < m_placedHeight && double(m_srcRow) >= std::trunc(m_threshold)) {
            writeOutputRow(unit);
            ++m_outRow;
            m_threshold += m_step;
        }
        if (m_inputPlanar) {
            m_planeFill += m_width;
            if (m_planeFill >= m_planePixels) {
                ++m_plane;
                m_planeFill = 0;
                m_outRow = 0;
                m_srcRow = -1;
                m_threshold = 0.0;
            }
        }
        ++m_srcRow;
    }
}

void CVirtualPrtr::writeOutputRow(const uint8_t* unit) {
    if (m_inputPlanar) {
        m_outputPlanar ? writePlanarToPlanar(unit) : writePlanarToInterleaved(unit);
    } else {
        m_outputPlanar ? writeInterleavedToPlanar(unit) : writeInterleavedToInterleaved(unit);
    }
}

bool CVirtualPrtr::canvasPixel(uint32_t i, uint64_t& column, uint64_t& row) const {
    if (m_rotation == 0) {
        column = uint64_t{m_originX} + i;
        row = uint64_t{m_originY} + m_outRow;
    } else {
        column = uint64_t{m_originX} + m_placedHeight - 1 - m_outRow;
        row = uint64_t{m_originY} + i;
    }
    return column < m_areaWidth && row < m_areaHeight;
}

template <typename WritePixel>
void CVirtualPrtr::forEachOutputPixel(uint32_t sourceWidth, WritePixel write) {
    if (m_outRow >= m_placedHeight || m_rotation > 1) return;
    double position = 0.0;
    for (uint32_t i = 0; i < m_placedWidth; ++i, position += m_step) {
        const double source = std::trunc(position);
        if (source >= sourceWidth) break;
        uint64_t column = 0, row = 0;
        if (canvasPixel(i, column, row)) write(static_cast<uint32_t>(source), column, row);
    }
}

void CVirtualPrtr::writePlanarToPlanar(const uint8_t* row) {
    forEachOutputPixel(m_width, [&](uint32_t s, uint64_t column, uint64_t canvasRow) {
        const uint64_t at =
            uint64_t{m_plane} * m_canvasPlaneSize + column + canvasRow * m_areaWidth;
        if (at < m_canvas.size()) m_canvas[at] = row[s];
    });
}

void CVirtualPrtr::writePlanarToInterleaved(const uint8_t* row) {
    const uint32_t channel = m_swapOrder && m_plane < 3 ? 2 - m_plane : m_plane;
    forEachOutputPixel(m_width, [&](uint32_t s, uint64_t column, uint64_t canvasRow) {
        const uint64_t at = canvasRow * m_canvasRowBytes + column * m_bytesPerPixel + channel;
        if (channel < m_bytesPerPixel && at < m_canvas.size()) m_canvas[at] = row[s];
    });
}

void CVirtualPrtr::writeInterleavedToPlanar(const uint8_t* row) {
    forEachOutputPixel(m_width, [&](uint32_t s, uint64_t column, uint64_t canvasRow) {
        const uint8_t* pixel = row + size_t{s} * m_bytesPerPixel;
        const uint64_t at = column + canvasRow * m_areaWidth;
        for (uint32_t plane = 0; plane < 3 && plane < m_bytesPerPixel; ++plane) {
            const uint64_t target = uint64_t{plane} * m_canvasPlaneSize + at;
            const uint8_t value = m_swapOrder ? pixel[2 - plane] : pixel[plane];
            if (target < m_canvas.size()) m_canvas[target] = value;
        }
    });
}

const std::vector<uint32_t>& CVirtualPrtr::sourceColumns(uint32_t sourceWidth) {
    if (m_sourceColumnsWidth != sourceWidth || m_sourceColumnsStep != m_step ||
        m_sourceColumnsPlaced != m_placedWidth) {
        // The positions forEachOutputPixel walks, with its very arithmetic.
        m_sourceColumns.clear();
        double position = 0.0;
        for (uint32_t i = 0; i < m_placedWidth; ++i, position += m_step) {
            const double source = std::trunc(position);
            if (source >= sourceWidth) break;
            m_sourceColumns.push_back(static_cast<uint32_t>(source));
        }
        m_sourceColumnsWidth = sourceWidth;
        m_sourceColumnsStep = m_step;
        m_sourceColumnsPlaced = m_placedWidth;
    }
    return m_sourceColumns;
}

void CVirtualPrtr::writeInterleavedToInterleaved(const uint8_t* row) {
    if (m_swapOrder) {
        forEachOutputPixel(m_width, [&](uint32_t s, uint64_t column, uint64_t canvasRow) {
            const uint8_t* pixel = row + size_t{s} * m_bytesPerPixel;
            const uint64_t at = canvasRow * m_canvasRowBytes + column * m_bytesPerPixel;
            if (at + m_bytesPerPixel > m_canvas.size()) return;
            m_canvas[at] = pixel[2];
            m_canvas[at + 1] = pixel[1];
            m_canvas[at + 2] = pixel[0];
        });
        return;
    }
    // Every output row of a page takes the same source columns: they are worked out
    // once, and the pixels that land on the canvas are found by their range
    // instead of one by one.
    if (m_outRow >= m_placedHeight || m_rotation > 1) return;
    const std::vector<uint32_t>& columns = sourceColumns(m_width);
    const uint64_t pixelBytes = m_bytesPerPixel, size = m_canvas.size();
    uint64_t first = 0, step = 0, count = columns.size();
    if (m_rotation == 0) {
        const uint64_t canvasRow = uint64_t{m_originY} + m_outRow;
        if (canvasRow >= m_areaHeight || m_originX >= m_areaWidth) return;
        count = std::min<uint64_t>(count, m_areaWidth - m_originX);
        first = canvasRow * m_canvasRowBytes + uint64_t{m_originX} * pixelBytes;
        step = pixelBytes;
    } else {
        const uint64_t column = uint64_t{m_originX} + m_placedHeight - 1 - m_outRow;
        if (column >= m_areaWidth || m_originY >= m_areaHeight) return;
        count = std::min<uint64_t>(count, m_areaHeight - m_originY);
        first = uint64_t{m_originY} * m_canvasRowBytes + column * pixelBytes;
        step = m_canvasRowBytes;
    }
    // Never past the canvas, whatever its size.
    if (first + pixelBytes > size) return;
    count = step == 0 ? count : std::min<uint64_t>(count, (size - first - pixelBytes) / step + 1);
    uint8_t* to = m_canvas.data() + first;
    if (pixelBytes == 3 && step == 3) {
        copyPixels(to, row, m_width, columns.data(), count);
    } else if (pixelBytes == 3) {
        for (uint64_t i = 0; i < count; ++i, to += step) {
            std::memcpy(to, row + size_t{3} * columns[i], 3);
        }
    } else {
        for (uint64_t i = 0; i < count; ++i, to += step) {
            std::memcpy(to, row + size_t{columns[i]} * pixelBytes, pixelBytes);
        }
    }
}

}  // namespace qxrender
