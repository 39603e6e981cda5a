/*
 * Drives a print job from start to end and turns an arbitrary byte stream into whole pixel rows
 * for a derived class to draw. The expected order is setPageSize, then setLayout if rectangles are
 * wanted, then startJob, startPage, sendData, endPage and endJob; the do... hooks and writeRows
 * are called from within these. startPage works out size, rotation and origin through fitToRect
 * and computeOrigin, and sendData cuts the stream, going through pageBreak when a chunk runs past
 * the page. m_pagesInJob ties the parts together: it counts finished pages and is also the index
 * of the next page's layout rectangle.
 */
#include "driver/render/CPrinter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qxrender {

namespace {

constexpr size_t kMaxDataPath = 259;

// True when one size is landscape and the other portrait. The comparisons are strict, so a square
// never calls for a turn: 1200x1800 against 1800x1200 crosses, 1000x1000 against either does not.
bool crossesOrientation(uint64_t width, uint64_t height, uint64_t otherWidth,
                        uint64_t otherHeight) {
    return (width > height && otherWidth < otherHeight) ||
           (width < height && otherWidth > otherHeight);
}

}  // namespace

CPrinter::CPrinter() {
    clearCounters();
}

CPrinter::~CPrinter() = default;

void CPrinter::clearCounters() {
    m_pagesInJob = 0;
    m_jobOpen = 0;
    m_pageOpen = 0;
    m_bytesReceived = 0;
    // Named with its class so that no derived override runs; the constructor comes through here
    // before any derived members exist.
    CPrinter::resetSettings();
}

void CPrinter::resetSettings() {
    m_reserved1 = 1;
    m_layoutMode = kLayoutSingle;
    m_areaWidth = m_areaHeight = 0;
    m_pixelFormat = kFormatInterleavedA;
    m_reserved2 = 0;
    m_centre = 0;
    m_trimToContent = 0;
    m_dataKind = 0;
    m_dataBuffer.clear();
    m_dataSize = 0;
    m_dataPath.clear();
    m_width = m_height = 0;
    m_rotationRequest = 0;
    m_rowBuffer.clear();
    m_rowCursor = 0;
}

void CPrinter::startJob() {
    m_pagesInJob = 0;
    m_jobOpen = 0;
    m_pageOpen = 0;
    m_bytesReceived = 0;
    doStartJob();
    // Set only after the hook returns, so a doStartJob that throws, as on a format mismatch,
    // leaves the job closed and startPage refusing pages.
    m_jobOpen = 1;
}

void CPrinter::endJob() {
    if (!m_jobOpen) return;
    try {
        doEndJob();
    } catch (...) {
        // The job is closed even when the hook fails; otherwise it would stay open with its old
        // page count.
        finishJob();
        throw;
    }
    finishJob();
}

// Drops the page and job without running doEndPage or doEndJob, so nothing pending is drawn, and
// puts the settings back to their defaults.
void CPrinter::abortJob() {
    finishPage();
    finishJob();
    resetSettings();
}

void CPrinter::startPage(uint32_t width, uint32_t height, int32_t rotation) {
    m_pageOpen = 0;
    m_bytesReceived = 0;
    if (!m_jobOpen) throw PageNotAllowed;
    // Only the sequence layout takes more than one page per job.
    if (m_layoutMode != kLayoutSequence && m_pagesInJob > 0) throw PageNotAllowed;
    // A layout that lost its rectangles has no place for a page.
    if (m_layoutMode != kLayoutSingle && m_pagesInJob >= m_layoutRects.size()) {
        throw PageNotAllowed;
    }
    try {
        uint32_t x = 0, y = 0, areaWidth = m_areaWidth, areaHeight = m_areaHeight;
        uint32_t placedWidth = width, placedHeight = height, placedRotation = 0;
        // Without a layout the page keeps its own size; only its rotation and origin are chosen.
        // Rectangles go through fitToRect, which also scales.
        if (m_layoutMode == kLayoutSingle) {
            if (rotation == kAutoRotation) {
                placedRotation = crossesOrientation(width, height, m_areaWidth, m_areaHeight);
            } else {
                placedRotation = static_cast<uint32_t>(rotation);
            }
        } else {
            const LayoutRect& rect = m_layoutRects[m_pagesInJob];
            x = rect.x;
            y = rect.y;
            areaWidth = rect.width;
            areaHeight = rect.height;
            fitToRect(m_pagesInJob, width, height, rotation, placedWidth, placedHeight,
                      placedRotation);
        }
        // x and y go in as the corner of the area or rectangle and come back moved to where the
        // image starts.
        computeOrigin(areaWidth, areaHeight, placedWidth, placedHeight, placedRotation, x, y);
        m_width = width;
        m_height = height;
        m_rotationRequest = rotation;
        // The buffer's size is the row length sendData cuts by, so it must match the page's width
        // and pixel format.
        m_rowBuffer.assign(size_t{bytesPerPixel()} * width, 0);
        m_rowCursor = 0;
        doStartPage(width, height, x, y, placedWidth, placedHeight, placedRotation);
    } catch (...) {
        m_rowBuffer.clear();
        m_rowCursor = 0;
        throw;
    }
    m_pageOpen = 1;
}

