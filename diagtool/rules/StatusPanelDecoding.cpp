/*
 * Turns one set of raw sensor bytes into the 23 texts and colours of the status panel, and does
 * the smaller decodings for the printer state, the media fields and the dialog's placement.
 * Constant tables say which byte and bit feeds which control. DecodeSensorStatus walks them
 * through a PanelWriter, which looks up each text and fills the next free slot, so the order of
 * calls is the order of the fields. Odd readings add trace lines to the result instead of stopping
 * the decoding. Nothing here touches a window, and the results depend on the arguments alone.
 */
#include "rules/StatusPanelDecoding.h"

#include <cwchar>

#include "resource.h"

namespace {

std::wstring Number(uint32_t value) {
    return std::to_wstring(value);
}

// The format must hold exactly one %u, and the finished line must fit 128 wide characters with its
// terminator.
std::wstring Traced(const wchar_t* format, uint32_t value) {
    wchar_t line[128];
    std::swprintf(line, std::size(line), format, value);
    return line;
}

bool Bit(uint8_t byte, int bit) {
    return (byte >> bit) & 1;
}

// A one-bit alarm or sensor: the first text when the bit is set.
struct BitField {
    int controlId;
    int byte;
    int bit;
    unsigned setText;
    uint32_t setColor;
    unsigned clearText;
    uint32_t clearColor;
};

// Row order is field order, so moving a row moves its slot in the panel. With flags[0] = 0x42,
// bits 6 and 1 are set: colour detection shows unknown and the door alarm shows open, both red,
// while the other four rows of byte 0 show green.
constexpr BitField kAlarms[] = {
    {IDC_COLOR_DETECTION, 0, 6, IDS_SENSOR_UNKNOWN, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_CUTTER_STALL, 0, 5, IDS_SENSOR_STALLED, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_RIBBON_ROLL, 0, 4, IDS_SENSOR_EMPTY, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_PAPER_ROLL, 0, 3, IDS_SENSOR_EMPTY, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_PAPER_PATH, 0, 2, IDS_SENSOR_CHECK_PAPER, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_DOOR_ALARM, 0, 1, IDS_SENSOR_OPEN, kTextRed, IDS_SENSOR_CLOSED, kTextGreen},
    {IDC_VM_RANGE, 1, 4, IDS_SENSOR_ERROR, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_RIBBON_ADC, 1, 3, IDS_SENSOR_ERROR, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_CAM_HOMING, 1, 2, IDS_SENSOR_ERROR, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_BARCODE_CODE, 1, 1, IDS_SENSOR_ERROR, kTextRed, IDS_SENSOR_OK, kTextGreen},
    {IDC_BARCODE_SENSE, 1, 0, IDS_SENSOR_ERROR, kTextRed, IDS_SENSOR_OK, kTextGreen},
};

// Kept out of the tables because its slot lies between the ribbon takeup and the paper supply,
// which are motion fields.
constexpr BitField kPaperLeadEdge = {
    IDC_PAPER_LEAD_EDGE, 2, 3, IDS_SENSOR_BLOCKED, kTextRed, IDS_SENSOR_UNBLOCKED, kTextGreen};
// The two cutter rows have their colours the other way round: there a set bit is the good case,
// present in green.
constexpr BitField kLaterSensors[] = {
    {IDC_DOOR_SENSOR, 2, 2, IDS_SENSOR_OPEN, kTextRed, IDS_SENSOR_CLOSED, kTextGreen},
    {IDC_CUTTER_LEFT, 2, 1, IDS_SENSOR_PRESENT, kTextGreen, IDS_SENSOR_NOT_PRESENT, kTextRed},
    {IDC_CUTTER_RIGHT, 2, 0, IDS_SENSOR_PRESENT, kTextGreen, IDS_SENSOR_NOT_PRESENT, kTextRed},
    {IDC_CAM, 2, 4, IDS_CAM_NOT_HOME, kTextRed, IDS_CAM_HOME, kTextGreen},
};

// A two-bit motion field of sensor byte 3.
struct MotionField {
    int controlId;
    // Position of the field's lower bit in flags[3]; the mask in AddMotion takes that bit and the
    // one above it.
    int shift;
    const wchar_t* badValueTrace;
};

constexpr MotionField kRibbonSupply = {IDC_RIBBON_SUPPLY, 4,
                                       L"Bad ribbon supply status value received: %u\n"};
constexpr MotionField kRibbonTakeup = {IDC_RIBBON_TAKEUP, 2,
                                       L"Bad ribbon takeup status value received: %u\n"};
constexpr MotionField kPaperSupply = {IDC_PAPER_SUPPLY, 0,
                                      L"Bad paper supply status value received: %u\n"};

// Fills a panel front to back for one decoding. It keeps references only, so the readings, the
// text source and the panel must outlive it.
class PanelWriter {
  public:
    PanelWriter(const SensorStatus& sensors, const TextSource& texts, SensorPanel& panel)
        : m_sensors(sensors), m_texts(texts), m_panel(panel) {}

