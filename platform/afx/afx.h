// Our subset of MFC 7.1: the string class and the module whose resources the
// program reads its texts from.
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

// A window as the program's code addresses it.
class CWnd {
  public:
    CWnd() = default;
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}
    virtual ~CWnd() = default;

    HWND GetSafeHwnd() const { return m_hWnd; }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }

    HWND m_hWnd = nullptr;
};

// The program's main window; the application object sets it when its main
// dialog exists.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* pMainWnd);

// The counted wait cursor: shown while any caller, on any thread, has it on.
void AfxEnableWaitCursor(bool bOn);

// A worker thread started by AfxBeginThread. With m_bAutoDelete (the default) the
// object deletes itself when the thread ends; otherwise its owner deletes it,
// which waits for nothing and only closes the handle.
typedef UINT(__cdecl* AFX_THREADPROC)(LPVOID);

class CWinThread {
  public:
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
        : m_pfnThreadProc(pfnThreadProc), m_pParam(pParam) {}
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;

      // The thread's entry; runs the procedure, then deletes an auto-delete object.
    static DWORD WINAPI Start(LPVOID self);

private:
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pParam;
};

// dwCreateFlags: 0 (runs at once) or CREATE_SUSPENDED.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0);
