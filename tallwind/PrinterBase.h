// The in-house library's abstract photo printer: job and page settings, and the
// job, page and image operations every printer implements. The virtual order is
// the operation order of the SDK's printer interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrk {

enum PixelFormatEnum : uint32_t {
    kPixelFormatBGRPlanar = 0,
    kPixelFormatBGRInterleaved = 1,
    kPixelFormatRGBPlanar = 2,
    kPixelFormatRGBInterleaved = 3,
};

enum MarkingMediaEnum : uint32_t {
    kMarkingMediaDefault = 0,
    kMarkingMedia8x10Glossy = 1,
    kMarkingMedia8x10Matte = 2,
    kMarkingMedia8x12Glossy = 3,
    kMarkingMedia8x12Matte = 4,
};

enum PaperTypeEnum : uint32_t {
    kPaperTypeDefault = 0,
    kPaperType7Inch = 1,
    kPaperType8Inch = 2,
    kPaperType8_5Inch = 3,
    kPaperTypeA4 = 4,
};

class PrinterBase {
  public:
    virtual ~PrinterBase() = default;

    virtual void open(const char* name) = 0;
    virtual void close() = 0;
    virtual void setPrintCopies(uint32_t copies) { m_copies = copies; }
    virtual uint32_t getPrintCopies() const { return m_copies; }
    virtual void setPixelFormat(uint32_t format) { m_pixelFormat = format; }
    virtual uint32_t getPixelFormat() const { return m_pixelFormat; }
    virtual void setCalTable(const std::vector<uint16_t>& table) = 0;
    virtual void setCalTable(const uint16_t* table, size_t count) = 0;
    virtual void setMarkingMedia(uint32_t media) { m_markingMedia = media; }
    virtual uint32_t getMarkingMedia() const { return m_markingMedia; }
    virtual void setPaperType(uint32_t paper) { m_paperType = paper; }
    virtual uint32_t getPaperType() const { return m_paperType; }
    virtual void setSharpening(uint8_t level) { m_sharpening = level; }
    virtual uint8_t getSharpening() const { return m_sharpening; }
    virtual void setLamguard(uint8_t on) { m_lamination = on; }
    virtual uint8_t getLamguard() const { return m_lamination; }
    virtual void setMirroring(uint32_t mirroring) { m_mirroring = mirroring; }
    virtual uint32_t getMirroring() const { return m_mirroring; }
    virtual void setRotation(uint32_t rotation) { m_rotation = rotation; }
    virtual uint32_t getRotation() const { return m_rotation; }
    virtual uint32_t beginJob(uint32_t jobType) = 0;
    virtual void setImageSizePixels(uint32_t width, uint32_t height) {
        m_imageWidth = width;
        m_imageHeight = height;
    }
    virtual void setImageOffsetPixels(uint32_t x, uint32_t y) {
        m_imageOffsetX = x;
        m_imageOffsetY = y;
    }
    virtual void beginPage(uint32_t pageWidth, uint32_t pageHeight) = 0;
    // Band operations: called without data or with a line count of 0 they start
    // the image over; afterwards they hand back the band they want next. The data
    // size is what the caller holds, so a short band is refused, never overread.
    virtual void sendBandInterleaved(const uint8_t* data, size_t size, uint32_t& lineCount,
                                     uint32_t& lineOffset, bool& done) = 0;
    virtual void sendBand(const uint8_t* data, size_t size, int32_t& plane, uint32_t& lineCount,
                          uint32_t& lineOffset, bool& done) = 0;
    virtual void sendImageFile(const char* fileName) = 0;
    virtual void sendImageBuffer(const uint8_t* buffer, size_t size) = 0;
    virtual void endPage() = 0;
    virtual void endJob() = 0;
    virtual void cancelJob() = 0;

  protected:
    PrinterBase() = default;

    uint32_t m_imageWidth = 0;
    uint32_t m_imageHeight = 0;
    uint32_t m_imageOffsetX = 0;
    uint32_t m_imageOffsetY = 0;
    uint32_t m_pageWidth = 0;
    uint32_t m_pageHeight = 0;
    uint32_t m_copies = 1;
    uint8_t m_sharpening = 18;
    uint8_t m_lamination = 1;
    // Band progress: next row of the current plane, rows wanted next, plane, done.
    uint32_t m_rowOffset = 0;
    uint32_t m_rowsWanted = 0;
    int32_t m_plane = 0;
    bool m_done = false;
    uint32_t m_pixelFormat = kPixelFormatBGRPlanar;
    uint32_t m_markingMedia = kMarkingMediaDefault;
    uint32_t m_paperType = kPaperTypeDefault;
    uint32_t m_mirroring = 0;
    uint32_t m_rotation = 0;
};

}  // namespace vrk
