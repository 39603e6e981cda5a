// The printer that prints into memory: each page is scaled (nearest neighbour, one
// factor for both axes), turned by 0 or 90 degrees, converted between interleaved
// and planar layouts and channel orders, and written at its placement into the
// canvas. Repeat layouts hold the page, crop it to its content if asked, and draw
// it into every layout rectangle.
#pragma once

#include "driver/render/CPrinter.h"
#include "driver/render/RowWorkers.h"

namespace qxrender {

class CVirtualPrtr : public CPrinter {
  public:
    CVirtualPrtr();
    ~CVirtualPrtr() override;

    virtual void setOutputFormat(uint32_t format);
    virtual uint32_t getOutputFormat() const;
    virtual void clearBuffers();

    // The next page of a repeat layout is drawn from this memory, which holds the
    // whole page (width x height x bytes per pixel) and stays as it is until the
    // page ends, instead of from a copy of what sendData brings.
    void drawNextPageFrom(const uint8_t* page, size_t bytes);
    // Whether a repeat layout's rectangles that do not overlap are drawn in one
    // pass over the page (the default) or one after the other, as a reference.
    void setLayoutInOnePass(bool onePass) { m_layoutInOnePass = onePass; }

    // Takes the rows of a canvas, a band at a time, each row from its own pointer.
    class RowSink {
      public:
        virtual ~RowSink() = default;
        virtual void rows(const uint8_t* const* rows, uint32_t count, uint32_t firstRow) = 0;
        // Workers whose threads may call rows at the same time, each call with rows
        // of its own; without them every call comes from the thread that draws,
        // in the order of the rows.
        virtual RowWorkers* workers() { return nullptr; }
    };
    // While a sink is set, a repeat layout of interleaved three-byte pixels draws
    // no canvas: the rows it would leave on a white canvas go to the sink. A
    // layout that needs the rectangles drawn one by one sends nothing and says so.
    void setRowSink(RowSink* sink) {
        m_rowSink = sink;
        m_rowSinkRefused = false;
    }
    bool rowSinkRefused() const { return m_rowSinkRefused; }

  protected:
    void doStartJob() override;
    void doEndJob() override;
    void doStartPage(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t placedWidth,
                     uint32_t placedHeight, uint32_t rotation) override;
    void doEndPage() override;
    void writeRows(const uint8_t* data, uint32_t length, uint32_t& taken) override;
    void resetSettings() override;

    virtual void writePlanarToPlanar(const uint8_t* row);
    virtual void writePlanarToInterleaved(const uint8_t* row);
    virtual void writeInterleavedToPlanar(const uint8_t* row);
    virtual void writeInterleavedToInterleaved(const uint8_t* row);

    void initScaler();

    uint32_t m_outputFormat = kFormatInterleavedA;
    std::vector<uint8_t> m_heldImage;
    uint32_t m_placedWidth = 0;
    uint32_t m_placedHeight = 0;
    uint32_t m_originX = 0;
    uint32_t m_originY = 0;
    uint32_t m_rotation = 0;
    uint32_t m_outRow = 0;
    int32_t m_srcRow = 0;
    double m_threshold = 0.0;
    double m_step = 1.0;
    uint32_t m_plane = 0;
    uint32_t m_planeFill = 0;
    uint32_t m_inputPlanar = 0;
    uint32_t m_outputPlanar = 0;
    uint32_t m_bytesPerPixel = 3;
    uint32_t m_canvasRowBytes = 0;
    uint32_t m_srcRowBytes = 0;
    uint32_t m_swapOrder = 0;
    uint32_t m_planePixels = 0;
    uint32_t m_canvasPlaneSize = 0;

