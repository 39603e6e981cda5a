/*
 * Turns an HRESULT into text for the user. Codes under 0x8004 go through a map from low word to
 * string id, expanded from a compact table of runs; other nonzero codes get the system's own
 * message. FormatErrorText builds on the one-argument GetHResultText, which supplies the shared
 * map.
 */
#include "app/ErrorTexts.h"

#include <iterator>

#include "app/Texts.h"
#include "app/Trace.h"
#include "resource.h"
#include "vrk/win/Owners.h"

namespace {

// Consecutive codes with consecutive string ids. The ids follow the order of the
// SDK's error enum; the bad-serial-number code came last and has the last id.
struct CodeRun {
    uint16_t firstCode;
    uint16_t lastCode;
    uint32_t firstId;
};

// 0x0203 lies in the run from 0x0201, so its id is 7012 + 2 = 7014. 0x8008 needs its own run
// because 7105, the next id after 0x8007, belongs to 0x9301.
constexpr CodeRun kCodeRuns[] = {
    {0xFF01, 0xFF05, 7001}, {0xFFFF, 0xFFFF, 7006}, {0x0101, 0x0105, 7007}, {0x0201, 0x0204, 7012},
    {0x0301, 0x0310, 7016}, {0x0401, 0x0407, 7032}, {0x0420, 0x0429, 7039}, {0x0501, 0x0507, 7049},
    {0x2001, 0x2006, 7056}, {0x2040, 0x2045, 7062}, {0x4001, 0x4005, 7068}, {0x4101, 0x4106, 7073},
    {0x4201, 0x4209, 7079}, {0x4301, 0x430A, 7088}, {0x8001, 0x8007, 7098}, {0x8008, 0x8008, 7135},
    {0x9301, 0x9304, 7105}, {0x9401, 0x940C, 7109}, {0x9501, 0x950C, 7121}, {0x9601, 0x9602, 7133},
};

}  // namespace

void LoadErrorCodeMessageMap(ErrorCodeMessageMap& map) {
    map.clear();
    // The counter is wider than the codes: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (const CodeRun& run : kCodeRuns)
        for (uint32_t code = run.firstCode; code <= run.lastCode; ++code)
            map[static_cast<uint16_t>(code)] = run.firstId + (code - run.firstCode);
}

CString GetHResultText(const ErrorCodeMessageMap& map, HRESULT hr) {
    const auto value = static_cast<uint32_t>(hr);
    CString text;
    if ((value >> 16) == 0x8004) {
        const auto found = map.find(static_cast<uint16_t>(value & 0xFFFF));
        if (found != map.end()) text = LoadText(found->second);
        // Covers both an unlisted code and a listed one whose text came back empty. 0x80040A1B
        // passes 0x0A and 0x1B to the format.
        if (text.IsEmpty())
            text.Format(LoadText(IDS_PRINTER_ERROR_CODE), (value >> 8) & 0xFF, value & 0xFF);
        return text;
    }

    if (hr == 0) {
        text = LoadText(IDS_UNKNOWN_ERROR_NO_CODE);
    } else {
        // FormatMessageW allocates the buffer itself and stores its address here, hence the cast
        // of put().
        vrk::LocalMemory<wchar_t> message;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, value, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPWSTR>(message.put()), 0, nullptr);
        if (length > 0 && message) {
            text = CString(message.get(), static_cast<int>(length));
            DIAG_TRACE(L">>>>>>>>>>>> ERROR: %s\n", static_cast<const wchar_t*>(text));
        } else {
            text.Format(LoadText(IDS_UNDEFINED_ERROR_CODE), value & 0xFFFF);
        }
    }
    // System messages usually end in a line break, which would split the line the text is put
    // into.
    text.Remove(L'\n');
    text.Remove(L'\r');
    return text;
}

CString GetHResultText(HRESULT hr) {
    // Built on the first call; C++ makes concurrent first callers wait until it is complete.
    static const ErrorCodeMessageMap map = [] {
        ErrorCodeMessageMap loaded;
        LoadErrorCodeMessageMap(loaded);
        return loaded;
    }();
    return GetHResultText(map, hr);
}

CString FormatErrorText(HRESULT hr) {
    CString format;
    format.LoadString(IDS_ERROR_FORMAT);
    CString text;
    text.Format(format, static_cast<const wchar_t*>(GetHResultText(hr)));
    return text;
}
