// The status display's texts and colours, from readings to fields, with the
// program's English texts standing in for the string table.
#include <gtest/gtest.h>

#include <string>

#include "diagtool/tests/StatusDisplayTexts.h"
#include "resource.h"
#include "rules/StatusPanelDecoding.h"

namespace {

// A missing id shows as a marker, so a wrong id cannot pass for an empty text.
const TextSource kTexts = [](unsigned id) {
    // Looking up with find tells a missing id from an id whose text is really empty. Several cases
    // below expect an empty text, and those must not pass through a lookup that failed.
    const auto it = kStatusDisplayTexts.find(id);
    return it == kStatusDisplayTexts.end() ? L"<missing " + std::to_wstring(id) + L">" : it->second;
};

// Returns a reference into the panel, so the panel must outlive the result; the tests keep it in a
// local for that reason. The search goes by control id and takes the first match, so callers need
// not know the field order.
const ColoredText& FieldOf(const SensorPanel& panel, int controlId) {
    for (const PanelField& field : panel.fields)
        if (field.controlId == controlId) return field.value;
    // Static, because the function returns a reference to it. Its text and colour match no
    // expected value here, so a field absent from the panel fails the comparison and names the
    // cause in the output.
    static const ColoredText none{L"<no such field>", 0xFFFFFFFF};
    return none;
}

// Builds a reading from index and value pairs. Bytes not listed keep their value-initialised
// state, which the tests count on as zero: one pair is enough to test one byte in isolation.
SensorStatus Sensors(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    SensorStatus sensors{};
    // The index is not checked, so it must lie within flags. If an index is listed twice, the
    // later value wins.
    for (const auto& [index, value] : bytes) sensors.flags[index] = value;
    return sensors;
}

// Compares whole lines, including the trailing newline, so an expected line must be spelled
// exactly as it is traced.
bool Traced(const std::vector<std::wstring>& traces, const std::wstring& line) {
    for (const std::wstring& trace : traces)
        if (trace == line) return true;
    return false;
}

}  // namespace