void CPrinter::endPage() {
    if (!m_pageOpen) return;
    try {
        // Runs before finishPage because the hook may still need m_width, m_height and the page
        // count, which finishPage changes.
        doEndPage();
    } catch (...) {
        finishPage();
        throw;
    }
    finishPage();
}

uint64_t CPrinter::pageBytes() const {
    // Widened before multiplying: 40000 x 40000 pixels of three bytes are 4,800,000,000, more than
    // 32 bits hold.
    return uint64_t{bytesPerPixel()} * m_height * m_width;
}

// Passes whole rows to writeRows and keeps an incomplete one in m_rowBuffer for the next call.
// With rows of 30 bytes and pages of 60, a first call of 50 writes 30 and keeps 20. A second call
// of 45 completes that row with 10, breaks the page, writes 30 on the new one and keeps 5. taken
// becomes the full length on success and stays 0 if anything throws, even when some rows were
// already written.
void CPrinter::sendData(const uint8_t* data, uint32_t length, uint32_t& taken) {
    taken = 0;
    if (length == 0) return;
    if (!m_pageOpen) throw NoOpenPage;
    // A full page stays open until more data comes, so data that ends exactly at a page's end does
    // not start another page.
    if (m_bytesReceived == pageBytes()) pageBreak();
    const uint64_t rowBytes = m_rowBuffer.size();
    if (pageBytes() == 0 || rowBytes == 0) {  // an empty page holds nothing to draw
        taken = length;
        return;
    }

    const uint64_t free = rowBytes - m_rowCursor;
    // Strictly less: a chunk that exactly completes the row goes on below and is written at once.
    if (length < free) {
        std::memcpy(m_rowBuffer.data() + m_rowCursor, data, length);
        m_rowCursor += length;
        m_bytesReceived += length;
        taken = length;
        return;
    }

    const uint8_t* rest = data;
    uint64_t restLength = length;
    uint32_t written = 0;
    if (m_rowCursor > 0) {
        std::memcpy(m_rowBuffer.data() + m_rowCursor, rest, free);
        writeRows(m_rowBuffer.data(), static_cast<uint32_t>(rowBytes), written);
        m_rowCursor = 0;
        m_bytesReceived += free;
        rest += free;
        restLength -= free;
    }
    // More than the page holds: its end goes to this page, the rest opens the next
    // one, as many times as the chunk needs.
    while (restLength + m_bytesReceived > pageBytes()) {
        // m_bytesReceived is at a row boundary here, so this is whole rows. It is 0 when the row
        // completed above was the page's last.
        const uint64_t toPageEnd = pageBytes() - m_bytesReceived;
        writeRows(rest, static_cast<uint32_t>(toPageEnd), written);
        m_bytesReceived += toPageEnd;
        rest += toPageEnd;
        restLength -= toPageEnd;
        pageBreak();
    }
    if (restLength >= rowBytes) {
        // Rounds down to whole rows: 100 bytes at 30 a row give 90, leaving 10 for the buffer.
        const uint64_t wholeRows = restLength / rowBytes * rowBytes;
        writeRows(rest, static_cast<uint32_t>(wholeRows), written);
        m_bytesReceived += wholeRows;
        rest += wholeRows;
        restLength -= wholeRows;
    }
    if (restLength > 0) {
        std::memcpy(m_rowBuffer.data(), rest, restLength);
        m_rowCursor = restLength;
        m_bytesReceived += restLength;
    }
    taken = length;
}

void CPrinter::pageBreak() {
    // Copied first because endPage clears them, and the next page opens with the same values.
    const uint32_t width = m_width, height = m_height;
    const int32_t rotation = m_rotationRequest;
    endPage();
    // endPage has already counted the closed page, so the job goes on only while a rectangle is
    // left. With three rectangles, the fourth page opens a new job at the first one.
    if (!(m_layoutMode == kLayoutSequence && m_pagesInJob != m_layoutRects.size())) {
        endJob();
        startJob();
    }
    startPage(width, height, rotation);
}

