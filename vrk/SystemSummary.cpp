/*
 * Turns texts gathered from a Windows system into the cells of a fixed 22-row table.
 * LabelledSystemSummaryTable supplies the labels and BuildSummaryTable writes only values, so the
 * two can be applied to one table without disturbing each other. Sizes go from text to double, are
 * scaled to a unit and pass through the caller's number formatter, with a plain printed text as
 * the fallback. The OS kind chooses between the XP rules and those for the rest.
 */
#include "vrk/SystemSummary.h"

#include <cstdio>
#include <cwchar>

namespace vrk {

namespace {

// The step to the next unit comes before 1024 is reached, so a size may drop below one: 1000 KB
// becomes 0.98 MB, while 999 KB stays as it is.
constexpr double kUnitThreshold = 1000.0;
constexpr double kUnitDivisor = 1024.0;

// The format must take the double first and may then take the unit as a wide string (%ls). An
// argument the format does not use is ignored, so a bare "%f" works with an empty unit.
std::wstring Printf(const wchar_t* format, double value, const std::wstring& unit) {
    wchar_t buffer[520];
    std::swprintf(buffer, std::size(buffer), format, value, unit.c_str());
    return buffer;
}

}  // namespace

// Built once and shared by reference. A label's position is its meaning: the row mapping, the unit
// lookup and the string table numbering all count from the start, so the empty entries must stay
// in place.
const std::vector<std::wstring>& SystemSummaryDefaultLabels() {
    static const std::vector<std::wstring> labels = {
        L"Available Physical Memory",     // 0
        L"Available Virtual Memory",      // 1
        L"BIOS Version/Date",             // 2
        L"Boot Device",                   // 3
        L"",                              // 4
        L"",                              // 5
        L"",                              // 6
        L"",                              // 7
        L"",                              // 8
        L"Locale",                        // 9
        L"OS Manufacturer",               // 10
        L"OS Name",                       // 11
        L"Page File",                     // 12
        L"Page File Space",               // 13
        L"Processor",                     // 14
        L"",                              // 15
        L"",                              // 16
        L"SMBIOS Version",                // 17
        L"System Directory",              // 18
        L"System Manufacturer",           // 19
        L"System Model",                  // 20
        L"System Name",                   // 21
        L"System Type",                   // 22
        L"Time Zone",                     // 23
        L"Total Physical Memory",         // 24
        L"Total Virtual Memory",          // 25
        L"User Name",                     // 26
        L"Version",                       // 27
        L"",                              // 28
        L"",                              // 29
        L"Windows Directory",             // 30
        L"Unsupported operating system",  // 31
        L"",                              // 32
        L"",                              // 33
        L"",                              // 34
        L"KB",                            // 35
        L"MB",                            // 36
        L"GB",                            // 37
        L"",                              // 38
        L"",                              // 39
    };
    return labels;
}

// Skips the empty label slots: rows 4 to 9 map to 9 to 14, rows 10 to 20 map to 17 to 27, and the
// last row, 21, maps to 30.
int SystemSummaryLabelIndex(int row) {
    if (row <= kRowBootDevice) return row;
    if (row <= kRowProcessor) return row + 5;
    if (row <= kRowVersion) return row + 7;
    return 30;
}

SystemSummaryTable LabelledSystemSummaryTable() {
    SystemSummaryTable table;
    const auto& labels = SystemSummaryDefaultLabels();
    for (size_t row = 0; row < SystemSummaryTable::kRowCount; ++row)
        table[row].label = labels[SystemSummaryLabelIndex(static_cast<int>(row))];
    return table;
}

SummaryOsKind SummaryOsKindFromVersion(unsigned major, unsigned minor) {
    if (major != 5) return SummaryOsKind::Unsupported;
    switch (minor) {
        case 0:
            return SummaryOsKind::Windows2000;
        case 1:
            return SummaryOsKind::WindowsXP;
        case 2:
            return SummaryOsKind::WindowsServer2003;
        default:
            return SummaryOsKind::Unsupported;
    }
}

// The distance between the two units caps the number of divisions, however large the value still
// is. From KB to at most MB, 2096620 is divided once and gives 2047.48 MB; with KB as both first
// and last unit it is not divided at all.
std::wstring FormatStorageSize(double value, int firstUnit, int lastUnit, SummaryOsKind os,
                               const SummaryNumberFormat& format,
                               const SummaryNumberFormatter& formatter) {
    int steps = 0;
    for (int i = 0; i < lastUnit - firstUnit && value >= kUnitThreshold; ++i) {
        value /= kUnitDivisor;
        ++steps;
    }
    const int unit = firstUnit + steps;
    // Units 1 to 3 pick the adjacent labels KB, MB and GB, so unit 2 reads index 36; unit 0, plain
    // bytes, has no text.
    const std::wstring unitText = unit >= 1 && unit <= 3
                                      ? SystemSummaryDefaultLabels()[kLabelKilobytes + unit - 1]
                                      : std::wstring();

    SummaryNumberFormat sizeFormat = format;
    sizeFormat.digits = os == SummaryOsKind::WindowsXP ? 2 : 0;
    // The formatter gets the number as "%f" text with six decimals; cutting it to
    // sizeFormat.digits is its work.
    const std::wstring number = Printf(L"%f", value, L"");
    if (formatter) {
        if (std::optional<std::wstring> formatted = formatter(number, sizeFormat))
            return *formatted + L" " + unitText;
    }
    return Printf(L"%.2f %ls", value, unitText);
}

// Labels and the time zone row are left as the caller had them. Here os only separates XP from
// everything else. Separators are fixed text, so an empty value still leaves its comma, space or
// "Build" in the cell.
void BuildSummaryTable(SystemSummaryTable& table, const SystemSummaryValues& v, SummaryOsKind os,
                       const SummaryNumberFormat& format, const SummaryNumberFormatter& formatter) {
    const bool xp = os == SummaryOsKind::WindowsXP;
    const auto size = [&](const std::wstring& text, int first, int lastOnXp, int lastElse) {
        return FormatStorageSize(SummaryTextToDouble(text), first, xp ? lastOnXp : lastElse, os,
                                 format, formatter);
    };

    // First unit 1 means the gathered text is already in KB; XP may go up to MB here, the others
    // stay in KB.
    table[kRowAvailablePhysicalMemory].value = size(v.freePhysicalMemory, 1, 2, 1);
    table[kRowAvailableVirtualMemory].value = size(v.freeVirtualMemory, 1, 3, 1);
    table[kRowBiosVersionDate].value =
        xp ? v.biosManufacturer + L" " + v.smbiosBiosVersion + L", " + v.biosReleaseDate
           : v.biosVersion + L", " + v.biosReleaseDate;
    table[kRowBootDevice].value = v.bootDevice;
    table[kRowLocale].value = v.localeCountry;
    table[kRowOsManufacturer].value = v.osManufacturer;
    table[kRowOsName].value = v.caption;
    table[kRowPageFile].value = v.pageFileName;
    table[kRowPageFileSpace].value = size(v.sizeStoredInPagingFiles, 1, 3, 1);
    table[kRowProcessor].value = v.processorCaption + L" " + v.processorManufacturer + L" ~" +
                                 v.processorMaxClockSpeed + L" Mhz";
    table[kRowSmbiosVersion].value = v.smbiosMajorVersion + L"." + v.smbiosMinorVersion;
    table[kRowSystemDirectory].value = v.systemDirectory;
    table[kRowSystemManufacturer].value = v.computerManufacturer;
    table[kRowSystemModel].value = v.computerModel;
    table[kRowSystemName].value = v.computerName;
    table[kRowSystemType].value = v.systemType;
    if (xp) {
        double total = 0;
        for (const std::wstring& capacity : v.memoryCapacities)
            total += SummaryTextToDouble(capacity);
        // XP adds up the devices' capacities in bytes: two of 536870912 make 1073741824, which two
        // divisions turn into 1024 MB. No devices gives a total of 0.
        table[kRowTotalPhysicalMemory].value =
            FormatStorageSize(total, 0, 2, os, format, formatter);
    } else {
        // Elsewhere the single byte count is divided once at most, so 1073741824 is shown as
        // 1048576 KB.
        table[kRowTotalPhysicalMemory].value = size(v.totalPhysicalMemory, 0, 1, 1);
    }
    table[kRowTotalVirtualMemory].value = size(v.totalVirtualMemorySize, 1, 3, 1);
    table[kRowUserName].value = v.userName;
    table[kRowVersion].value = v.version + L" " + v.servicePack + L" Build " + v.buildNumber;
    table[kRowWindowsDirectory].value = v.windowsDirectory;
}

// The field widths split the unseparated digits, so "20030415" followed by a time gives
// "04/15/2003". All three fields must be read: "200304" has no day and gives an empty text.
std::wstring CimDateToMonthDayYear(const std::wstring& cimDateTime) {
    unsigned year = 0, month = 0, day = 0;
    if (std::swscanf(cimDateTime.c_str(), L"%4u%2u%2u", &year, &month, &day) != 3) return {};
    wchar_t buffer[64];
    std::swprintf(buffer, std::size(buffer), L"%02u/%02u/%4u", month & 0xFFFF, day & 0xFFFF,
                  year & 0xFFFF);
    return buffer;
}

// Reading stops at the first character that cannot belong to the number, so "512 MB" gives 512.
// With no end pointer taken, a caller cannot tell a real 0 from unreadable text.
double SummaryTextToDouble(const std::wstring& text) {
    return std::wcstod(text.c_str(), nullptr);
}

}  // namespace vrk
