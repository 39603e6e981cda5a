// The main dialog's status display without its windows: from the printer's status,
// media and sensor readings to the texts and colours of the printer-state field,
// the four media fields and the 23 fields of the status panel, its caption, and
// where the dialog goes when the panel opens or closes. The window side writes
// what these return; all texts come from the string table through a TextSource.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rules/MessagePane.h"
#include "rules/StatusRecords.h"

// The string-table text of an id (empty when the table lacks it).
using TextSource = std::function<std::wstring(unsigned id)>;

// A text and its colour (0x00BBGGRR).
struct ColoredText {
    std::wstring text;
    uint32_t color = kTextBlack;

    bool operator==(const ColoredText&) const = default;
};

// One value field of the panel by its control id.
struct PanelField {
    int controlId = 0;
    ColoredText value;
};

// PrinterStatusEnum value to the state field's string id; 0: the field is empty.
unsigned PrinterStateTextId(uint32_t status);
std::wstring PrinterStateText(uint32_t status, const TextSource& texts);

// The panel caption while polling runs (black) or is suspended (red).
ColoredText StatusCaption(bool polling, const TextSource& texts);

struct MediaFields {
    std::wstring ribbonType;       // 1013
    std::wstring ribbonRemaining;  // 1014, feet
    std::wstring paperWidth;       // 1015
    std::wstring paperRemaining;   // 1016, feet
    std::vector<std::wstring> traces;
};

// Remaining ribbon or paper, in twelfths of a foot, as whole feet rounded half up.
uint32_t RemainingFeet(uint32_t twelfths);

// The four media fields; all empty when the read failed or the printer list is
// dropped down.
MediaFields DecodeMediaStatus(const MediaStatus& media, bool blank, const TextSource& texts);

constexpr size_t kPanelFieldCount = 23;

struct SensorPanel {
    // Alarms, sensors, positions and head temperatures, in the panel's order.
    std::array<PanelField, kPanelFieldCount> fields;
    std::vector<std::wstring> traces;
};

// The control ids of the 23 fields in the order DecodeSensorStatus gives them.
const std::array<int, kPanelFieldCount>& PanelFieldIds();

// The 23 fields; all empty when the read failed.
SensorPanel DecodeSensorStatus(const SensorStatus& sensors, bool failed, const TextSource& texts);

// Window rectangles in screen coordinates.
struct ScreenRect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;

    bool operator==(const ScreenRect&) const = default;
};

struct PanelPlacement {
    ScreenRect dialog;          // where the dialog goes
    unsigned buttonTextId = 0;  // the open/close button's new text
};

// Closing: the dialog ends where the panel's group box begins.
PanelPlacement ClosedPanelPlacement(const ScreenRect& dialog, const ScreenRect& groupBox);
// Opening: the dialog reaches 10 pixels past the group box, moved left when the
// group box would end beyond the work area's right edge.
PanelPlacement OpenPanelPlacement(const ScreenRect& dialog, const ScreenRect& groupBox,
                                  const ScreenRect& workArea);
