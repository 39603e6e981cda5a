/*
 * Converts report lines to the chosen code page and writes them to disk. WriteLine encodes the
 * whole line in memory first, so a character the page lacks stops it before the first byte goes
 * out. Open must have succeeded, or WriteLine returns false.
 */
#include "diagtool/ReportFile.h"

#include <algorithm>

bool CReportFile::Open(const std::wstring& path) {
    m_file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    return m_file.valid();
}

bool CReportFile::Encode(const std::wstring& line, UINT codePage, std::string& bytes) {
    std::wstring text;
    text.reserve(line.size() + 8);
    for (wchar_t c : line) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    bytes.clear();
    // WideCharToMultiByte treats a length of zero as an error, so an empty line is answered here.
    if (text.empty()) return true;
    // The system page may itself be UTF-8, which needs the other flags, so CP_ACP is resolved to
    // its number before the test.
    if (codePage == CP_ACP) codePage = GetACP();
    // UTF-8 stores every character but refuses the replacement flags; a broken
    // surrogate pair is still an error there.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr,
                                         usedDefaultOut);
    if (size <= 0 || usedDefault) return false;
    bytes.resize(static_cast<size_t>(size));
    const int written = WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(),
                                            size, nullptr, usedDefaultOut);
    return written == size && !usedDefault;
}

bool CReportFile::WriteLine(const std::wstring& line) {
    if (!m_file.valid()) return false;
    std::string bytes;
    if (!Encode(line, CP_ACP, bytes)) return false;
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 20));
        // A successful write of zero bytes counts as failure; otherwise the loop would never end.
        if (!WriteFile(m_file.get(), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}
