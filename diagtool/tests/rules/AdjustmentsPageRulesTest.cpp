// The Adjustments page's offset edits, the registrations it writes from the bases
// read from the printer, and its matte list.
#include <gtest/gtest.h>

#include "rules/AdjustmentsPageRules.h"

using namespace adjustments;

TEST(AdjustmentRules, OffsetEditKeepsValidTextsAndFallsBackOrClamps) {
    struct Case {
        const wchar_t* previous;
        const wchar_t* typed;
        const wchar_t* stored;
        bool alert;
    };
    const Case cases[] = {
        {L"0", L"-", L"-", false},  // a lone minus may start a number
        {L"-", L"-3", L"-3", false},
        {L"0", L"012", L"12", false},  // stored "%i"
        {L"12", L"12-", L"12", true},  // a minus after a digit
        {L"12", L"1a2", L"12", true},  // a letter
        {L"0", L"300", L"255", true},
        {L"0", L"-300", L"-255", true},
        {L"0", L"255", L"255", false},
        {L"0", L"-255", L"-255", false},
        {L"0", L"99999999999999999999", L"255", true},  // no wrap-around
        {L"7", L"", L"", false},                        // emptied: kept so "-" can follow
        {L"", L"-", L"-", false},
        {L"", L"x", L"", true},
        {L"7", L"7", L"7", false},
    };
    for (const Case& c : cases) {
        const OffsetEdit edit = FilterOffsetText(c.previous, c.typed);
        EXPECT_EQ(edit.stored, c.stored) << c.typed;
        EXPECT_EQ(edit.alert, c.alert) << c.typed;
    }
    EXPECT_EQ(OffsetTextOnKillFocus(L""), L"0");
    EXPECT_EQ(OffsetTextOnKillFocus(L"-"), L"0");
    EXPECT_EQ(OffsetTextOnKillFocus(L"-4"), L"-4");
}

TEST(AdjustmentRules, UpDownAddsOnePerUpArrowWithinRange) {
    EXPECT_EQ(OffsetTextAfterDelta(L"0", -1), L"1");
    EXPECT_EQ(OffsetTextAfterDelta(L"0", 1), L"-1");
    EXPECT_EQ(OffsetTextAfterDelta(L"-", -1), L"1");
    EXPECT_EQ(OffsetTextAfterDelta(L"255", -1), std::nullopt);
    EXPECT_EQ(OffsetTextAfterDelta(L"-255", 1), std::nullopt);
}

TEST(AdjustmentRules, UpdateAddsOffsetsToKnownBasesAndRefusesWhatItCannotWrite) {
    struct Case {
        OffsetBases bases;
        const wchar_t* cutter;
        const wchar_t* print;
        UpdateRefusal refusal;
        int16_t cutterOut;
        int16_t printOut;
    };
    const Case cases[] = {
        {{true, 10, 5}, L"-3", L"0", UpdateRefusal::kNone, 7, 5},
        {{true, 1130, 1234}, L"2", L"-4", UpdateRefusal::kNone, 1132, 1230},
        {{true, 10, 5}, L"0", L"0", UpdateRefusal::kNoOffsets, 0, 0},
        {{false, 0, 0}, L"0", L"0", UpdateRefusal::kNoOffsets, 0, 0},
        // Unread bases would make the offset an absolute registration.
        {{false, 0, 0}, L"-3", L"0", UpdateRefusal::kBaseUnknown, 0, 0},
        {{true, 32767, 0}, L"1", L"0", UpdateRefusal::kOutOfRange, 0, 0},
        {{true, 0, -32768}, L"0", L"-1", UpdateRefusal::kOutOfRange, 0, 0},
        {{true, 32766, -32767}, L"1", L"-1", UpdateRefusal::kNone, 32767, -32768},
        {{true, 4, 4}, L"-", L"1", UpdateRefusal::kNone, 4, 5},
    };
    for (const Case& c : cases) {
        const RegistrationUpdate update = ComputeRegistrationUpdate(c.bases, c.cutter, c.print);
        EXPECT_EQ(update.refusal, c.refusal) << c.cutter << " " << c.print;
        if (c.refusal != UpdateRefusal::kNone) continue;
        EXPECT_EQ(update.cutter, c.cutterOut);
        EXPECT_EQ(update.print, c.printOut);
    }
}

TEST(AdjustmentRules, MatteListAndLevels) {
    const std::vector<std::wstring> items = MatteListItems(L"Default");
    EXPECT_EQ(items, (std::vector<std::wstring>{L"-4", L"-3", L"-2", L"-1", L"Default", L"1", L"2",
                                                L"3", L"4"}));
    EXPECT_EQ(MatteLevelText(0, L"Default"), L"Default");
    EXPECT_EQ(MatteLevelText(-2, L"Default"), L"-2");
    EXPECT_EQ(MatteLevelText(5, L"Default"), L"5");
    EXPECT_EQ(MatteLevelFromItem(L"Default", L"Default"), 0);
    EXPECT_EQ(MatteLevelFromItem(L"-4", L"Default"), -4);
    for (uint16_t ribbon : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(MatteListEnabled(ribbon), ribbon == 2 || ribbon == 4) << ribbon;
}