TEST(StatusPanelDecoding, PrinterStateTexts) {
    // Codes without a text of their own give an empty string, inside the known range (3, 4, 6, 7)
    // and beyond it. 256 and 0xFFFFFFFF also show that the full 32 bits count: cut to a byte they
    // would become 0 and 255 and show Ready and Error.
    const std::pair<uint32_t, std::wstring> cases[] = {
        {0, L"Ready"},      {1, L"Initializing"},
        {2, L"Printing"},   {5, L"Canceling"},
        {8, L"OCP In Use"}, {9, L"Temp Out of Rng"},
        {10, L"Standby"},   {255, L"Error"},
        {3, L""},           {4, L""},
        {6, L""},           {7, L""},
        {256, L""},         {11, L""},
        {0xFFFFFFFF, L""},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(PrinterStateText(status, kTexts), text) << "status " << status;
}

TEST(StatusPanelDecoding, CaptionSaysWhetherPollingRuns) {
    // ColoredText is compared as a whole, so a right text in the wrong colour fails too.
    EXPECT_EQ(StatusCaption(true, kTexts), (ColoredText{L"Printer status", 0x000000}));
    EXPECT_EQ(StatusCaption(false, kTexts), (ColoredText{L"Printer status suspended", 0x0000FF}));
}

TEST(StatusPanelDecoding, MediaFields) {
    // The reading holds the ribbon code, the paper code, the ribbon count and the paper count, in
    // that order. The expected texts pair each code with its count instead.
    struct Case {
        MediaStatus media;
        const wchar_t* ribbonType;
        const wchar_t* ribbonRemaining;
        const wchar_t* paperWidth;
        const wchar_t* paperRemaining;
    };
    const Case cases[] = {
        {{3, 2, 1200, 1200}, L"YMCX 8x12 Glossy", L"100", L"8 in", L"100"},
        {{1, 1, 18, 17}, L"YMCX 8x10 Glossy", L"2", L"7 in", L"1"},  // 1.5 rounds up
        {{2, 3, 0, 6}, L"YMCX 8x10 Matte", L"0", L"8.5 in", L"1"},
        {{4, 4, 5, 786419}, L"YMCX 8x12 Matte", L"0", L"210 mm", L"65535"},
        // The printer without ribbon and paper: unknown codes and counts.
        {{0, 0, 786420, 786420}, L"???", L"???", L"???", L"???"},
        {{5, 5, 0xFFFFFFFF, 12}, L"???", L"357913941", L"???", L"1"},
    };
    for (const Case& c : cases) {
        const MediaFields fields = DecodeMediaStatus(c.media, false, kTexts);
        SCOPED_TRACE(testing::Message()
                     << "ribbon " << c.media.markingMedia << " paper " << c.media.paperType);
        EXPECT_EQ(fields.ribbonType, c.ribbonType);
        EXPECT_EQ(fields.ribbonRemaining, c.ribbonRemaining);
        EXPECT_EQ(fields.paperWidth, c.paperWidth);
        EXPECT_EQ(fields.paperRemaining, c.paperRemaining);
    }
    // The paper count differs from the ribbon count here, so a trace of the wrong one cannot
    // match. The trace carries the raw 1234, not the 103 that the field would show.
    const MediaFields traced = DecodeMediaStatus({3, 2, 1200, 1234}, false, kTexts);
    EXPECT_TRUE(Traced(traced.traces, L"Receiver lines remaining reported by printer: 1234\n"));
}

TEST(StatusPanelDecoding, MediaFieldsBlankWhenAskedEvenForAGoodReading) {
    // This is the reading that gives four filled texts in the test above; only the second argument
    // differs. The flag therefore overrides the data, whatever it holds.
    const MediaFields fields = DecodeMediaStatus({3, 2, 1200, 1200}, true, kTexts);
    EXPECT_EQ(fields.ribbonType, L"");
    EXPECT_EQ(fields.ribbonRemaining, L"");
    EXPECT_EQ(fields.paperWidth, L"");
    EXPECT_EQ(fields.paperRemaining, L"");
}

TEST(StatusPanelDecoding, AQuietPrinterShowsItsNormalStateInGreen) {
    // Both cutters present, ribbon at yellow, media stopped, head at 31 of 35.
    const SensorPanel panel =
        DecodeSensorStatus(Sensors({{2, 0x03}, {4, 0}, {5, 0}, {6, 31}, {7, 35}}), false, kTexts);
    // Listed in the panel's own order, since the loop below compares by index and not by id. Bytes
    // 0, 1 and 3 are left at zero in the reading, which stands for no alarm, no error and no
    // motion.
    const std::pair<int, ColoredText> expected[] = {
        {IDC_COLOR_DETECTION, {L"OK", kTextGreen}},
        {IDC_CUTTER_STALL, {L"OK", kTextGreen}},
        {IDC_RIBBON_ROLL, {L"OK", kTextGreen}},
        {IDC_PAPER_ROLL, {L"OK", kTextGreen}},
        {IDC_PAPER_PATH, {L"OK", kTextGreen}},
        {IDC_DOOR_ALARM, {L"Closed", kTextGreen}},
        {IDC_VM_RANGE, {L"OK", kTextGreen}},
        {IDC_RIBBON_ADC, {L"OK", kTextGreen}},
        {IDC_CAM_HOMING, {L"OK", kTextGreen}},
        {IDC_BARCODE_CODE, {L"OK", kTextGreen}},
        {IDC_BARCODE_SENSE, {L"OK", kTextGreen}},
        {IDC_RIBBON_SUPPLY, {L"Stopped", kTextGreen}},
        {IDC_RIBBON_TAKEUP, {L"Stopped", kTextGreen}},
        {IDC_PAPER_LEAD_EDGE, {L"Unblocked", kTextGreen}},
        {IDC_PAPER_SUPPLY, {L"Stopped", kTextGreen}},
        {IDC_DOOR_SENSOR, {L"Closed", kTextGreen}},
        {IDC_CUTTER_LEFT, {L"Present", kTextGreen}},
        {IDC_CUTTER_RIGHT, {L"Present", kTextGreen}},
        {IDC_CAM, {L"Home/Loading", kTextGreen}},
        {IDC_RIBBON_COLOR, {L"Yellow", kTextBlue}},
        {IDC_MEDIA_POSITION, {L"Stopped", kTextBlue}},
        {IDC_HEAD_TEMP_CURRENT, {L"31", kTextBlue}},
        {IDC_HEAD_TEMP_TARGET, {L"35", kTextBlue}},
    };
    // An assertion that stops the test, because the loop runs to kPanelFieldCount and would read
    // past the end of the table if it were shorter.
    ASSERT_EQ(std::size(expected), kPanelFieldCount);
    for (size_t i = 0; i < kPanelFieldCount; ++i) {
        SCOPED_TRACE(testing::Message() << "field " << expected[i].first);
        EXPECT_EQ(panel.fields[i].controlId, expected[i].first);
        EXPECT_EQ(panel.fields[i].value, expected[i].second);
        // PanelFieldIds must follow the same order as the decoded fields, so that an index means
        // the same control in both.
        EXPECT_EQ(PanelFieldIds()[i], expected[i].first);
    }
}

TEST(StatusPanelDecoding, EachSetBitShowsItsFault) {
    struct Case {
        // Index into the sensor flags; value is the whole byte at that place, and the other bytes
        // stay zero.
        int byte;
        uint8_t value;
        int controlId;
        ColoredText shown;
    };
    // Each row sets one bit and names the field that must show a fault. The last two rows work the
    // other way round: 0x01 marks the right cutter as present, so the left one is reported
    // missing, and 0x02 marks the left one, so the right one is.
    const Case cases[] = {
        {0, 0x40, IDC_COLOR_DETECTION, {L"Unknown", kTextRed}},
        {0, 0x20, IDC_CUTTER_STALL, {L"Stalled", kTextRed}},
        {0, 0x10, IDC_RIBBON_ROLL, {L"Empty", kTextRed}},
        {0, 0x08, IDC_PAPER_ROLL, {L"Empty", kTextRed}},
        {0, 0x04, IDC_PAPER_PATH, {L"Check paper", kTextRed}},
        {0, 0x02, IDC_DOOR_ALARM, {L"Open", kTextRed}},
        {1, 0x10, IDC_VM_RANGE, {L"Error", kTextRed}},
        {1, 0x08, IDC_RIBBON_ADC, {L"Error", kTextRed}},
        {1, 0x04, IDC_CAM_HOMING, {L"Error", kTextRed}},
        {1, 0x02, IDC_BARCODE_CODE, {L"Error", kTextRed}},
        {1, 0x01, IDC_BARCODE_SENSE, {L"Error", kTextRed}},
        {2, 0x08, IDC_PAPER_LEAD_EDGE, {L"Blocked", kTextRed}},
        {2, 0x04, IDC_DOOR_SENSOR, {L"Open", kTextRed}},
        {2, 0x10, IDC_CAM, {L"Not Home", kTextRed}},
        // The cutter bits mean present: clear is the fault.
        {2, 0x01, IDC_CUTTER_LEFT, {L"Not present", kTextRed}},
        {2, 0x02, IDC_CUTTER_RIGHT, {L"Not present", kTextRed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " value " << int{c.value});
        const SensorPanel panel = DecodeSensorStatus(Sensors({{c.byte, c.value}}), false, kTexts);
        EXPECT_EQ(FieldOf(panel, c.controlId), c.shown);
        // A bit speaks for its own field only.
        int faults = 0;
        for (const PanelField& field : panel.fields)
            if (field.value.color == kTextRed) ++faults;
        // With both cutter bits clear, two fields are red before the tested bit adds its own,
        // which makes 3. A cutter row sets one of those bits, so only the other cutter is left
        // red, which makes 1.
        const bool cutterCase = c.controlId == IDC_CUTTER_LEFT || c.controlId == IDC_CUTTER_RIGHT;
        EXPECT_EQ(faults, cutterCase ? 1 : 3);  // the absent cutters are faults too
    }
}

TEST(StatusPanelDecoding, MotionFields) {
    struct Case {
        int shift;
        int controlId;
        const wchar_t* trace;
    };
    // Byte 3 packs three two-bit values: ribbon supply in bits 4 and 5, ribbon takeup in bits 2
    // and 3, paper supply in bits 0 and 1. The shift moves a value from 0 to 3 into its place.
    const Case fields[] = {
        {4, IDC_RIBBON_SUPPLY, L"Bad ribbon supply status value received: 3\n"},
        {2, IDC_RIBBON_TAKEUP, L"Bad ribbon takeup status value received: 3\n"},
        {0, IDC_PAPER_SUPPLY, L"Bad paper supply status value received: 3\n"},
    };
    // Indexed by the two-bit value. Both 0 and 2 read as stopped, and 3 is the one value with no
    // meaning.
    const ColoredText shown[] = {{L"Stopped", kTextGreen},
                                 {L"Moving", kTextBlue},
                                 {L"Stopped", kTextGreen},
                                 {L"Unknown", kTextRed}};
    for (const Case& field : fields) {
        for (uint8_t value = 0; value < 4; ++value) {
            SCOPED_TRACE(testing::Message()
                         << "field " << field.controlId << " value " << int{value});
            const SensorPanel panel = DecodeSensorStatus(
                Sensors({{3, static_cast<uint8_t>(value << field.shift)}}), false, kTexts);
            EXPECT_EQ(FieldOf(panel, field.controlId), shown[value]);
            // Checked in both directions: the trace must appear for 3 and must be absent for 0, 1
            // and 2.
            EXPECT_EQ(Traced(panel.traces, field.trace), value == 3);
        }
    }
    // The printer feeding during a print: all three move.
    const SensorPanel printing = DecodeSensorStatus(Sensors({{3, 0x15}}), false, kTexts);
    // 0x15 is 01 01 01 in binary, so each of the three values is 1. This shows that the fields are
    // decoded independently when more than one is set.
    for (int id : {IDC_RIBBON_SUPPLY, IDC_RIBBON_TAKEUP, IDC_PAPER_SUPPLY})
        EXPECT_EQ(FieldOf(printing, id), (ColoredText{L"Moving", kTextBlue}));
}

TEST(StatusPanelDecoding, PositionsAndTemperatures) {
    struct Case {
        int byte;
        uint8_t value;
        int controlId;
        const wchar_t* text;
        const wchar_t* trace;  // expected trace line, or null for none of the bad-value kind
    };
    // An unknown value is handled differently in each byte. Ribbon colour 4 shows Unknown with a
    // trace, but 255 shows Unknown silently. Media positions 5 and 6 are blank without a trace,
    // while 8 is blank with one. A value of 255 is a plain number for the current temperature but
    // n/a for the target.
    const Case cases[] = {
        {4, 0, IDC_RIBBON_COLOR, L"Yellow", nullptr},
        {4, 1, IDC_RIBBON_COLOR, L"Magenta", nullptr},
        {4, 2, IDC_RIBBON_COLOR, L"Cyan", nullptr},
        {4, 3, IDC_RIBBON_COLOR, L"Laminate", nullptr},
        {4, 4, IDC_RIBBON_COLOR, L"Unknown",
         L"Bad ribbon color under head status value received: 4\n"},
        {4, 255, IDC_RIBBON_COLOR, L"Unknown", nullptr},
        {5, 0, IDC_MEDIA_POSITION, L"Stopped", nullptr},
        {5, 1, IDC_MEDIA_POSITION, L"Start of plane", nullptr},
        {5, 2, IDC_MEDIA_POSITION, L"End of plane", nullptr},
        {5, 3, IDC_MEDIA_POSITION, L"Parked", nullptr},
        {5, 4, IDC_MEDIA_POSITION, L"Ejected", nullptr},
        {5, 5, IDC_MEDIA_POSITION, L"", nullptr},
        {5, 6, IDC_MEDIA_POSITION, L"", nullptr},
        {5, 7, IDC_MEDIA_POSITION, L"Moving", nullptr},
        {5, 8, IDC_MEDIA_POSITION, L"", L"Bad media state value received: 8\n"},
        {6, 0, IDC_HEAD_TEMP_CURRENT, L"0", nullptr},
        {6, 255, IDC_HEAD_TEMP_CURRENT, L"255", nullptr},
        {7, 254, IDC_HEAD_TEMP_TARGET, L"254", L"Target head temp = 254\n"},
        {7, 255, IDC_HEAD_TEMP_TARGET, L"n/a", L"Target head temp = 255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " value " << int{c.value});
        const SensorPanel panel = DecodeSensorStatus(Sensors({{c.byte, c.value}}), false, kTexts);
        // These fields stay blue for every value in the table, Unknown and blank included; only
        // the text changes.
        EXPECT_EQ(FieldOf(panel, c.controlId), (ColoredText{c.text, kTextBlue}));
        // The null check must come first, since Traced takes a std::wstring and one cannot be
        // built from a null pointer.
        if (c.trace) {
            EXPECT_TRUE(Traced(panel.traces, c.trace));
        }
        // Looks for any line that begins with "Bad ", so an unexpected complaint about another
        // field is caught as well. Calling rfind with position 0 matches at the start of the line
        // only.
        bool badValueTraced = false;
        for (const std::wstring& trace : panel.traces)
            badValueTraced = badValueTraced || trace.rfind(L"Bad ", 0) == 0;
        // Byte 7 is left out because its expected line reports the target temperature and is no
        // complaint.
        EXPECT_EQ(badValueTraced, c.trace != nullptr && c.byte != 7);
    }
}

TEST(StatusPanelDecoding, AFailedReadBlanksEveryField) {
    // The reading is full of set bits, with 3 in all three motion values, so any field still
    // decoded would show a text. The ids must survive, because they tell which control to blank.
    const SensorPanel panel =
        DecodeSensorStatus(Sensors({{0, 0xFF}, {2, 0x1F}, {3, 0x3F}}), true, kTexts);
    for (size_t i = 0; i < kPanelFieldCount; ++i) {
        EXPECT_EQ(panel.fields[i].controlId, PanelFieldIds()[i]);
        EXPECT_EQ(panel.fields[i].value.text, L"") << "field " << panel.fields[i].controlId;
    }
}

TEST(StatusPanelPlacement, ClosingEndsTheDialogAtThePanel) {
    // Rectangles are left, top, right, bottom. Closing moves only the right edge, from 900 to the
    // group box's left edge at 600.
    const PanelPlacement closed = ClosedPanelPlacement({100, 50, 900, 650}, {600, 60, 880, 640});
    EXPECT_EQ(closed.dialog, (ScreenRect{100, 50, 600, 650}));
    // The button names the action it will do next. The ampersand marks the access key, which is
    // the letter O in both texts, so the same key opens and closes the panel.
    EXPECT_EQ(kTexts(closed.buttonTextId), L"&Open Status >");
}

TEST(StatusPanelPlacement, OpeningStaysInsideTheWorkArea) {
    const ScreenRect workArea{0, 0, 1024, 740};
    struct Case {
        ScreenRect dialog;  // closed, ending at the group box's left edge
        ScreenRect groupBox;
        ScreenRect opened;
    };
    // The group box's right edge decides whether the dialog shifts. In the first row 880 + 10
    // gives 890. In the second, 1024 is not beyond 1024, so the dialog stays and ends at 1034. In
    // the third, 1280 is beyond it: the new right edge would be 1290, which is 266 too far, so
    // both sides move left by 266, to 234 and 1024, and the width stays 790.
    const Case cases[] = {
        // Room enough: the dialog grows to 10 pixels past the panel.
        {{100, 50, 600, 650}, {600, 60, 880, 640}, {100, 50, 890, 650}},
        // Exactly at the edge: no shift.
        {{300, 50, 800, 650}, {800, 60, 1024, 640}, {300, 50, 1034, 650}},
        // Beyond it: moved left so the panel ends 10 pixels inside the work area.
        {{500, 50, 1000, 650}, {1000, 60, 1280, 640}, {234, 50, 1024, 650}},
    };
    for (const Case& c : cases) {
        const PanelPlacement opened = OpenPanelPlacement(c.dialog, c.groupBox, workArea);
        EXPECT_EQ(opened.dialog, c.opened) << "group box right " << c.groupBox.right;
        EXPECT_EQ(kTexts(opened.buttonTextId), L"< Cl&ose Status");
    }
}
