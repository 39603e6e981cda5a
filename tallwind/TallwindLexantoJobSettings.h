// What a buffered Lexanto job asks of the printer, read before the job is sent:
// one settings record per page (or per calibration table), and the check of the
// job's media against the ribbon installed in the printer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tallwind/TallwindLexaParser.h"
#include "vrk/Error.h"

// The settings of one page of a print job, or of one calibration table of a
// configuration job. Fields a configuration job does not fill keep these values.
struct TallwindLexantoSettings {
    std::vector<uint16_t> cutList;
    uint64_t deviceResolutionBlock[2] = {};
    char imageFormatTag[8] = {};
    uint64_t imageFormatValue = 0;
    char pageMirrorTag[8] = {};
    uint32_t imagePositionBlock[4] = {};  // mode, reserved, x (or code), y
    char pageRotationTag[8] = {};
    vrk::ImageColour imageColourBlock{};
    uint32_t imageSizeBlock[4] = {};
    uint64_t imageResolutionBlock[2] = {};
    char markingMediaName[65] = {};
    char pageMediaName[65] = {};
    char lamination[65] = {};
    char pageMirror[65] = {};
    char pageRotation[65] = {};
    uint8_t sharpeningLevel = 0;
    uint8_t noCutList = 0;
    uint8_t imageData = 0;
    uint8_t calibrationData = 0;
    uint8_t rawImage = 0;
    uint8_t noMirror = 0;
    uint8_t noRotation = 0;
    uint32_t copies = 1;
    uint32_t logicalPageWidth = 0;
    uint32_t logicalPageHeight = 0;
    uint64_t deviceResolutionX = 0;
    uint64_t deviceResolutionY = 0;
    int32_t imagePositionX = 0;
    int32_t imagePositionY = 0;
    uint32_t imageResolutionX = 0;
    uint32_t imageResolutionY = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint8_t colourByte1 = 0;
    uint32_t colourValue2 = 0;
    uint32_t colourValue4 = 0;
    uint16_t calibrationSlot = 0;
    uint32_t mediaCode = 0;  // MarkingMediaEnum 1 to 4, 0 when the name is not recognised
};

class TallwindLexantoJobSettings {
  public:
    enum JobType : uint32_t { kPrintJob = 0, kConfigurationJob = 1 };
    static constexpr const char* kErrorComponent = "TallwindLexantoJobSettings";
    // The job could not be read; the description is the reader's error report.
    enum ErrorCode : uint32_t { kErrJobUnreadable = 1 };
    // Jobs from our own writer nest two scopes below the stream; anything deeper
    // is refused before it can make the parser's stacks grow without bound.
    static constexpr uint32_t kMaxScopeDepth = 16;

    TallwindLexantoJobSettings();
    virtual ~TallwindLexantoJobSettings();
    TallwindLexantoJobSettings(const TallwindLexantoJobSettings&) = delete;
    TallwindLexantoJobSettings& operator=(const TallwindLexantoJobSettings&) = delete;

    void setParserDefaults();
    // The bytes are borrowed and must stay valid until the walk is over.
    void setJob(const uint8_t* job, uint32_t length, bool reset);
    // Appends the records of the job's pages; throws vrk::Error on a parse failure.
    void walkJob();
    void collectPageSettings(uint32_t jobType);
    [[noreturn]] void reportParseError(const vrk::Error& error);

    const std::vector<TallwindLexantoSettings>& records() const { return m_records; }
    // The media code the job is judged by: its first record's, 0 without records.
    uint32_t jobMediaCode() const { return m_records.empty() ? 0 : m_records.front().mediaCode; }

    // MarkingMediaEnum code of a marking media name, 0 when none matches.
    static uint32_t mediaCodeOfName(const char* name);
    // -1 when a job of jobMedia may print on the installed ribbon, else the index of
    // the last rule it fails: 0 needs an 8x12 ribbon, 1 Glossy, 2 Matte.
    static int checkMediaRules(uint32_t jobMedia, uint32_t installedRibbon);

  private:
    std::vector<TallwindLexantoSettings> m_records;
    std::unique_ptr<vrk::TallwindLexaParser> m_parser;
    uint32_t m_jobLength = 0;
    const uint8_t* m_job = nullptr;
};
