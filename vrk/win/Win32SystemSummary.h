// The workstation summary gathered from WMI ("root\cimv2") and a few Win32 calls.
// Only Windows 2000, XP and Server 2003 are summarised; on any other version the
// table says "Unsupported operating system" and nothing is queried.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "vrk/SystemSummary.h"

struct IWbemClassObject;

namespace vrk {

class Win32SystemSummary {
  public:
    // Reads the version of Windows and the user's number format; no WMI call yet.
    Win32SystemSummary();
    virtual ~Win32SystemSummary() = default;
    Win32SystemSummary(const Win32SystemSummary&) = delete;
    Win32SystemSummary& operator=(const Win32SystemSummary&) = delete;

    // Gathers anew and copies the table into the caller's. Never fails: what could
    // not be read stays empty.
    SystemSummaryTable& GetSummaryTable(SystemSummaryTable& table);

    SummaryOsKind GetOsKind() const { return m_osKind; }

    // A WMI property as text (exposed for its tests).
    static std::wstring CimValueToString(const VARIANT& value, long cimType);

    // The time-zone row for what GetTimeZoneInformation answered (exposed for its tests).
    static std::wstring TimeZoneText(DWORD zoneId, const TIME_ZONE_INFORMATION& zone);

  protected:
    // For tests that play another version of Windows than the one they run on.
    explicit Win32SystemSummary(SummaryOsKind osKind);

  private:
    static SummaryOsKind DetectOsVersion();
    void ReadNumberFormat();
    void GatherSystemSummary();
    // Takes the values of one object of a WMI class into the summary's values.
    void ReadObject(const std::wstring& className, IWbemClassObject& object);
    void ReadTimeZone();

    std::vector<std::wstring> m_classList;
    SystemSummaryValues m_values;
    SystemSummaryTable m_table;
    SummaryNumberFormat m_numberFormat;
    SummaryOsKind m_osKind = SummaryOsKind::Unsupported;
};

// Formats a "%f" number text by the number format with the system's locale;
// nothing when Windows cannot.
std::optional<std::wstring> FormatNumberWin32(const std::wstring& number,
                                              const SummaryNumberFormat& format);

}  // namespace vrk