    // There is no bounds check: one decoding must add exactly kPanelFieldCount fields. A new field
    // therefore needs that constant raised together with its call in DecodeSensorStatus.
    void Add(int controlId, ColoredText value) {
        m_panel.fields[m_next++] = PanelField{controlId, std::move(value)};
    }
    void Add(int controlId, unsigned textId, uint32_t color) {
        Add(controlId, ColoredText{m_texts(textId), color});
    }

    void AddBit(const BitField& field) {
        if (Bit(m_sensors.flags[field.byte], field.bit))
            Add(field.controlId, field.setText, field.setColor);
        else
            Add(field.controlId, field.clearText, field.clearColor);
    }

    void AddMotion(const MotionField& field) {
        // With flags[3] = 0x1C the ribbon supply (shift 4) reads 1 and is moving, the takeup
        // (shift 2) reads 3 and is unknown with a trace, and the paper supply (shift 0) reads 0
        // and is stopped.
        const unsigned value = (m_sensors.flags[3] >> field.shift) & 3;
        switch (value) {
            case 1:
                Add(field.controlId, IDS_SENSOR_MOVING, kTextBlue);
                break;
            case 3:
                Add(field.controlId, IDS_SENSOR_UNKNOWN, kTextRed);
                Trace(Traced(field.badValueTrace, value));
                break;
            // Both 0 and 2 count as stopped, and neither leaves a trace.
            default:
                Add(field.controlId, IDS_SENSOR_STOPPED, kTextGreen);
                break;
        }
    }

    void AddRibbonColor() {
        static constexpr unsigned kColors[] = {IDS_RIBBON_YELLOW, IDS_RIBBON_MAGENTA,
                                               IDS_RIBBON_CYAN, IDS_RIBBON_LAMINATE};
        const uint8_t value = m_sensors.flags[4];
        if (value < std::size(kColors)) {
            Add(IDC_RIBBON_COLOR, kColors[value], kTextBlue);
            return;
        }
        Add(IDC_RIBBON_COLOR, IDS_SENSOR_UNKNOWN, kTextBlue);
        // 255 shows unknown like other values past the table, but counts as an expected reading;
        // only 4 to 254 are traced.
        if (value != 255)
            Trace(Traced(L"Bad ribbon color under head status value received: %u\n", value));
    }

    void AddMediaPosition() {
        const uint8_t value = m_sensors.flags[5];
        switch (value) {
            case 0:
                return Add(IDC_MEDIA_POSITION, IDS_SENSOR_STOPPED, kTextBlue);
            case 1:
                return Add(IDC_MEDIA_POSITION, IDS_MEDIA_START_OF_PLANE, kTextBlue);
            case 2:
                return Add(IDC_MEDIA_POSITION, IDS_MEDIA_END_OF_PLANE, kTextBlue);
            case 3:
                return Add(IDC_MEDIA_POSITION, IDS_MEDIA_PARKED, kTextBlue);
            case 4:
                return Add(IDC_MEDIA_POSITION, IDS_MEDIA_EJECTED, kTextBlue);
            case 7:
                return Add(IDC_MEDIA_POSITION, IDS_SENSOR_MOVING, kTextBlue);
            default:
                // 5 and 6 leave the text empty without a trace, and values above 7 do so with one.
                // The field is still added in each case, since skipping it would shift all later
                // fields by one slot.
                if (value > 7) Trace(Traced(L"Bad media state value received: %u\n", value));
                return Add(IDC_MEDIA_POSITION, ColoredText{L"", kTextBlue});
        }
    }

