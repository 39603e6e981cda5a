/*
 * Queries a list of WMI classes, turns their properties into text and lays the result out as a
 * table of labelled rows. The Windows version and number format are read once, at construction,
 * and the version decides whether GetSummaryTable queries at all. A gathering passes each WMI
 * object to ReadObject, which fills m_values by way of a static table of class, property and
 * member. The time zone goes straight into m_table, and BuildSummaryTable then works from m_values
 * with FormatNumberWin32 as its number formatter. A class or property that cannot be read is
 * passed over, and the gathering goes on.
 */
#include "vrk/win/Win32SystemSummary.h"

#include <wbemcli.h>

#include <cwchar>
#include <functional>

#include "vrk/win/Owners.h"

namespace vrk {

namespace {

constexpr size_t kTextBufferSize = 520;
constexpr DWORD kOsVersionInfoExSize = sizeof(OSVERSIONINFOEXW);
constexpr DWORD kOsVersionInfoSize = sizeof(OSVERSIONINFOW);

// Reads one setting of the user's locale. Failure, which includes a text longer than the buffer,
// gives an empty string; the number-format reader takes that as "keep the default".
std::wstring LocaleText(LCTYPE type) {
    wchar_t buffer[kTextBufferSize] = {};
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, static_cast<int>(kTextBufferSize)))
        return {};
    return buffer;
}

// Parses the leading digits of a locale setting. An empty text or one that does not start with a
// number yields the fallback, so a failed LocaleText needs no check of its own.
unsigned LocaleNumber(LCTYPE type, unsigned fallback) {
    unsigned value = fallback;
    const std::wstring text = LocaleText(type);
    if (std::swscanf(text.c_str(), L"%u", &value) != 1) return fallback;
    return value;
}

std::wstring UnsignedText(unsigned long value) {
    wchar_t buffer[32];
    std::swprintf(buffer, std::size(buffer), L"%lu", value);
    return buffer;
}

// Joins a one-dimensional array of strings with ", ": the elements "a" and "b" give "a, b". A null
// array, another number of dimensions or one unreadable element makes the whole result "?", never
// a partial list.
std::wstring JoinStringArray(SAFEARRAY* array) {
    if (!array || SafeArrayGetDim(array) != 1) return L"?";
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return L"?";
    std::wstring text;
    // Both bounds are inclusive and the lower one need not be 0. An empty array has its upper
    // bound one below the lower, so the loop is skipped and the text stays empty.
    for (LONG i = lower; i <= upper; ++i) {
        vrk::Bstr element;
        if (FAILED(SafeArrayGetElement(array, &i, element.put()))) return L"?";
        if (i > lower) text += L", ";
        text += element.str();
    }
    return text;
}

// Reads one property of a WMI object as text.
std::wstring PropertyText(IWbemClassObject& object, const wchar_t* name) {
    vrk::Variant value;
    CIMTYPE cimType = CIM_EMPTY;
    if (FAILED(object.Get(name, 0, value.get(), &cimType, nullptr))) return {};
    return Win32SystemSummary::CimValueToString(*value.get(), cimType);
}

// Differs from PropertyText only for a property that exists but holds null: that reads "Not
// Available" here and empty there. A failed Get gives an empty text in both.
std::wstring PropertyTextOrNotAvailable(IWbemClassObject& object, const wchar_t* name) {
    vrk::Variant value;
    CIMTYPE cimType = CIM_EMPTY;
    if (FAILED(object.Get(name, 0, value.get(), &cimType, nullptr))) return {};
    if (value.vt() == VT_NULL) return L"Not Available";
    return Win32SystemSummary::CimValueToString(*value.get(), cimType);
}

// How a WMI property becomes one of the summary's values.
enum class PropertyKind { kText, kTextOrNotAvailable, kCimDate };

// One row of the mapping: which property of which class goes into which member of the values. The
// pointer to member lets ReadObject assign to any of them with the same code.
struct PropertyField {
    const wchar_t* className;
    std::wstring SystemSummaryValues::*value;
    const wchar_t* property;
    PropertyKind kind;
};

