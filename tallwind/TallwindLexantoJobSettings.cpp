/*
 * Steps the parser through a buffered job and copies its current settings into a record at the
 * first image or calibration data after a job or page start. setJob lends the bytes and walkJob
 * then runs over them; a walk with no job set does nothing. Records are appended, so those of
 * earlier walks stay, and a parse failure leaves the walk as an exception. The two static
 * functions need no parser: one turns a media name into a code, the other compares the job's code
 * with the ribbon's.
 */
#include "tallwind/TallwindLexantoJobSettings.h"

#include <cstring>
#include <string>

using vrk::lexaTag;

namespace {

constexpr uint64_t kAbortJob = lexaTag("AbortJob");
constexpr uint64_t kBgnJob = lexaTag("BgnJob  ");
constexpr uint64_t kBgnLPage = lexaTag("BgnLPage");
constexpr uint64_t kData = lexaTag("Data    ");
constexpr uint64_t kPrint = lexaTag("Print   ");
constexpr uint64_t kSetConfg = lexaTag("SetConfg");
constexpr uint64_t kImage = lexaTag("Image   ");
constexpr uint64_t kCalTable = lexaTag("CalTable");
constexpr uint64_t kRaw = lexaTag("Raw     ");
constexpr uint64_t kNone = lexaTag("None    ");

// The eight bytes fill the target exactly, padding blanks included, so there is no terminator and
// the result must not be read as a C string.
void copyTag(uint64_t tag, char (&target)[8]) {
    std::memcpy(target, &tag, 8);
}

// A tag followed by zeros, as the record's 65-character texts hold it.
void copyTagText(uint64_t tag, char (&target)[65]) {
    // Clearing all 65 characters first is what terminates the text, since the tag fills only the
    // first 8.
    std::memset(target, 0, sizeof target);
    std::memcpy(target, &tag, 8);
}

// A 64-byte name field that need not be terminated, as a terminated text.
void copyName(const char (&field)[64], char (&target)[65]) {
    std::memcpy(target, field, 64);
    // A name that uses all 64 bytes has no zero of its own, and mediaCodeOfName later searches
    // this text with strstr, which would run past the array without one.
    target[64] = '\0';
}

}  // namespace

TallwindLexantoJobSettings::TallwindLexantoJobSettings()
    : m_parser(std::make_unique<vrk::TallwindLexaParser>(kMaxScopeDepth)) {
    m_records.reserve(32);
    setParserDefaults();
}

TallwindLexantoJobSettings::~TallwindLexantoJobSettings() = default;

// Runs in the constructor and again right after setJob resets the parser, so a walk after a reset
// starts from these values.
void TallwindLexantoJobSettings::setParserDefaults() {
    vrk::TallwindLexaParser& parser = *m_parser;
    // In this order, stopping at the first refusal (none of these values is refused).
    (void)(parser.setDefaultCtFormat(kRaw, 0) && parser.setDefaultCutList({}) &&
           parser.setDefaultDevRes(300, 300) && parser.setDefaultImFormat(kRaw, 0) &&
           parser.setDefaultImMirror(kNone) && parser.setDefaultImPositn(0, 0) &&
           parser.setDefaultImRotate(kNone) && parser.setDefaultImScale(1.0f, 1.0f) &&
           parser.setDefaultImSharp(255, 18) && parser.setDefaultImSpecColor(8, 1, 2, "BGR") &&
           parser.setDefaultImSpecRes(300, 300) && parser.setDefaultJbCopies(1) &&
           parser.setDefaultJbLam(lexaTag("On      ")) &&
           parser.setDefaultJbMkMedSource(lexaTag("RibnDye ")) &&
           parser.setDefaultJbMkMedName("Installed media") &&
           parser.setDefaultJbScale(1.0f, 1.0f) && parser.setDefaultPgCopies(1) &&
           parser.setDefaultPgMediaName("Installed media") && parser.setDefaultPgMirror(kNone) &&
           parser.setDefaultPgRotate(lexaTag("Auto    ")));
}

void TallwindLexantoJobSettings::setJob(const uint8_t* job, uint32_t length, bool reset) {
    m_job = job;
    // A null job counts as empty whatever length was passed, so walkJob never enters its loop and
    // never forms a pointer from null.
    m_jobLength = job == nullptr ? 0 : length;
    if (reset) {
        m_parser->reset();
        setParserDefaults();
    }
}

