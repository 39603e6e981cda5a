// Choices of the user-interface plug-in that need no window: the colour profile
// for a ribbon and media family, the calibration utility's parameter string and
// error texts, and the rules of the colour-adjustment edit fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qxui {

// Media family as the language monitor answers "MMCurrent": 0 undetermined.
constexpr uint8_t kMediaFamilyUnknown = 0;

// Family from a printer data byte: only 1 and 2 are families.
uint8_t MediaFamilyOfByte(uint8_t value);

// Ribbon type from the "RibbonType" option keyword: exactly "Matte" is matte.
bool IsMatteRibbon(const char* keyword);

const wchar_t* ColorProfileName(bool matteRibbon, uint8_t mediaFamily);

// A printer name or serial number without the control characters, quotes and
// '$' that could end the parameter string or forge a field of its own.
std::wstring CalibrationField(const std::wstring& text);
// "$QMR$<printer>$QMR$M380$QMR$<serial>" of the cleaned fields.
std::wstring CalibrationParameters(const std::wstring& printerName, const std::wstring& serial);

// String id of the detail text for a failed launch, 0 for none.
unsigned CalibrationFailureDetailId(unsigned long code);

constexpr int16_t kAdjustmentMin = -25;
constexpr int16_t kAdjustmentMax = 25;

// Key filter of the adjustment edits: may ch be typed with the selection
// [selectionStart, selectionEnd) into text?
bool AllowAdjustmentChar(wchar_t ch, unsigned selectionStart, unsigned selectionEnd,
                         const std::wstring& text);

struct AdjustmentEdit {
    int16_t value = 0;
    std::optional<std::wstring> rewrite;  // text the edit must show instead
};

// An edit's text after a change: invalid text falls back to the stored value,
// values outside the range are clamped.
AdjustmentEdit ReadAdjustmentText(const std::wstring& text, int16_t storedValue);

}  // namespace qxui
