// Lexanto commands of a raster printer: print jobs, logical pages, image and page
// settings, media and calibration tables.
#pragma once

#include <string_view>

#include "lexanto/LexantoCmdBuilder.h"

namespace vrk {

// Each write method produces one command, with the caller supplying its flush field, the output
// bytes and the Error. Begin and end methods must be called in pairs and closed in reverse order
// of opening, and a second page cannot begin while one is open.
class LexantoCmdBuilderRPrinter : public LexantoCmdBuilder {
  public:
    LexantoCmdBuilderRPrinter();
    ~LexantoCmdBuilderRPrinter() override;

    void reset() override;
    void checkDataKind(const LexantoTag& kind, Error& error) override;
    // Raises kErrBadScoping for a command that does not fit the open scopes.
    void updateScope(const LexantoTag& command, const LexantoTag& subCommand, uint8_t level,
                     Error& error) override;
    // The reset step of the most derived layer; every layer clears its own state.
    virtual void resetLayer();
    // Virtual so that a derived class can accept tags; this layer accepts none.
    virtual void rejectTag(const LexantoTag& tag, Error& error);
    virtual void checkMediaKind(const LexantoTag& command, const LexantoTag& subCommand,
                                const LexantoTag& value, Error& error);

    void writeBgnCalT(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeEndCalT(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    // The dictionary lists "Bkgrnd  ", "Normal  " and "Wtrmrk  " as sub-commands, each with one
    // 4-byte number.
    void writeBgnLPage(const LexantoTag& subCommand, uint32_t value,
                       const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeEndLPage(const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeCtFormat(const LexantoTag& subCommand, uint64_t value,
                       const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
    void writeJbLam(const LexantoTag& subCommand, const LexantoFlushField& flushField,
                    LexantoCommandBytes& out, Error& error);
    // Names fill a 64-byte field; 64 characters or more leave no room for the
    // terminating zero and are refused.
    void writeJbMkMedName(std::string_view name, const LexantoFlushField& flushField,
                          LexantoCommandBytes& out, Error& error);
    void writePgMediaName(std::string_view name, const LexantoFlushField& flushField,
                          LexantoCommandBytes& out, Error& error);
    void writePgMirror(const LexantoTag& subCommand, const LexantoFlushField& flushField,
                       LexantoCommandBytes& out, Error& error);
    void writePgRotate(const LexantoTag& subCommand, const LexantoFlushField& flushField,
                       LexantoCommandBytes& out, Error& error);
    // The coordinates are unsigned: a caller passing -1 would send 4294967295.
    void writeImPositn(uint32_t x, uint32_t y, const LexantoFlushField& flushField,
                       LexantoCommandBytes& out, Error& error);
    // Both values travel as single bytes, so a wider argument is cut on the way in; 300 would
    // arrive as 44.
    void writeImSharp(uint8_t first, uint8_t second, const LexantoFlushField& flushField,
                      LexantoCommandBytes& out, Error& error);
    void writeImSpecSize(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth,
                         const LexantoFlushField& flushField, LexantoCommandBytes& out,
                         Error& error);
    void writePgCopies(uint32_t copies, const LexantoFlushField& flushField,
                       LexantoCommandBytes& out, Error& error);
    void writeSetLPage(uint32_t first, uint32_t second, const LexantoFlushField& flushField,
                       LexantoCommandBytes& out, Error& error);

    // Must equal the size 64 given in the dictionary for the Name entries of JbMkMed and PgMedia.
    // The longest name that fits has 63 characters.
    static constexpr size_t kNameFieldSize = 64;

  private:
    // Requires a command that has a "Name    " entry in the dictionary; JbMkMed and PgMedia are
    // the two this class adds.
    void writeName(const LexantoTag& command, std::string_view name,
                   const LexantoFlushField& flushField, LexantoCommandBytes& out, Error& error);
};

}  // namespace vrk