  private:
    // Per output row of a drawing from the held page: its source row, first
    // canvas byte and pixel count.
    struct TurnedRow {
        const uint8_t* source;
        uint64_t first;
        uint64_t count;
    };
    // A layout rectangle's drawing, planned for the one pass over the page.
    struct LayoutHole {
        uint32_t rotation = 0;
        // The placement on the canvas, right and bottom exclusive.
        uint64_t left = 0, top = 0, right = 0, bottom = 0;
        std::vector<uint32_t> columns;
        std::vector<TurnedRow> rows;
        uint64_t longest = 0;
        size_t next = 0;
        // An earlier hole whose runs this one repeats, or this hole's own index.
        size_t twin = 0;
        std::vector<uint8_t> strip;
    };
    // Output rows of a turned drawing gathered before they are written.
    static constexpr size_t kTurnStrip = 32;

    // Whether the current drawing's rows can be copied straight from the held page
    // (interleaved three-byte pixels in the same order, upright or turned once).
    bool drawsHeldRowsDirectly() const;
    // The output rows of the current drawing from the held page's rows
    // [0, rows) (from firstOffset, rowBytes apart), as writeRows would draw them;
    // returns the most pixels of any of them.
    uint64_t planHeldRows(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                          size_t rowBytes, uint32_t rows, std::vector<TurnedRow>& plan);
    // The held page's rows [top, top + rows) from column left, turned into the
    // placement as writeRows would draw them one by one, in tiles; false when the
    // layouts need the general writers.
    bool drawHeldRowsTurned(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                            size_t rowBytes, uint32_t rows);
    // Output rows of one turned strip (neighbouring canvas columns, gathered in
    // strip rows stripRowBytes apart) into the canvas.
    void writeTurnedStrip(const TurnedRow* rows, size_t count, const uint8_t* strip,
                          size_t stripRowBytes, uint64_t longest);
    // Every layout rectangle drawn in one pass over the held page's rows, each
    // row into every rectangle that samples it; false (nothing drawn) when the
    // rectangles must be drawn one by one.
    bool drawHeldInOnePass(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                           size_t rowBytes, uint32_t rows);
    // Whether the upright hole draws the very runs the earlier one draws, in the
    // same canvas rows.
    bool repeatsUpright(const LayoutHole& earlier, const LayoutHole& hole) const;
    // Plans every layout rectangle's drawing into m_layoutHoles; returns how many
    // draw, or -1 when they must be drawn one by one.
    int64_t planHeldHoles(const uint8_t* held, size_t heldBytes, size_t firstOffset,
                          size_t rowBytes, uint32_t rows);
    // The planned holes on white, canvas row by canvas row, into the row sink.
    void sendPlannedRows(size_t planned);
    // The canvas rows [firstRow, endRow) of sendPlannedRows, block by block in the
    // band memory given (kRowsAtOnce canvas rows).
    void sendPlannedBlocks(size_t planned, uint64_t firstRow, uint64_t endRow, uint8_t* band) const;
    // Canvas rows drawn and handed on at a time.
    static constexpr uint64_t kRowsAtOnce = 64;
    // Calls the row writer of the input and output layouts for output row m_outRow.
    void writeOutputRow(const uint8_t* unit);
    // Canvas position of output pixel i of the current output row, if it is on
    // the canvas.
    bool canvasPixel(uint32_t i, uint64_t& column, uint64_t& row) const;
    template <typename WritePixel>
    void forEachOutputPixel(uint32_t sourceWidth, WritePixel write);
    // The source column of each output pixel of a row, as forEachOutputPixel
    // steps through them (up to the first one past the source's width).
    const std::vector<uint32_t>& sourceColumns(uint32_t sourceWidth);

    // The page a repeat layout draws: m_heldImage, or the caller's memory.
    const uint8_t* m_borrowedPage = nullptr;
    size_t m_borrowedBytes = 0;
    bool m_layoutInOnePass = true;
    RowSink* m_rowSink = nullptr;
    bool m_rowSinkRefused = false;
    std::vector<uint8_t> m_sinkRows;
    std::vector<LayoutHole> m_layoutHoles;
    std::vector<TurnedRow> m_turnedRows;
    std::vector<uint8_t> m_turnStrip;
    std::vector<uint32_t> m_sourceColumns;
    uint32_t m_sourceColumnsWidth = 0;
    double m_sourceColumnsStep = 0.0;
    uint32_t m_sourceColumnsPlaced = 0;
};

}  // namespace qxrender
