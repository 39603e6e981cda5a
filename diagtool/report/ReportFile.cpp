/*
 * Stores report lines as bytes of the system code page through a C stream that the object owns.
 * WriteLineTo encodes the whole line before writing, so a line that cannot be encoded leaves no
 * partial output.
 */
#include "report/ReportFile.h"

bool CReportFile::Open(const std::wstring& path) {
    // Reopening closes the earlier file first, so its handle is not lost.
    Close();
    m_file = _wfopen(path.c_str(), L"wt");
    return m_file != nullptr;
}

bool CReportFile::Close() {
    if (!m_file) return true;
    const bool stored = std::fclose(m_file) == 0;
    m_file = nullptr;
    return stored;
}

bool CReportFile::Encode(const std::wstring& line, UINT codePage, std::string& bytes) {
    bytes.clear();
    if (line.empty()) return true;
    // CP_ACP is only an alias; the real number is needed for the UTF-8 test below to recognize a
    // system set to UTF-8.
    if (codePage == CP_ACP) codePage = GetACP();
    // UTF-8 stores every character but refuses the replacement flags; a broken
    // surrogate pair is still an error there.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(line.size());
    const int size = WideCharToMultiByte(codePage, flags, line.data(), length, nullptr, 0, nullptr,
                                         usedDefaultOut);
    // usedDefault reports a character that the code page lacks; the line is refused before
    // anything is stored.
    if (size <= 0 || usedDefault) return false;
    bytes.resize(static_cast<size_t>(size));
    const int written = WideCharToMultiByte(codePage, flags, line.data(), length, bytes.data(),
                                            size, nullptr, usedDefaultOut);
    return written == size && !usedDefault;
}

bool CReportFile::WriteLineTo(FILE* file, const std::wstring& line) {
    if (!file) return false;
    std::string bytes;
    if (!Encode(line, CP_ACP, bytes)) return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