using Values = SystemSummaryValues;
constexpr PropertyKind kText = PropertyKind::kText;
constexpr PropertyKind kOrNotAvailable = PropertyKind::kTextOrNotAvailable;
constexpr const wchar_t* kComputer = L"Win32_ComputerSystem";
constexpr const wchar_t* kOs = L"Win32_OperatingSystem";
constexpr const wchar_t* kBios = L"Win32_BIOS";
constexpr const wchar_t* kProcessor = L"Win32_Processor";
// The class is part of the key because property names repeat: "Version" of the operating system
// and "Version" of the BIOS fill different members. A row takes effect only if its class is also
// in the list that GetSummaryTable sets up. Win32_PhysicalMemory has no row, since its capacities
// go into a list.
constexpr PropertyField kPropertyFields[] = {
    {kComputer, &Values::computerManufacturer, L"Manufacturer", kOrNotAvailable},
    {kComputer, &Values::computerModel, L"Model", kOrNotAvailable},
    {kComputer, &Values::computerName, L"Name", kText},
    {kComputer, &Values::systemType, L"SystemType", kText},
    {kComputer, &Values::totalPhysicalMemory, L"TotalPhysicalMemory", kText},
    {kComputer, &Values::userName, L"UserName", kOrNotAvailable},
    {kOs, &Values::bootDevice, L"BootDevice", kText},
    {kOs, &Values::buildNumber, L"BuildNumber", kText},
    {kOs, &Values::caption, L"Caption", kText},
    {kOs, &Values::servicePack, L"CSDVersion", kText},
    {kOs, &Values::freePhysicalMemory, L"FreePhysicalMemory", kText},
    {kOs, &Values::freeVirtualMemory, L"FreeVirtualMemory", kText},
    {kOs, &Values::osManufacturer, L"Manufacturer", kText},
    {kOs, &Values::sizeStoredInPagingFiles, L"SizeStoredInPagingFiles", kText},
    {kOs, &Values::systemDirectory, L"SystemDirectory", kText},
    {kOs, &Values::totalVirtualMemorySize, L"TotalVirtualMemorySize", kText},
    {kOs, &Values::version, L"Version", kText},
    {kOs, &Values::windowsDirectory, L"WindowsDirectory", kText},
    {kBios, &Values::biosVersion, L"Version", kText},
    {kBios, &Values::biosManufacturer, L"Manufacturer", kText},
    {kBios, &Values::biosReleaseDate, L"ReleaseDate", PropertyKind::kCimDate},
    {kBios, &Values::smbiosBiosVersion, L"SMBIOSBIOSVersion", kText},
    {kBios, &Values::smbiosMajorVersion, L"SMBIOSMajorVersion", kText},
    {kBios, &Values::smbiosMinorVersion, L"SMBIOSMinorVersion", kText},
    {L"Win32_PageFile", &Values::pageFileName, L"Name", kText},
    {kProcessor, &Values::processorCaption, L"Caption", kText},
    {kProcessor, &Values::processorManufacturer, L"Manufacturer", kText},
    {kProcessor, &Values::processorMaxClockSpeed, L"MaxClockSpeed", kText},
};

}  // namespace

Win32SystemSummary::Win32SystemSummary() : Win32SystemSummary(DetectOsVersion()) {}

// The table starts with its labels in place, so later steps only have to fill in values.
Win32SystemSummary::Win32SystemSummary(SummaryOsKind osKind)
    : m_table(LabelledSystemSummaryTable()), m_osKind(osKind) {
    ReadNumberFormat();
}

SummaryOsKind Win32SystemSummary::DetectOsVersion() {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = kOsVersionInfoExSize;
    BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
    if (!ok) {
        // The size field tells GetVersionExW which structure it was given. When the extended one
        // is refused, the structure is cleared and offered again with the smaller size; the major
        // and minor version lie in the part common to both.
        info = {};
        info.dwOSVersionInfoSize = kOsVersionInfoSize;
        ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
    }
    if (!ok) return SummaryOsKind::Unsupported;
    return SummaryOsKindFromVersion(info.dwMajorVersion, info.dwMinorVersion);
}

// Each current value is passed as its own fallback, and an empty separator is not taken over, so a
// setting that cannot be read keeps the default it had.
void Win32SystemSummary::ReadNumberFormat() {
    m_numberFormat.digits = LocaleNumber(LOCALE_IDIGITS, m_numberFormat.digits);
    m_numberFormat.leadingZero = LocaleNumber(LOCALE_ILZERO, m_numberFormat.leadingZero);
    // Only the first group size counts: "3;2;0" gives 3.
    m_numberFormat.grouping = LocaleNumber(LOCALE_SGROUPING, m_numberFormat.grouping);
    if (std::wstring text = LocaleText(LOCALE_SDECIMAL); !text.empty())
        m_numberFormat.decimalSeparator = text;
    if (std::wstring text = LocaleText(LOCALE_STHOUSAND); !text.empty())
        m_numberFormat.thousandSeparator = text;
    m_numberFormat.negativeOrder = LocaleNumber(LOCALE_INEGNUMBER, m_numberFormat.negativeOrder);
}

