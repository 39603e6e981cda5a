// The job builder: turns job settings, page settings and image data into a Lexanto
// job stream for this printer family, written into any output byte stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <vector>

#include "lexanto/LexantoTypes.h"
#include "tallwind/PrinterBase.h"
#include "tallwind/TallwindCmdBuilder.h"
#include "vrk/Error.h"

namespace vrk {

class LendingStreambuf;

enum CalibrationSlotEnum : uint32_t { kCalSlotNone = 0, kCalSlotDefault = 1 };

class TallwindLexantoJobBuilder : public PrinterBase {
  public:
    static constexpr const char* kErrorComponent = "TallwindLexantoJobBuilder";

    enum ErrorCode : uint32_t {
        kErrCast = 1,
        kErrOpenStream = 2,
        kErrNotOpenStream = 3,
        kErrJobNotBegan = 4,
        kErrJobAlreadyBegan = 5,
        kErrPageNotBegan = 6,
        kErrPageAlreadyBegan = 7,
        kErrPageOpen = 8,
        kErrJobSettings = 9,
        kErrPageSettings = 10,
        kErrImgFormat = 11,
        kErrCutList = 12,
    };

    enum JobType : uint32_t { kJobPrint = 0, kJobConfiguration = 1 };

    static constexpr size_t kCalTableEntries = 768;
    static constexpr uint32_t kMaxImageWidth = 2560;
    static constexpr uint32_t kMaxImageHeight = 4200;
    static constexpr uint32_t kMaxCopies = 999;
    static constexpr uint32_t kDefaultMaxBandRows = 600;

    // Writes into the caller's stream, which must outlive the builder. The stream
    // encoding is "BinMotrl" unless another is named; payloads follow in the same
    // form as the parameters (raw, or two hex digits per byte).
    explicit TallwindLexantoJobBuilder(std::ostream& output,
                                       const LexantoTag& encoding = LexantoEncoding::kBinMotrl);
    // Writes into a file stream of its own, which open() opens and close() closes.
    TallwindLexantoJobBuilder();
    ~TallwindLexantoJobBuilder() override;
    TallwindLexantoJobBuilder(const TallwindLexantoJobBuilder&) = delete;
    TallwindLexantoJobBuilder& operator=(const TallwindLexantoJobBuilder&) = delete;

    void open(const char* name) override;
    void close() override;
    void setCalTable(const std::vector<uint16_t>& table) override;
    void setCalTable(const uint16_t* table, size_t count) override;
    uint32_t beginJob(uint32_t jobType) override;
    // The image size of an open page is the one its commands announced.
    void setImageSizePixels(uint32_t width, uint32_t height) override;
    void beginPage(uint32_t pageWidth, uint32_t pageHeight) override;
    void sendBandInterleaved(const uint8_t* data, size_t size, uint32_t& lineCount,
                             uint32_t& lineOffset, bool& done) override;
    void sendBand(const uint8_t* data, size_t size, int32_t& plane, uint32_t& lineCount,
                  uint32_t& lineOffset, bool& done) override;
    void sendImageFile(const char* fileName) override;
    void sendImageBuffer(const uint8_t* buffer, size_t size) override;
    void endPage() override;
    void endJob() override;
    void cancelJob() override;

    // Whether planar rows handed for `plane` at row `lineOffset` go where the
    // last band call asked for them: sendBand places a band's rows at the plane
    // and row it asked for, whatever the caller names, so rows meant for another
    // place would print there shifted. True as well where sendBand refuses the
    // band for a reason of its own (no page, another format, the image complete),
    // and false before the page's bands were started.
    bool isBandInTurn(int32_t plane, uint32_t lineOffset) const;

