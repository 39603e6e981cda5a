// The built-in photo packages as the driver's package list gives them: for each
// paper row and package, the holes in the words of the list ("W x H at x,y x,y;
// W x H at x,y"), on a portrait page in 300-dpi dots. Entries without holes are
// left out, as the list leaves them out. The tests of both plug-ins take their
// expected rectangles from here, never from the table the plug-ins print by.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qxrender::testsupport {

// Keeps the built-in packages as a table of written entries and turns an entry into rectangles
// when asked. BuiltInPackageHoles walks the rows of PackageRows, picks the one whose package
// number and paper name both match, and passes its text to HolesOfText, which parses it into
// PackageHole values. The table is shared and constant, while the rectangles are parsed afresh on
// each lookup, so callers own what they get and need no set-up call first.
struct PackageHole {
    // Position comes before size here, the reverse of the written entries, and the brace
    // initialisers rely on this order: "2118x1512 at 173,0" becomes {173, 0, 2118, 1512}.
    int x, y, width, height;
    // Compares all four numbers, which also lets whole vectors of holes be compared with ==; such
    // a comparison depends on the order of the holes too.
    bool operator==(const PackageHole&) const = default;
};

struct PackageRow {
    // The lookup splits this on a comma followed by one space, so a new shared row must use
    // exactly that separator.
    const char* papers;  // "LETTER, 8x10" for the two papers that share a row
    // Runs from 0 to 15, the same index as kPackageNames. Gaps are deliberate data: 9, for
    // instance, appears only under 8x12.
    int package;
    // A size holds for every position after it until the next size, so one group can describe many
    // holes.
    const char* holes;
};

