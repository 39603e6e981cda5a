// The command writer for this printer family: the raster-printer set narrowed to
// what the printer takes, plus its calibration slot and cut list.
#pragma once

#include <cstdint>
#include <vector>

#include "lexanto/LexantoCmdBuilderRPrinter.h"

namespace vrk {

class TallwindCmdBuilder : public LexantoCmdBuilderRPrinter {
  public:
    static constexpr size_t kMaxCutPositions = 36;

    TallwindCmdBuilder();
    ~TallwindCmdBuilder() override;

    void reset() override;
    void updateScope(const LexantoTag& command, const LexantoTag& subCommand, uint8_t level,
                     Error& error) override;
    void resetLayer() override;

    // A new job needs its own image size and page layout before it may end.
    void writeBgnJob(const LexantoTag& subCommand, const LexantoFlushField& flushField,
                     LexantoCommandBytes& out, Error& error);
    // Written as width, height, width, 0.
    void writeImSpecSize(uint32_t width, uint32_t height, LexantoCommandBytes& out, Error& error);
    void writeSetLPage(uint32_t pageWidth, uint32_t pageHeight, LexantoCommandBytes& out,
                       Error& error);
    void writeCtSlot(uint16_t slot, const LexantoFlushField& flushField, LexantoCommandBytes& out,
                     Error& error);
    void writeCutList(const std::vector<uint16_t>& positions, const LexantoFlushField& flushField,
                      LexantoCommandBytes& out, Error& error);

    bool imageSizeWritten() const { return m_imageSizeWritten; }
    bool pageLayoutWritten() const { return m_pageLayoutWritten; }

  private:
    void RestrictCommandSet();

    bool m_imageSizeWritten = false;
    bool m_pageLayoutWritten = false;
};

}  // namespace vrk
