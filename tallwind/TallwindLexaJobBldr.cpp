#include "tallwind/TallwindLexaJobBldr.h"

#include <algorithm>
#include <cstring>
#include <ios>

#include "tallwind/PixelPlanes.h"
#include "vrk/LendingStreambuf.h"

namespace vrk {

namespace {

constexpr const char* kSourceFile = "TallwindLexaJobBldr.cpp";

constexpr const char* kTextCast = "Unable to open, casting to fstream failed.";
constexpr const char* kTextAlreadyOpen = "Unable to open, already open.";
constexpr const char* kTextUnableToOpen = "Unable to open.";
constexpr const char* kTextUnableToWrite = "Unable to write.";
constexpr const char* kTextNotOpen = "open() must be called first.";
constexpr const char* kTextJobNotBegan = "beginJob() must be called first.";
constexpr const char* kTextJobAlreadyBegan =
    "beginJob() already called, must call endJob before calling beginJob again.";
constexpr const char* kTextCalTableAfterJob =
    "beginJob() already called, must call setCalTable before beginJob().";
constexpr const char* kTextPageNotBegun = "beginPage() must be called first.";
constexpr const char* kTextPageNotBegan = "beganPage() must be called first.";
constexpr const char* kTextPageAlreadyBegan =
    "beginPage() already called, must call endPage before calling beginPage again.";
constexpr const char* kTextPageOpen = "endPage() must be called first.";
constexpr const char* kTextJobSettings = "Invalid job data.";
constexpr const char* kTextPageSettings = "Invalid page data.";
constexpr const char* kTextPixelFormat = "Pixel format is not supported.";
constexpr const char* kTextCutList = "Invalid cut list.";
constexpr const char* kTextImageSizeFixed =
    "beginPage() already called, must call endPage before setting the image size.";
constexpr const char* kTextPageHasImage =
    "beginPage() already called, the page's image has begun, must call endPage before sending "
    "another.";

constexpr LexantoTag kSourceKind{"RPrinter"};
constexpr LexantoTag kImageData{"Image   "};
constexpr LexantoTag kCalTableData{"CalTable"};

const char* const kMediaNames[] = {nullptr, "YMCX 8x10 Glossy", "YMCX 8x10 Matte",
                                   "YMCX 8x12 Glossy", "YMCX 8x12 Matte"};
const char* const kPaperNames[] = {nullptr, "7\"", "8\"", "8.5\"", "A4"};
constexpr uint32_t kMaxSettingCode = 4;

// Hex payloads are encoded a piece at a time into a buffer small enough to stay in
// the first-level cache, so copying it into the stream costs no second trip to memory.
constexpr size_t kHexChunkInput = 8 * 1024;

bool isPlanar(uint32_t format) {
    return format == kPixelFormatBGRPlanar || format == kPixelFormatRGBPlanar;
}

bool isInterleaved(uint32_t format) {
    return format == kPixelFormatBGRInterleaved || format == kPixelFormatRGBInterleaved;
}

}  // namespace

TallwindLexantoJobBuilder::TallwindLexantoJobBuilder(std::ostream& output,
                                                     const LexantoTag& encoding)
    : m_output(&output), m_encoding(encoding) {}

TallwindLexantoJobBuilder::TallwindLexantoJobBuilder()
    : m_output(&m_file), m_encoding(LexantoEncoding::kBinMotrl) {}

TallwindLexantoJobBuilder::~TallwindLexantoJobBuilder() {
    // Whatever the caller left open is ended, so the stream stays well formed as far
    // as it can; nothing may escape a destructor.
    try {
        if (m_pageOpen) endPage();
    } catch (...) {
    }
    try {
        if (m_jobOpen) endJob();
    } catch (...) {
    }
    try {
        if (m_opened) close();
    } catch (...) {
    }
}

void TallwindLexantoJobBuilder::fail(uint32_t code, const char* text, SourceLine where) {
    throw Error(kSourceFile, where.line(), kErrorComponent, code, Error::kSevFatal, text);
}

void TallwindLexantoJobBuilder::open(const char* name) {
    if (m_opened) fail(kErrOpenStream, kTextAlreadyOpen);
    auto* file = dynamic_cast<std::filebuf*>(m_output->rdbuf());
    if (file == nullptr) fail(kErrCast, kTextCast);
    m_fileOpenedHere = true;
    const auto mode = std::ios_base::out | std::ios_base::trunc | std::ios_base::binary;
    if (name == nullptr || file->open(name, mode) == nullptr) {
        // A job written into a stream that never opened would be lost without a word.
        fail(kErrOpenStream, kTextUnableToOpen);
    }
    m_output->clear();
    m_opened = true;
}

void TallwindLexantoJobBuilder::close() {
    const bool closeFile = m_opened && m_fileOpenedHere;
    m_opened = false;
    m_fileOpenedHere = false;
    if (!closeFile) return;
    auto* file = dynamic_cast<std::filebuf*>(m_output->rdbuf());
    if (file != nullptr && file->is_open() && file->close() == nullptr) {
        // Closing writes out what the file still buffers; a failure loses the tail.
        fail(kErrOpenStream, kTextUnableToWrite);
    }
}

void TallwindLexantoJobBuilder::setCalTable(const std::vector<uint16_t>& table) {
    if (table.empty()) {
        setCalTable(nullptr, kCalTableEntries);
    } else {
        setCalTable(table.data(), table.size());
    }
}

void TallwindLexantoJobBuilder::setCalTable(const uint16_t* table, size_t count) {
    if (m_jobOpen) fail(kErrJobAlreadyBegan, kTextCalTableAfterJob);
    if (table == nullptr) {
        m_calTable.fill(0);
        m_calTableSet = false;
        return;
    }
    const size_t stored = std::min(count, kCalTableEntries);
    for (size_t i = 0; i < stored; ++i) {
        m_calTable[2 * i] = static_cast<uint8_t>(table[i] >> 8);
        m_calTable[2 * i + 1] = static_cast<uint8_t>(table[i]);
    }
    m_calTableSet = true;
}

void TallwindLexantoJobBuilder::setCutList(const std::vector<uint16_t>& positions) {
    // Refused here, not at the next page: there the page's first commands are
    // already written, and a one-position list would pass the writer and fail the job
    // at the printer.
    if (positions.size() == 1 || positions.size() > TallwindCmdBuilder::kMaxCutPositions) {
        fail(kErrCutList, kTextCutList);
    }
    m_cutList = positions;
    m_cutListSet = !positions.empty();
}

void TallwindLexantoJobBuilder::getCutList(std::vector<uint16_t>& positions) const {
    positions.clear();
    if (m_cutListSet) positions = m_cutList;
}

uint32_t TallwindLexantoJobBuilder::beginJob(uint32_t jobType) {
    if (m_jobOpen) fail(kErrJobAlreadyBegan, kTextJobAlreadyBegan);
    if (!m_opened && m_fileOpenedHere) fail(kErrNotOpenStream, kTextNotOpen);
    if (m_markingMedia > kMaxSettingCode || m_paperType > kMaxSettingCode) {
        fail(kErrJobSettings, kTextJobSettings);
    }

    // Every job starts its own stream, so a file of several jobs has several headers.
    m_writer.writeStreamHeader(kSourceKind, m_encoding, kFlushMnd, m_command, m_error);
    emitCommand();
    if (jobType == kJobPrint) {
        m_writer.writeBgnJob("Print   ", kFlushMnd, m_command, m_error);
        emitCommand();
        writeJobSettings();
    } else if (jobType == kJobConfiguration) {
        m_writer.writeBgnJob("SetConfg", kFlushMnd, m_command, m_error);
        emitCommand();
        if (m_calSlot != kCalSlotNone) {
            m_writer.writeCtSlot(static_cast<uint16_t>(m_calSlot), kFlushFls, m_command, m_error);
            emitCommand();
        }
    }
    if (m_calTableSet) writeCalTable();
    m_jobOpen = true;
    return 0;
}

void TallwindLexantoJobBuilder::writeJobSettings() {
    m_writer.writeSrtJbDef(kFlushFls, m_command, m_error);
    emitCommand();
    if (m_markingMedia != kMarkingMediaDefault) {
        m_writer.writeJbMkMedName(kMediaNames[m_markingMedia], kFlushFls, m_command, m_error);
        emitCommand();
    }
    if (m_paperType != kPaperTypeDefault) {
        m_writer.writePgMediaName(kPaperNames[m_paperType], kFlushFls, m_command, m_error);
        emitCommand();
    }
    m_writer.writeJbLam(m_lamination != 0 ? LexantoTag{"On      "} : LexantoTag{"Off     "},
                        kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writeStpJbDef(kFlushFls, m_command, m_error);
    emitCommand();
}

void TallwindLexantoJobBuilder::writeCalTable() {
    m_writer.writeBgnCalT(kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writeCtFormat("Raw     ", 0, kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writeDataBlock(kFlushFls, kCalTableData, m_calTable.size(), m_command, m_error);
    emitCommand();
    writePayload(m_calTable.data(), m_calTable.size());
    m_writer.writeEndCalT(kFlushFls, m_command, m_error);
    emitCommand();
}

void TallwindLexantoJobBuilder::setImageSizePixels(uint32_t width, uint32_t height) {
    // The page's commands announced its image size, and its planes must match it;
    // the size it has already changes nothing.
    const bool changed = width != m_imageWidth || height != m_imageHeight;
    if (m_pageOpen && changed) fail(kErrPageAlreadyBegan, kTextImageSizeFixed);
    PrinterBase::setImageSizePixels(width, height);
}

void TallwindLexantoJobBuilder::beginPage(uint32_t pageWidth, uint32_t pageHeight) {
    if (m_pageOpen) fail(kErrPageAlreadyBegan, kTextPageAlreadyBegan);
    if (!m_jobOpen) fail(kErrJobNotBegan, kTextJobNotBegan);
    m_pageWidth = pageWidth;
    m_pageHeight = pageHeight;
    // Sums in 64 bits: an offset near 2^32 must not wrap into range.
    const uint64_t right = uint64_t{m_imageOffsetX} + m_imageWidth;
    const uint64_t bottom = uint64_t{m_imageOffsetY} + m_imageHeight;
    const bool valid = m_imageWidth >= 1 && m_imageWidth <= kMaxImageWidth && m_imageHeight >= 1 &&
                       m_imageHeight <= kMaxImageHeight && right <= kMaxImageWidth &&
                       bottom <= kMaxImageHeight && pageWidth >= 1 && pageWidth <= kMaxImageWidth &&
                       pageHeight >= 1 && pageHeight <= kMaxImageHeight && m_copies >= 1 &&
                       m_copies <= kMaxCopies;
    if (!valid) fail(kErrPageSettings, kTextPageSettings);

    m_writer.writeBgnLPage("Normal  ", 1, kFlushMnd, m_command, m_error);
    emitCommand();
    m_writer.writeSetLPage(pageWidth, pageHeight, m_command, m_error);
    emitCommand();
    m_writer.writeImSpecSize(m_imageWidth, m_imageHeight, m_command, m_error);
    emitCommand();
    m_writer.writeImPositn(m_imageOffsetX, m_imageOffsetY, kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writeImSharp(255, m_sharpening, kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writePgCopies(m_copies, kFlushFls, m_command, m_error);
    emitCommand();
    m_writer.writePgMirror(m_mirroring == 1 ? LexantoTag{"Horiz   "} : LexantoTag{"None    "},
                           kFlushFls, m_command, m_error);
    emitCommand();
    const LexantoTag rotation = m_rotation == 1   ? LexantoTag{"90CW    "}
                                : m_rotation == 4 ? LexantoTag{"Auto    "}
                                                  : LexantoTag{"None    "};
    m_writer.writePgRotate(rotation, kFlushFls, m_command, m_error);
    emitCommand();
    if (m_cutListSet) {
        m_writer.writeCutList(m_cutList, kFlushFls, m_command, m_error);
        emitCommand();
    }
    m_pageOpen = true;
    m_pageImage = PageImage::kNone;
    m_bandAsked = false;
}

void TallwindLexantoJobBuilder::endPage() {
    if (!m_pageOpen) fail(kErrPageNotBegan, kTextPageNotBegan);
    m_pageOpen = false;
    m_writer.writeEndLPage(kFlushMnd, m_command, m_error);
    emitCommand();
}

void TallwindLexantoJobBuilder::endJob() {
    if (!m_jobOpen) fail(kErrJobNotBegan, kTextJobNotBegan);
    if (m_pageOpen) fail(kErrPageOpen, kTextPageOpen);
    m_jobOpen = false;
    m_writer.writeEndJob(kFlushMnd, m_command, m_error);
    emitCommand();
    // The job is complete here; a stream that cannot take its last bytes must say so.
    try {
        m_output->flush();
    } catch (const std::ios_base::failure&) {
    }
    if (!m_output->good()) fail(kErrOpenStream, kTextUnableToWrite);
}

void TallwindLexantoJobBuilder::cancelJob() {
    m_jobOpen = false;
    m_pageOpen = false;
}

void TallwindLexantoJobBuilder::emitCommand() {
    if (m_error.isError()) throw Error(m_error);
    writeBytes(m_command.data, m_command.length);
}

void TallwindLexantoJobBuilder::writeBytes(const void* data, size_t size) {
    try {
        m_output->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    } catch (const std::ios_base::failure&) {
        // A stream that throws is judged by its state like any other.
    }
    if (!m_output->good()) fail(kErrOpenStream, kTextUnableToWrite);
}

void TallwindLexantoJobBuilder::writePayload(const uint8_t* data, size_t size) {
    if (m_writer.factor() == 1) {
        writeBytes(data, size);
        return;
    }
    m_hexChunk.resize(2 * kHexChunkInput);
    while (size > 0) {
        const size_t count = std::min(size, kHexChunkInput);
        char* out = m_hexChunk.data();
        lexantoHexEncode(data, count, out);
        writeBytes(out, 2 * count);
        data += count;
        size -= count;
    }
}

LendingStreambuf* TallwindLexantoJobBuilder::lender() {
    if (m_writer.factor() != 1 || !m_output->good()) return nullptr;
    return dynamic_cast<LendingStreambuf*>(m_output->rdbuf());
}

void TallwindLexantoJobBuilder::checkNoImageYet(SourceLine where) const {
    // A second image, or one started over once its rows began to go out, would add
    // planes the page's image size has no room for.
    if (m_pageImage != PageImage::kNone) fail(kErrPageAlreadyBegan, kTextPageHasImage, where);
}

uint32_t TallwindLexantoJobBuilder::bandRowLimit() const {
    // A limit of 0 would ask for 0 rows forever.
    return std::max<uint32_t>(m_maxBandRows, 1);
}

void TallwindLexantoJobBuilder::sendBand(const uint8_t* data, size_t size, int32_t& plane,
                                         uint32_t& lineCount, uint32_t& lineOffset, bool& done) {
    if (!m_pageOpen) fail(kErrPageNotBegan, kTextPageNotBegun);
    if (!isPlanar(m_pixelFormat)) fail(kErrImgFormat, kTextPixelFormat);
    const bool startOver = lineCount == 0 || data == nullptr || size == 0;
    if (startOver) checkNoImageYet();
    if (m_pageImage == PageImage::kComplete) fail(kErrPageAlreadyBegan, kTextPageHasImage);
    m_error.clear();
    m_done = false;
    const uint32_t width = m_imageWidth;
    const uint32_t height = m_imageHeight;

    if (startOver) {
        m_rowOffset = 0;
        m_rowsWanted = std::min(bandRowLimit(), height);
        m_plane = m_pixelFormat == kPixelFormatRGBPlanar ? 2 : 0;
        m_planeStart = true;
        m_bandAsked = true;
    } else {
        const uint32_t rowsLeft = m_rowOffset < height ? height - m_rowOffset : 0;
        const uint32_t rows = std::min(lineCount, rowsLeft);
        const uint64_t bytes = uint64_t{rows} * width;
        if (size < bytes) fail(kErrPageSettings, kTextPageSettings);

        if (m_planeStart) {
            m_writer.writeDataBlock(kFlushFls, kImageData, uint64_t{width} * height, m_command,
                                    m_error);
            m_pageImage = PageImage::kBegun;
            emitCommand();
            m_planeStart = false;
        }
        if (m_pageSplit.pixels != nullptr) {
            writePageSplitPayload(data, static_cast<size_t>(bytes));
        } else {
            writePayload(data, static_cast<size_t>(bytes));
        }

        const uint32_t newOffset = m_rowOffset + rows;
        if (newOffset < height) {
            m_rowOffset = newOffset;
            m_rowsWanted = std::min(bandRowLimit(), height - newOffset);
        } else {
            // The next plane is asked for in bands of the size that ended this one.
            m_rowsWanted = std::min(bandRowLimit(), rowsLeft);
            m_rowOffset = 0;
            const bool bgr = m_pixelFormat == kPixelFormatBGRPlanar;
            if (m_plane < 0 || m_plane > 2) {
                m_done = true;
            } else if (m_plane == (bgr ? 2 : 0)) {
                m_done = true;
                m_planeStart = true;
            } else {
                m_plane += bgr ? 1 : -1;
                m_planeStart = true;
            }
            if (m_done) m_pageImage = PageImage::kComplete;
        }
    }
    lineOffset = m_rowOffset;
    lineCount = m_rowsWanted;
    plane = m_plane;
    done = m_done;
}

bool TallwindLexantoJobBuilder::isBandInTurn(int32_t plane, uint32_t lineOffset) const {
    if (!m_pageOpen || !isPlanar(m_pixelFormat) || m_pageImage == PageImage::kComplete) return true;
    return m_bandAsked && plane == m_plane && lineOffset == m_rowOffset;
}

void TallwindLexantoJobBuilder::sendBandInterleaved(const uint8_t* data, size_t size,
                                                    uint32_t& lineCount, uint32_t& lineOffset,
                                                    bool& done) {
    if (!m_pageOpen) fail(kErrPageNotBegan, kTextPageNotBegan);
    if (!isInterleaved(m_pixelFormat)) fail(kErrImgFormat, kTextPixelFormat);
    // Its rows reach the stream only with the last band, so it may start over
    // until then.
    checkNoImageYet();
    m_error.clear();
    m_done = false;
    const uint32_t width = m_imageWidth;
    const uint32_t height = m_imageHeight;
    const size_t planeBytes = size_t{width} * height;

    if (lineCount == 0 || data == nullptr || size == 0) {
        // Kept from page to page; the rows no band reaches are whitened at the end.
        m_planeBuffer.resize(3 * planeBytes);
        m_rowsFilled.assign(height, 0);
        m_planesStarted = true;
        m_rowOffset = 0;
        m_rowsWanted = std::min(bandRowLimit(), height);
    } else {
        // Without a start, or after the size changed, the rows have no place to go.
        if (!m_planesStarted || m_planeBuffer.size() != 3 * planeBytes ||
            m_rowsFilled.size() != height) {
            fail(kErrPageSettings, kTextPageSettings);
        }
        const uint32_t rows = lineOffset < height ? std::min(lineCount, height - lineOffset) : 0;
        if (size < uint64_t{rows} * width * 3) {
            fail(kErrPageSettings, kTextPageSettings);
        }
        const bool bgr = m_pixelFormat == kPixelFormatBGRInterleaved;
        uint8_t* blue = m_planeBuffer.data() + size_t{lineOffset} * width;
        uint8_t* green = blue + planeBytes;
        uint8_t* red = green + planeBytes;
        const size_t pixels = size_t{rows} * width;
        if (bgr) {
            SplitPixels(data, pixels, blue, green, red);
        } else {
            SplitPixels(data, pixels, red, green, blue);
        }
        if (rows > 0) std::fill_n(m_rowsFilled.begin() + lineOffset, rows, uint8_t{1});

        const uint32_t newOffset = m_rowOffset + rows;
        if (newOffset < height) {
            m_rowOffset = newOffset;
            m_rowsWanted = std::min(bandRowLimit(), height - newOffset);
        } else {
            for (uint32_t row = 0; row < height; ++row) {
                if (m_rowsFilled[row]) continue;
                for (size_t plane = 0; plane < 3; ++plane) {
                    std::fill_n(m_planeBuffer.begin() + plane * planeBytes + size_t{row} * width,
                                width, uint8_t{255});
                }
            }
            const uint32_t savedFormat = m_pixelFormat;
            m_pixelFormat = kPixelFormatBGRPlanar;
            try {
                sendImageBuffer(m_planeBuffer.data(), m_planeBuffer.size());
            } catch (...) {
                m_pixelFormat = savedFormat;
                throw;
            }
            m_pixelFormat = savedFormat;
            m_planesStarted = false;
            m_done = true;
        }
    }
    lineOffset = m_rowOffset;
    lineCount = m_rowsWanted;
    done = m_done;
}

void TallwindLexantoJobBuilder::sendImageBuffer(const uint8_t* buffer, size_t size) {
    if (!m_pageOpen) fail(kErrPageNotBegan, kTextPageNotBegan);
    if (!isPlanar(m_pixelFormat) && !isInterleaved(m_pixelFormat)) {
        fail(kErrImgFormat, kTextPixelFormat);
    }
    checkNoImageYet();
    const size_t planeBytes = size_t{m_imageWidth} * m_imageHeight;
    if (buffer == nullptr || size < 3 * planeBytes) {
        fail(kErrPageSettings, kTextPageSettings);
    }

    uint32_t lineCount = 0;
    uint32_t lineOffset = 0;
    bool done = false;
    if (isPlanar(m_pixelFormat)) {
        int32_t plane = 0;
        sendBand(nullptr, 0, plane, lineCount, lineOffset, done);
        while (!done) {
            const size_t start = size_t(plane) * planeBytes + size_t{lineOffset} * m_imageWidth;
            sendBand(buffer + start, size - start, plane, lineCount, lineOffset, done);
        }
    } else {
        sendInterleavedPage(buffer);
    }
}

void TallwindLexantoJobBuilder::sendInterleavedPage(const uint8_t* pixels) {
    // The job holds the whole blue plane first, then green, then red. The bands
    // are the ones the planar path sends, so what follows each band (a printer
    // sends it on) happens as it does there; what each band carries is taken out
    // of the pixels on its way (writePageSplitPayload).
    const size_t planeBytes = size_t{m_imageWidth} * m_imageHeight;
    // A banded page begun before cannot go on: its planes may be overwritten.
    m_planesStarted = false;
    const uint32_t savedFormat = m_pixelFormat;
    m_pageSplit = PageSplit{};
    m_pageSplit.pixels = pixels;
    m_pageSplit.bgr = m_pixelFormat == kPixelFormatBGRInterleaved;
    m_pixelFormat = kPixelFormatBGRPlanar;
    try {
        int32_t plane = 0;
        uint32_t lineCount = 0;
        uint32_t lineOffset = 0;
        bool done = false;
        sendBand(nullptr, 0, plane, lineCount, lineOffset, done);
        while (!done) {
            const size_t start = size_t{lineOffset} * m_imageWidth;
            sendBand(pixels + 3 * start, 3 * (planeBytes - start), plane, lineCount, lineOffset,
                     done);
        }
    } catch (...) {
        m_pageSplit = PageSplit{};
        m_pixelFormat = savedFormat;
        throw;
    }
    m_pageSplit = PageSplit{};
    m_pixelFormat = savedFormat;
}

void TallwindLexantoJobBuilder::startPageSplit() {
    PageSplit& split = m_pageSplit;
    const size_t planeBytes = size_t{m_imageWidth} * m_imageHeight;
    // Blue's data command has just gone out; green and red open with the same one.
    const size_t command = m_command.length;
    LendingStreambuf* const stream = lender();
    uint8_t* const room = stream != nullptr ? stream->lend(3 * planeBytes + 2 * command) : nullptr;
    if (room != nullptr) {
        uint8_t* byChannel[3];
        for (size_t plane = 0; plane < 3; ++plane) {
            split.planes[plane] = room + plane * (planeBytes + command);
            byChannel[split.bgr ? plane : 2 - plane] = split.planes[plane];
        }
        SplitPixels(split.pixels, planeBytes, byChannel[0], byChannel[1], byChannel[2]);
        split.inPlace = true;
        return;
    }
    // Green and red start on the same 64-byte boundary, so both can be written
    // around the caches: they are read again only after the whole blue plane.
    constexpr size_t kLine = 64;
    const size_t keptStride = (planeBytes + kLine - 1) / kLine * kLine;
    // Only grown: a larger buffer the banded path left serves as it is, unfilled.
    if (m_planeBuffer.size() < 2 * keptStride + kLine) m_planeBuffer.resize(2 * keptStride + kLine);
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_planeBuffer.data());
    split.planes[1] = m_planeBuffer.data() + (kLine - base % kLine) % kLine;
    split.planes[2] = split.planes[1] + keptStride;
}

void TallwindLexantoJobBuilder::writePageSplitPayload(const uint8_t* pixels, size_t count) {
    PageSplit& split = m_pageSplit;
    if (split.planes[1] == nullptr) startPageSplit();
    const auto plane = static_cast<size_t>(m_plane);
    const size_t at = static_cast<size_t>(pixels - split.pixels) / 3;
    const int channel = static_cast<int>(split.bgr ? plane : 2 - plane);
    if (plane == 0 || split.inPlace) {
        if (m_planeRows.size() < count) m_planeRows.resize(count);
    }
    if (split.inPlace) {
        LendingStreambuf* const stream = lender();
        uint8_t* const room = stream != nullptr ? stream->lend(count) : nullptr;
        if (room == split.planes[plane] + at) {
            stream->commit(count);
            return;
        }
        // The stream lends another place now, or a data command came out longer or
        // shorter than blue's: this band's bytes are taken from the pixels again.
        if (room != nullptr) {
            GatherChannel(pixels, count, channel, room);
            stream->commit(count);
            return;
        }
        GatherChannel(pixels, count, channel, m_planeRows.data());
        writePayload(m_planeRows.data(), count);
        return;
    }
    if (plane != 0) {
        writePayload(split.planes[plane] + at, count);
        return;
    }
    // Blue goes out at once; green and red wait for the whole blue plane.
    uint8_t* byChannel[3];
    byChannel[split.bgr ? 0 : 2] = m_planeRows.data();
    byChannel[1] = split.planes[1] + at;
    byChannel[split.bgr ? 2 : 0] = split.planes[2] + at;
    SplitPixelsSetAside(pixels, count, byChannel, split.bgr ? 0 : 2);
    writePayload(m_planeRows.data(), count);
}

void TallwindLexantoJobBuilder::sendImageFile(const char* fileName) {
    if (!m_pageOpen) fail(kErrPageNotBegan, kTextPageNotBegan);
    if (!isPlanar(m_pixelFormat) && !isInterleaved(m_pixelFormat)) {
        fail(kErrImgFormat, kTextPixelFormat);
    }
    checkNoImageYet();
    // A missing or short file must not turn into a silently black page.
    std::vector<uint8_t> image(3 * size_t{m_imageWidth} * m_imageHeight);
    std::ifstream file;
    if (fileName != nullptr) file.open(fileName, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) fail(kErrOpenStream, kTextUnableToOpen);
    file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (static_cast<size_t>(file.gcount()) != image.size()) {
        fail(kErrOpenStream, kTextUnableToOpen);
    }
    file.close();
    sendImageBuffer(image.data(), image.size());
}

}  // namespace vrk