// Returns a reference to one table built on the first call; the strings in it are literals, so the
// rows own nothing.
inline const std::vector<PackageRow>& PackageRows() {
    static const std::vector<PackageRow> rows = {
        {"LETTER, 8x10", 0, "2118x1512 at 173,0 173,1512"},
        {"LETTER, 8x10", 1,
         "1500x2100 at 92,72; 750x975 at 1622,72 1622,1197; 975x750 at 92,2202 1397,2202"},
        {"LETTER, 8x10", 2, "2100x1500 at 182,147; 1800x1200 at 182,1677"},
        {"LETTER, 8x10", 3, "2100x1500 at 92,222; 1500x1050 at 92,1752; 750x975 at 1622,1752"},
        {"LETTER, 8x10", 4, "1800x1200 at 332,297 332,1527"},
        {"LETTER, 8x10", 5,
         "1800x1200 at 242,132; 975x750 at 242,1362 1247,1362 242,2142 1247,2142"},
        {"LETTER, 8x10", 6,
         "1050x1500 at 92,222 1170,222; 1500x1050 at 92,1752; 750x975 at 1622,1752"},
        {"LETTER, 8x10", 7,
         "1500x1050 at 92,57 92,1137; 750x975 at 1622,57 1622,1212; 975x750 at 92,2217 1397,2217"},
        {"LETTER, 8x10", 8,
         "750x975 at 77,19 857,19 1637,19 77,1024 857,1024 1637,1024 77,2029 857,2029 1637,2029"},
        {"LETTER, 8x10", 10, "2100x1200 at 182,297 182,1527"},
        {"LETTER, 8x10", 11, "1050x1800 at 167,72 1247,72; 1800x1050 at 167,1902"},
        {"LETTER, 8x10", 13, "1050x3000 at 167,12 1247,12"},
        {"LETTER, 8x10", 14,
         "1050x600 at 167,222 167,852 167,1482 167,2112 1247,222 1247,852 1247,1482 1247,2112"},
        {"LETTER, 8x10", 15,
         "600x600 at 302,267 302,897 302,1527 302,2157 932,267 932,897 932,1527 932,2157 1562,267 "
         "1562,897 1562,1527 1562,2157"},
        {"8x12", 0, "2100x1500 at 182,297 182,1827"},
        {"8x12", 1,
         "2100x1500 at 77,57; 750x975 at 77,1587 77,2592 857,1587 857,2592 1637,1587 1637,2592"},
        {"8x12", 2, "2100x1500 at 182,57; 1800x1200 at 182,1587; 975x750 at 182,2817 1187,2817"},
        {"8x12", 3,
         "2100x1500 at 77,19; 1500x1050 at 77,1549; 750x975 at 1647,1549 77,2629 857,2629 "
         "1637,2629"},
        {"8x12", 4, "1800x1200 at 77,94 77,1324; 750x975 at 77,2554 857,2554 1637,2554"},
        {"8x12", 5, "1800x1200 at 77,94 77,1324; 750x975 at 77,2554 857,2554 1637,2554"},
        {"8x12", 6, "1050x1500 at 167,297 167,1827 1247,297 1247,1827"},
        {"8x12", 7,
         "1050x1500 at 77,57 1337,57; 750x975 at 77,1587 77,2592 857,1587 857,2592 1637,1587 "
         "1637,2592"},
        {"8x12", 8,
         "750x975 at 77,319 857,319 1637,319 77,1324 857,1324 1637,1324 77,2329 857,2329 "
         "1637,2329"},
        {"8x12", 9, "2400x1800 at 32,12 32,1812"},
        {"8x12", 10, "2100x1200 at 77,94 77,1324; 750x975 at 77,2554 857,2554 1637,2554"},
        {"8x12", 11, "1800x1050 at 332,207 332,1287 332,2367"},
        {"8x12", 12, "1200x3450 at 32,106 1232,106"},
        {"8x12", 13, "1050x3000 at 167,312 1247,312"},
        {"8x12", 14,
         "1050x600 at 167,252 167,882 167,1512 167,2142 167,2772 1247,252 1247,882 1247,1512 "
         "1247,2142 1247,2772"},
        {"8x12", 15,
         "600x600 at 302,252 302,882 302,1512 302,2142 302,2772 932,252 932,882 932,1512 932,2142 "
         "932,2772 1562,252 1562,882 1562,1512 1562,2142 1562,2772"},
        {"7x10", 0, "2118x1512 at 23,0 23,1512"},
        {"7x10", 1, "1500x2100 at 92,72; 975x750 at 92,2202 1097,2202"},
        {"7x10", 2, "2100x1500 at 32,147; 1800x1200 at 182,1677"},
        {"7x10", 3, "2100x1500 at 32,222; 1500x1050 at 32,1752"},
        {"7x10", 4, "1800x1200 at 182,297 182,1527"},
        {"7x10", 5, "1800x1200 at 92,132; 975x750 at 92,1362 1097,1362 92,2142 1097,2142"},
        {"7x10", 6, "1500x1050 at 92,57 92,1137; 975x750 at 92,2217 1097,2217"},
        {"7x10", 7, "1500x1050 at 92,57 92,1137; 975x750 at 92,2217 1097,2217"},
        {"7x10", 8, "975x750 at 92,357 92,1137 92,1917 1097,357 1097,1137 1097,1917"},
        {"7x10", 10, "2100x1200 at 32,297 32,1527"},
        {"7x10", 11, "1800x1050 at 182,447 182,1527"},
        {"7x10", 13, "1050x3000 at 32,12 1082,12"},
        {"7x10", 14, "600x1050 at 152,447 152,1527 782,447 782,1527 1412,447 1411,1527"},
        {"7x10", 15,
         "600x600 at 152,267 152,897 152,1527 152,2157 782,267 782,897 782,1527 782,2157 1412,267 "
         "1412,897 1412,1527 1412,2157"},
        {"7x12", 0, "2100x1500 at 32,297 32,1827"},
        {"7x12", 1, "1500x2100 at 92,372; 975x750 at 92,2502 1097,2502"},
        {"7x12", 2, "1500x2100 at 182,147; 1800x1200 at 182,2277"},
        {"7x12", 3, "2100x1500 at 32,132; 1500x1050 at 92,1662; 975x750 at 92,2742 1097,2742"},
        {"7x12", 4, "1800x1200 at 92,204 92,1434; 975x750 at 92,2664 1097,2664"},
        {"7x12", 5, "1800x1200 at 92,197 92,1427; 975x750 at 92,2657 1097,2657"},
        {"7x12", 6, "1500x1050 at 332,207 332,1287 332,2367"},
        {"7x12", 7, "1500x1050 at 92,357 92,1437; 975x750 at 92,2517 1097,2517"},
        {"7x12", 8,
         "975x750 at 92,267 92,1047 92,1827 92,2607 1097,267 1097,1047 1097,1827 1097,2607"},
        {"7x12", 10, "2100x1200 at 32,207 32,1410; 975x750 at 92,2640 1097,2640"},
        {"7x12", 11, "1800x1050 at 182,207 182,1287 182,2367"},
        {"7x12", 12, "1200x3450 at 482,106"},
        {"7x12", 13, "1050x3000 at 32,312 1082,312"},
        {"7x12", 14,
         "600x1050 at 152,207 152,1287 152,2367 782,207 782,1287 782,2367 1412,207 1412,1287 "
         "1412,2367"},
        {"7x12", 15,
         "600x600 at 152,252 152,882 152,1512 152,2142 152,2772 782,252 782,882 782,1512 782,2142 "
         "782,2772 1412,252 1412,882 1412,1512 1412,2142 1412,2772"},
    };
    return rows;
}

