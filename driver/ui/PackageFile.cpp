#include "driver/ui/PackageFile.h"

#include <climits>
#include <cstring>
#include <string>

namespace qxui {

namespace {

bool IsBlankLine(const char* begin, const char* end) {
    for (const char* p = begin; p != end; ++p) {
        if (*p != ' ') return false;
    }
    return true;
}

bool LineEquals(const char* begin, const char* end, const char* text) {
    const size_t length = std::strlen(text);
    return static_cast<size_t>(end - begin) == length && std::memcmp(begin, text, length) == 0;
}

bool IsScanfSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// One "%d" of sscanf, saturated instead of overflowing.
bool ScanInt(const char*& p, const char* end, int32_t& value) {
    while (p != end && IsScanfSpace(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p < '0' || *p > '9') return false;
    int64_t magnitude = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int32_t>(signedValue > INT32_MAX   ? INT32_MAX
                                 : signedValue < INT32_MIN ? INT32_MIN
                                                           : signedValue);
    return true;
}

// "%d,%d,%d,%d": anything after the fourth number is ignored.
bool ScanHole(const char* begin, const char* end, qxrender::OemHole& hole) {
    int32_t values[4];
    const char* p = begin;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') return false;
            ++p;
        }
        if (!ScanInt(p, end, values[i])) return false;
    }
    hole = {values[0], values[1], values[2], values[3]};
    return true;
}

// Calls visit(begin, end) for every non-empty LF-separated line of the text;
// stops early when visit returns false.
template <typename Visit>
void ForEachLine(const char* text, const char* textEnd, Visit visit) {
    const char* p = text;
    while (p != textEnd) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', textEnd - p));
        if (lineEnd == nullptr) lineEnd = textEnd;
        if (lineEnd != p && !visit(p, lineEnd)) return;
        p = lineEnd == textEnd ? textEnd : lineEnd + 1;
    }
}

}  // namespace

unsigned long ParsePackageFile(char* data, size_t size, int16_t* count,
                               qxrender::OemHole holes[qxrender::kMaxCustomHoles]) {
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) return kPackageInvalidFile;
        if (data[i] == '\r') data[i] = '\0';
    }
    // A comment runs to the end of its line. The pieces between zero bytes (the
    // former CRs) are walked until the first empty one; within a piece every LF
    // also ends a comment, so a comment in a file of bare LF lines does not
    // swallow the lines after it.
    for (size_t start = 0; start < size && data[start] != '\0';) {
        size_t end = start;
        while (end < size && data[end] != '\0') ++end;
        for (size_t i = start; i < end; ++i) {
            if (data[i] != '#') continue;
            while (i < end && data[i] != '\n') data[i++] = ' ';
        }
        start = end + 1;
    }
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') data[i] = ' ';
    }

    // The CR of a CR LF file became a space, so the header lines end with one.
    const char* const textEnd = data + size;
    bool typeSeen = false;
    bool versionSeen = false;
    ForEachLine(data, textEnd, [&](const char* begin, const char* end) {
        if (IsBlankLine(begin, end)) return true;
        char* line = const_cast<char*>(begin);
        if (!versionSeen && LineEquals(begin, end, "Type: QPKG ")) {
            std::memset(line, ' ', end - begin);
            typeSeen = true;
        } else if (typeSeen && LineEquals(begin, end, "Version: 1.0 ")) {
            std::memset(line, ' ', end - begin);
            versionSeen = true;
        }
        return !(typeSeen && versionSeen);
    });
    if (!(typeSeen && versionSeen)) return kPackageInvalidFile;

    unsigned long result = 0;
    int16_t found = 0;
    ForEachLine(data, textEnd, [&](const char* begin, const char* end) {
        if (IsBlankLine(begin, end)) return true;
        qxrender::OemHole hole;
        if (!ScanHole(begin, end, hole)) {
            result = kPackageInvalidFile;
            return false;
        }
        if (found == qxrender::kMaxCustomHoles) {
            result = kPackageTooManyHoles;
            return false;
        }
        holes[found++] = hole;
        return true;
    });
    if (result != 0) return result;
    *count = found;
    return 0;
}

std::wstring CustomPackageName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsLocalDrivePath(const std::wstring& folder) {
    // "X:" or "X:\..." only: a UNC or device path ("\\server\share", "\\?\...") or a
    // relative one would let a DEVMODE from a document send the dialog elsewhere.
    if (folder.size() < 2 || folder[1] != L':') return false;
    if (folder.size() > 2 && folder[2] != L'\\' && folder[2] != L'/') return false;
    const wchar_t drive = folder[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
}

}  // namespace qxui
