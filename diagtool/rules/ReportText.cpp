/*
 * Turns a label and a value into finished lines: both are trimmed, cleaned on request, then laid
 * out by mode. In a field, a label of up to 30 characters is right-aligned before the first piece
 * of the value, and later pieces get a blank label so that they line up below it. WrapReportText
 * builds all the lines before it hands the first to the writer.
 */
#include "rules/ReportText.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace {

constexpr size_t kLabelWidth = 30;
constexpr size_t kValueWidth = 49;

bool IsSpace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

void TrimStart(std::wstring& text) {
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), IsSpace));
}

void Trim(std::wstring& text) {
    // The reverse search stops at the last character that is not white space; base() is the
    // position just after it.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), IsSpace).base(), text.end());
    TrimStart(text);
}

void RemoveAll(std::wstring& text, wchar_t c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

std::wstring FieldLine(const std::wstring& label, const std::wstring& piece) {
    std::wstring line;
    // A label of 6 characters gets 24 blanks before it. One longer than the width is neither cut
    // nor padded and pushes the value to the right.
    if (label.size() < kLabelWidth) line.assign(kLabelWidth - label.size(), L' ');
    line += label;
    line += L": ";
    line += piece;
    line += L'\n';
    return line;
}

// The next piece of a field's value: all of it when it fits, else up to its last
// blank within the width, or the whole width when there is none.
size_t PieceLength(const std::wstring& remaining) {
    if (remaining.size() <= kValueWidth) return remaining.size();
    if (remaining[kValueWidth - 1] == L' ') return kValueWidth;
    // With the last blank at index 40 the piece is 40 characters long, and the blank stays in
    // front of the rest until TrimStart removes it. A length of 0 must not come back for a long
    // text, or the caller's loop would make no progress.
    const size_t blank = remaining.find_last_of(L' ', kValueWidth - 1);
    return blank == std::wstring::npos || blank == 0 ? kValueWidth : blank;
}

}  // namespace

std::vector<std::wstring> ReportTextLines(int mode, std::wstring label, std::wstring value,
                                          bool clean) {
    Trim(label);
    Trim(value);
    if (clean) {
        // Only the first line feed is replaced.
        if (const size_t lineFeed = label.find(L'\n'); lineFeed != std::wstring::npos)
            label[lineFeed] = L' ';
        RemoveAll(label, L'&');
        RemoveAll(value, L'&');
        RemoveAll(label, L':');
    }

    std::vector<std::wstring> lines;
    switch (mode) {
        case kReportOneLine:
            lines.push_back(label + L' ' + value + L'\n');
            break;
        case kReportField: {
            std::wstring remaining = std::move(value);
            bool first = true;
            // The body runs before the test, so an empty value still gives one line with its
            // label.
            do {
                TrimStart(remaining);
                const size_t length = PieceLength(remaining);
                lines.push_back(
                    FieldLine(first ? label : std::wstring(), remaining.substr(0, length)));
                remaining.erase(0, length);
                first = false;
            } while (!remaining.empty());
            break;
        }
        default:
            lines.push_back(L"\n");
            break;
    }
    return lines;
}

bool WrapReportText(const std::function<bool(const std::wstring& line)>& writeLine, int mode,
                    std::wstring label, std::wstring value, bool clean) {
    for (const std::wstring& line :
         ReportTextLines(mode, std::move(label), std::move(value), clean))
        if (!writeLine(line)) return false;
    return true;
}
