/*
 * Routes message boxes, file dialogs and beeps through three process-wide function slots, and
 * builds AfxMessageBox and CFileDialog on top of them. A setter swaps a slot under seamLock and
 * hands back the former function; a call copies the slot under the same lock, then runs the copy,
 * or the Win32 function when the slot is empty. CFileDialog fills an OPENFILENAMEW whose pointers
 * lead into its own strings, so after DoModal the chosen path is read back from m_fileName.
 */
#include "platform/afx/AfxSeams.h"

#include <mutex>

#include "vrk/win/Trace.h"

namespace {

// Held only while a slot is copied or swapped, not while its function runs, so a replacement may
// itself call a setter without deadlock.
std::mutex seamLock;
AfxMessageBoxFunction messageBoxFunction;
AfxFileDialogFunction fileDialogFunction;
AfxBeepFunction beepFunction;

template <typename Function>
Function Replace(Function& seam, Function function) {
    std::lock_guard<std::mutex> lock(seamLock);
    Function previous = std::move(seam);
    seam = std::move(function);
    return previous;
}

template <typename Function>
Function Current(const Function& seam) {
    std::lock_guard<std::mutex> lock(seamLock);
    return seam;
}

// The window a message box of the program belongs to.
HWND SafeOwner() {
    // GetActiveWindow sees only windows of the calling thread, so a worker thread falls through to
    // the main window.
    HWND owner = ::GetActiveWindow();
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        owner = main ? main->m_hWnd : nullptr;
    }
    if (!owner) return nullptr;
    owner = ::GetAncestor(owner, GA_ROOT);
    return ::GetLastActivePopup(owner);
}

}  // namespace

AfxMessageBoxFunction AfxSetMessageBoxFunction(AfxMessageBoxFunction function) {
    return Replace(messageBoxFunction, std::move(function));
}

AfxFileDialogFunction AfxSetFileDialogFunction(AfxFileDialogFunction function) {
    return Replace(fileDialogFunction, std::move(function));
}

AfxBeepFunction AfxSetBeepFunction(AfxBeepFunction function) {
    return Replace(beepFunction, std::move(function));
}

// Every box and file dialog goes through the two functions below, which mark the
// loop it runs as the program's innermost: a close that comes meanwhile then waits
// for it like for any dialog of the program's own.
int AfxCallMessageBox(HWND hWndOwner, LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType) {
    VRK_TRACE("message box, owner %p", static_cast<void*>(hWndOwner));
    // The null handle stands for a loop the system runs; the scope ends on return and also when a
    // replacement throws.
    const AfxModalLoopScope loop(nullptr);
    if (const auto function = Current(messageBoxFunction))
        return function(hWndOwner, lpszText, lpszCaption, nType);
    return ::MessageBoxW(hWndOwner, lpszText, lpszCaption, nType);
}

BOOL AfxCallFileDialog(OPENFILENAMEW& ofn, BOOL bOpenFileDialog) {
    VRK_TRACE("%s file dialog, owner %p", bOpenFileDialog ? "open" : "save-as",
              static_cast<void*>(ofn.hwndOwner));
    const AfxModalLoopScope loop(nullptr);
    if (const auto function = Current(fileDialogFunction)) return function(ofn, bOpenFileDialog);
    return bOpenFileDialog ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
}

BOOL AfxBeep(DWORD dwFreq, DWORD dwDuration) {
    if (const auto function = Current(beepFunction)) return function(dwFreq, dwDuration);
    return ::Beep(dwFreq, dwDuration);
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    return AfxCallMessageBox(SafeOwner(), lpszText, AfxGetAppName(), nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    text.LoadString(nIDPrompt);
    return AfxMessageBox(text, nType, nIDHelp);
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName,
                         DWORD dwFlags, LPCWSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog),
      m_pParentWnd(pParentWnd),
      m_filter(lpszFilter ? lpszFilter : L""),
      m_defExt(lpszDefExt ? lpszDefExt : L""),
      m_fileName(32768, L'\0') {
    // The dialog wants its filter parts separated by NULs and ended by two.
    for (wchar_t& ch : m_filter)
        if (ch == L'|') ch = L'\0';
    // Serves a filter without closing bars: "A|*.a" becomes A, NUL, *.a, NUL, NUL.
    m_filter.append(2, L'\0');
    // Overwrites as many NULs as the name has characters, so "a.bmp" replaces five and the size
    // stays 32768.
    if (lpszFileName) m_fileName.replace(0, wcslen(lpszFileName), lpszFileName);
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFile = m_fileName.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_fileName.size());
    m_ofn.lpstrFilter = lpszFilter ? m_filter.c_str() : nullptr;
    m_ofn.lpstrDefExt = lpszDefExt ? m_defExt.c_str() : nullptr;
    m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
    m_ofn.hInstance = AfxGetInstanceHandle();
}

INT_PTR CFileDialog::DoModal() {
    if (!m_ofn.hwndOwner) {
        CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
        m_ofn.hwndOwner = owner ? owner->m_hWnd : nullptr;
    }
    // Keeps the buffer terminated even if the initial name filled it.
    m_fileName.back() = L'\0';
    // A dialog that fails to open also returns FALSE and so counts as IDCANCEL.
    return AfxCallFileDialog(m_ofn, m_bOpenFileDialog) ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileName() const {
    const std::wstring path(m_fileName.c_str());
    // "C:\a\b.bmp" has its last separator at index 4, so the name starts at 5. Without a separator
    // npos + 1 wraps to 0 and the whole text is the name.
    return CString(path.substr(path.find_last_of(L"\\/") + 1));
}

CString CFileDialog::GetFileExt() const {
    const std::wstring name = GetFileName().str();
    const auto dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? CString() : CString(name.substr(dot + 1));
}
