// The workstation summary's rows from gathered values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "vrk/SystemSummary.h"

namespace {

using vrk::SummaryOsKind;

// Stands in for the system's number formatting: the "%f" text with the format's
// digits, separators and (first) group size.
std::optional<std::wstring> GroupingFormatter(const std::wstring& number,
                                              const vrk::SummaryNumberFormat& format) {
    // The number comes as text and is parsed back so that it can be rounded to the format's digits
    // before it is grouped.
    wchar_t rounded[64];
    std::swprintf(rounded, 64, L"%.*f", static_cast<int>(format.digits),
                  std::wcstod(number.c_str(), nullptr));
    const std::wstring text = rounded;
    // With no digits after the point there is none to find, and substr(0, npos) then takes the
    // whole text.
    const size_t point = text.find(L'.');
    const std::wstring whole = text.substr(0, point);
    std::wstring grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes before a digit when the digits still to come, itself included, fill
        // whole groups: in "524288" with groups of three that is at i = 3, giving "524,288". The
        // test on i prevents a leading separator, and the one on grouping a division by zero.
        if (i > 0 && format.grouping > 0 && (whole.size() - i) % format.grouping == 0)
            grouped += format.thousandSeparator;
        grouped += whole[i];
    }
    if (point != std::wstring::npos) grouped += format.decimalSeparator + text.substr(point + 1);
    return grouped;
}

// Stands for a system formatter that fails, which makes FormatStorageSize use its own plain text.
std::optional<std::wstring> FailingFormatter(const std::wstring&, const vrk::SummaryNumberFormat&) {
    return std::nullopt;
}

// The total physical memory and the device capacities are in bytes, the free, virtual and paging
// sizes in KB. The two devices of 268435456 bytes add up to the same 512 MB as the total. The
// sizes 1000 and 999 lie on either side of the point where a size moves on to the next unit.
vrk::SystemSummaryValues XpMachine() {
    vrk::SystemSummaryValues v;
    v.computerManufacturer = L"Contoso";
    v.computerModel = L"Not Available";
    v.computerName = L"BENCH-07";
    v.totalPhysicalMemory = L"536870912";
    v.systemType = L"X86-based PC";
    v.userName = L"BENCH-07\\tech";
    v.bootDevice = L"\\Device\\HarddiskVolume1";
    v.buildNumber = L"2600";
    v.caption = L"Microsoft Windows XP Professional";
    v.servicePack = L"Service Pack 3";
    v.freePhysicalMemory = L"262144";
    v.freeVirtualMemory = L"1000";
    v.localeCountry = L"United States";
    v.osManufacturer = L"Microsoft Corporation";
    v.sizeStoredInPagingFiles = L"999";
    v.systemDirectory = L"C:\\WINDOWS\\system32";
    v.totalVirtualMemorySize = L"3145728";
    v.version = L"5.1.2600";
    v.windowsDirectory = L"C:\\WINDOWS";
    v.biosManufacturer = L"Phoenix";
    v.biosReleaseDate = L"03/05/2007";
    v.smbiosBiosVersion = L"6.00 PG";
    v.smbiosMajorVersion = L"2";
    v.smbiosMinorVersion = L"3";
    v.biosVersion = L"PTLTD - 6040000";
    v.pageFileName = L"C:\\pagefile.sys";
    v.processorCaption = L"x86 Family 6 Model 15 Stepping 6";
    v.processorManufacturer = L"GenuineIntel";
    v.processorMaxClockSpeed = L"2400";
    v.memoryCapacities = {L"268435456", L"268435456"};
    return v;
}

}  // namespace

TEST(SystemSummary, LabelsAndReportOrder) {
    const vrk::SystemSummaryTable table = vrk::LabelledSystemSummaryTable();
    // Each row's label is the built-in text at the index of its string id.
    const struct {
        int row;
        const wchar_t* label;
        int stringId;
    } rows[] = {
        {0, L"Available Physical Memory", 2800},
        {3, L"Boot Device", 2803},
        {4, L"Locale", 2809},
        {9, L"Processor", 2814},
        {10, L"SMBIOS Version", 2817},
        {16, L"Time Zone", 2823},
        {20, L"Version", 2827},
        {21, L"Windows Directory", 2830},
    };
    // Table order is not string order: row 3 has id 2803, but row 4 has 2809. The label index maps
    // a row to its text, and adding the base gives the id.
    for (const auto& r : rows) {
        EXPECT_EQ(table[r.row].label, r.label);
        EXPECT_EQ(vrk::SystemSummaryLabelIndex(r.row) + vrk::kSummaryLabelStringBase, r.stringId);
        EXPECT_EQ(table[r.row].value, L"");
    }
    // There are more texts than the table has rows, because the list also holds others, such as
    // the one for an unsupported system.
    ASSERT_EQ(vrk::SystemSummaryDefaultLabels().size(), 40u);
    EXPECT_EQ(vrk::SystemSummaryDefaultLabels()[31], L"Unsupported operating system");
    // The report has an order of its own: it starts with OS Name, although row 0 of the table is
    // Available Physical Memory.
    EXPECT_EQ(table[vrk::kReportRowOrder.front()].label, L"OS Name");
    EXPECT_EQ(table[vrk::kReportRowOrder.back()].label, L"Page File");
}

