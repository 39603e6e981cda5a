/*
 * Defines the Lexanto commands of a raster printer and writes a selection of them. The constructor
 * fills the dictionary inherited from the base class with the command, sub-command and parameter
 * sizes of each entry. The write methods then name a command by its tags and pass numbers or text
 * whose widths have to agree with that entry. Commands that open or close a calibration table or
 * logical page also move the scope stack, and updateScope refuses a wrong nesting before the base
 * class acts on it. A shared Error runs through each sequence, so a failed step keeps the later
 * parameters from being written.
 */
#include "lexanto/LexantoCmdBuilderRPrinter.h"

namespace vrk {

namespace {

// Handed to raise and writeTextParameter along with the error, so a refusal made in this layer can
// be traced to it.
constexpr const char* kSourceFile = "LexantoCmdBuilderRPrinter.cpp";

// The trailing blanks are part of each tag: LexantoTag takes exactly eight characters and compares
// all of them, so "JbLam" needs three blanks to match its dictionary entry. A literal of another
// length does not compile.
constexpr LexantoTag kBgnCalT{"BgnCalT "};
constexpr LexantoTag kEndCalT{"EndCalT "};
constexpr LexantoTag kBgnLPage{"BgnLPage"};
constexpr LexantoTag kEndLPage{"EndLPage"};
constexpr LexantoTag kCtFormat{"CtFormat"};
constexpr LexantoTag kJbLam{"JbLam   "};
constexpr LexantoTag kJbMkMed{"JbMkMed "};
constexpr LexantoTag kPgMedia{"PgMedia "};
constexpr LexantoTag kName{"Name    "};
constexpr LexantoTag kPgMirror{"PgMirror"};
constexpr LexantoTag kPgRotate{"PgRotate"};
constexpr LexantoTag kImPositn{"ImPositn"};
constexpr LexantoTag kSpecify{"Specify "};
constexpr LexantoTag kImSharp{"ImSharp "};
constexpr LexantoTag kSetLevel{"SetLevel"};
constexpr LexantoTag kImSpec{"ImSpec  "};
constexpr LexantoTag kSize{"Size    "};
constexpr LexantoTag kPgCopies{"PgCopies"};
constexpr LexantoTag kSetLPage{"SetLPage"};

// The array length is deduced, so a list can grow without a count to maintain. The match covers
// all eight bytes, which makes case and padding matter.
template <size_t N>
bool isOneOf(const LexantoTag& value, const LexantoTag (&allowed)[N]) {
    for (const LexantoTag& tag : allowed)
        if (tag == value) return true;
    return false;
}

}  // namespace

// The arguments follow the order of CommandDef::make: command, sub-command, version, prefix class,
// level, supported flag, parameter sizes in bytes. Position in the size list is the parameter
// index that the write methods use, so reordering or resizing a list here means changing the
// matching method too.
LexantoCmdBuilderRPrinter::LexantoCmdBuilderRPrinter() {
    // Eight blanks, not the all-zero wildcard: a command without a sub-command is stored under a
    // blank one, which is what the write methods pass as kBlankTag.
    const LexantoTag none;
    AddCommandDef("BgnCalT ", none, none, 3, 0, 1, {});
    // The one entry with a version of its own. Prefix class 0 lets it carry kFlushMnd and no other
    // flush field.
    AddCommandDef("BgnJob  ", "Print   ", "V001.000", 0, 0, 1, {8});
    AddCommandDef("BgnLPage", "Bkgrnd  ", none, 3, 0, 1, {4});
    AddCommandDef("BgnLPage", "Normal  ", none, 3, 0, 1, {4});
    AddCommandDef("BgnLPage", "Wtrmrk  ", none, 3, 0, 1, {4});
    // Prefix class 1 admits kFlushFls alone, unlike the class 3 entries, which accept any of the
    // three flush fields.
    AddCommandDef("CtFormat", "Raw     ", none, 1, 3, 1, {8});
    AddCommandDef("CtFormat", "QCU     ", none, 1, 3, 1, {8});
    AddCommandDef("DevRes  ", none, none, 3, 3, 1, {8, 8});
    AddCommandDef("EndCalT ", none, none, 3, 0, 1, {});
    AddCommandDef("EndLPage", none, none, 0, 0, 1, {});
    AddCommandDef("ImFormat", "Raw     ", none, 1, 3, 1, {8});
    AddCommandDef("ImFormat", "TIFF    ", none, 1, 3, 1, {8});
    AddCommandDef("ImFormat", "JPEG    ", none, 1, 3, 1, {8});
    AddCommandDef("ImMirror", "None    ", none, 3, 3, 1, {});
    AddCommandDef("ImMirror", "Horiz   ", none, 3, 3, 1, {});
    AddCommandDef("ImMirror", "Vertical", none, 3, 3, 1, {});
    AddCommandDef("ImPositn", "Select  ", none, 3, 3, 1, {1});
    AddCommandDef("ImPositn", "Specify ", none, 3, 3, 1, {4, 4});
    AddCommandDef("ImQual  ", "SetLevel", none, 3, 3, 0, {1, 1});
    AddCommandDef("ImRotate", "None    ", none, 3, 3, 1, {});
    AddCommandDef("ImRotate", "90CW    ", none, 3, 3, 1, {});
    AddCommandDef("ImRotate", "90CCW   ", none, 3, 3, 1, {});
    AddCommandDef("ImRotate", "180Deg  ", none, 3, 3, 1, {});
    AddCommandDef("ImScale ", "PixelDim", none, 3, 3, 1, {4, 4});
    AddCommandDef("ImScale ", "SizeFact", none, 3, 3, 1, {4, 4});
    AddCommandDef("ImScale ", "ToFill  ", none, 3, 3, 1, {});
    AddCommandDef("ImScale ", "ToFit   ", none, 3, 3, 1, {});
    AddCommandDef("ImSharp ", "SetLevel", none, 3, 3, 1, {1, 1});
    // Offsets are running sums of the sizes: these five parameters start at 0, 1, 2, 3 and 4 and
    // take 20 bytes, or 40 in a hexadecimal encoding.
    AddCommandDef("ImSpec  ", "Color   ", none, 3, 3, 1, {1, 1, 1, 1, 16});
    AddCommandDef("ImSpec  ", "Res     ", none, 3, 3, 1, {8, 8});
    AddCommandDef("ImSpec  ", "Size    ", none, 3, 3, 1, {4, 4, 4, 4});
    // Level 2 confines a command to a job definition. The Jb entries are not uniform in this:
    // JbMkMed with Name and JbStats have level 3.
    AddCommandDef("JbCopies", none, none, 3, 2, 1, {4});
    AddCommandDef("JbDuplex", "On      ", none, 3, 2, 1, {});
    AddCommandDef("JbDuplex", "Off     ", none, 3, 2, 1, {});
    AddCommandDef("JbLam   ", "On      ", none, 3, 2, 1, {});
    AddCommandDef("JbLam   ", "Off     ", none, 3, 2, 1, {});
    AddCommandDef("JbMkMed ", "Name    ", none, 3, 3, 1, {64});
    AddCommandDef("JbMkMed ", "Source  ", none, 3, 2, 1, {8});
    AddCommandDef("JbMkMed ", "SpecStd ", none, 3, 2, 0, {8, 8, 4, 4, 32, 1});
    AddCommandDef("JbScale ", "Factor  ", none, 3, 2, 1, {4, 4});
    AddCommandDef("JbStats ", "RPrinter", none, 3, 3, 0, {4, 4, 64, 64});
    AddCommandDef("PgBkgrnd", "Use     ", none, 3, 0, 0, {4});
    AddCommandDef("PgBkgrnd", "Clear   ", none, 3, 0, 0, {4});
    AddCommandDef("PgCopies", none, none, 3, 3, 1, {4});
    AddCommandDef("PgFill  ", none, none, 3, 3, 0, {1, 32});
    AddCommandDef("PgMedia ", "DestStd ", none, 3, 3, 0, {8, 4});
    AddCommandDef("PgMedia ", "Name    ", none, 3, 3, 1, {64});
    AddCommandDef("PgMedia ", "SrcStd  ", none, 3, 3, 0, {8, 4});
    // The longest size list here: the seven parameters start at 0, 8, 16, 20, 24, 28 and 60, 76
    // bytes in total. Offsets are kept in 8 bits, so the start of a last parameter must stay below
    // 256.
    AddCommandDef("PgMedia ", "ScInfStd", none, 3, 3, 0, {8, 8, 4, 4, 4, 32, 16});
    AddCommandDef("PgMirror", "None    ", none, 3, 3, 1, {});
    AddCommandDef("PgMirror", "Horiz   ", none, 3, 3, 1, {});
    AddCommandDef("PgMirror", "Vertical", none, 3, 3, 1, {});
    AddCommandDef("PgWtrmrk", "Use     ", none, 3, 0, 1, {4});
    AddCommandDef("PgWtrmrk", "Clear   ", none, 3, 0, 1, {4});
    AddCommandDef("PgRotate", "None    ", none, 3, 3, 1, {});
    AddCommandDef("PgRotate", "90CW    ", none, 3, 3, 1, {});
    AddCommandDef("PgRotate", "90CCW   ", none, 3, 3, 1, {});
    AddCommandDef("PgRotate", "180Deg  ", none, 3, 3, 1, {});
    AddCommandDef("PgRotate", "Auto    ", none, 3, 3, 1, {});
    AddCommandDef("SetLPage", none, none, 3, 3, 1, {4, 4});
    AddCommandDef("TxColor ", "Select  ", none, 3, 3, 0, {1, 1});
    AddCommandDef("TxColor ", "Specify ", none, 3, 3, 0, {1, 32, 32});
    AddCommandDef("TxOpcty ", "Percent ", none, 3, 3, 0, {1, 1});
    AddCommandDef("TxPositn", "Line    ", none, 3, 3, 0, {1});
    AddCommandDef("TxPositn", "Specify ", none, 3, 3, 0, {4, 4});
    AddCommandDef("TxRotate", "None    ", none, 3, 3, 0, {});
    AddCommandDef("TxRotate", "90CW    ", none, 3, 3, 0, {});
    AddCommandDef("TxRotate", "90CCW   ", none, 3, 3, 0, {});
    AddCommandDef("TxRotate", "180Deg  ", none, 3, 3, 0, {});
    AddCommandDef("TxRotate", "Auto    ", none, 3, 3, 0, {});
    AddCommandDef("TxSpec  ", "FontStd ", none, 3, 3, 0, {2, 2, 1, 64});
}

LexantoCmdBuilderRPrinter::~LexantoCmdBuilderRPrinter() = default;

// resetLayer is virtual, so a derived class that overrides it has its own state cleared first,
// before the base class reset runs.
void LexantoCmdBuilderRPrinter::reset() {
    resetLayer();
    LexantoCmdBuilder::reset();
}

void LexantoCmdBuilderRPrinter::resetLayer() {
    LexantoCmdBuilder::reset();
}

// Accepts three kinds of its own and leaves the verdict on others to the base class. Clearing
// first means an error left from an earlier call does not survive an accepted kind.
void LexantoCmdBuilderRPrinter::checkDataKind(const LexantoTag& kind, Error& error) {
    error.clear();
    if (kind == LexantoTag{"Text    "} || kind == LexantoTag{"Image   "} ||
        kind == LexantoTag{"CalTable"}) {
        return;
    }
    LexantoCmdBuilder::checkDataKind(kind, error);
}

// The checks come before the call to the base class, and each returns on failure, so a refused
// command never reaches the base update and leaves the open scopes as they were.
void LexantoCmdBuilderRPrinter::updateScope(const LexantoTag& command, const LexantoTag& subCommand,
                                            uint8_t level, Error& error) {
    if (!passesScopeGate(command, level)) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    // An end command must match the innermost open scope. With BgnCalT opened first and BgnLPage
    // inside it, EndCalT is refused until EndLPage has removed the page from the top.
    if (command == kEndCalT && scopeTop().command != kBgnCalT) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    if (command == kEndLPage && scopeTop().command != kBgnLPage) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    // Pages do not nest.
    if (command == kBgnLPage && findScope(kBgnLPage, LexantoTag::zero()) != 0) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    LexantoCmdBuilder::updateScope(command, subCommand, level, error);
}

// Refuses whatever tag it gets, which is why the parameter has no name. The clear makes the
// outcome kErrBadParam even if error already held something else.
void LexantoCmdBuilderRPrinter::rejectTag(const LexantoTag&, Error& error) {
    error.clear();
    raise(error, kErrBadParam, kSourceFile);
}

// Picks the list of allowed values by command and sub-command: marking materials for JbMkMed,
// paper kinds for PgMedia. Combinations not named here pass without a check, and error is left
// untouched unless a value is refused.
void LexantoCmdBuilderRPrinter::checkMediaKind(const LexantoTag& command,
                                               const LexantoTag& subCommand,
                                               const LexantoTag& value, Error& error) {
    static const LexantoTag kMarkingKinds[] = {"RibnDye ", "Wax     ", "Toner   ",
                                               "InkDye  ", "Emulsion", "InkPigmt"};
    static const LexantoTag kPaperKinds[] = {"Trans   ", "Sticker ", "Reflect "};
    if (command == kJbMkMed &&
        (subCommand == LexantoTag{"Source  "} || subCommand == LexantoTag{"SpecStd "})) {
        if (!isOneOf(value, kMarkingKinds)) raise(error, kErrBadParam, kSourceFile);
    } else if (command == kPgMedia &&
               (subCommand == LexantoTag{"ScInfStd"} || subCommand == LexantoTag{"SpecStd "})) {
        if (!isOneOf(value, kPaperKinds)) raise(error, kErrBadParam, kSourceFile);
    }
}

// Opens a calibration table scope; it has no parameters, so the bare form is enough. The scope has
// to be closed by writeEndCalT.
void LexantoCmdBuilderRPrinter::writeBgnCalT(const LexantoFlushField& flushField,
                                             LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kBgnCalT, kBlankTag, kScopePush, kJobDefKeep, out, error);
}

