// The SDK reference (sdk/REFERENCE.md) as its tests read it: the type sections with
// their table rows, and the whole text with its line breaks folded, so that a claim
// is found whatever the wrapping of its paragraph.
//
// The reference's conventions: a type's section opens with a "### " heading whose
// first `name` in backticks is the type; inside it, the table rows whose first cell
// is a `name` in backticks are its members (for a coclass: its interfaces), and an
// enumeration's rows give the member's value in their second cell. Headings without
// backticks are free text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vrk::sdk::test {

struct ReferenceRow {
    std::string name;
    std::vector<std::string> cells;
    std::string text;
};

struct ReferenceSection {
    std::vector<ReferenceRow> rows;
    int line = 0;
};

std::string referencePath();

// Sections by type name; a name given twice is reported through duplicates.
std::map<std::string, ReferenceSection> readReferenceSections(std::vector<std::string>& duplicates);

// The reference's text with every run of blanks and line breaks folded into one blank.
std::string foldedReferenceText();

// The cells of a table row ("| a | b |"), trimmed.
std::vector<std::string> tableCells(const std::string& row);

// The rows of the first table after the first line that holds `marker`, header and
// rule lines left out; each row as its cells.
std::vector<std::vector<std::string>> tableAfter(const std::string& marker);

}  // namespace vrk::sdk::test
