// The document, page and band pipeline of the rendering plug-in: every finished
// band is colour-adjusted and copied into the page image; a complete page is laid
// out by package, orientation and two-up pairing and written as a page of the
// document's one Lexanto print job into the spooler. The Unidrv side (surfaces,
// DEVMODEs, option keywords, the printer handle) is reached through RenderDevice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/render/OemDevMode.h"
#include "driver/render/PageLayout.h"
#include "driver/render/QXImage.h"
#include "driver/render/RowWorkers.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "vrk/SpoolStream.h"

namespace qxrender {

constexpr int16_t kDmColorColor = 2;       // DMCOLOR_COLOR
constexpr int16_t kDmOrientLandscape = 2;  // DMORIENT_LANDSCAPE

// What the pipeline reads of the device's GDIINFO (as scaled by EnablePDEV).
struct DeviceInfo {
    uint32_t horzRes = 0;  // ulHorzRes
    uint32_t vertRes = 0;  // ulVertRes
    uint32_t bitsPerPixel = 24;
    int32_t physOffsetX = 0;  // ptlPhysOffset
    int32_t physOffsetY = 0;
    int32_t physWidth = 0;  // szlPhysSize
    int32_t physHeight = 0;
};

// A band or page surface: its bits, as the engine's SURFOBJ describes them.
struct BandSurface {
    uint8_t* scan0 = nullptr;  // pvScan0: the first (top) row
    uint32_t byteCount = 0;    // cjBits
    int32_t stride = 0;        // lDelta, negative for a bottom-up bitmap
    int32_t width = 0;         // sizlBitmap
    int32_t height = 0;
    // The surface's own depth (from iBitmapFormat), 0 for a format with none.
    uint32_t bitsPerPixel = 24;
};

// The public DEVMODE fields the pipeline reads.
struct PublicSettings {
    int16_t copies = 1;
    int16_t color = kDmColorColor;
    int16_t orientation = 1;
};

class RenderDevice {
  public:
    virtual ~RenderDevice() = default;
    virtual const OemDevMode& oemDevMode() const = 0;
    virtual PublicSettings publicSettings() const = 0;
    // The current option keyword of a GPD feature into the buffer; a failed read
    // may leave the buffer as it was (it is zeroed before).
    virtual void getDriverSetting(const char* feature, char* buffer, uint32_t size) = 0;
    virtual void eraseSurface(const BandSurface& surface, uint32_t colour) = 0;
    virtual std::unique_ptr<vrk::_SpoolStream> openSpoolStream() = 0;
};

// What a document, page or band entry refuses, as the vrk::Error it throws.
constexpr const char* kPipelineErrorFile = "RenderPipeline";
constexpr const char* kPipelineErrorComponent = "QXM410_gdi";
enum PipelineError : uint32_t {
    kErrDeviceDepth = 1,    // the device's depth is not one the printer prints
    kErrSurfaceFormat = 2,  // a band or page surface of another depth than the page's
    kErrPageSize = 3,       // a page no job could take, or none at all
};

// Depths a page is printed from: grey, one byte a dot, or three bytes a dot.
constexpr bool IsPrintedDepth(uint32_t bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 24;
}

// The bits of a surface as one block (from its lowest address), or null when the
// description does not hold together.
uint8_t* SurfaceBlock(const BandSurface& surface);
// Fills the surface with white (0xFFFFFF) or black (0).
void FillSurface(const BandSurface& surface, uint32_t colour);

class RenderPipeline {
  public:
    explicit RenderPipeline(const DeviceInfo& info);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    void startDoc(RenderDevice& device);
    void startPage(RenderDevice& device, const BandSurface& surface);
    static void startBanding(int32_t& x, int32_t& y);
    void nextBand(RenderDevice& device, const BandSurface& surface, int32_t& x, int32_t& y);
    void sendPage(RenderDevice& device, const BandSurface& surface);
    void endDoc(RenderDevice& device);
    // Ends a document that failed: its objects go without another byte written.
    void abandonDoc();

    // A new device block continues the running document of the old one: only the
    // document travels (its flags, its page images, the spool stream and the job
    // builder); every page after it is laid out again for the device it prints on.
    void takeDocumentFrom(RenderPipeline& old);

    bool documentStarted() const { return m_documentStarted; }
    bool twoUp() const { return m_twoUp; }
    bool packageMode() const { return m_packageMode; }
    uint32_t paperIndex() const { return m_paperIndex; }
    uint32_t rowsDone() const { return m_rowsDone; }
    const PageGeometry& singlePageGeometry() const { return m_singlePage; }
    const PageGeometry& sheetGeometry() const { return m_sheet; }
    const std::vector<PlacementRect>& placements() const { return m_placements; }

  private:
    enum Slot { kSlotNone, kSlotA, kSlotB };

    // How a page goes to the job, as the device it was laid out on describes it.
    // A page image carries its own: a page waiting for its partner is sent as it
    // was laid out, whichever device comes next.
    struct PageDescription {
        PageGeometry printable;
        PageGeometry single;
        PageGeometry sheet;
        std::vector<PlacementRect> placements;  // of a two-up sheet
        uint32_t paperIndex = kPaper8x10;
        uint32_t sharpening = 18;
        bool packageMode = false;
    };
    PageDescription describePage() const;
    // Two pages share a sheet only when both were laid out for one sheet.
    static bool SharesSheet(const PageDescription& a, const PageDescription& b);
    // The package the device's settings ask for on the page it prints on.
    void planPackage(RenderDevice& device);