    // No list, or 2 to 36 positions: the printer refuses a page that carries any other.
    virtual void setCutList(const std::vector<uint16_t>& positions);
    virtual void getCutList(std::vector<uint16_t>& positions) const;
    virtual void setMaxBandRows(uint32_t rows) { m_maxBandRows = rows; }
    virtual uint32_t getMaxBandRows() const { return m_maxBandRows; }
    virtual void setCalSlot(uint32_t slot) { m_calSlot = slot; }
    virtual uint32_t getCalSlot() const { return m_calSlot; }

  protected:
    std::ostream& output() { return *m_output; }
    bool isJobOpen() const { return m_jobOpen; }
    bool isPageOpen() const { return m_pageOpen; }
    // 768 values, big-endian, as the calibration data command carries them.
    const std::array<uint8_t, 2 * kCalTableEntries>& calTableBytes() const { return m_calTable; }
    bool isCalTableSet() const { return m_calTableSet; }

  private:
    [[noreturn]] static void fail(uint32_t code, const char* text,
                                  SourceLine where = SourceLine::current());
    // Hands the command writer's last command to the stream, or throws its refusal.
    void emitCommand();
    void writeBytes(const void* data, size_t size);
    // Payload of a data command, in the stream's encoding.
    void writePayload(const uint8_t* data, size_t size);
    // The stream as one that lends room for raw bytes, or null (a hex stream, one
    // that lends nothing, or one that failed).
    LendingStreambuf* lender();
    // The payload of a band of the interleaved page m_pageSplit holds: count bytes
    // of the plane going out, from the band's pixels on.
    void writePageSplitPayload(const uint8_t* pixels, size_t count);
    // Chooses, at the page's first band, where its planes are taken apart to.
    void startPageSplit();
    void writeJobSettings();
    void writeCalTable();
    // A page takes one image: none may start once the page's image data has begun.
    void checkNoImageYet(SourceLine where = SourceLine::current()) const;
    uint32_t bandRowLimit() const;
    // A whole interleaved page, each plane taken out of it piece by piece.
    void sendInterleavedPage(const uint8_t* pixels);

    std::ostream* m_output;
    std::ofstream m_file;
    LexantoTag m_encoding;
    bool m_opened = false;
    bool m_fileOpenedHere = false;
    bool m_jobOpen = false;
    bool m_pageOpen = false;
    bool m_calTableSet = false;
    bool m_cutListSet = false;
    std::array<uint8_t, 2 * kCalTableEntries> m_calTable{};
    std::vector<uint16_t> m_cutList;
    // The planes of an interleaved page, kept from page to page, and which of its
    // rows the bands have filled.
    std::vector<uint8_t> m_planeBuffer;
    std::vector<uint8_t> m_rowsFilled;
    bool m_planesStarted = false;
    // While a whole interleaved page goes out, the data of each band sendBand is
    // handed is the band's interleaved pixels, and the payload is taken out of
    // them. Where the stream lends room for the whole image, every plane is split
    // at once into the place it takes there (inPlace, planes in stream order, in
    // the stream's memory) and each band only commits its bytes; otherwise blue
    // goes out a band at a time through m_planeRows while green and red are set
    // aside in m_planeBuffer (planes[1], planes[2]). No page while pixels is null.
    struct PageSplit {
        const uint8_t* pixels = nullptr;
        bool bgr = false;
        bool inPlace = false;
        uint8_t* planes[3] = {};
    };
    PageSplit m_pageSplit;
    // A few rows of one plane of a whole interleaved page, on their way out.
    std::vector<uint8_t> m_planeRows;
    std::vector<char> m_hexChunk;
    uint32_t m_maxBandRows = kDefaultMaxBandRows;
    TallwindCmdBuilder m_writer;
    LexantoCommandBytes m_command;
    Error m_error;
    uint32_t m_calSlot = kCalSlotDefault;
    bool m_planeStart = true;
    // The open page's bands were started, so the plane and row asked for are its.
    bool m_bandAsked = false;
    // How far the open page's image has gone into the stream.
    enum class PageImage { kNone, kBegun, kComplete };
    PageImage m_pageImage = PageImage::kNone;
};

}  // namespace vrk