void LexantoCmdBuilderRPrinter::writeEndCalT(const LexantoFlushField& flushField,
                                             LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kEndCalT, kBlankTag, kScopePop, kJobDefKeep, out, error);
}

// The pattern for commands with parameters: startCommand yields the index by which the parameters
// are addressed, the values follow, and finishCommand ends the command and states its effect on
// the scope.
void LexantoCmdBuilderRPrinter::writeBgnLPage(const LexantoTag& subCommand, uint32_t value,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kBgnLPage, subCommand, error, 0, out);
    // The index is used only after startCommand succeeded, and the width 4 repeats the size in the
    // BgnLPage entries.
    if (!error.isError()) writeNumberParameter(index, 0, value, 4, error);
    // Runs on the error path too and receives error, so a started command is not left without its
    // closing call.
    finishCommand(kBgnLPage, subCommand, error, kScopePush, kJobDefKeep, out);
}

// Closes the page opened by writeBgnLPage. Its entry has prefix class 0, so flushField has to be
// kFlushMnd here although the opening command may carry any of the three.
void LexantoCmdBuilderRPrinter::writeEndLPage(const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kEndLPage, kBlankTag, kScopePop, kJobDefKeep, out, error);
}

// The single number is 8 bytes wide, so the full range of value fits.
void LexantoCmdBuilderRPrinter::writeCtFormat(const LexantoTag& subCommand, uint64_t value,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kCtFormat, subCommand, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, value, 8, error);
    finishCommand(kCtFormat, subCommand, error, kScopeKeep, kJobDefKeep, out);
}

