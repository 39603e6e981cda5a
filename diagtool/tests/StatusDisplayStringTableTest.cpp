// The status display's texts as the program's string table holds them.
#include <gtest/gtest.h>
#include <windows.h>

#include "diagtool/tests/StatusDisplayTexts.h"
#include "platform/afx/afx.h"
#include "rules/StatusPanelDecoding.h"

namespace {

// Also handed to the decoders below as their text lookup. The result of LoadString is not checked,
// so a failed load shows only where the text is compared.
std::wstring FromStringTable(unsigned id) {
    CString text;
    text.LoadString(id);
    return text.str();
}

}  // namespace

TEST(StatusDisplayStringTable, HoldsEveryTextOfTheDisplay) {
    for (const auto& [id, text] : kStatusDisplayTexts)
        EXPECT_EQ(FromStringTable(id), text) << "string " << id;
    EXPECT_EQ(FromStringTable(5024), L"ERROR: Attempt to reset the printer failed.");
}

// Runs the decoders on the real string table. The colour is a COLORREF, with red in the lowest
// byte, so 0x0000FF is pure red. In the media part, 1200 of 1200 must read "100", and the type
// text is the one kStatusDisplayTexts holds under 1303.
TEST(StatusDisplayStringTable, AnOpenDoorReadsOpenInRed) {
    SensorStatus sensors{};
    sensors.flags[0] = 0x02;
    sensors.flags[2] = 0x07;  // door open, both cutters present
    const SensorPanel panel = DecodeSensorStatus(sensors, false, FromStringTable);
    for (const PanelField& field : panel.fields) {
        if (field.controlId == 1045 || field.controlId == 1049) {
            EXPECT_EQ(field.value, (ColoredText{L"Open", 0x0000FF})) << field.controlId;
        }
    }
    const MediaFields media = DecodeMediaStatus({3, 2, 1200, 1200}, false, FromStringTable);
    EXPECT_EQ(media.ribbonRemaining, L"100");
    EXPECT_EQ(media.ribbonType, L"YMCX 8x12 Glossy");
}
