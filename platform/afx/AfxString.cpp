/*
 * Implements the longer members of a text class held in a std::wstring, and the module handle that
 * LoadString reads from. Positions and counts are int outside and size_t inside, so out-of-range
 * values are clamped or answered with -1 before the conversion. Loading and formatting replace the
 * whole text and leave it empty on failure.
 */
#include "platform/afx/AfxString.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Null stands for the program's own module, so setting null undoes a language library.
HINSTANCE resourceHandle = nullptr;

}  // namespace

HINSTANCE AfxGetResourceHandle() {
    return resourceHandle ? resourceHandle : GetModuleHandleW(nullptr);
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
    resourceHandle = hInstResource;
}

CString& CString::operator=(const wchar_t* psz) {
    m_text = psz ? psz : L"";
    return *this;
}

CString& CString::operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
}

CString& CString::operator+=(wchar_t ch) {
    m_text += ch;
    return *this;
}

CString operator+(const CString& left, const CString& right) {
    CString result(left);
    result += right;
    return result;
}

BOOL CString::LoadString(UINT nID) {
    // With a zero buffer length LoadStringW hands back a pointer into the
    // resource itself, so texts of any length load whole.
    const wchar_t* resource = nullptr;
    const int length =
        ::LoadStringW(AfxGetResourceHandle(), nID, reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource) {
        m_text.clear();
        return FALSE;
    }
    // String table entries carry a length and need not end in NUL, so the length decides what is
    // copied.
    m_text.assign(resource, static_cast<size_t>(length));
    return TRUE;
}

void CString::Format(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(const wchar_t* pszFormat, va_list args) {
    // _vscwprintf measures the result first, so no text is ever cut short.
    va_list measure;
    // A va_list can be walked only once: the copy is used up by measuring, args by the writing.
    va_copy(measure, args);
    const int length = _vscwprintf(pszFormat, measure);
    va_end(measure);
    if (length < 0) {
        m_text.clear();
        return;
    }
    // One more for the terminator, which is not taken into m_text: "%d" with 42 measures 2, needs
    // 3 and stores 2.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    _vsnwprintf(buffer.data(), buffer.size(), pszFormat, args);
    m_text.assign(buffer.data(), static_cast<size_t>(length));
}

int CString::Remove(wchar_t chRemove) {
    const auto before = m_text.size();
    m_text.erase(std::remove(m_text.begin(), m_text.end(), chRemove), m_text.end());
    return static_cast<int>(before - m_text.size());
}

int CString::Find(wchar_t ch, int iStart) const {
    if (iStart < 0 || iStart >= GetLength()) return -1;
    const auto at = m_text.find(ch, static_cast<size_t>(iStart));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int nCount) const {
    // On "abc", Left(10) gives "abc" and Left(-1) gives an empty text.
    return CString(m_text.substr(0, static_cast<size_t>(std::clamp(nCount, 0, GetLength()))));
}

CString CString::Mid(int iFirst) const {
    return CString(m_text.substr(static_cast<size_t>(std::clamp(iFirst, 0, GetLength()))));
}

void CString::Trim() {
    const auto first = std::find_if_not(m_text.begin(), m_text.end(), iswspace);
    // base() turns the last non-blank into the position just after it. In an all-blank text first
    // is the end and last the beginning, so the test below yields an empty text.
    const auto last = std::find_if_not(m_text.rbegin(), m_text.rend(), iswspace).base();
    m_text = first < last ? std::wstring(first, last) : std::wstring();
}