// Both dictionary entries, "On      " and "Off     ", have level 2, so this belongs inside a job
// definition.
void LexantoCmdBuilderRPrinter::writeJbLam(const LexantoTag& subCommand,
                                           const LexantoFlushField& flushField,
                                           LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kJbLam, subCommand, kScopeKeep, kJobDefKeep, out, error);
}

void LexantoCmdBuilderRPrinter::writeJbMkMedName(std::string_view name,
                                                 const LexantoFlushField& flushField,
                                                 LexantoCommandBytes& out, Error& error) {
    writeName(kJbMkMed, name, flushField, out, error);
}

void LexantoCmdBuilderRPrinter::writePgMediaName(std::string_view name,
                                                 const LexantoFlushField& flushField,
                                                 LexantoCommandBytes& out, Error& error) {
    writeName(kPgMedia, name, flushField, out, error);
}

// Common body of the two name commands, which differ only in the command tag. The text limit is
// the full field size of 64, and a name that is too long sets error before finishCommand is
// reached.
void LexantoCmdBuilderRPrinter::writeName(const LexantoTag& command, std::string_view name,
                                          const LexantoFlushField& flushField,
                                          LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, command, kName, error, 0, out);
    if (!error.isError()) {
        writeTextParameter(index, 0, name, kNameFieldSize, kSourceFile, error);
    }
    finishCommand(command, kName, error, kScopeKeep, kJobDefKeep, out);
}