    void AddTemperatures() {
        Add(IDC_HEAD_TEMP_CURRENT, ColoredText{Number(m_sensors.flags[6]), kTextBlue});
        const uint8_t target = m_sensors.flags[7];
        // Traced before the test below, so a target of 255 appears in the trace as a number
        // although the panel shows it as not available.
        Trace(Traced(L"Target head temp = %u\n", target));
        if (target == 255)
            Add(IDC_HEAD_TEMP_TARGET, IDS_TEMP_NOT_AVAILABLE, kTextBlue);
        else
            Add(IDC_HEAD_TEMP_TARGET, ColoredText{Number(target), kTextBlue});
    }

  private:
    void Trace(std::wstring line) { m_panel.traces.push_back(std::move(line)); }

    const SensorStatus& m_sensors;
    const TextSource& m_texts;
    SensorPanel& m_panel;
    size_t m_next = 0;
};

}  // namespace

unsigned PrinterStateTextId(uint32_t status) {
    switch (status) {
        case 0:
            return IDS_STATE_READY;
        case 1:
            return IDS_STATE_INITIALIZING;
        case 2:
            return IDS_STATE_PRINTING;
        case 5:
            return IDS_STATE_CANCELING;
        case 8:
            return IDS_STATE_OCP_IN_USE;
        case 9:
            return IDS_STATE_TEMP_OUT_OF_RANGE;
        case 10:
            return IDS_STATE_STANDBY;
        case 255:
            return IDS_STATE_ERROR;
        default:
            // Covers the gaps as well, such as 3, 4, 6 and 7; PrinterStateText turns this 0 into
            // an empty text without asking the string table.
            return 0;
    }
}

std::wstring PrinterStateText(uint32_t status, const TextSource& texts) {
    const unsigned id = PrinterStateTextId(status);
    return id ? texts(id) : std::wstring();
}

ColoredText StatusCaption(bool polling, const TextSource& texts) {
    if (polling) return ColoredText{texts(IDS_STATUS_CAPTION), kTextBlack};
    return ColoredText{texts(IDS_STATUS_CAPTION_SUSPENDED), kTextRed};
}

uint32_t RemainingFeet(uint32_t twelfths) {
    // Tenths of a foot first, so the half rounds up without floating point.
    const uint64_t tenths = uint64_t{twelfths} * 10 / 12;
    // 18 twelfths give 15 tenths, and (15 + 5) / 10 = 2 feet; 17 twelfths give 14 tenths and so 1
    // foot. The product above is 64 bits wide because ten times a large 32-bit count would
    // overflow.
    return static_cast<uint32_t>((tenths + 5) / 10);
}

