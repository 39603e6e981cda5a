// The Printing page's rules without a window: the copies edit, which files a list
// takes, the built-in test prints' list, and which buttons are enabled.
#pragma once

#include <string>
#include <vector>

#include "rules/PrintQueue.h"

constexpr size_t kMaxPrintListFiles = 30;
constexpr int kMaxCopies = 999;

// The outcome of a change of the copies edit.
struct CopiesChange {
    bool handled = false;  // false: the text is left as typed and nothing is stored
    bool refused = false;  // show the range message, put text into the edit
    bool store = false;    // text becomes the Copies setting
    std::wstring text;
};

// previous: the last accepted text; typed: the edit's text now.
CopiesChange ChangeCopies(const std::wstring& previous, const std::wstring& typed,
                          const std::wstring& allowedCharacters);

// The up-down control's step: the new text, or empty when it would leave 1 to 999.
std::wstring StepCopies(const std::wstring& current, int delta);

// Images take .jpg, .tif, .jpeg and .tiff, job-language lists .lxo, in any case.
bool IsAcceptedFileType(const std::wstring& path, PrintSource source);

struct AddFilesResult {
    std::vector<PrintListItem> list;
    std::vector<std::wstring> rejected;  // of another type, skipped
    bool overLimit = false;              // nothing was added
};

// Appends the accepted files unchecked; none when the list would pass 30.
AddFilesResult AddFiles(const std::vector<PrintListItem>& list,
                        const std::vector<std::wstring>& selected, PrintSource source);

// The test prints' list as the page shows it: exactly the given names, in order.
// A stored list of the right length keeps its check marks by position, also when
// its names are no longer those of the string table; any other list starts over
// unchecked. rebuilt tells whether the result differs from the stored list.
std::vector<PrintListItem> TestPrintList(const std::vector<PrintListItem>& stored,
                                         const std::vector<std::wstring>& names, bool& rebuilt);

struct PrintingButtons {
    bool moveUp = false, moveDown = false, checkAll = false, uncheckAll = false;
    bool addFile = false, remove = false, print = false, printInfo = false, laminate = false;
};

PrintingButtons PrintingButtonStates(PrintSource source, int rows, int selectedRow,
                                     bool anyChecked);
