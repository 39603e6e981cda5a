// What the program asks of the user or the speaker goes through replaceable
// functions, so that tests can answer message boxes and file dialogs and hear
// beeps. Each seam's default calls the real API; an empty function restores it.
#pragma once

#include <windows.h>
// After windows.h, whose types it needs.
#include <commdlg.h>

#include <functional>
#include <utility>

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxWin.h"

using AfxMessageBoxFunction =
    std::function<int(HWND hWndOwner, LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType)>;
// bOpenFileDialog: an open dialog, else a save-as dialog. TRUE: the user chose a
// file, whose path is now in ofn.lpstrFile.
using AfxFileDialogFunction = std::function<BOOL(OPENFILENAMEW& ofn, BOOL bOpenFileDialog)>;
using AfxBeepFunction = std::function<BOOL(DWORD dwFreq, DWORD dwDuration)>;

// Each setter returns the function it replaces.
AfxMessageBoxFunction AfxSetMessageBoxFunction(AfxMessageBoxFunction function);
AfxFileDialogFunction AfxSetFileDialogFunction(AfxFileDialogFunction function);
AfxBeepFunction AfxSetBeepFunction(AfxBeepFunction function);

int AfxCallMessageBox(HWND hWndOwner, LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType);
BOOL AfxCallFileDialog(OPENFILENAMEW& ofn, BOOL bOpenFileDialog);
BOOL AfxBeep(DWORD dwFreq, DWORD dwDuration);

// Replaces a seam for the length of a scope.
template <typename Function, Function (*Set)(Function)>
class AfxSeamScope {
  public:
    explicit AfxSeamScope(Function function) : m_previous(Set(std::move(function))) {}
    ~AfxSeamScope() { Set(std::move(m_previous)); }
    AfxSeamScope(const AfxSeamScope&) = delete;
    AfxSeamScope& operator=(const AfxSeamScope&) = delete;

  private:
    Function m_previous;
};
using AfxMessageBoxScope = AfxSeamScope<AfxMessageBoxFunction, &AfxSetMessageBoxFunction>;
using AfxFileDialogScope = AfxSeamScope<AfxFileDialogFunction, &AfxSetFileDialogFunction>;
using AfxBeepScope = AfxSeamScope<AfxBeepFunction, &AfxSetBeepFunction>;

// A message box with the application's name as its title, owned by the active
// window of the program (or its main window).
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The text is string nIDPrompt of the resource module.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));

// The common open and save-as dialogs. The filter separates its parts with '|'
// ("Images (*.bmp)|*.bmp|All files (*.*)|*.*||").
class CFileDialog {
  public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr,
                         LPCWSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LPCWSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK or IDCANCEL.
    INT_PTR DoModal();
    CString GetPathName() const { return CString(m_fileName.data()); }
    CString GetFileName() const;
    CString GetFileExt() const;

    OPENFILENAMEW m_ofn{};

  private:
    BOOL m_bOpenFileDialog;
    CWnd* m_pParentWnd;
    std::wstring m_filter;
    std::wstring m_defExt;
    std::wstring m_fileName;
};