MediaFields DecodeMediaStatus(const MediaStatus& media, bool blank, const TextSource& texts) {
    MediaFields fields;
    // Returns before the trace is written, so a blank result carries no trace either.
    if (blank) return fields;
    // Relies on the four ribbon type strings having consecutive ids: marking media 3 takes
    // IDS_RIBBON_TYPE_FIRST + 2. The range test comes first because 0 or 5 would pick a
    // neighbouring string. The paper widths below work the same way.
    fields.ribbonType = media.markingMedia >= 1 && media.markingMedia <= 4
                            ? texts(IDS_RIBBON_TYPE_FIRST + media.markingMedia - 1)
                            : texts(IDS_RIBBON_TYPE_UNKNOWN);
    fields.paperWidth = media.paperType >= 1 && media.paperType <= 4
                            ? texts(IDS_PAPER_WIDTH_FIRST + media.paperType - 1)
                            : texts(IDS_PAPER_WIDTH_UNKNOWN);
    // The unknown mark must be caught before the conversion, which would otherwise show it as
    // 65535 feet. Ribbon and paper share the ribbon type's unknown text.
    const auto remaining = [&](uint32_t value) {
        return value == kMediaRemainingUnknown ? texts(IDS_RIBBON_TYPE_UNKNOWN)
                                               : Number(RemainingFeet(value));
    };
    fields.ribbonRemaining = remaining(media.ribbonRemaining);
    fields.paperRemaining = remaining(media.paperRemaining);
    // Traces the raw count in twelfths of a foot, not the feet shown, and also when it is the
    // unknown mark.
    fields.traces.push_back(
        Traced(L"Receiver lines remaining reported by printer: %u\n", media.paperRemaining));
    return fields;
}

const std::array<int, kPanelFieldCount>& PanelFieldIds() {
    // Built once, on first use, by decoding all-zero readings, so the list can't drift from the
    // real field order. This holds because no reading changes which controls are added.
    // DecodeSensorStatus must not call PanelFieldIds, or this initialisation would re-enter
    // itself.
    static const std::array<int, kPanelFieldCount> ids = [] {
        std::array<int, kPanelFieldCount> list{};
        const SensorStatus none{};
        const TextSource noTexts = [](unsigned) { return std::wstring(); };
        const SensorPanel panel = DecodeSensorStatus(none, false, noTexts);
        for (size_t i = 0; i < kPanelFieldCount; ++i) list[i] = panel.fields[i].controlId;
        return list;
    }();
    return ids;
}

SensorPanel DecodeSensorStatus(const SensorStatus& sensors, bool failed, const TextSource& texts) {
    SensorPanel panel;
    PanelWriter writer(sensors, texts, panel);
    // The sequence down to the temperatures fixes the slots: 11 alarms, 2 ribbon motions, the lead
    // edge, the paper supply, 4 later sensors, the ribbon colour, the media position and 2
    // temperatures make 23.
    for (const BitField& alarm : kAlarms) writer.AddBit(alarm);
    writer.AddMotion(kRibbonSupply);
    writer.AddMotion(kRibbonTakeup);
    writer.AddBit(kPaperLeadEdge);
    writer.AddMotion(kPaperSupply);
    for (const BitField& sensor : kLaterSensors) writer.AddBit(sensor);
    writer.AddRibbonColor();
    writer.AddMediaPosition();
    writer.AddTemperatures();
    // Handled after the full decoding because the control ids are set there. Traces are dropped
    // too, since they would describe readings that were never obtained.
    if (failed) {
        // The panel goes blank; which fields it has stays the same.
        for (PanelField& field : panel.fields) field.value = ColoredText{};
        panel.traces.clear();
    }
    return panel;
}

PanelPlacement ClosedPanelPlacement(const ScreenRect& dialog, const ScreenRect& groupBox) {
    ScreenRect moved = dialog;
    // Only the right edge moves, so the dialog keeps its position and height.
    moved.right = groupBox.left;
    return PanelPlacement{moved, IDS_OPEN_STATUS};
}

PanelPlacement OpenPanelPlacement(const ScreenRect& dialog, const ScreenRect& groupBox,
                                  const ScreenRect& workArea) {
    constexpr long kMargin = 10;
    // Zero or negative. With the group box ending at 1300 and the work area at 1280, the shift is
    // 1280 - 1300 - 10 = -30, and the new right edge is 1300 - 30 + 10 = 1280, flush with the work
    // area. The left edge takes the same shift.
    const long shift =
        groupBox.right > workArea.right ? workArea.right - groupBox.right - kMargin : 0;
    ScreenRect moved = dialog;
    moved.left += shift;
    moved.right = groupBox.right + shift + kMargin;
    return PanelPlacement{moved, IDS_CLOSE_STATUS};
}