SystemSummaryTable& Win32SystemSummary::GetSummaryTable(SystemSummaryTable& table) {
    if (m_osKind == SummaryOsKind::Unsupported) {
        // Only this row is written; the others keep what LabelledSystemSummaryTable gave them.
        m_table[kRowOsName].value = SystemSummaryDefaultLabels()[kLabelUnsupportedOs];
    } else {
        m_classList = {L"Win32_OperatingSystem", L"Win32_ComputerSystem", L"Win32_BIOS",
                       L"Win32_PageFile",        L"Win32_Processor",      L"Win32_PhysicalMemory"};
        // ReadObject appends to this list where it overwrites the other values. Without the
        // clearing, a second call would list every memory module twice.
        m_values.memoryCapacities.clear();
        GatherSystemSummary();
    }
    table = m_table;
    return table;
}

// The inner block sets the lifetime of the COM work: its pointers are declared after the
// apartment, so they are released before it is left. The two steps after the block run even when
// WMI could not be reached, so the table is still built.
void Win32SystemSummary::GatherSystemSummary() {
    {
        // An apartment for the length of a gathering, or one more reference of the
        // thread's own (the program's UI thread has one).
        ComApartment apartment;
        // Refused when the process has set its security already; either way is fine.
        (void)CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);

        vrk::ComPtr<IWbemLocator> locator;
        if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr,
                                       CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IWbemLocator,
                                       locator.putVoid()))) {
            const vrk::Bstr nameSpace(L"root\\cimv2");
            vrk::ComPtr<IWbemServices> services;
            if (nameSpace.get() &&
                SUCCEEDED(locator->ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, 0,
                                                 nullptr, nullptr, services.put()))) {
                const vrk::Bstr language(L"WQL");
                for (const std::wstring& className : m_classList) {
                    const vrk::Bstr query(L"SELECT * FROM " + className);
                    // A null string means its allocation failed; that costs this one class, and
                    // the next is still tried.
                    if (!language.get() || !query.get()) continue;
                    vrk::ComPtr<IEnumWbemClassObject> objects;
                    if (FAILED(services->ExecQuery(language.get(), query.get(),
                                                   WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                                   objects.put())) ||
                        !objects)
                        continue;
                    (void)objects->Reset();  // a semisynchronous enumerator may refuse it
                    // Fetches one object at a time and waits as long as it takes. The end of the
                    // enumeration and an error both answer something other than WBEM_S_NO_ERROR
                    // and end this class only. The pointer is declared inside the loop, so each
                    // object is released before the next is fetched.
                    for (;;) {
                        vrk::ComPtr<IWbemClassObject> object;
                        ULONG returned = 0;
                        if (objects->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.put(),
                                          &returned) != WBEM_S_NO_ERROR ||
                            returned != 1 || !object)
                            break;
                        ReadObject(className, *object.get());
                    }
                }
            }
        }
    }
    ReadTimeZone();
    BuildSummaryTable(m_table, m_values, m_osKind, m_numberFormat, FormatNumberWin32);
}

void Win32SystemSummary::ReadObject(const std::wstring& className, IWbemClassObject& object) {
    // Walks the whole table for each object. When a class has several objects, such as two
    // processors, each overwrites the values of the one before, and the last one enumerated stays.
    for (const PropertyField& field : kPropertyFields) {
        if (className != field.className) continue;
        std::wstring& value = m_values.*field.value;
        switch (field.kind) {
            case PropertyKind::kText:
                value = PropertyText(object, field.property);
                break;
            case PropertyKind::kTextOrNotAvailable:
                value = PropertyTextOrNotAvailable(object, field.property);
                break;
            case PropertyKind::kCimDate:
                value = CimDateToMonthDayYear(PropertyText(object, field.property));
                break;
        }
    }
    // The country comes from the user's locale, not from WMI, but is set only when an
    // operating-system object arrives. Memory capacities are collected one per module, in the
    // order of enumeration.
    if (className == L"Win32_OperatingSystem")
        m_values.localeCountry = LocaleText(LOCALE_SCOUNTRY);
    else if (className == L"Win32_PhysicalMemory")
        m_values.memoryCapacities.push_back(PropertyText(object, L"Capacity"));
}

void Win32SystemSummary::ReadTimeZone() {
    TIME_ZONE_INFORMATION zone = {};
    const DWORD zoneId = GetTimeZoneInformation(&zone);
    m_table[kRowTimeZone].value = TimeZoneText(zoneId, zone);
}