// settingsDue gives one record per page: a job or page start raises it and the first matching data
// block clears it. A page sent as three image blocks therefore yields one record, taken at the
// first block, when the settings before it have been read.
void TallwindLexantoJobSettings::walkJob() {
    vrk::Error error;
    uint32_t jobType = kPrintJob;
    bool settingsDue = false;
    uint64_t offset = 0;
    bool ended = false;
    while (!ended && offset < m_jobLength) {
        const uint8_t* cursor = nullptr;
        uint64_t dataLength = 0;
        uint64_t command = 0;
        uint64_t subCommand = 0;
        const uint8_t result = m_parser->parseNext(m_job + offset, m_jobLength - offset, cursor,
                                                   dataLength, command, subCommand, error);
        // Ends the walk without an error and keeps the records collected so far.
        if (result == vrk::LexaParser::kPieceUsedUp) break;
        // Does not return: the call throws, so the cursor and command below are used only after a
        // successful parse.
        if (result == vrk::LexaParser::kParseError) reportParseError(error);

        if (cursor == nullptr) {
            ended = true;
        } else {
            const uint64_t at = static_cast<uint64_t>(cursor - m_job);
            const uint64_t left = m_jobLength - at;
            // The data length comes from the job: compared with what is left, never
            // added blindly, so that a huge one cannot wrap the offset backwards.
            if (at <= offset || dataLength >= left) {
                // A cursor that has not moved forward would repeat the same command forever. Data
                // reaching the end of the job also stops here: with 150 bytes and the cursor at
                // 100, a length of 50 ends the walk, while 49 continues at offset 149.
                ended = true;
            } else {
                offset = at + dataLength;
            }
        }

        // Still runs when ended was set just above, so a last data block that fills the rest of
        // the job gets its record before the loop stops.
        if (command == kAbortJob) {
            ended = true;
        } else if (command == kBgnJob) {
            if (subCommand == kPrint) {
                jobType = kPrintJob;
                settingsDue = true;
            } else if (subCommand == kSetConfg) {
                jobType = kConfigurationJob;
                settingsDue = true;
            } else {
                // Any other kind of job ends the walk, leaving the records as they are.
                ended = true;
            }
        } else if (command == kBgnLPage) {
            settingsDue = true;
        } else if (command == kData) {
            const uint64_t kind = m_parser->currentDataKind();
            if (kind == kImage) {
                if (jobType == kConfigurationJob) {
                    // Image data has no place in a configuration job, so nothing after it is read.
                    ended = true;
                } else if (settingsDue) {
                    collectPageSettings(kPrintJob);
                    settingsDue = false;
                }
            } else if (kind == kCalTable && jobType == kConfigurationJob && settingsDue) {
                collectPageSettings(kConfigurationJob);
                settingsDue = false;
            }
        }
    }
}

