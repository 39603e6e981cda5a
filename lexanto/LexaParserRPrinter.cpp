/*
 * Teaches the base parser a set of raster printing commands and applies each one to a stack of
 * page settings. Opening a scope copies the current settings to a new top entry, so a nested scope
 * inherits what surrounds it and its changes vanish when it is popped. With no scope open, reads
 * and writes go to a default page, which the setDefault methods fill directly. A command passes
 * the scope check and then the dispatcher, which tries the raster handler first and hands whatever
 * that declines to the base class. The page stack has to grow and shrink together with the base
 * scope stack.
 */
#include "lexanto/LexaParserRPrinter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vrk {

namespace {

constexpr const char* kFile = "LexaParserRPrinter";
// Caps only the memory reserved up front. Deeper nesting still works because pushScope enlarges
// the vector when it is full.
constexpr size_t kMaxReservedPages = 64;

// Tags are eight characters wide with trailing blanks, so a whole command name compares as one
// 64-bit integer. The blanks are part of the value.
constexpr uint64_t kBgnCalT = lexaTag("BgnCalT ");
constexpr uint64_t kBgnJob = lexaTag("BgnJob  ");
constexpr uint64_t kBgnLPage = lexaTag("BgnLPage");
constexpr uint64_t kCtFormat = lexaTag("CtFormat");
constexpr uint64_t kDevRes = lexaTag("DevRes  ");
constexpr uint64_t kEndCalT = lexaTag("EndCalT ");
constexpr uint64_t kEndLPage = lexaTag("EndLPage");
constexpr uint64_t kImFormat = lexaTag("ImFormat");
constexpr uint64_t kImMirror = lexaTag("ImMirror");
constexpr uint64_t kImPositn = lexaTag("ImPositn");
constexpr uint64_t kImRotate = lexaTag("ImRotate");
constexpr uint64_t kImScale = lexaTag("ImScale ");
constexpr uint64_t kImSharp = lexaTag("ImSharp ");
constexpr uint64_t kImSpec = lexaTag("ImSpec  ");
constexpr uint64_t kJbCopies = lexaTag("JbCopies");
constexpr uint64_t kJbLam = lexaTag("JbLam   ");
constexpr uint64_t kJbMkMed = lexaTag("JbMkMed ");
constexpr uint64_t kJbScale = lexaTag("JbScale ");
constexpr uint64_t kJbStats = lexaTag("JbStats ");
constexpr uint64_t kLexanto = lexaTag("LEXANTO ");
constexpr uint64_t kPgCopies = lexaTag("PgCopies");
constexpr uint64_t kPgMedia = lexaTag("PgMedia ");
constexpr uint64_t kPgMirror = lexaTag("PgMirror");
constexpr uint64_t kPgRotate = lexaTag("PgRotate");
constexpr uint64_t kSetLPage = lexaTag("SetLPage");
constexpr uint64_t kRPrinter = lexaTag("RPrinter");

constexpr uint64_t kRaw = lexaTag("Raw     ");
constexpr uint64_t kNone = lexaTag("None    ");

// Commands this layer accepts without storing anything.
constexpr uint64_t kSilentCommands[] = {
    lexaTag("ImQual  "), lexaTag("JbDuplex"), lexaTag("PgBkgrnd"), lexaTag("PgFill  "),
    lexaTag("PgWtrmrk"), lexaTag("TxColor "), lexaTag("TxOpcty "), lexaTag("TxPositn"),
    lexaTag("TxRotate"), lexaTag("TxSpec  ")};

bool isOneOf(uint64_t tag, std::initializer_list<uint64_t> accepted) {
    for (uint64_t candidate : accepted) {
        if (tag == candidate) return true;
    }
    return false;
}

// Float to fixed point without the undefined behaviour of an out-of-range cast.
int32_t toFixedSigned(float value) {
    // The multiplication is done in double, where a float times 65536 is exact. Truncation goes
    // toward zero: 1.5 gives 98304 and -1.5 gives -98304.
    const double scaled = std::trunc(static_cast<double>(value) * 65536.0);
    // NaN has to be caught first, because both range comparisons below are false for it and it
    // would reach the cast.
    if (std::isnan(scaled)) return 0;
    // 32768.0 scales to 2147483648, one past the largest int32_t, and is clamped here.
    if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

uint32_t toFixedUnsigned(float value) {
    const double scaled = std::trunc(static_cast<double>(value) * 65536.0);
    // Negative input and NaN both become 0, so callers that need a positive factor have to test
    // before converting.
    if (std::isnan(scaled) || scaled <= 0.0) return 0;
    if (scaled >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(scaled);
}

// A name of up to 63 characters, zero filled to 64 bytes; null counts as empty.
bool copyName64(const char* name, char (&field)[64]) {
    // The scan stops after 64 bytes, so an unterminated or very long name is not read further. A
    // result of 64 means that no terminator was found in that range.
    const size_t length = name == nullptr ? 0 : strnlen(name, 64);
    // Refusing 64 characters keeps at least one zero byte at the end of the field. The field is
    // still untouched at this point, so a refused name leaves the old one in place.
    if (length > 63) return false;
    // Clearing the whole field first removes the tail of a longer name stored earlier.
    std::memset(field, 0, sizeof field);
    if (length != 0) std::memcpy(field, name, length);
    return true;
}

}  // namespace

LexaParserRPrinter::LexaParserRPrinter(uint32_t maxScopeDepth) : LexaParser(maxScopeDepth) {
    reset();
    addRasterPrinterCommands();
    // A depth of 0 means no limit, as in pushScope, and reserves 10 entries. A depth of 20
    // reserves 20, and a depth of 100 reserves 64.
    m_pages.reserve(maxScopeDepth == 0 ? 10 : std::min<size_t>(maxScopeDepth, kMaxReservedPages));
    m_defaultPage = PageSettings{};
}

LexaParserRPrinter::~LexaParserRPrinter() = default;

// Each row's sizes are parameter widths in bytes. handleRasterCommand reads parameters by index
// and width, so a change to a size list here has to be matched there. Level 2 marks the commands
// that checkScope confines to the job definition.
void LexaParserRPrinter::addRasterPrinterCommands() {
    const LexantoTag blank = kBlankTag;
    // command, sub-command, version, prefix class, level, supported, report, opener, sizes
    addCommandDef({"BgnCalT "}, blank, blank, 3, 0, 1, 1, 1);
    addCommandDef({"BgnJob  "}, {"Print   "}, {"V001.000"}, 0, 0, 1, 1, 1, {8});
    addCommandDef({"BgnLPage"}, {"Bkgrnd  "}, blank, 3, 0, 1, 1, 1, {4});
    addCommandDef({"BgnLPage"}, {"Normal  "}, blank, 0, 0, 1, 1, 1, {4});
    addCommandDef({"BgnLPage"}, {"Wtrmrk  "}, blank, 3, 0, 1, 1, 1, {4});
    addCommandDef({"CtFormat"}, {"Raw     "}, blank, 1, 3, 1, 0, 0, {8});
    addCommandDef({"CtFormat"}, {"QCU     "}, blank, 1, 3, 1, 0, 0, {8});
    addCommandDef({"DevRes  "}, blank, blank, 3, 3, 1, 0, 0, {8, 8});
    addCommandDef({"EndCalT "}, blank, blank, 3, 0, 1, 1, 1);
    addCommandDef({"EndLPage"}, blank, blank, 0, 0, 1, 1, 0);
    addCommandDef({"ImFormat"}, {"Raw     "}, blank, 1, 3, 1, 0, 0, {8});
    addCommandDef({"ImFormat"}, {"TIFF    "}, blank, 1, 3, 1, 0, 0, {8});
    addCommandDef({"ImFormat"}, {"JPEG    "}, blank, 1, 3, 1, 0, 0, {8});
    addCommandDef({"ImMirror"}, {"None    "}, blank, 3, 3, 1, 0, 0);
    addCommandDef({"ImMirror"}, {"Horiz   "}, blank, 3, 3, 1, 0, 0);
    addCommandDef({"ImMirror"}, {"Vertical"}, blank, 3, 3, 1, 0, 0);
    addCommandDef({"ImPositn"}, {"Select  "}, blank, 3, 3, 1, 0, 0, {1});
    addCommandDef({"ImPositn"}, {"Specify "}, blank, 3, 3, 1, 0, 0, {4, 4});
    addCommandDef({"ImQual  "}, {"SetLevel"}, blank, 3, 3, 0, 0, 0, {1, 1});
    // For rotations the sub-command is the value itself, so these rows have no parameter sizes and
    // the handler stores the sub-command tag.
    for (const char* rotation : {"None    ", "90CW    ", "90CCW   ", "180Deg  "}) {
        addCommandDef({"ImRotate"}, LexantoTag::fromText(rotation), blank, 3, 3, 1, 0, 0);
    }
    addCommandDef({"ImScale "}, {"PixelDim"}, blank, 3, 3, 1, 0, 0, {4, 4});
    addCommandDef({"ImScale "}, {"SizeFact"}, blank, 3, 3, 1, 0, 0, {4, 4});
    addCommandDef({"ImScale "}, {"ToFill  "}, blank, 3, 3, 1, 0, 0);
    addCommandDef({"ImScale "}, {"ToFit   "}, blank, 3, 3, 1, 0, 0);
    addCommandDef({"ImSharp "}, {"SetLevel"}, blank, 3, 3, 1, 0, 0, {1, 1});
    // The handler stores indexes 0, 1 and 3 and the 16-byte name at index 4. The byte at index 2
    // is not stored, but it has to stay in the list to keep the later offsets right.
    addCommandDef({"ImSpec  "}, {"Color   "}, blank, 3, 3, 1, 0, 0, {1, 1, 1, 1, 16});
    addCommandDef({"ImSpec  "}, {"Res     "}, blank, 3, 3, 1, 0, 0, {8, 8});
    addCommandDef({"ImSpec  "}, {"Size    "}, blank, 3, 3, 1, 0, 0, {4, 4, 4, 4});
    addCommandDef({"JbCopies"}, blank, blank, 3, 2, 1, 0, 0, {4});
    addCommandDef({"JbDuplex"}, {"On      "}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbLam   "}, {"Off     "}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbLam   "}, {"On      "}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbDuplex"}, {"Off     "}, blank, 3, 2, 1, 0, 0);
    addCommandDef({"JbMkMed "}, {"Name    "}, blank, 3, 2, 1, 0, 0, {64});
    addCommandDef({"JbMkMed "}, {"Source  "}, blank, 3, 2, 1, 0, 0, {8});
    addCommandDef({"JbMkMed "}, {"SpecStd "}, blank, 3, 2, 0, 0, 0, {8, 8, 4, 4, 32, 1});
    addCommandDef({"JbScale "}, {"Factor  "}, blank, 3, 2, 1, 0, 0, {4, 4});
    addCommandDef({"JbStats "}, {"RPrinter"}, blank, 3, 3, 0, 0, 0, {4, 4, 64, 64});
    addCommandDef({"PgBkgrnd"}, {"Use     "}, blank, 3, 0, 0, 0, 0, {4});
    addCommandDef({"PgBkgrnd"}, {"Clear   "}, blank, 3, 3, 0, 0, 0, {4});
    addCommandDef({"PgCopies"}, blank, blank, 3, 3, 1, 0, 0, {4});
    addCommandDef({"PgFill  "}, blank, blank, 3, 3, 0, 0, 0, {1, 32});
    addCommandDef({"PgMedia "}, {"DestStd "}, blank, 3, 3, 0, 0, 0, {8, 4});
    addCommandDef({"PgMedia "}, {"Name    "}, blank, 3, 3, 1, 0, 0, {64});
    addCommandDef({"PgMedia "}, {"SrcStd  "}, blank, 3, 3, 0, 0, 0, {8, 4});
    addCommandDef({"PgMedia "}, {"ScInfStd"}, blank, 3, 3, 0, 0, 0, {8, 4, 8, 4, 4, 4, 32, 16});
    addCommandDef({"PgMedia "}, {"SpecStd "}, blank, 3, 3, 0, 0, 0, {8, 8, 4, 4, 4, 32, 16});
    for (const char* mirror : {"None    ", "Horiz   ", "Vertical"}) {
        addCommandDef({"PgMirror"}, LexantoTag::fromText(mirror), blank, 3, 3, 1, 0, 0);
    }
    addCommandDef({"PgWtrmrk"}, {"Use     "}, blank, 3, 0, 0, 0, 0, {4});
    addCommandDef({"PgWtrmrk"}, {"Clear   "}, blank, 3, 0, 0, 0, 0, {4});
    for (const char* rotation : {"None    ", "90CW    ", "90CCW   ", "180Deg  ", "Auto    "}) {
        addCommandDef({"PgRotate"}, LexantoTag::fromText(rotation), blank, 3, 3, 1, 0, 0);
    }
    addCommandDef({"SetLPage"}, blank, blank, 3, 3, 1, 0, 0, {4, 4});
    addCommandDef({"TxColor "}, {"Select  "}, blank, 3, 3, 0, 0, 0, {1, 1});
    addCommandDef({"TxColor "}, {"Specify "}, blank, 3, 3, 0, 0, 0, {1, 32, 32});
    addCommandDef({"TxOpcty "}, {"Percent "}, blank, 3, 3, 0, 0, 0, {1, 1});
    addCommandDef({"TxPositn"}, {"Line    "}, blank, 3, 3, 0, 0, 0, {1});
    addCommandDef({"TxPositn"}, {"Specify "}, blank, 3, 3, 0, 0, 0, {4, 4});
    for (const char* rotation : {"None    ", "90CW    ", "90CCW   ", "180Deg  ", "Auto    "}) {
        addCommandDef({"TxRotate"}, LexantoTag::fromText(rotation), blank, 3, 3, 0, 0, 0);
    }
    addCommandDef({"TxSpec  "}, {"FontStd "}, blank, 3, 3, 0, 0, 0, {2, 2, 1, 64});
}

// Falls back to the default page when no scope is open, so getters work at any time. writablePage
// must pick the same entry, or a value just written would not be the one read back.
const PageSettings& LexaParserRPrinter::currentPage() const {
    return m_pages.empty() ? m_defaultPage : m_pages.back();
}

// The reference points into the vector, so it must not be kept across pushScope or popScope.
PageSettings& LexaParserRPrinter::writablePage() {
    return m_pages.empty() ? m_defaultPage : m_pages.back();
}

void LexaParserRPrinter::getDevRes(uint64_t out[2]) const {
    out[0] = currentPage().deviceResolution[0];
    out[1] = currentPage().deviceResolution[1];
}

void LexaParserRPrinter::getImFormat(uint64_t& tag, uint64_t& value) const {
    tag = currentPage().imageFormat;
    value = currentPage().imageFormatValue;
}

uint64_t LexaParserRPrinter::getImSharp() const {
    // Packs the maximum into the low byte and the level into the next one: maximum 10 with level 3
    // gives 10 + 768 = 778.
    return uint64_t{currentPage().sharpenMaximum} | uint64_t{currentPage().sharpenLevel} << 8;
}

uint64_t LexaParserRPrinter::getLPageSize() const {
    // Width fills the low 32 bits and height the high 32. The height is widened before the shift,
    // since shifting a 32-bit value by 32 is undefined.
    return uint64_t{currentPage().logicalPageWidth} | uint64_t{currentPage().logicalPageHeight}
                                                          << 32;
}

void LexaParserRPrinter::getImSpecRes(uint64_t out[2]) const {
    out[0] = currentPage().imageResolution[0];
    out[1] = currentPage().imageResolution[1];
}

void LexaParserRPrinter::getImSpecSize(uint32_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = currentPage().imageSize[i];
}

// A value is kept only for the QCU format. Raw forces it to 0, which matches the stream handler,
// where Raw with a non-zero value is an error. An unknown tag returns before anything is changed.
bool LexaParserRPrinter::setDefaultCtFormat(uint64_t tag, uint64_t value) {
    if (tag == lexaTag("QCU     ")) {
        m_defaultPage.contentFormatValue = value;
    } else if (tag == kRaw) {
        m_defaultPage.contentFormatValue = 0;
    } else {
        return false;
    }
    m_defaultPage.contentFormat = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultDevRes(uint64_t x, uint64_t y) {
    m_defaultPage.deviceResolution[0] = x;
    m_defaultPage.deviceResolution[1] = y;
    return true;
}

// Follows the same rule as the content format: JPEG and TIFF keep the caller's value, Raw stores
// 0, and other tags change nothing.
bool LexaParserRPrinter::setDefaultImFormat(uint64_t tag, uint64_t value) {
    if (tag == lexaTag("JPEG    ") || tag == lexaTag("TIFF    ")) {
        m_defaultPage.imageFormatValue = value;
    } else if (tag == kRaw) {
        m_defaultPage.imageFormatValue = 0;
    } else {
        return false;
    }
    m_defaultPage.imageFormat = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultImMirror(uint64_t tag) {
    if (tag != kNone) return false;
    m_defaultPage.imageMirror = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultImPositn(uint32_t x, uint32_t y) {
    m_defaultPage.imagePosition = ImagePosition{1, 0, x, y};
    return true;
}

bool LexaParserRPrinter::setDefaultImRotate(uint64_t tag) {
    if (!isOneOf(tag, {kNone, lexaTag("90CW    "), lexaTag("90CCW   "), lexaTag("180Deg  ")})) {
        return false;
    }
    m_defaultPage.imageRotation = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultImScale(float fx, float fy) {
    const int32_t x = toFixedSigned(fx);
    const int32_t y = toFixedSigned(fy);
    m_defaultPage.imageScale.mode = 1;
    m_defaultPage.imageScale.values[0] = static_cast<uint32_t>(x);
    // A zero y takes the x factor, giving uniform scaling. The test is on the converted number, so
    // a y below 1/65536 in size also counts as zero. Negative factors are stored as their two's
    // complement bits: -1.0 becomes 0xFFFF0000.
    m_defaultPage.imageScale.values[1] = static_cast<uint32_t>(y != 0 ? y : x);
    return true;
}

bool LexaParserRPrinter::setDefaultImSharp(uint8_t maximum, uint8_t level) {
    // A level equal to the maximum is allowed, including 0 of 0. Rejecting before the writes keeps
    // the stored pair consistent.
    if (level > maximum) return false;
    m_defaultPage.sharpenMaximum = maximum;
    m_defaultPage.sharpenLevel = level;
    return true;
}

bool LexaParserRPrinter::setDefaultImSpecColor(uint8_t first, uint8_t second, uint8_t fourth,
                                               const char* name) {
    char tag[16];
    // The name is built in a local buffer first, so a refused name leaves the colour numbers and
    // the old name alone. A null name becomes 16 blanks.
    if (!makeTag(name == nullptr ? "" : name, 16, tag)) return false;
    m_defaultPage.imageColour.values[0] = first;
    m_defaultPage.imageColour.values[1] = second;
    m_defaultPage.imageColour.values[3] = fourth;
    std::memcpy(m_defaultPage.imageColour.name, tag, sizeof tag);
    return true;
}

bool LexaParserRPrinter::setDefaultImSpecRes(uint64_t x, uint64_t y) {
    m_defaultPage.imageResolution[0] = x;
    // A zero y means the same resolution in both directions.
    m_defaultPage.imageResolution[1] = y != 0 ? y : x;
    return true;
}

bool LexaParserRPrinter::setDefaultJbCopies(uint32_t copies) {
    m_defaultPage.jobCopies = copies;
    return true;
}

bool LexaParserRPrinter::setDefaultJbLam(uint64_t tag) {
    if (tag != lexaTag("Off     ") && tag != lexaTag("On      ")) return false;
    m_defaultPage.lamination = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultJbMkMedName(const char* name) {
    MarkingMedia media;
    media.kind = MarkingMedia::kName;
    // The record is filled locally and assigned only on success, so an overlong name does not
    // disturb the previous selection.
    if (!copyName64(name, media.field)) return false;
    m_defaultPage.markingMedia = media;
    return true;
}

bool LexaParserRPrinter::setDefaultJbMkMedSource(uint64_t tag) {
    MarkingMedia media;
    media.kind = MarkingMedia::kSource;
    // The tag uses only the first 8 of the 64 bytes. The rest is zeroed so that the field has the
    // same content as after the stream's Source command.
    std::memset(media.field, 0, sizeof media.field);
    std::memcpy(media.field, &tag, 8);
    m_defaultPage.markingMedia = media;
    return true;
}

bool LexaParserRPrinter::setDefaultJbScale(float fx, float fy) {
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (!(fx > 0.0f)) return false;
    const uint32_t x = toFixedUnsigned(fx);
    m_defaultPage.jobScale[0] = x;
    // A zero fy copies the x factor: 0.5 with 0 stores 32768 twice.
    m_defaultPage.jobScale[1] = fy == 0.0f ? x : toFixedUnsigned(fy);
    return true;
}

bool LexaParserRPrinter::setDefaultPgCopies(uint32_t copies) {
    if (copies == 0) return false;
    m_defaultPage.pageCopies = copies;
    return true;
}

bool LexaParserRPrinter::setDefaultPgMediaName(const char* name) {
    // Writes straight into the default page, which works because copyName64 checks the length
    // before it touches the field.
    return copyName64(name, m_defaultPage.pageMedia.name);
}

bool LexaParserRPrinter::setDefaultPgMirror(uint64_t tag) {
    if (!isOneOf(tag, {kNone, lexaTag("Horiz   "), lexaTag("Vertical")})) return false;
    m_defaultPage.pageMirror = tag;
    return true;
}

bool LexaParserRPrinter::setDefaultPgRotate(uint64_t tag) {
    // Pages also accept Auto, which setDefaultImRotate refuses for images.
    if (!isOneOf(tag, {kNone, lexaTag("90CW    "), lexaTag("90CCW   "), lexaTag("180Deg  "),
                       lexaTag("Auto    ")})) {
        return false;
    }
    m_defaultPage.pageRotation = tag;
    return true;
}

// Pads text with blanks to the given width and writes no terminator, so target needs exactly width
// bytes. "Raw" at width 8 becomes "Raw" and five blanks. Nothing is written to target unless every
// check passes.
bool LexaParserRPrinter::makeTag(const char* text, uint32_t width, char* target) {
    if (text == nullptr || target == nullptr) return false;
    if (width != 4 && width != 8 && width != 16 && width != 32) return false;
    // Looking one character past the width is enough to tell a text that fits from one that is too
    // long.
    const size_t length = strnlen(text, width + 1);
    if (length > width) return false;
    // A non-empty text has to start with a capital letter or a blank. Empty text is accepted and
    // yields an all-blank tag.
    if (length != 0 && text[0] != ' ' && !(text[0] >= 'A' && text[0] <= 'Z')) return false;
    bool blankSeen = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ' ') {
            blankSeen = true;
        } else if (blankSeen) {
            // Blanks may only trail, so "A B" is refused, and a text that starts with a blank must
            // be blank throughout.
            return false;
        }
    }
    std::memset(target, ' ', width);
    std::memcpy(target, text, length);
    return true;
}

void LexaParserRPrinter::resetStreamState() {
    LexaParser::resetStreamState();
}

void LexaParserRPrinter::popScope(bool all) {
    // Both stacks are popped in the same call to keep their depths equal. Afterwards the enclosing
    // scope's settings are current again, or the default page once no entry is left.
    LexaParser::popScope(all);
    if (all) {
        m_pages.clear();
    } else if (!m_pages.empty()) {
        m_pages.pop_back();
    }
}

void LexaParserRPrinter::pushScope(uint64_t command, uint64_t subCommand, Error& error) {
    error.clear();
    // A limit of 0 turns the check off. Failing here happens before either stack has changed.
    if (maxScopeDepth() != 0 && m_pages.size() >= maxScopeDepth()) {
        raise(error, kFile, kErrScopeTooDeep);
        return;
    }
    try {
        // Has to be a copy and not a reference: it gives the new scope its inherited settings, and
        // the reserve below may move the entries that currentPage refers to.
        PageSettings page = currentPage();
        page.openerCommand = command;
        page.openerSubCommand = subCommand;
        // Room first, so that a failed allocation leaves both stacks as they were.
        if (m_pages.size() == m_pages.capacity()) m_pages.reserve(2 * m_pages.size() + 10);
        LexaParser::pushScope(command, subCommand, error);
        // The page is added only after the base class has accepted the scope, otherwise the page
        // stack would be one entry deeper than the scope stack.
        if (failed(error)) return;
        m_pages.push_back(page);
    } catch (const std::bad_alloc&) {
        allocationFailed(error);
    }
}

void LexaParserRPrinter::checkDataKind(uint64_t tag, Error& error) {
    error.clear();
    // These three kinds are accepted at this level. Any other tag is judged by the base class,
    // which reports through the same error object.
    if (isOneOf(tag, {lexaTag("CalTable"), lexaTag("Image   "), lexaTag("Text    ")})) return;
    LexaParser::checkDataKind(tag, error);
}

void LexaParserRPrinter::checkMarkingMediaKind(uint64_t tag, Error& error) {
    error.clear();
    if (!isOneOf(tag, {lexaTag("Emulsion"), lexaTag("InkDye  "), lexaTag("InkPigmt"),
                       lexaTag("RibnDye "), lexaTag("Toner   "), lexaTag("Wax     ")})) {
        raise(error, kFile, kErrBadValue);
    }
}

void LexaParserRPrinter::checkScope(uint64_t command, uint64_t subCommand, uint8_t level,
                                    Error& error) {
    error.clear();
    // Only LEXANTO and BgnJob may appear while no job is open. The tests form a chain, so the
    // first broken rule decides.
    if (command != kLexanto && command != kBgnJob && findScope(kBgnJob, 0) == 0) {
        raise(error, kFile, kErrBadScoping);
    } else if (level == 2 && !inJobDefinition()) {
        // Job-wide settings are refused once the job definition part is over.
        raise(error, kFile, kErrBadScoping);
    } else if (command == kBgnLPage && findScope(kBgnLPage, 0) != 0) {
        // Logical pages do not nest, so an open page at any depth blocks another one.
        raise(error, kFile, kErrBadScoping);
    } else if (command == kEndLPage && findScope(kBgnLPage, 0) != 2) {
        // Mere presence of the page scope is not enough, hence the comparison with 2 and not with
        // 0. The handler answers this command by popping the innermost scope, so that has to be
        // the matching one.
        raise(error, kFile, kErrBadScoping);
    } else if (command == kEndCalT && findScope(kBgnCalT, 0) != 2) {
        raise(error, kFile, kErrBadScoping);
    }
    // The base check comes last and is skipped after a failure, so the error raised above is kept.
    if (error.isOK()) LexaParser::checkScope(command, subCommand, level, error);
}

void LexaParserRPrinter::dispatchCommand(const uint8_t* cursor, Error& error) {
    error.clear();
    bool handled = false;
    try {
        handled = handleRasterCommand(paramArea(cursor), error);
    } catch (const std::bad_alloc&) {
        // Turns an allocation failure into a parser error, so the exception does not leave this
        // method, and the command is not completed.
        allocationFailed(error);
        return;
    }
    // False means the command is not a raster one, not that it failed. The base dispatcher then
    // takes over entirely, and completeCommand is not called here.
    if (!handled) {
        LexaParser::dispatchCommand(cursor, error);
        return;
    }
    if (!failed(error)) completeCommand();
}

// Returns true when the command belongs to this layer, even if it was rejected, in which case the
// reason is in error. Returns false to pass it on to the base dispatcher.
bool LexaParserRPrinter::handleRasterCommand(const uint8_t* area, Error& error) {
    const CommandDef& entry = currentEntry();
    const uint64_t command = lexaTag(entry.command);
    const uint64_t subCommand = lexaTag(entry.subCommand);
    // The index counts the entries in the command's size list, and the width has to equal the size
    // registered there.
    auto number = [&](uint32_t index, uint32_t width) { return readNumber(area, index, width); };
    auto number32 = [&](uint32_t index) { return static_cast<uint32_t>(number(index, 4)); };

    if (command == kBgnCalT) {
        pushScope(command, subCommand, error);
        return true;
    }
    if (command == kBgnLPage) {
        pushScope(command, subCommand, error);
        if (failed(error)) return true;
        static constexpr uint64_t kPageKinds[3] = {lexaTag("Bkgrnd  "), lexaTag("Normal  "),
                                                   lexaTag("Wtrmrk  ")};
        for (int i = 0; i < 3; ++i) {
            // The page is fetched after the push, so the number lands in the new scope. Bkgrnd,
            // Normal and Wtrmrk use slots 0, 1 and 2, and the other two slots keep their inherited
            // values.
            if (subCommand == kPageKinds[i]) writablePage().pageBegin[i] = number32(0);
        }
        return true;
    }
    if (command == kEndCalT || command == kEndLPage) {
        // The pop is only requested here, not carried out, so the scope is still on the stack
        // while this command is being handled.
        setPendingPop(kPopInnermost);
        return true;
    }
    for (uint64_t silent : kSilentCommands) {
        if (command == silent) return true;
    }
    if (command == kJbStats) {
        // The RPrinter form is accepted without storing anything. Other forms go to the base
        // class.
        return subCommand == kRPrinter;
    }

    // Taken only after the branches that push a scope, because a push can move the vector's
    // entries and leave this reference dangling.
    PageSettings& page = writablePage();
    if (command == kCtFormat || command == kImFormat) {
        uint64_t& tag = command == kCtFormat ? page.contentFormat : page.imageFormat;
        uint64_t& value = command == kCtFormat ? page.contentFormatValue : page.imageFormatValue;
        // Tag and value are overwritten before they are checked, so the old pair is saved and put
        // back if Raw arrives with a non-zero value.
        const uint64_t previousTag = tag;
        const uint64_t previousValue = value;
        tag = subCommand;
        value = number(0, 8);
        if (tag == kRaw && value != 0) {
            tag = previousTag;
            value = previousValue;
            raise(error, kFile, kErrBadValue);
        }
    } else if (command == kDevRes) {
        page.deviceResolution[0] = number(0, 8);
        page.deviceResolution[1] = number(1, 8);
    } else if (command == kImMirror) {
        page.imageMirror = subCommand;
    } else if (command == kImRotate) {
        page.imageRotation = subCommand;
    } else if (command == kJbLam) {
        page.lamination = subCommand;
    } else if (command == kPgMirror) {
        page.pageMirror = subCommand;
    } else if (command == kPgRotate) {
        page.pageRotation = subCommand;
    } else if (command == kImPositn) {
        if (subCommand == lexaTag("Select  ")) {
            const uint32_t code = static_cast<uint32_t>(number(0, 1));
            // Code 0 is refused before any field changes, so the earlier position stays in force.
            if (code == 0) {
                raise(error, kFile, kErrBadValue);
            } else {
                // This field holds a position code in mode 0 and an x coordinate in mode 1, so
                // field and mode have to be set together.
                page.imagePosition.codeOrX = code;
                page.imagePosition.mode = 0;
            }
        } else if (subCommand == lexaTag("Specify ")) {
            page.imagePosition.codeOrX = number32(0);
            page.imagePosition.y = number32(1);
            page.imagePosition.mode = 1;
        }
    } else if (command == kImScale) {
        if (subCommand == lexaTag("PixelDim")) {
            page.imageScale.values[0] = number32(0);
            page.imageScale.values[1] = number32(1);
            page.imageScale.mode = 0;
        } else if (subCommand == lexaTag("SizeFact")) {
            page.imageScale.values[0] = number32(0);
            const uint32_t second = number32(1);
            // A zero second factor repeats the first: 98304 and 0 store 98304 twice, a uniform 1.5
            // in the 16.16 form that setDefaultImScale also uses.
            page.imageScale.values[1] = second != 0 ? second : page.imageScale.values[0];
            page.imageScale.mode = 1;
        } else if (subCommand == lexaTag("ToFill  ")) {
            // ToFill and ToFit change only the mode. The two values keep whatever an earlier
            // command left, so they mean something only in modes 0 and 1.
            page.imageScale.mode = 2;
        } else if (subCommand == lexaTag("ToFit   ")) {
            page.imageScale.mode = 3;
        }
    } else if (command == kImSharp) {
        const uint8_t maximum = static_cast<uint8_t>(number(0, 1));
        const uint8_t level = static_cast<uint8_t>(number(1, 1));
        if (level > maximum) {
            raise(error, kFile, kErrBadValue);
        } else {
            page.sharpenMaximum = maximum;
            page.sharpenLevel = level;
        }
    } else if (command == kImSpec) {
        if (subCommand == lexaTag("Color   ")) {
            page.imageColour.values[0] = static_cast<uint8_t>(number(0, 1));
            page.imageColour.values[1] = static_cast<uint8_t>(number(1, 1));
            page.imageColour.values[3] = static_cast<uint8_t>(number(3, 1));
            readParam(area, 16, entry.paramOffsets[4], page.imageColour.name, false, 1);
        } else if (subCommand == lexaTag("Res     ")) {
            page.imageResolution[0] = number(0, 8);
            const uint64_t second = number(1, 8);
            page.imageResolution[1] = second != 0 ? second : page.imageResolution[0];
        } else if (subCommand == lexaTag("Size    ")) {
            for (uint32_t i = 0; i < 4; ++i) page.imageSize[i] = number32(i);
            // A zero second dimension makes the image square: 600 and 0 become 600 by 600. Indexes
            // 2 and 3 are stored as they arrive.
            if (page.imageSize[1] == 0) page.imageSize[1] = page.imageSize[0];
        }
    } else if (command == kJbCopies || command == kPgCopies) {
        const uint32_t copies = number32(0);
        // Zero copies is an error for job and page alike, and the previous count remains.
        if (copies == 0) {
            raise(error, kFile, kErrBadValue);
        } else {
            (command == kJbCopies ? page.jobCopies : page.pageCopies) = copies;
        }
    } else if (command == kJbMkMed) {
        if (subCommand == lexaTag("Name    ")) {
            page.markingMedia.kind = MarkingMedia::kName;
            readParam(area, 64, entry.paramOffsets[0], page.markingMedia.field, false, 1);
        } else if (subCommand == lexaTag("Source  ")) {
            const uint64_t kind = readTag(area, entry.paramOffsets[0]);
            // The check runs before the record is touched, so an unknown kind leaves the earlier
            // name or source selected.
            checkMarkingMediaKind(kind, error);
            if (!failed(error)) {
                page.markingMedia.kind = MarkingMedia::kSource;
                // Clears any longer name stored before, which would otherwise remain behind the
                // 8-byte tag.
                std::memset(page.markingMedia.field, 0, sizeof page.markingMedia.field);
                std::memcpy(page.markingMedia.field, &kind, 8);
            }
        }
    } else if (command == kJbScale) {
        page.jobScale[0] = number32(0);
        const uint32_t second = number32(1);
        page.jobScale[1] = second != 0 ? second : page.jobScale[0];
    } else if (command == kPgMedia) {
        // Other PgMedia forms also end as handled, but nothing from them is stored.
        if (subCommand == lexaTag("Name    ")) {
            readParam(area, 64, entry.paramOffsets[0], page.pageMedia.name, false, 1);
        }
    } else if (command == kSetLPage) {
        page.logicalPageWidth = number32(0);
        page.logicalPageHeight = number32(1);
        // The logical page size serves as image size only while both image dimensions are zero.
        // With no size set, a page of 800 by 1200 makes the image 800 by 1200, whereas a size set
        // earlier or inherited from an outer scope is kept.
        if (page.imageSize[0] == 0 && page.imageSize[1] == 0) {
            page.imageSize[0] = page.logicalPageWidth;
            page.imageSize[1] = page.logicalPageHeight;
        }
    } else {
        // Reached by commands that this layer does not process. BgnJob is one of them: it is
        // registered above, but its dispatch is left to the base class.
        return false;
    }
    return true;
}

}  // namespace vrk