std::wstring Win32SystemSummary::TimeZoneText(DWORD zoneId, const TIME_ZONE_INFORMATION& zone) {
    switch (zoneId) {
        case TIME_ZONE_ID_DAYLIGHT:
            return zone.DaylightName;
        // A zone without daylight saving time answers "unknown"; its one name is
        // the standard one.
        case TIME_ZONE_ID_STANDARD:
        case TIME_ZONE_ID_UNKNOWN:
            return zone.StandardName;
        // TIME_ZONE_ID_INVALID, the answer of a failed call, ends here and leaves the row empty.
        default:
            return {};
    }
}

// Checks for null first, then for an array, then goes by the CIM type. The CIM type is needed
// because WMI hands over unsigned numbers in signed VARIANT types, so the VARIANT alone does not
// tell how to read the bits. "?" stands for a value that has no text form here.
std::wstring Win32SystemSummary::CimValueToString(const VARIANT& value, long cimType) {
    const VARTYPE vt = V_VT(&value);
    if (vt == VT_NULL || vt == VT_EMPTY) return {};
    // Only arrays of strings are written out. The array still belongs to the caller's VARIANT and
    // is not freed here.
    if (cimType & CIM_FLAG_ARRAY) {
        if ((cimType & ~CIM_FLAG_ARRAY) == CIM_STRING && vt == (VT_ARRAY | VT_BSTR))
            return JoinStringArray(V_ARRAY(&value));
        return L"?";
    }
    switch (cimType) {
        case CIM_STRING:
        case CIM_DATETIME:
            // Takes the length from the BSTR itself, so a null character inside the text does not
            // cut it short.
            return vt == VT_BSTR && V_BSTR(&value)
                       ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value)))
                       : std::wstring();
        case CIM_UINT8:
        case CIM_UINT16:
        case CIM_UINT32:
        case CIM_UINT64:
            switch (vt) {
                case VT_BSTR:  // how WMI hands over 64-bit numbers
                    return V_BSTR(&value) ? std::wstring(V_BSTR(&value)) : std::wstring();
                case VT_UI1:
                    return UnsignedText(V_UI1(&value));
                // Going through the unsigned type of the same width keeps the sign from spreading:
                // a uint16 of 65535 arrives as -1 and gives "65535", where widening it directly
                // would give "4294967295".
                case VT_I2:
                    return UnsignedText(static_cast<uint16_t>(V_I2(&value)));
                case VT_UI2:
                    return UnsignedText(V_UI2(&value));
                case VT_I4:
                    return UnsignedText(static_cast<uint32_t>(V_I4(&value)));
                case VT_UI4:
                    return UnsignedText(V_UI4(&value));
                // An unsigned property in some other VARIANT type is left to the general
                // conversion below.
                default:
                    break;
            }
            break;
        case CIM_REFERENCE:
        case CIM_OBJECT:
            return L"?";
        default:
            break;
    }
    // Any other scalar (signed numbers, reals, booleans, characters): as Automation
    // writes it in the invariant locale.
    vrk::Variant text;
    // The destination is a separate VARIANT, so the caller's value stays unchanged despite the
    // cast. A signed -5 becomes "-5".
    if (FAILED(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0,
                                   VT_BSTR)))
        return L"?";
    return V_BSTR(text.get()) ? std::wstring(V_BSTR(text.get())) : std::wstring();
}

// With 2 digits, groups of 3, "," between thousands and "." as decimal separator, "1234.500000"
// becomes "1,234.50".
std::optional<std::wstring> FormatNumberWin32(const std::wstring& number,
                                              const SummaryNumberFormat& format) {
    // NUMBERFMTW wants writable pointers, so the separators are copied; the copies must live until
    // GetNumberFormatW has returned.
    std::wstring decimal = format.decimalSeparator;
    std::wstring thousand = format.thousandSeparator;
    NUMBERFMTW numberFormat = {};
    numberFormat.NumDigits = format.digits;
    numberFormat.LeadingZero = format.leadingZero;
    numberFormat.Grouping = format.grouping;
    numberFormat.lpDecimalSep = decimal.data();
    numberFormat.lpThousandSep = thousand.data();
    numberFormat.NegativeOrder = format.negativeOrder;
    wchar_t buffer[kTextBufferSize] = {};
    // The flags must be 0 when a format structure is passed. A text that is not a plain number, or
    // a result too long for the buffer, makes the call fail.
    if (!GetNumberFormatW(LOCALE_SYSTEM_DEFAULT, 0, number.c_str(), &numberFormat, buffer,
                          static_cast<int>(kTextBufferSize)))
        return std::nullopt;
    return std::wstring(buffer);
}

}  // namespace vrk