void LexantoCmdBuilderRPrinter::writePgMirror(const LexantoTag& subCommand,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kPgMirror, subCommand, kScopeKeep, kJobDefKeep, out, error);
}

void LexantoCmdBuilderRPrinter::writePgRotate(const LexantoTag& subCommand,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    writeBareCommand(flushField, kPgRotate, subCommand, kScopeKeep, kJobDefKeep, out, error);
}

// The sub-command is fixed to Specify, the form with two 4-byte numbers; Select takes a single
// byte instead.
void LexantoCmdBuilderRPrinter::writeImPositn(uint32_t x, uint32_t y,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kImPositn, kSpecify, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, x, 4, error);
    // Tests error again, since writing x may have failed; y is then skipped.
    if (!error.isError()) writeNumberParameter(index, 1, y, 4, error);
    finishCommand(kImPositn, kSpecify, error, kScopeKeep, kJobDefKeep, out);
}

void LexantoCmdBuilderRPrinter::writeImSharp(uint8_t first, uint8_t second,
                                             const LexantoFlushField& flushField,
                                             LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kImSharp, kSetLevel, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, first, 1, error);
    if (!error.isError()) writeNumberParameter(index, 1, second, 1, error);
    finishCommand(kImSharp, kSetLevel, error, kScopeKeep, kJobDefKeep, out);
}