void CPrinter::setLayout(uint32_t mode, const std::vector<LayoutRect>& rects, uint32_t trim) {
    m_layoutMode = mode;
    m_trimToContent = trim;
    for (const LayoutRect& rect : rects) {
        // Summed in 64 bits so that a huge x plus width cannot wrap round and pass as inside. The
        // test uses the page size of this moment, so setPageSize must come first; a later change
        // does not repeat it.
        const bool inside = uint64_t{rect.x} + rect.width <= m_areaWidth &&
                            uint64_t{rect.y} + rect.height <= m_areaHeight;
        if (mode == kLayoutSequence || inside) m_layoutRects.push_back(rect);
    }
    if (m_layoutRects.empty()) throw NoLayoutRectangle;
    m_rectRotations.clear();
    for (const LayoutRect& rect : m_layoutRects) {
        // Remembers which rectangles lie across the page; fitToRect adds this quarter turn to a
        // rotation given explicitly.
        m_rectRotations.push_back(
            crossesOrientation(rect.width, rect.height, m_areaWidth, m_areaHeight) ? 1 : 0);
    }
}

void CPrinter::clearLayout() {
    setLayout(kLayoutSingle, {}, 0);
    m_layoutMode = kLayoutSingle;
}

void CPrinter::setPageSize(uint32_t width, uint32_t height) {
    m_areaWidth = width;
    m_areaHeight = height;
}

void CPrinter::getPageSize(uint32_t& width, uint32_t& height) const {
    width = m_areaWidth;
    height = m_areaHeight;
}

void CPrinter::setPixelFormat(uint32_t format) {
    m_pixelFormat = format;
}
uint32_t CPrinter::getPixelFormat() const {
    return m_pixelFormat;
}
void CPrinter::setReserved1(uint32_t value) {
    m_reserved1 = value;
}
uint32_t CPrinter::getReserved1() const {
    return m_reserved1;
}
void CPrinter::setReserved2(uint32_t value) {
    m_reserved2 = value;
}
uint32_t CPrinter::getReserved2() const {
    return m_reserved2;
}
void CPrinter::setCentre(uint32_t centre) {
    m_centre = centre;
}
uint32_t CPrinter::getCentre() const {
    return m_centre;
}

void CPrinter::setDataFile(uint32_t kind, const char16_t* path) {
    m_dataBuffer.clear();
    m_dataSize = 0;
    m_dataKind = kind;
    m_dataPath.clear();
    // A null path leaves the name empty, and a longer one is cut at kMaxDataPath units.
    for (size_t i = 0; path != nullptr && path[i] != 0 && i < kMaxDataPath; ++i) {
        m_dataPath.push_back(path[i]);
    }
}

void CPrinter::setDataBuffer(uint32_t kind, const void* data, uint32_t size) {
    m_dataBuffer.clear();
    m_dataKind = kind;
    m_dataSize = size;
    // With null data the requested size stays recorded though no bytes are held, so m_dataSize
    // alone does not show that the buffer is filled.
    if (data == nullptr) return;
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_dataBuffer.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        m_dataSize = 0;
        throw OutOfMemory;
    }
}

uint32_t CPrinter::getDataKind() const {
    return m_dataKind;
}