    std::string readSetting(RenderDevice& device, const char* feature, uint32_t size);
    void readPaperIndex(RenderDevice& device);
    void readSharpenLevel(RenderDevice& device);
    uint32_t bisectMode(RenderDevice& device);

    std::unique_ptr<QXImage>& slot(Slot which) { return which == kSlotA ? m_imageA : m_imageB; }
    QXImage* current() { return m_current == kSlotNone ? nullptr : slot(m_current).get(); }
    void freeSlot(Slot which);
    void moveBToA();

    // Refusals, each a vrk::Error before anything of the page is made or read.
    void checkDeviceDepth() const;
    void checkPageSizes() const;
    void checkSurface(const BandSurface& surface) const;

    void newPageImage(Slot which, uint32_t copies);
    // A page-sized image of the format: a spare one when there is one, else a new
    // one; white if asked, else as the last page left it or unfilled (for a
    // caller that draws every byte).
    std::unique_ptr<QXImage> takeImage(const ImageFormat& format, bool white);
    void keepSpare(std::unique_ptr<QXImage> image);
    uint32_t bandHeight(const BandSurface& surface) const;
    // Adjusts the band's colours and copies its rows into the page image: on the
    // way into the planes where the band's rows allow it, else in the band first.
    void adjustAndCopyBand(RenderDevice& device, const BandSurface& surface, uint32_t rows);
    bool adjustsOnTheWay(const BandSurface& surface, uint32_t rows) const;
    void adjustBandColors(RenderDevice& device, const BandSurface& surface);
    void copyBandToImage(const BandSurface& surface, uint32_t rows);
    void copyBandToPlanes(const BandSurface& surface, uint32_t rows, QXImage& image,
                          const ColorAdjustment* adjustment = nullptr);
    void eraseBandSurface(RenderDevice& device, const BandSurface& surface);

    void finishPage(RenderDevice& device);
    // Lays the page out by its package: true when straight into the job's planes
    // (turned there if asked), false when into an interleaved page that is still
    // to be turned.
    bool layOutPackage(bool turn);
    // A grey page (one byte a dot) as the same picture in three-byte pixels.
    void widenGreyPage();
    void rotatePageImage();
    void replaceCurrent(std::unique_ptr<QXImage> image);
    bool isPairReady() const;
    void flushTwoUpPairs(RenderDevice& device);
    void sendTwoUpSheet(RenderDevice& device, QXImage& x, QXImage& y, uint32_t copies);
    void sendSinglePage(RenderDevice& device, Slot which);
    void sendPageToBuilder(RenderDevice& device, uint32_t copies, bool sheet,
                           const PageDescription& page);
    void sendPageImage(const QXImage& image);
    // The bytes [start, start + count) of the image's three planes, as
    // SplitPlanes lays them out, into out.
    static void gatherPlanes(const QXImage& image, uint64_t start, size_t count, uint8_t* out);

    DeviceInfo m_info;
    // Prepared from the device's settings, rebuilt only when they change.
    ColorAdjustment m_colorAdjustment;
    uint32_t m_rowsDone = 0;
    bool m_pageFinished = false;
    bool m_documentStarted = false;
    PageGeometry m_printable;
    PageGeometry m_fullPage;
    PageGeometry m_singlePage;
    uint32_t m_paperIndex = kPaper8x10;
    uint32_t m_sharpening = 18;
    // Of the document at its start, then of each page as its device lays it out.
    bool m_packageMode = false;
    bool m_packageAsked = false;  // the settings ask for a package, printed or not
    // The page a package is laid out on, and the photos it places there.
    PageSize m_layoutPage;
    std::vector<PlacementRect> m_packagePlacements;
    std::unique_ptr<QXImage> m_imageA;
    std::unique_ptr<QXImage> m_imageB;
    // What each page image was laid out as (by slot: none, A, B).
    PageDescription m_described[3];
    Slot m_current = kSlotNone;
    // The document pairs pages: fixed when it starts, as its media is.
    bool m_twoUp = false;
    // This page pairs: a two-up document's page on a two-up paper.
    bool m_pageTwoUp = false;
    std::unique_ptr<QXImage> m_sheetImage;
    PageGeometry m_sheet;
    std::vector<PlacementRect> m_placements;
    // Page images kept from page to page: the page, and its turned or laid-out
    // form. Never more than two, so a page never holds more than two page images.
    std::vector<std::unique_ptr<QXImage>> m_spareImages;
    // One band of one plane at a time on its way into the job.
    std::vector<uint8_t> m_planeBand;
    // A page that is neither laid out nor paired goes from its bands straight into
    // the planes the job takes, turned there if it is turned: no page copy, turn
    // or plane gather afterwards, and one page image.
    bool m_bandsToPlanes = false;
    bool m_turnedPage = false;
    PlanesFromRows m_planesFromRows;
    uint32_t m_planeRows = 0;
    // A grey page whose colours are adjusted, held in three-byte dots, and the
    // colour each grey dot becomes.
    bool m_greyAdjusted = false;
    uint8_t m_adjustedGrey[256][3] = {};
    // Rows a band does not fill, whitened past what it has.
    std::vector<uint8_t> m_patchedRows;
    // Where each row of the current band comes from: the band or m_patchedRows.
    std::vector<const uint8_t*> m_bandRows;
    // Share out the splitting, turning and laying out of page images.
    RowWorkers m_workers;
    uint32_t m_sentWidth = 0, m_sentHeight = 0;
    std::unique_ptr<vrk::_SpoolStream> m_spool;
    std::unique_ptr<vrk::TallwindLexantoJobBuilder> m_builder;
};

}  // namespace qxrender