// The package names by index, as the Packages page lists them.
inline const char* const kPackageNames[16] = {"5 x 7s",
                                              "5 x 7 and Wallets",
                                              "5 x 7 and 4 x 6",
                                              "5 x 7, 3.5 x 5, and Wallets",
                                              "4 x 6s",
                                              "4 x 6s and Wallets",
                                              "3.5 x 5s",
                                              "3.5 x 5s and Wallets",
                                              "Wallets 2.5 x 3.25s",
                                              "6 x 8s",
                                              "HDTV 4 x 7s",
                                              "HDTV 3.5 x 6s",
                                              "Panoramic 4 x 11.5s",
                                              "Panoramic 3.5 x 10s",
                                              "Business cards 2 x 3.5s",
                                              "Passport Photos 2 x 2s"};

// The holes of a written entry: groups "W x H at" followed by positions.
inline std::vector<PackageHole> HolesOfText(const char* text) {
    std::vector<PackageHole> holes;
    // These live outside the loop because a size is read in one pass and used in later ones:
    // "2118x1512 at 173,0 173,1512" yields two holes of 2118 by 1512. A position written before
    // any size would get 0 by 0.
    int width = 0, height = 0;
    // The loop header has no step, so every path through the body must move p forward or the loop
    // would not end.
    for (const char* p = text; *p != '\0';) {
        // Cleared on each pass because sscanf leaves it untouched when matching stops before %n.
        int a = 0, b = 0, used = 0;
        // The return value does not count %n, so a size lacking "at" still gives 2; only a nonzero
        // used proves the whole pattern matched. A position such as "173,0" fails here at the
        // comma and falls to the next test.
        if (std::sscanf(p, " %dx%d at%n", &a, &b, &used) == 2 && used > 0) {
            width = a;
            height = b;
        } else if (std::sscanf(p, " %d,%d%n", &a, &b, &used) == 2 && used > 0) {
            holes.push_back({a, b, width, height});
        } else {
            // Text that fits neither pattern is passed over one character at a time, so a stray
            // character cannot stall the loop.
            ++p;
            continue;
        }
        // Counts any leading blanks as well: "2118x1512 at" moves p by 12. The separators after it
        // are then dropped, so p rests on the next number or on the end of the text.
        p += used;
        while (*p == ';' || *p == ' ') ++p;
    }
    return holes;
}

// The holes of a package on a paper keyword ("LETTER", "8x10", "8x12", "7x10",
// "7x12"; any other paper has none).
inline std::vector<PackageHole> BuiltInPackageHoles(const std::string& paper, int package) {
    for (const PackageRow& row : PackageRows()) {
        if (row.package != package) continue;
        const std::string papers = row.papers;
        size_t at = 0;
        while (at < papers.size()) {
            // For "LETTER, 8x10" the first name spans 0 to 6 and the second starts at 8, where no
            // further separator is found.
            size_t end = papers.find(", ", at);
            // Without this, end + 2 would wrap round to 1 and the scan would start over endlessly
            // on a row whose names do not match.
            if (end == std::string::npos) end = papers.size();
            // Compares the whole name, case included, so "8x1" does not match "8x10". The first
            // matching row wins, so a paper and package pair should appear only once.
            if (papers.compare(at, end - at, paper) == 0) return HolesOfText(row.holes);
            at = end + 2;
        }
    }
    // An unlisted paper and a package the paper lacks look the same to the caller; OutcomeOf in
    // PackageCases.h takes an empty result as the no-fit symbol.
    return {};
}

}  // namespace qxrender::testsupport
