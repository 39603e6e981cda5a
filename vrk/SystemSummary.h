// The workstation summary as a table of 22 rows (value, label), and the rules that
// turn the values gathered from the system into the rows' texts. The gathering
// itself (WMI, the locale, the time zone) is Windows code: vrk/win/Win32SystemSummary.h.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vrk {

struct SystemSummaryRow {
    std::wstring value;
    std::wstring label;

    bool operator==(const SystemSummaryRow&) const = default;
};

// Row indexes of the table.
enum SystemSummaryRowIndex : int {
    kRowAvailablePhysicalMemory = 0,
    kRowAvailableVirtualMemory = 1,
    kRowBiosVersionDate = 2,
    kRowBootDevice = 3,
    kRowLocale = 4,
    kRowOsManufacturer = 5,
    kRowOsName = 6,
    kRowPageFile = 7,
    kRowPageFileSpace = 8,
    kRowProcessor = 9,
    kRowSmbiosVersion = 10,
    kRowSystemDirectory = 11,
    kRowSystemManufacturer = 12,
    kRowSystemModel = 13,
    kRowSystemName = 14,
    kRowSystemType = 15,
    kRowTimeZone = 16,
    kRowTotalPhysicalMemory = 17,
    kRowTotalVirtualMemory = 18,
    kRowUserName = 19,
    kRowVersion = 20,
    kRowWindowsDirectory = 21,
};

class SystemSummaryTable {
  public:
    static constexpr size_t kRowCount = 22;

    SystemSummaryRow& operator[](size_t row) { return m_rows.at(row); }
    const SystemSummaryRow& operator[](size_t row) const { return m_rows.at(row); }
    bool operator==(const SystemSummaryTable&) const = default;

  private:
    std::array<SystemSummaryRow, kRowCount> m_rows;
};

// The built-in labels: 40 texts, the row labels among them; the program's string
// table holds the same texts under kSummaryLabelStringBase plus the index.
constexpr int kSummaryLabelStringBase = 2800;
constexpr int kLabelUnsupportedOs = 31;
constexpr int kLabelKilobytes = 35;
const std::vector<std::wstring>& SystemSummaryDefaultLabels();
// The index among the built-in labels of a row's label.
int SystemSummaryLabelIndex(int row);
// A table whose rows carry their built-in labels and empty values.
SystemSummaryTable LabelledSystemSummaryTable();

// The order in which the report writes the rows: OS Name first, Page File last.
constexpr std::array<int, SystemSummaryTable::kRowCount> kReportRowOrder = {
    6, 20, 5, 14, 12, 13, 15, 9, 2, 10, 21, 11, 3, 4, 19, 16, 17, 0, 18, 1, 8, 7};

// The operating systems the summary knows; every other gets only the OS Name row.
enum class SummaryOsKind : int {
    Unsupported = -1,
    Windows2000 = 0,
    WindowsXP = 1,
    WindowsServer2003 = 2,
};
SummaryOsKind SummaryOsKindFromVersion(unsigned major, unsigned minor);

// The user's number format, as the locale gives it.
struct SummaryNumberFormat {
    unsigned digits = 2;
    unsigned leadingZero = 1;
    unsigned grouping = 3;
    std::wstring decimalSeparator = L".";
    std::wstring thousandSeparator = L",";
    unsigned negativeOrder = 1;
};

// Formats a number printed with "%f" by a number format; nothing when it cannot.
using SummaryNumberFormatter = std::function<std::optional<std::wstring>(
    const std::wstring& number, const SummaryNumberFormat& format)>;

// What the gathering found, as texts.
struct SystemSummaryValues {
    // Win32_ComputerSystem
    std::wstring computerManufacturer, computerModel, computerName, totalPhysicalMemory, systemType,
        userName;
    // Win32_OperatingSystem and the user's locale
    std::wstring bootDevice, buildNumber, caption, servicePack, freePhysicalMemory,
        freeVirtualMemory, localeCountry, osManufacturer, sizeStoredInPagingFiles, systemDirectory,
        totalVirtualMemorySize, version, windowsDirectory;
    // Win32_BIOS; the release date already as month/day/year
    std::wstring biosManufacturer, biosReleaseDate, smbiosBiosVersion, smbiosMajorVersion,
        smbiosMinorVersion, biosVersion;
    // Win32_PageFile
    std::wstring pageFileName;
    // Win32_Processor
    std::wstring processorCaption, processorManufacturer, processorMaxClockSpeed;
    // Win32_PhysicalMemory: one capacity in bytes per device
    std::vector<std::wstring> memoryCapacities;
};

// A storage size in units from first to last (0 none, 1 KB, 2 MB, 3 GB): divided by
// 1024 while it is at least 1000 and a further unit is allowed; two decimals on XP,
// none elsewhere.
std::wstring FormatStorageSize(double value, int firstUnit, int lastUnit, SummaryOsKind os,
                               const SummaryNumberFormat& format,
                               const SummaryNumberFormatter& formatter);

// Fills the values of every row but the time zone.
void BuildSummaryTable(SystemSummaryTable& table, const SystemSummaryValues& values,
                       SummaryOsKind os, const SummaryNumberFormat& format,
                       const SummaryNumberFormatter& formatter);

// A CIM date-time ("yyyymmddHHMMSS.mmmmmmsUUU") as "mm/dd/yyyy"; empty when it does
// not begin with a year, month and day in digits.
std::wstring CimDateToMonthDayYear(const std::wstring& cimDateTime);

// A number from its text as the C run time reads it: blanks skipped, empty or not
// numeric gives 0.
double SummaryTextToDouble(const std::wstring& text);

}  // namespace vrk
