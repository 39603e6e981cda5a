// Raster-printer layer of the Lexanto reader: print jobs, logical pages,
// calibration tables and the page and image settings of every open scope.
#pragma once

#include <cstdint>
#include <vector>

#include "lexanto/LexaParser.h"

namespace vrk {

struct ImagePosition {
    uint32_t mode = 0;  // 0 a position code, 1 explicit coordinates (low byte)
    uint32_t reserved = 0;
    uint32_t codeOrX = 0;
    uint32_t y = 0;
};

struct ImageScale {
    uint8_t mode = 0;         // 0 "PixelDim", 1 "SizeFact", 2 "ToFill  ", 3 "ToFit   "
    uint32_t values[2] = {};  // 16.16 fixed point for "SizeFact"
};

struct ImageColour {
    uint8_t values[4] = {};  // first, second and fourth parameter; the third is reserved
    char name[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

struct MarkingMedia {
    enum Kind : uint8_t { kName = 0, kSource = 1 };
    uint8_t kind = kName;
    // The media name, zero filled, or the source-kind tag in the first 8 bytes.
    char field[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

struct PageMedia {
    char name[64] = {};
};

// The page and image settings of one open scope.
struct PageSettings {
    uint64_t openerCommand = kLexaBlank;
    uint64_t openerSubCommand = kLexaBlank;
    // The "BgnLPage" parameter for "Bkgrnd  ", "Normal  " and "Wtrmrk  ".
    uint32_t pageBegin[3] = {};
    uint32_t jobCopies = 1;
    uint32_t pageCopies = 1;
    uint64_t contentFormat = kLexaBlank;
    uint64_t contentFormatValue = 0;
    uint64_t deviceResolution[2] = {};
    uint64_t imageFormat = kLexaBlank;
    uint64_t imageFormatValue = 0;
    uint64_t imageMirror = kLexaBlank;
    ImagePosition imagePosition;
    uint64_t imageRotation = kLexaBlank;
    ImageScale imageScale;
    uint8_t sharpenMaximum = 0;
    uint8_t sharpenLevel = 0;
    ImageColour imageColour;
    uint64_t imageResolution[2] = {};
    uint32_t imageSize[4] = {};
    uint64_t lamination = 0;
    MarkingMedia markingMedia;
    uint32_t jobScale[2] = {};
    PageMedia pageMedia;
    uint64_t pageMirror = kLexaBlank;
    uint64_t pageRotation = kLexaBlank;
    uint32_t logicalPageWidth = 0;
    uint32_t logicalPageHeight = 0;
};

class LexaParserRPrinter : public LexaParser {
  public:
    explicit LexaParserRPrinter(uint32_t maxScopeDepth);
    ~LexaParserRPrinter() override;

    // The innermost scope's settings, or the defaults when no scope is open.
    const PageSettings& currentPage() const;

    void getDevRes(uint64_t out[2]) const;
    ImagePosition getImPositn() const { return currentPage().imagePosition; }
    void getImFormat(uint64_t& tag, uint64_t& value) const;
    uint64_t getImSharp() const;  // maximum in the low byte, level above it
    uint64_t getJbLam() const { return currentPage().lamination; }
    uint64_t getPgMirror() const { return currentPage().pageMirror; }
    uint64_t getPgRotate() const { return currentPage().pageRotation; }
    uint64_t getLPageSize() const;  // width in the low half
    MarkingMedia getJbMkMed() const { return currentPage().markingMedia; }
    uint32_t getPgCopies() const { return currentPage().pageCopies; }
    PageMedia getPgMedia() const { return currentPage().pageMedia; }
    ImageColour getImSpecColor() const { return currentPage().imageColour; }
    void getImSpecRes(uint64_t out[2]) const;
    void getImSpecSize(uint32_t out[4]) const;

    // Defaults for every scope opened later; false, changing nothing, when the
    // value is refused. Set them after reset and before the stream's first command.
    bool setDefaultCtFormat(uint64_t tag, uint64_t value);
    bool setDefaultDevRes(uint64_t x, uint64_t y);
    bool setDefaultImFormat(uint64_t tag, uint64_t value);
    bool setDefaultImMirror(uint64_t tag);
    bool setDefaultImPositn(uint32_t x, uint32_t y);
    bool setDefaultImRotate(uint64_t tag);
    bool setDefaultImScale(float fx, float fy);
    bool setDefaultImSharp(uint8_t maximum, uint8_t level);
    bool setDefaultImSpecColor(uint8_t first, uint8_t second, uint8_t fourth, const char* name);
    bool setDefaultImSpecRes(uint64_t x, uint64_t y);
    bool setDefaultJbCopies(uint32_t copies);
    bool setDefaultJbLam(uint64_t tag);
    bool setDefaultJbMkMedName(const char* name);
    bool setDefaultJbMkMedSource(uint64_t tag);
    bool setDefaultJbScale(float fx, float fy);
    bool setDefaultPgCopies(uint32_t copies);
    bool setDefaultPgMediaName(const char* name);
    bool setDefaultPgMirror(uint64_t tag);
    bool setDefaultPgRotate(uint64_t tag);

    // Pads text to a tag of width 4, 8, 16 or 32: empty, or an upper-case letter
    // first, and nothing but blanks after the first blank. Refusal leaves target alone.
    static bool makeTag(const char* text, uint32_t width, char* target);

  protected:
    void dispatchCommand(const uint8_t* cursor, Error& error) override;
    void popScope(bool all) override;
    void pushScope(uint64_t command, uint64_t subCommand, Error& error) override;
    void resetStreamState() override;
    void checkDataKind(uint64_t tag, Error& error) override;
    void checkScope(uint64_t command, uint64_t subCommand, uint8_t level, Error& error) override;
    virtual void checkMarkingMediaKind(uint64_t tag, Error& error);

    PageSettings& writablePage();

  private:
    void addRasterPrinterCommands();
    // False when the command is not one of this layer's.
    bool handleRasterCommand(const uint8_t* area, Error& error);

    std::vector<PageSettings> m_pages;
    PageSettings m_defaultPage;
};

}  // namespace vrk
