/*
 * Reads the SDK reference from disk and answers questions about it by plain line matching rather
 * than a Markdown parser. The public readers start from referenceLines, which opens the file anew
 * on each call and keeps no state between calls. From those lines they build sections by type
 * name, one table's rows, or the whole text on a single line. A file that cannot be opened gives
 * no lines, so their results are then empty rather than an error.
 */
#include "ReferenceText.h"

#include <fstream>
#include <sstream>

namespace vrk::sdk::test {
namespace {

std::string firstQuoted(const std::string& text) {
    const size_t open = text.find('`');
    if (open == std::string::npos) return {};
    const size_t close = text.find('`', open + 1);
    return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
}

std::vector<std::string> referenceLines() {
    std::vector<std::string> lines;
    std::ifstream file(referencePath());
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string referencePath() {
    // The test data folder is sdk/tests/data; the reference sits in sdk/.
    return std::string("Z:") + VRK_TEST_DATA_DIR + "/../../REFERENCE.md";
}

std::vector<std::string> tableCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    // Starts after the opening bar, and a cell is stored only when its closing bar comes, so "| a
    // | b |" gives "a" and "b" and text after the last bar is dropped. An escaped bar stays in the
    // cell together with its backslash.
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|' && row[i - 1] != '\\') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    for (std::string& each : cells) {
        const size_t first = each.find_first_not_of(' ');
        each = first == std::string::npos ? std::string() : each.substr(first);
        while (!each.empty() && each.back() == ' ') each.pop_back();
    }
    return cells;
}

std::map<std::string, ReferenceSection> readReferenceSections(
    std::vector<std::string>& duplicates) {
    std::map<std::string, ReferenceSection> sections;
    // Points into the map; this stays valid while sections are added, because std::map does not
    // move its elements.
    ReferenceSection* current = nullptr;
    int number = 0;
    for (const std::string& line : referenceLines()) {
        ++number;
        // A heading of any level ends the open section, so rows under a free-text heading are not
        // credited to the type before it.
        if (line.rfind("#", 0) == 0) {
            current = nullptr;
            if (line.rfind("### ", 0) != 0) continue;
            const std::string name = firstQuoted(line);
            if (name.empty()) continue;
            if (sections.count(name) != 0) duplicates.push_back(name);
            // A repeated name reuses its section: the rows of both places are collected together,
            // and the line becomes that of the later heading.
            current = &sections[name];
            current->line = number;
            continue;
        }
        if (current == nullptr || line.rfind("| `", 0) != 0) continue;
        const std::vector<std::string> cells = tableCells(line);
        current->rows.push_back({firstQuoted(cells.front()), cells, line});
    }
    return sections;
}

std::string foldedReferenceText() {
    std::string folded;
    for (const std::string& line : referenceLines()) {
        for (char c : line) {
            const bool blank = c == ' ' || c == '\t';
            // Skips leading blanks and repeats, also across lines, since each line's end has
            // already added its blank.
            if (blank && (folded.empty() || folded.back() == ' ')) continue;
            folded += blank ? ' ' : c;
        }
        if (!folded.empty() && folded.back() != ' ') folded += ' ';
    }
    return folded;
}

std::vector<std::vector<std::string>> tableAfter(const std::string& marker) {
    std::vector<std::vector<std::string>> rows;
    bool found = false, inTable = false;
    for (const std::string& line : referenceLines()) {
        // The search for the table starts on the line after the marker.
        if (!found) {
            found = line.find(marker) != std::string::npos;
            continue;
        }
        const bool row = line.rfind("|", 0) == 0;
        if (!row && inTable) break;
        if (!row) continue;
        if (!inTable) {  // the header; its rule line follows
            inTable = true;
            continue;
        }
        if (line.rfind("|---", 0) == 0 || line.rfind("| ---", 0) == 0) continue;
        rows.push_back(tableCells(line));
    }
    return rows;
}

}  // namespace vrk::sdk::test
