// A printer that receives jobs of pages: the job and page protocol, cutting the
// page byte stream into whole rows, and placing each page on a fixed output area,
// alone or into layout rectangles, with automatic rotation and fit-to-rectangle
// scaling. Where the pixels go is the derived class's business.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/render/EnumSet.h"

namespace qxrender {

struct LayoutRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Pixel formats of page data and of output canvases.
enum PixelFormat : uint32_t {
    kFormatInterleavedA = 0,  // three bytes, the order of the band rows
    kFormatInterleavedB = 1,  // three bytes, first and third exchanged
    kFormatInterleaved4 = 2,
    kFormatPlanarA = 3,
    kFormatPlanarB = 4,
    kFormatPlanar4 = 5,
    kFormatPlanar1 = 6,
};

// Makes a vector's new elements as a plain `new T` does: bytes are left as the
// memory had them. A page-sized canvas every byte of which is drawn before it is
// read is then not filled first (filling one costs as much as drawing it).
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// The pixels a printer draws into.
using Canvas = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

class CPrinter {
  public:
    enum ExceptionEnum : uint32_t {
        FormatMismatch = 1,
        PageNotAllowed = 4,
        NoOpenPage = 6,
        OutOfMemory = 8,
        NoLayoutRectangle = 10,
    };
    enum LayoutMode : uint32_t { kLayoutSingle = 0, kLayoutRepeat = 1, kLayoutSequence = 2 };
    static constexpr int32_t kAutoRotation = -1;

    CPrinter();
    virtual ~CPrinter();
    CPrinter(const CPrinter&) = delete;
    CPrinter& operator=(const CPrinter&) = delete;

    virtual void startJob();
    virtual void endJob();
    virtual void abortJob();
    virtual void startPage(uint32_t width, uint32_t height, int32_t rotation);
    virtual void endPage();
    virtual void sendData(const uint8_t* data, uint32_t length, uint32_t& taken);
    virtual void setLayout(uint32_t mode, const std::vector<LayoutRect>& rects, uint32_t trim);
    virtual void clearLayout();
    virtual void setPageSize(uint32_t width, uint32_t height);
    virtual void getPageSize(uint32_t& width, uint32_t& height) const;
    virtual void setPixelFormat(uint32_t format);
    virtual uint32_t getPixelFormat() const;
    virtual void setReserved1(uint32_t value);
    virtual uint32_t getReserved1() const;
    virtual void setReserved2(uint32_t value);
    virtual uint32_t getReserved2() const;
    virtual void setCentre(uint32_t centre);
    virtual uint32_t getCentre() const;
    virtual void setDataFile(uint32_t kind, const char16_t* path);
    virtual void setDataBuffer(uint32_t kind, const void* data, uint32_t size);
    virtual uint32_t getDataKind() const;

  protected:
    virtual void doStartJob() {}
    virtual void doEndJob() {}
    virtual void doStartPage(uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                             uint32_t placedWidth, uint32_t placedHeight, uint32_t rotation);
    virtual void doEndPage() {}
    virtual void writeRows(const uint8_t* data, uint32_t length, uint32_t& taken);
    virtual void resetSettings();
    virtual void finishJob();
    virtual void finishPage();
    virtual void fitToRect(uint32_t index, uint32_t width, uint32_t height, int32_t rotation,
                           uint32_t& placedWidth, uint32_t& placedHeight, uint32_t& placedRotation);
    virtual void computeOrigin(uint32_t areaWidth, uint32_t areaHeight, uint32_t imageWidth,
                               uint32_t imageHeight, uint32_t rotation, uint32_t& x,
                               uint32_t& y) const;
    virtual void pageBreak();

  public:
    virtual uint8_t bytesPerPixel() const;
    virtual uint8_t formatBytesPerPixel(uint32_t format) const;
    virtual bool isPlanarFormat(uint32_t format) const;

    uint16_t pagesInJob() const { return m_pagesInJob; }
    bool isJobOpen() const { return m_jobOpen != 0; }
    bool isPageOpen() const { return m_pageOpen != 0; }
    const std::vector<LayoutRect>& layoutRects() const { return m_layoutRects; }
    const std::vector<uint32_t>& rectRotations() const { return m_rectRotations; }
    Canvas& canvas() { return m_canvas; }
    const Canvas& canvas() const { return m_canvas; }

  protected:
    void clearCounters();
    // Bounding box of the pixels that are not fill, over the current width x
    // height; an all-fill (or empty) image gives left > right and top > bottom.
    void findContentBounds(const uint8_t* buffer, size_t size, uint32_t bytesPerPixel,
                           int64_t& left, int64_t& top, int64_t& right, int64_t& bottom,
                           uint8_t fill) const;
    uint64_t pageBytes() const;

    uint16_t m_pagesInJob = 0;
    uint32_t m_jobOpen = 0;
    uint32_t m_pageOpen = 0;
    uint64_t m_bytesReceived = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_rotationRequest = 0;
    std::vector<uint8_t> m_rowBuffer;
    size_t m_rowCursor = 0;
    uint32_t m_layoutMode = kLayoutSingle;
    std::vector<LayoutRect> m_layoutRects;
    std::vector<uint32_t> m_rectRotations;
    uint32_t m_areaWidth = 0;
    uint32_t m_areaHeight = 0;
    uint32_t m_pixelFormat = kFormatInterleavedA;
    uint32_t m_reserved1 = 1;
    uint32_t m_reserved2 = 0;
    uint32_t m_centre = 0;
    uint32_t m_trimToContent = 0;
    uint32_t m_dataKind = 0;
    std::u16string m_dataPath;
    std::vector<uint8_t> m_dataBuffer;
    uint32_t m_dataSize = 0;

    EnumSet m_threeByteFormats{0, 1, 3, 4};
    EnumSet m_fourByteFormats{2, 5};
    EnumSet m_oneByteFormats{6};
    EnumSet m_planarFormats{3, 4, 5, 6};
    EnumSet m_orderAFormats{0, 3};
    EnumSet m_orderBFormats{1, 4};

    Canvas m_canvas;
};

}  // namespace qxrender