// Reads the parser as it stands, so it must run before the next parseNext call moves on to other
// settings.
void TallwindLexantoJobSettings::collectPageSettings(uint32_t jobType) {
    const vrk::TallwindLexaParser& parser = *m_parser;
    const vrk::PageSettings& page = parser.currentPage();
    const uint64_t dataKind = parser.currentDataKind();
    TallwindLexantoSettings record;

    copyName(page.markingMedia.field, record.markingMediaName);
    copyName(page.pageMedia.name, record.pageMediaName);
    copyTagText(page.lamination, record.lamination);
    record.imageData = dataKind == kImage ? 1 : 0;
    record.calibrationData = dataKind == kCalTable ? 1 : 0;

    if (jobType == kConfigurationJob) {
        // A configuration record takes only the slot here and leaves the print fields at their
        // initial values. Its noCutList is thus 0 although its cut list is empty.
        parser.getCalSlot(record.calibrationSlot);
    } else {
        parser.getCutList(record.cutList);
        record.deviceResolutionBlock[0] = page.deviceResolution[0];
        record.deviceResolutionBlock[1] = page.deviceResolution[1];
        copyTag(page.imageFormat, record.imageFormatTag);
        record.imageFormatValue = page.imageFormatValue;
        copyTag(page.pageMirror, record.pageMirrorTag);
        const vrk::ImagePosition& position = page.imagePosition;
        record.imagePositionBlock[0] = position.mode;
        record.imagePositionBlock[1] = position.reserved;
        record.imagePositionBlock[2] = position.codeOrX;
        record.imagePositionBlock[3] = position.y;
        copyTag(page.pageRotation, record.pageRotationTag);
        record.imageColourBlock = page.imageColour;
        for (int i = 0; i < 4; ++i) record.imageSizeBlock[i] = page.imageSize[i];
        record.imageResolutionBlock[0] = page.imageResolution[0];
        record.imageResolutionBlock[1] = page.imageResolution[1];
        copyTagText(page.pageMirror, record.pageMirror);
        copyTagText(page.pageRotation, record.pageRotation);
        record.sharpeningLevel = page.sharpenLevel;
        record.noCutList = record.cutList.empty() ? 1 : 0;
        record.rawImage = page.imageFormat == kRaw ? 1 : 0;
        record.noMirror = page.pageMirror == kNone ? 1 : 0;
        record.noRotation = page.pageRotation == kNone ? 1 : 0;
        record.copies = page.pageCopies;
        record.logicalPageWidth = page.logicalPageWidth;
        record.logicalPageHeight = page.logicalPageHeight;
        record.deviceResolutionX = page.deviceResolution[0];
        record.deviceResolutionY = page.deviceResolution[1];
        // Only the low byte of the mode decides whether the pair holds coordinates. For other
        // modes X and Y stay 0, and the unconverted values remain in imagePositionBlock.
        if ((position.mode & 0xFF) == 1) {
            record.imagePositionX = static_cast<int32_t>(position.codeOrX);
            record.imagePositionY = static_cast<int32_t>(position.y);
        }
        record.imageResolutionX = static_cast<uint32_t>(page.imageResolution[0]);
        record.imageResolutionY = static_cast<uint32_t>(page.imageResolution[1]);
        record.imageWidth = page.imageSize[0];
        record.imageHeight = page.imageSize[1];
        record.colourByte1 = page.imageColour.values[0];
        record.colourValue2 = page.imageColour.values[1];
        record.colourValue4 = page.imageColour.values[3];
    }
    // Needs the terminated copy made at the top of this method, not the parser's raw field.
    record.mediaCode = mediaCodeOfName(record.markingMediaName);
    m_records.push_back(std::move(record));
}

void TallwindLexantoJobSettings::reportParseError(const vrk::Error& error) {
    // The report leaves out any text of 256 characters or more, so its length is
    // bounded whatever the error carries.
    const std::string report = error.reportText();
    // The parser is reset before the throw, but m_records is left alone, so a caller that catches
    // the error still finds the pages read before it.
    m_parser->reset();
    throw vrk::Error(kErrorComponent, kErrJobUnreadable, vrk::Error::kSevFatal, report.c_str());
}

uint32_t TallwindLexantoJobSettings::mediaCodeOfName(const char* name) {
    if (name == nullptr) return 0;
    // The search is case-sensitive and matches anywhere in the name: "8x12 Matte" gives 4, "8x12
    // matte" gives 0. The first test that matches wins.
    auto has = [name](const char* part) { return std::strstr(name, part) != nullptr; };
    if (has("x10") && has("Glossy")) return 1;
    if (has("x12") && has("Glossy")) return 3;
    if (has("x10") && has("Matte")) return 2;
    if (has("x12") && has("Matte")) return 4;
    return 0;
}

int TallwindLexantoJobSettings::checkMediaRules(uint32_t jobMedia, uint32_t installedRibbon) {
    // Each row is a set of codes: a job whose code is in the set needs a ribbon from the same set.
    // Job 1 on ribbon 3 passes, as both are in row 1, but job 3 on ribbon 1 fails row 0.
    static constexpr uint32_t kRuleSets[3][2] = {{3, 4}, {1, 3}, {2, 4}};
    int failedRule = -1;
    for (int rule = 0; rule < 3; ++rule) {
        auto inSet = [&](uint32_t code) {
            return code == kRuleSets[rule][0] || code == kRuleSets[rule][1];
        };
        // Later failures overwrite earlier ones: job 4 on ribbon 1 fails rules 0 and 2 and returns
        // 2. A job code of 0 is in no set, so an unrecognised medium passes every rule.
        if (inSet(jobMedia) && !inSet(installedRibbon)) failedRule = rule;
    }
    return failedRule;
}
