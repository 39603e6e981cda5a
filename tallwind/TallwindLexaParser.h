// The Lexanto reader for this printer family: its two own commands, the command
// set it refuses, and the rule that a page's image needs its size and layout first.
#pragma once

#include <cstdint>
#include <vector>

#include "lexanto/LexaParserRPrinter.h"

namespace vrk {

struct TallwindScopeRecord {
    static constexpr size_t kMaxCuts = 36;

    uint64_t openerCommand = kLexaBlank;
    uint64_t openerSubCommand = kLexaBlank;
    uint8_t imageSizeGiven = 0;
    uint8_t logicalPageGiven = 0;
    uint16_t calibrationSlot = 0;
    // Ends at the first 0 entry, or after kMaxCuts entries.
    uint16_t cutList[kMaxCuts] = {};
};

class TallwindLexaParser : public LexaParserRPrinter {
  public:
    // maxScopeDepth 0: any nesting depth.
    explicit TallwindLexaParser(uint32_t maxScopeDepth);
    ~TallwindLexaParser() override;

    const TallwindScopeRecord& currentTallwindScope() const;
    void getCalSlot(uint16_t& out) const { out = currentTallwindScope().calibrationSlot; }
    void getCutList(std::vector<uint16_t>& out) const;
    // Refuses exactly one entry and more than 36, as the stream's "CutList " does.
    bool setDefaultCutList(const std::vector<uint16_t>& cuts);

  protected:
    void dispatchCommand(const uint8_t* cursor, Error& error) override;
    void popScope(bool all) override;
    void pushScope(uint64_t command, uint64_t subCommand, Error& error) override;
    void resetJobState() override;
    void checkScope(uint64_t command, uint64_t subCommand, uint8_t level, Error& error) override;

  private:
    void addPrinterCommands();
    void initPrinterScopes();
    TallwindScopeRecord& writableTallwindScope();
    void readCutList(const uint8_t* area, Error& error);

    std::vector<TallwindScopeRecord> m_tallwindScopes;
    TallwindScopeRecord m_defaultTallwindScope;
};

}  // namespace vrk
