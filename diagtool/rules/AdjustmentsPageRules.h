// The Adjustments page's rules without a window: what the offset edits accept,
// how the registrations to write are made from the bases read from the printer,
// the registration print's cut list and the matte list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace adjustments {

constexpr int kOffsetMin = -255;
constexpr int kOffsetMax = 255;
constexpr int16_t kFactoryCutter = -14;
constexpr int16_t kFactoryPrint = 2;

// What an offset edit keeps after a change of its text.
struct OffsetEdit {
    std::wstring stored;  // the text the edit shows next
    bool alert = false;   // the range message is shown
};

// The text typed against the last accepted one. A character outside "-0123456789"
// or a "-" after the start keeps the previous text; a lone "-" is kept as typed;
// numbers are stored "%i" and clamped to -255..255. Invalid and clamped texts alert.
// An empty text is kept as it is until the edit loses the focus.
OffsetEdit FilterOffsetText(const std::wstring& previous, const std::wstring& typed);

// An edit that loses the focus empty or with a lone "-" shows "0".
std::wstring OffsetTextOnKillFocus(const std::wstring& stored);

// The up-down's new text, or nothing when the value would leave -255..255.
std::optional<std::wstring> OffsetTextAfterDelta(const std::wstring& stored, int delta);

// The registrations read from the printer. A base is known only after a read that
// succeeded; until then nothing may be written relative to it, as offset + 0
// would be taken by the printer as an absolute registration.
struct OffsetBases {
    bool known = false;
    int16_t cutter = 0;
    int16_t print = 0;
};

enum class UpdateRefusal {
    kNone,
    kNoOffsets,    // both offsets "0": nothing to write
    kBaseUnknown,  // the bases were not read (yet, or the read failed)
    kOutOfRange,   // base + offset does not fit the printer's signed 16 bits
};

struct RegistrationUpdate {
    UpdateRefusal refusal = UpdateRefusal::kNone;
    int16_t cutter = 0;
    int16_t print = 0;
};

// Base plus offset for both rows, from the offset texts the edits show.
RegistrationUpdate ComputeRegistrationUpdate(const OffsetBases& bases,
                                             const std::wstring& cutterOffset,
                                             const std::wstring& printOffset);

// The registration test page is cut at these pixel rows: a strip at the top, the
// middle line that falls on the cutter scale, and the bottom strip.
std::vector<int16_t> RegistrationCutList();

// Matte list items in list order; "Default" stands for level 0.
std::vector<std::wstring> MatteListItems(const std::wstring& defaultText);
// The text for a level read from the printer: "%d", or the default text for 0.
std::wstring MatteLevelText(int8_t level, const std::wstring& defaultText);
// The level a chosen item stands for.
int8_t MatteLevelFromItem(const std::wstring& item, const std::wstring& defaultText);
// Matte levels exist only for matte ribbons (8x10 and 8x12 Matte).
bool MatteListEnabled(uint16_t ribbonCode);

}  // namespace adjustments
