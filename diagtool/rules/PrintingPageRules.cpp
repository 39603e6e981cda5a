/*
 * Works out what the page's controls should hold from the values passed in, and returns it as new
 * strings, lists or flags. Nothing is stored and the caller's lists are not changed, so the caller
 * has to apply each result itself.
 */
#include "rules/PrintingPageRules.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The length test comes first, since the subtraction would wrap for a text shorter than the
// ending.
bool EndsWith(const std::wstring& text, const wchar_t* ending) {
    const std::wstring tail(ending);
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

CopiesChange ChangeCopies(const std::wstring& previous, const std::wstring& typed,
                          const std::wstring& allowedCharacters) {
    CopiesChange change;
    // An emptied edit counts as not handled, so the setting keeps its last value while the user
    // types a new one.
    if (typed.empty()) return change;
    change.handled = true;
    if (typed.find_first_not_of(allowedCharacters) != std::wstring::npos) {
        change.refused = true;
        change.text = previous;
        return change;
    }
    // Long runs of digits are far past the limit; no need to read them whole.
    const std::wstring digits = typed.substr(0, 9);
    // Nine digits fit a 32-bit long. "1234567890" is read as 123456789 and becomes 999.
    const long value = std::wcstol(digits.c_str(), nullptr, 10);
    if (value < 1) {
        change.refused = true;
        change.text = L"1";
    } else if (value > kMaxCopies || typed.size() > digits.size()) {
        change.refused = true;
        change.text = std::to_wstring(kMaxCopies);
    } else {
        // Writing the number back drops leading zeros: "007" becomes "7".
        change.text = std::to_wstring(value);
    }
    // A value forced into the range is stored as well; only a forbidden character leaves the
    // setting alone.
    change.store = true;
    return change;
}

std::wstring StepCopies(const std::wstring& current, int delta) {
    // The delta is subtracted: from "5", 1 gives "4" and -1 gives "6". Empty text reads as 0.
    const long value = std::wcstol(current.c_str(), nullptr, 10) - delta;
    if (value < 1 || value > kMaxCopies) return L"";
    return std::to_wstring(value);
}

bool IsAcceptedFileType(const std::wstring& path, PrintSource source) {
    const std::wstring lower = Lower(path);
    if (source == PrintSource::JobFiles) return EndsWith(lower, L".lxo");
    if (source != PrintSource::ImageFiles) return false;
    return EndsWith(lower, L".jpg") || EndsWith(lower, L".tif") || EndsWith(lower, L".jpeg") ||
           EndsWith(lower, L".tiff");
}

AddFilesResult AddFiles(const std::vector<PrintListItem>& list,
                        const std::vector<std::wstring>& selected, PrintSource source) {
    AddFilesResult result;
    result.list = list;
    std::vector<PrintListItem> added;
    for (const std::wstring& path : selected) {
        if (IsAcceptedFileType(path, source))
            added.push_back({false, path});
        else
            result.rejected.push_back(path);
    }
    // All or nothing: 28 entries and 3 accepted files make 31, so the list comes back unchanged,
    // with the rejected files still reported. Rejected files don't count towards the limit.
    if (list.size() + added.size() > kMaxPrintListFiles) {
        result.overLimit = true;
        return result;
    }
    result.list.insert(result.list.end(), added.begin(), added.end());
    return result;
}

std::vector<PrintListItem> TestPrintList(const std::vector<PrintListItem>& stored,
                                         const std::vector<std::wstring>& names, bool& rebuilt) {
    std::vector<PrintListItem> list;
    // Also guards the reads of stored[i] below, which are within bounds only when both sizes
    // agree.
    const bool keepChecks = stored.size() == names.size();
    rebuilt = !keepChecks;
    for (size_t i = 0; i < names.size(); ++i) {
        list.push_back({keepChecks && stored[i].checked, names[i]});
        if (keepChecks && stored[i].name != names[i]) rebuilt = true;
    }
    return list;
}

PrintingButtons PrintingButtonStates(PrintSource source, int rows, int selectedRow,
                                     bool anyChecked) {
    PrintingButtons b;
    // A selected row of -1, or one past the end, counts as no selection.
    const bool selected = selectedRow >= 0 && selectedRow < rows;
    b.printInfo = b.laminate = source == PrintSource::ImageFiles;
    b.print = rows > 0 && anyChecked;
    if (source == PrintSource::TestPrints) {
        b.moveUp = b.moveDown = selected;
        b.checkAll = b.uncheckAll = rows > 0;
        return b;
    }
    // Set before the return for an empty list, so files can be added to it.
    b.addFile = rows < static_cast<int>(kMaxPrintListFiles);
    if (rows == 0) return b;
    b.checkAll = b.uncheckAll = true;
    b.remove = selected;
    b.moveUp = b.moveDown = selected && rows > 1;
    return b;
}