void CPrinter::doStartPage(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

void CPrinter::writeRows(const uint8_t*, uint32_t, uint32_t& taken) {
    taken = 0;
}

void CPrinter::finishJob() {
    // Must precede the reset below, since finishPage raises the page count.
    finishPage();
    m_jobOpen = 0;
    m_pagesInJob = 0;
}

void CPrinter::finishPage() {
    ++m_pagesInJob;
    m_pageOpen = 0;
    m_bytesReceived = 0;
    m_width = m_height = 0;
    m_rotationRequest = 0;
    m_rowBuffer.clear();
    m_rowCursor = 0;
}

// Finds the turn and the largest scale at which the whole page fits, enlarging if there is room.
// The placed size is in the image's own axes, before turning: 1200x1800 into 900x600 with
// automatic rotation gives turn 1, scale 0.5 and 600x900, which covers 900x600 once turned. An
// index past the rectangles throws.
void CPrinter::fitToRect(uint32_t index, uint32_t width, uint32_t height, int32_t rotation,
                         uint32_t& placedWidth, uint32_t& placedHeight, uint32_t& placedRotation) {
    const LayoutRect& rect = m_layoutRects.at(index);
    uint32_t turn;
    if (rotation == kAutoRotation) {
        turn = crossesOrientation(width, height, rect.width, rect.height) ? 1 : 0;
    } else {
        const int64_t sum = int64_t{rotation} + m_rectRotations.at(index);
        // The remainder of a negative sum is negative in C++, so 4 is added: -2 becomes 2.
        turn = static_cast<uint32_t>(((sum % 4) + 4) % 4);
    }
    // These layouts keep only upright or one quarter turn: 2 becomes 0 and 3 becomes 1.
    if (m_layoutMode == kLayoutRepeat || m_layoutMode == kLayoutSequence) turn %= 2;
    placedRotation = turn;
    if (width == 0 || height == 0) {
        placedWidth = placedHeight = 0;
        return;
    }
    const double scale = turn % 2 == 0
                             ? std::min(double(rect.width) / width, double(rect.height) / height)
                             : std::min(double(rect.width) / height, double(rect.height) / width);
    placedWidth = static_cast<uint32_t>(std::trunc(width * scale));
    placedHeight = static_cast<uint32_t>(std::trunc(height * scale));
}

void CPrinter::computeOrigin(uint32_t areaWidth, uint32_t areaHeight, uint32_t imageWidth,
                             uint32_t imageHeight, uint32_t rotation, uint32_t& x,
                             uint32_t& y) const {
    const bool turned = rotation % 2 == 1;
    // The image's extent on the area once turned.
    const uint32_t across = turned ? imageHeight : imageWidth;
    const uint32_t down = turned ? imageWidth : imageHeight;
    // An image larger than the area has no spare room, rather than an unsigned wrap. A 600x400
    // image turned once on 1000x800 measures 400x600 and leaves 600 and 200: centring adds 300 and
    // 100, otherwise x alone gains 600.
    const uint32_t spareX = across < areaWidth ? areaWidth - across : 0;
    const uint32_t spareY = down < areaHeight ? areaHeight - down : 0;
    if (m_centre) {
        x += spareX / 2;
        y += spareY / 2;
        return;
    }
    // Without centring, the image goes to the corner its first source row lands on.
    switch (rotation) {
        case 1:
            x += spareX;
            break;
        case 2:
            x += spareX;
            y += spareY;
            break;
        case 3:
            y += spareY;
            break;
        default:
            break;
    }
}

uint8_t CPrinter::bytesPerPixel() const {
    return formatBytesPerPixel(m_pixelFormat);
}

uint8_t CPrinter::formatBytesPerPixel(uint32_t format) const {
    if (m_oneByteFormats.contains(format)) return 1;
    if (m_fourByteFormats.contains(format)) return 4;
    // A format in neither set, unknown ones included, counts as three bytes.
    return 3;
}

bool CPrinter::isPlanarFormat(uint32_t format) const {
    return m_planarFormats.contains(format);
}

void CPrinter::findContentBounds(const uint8_t* buffer, size_t size, uint32_t bytesPerPixel,
                                 int64_t& left, int64_t& top, int64_t& right, int64_t& bottom,
                                 uint8_t fill) const {
    const int64_t width = m_width, height = m_height;
    // Starts at the opposite extremes, so that the first row with content narrows them through min
    // and max.
    left = width - 1;
    right = 0;
    top = 0;
    bottom = height - 1;
    // The upper limit is the size of fillPixel, which isFill compares against.
    const size_t pixelBytes = std::clamp<uint32_t>(bytesPerPixel, 1, 10);
    const size_t pixels = std::min<uint64_t>(uint64_t(width) * height, size / pixelBytes);
    if (width == 0 || height == 0 || pixels < uint64_t(width) * height) {
        // Nothing (or not the whole image) to judge by: empty.
        left = 1;
        right = 0;
        top = 1;
        bottom = 0;
        return;
    }
    uint8_t fillPixel[10];
    std::memset(fillPixel, fill, sizeof fillPixel);
    auto isFill = [&](size_t pixel) {
        return std::memcmp(buffer + pixel * pixelBytes, fillPixel, pixelBytes) == 0;
    };

    size_t leading = 0;
    while (leading < pixels && isFill(leading)) ++leading;
    top = int64_t(leading) / width;
    // All fill: leading equals the pixel count, so top is height and bottom is still height - 1,
    // which reads as empty.
    if (top >= height) return;
    size_t trailing = 0;
    while (trailing < pixels && isFill(pixels - 1 - trailing)) ++trailing;
    // Only full rows of trailing fill count: at width 50 and height 100, 120 fill pixels at the
    // end are two rows, so bottom is 97.
    bottom = height - 1 - int64_t(trailing) / width;
    for (int64_t row = top; row <= bottom; ++row) {
        const size_t first = size_t(row) * size_t(width);
        int64_t lead = 0;
        while (lead < width && isFill(first + lead)) ++lead;
        // A blank row between content could not move either bound; skipping it saves the second
        // scan.
        if (lead == width) continue;
        int64_t trail = 0;
        while (trail < width && isFill(first + width - 1 - trail)) ++trail;
        left = std::min(left, lead);
        right = std::max(right, width - 1 - trail);
    }
}

}  // namespace qxrender
