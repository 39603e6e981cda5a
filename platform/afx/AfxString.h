// A wide text class with the members of MFC's CString that the program uses, and
// the module whose resources the program reads its texts and dialogs from.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

// The module user texts come from: the program itself, or a language resource
// library that replaces its string tables and dialogs.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// A wide text with the members of MFC's CString that the program uses.
class CString {
  public:
    CString() = default;
    CString(const wchar_t* psz) : m_text(psz ? psz : L"") {}
    CString(const wchar_t* pch, int nLength) : m_text(pch, nLength > 0 ? nLength : 0) {}
    CString(const std::wstring& text) : m_text(text) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    const std::wstring& str() const { return m_text; }

    CString& operator=(const wchar_t* psz);
    CString& operator+=(const CString& other);
    CString& operator+=(wchar_t ch);
    friend CString operator+(const CString& left, const CString& right);
    friend bool operator==(const CString& left, const CString& right) = default;

    // Loads string nID from the resource handle's string table. False, with the
    // text emptied, when the table has no such string.
    BOOL LoadString(UINT nID);
    void Format(const wchar_t* pszFormat, ...);
    void FormatV(const wchar_t* pszFormat, va_list args);
    // Removes every occurrence of chRemove; returns how many were removed.
    int Remove(wchar_t chRemove);
    int Find(wchar_t ch, int iStart = 0) const;
    CString Left(int nCount) const;
    CString Mid(int iFirst) const;
    void Trim();

  private:
    std::wstring m_text;
};
