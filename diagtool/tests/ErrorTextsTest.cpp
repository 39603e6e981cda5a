/*
 * Checks the texts looked up for an HRESULT through a map keyed by its low 16 bits. The expected
 * SDK texts are compiled in from the SDK's own error table, so a text that differs from it fails
 * here. Each test loads its own map, which lets the last one spoil an entry without touching the
 * others.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/ErrorTexts.h"
#include "resource.h"

namespace {

struct SdkError {
    uint16_t code;
    std::wstring text;
};

// Two steps, so that an argument that is itself a macro is expanded before L is pasted on.
#define WIDEN2(text) L##text
#define WIDEN(text) WIDEN2(text)
// The table gives codes as bare hex digits: 2001 becomes 0x2001.
#define VRK_ERROR(code, member, text) {0x##code, WIDEN(text)},
#define VRK_ERROR_HELP(code, member, text, help) {0x##code, WIDEN(text)},
const SdkError kSdkErrors[] = {
#include "sdk/TWPM380Errors.inc"
};
#undef VRK_ERROR
#undef VRK_ERROR_HELP

class ErrorTextsTest : public testing::Test {
  protected:
    void SetUp() override { LoadErrorCodeMessageMap(map); }
    std::wstring Text(HRESULT hr) const { return std::wstring(GetHResultText(map, hr)); }

    ErrorCodeMessageMap map;
};

}  // namespace

// The program's texts must say what the SDK's message table says for each code.
TEST_F(ErrorTextsTest, EverySdkCodeHasTheSdksText) {
    // The loop below walks the SDK's table only, so a surplus map entry shows up just in these
    // counts.
    ASSERT_EQ(std::size(kSdkErrors), 135u);
    EXPECT_EQ(map.size(), 135u);
    for (const SdkError& error : kSdkErrors) {
        SCOPED_TRACE(error.code);
        std::wstring expected = error.text;
        // For this one code the program's text ends in a full stop that the SDK's lacks.
        if (error.code == 0x9407) expected += L'.';
        EXPECT_EQ(Text(static_cast<HRESULT>(0x80040000u | error.code)), expected);
    }
}

TEST_F(ErrorTextsTest, TextsByKindOfHResult) {
    struct Case {
        uint32_t hr;
        std::wstring text;
    };
    // Fallback texts use the low word only: 0x80049001 gives the bytes 0x90 and 0x01, 0x20001234
    // gives 0x1234.
    const Case cases[] = {
        {0x8004FF01, L"Host write occured when host read expected."},
        {0x80048008, L"Invalid serial number."},
        // A code of a known category without an entry of its own.
        {0x80049001, L"Error: 0x90 0x01"},
        {0x800400FF, L"Error: 0x00 0xff"},
        {0, L"An unknown error has occurred (no error code was returned for this error)."},
        {0x20001234,
         L"An error has occurred (there is no defined description - refer to the error code: "
         L"0x1234)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hr);
        EXPECT_EQ(Text(static_cast<HRESULT>(c.hr)), c.text);
    }
}

TEST_F(ErrorTextsTest, SystemErrorsGetTheSystemsTextOnOneLine) {
    // The wording depends on the system's language, so only its form is checked.
    const std::wstring text = Text(E_ACCESSDENIED);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"0x"), std::wstring::npos) << "fell back to the undefined-code text";
}

TEST_F(ErrorTextsTest, CodeWhoseStringIsMissingFallsBackToTheCodeText) {
    // As when a language resource library lacks one of the texts.
    map[0x2001] = 6999;
    EXPECT_EQ(Text(static_cast<HRESULT>(0x80042001)), L"Error: 0x20 0x01");
}
