#include "platform/afx/AfxThread.h"

#include "platform/afx/AfxWin.h"
#include "vrk/win/Trace.h"

CWinThread::~CWinThread() {
    if (m_hThread) CloseHandle(m_hThread);
}

DWORD WINAPI CWinThread::Start(LPVOID self) {
    auto* thread = static_cast<CWinThread*>(self);
    UINT code = kExitCodeOnException;
    try {
        code = thread->m_pfnThreadProc(thread->m_pParam);
    } catch (...) {
        // An exception leaving a thread's start routine ends the process; the
        // thread ends with a failure code instead.
        VRK_TRACE("CWinThread %lu: an exception swallowed (%s)", GetCurrentThreadId(),
                  AfxDescribeCurrentException());
    }
    if (thread->m_bAutoDelete) delete thread;
    return code;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags) {
    auto* thread = new CWinThread(pfnThreadProc, pParam);
    // Started suspended so the object is complete before the thread can delete it.
    thread->m_hThread = CreateThread(nullptr, nStackSize, &CWinThread::Start, thread,
                                     CREATE_SUSPENDED, &thread->m_nThreadID);
    if (!thread->m_hThread) {
        delete thread;
        return nullptr;
    }
    SetThreadPriority(thread->m_hThread, nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(thread->m_hThread);
    return thread;
}
