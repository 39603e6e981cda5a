/*
 * Free functions without shared state, so callers may use them in any order. A ribbon keyword and
 * a media byte are narrowed first and then select a profile name, while printer name and serial
 * are filtered before they are joined. The adjustment edits are guarded twice: AllowAdjustmentChar
 * judges a key before it lands, and ReadAdjustmentText judges the text that results, which also
 * covers a paste, since the filter lets the paste key through.
 */
#include "driver/ui/UiSettings.h"

#include <cstring>
#include <cwchar>

namespace qxui {

namespace {

constexpr const wchar_t* kSignedDigits = L"+-0123456789";

bool IsSign(wchar_t c) {
    return c == L'-' || c == L'+';
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// _wtoi of at most three characters: leading sign, then digits.
int16_t IntegerOf(const std::wstring& text) {
    size_t i = 0;
    bool negative = false;
    // Either sign is stepped over, but only '-' negates: "+5" gives 5.
    if (i < text.size() && IsSign(text[i])) negative = text[i++] == L'-';
    int value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - L'0');
    // A stored value used as fallback text may be longer than three characters; up to "-32768" it
    // still fits.
    return static_cast<int16_t>(negative ? -value : value);
}

bool IsSignedNumberText(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // wcschr also finds the terminator of kSignedDigits, so an embedded NUL needs its own
        // test.
        if (std::wcschr(kSignedDigits, text[i]) == nullptr || text[i] == L'\0') return false;
        if (IsSign(text[i]) && i != 0) return false;
    }
    // Empty text and a lone sign pass too; IntegerOf reads both as 0.
    return true;
}

}  // namespace

uint8_t MediaFamilyOfByte(uint8_t value) {
    return value == 1 || value == 2 ? value : kMediaFamilyUnknown;
}

bool IsMatteRibbon(const char* keyword) {
    return keyword != nullptr && std::strcmp(keyword, "Matte") == 0;
}

const wchar_t* ColorProfileName(bool matteRibbon, uint8_t mediaFamily) {
    // Matte wins over the media family, which only matters for other ribbons.
    if (matteRibbon) return L"Ostrel M410 Printer Matte.icm";
    if (mediaFamily == 1) return L"Ostrel M410 Printer Glossy.icm";
    return L"QPro M410 Normal Saturation v2.icm";
}

std::wstring CalibrationField(const std::wstring& text) {
    std::wstring field;
    field.reserve(text.size());
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F || c == L'"' || c == L'$') continue;
        field += c;
    }
    return field;
}

std::wstring CalibrationParameters(const std::wstring& printerName, const std::wstring& serial) {
    return L"$QMR$" + CalibrationField(printerName) + L"$QMR$M380$QMR$" + CalibrationField(serial);
}

unsigned CalibrationFailureDetailId(unsigned long code) {
    switch (code) {
        case 0:
        case 8:
            return 44003;
        case 2:
        case 3:
            return 44001;
        case 5:
        case 26:
            return 44002;
        default:
            return 0;
    }
}

bool AllowAdjustmentChar(wchar_t ch, unsigned selectionStart, unsigned selectionEnd,
                         const std::wstring& text) {
    // Copy, backspace, paste, cut and undo always pass.
    if (ch == 3 || ch == 8 || ch == 22 || ch == 24 || ch == 26) return true;
    if (ch == L'\0' || std::wcschr(kSignedDigits, ch) == nullptr) return false;
    // Only an empty selection at 0 counts; a selection from 0 replaces the old sign.
    const bool caretAtStart = selectionStart == 0 && selectionEnd == selectionStart;
    const bool textSigned = !text.empty() && IsSign(text[0]);
    if (IsSign(ch)) {
        if (selectionStart > 0) return false;
        return !caretAtStart || !textSigned;
    }
    // A digit cannot precede the sign.
    return !caretAtStart || !textSigned;
}

AdjustmentEdit ReadAdjustmentText(const std::wstring& typed, int16_t storedValue) {
    AdjustmentEdit edit;
    std::wstring text = typed.substr(0, 3);
    if (!IsSignedNumberText(text)) {
        // The stored value runs through the clamps below as well: a stored 40 would come back as
        // 25.
        text = std::to_wstring(storedValue);
        edit.rewrite = text;
    }
    edit.value = IntegerOf(text);
    if (edit.value > kAdjustmentMax) {
        edit.value = kAdjustmentMax;
        edit.rewrite = L"25";
    } else if (edit.value < kAdjustmentMin) {
        edit.value = kAdjustmentMin;
        edit.rewrite = L"-25";
    }
    return edit;
}

}  // namespace qxui
