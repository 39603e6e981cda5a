// Worker threads.
#pragma once

#include <windows.h>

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
    // A procedure that throws ends the thread with kExitCodeOnException.
    static DWORD WINAPI Start(LPVOID self);
    static constexpr UINT kExitCodeOnException = static_cast<UINT>(-1);

  private:
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pParam;
};

// dwCreateFlags: 0 (runs at once) or CREATE_SUSPENDED.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0);