void LexantoCmdBuilderRPrinter::writeImSpecSize(uint32_t first, uint32_t second, uint32_t third,
                                                uint32_t fourth,
                                                const LexantoFlushField& flushField,
                                                LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kImSpec, kSize, error, 0, out);
    const uint32_t values[] = {first, second, third, fourth};
    // The loop index doubles as the parameter index, so argument order is stream order: the values
    // start at offsets 0, 4, 8 and 12. The first failure ends the loop.
    for (int i = 0; i < 4 && !error.isError(); ++i) {
        writeNumberParameter(index, i, values[i], 4, error);
    }
    finishCommand(kImSpec, kSize, error, kScopeKeep, kJobDefKeep, out);
}

// The entry has no sub-command, so the blank tag must be given to both startCommand and
// finishCommand.
void LexantoCmdBuilderRPrinter::writePgCopies(uint32_t copies, const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kPgCopies, kBlankTag, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, copies, 4, error);
    finishCommand(kPgCopies, kBlankTag, error, kScopeKeep, kJobDefKeep, out);
}

// Keeps the scope as it is, unlike writeBgnLPage: it opens no page and needs no matching end
// command.
void LexantoCmdBuilderRPrinter::writeSetLPage(uint32_t first, uint32_t second,
                                              const LexantoFlushField& flushField,
                                              LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kSetLPage, kBlankTag, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, first, 4, error);
    if (!error.isError()) writeNumberParameter(index, 1, second, 4, error);
    finishCommand(kSetLPage, kBlankTag, error, kScopeKeep, kJobDefKeep, out);
}

}  // namespace vrk