TEST(SystemSummary, OsKindFromVersion) {
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(5, 0), SummaryOsKind::Windows2000);
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(5, 1), SummaryOsKind::WindowsXP);
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(5, 2), SummaryOsKind::WindowsServer2003);
    // Only exact version pairs are known, so a higher minor or major number does not fall back to
    // the nearest system.
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(5, 3), SummaryOsKind::Unsupported);
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(6, 0), SummaryOsKind::Unsupported);
    EXPECT_EQ(vrk::SummaryOsKindFromVersion(10, 0), SummaryOsKind::Unsupported);
}

TEST(SystemSummary, StorageSizes) {
    vrk::SummaryNumberFormat commaGroups;  // "." and ",", groups of three
    vrk::SummaryNumberFormat dotGroups;
    dotGroups.decimalSeparator = L",";
    dotGroups.thousandSeparator = L".";
    // The value is given in unit `first`, where 0 is bytes, 1 KB, 2 MB and 3 GB. It is divided by
    // 1024 while it is at least 1000 and `last` is not reached. So 536870912 with units 0 to 2
    // goes to 524288 and then to 512, shown as "512.00 MB". XP shows two decimals, the other
    // systems whole numbers.
    const struct {
        double value;
        int first, last;
        SummaryOsKind os;
        const vrk::SummaryNumberFormat& format;
        const wchar_t* text;
    } cases[] = {
        {536870912, 0, 2, SummaryOsKind::WindowsXP, commaGroups, L"512.00 MB"},
        {536870912, 0, 1, SummaryOsKind::Windows2000, commaGroups, L"524,288 KB"},
        {536870912, 0, 1, SummaryOsKind::WindowsServer2003, dotGroups, L"524.288 KB"},
        {1000, 1, 2, SummaryOsKind::WindowsXP, commaGroups, L"0.98 MB"},     // 1000 moves on
        {999, 1, 2, SummaryOsKind::WindowsXP, commaGroups, L"999.00 KB"},    // 999 does not
        {1000, 1, 1, SummaryOsKind::Windows2000, commaGroups, L"1,000 KB"},  // no further unit
        {0, 1, 1, SummaryOsKind::Windows2000, commaGroups, L"0 KB"},
        {0, 0, 2, SummaryOsKind::WindowsXP, commaGroups, L"0.00 "},  // no unit: a trailing blank
        {3145728, 1, 3, SummaryOsKind::WindowsXP, commaGroups, L"3.00 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            vrk::FormatStorageSize(c.value, c.first, c.last, c.os, c.format, GroupingFormatter),
            c.text)
            << c.value;
    // Formatting that fails falls back to two decimals.
    EXPECT_EQ(vrk::FormatStorageSize(524288, 1, 1, SummaryOsKind::Windows2000, commaGroups,
                                     FailingFormatter),
              L"524288.00 KB");
}

TEST(SystemSummary, RowsOnXpAndElsewhere) {
    const vrk::SystemSummaryValues values = XpMachine();
    vrk::SystemSummaryTable xp = vrk::LabelledSystemSummaryTable();
    // Set before the build, so that the comparison below would notice if the builder overwrote it.
    xp[vrk::kRowTimeZone].value = L"Pacific Standard Time";
    vrk::BuildSummaryTable(xp, values, SummaryOsKind::WindowsXP, {}, GroupingFormatter);

    // Listed in table order, so the position is the row number. Row 0 is 262144 KB / 1024 = 256.00
    // MB. Row 1 has 1000 KB and moves on to 0.98 MB, while row 8 has 999 KB and stays. The
    // processor and version rows are each joined from several values.
    const wchar_t* xpValues[vrk::SystemSummaryTable::kRowCount] = {
        L"256.00 MB",
        L"0.98 MB",
        L"Phoenix 6.00 PG, 03/05/2007",
        L"\\Device\\HarddiskVolume1",
        L"United States",
        L"Microsoft Corporation",
        L"Microsoft Windows XP Professional",
        L"C:\\pagefile.sys",
        L"999.00 KB",
        L"x86 Family 6 Model 15 Stepping 6 GenuineIntel ~2400 Mhz",
        L"2.3",
        L"C:\\WINDOWS\\system32",
        L"Contoso",
        L"Not Available",
        L"BENCH-07",
        L"X86-based PC",
        L"Pacific Standard Time",  // the builder leaves the time zone alone
        L"512.00 MB",              // the sum of the memory devices
        L"3.00 GB",
        L"BENCH-07\\tech",
        L"5.1.2600 Service Pack 3 Build 2600",
        L"C:\\WINDOWS",
    };
    for (size_t row = 0; row < vrk::SystemSummaryTable::kRowCount; ++row)
        EXPECT_EQ(xp[row].value, xpValues[row]) << "row " << row;
    // Building fills in the values and leaves the labels as they were.
    EXPECT_EQ(xp[vrk::kRowOsName].label, L"OS Name");

    // Outside XP: the BIOS version instead of maker and SMBIOS version, whole KB,
    // the computer's own total instead of the devices' sum.
    vrk::SystemSummaryTable w2k = vrk::LabelledSystemSummaryTable();
    vrk::BuildSummaryTable(w2k, values, SummaryOsKind::Windows2000, {}, GroupingFormatter);
    EXPECT_EQ(w2k[vrk::kRowBiosVersionDate].value, L"PTLTD - 6040000, 03/05/2007");
    EXPECT_EQ(w2k[vrk::kRowAvailablePhysicalMemory].value, L"262,144 KB");
    // The total is in bytes, so it is divided once, 536870912 / 1024 = 524288, and stops at KB.
    // The virtual memory below is in KB already and is only grouped.
    EXPECT_EQ(w2k[vrk::kRowTotalPhysicalMemory].value, L"524,288 KB");
    EXPECT_EQ(w2k[vrk::kRowTotalVirtualMemory].value, L"3,145,728 KB");
    // No time zone was put into this table, so the row stays empty.
    EXPECT_EQ(w2k[vrk::kRowTimeZone].value, L"");
}

TEST(SystemSummary, EmptyValuesGiveTheFormatsAlone) {
    // Nothing could be gathered (no WMI): the formats with empty texts, zero sizes.
    const struct {
        SummaryOsKind os;
        // Pairs of a row number and its expected text; rows not listed are not checked. Row 17
        // starts in bytes, and zero never moves on to KB, so it ends in a blank instead of a unit.
        // Row 2 joins maker and version on XP, which is why a blank comes before its comma there.
        std::vector<std::pair<int, const wchar_t*>> rows;
    } cases[] = {
        {SummaryOsKind::Windows2000,
         {{0, L"0 KB"},
          {1, L"0 KB"},
          {2, L", "},
          {4, L""},
          {8, L"0 KB"},
          {9, L"  ~ Mhz"},
          {10, L"."},
          {17, L"0 "},
          {18, L"0 KB"},
          {20, L"  Build "}}},
        {SummaryOsKind::WindowsXP,
         {{0, L"0.00 KB"}, {2, L" , "}, {17, L"0.00 "}, {18, L"0.00 KB"}}},
    };
    for (const auto& c : cases) {
        vrk::SystemSummaryTable table = vrk::LabelledSystemSummaryTable();
        vrk::BuildSummaryTable(table, {}, c.os, {}, GroupingFormatter);
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(table[row].value, text) << "row " << row << " os " << int(c.os);
    }
}

TEST(SystemSummary, BiosReleaseDate) {
    // The first eight digits are year, month and day, and they are put in month, day, year order.
    // The time and offset after them are ignored and may be missing.
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L"20070305000000.000000+000"), L"03/05/2007");
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L"19991231"), L"12/31/1999");
    // Not a date: an empty text, never what the stack held.
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L""), L"");
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L"unknown"), L"");
    // A year alone, or a year and month, is too short for a date and gives an empty text, not a
    // partial one.
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L"2007"), L"");
    EXPECT_EQ(vrk::CimDateToMonthDayYear(L"200703"), L"");
}
