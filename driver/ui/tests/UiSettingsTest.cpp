/*
 * Table-driven checks of the window-free settings rules: each row holds an input with its expected
 * result, and a failing row names itself in the message. Functions that are used as a chain, such
 * as keyword and byte into a profile name, are tested as that chain. The key filter and the
 * reading of the finished text are tested separately, since either must hold without the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/ui/UiSettings.h"

namespace qxui {
namespace {

// Family byte 7 becomes undetermined and then shares the profile of family 2. The keyword
// comparison is exact, so "matte" and "Silk" are treated like a glossy ribbon, and a null keyword
// is not matte either.
TEST(UiSettingsTest, ColorProfileByRibbonAndFamily) {
    const struct {
        const char* ribbon;
        uint8_t familyByte;
        const wchar_t* profile;
    } cases[] = {
        {"Matte", 1, L"Ostrel M410 Printer Matte.icm"},
        {"Matte", 0, L"Ostrel M410 Printer Matte.icm"},
        {"Glossy", 1, L"Ostrel M410 Printer Glossy.icm"},
        {"Glossy", 2, L"QPro M410 Normal Saturation v2.icm"},
        {"Glossy", 0, L"QPro M410 Normal Saturation v2.icm"},
        {"Glossy", 7, L"QPro M410 Normal Saturation v2.icm"},
        {"Silk", 1, L"Ostrel M410 Printer Glossy.icm"},
        {"matte", 1, L"Ostrel M410 Printer Glossy.icm"},
        {nullptr, 0, L"QPro M410 Normal Saturation v2.icm"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ColorProfileName(IsMatteRibbon(c.ribbon), MediaFamilyOfByte(c.familyByte)),
                     c.profile)
            << (c.ribbon ? c.ribbon : "(none)") << " " << int(c.familyByte);
    }
}

TEST(UiSettingsTest, CalibrationParametersHoldWholeNames) {
    EXPECT_EQ(CalibrationParameters(L"M410", L"ABC123"), L"$QMR$M410$QMR$M380$QMR$ABC123");
    // 300 characters show that a long printer name is not cut.
    const std::wstring longName(300, L'n');
    EXPECT_EQ(CalibrationParameters(longName, L"FirstFound"),
              L"$QMR$" + longName + L"$QMR$M380$QMR$FirstFound");
}

TEST(UiSettingsTest, CalibrationFieldsCannotForgeFields) {
    // Without its '$' signs the forged marker shrinks to the plain letters QMR, so the string
    // keeps exactly its own three markers.
    EXPECT_EQ(CalibrationParameters(L"Lab \"A\"", L"X1$QMR$evil\r\n"),
              L"$QMR$Lab A$QMR$M380$QMR$X1QMRevil");
    // Spaces and parentheses are ordinary characters and stay.
    EXPECT_EQ(CalibrationField(L"Ostrel M410 (Copy 2)"), L"Ostrel M410 (Copy 2)");
}

TEST(UiSettingsTest, CalibrationFailureDetails) {
    const struct {
        unsigned long code;
        // Codes outside the known groups, here 31 and 32, have no detail text.
        unsigned id;
    } cases[] = {{0, 44003}, {8, 44003},  {2, 44001}, {3, 44001},
                 {5, 44002}, {26, 44002}, {31, 0},    {32, 0}};
    for (const auto& c : cases) EXPECT_EQ(CalibrationFailureDetailId(c.code), c.id) << c.code;
}

// start and end are equal for a bare caret. With "-5", typing '3' at 0-0 is refused but over 0-2
// allowed, because the selected sign disappears.
TEST(UiSettingsTest, AdjustmentKeyFilter) {
    const struct {
        wchar_t ch;
        unsigned start, end;
        const wchar_t* text;
        bool allowed;
    } cases[] = {
        {L'3', 0, 0, L"-5", false},                             // a digit cannot precede the sign
        {L'3', 1, 1, L"-5", true},  {L'3', 0, 2, L"-5", true},  // replaces the selection
        {L'-', 1, 1, L"5", false},  {L'-', 0, 1, L"-5", true}, {L'-', 0, 0, L"5", true},
        {L'+', 0, 0, L"-5", false}, {L'x', 0, 0, L"", false},  {L' ', 2, 2, L"12", false},
        {8, 0, 0, L"-5", true},   // backspace
        {22, 0, 0, L"-5", true},  // paste
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AllowAdjustmentChar(c.ch, c.start, c.end, c.text), c.allowed)
            << int(c.ch) << " at " << c.start << "-" << c.end << " into " << c.text;
    }
}

// Empty text and a lone "-" count as 0 without a rewrite, so a user can clear the field and start
// typing a negative number. "1-2" falls back to the stored -3, and "1234" is cut to "123" before
// it is clamped to 25.
TEST(UiSettingsTest, AdjustmentTextAfterChange) {
    const struct {
        const wchar_t* text;
        int16_t stored;
        int16_t value;
        const wchar_t* rewrite;  // null: the text stays
    } cases[] = {
        {L"12", 0, 12, nullptr}, {L"-7", 0, -7, nullptr},  {L"+5", 0, 5, nullptr},
        {L"99", 0, 25, L"25"},   {L"-99", 0, -25, L"-25"}, {L"", 9, 0, nullptr},
        {L"-", 9, 0, nullptr},   {L"1-2", -3, -3, L"-3"},  {L"a", 4, 4, L"4"},
        {L"1234", 0, 25, L"25"},  // the edit holds three characters
    };
    for (const auto& c : cases) {
        const AdjustmentEdit edit = ReadAdjustmentText(c.text, c.stored);
        EXPECT_EQ(edit.value, c.value) << c.text;
        // Whether a rewrite is present matters by itself: one where none is expected would replace
        // the user's text.
        EXPECT_EQ(edit.rewrite.has_value(), c.rewrite != nullptr) << c.text;
        if (c.rewrite != nullptr && edit.rewrite) {
            EXPECT_EQ(*edit.rewrite, c.rewrite) << c.text;
        }
    }
}

}  // namespace
}  // namespace qxui
