/*
 * Narrows the inherited raster command dictionary to what this printer takes, adds two commands of
 * its own, and holds back the end of a print job until its image size and page layout are written.
 * Two flags carry that rule: the size and page writers set them, a new job or a layer reset clears
 * them, and updateScope reads them at EndJob. The added commands are built as start, parameters,
 * finish, with one Error passed through the steps.
 */
#include "tallwind/TallwindCmdBuilder.h"

#include "tallwind/TallwindCommandSet.h"

namespace vrk {

namespace {

constexpr const char* kSourceFile = "TallwindCmdBuilder.cpp";

constexpr LexantoTag kBgnJob{"BgnJob  "};
constexpr LexantoTag kEndJob{"EndJob  "};
constexpr LexantoTag kPrint{"Print   "};
constexpr LexantoTag kCtSlot{"CtSlot  "};
constexpr LexantoTag kCutList{"CutList "};

}  // namespace

TallwindCmdBuilder::TallwindCmdBuilder() {
    // A virtual call in a constructor stops at this class, so a derived class's override does not
    // run here.
    resetLayer();
    RestrictCommandSet();
}

TallwindCmdBuilder::~TallwindCmdBuilder() = default;

void TallwindCmdBuilder::RestrictCommandSet() {
    AddCommandDef(kCtSlot, kBlankTag, kBlankTag, 3, 3, 1, {2});
    // The positions are the variable part of the command.
    AddCommandDef(kCutList, kBlankTag, kBlankTag, 3, 3, 1, {});

    // Refused entries stay in the dictionary and are only marked unsupported. The two commands
    // added above pass, because tallwindTakesCommand accepts what its tables do not name.
    for (size_t i = 0; i < dictionary().size(); ++i) {
        CommandDef& def = entryAt(static_cast<int>(i));
        if (!tallwindTakesCommand(def.command, def.subCommand)) def.supported = 0;
    }
}

void TallwindCmdBuilder::reset() {
    resetLayer();
    LexantoCmdBuilderRPrinter::reset();
}

void TallwindCmdBuilder::resetLayer() {
    m_imageSizeWritten = false;
    m_pageLayoutWritten = false;
    LexantoCmdBuilderRPrinter::resetLayer();
}

void TallwindCmdBuilder::updateScope(const LexantoTag& command, const LexantoTag& subCommand,
                                     uint8_t level, Error& error) {
    if (!passesScopeGate(command, level)) {
        raise(error, kErrBadScoping, kSourceFile);
        return;
    }
    // The printer cannot place a print job's image without its size and page.
    if (command == kEndJob && findScope(kBgnJob, kPrint) != 0) {
        // A SetConfg job does not come here and may end with neither. When both are missing, the
        // size raises the error, and the return keeps the base class from updating the scope.
        if (!m_imageSizeWritten) {
            raise(error, kErrMissingMndCmd, kSourceFile);
            return;
        }
        if (!m_pageLayoutWritten) {
            raise(error, kErrMissingMndCmd, kSourceFile);
            return;
        }
    }
    LexantoCmdBuilderRPrinter::updateScope(command, subCommand, level, error);
}

void TallwindCmdBuilder::writeBgnJob(const LexantoTag& subCommand,
                                     const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                     Error& error) {
    LexantoCmdBuilder::writeBgnJob(subCommand, flushField, out, error);
    if (!error.isError()) {
        m_imageSizeWritten = false;
        m_pageLayoutWritten = false;
    }
}

void TallwindCmdBuilder::writeImSpecSize(uint32_t width, uint32_t height, LexantoCommandBytes& out,
                                         Error& error) {
    LexantoCmdBuilderRPrinter::writeImSpecSize(width, height, width, 0, kFlushMnd, out, error);
    // A failed rewrite also withdraws an earlier success, so a print job cannot end until a size
    // is written without error.
    m_imageSizeWritten = !error.isError();
}

void TallwindCmdBuilder::writeSetLPage(uint32_t pageWidth, uint32_t pageHeight,
                                       LexantoCommandBytes& out, Error& error) {
    LexantoCmdBuilderRPrinter::writeSetLPage(pageWidth, pageHeight, kFlushMnd, out, error);
    m_pageLayoutWritten = !error.isError();
}

void TallwindCmdBuilder::writeCtSlot(uint16_t slot, const LexantoFlushField& flushField,
                                     LexantoCommandBytes& out, Error& error) {
    const int index = startCommand(flushField, kCtSlot, kBlankTag, error, 0, out);
    if (!error.isError()) writeNumberParameter(index, 0, slot, 2, error);
    finishCommand(kCtSlot, kBlankTag, error, kScopeKeep, kJobDefKeep, out);
}

void TallwindCmdBuilder::writeCutList(const std::vector<uint16_t>& positions,
                                      const LexantoFlushField& flushField, LexantoCommandBytes& out,
                                      Error& error) {
    const int index =
        startCommand(flushField, kCutList, kBlankTag, error, 2 * uint64_t{positions.size()}, out);
    for (size_t i = 0; i < positions.size() && !error.isError(); ++i) {
        // A list of 36 ends the loop before this test is met; a 37th position raises the error at
        // i = 36, before its bytes are written.
        if (i == kMaxCutPositions) {
            raise(error, kErrMaxNumParamsExceeded, kSourceFile);
            break;
        }
        uint8_t bytes[2] = {static_cast<uint8_t>(positions[i]),
                            static_cast<uint8_t>(positions[i] >> 8)};
        swapParameter(bytes, 2, intelOrder(), 2);
        // factor() is the number of output bytes per data byte: position 3 starts at offset 6 when
        // it is 1 and at 12 when it is 2.
        uint8_t* destination = parameterPointer(index, 0) + size_t{factor()} * 2 * i;
        writeParameter(destination, bytes, 2, encoding(), error);
    }
    finishCommand(kCutList, kBlankTag, error, kScopeKeep, kJobDefKeep, out);
}

}  // namespace vrk
