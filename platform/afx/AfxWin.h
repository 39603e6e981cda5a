// Windows and the application object: the process-wide map from window handles
// to the objects that handle their messages, message routing with reflection of
// control notifications, the PreTranslateMessage chain and the counted wait cursor.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/afx/AfxString.h"

class CWnd;
class CWinApp;

class CPoint : public POINT {
  public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
};

class CSize : public SIZE {
  public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
};

class CRect : public RECT {
  public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rect) : RECT(rect) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL PtInRect(POINT point) const { return ::PtInRect(this, point); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// A window as the program's code addresses it. An object becomes the window's
// handler by Attach (bookkeeping only), SubclassWindow (its messages now pass
// through WindowProc) or by creating the window (CreateEx, CDialog::Create).
// The map from handles to objects is process-wide and locked: another thread may
// look up and call an object of a UI-thread window (its own messages still run on
// the window's thread, as SendMessage hands them over).
class CWnd {
  public:
    CWnd() = default;
    // A permanent object destroys its window with it.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The desktop window, as an owner meaning "no owner".
    static CWnd* GetDesktopWindow();

    // The object of a handle: its permanent object, or else a temporary one that
    // lives until the thread next goes idle in a framework message loop.
    static CWnd* FromHandle(HWND hWnd);
    // Only an object attached to the handle; null otherwise.
    static CWnd* FromHandlePermanent(HWND hWnd);

    BOOL Attach(HWND hWnd);
    HWND Detach();
    // Routes the window's messages through this object's WindowProc; the previous
    // window procedure becomes the default one.
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    // A window of a class the framework registers (AfxRegisterWndClass) or any
    // registered class; the object handles its messages from the first one on.
    BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT_PTR nID);
    virtual BOOL DestroyWindow();

    // Message routing. WindowProc gets every message of a subclassed window: the
    // per-object handlers registered below first, then the virtual On... handlers,
    // then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being handled, to the default procedure.
    LRESULT Default();
    // Called for messages of this window or its descendants in framework message
    // loops before they are dispatched; TRUE when the message was handled.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // Per-object handlers, registered by a derived class (usually in its
    // constructor); a handler registered again replaces the earlier one.
    using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
    void OnMessage(UINT message, MessageHandler handler);
    // WM_COMMAND of a menu item, accelerator or button click (code 0 = BN_CLICKED).
    void OnCommandId(UINT nID, std::function<void()> handler) {
        OnControlNotify(nID, 0, std::move(handler));
    }
    // WM_COMMAND notification nCode from control nID.
    void OnControlNotify(UINT nID, UINT nCode, std::function<void()> handler);
    // WM_NOTIFY code from control nID; the handler's result is the message result.
    void OnNotifyCode(UINT nID, UINT nCode, std::function<LRESULT(NMHDR*)> handler);

    // Notifications a parent receives; each is first offered to the child's own
    // object (OnChildNotify), then handled here.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // nullptr: the default colours.
    virtual HBRUSH OnCtlColor(HDC hDC, HWND hCtl, UINT nCtlColor);
    virtual BOOL OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    virtual BOOL OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct);

    // A notification the parent reflected to this child; TRUE when handled, with
    // the message result in *pResult. The default hands it to the reflected
    // handlers below.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // WM_CTLCOLOR* of this control; nCtlColor is CTLCOLOR_*. nullptr: not handled.
    virtual HBRUSH CtlColor(HDC hDC, UINT nCtlColor);
    virtual BOOL DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
    virtual BOOL MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct);
    // WM_COMMAND notification nCode of this control.
    virtual BOOL OnReflectedCommand(UINT nCode);
    virtual BOOL OnReflectedNotify(NMHDR* pNMHDR, LRESULT* pResult);

    // Plain message handlers; the defaults pass the message on (Default()).
    virtual void OnTimer(UINT_PTR nIDEvent);
    virtual void OnShowWindow(BOOL bShow, UINT nStatus);
    virtual void OnClose();
    virtual void OnDestroy();
    virtual void OnSize(UINT nType, int cx, int cy);
    // The last message the window gets; the default does nothing (an object that
    // owns itself deletes itself here).
    virtual void PostNcDestroy();

    // Sends the message to every child (and with bDeep their children); with
    // bOnlyPerm only to windows that have an object.
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                                  BOOL bDeep = TRUE, BOOL bOnlyPerm = FALSE) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    CWnd* GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    // The window at the top of the parent and owner chain.
    CWnd* GetTopLevelParent() const;
    void SetWindowText(LPCWSTR lpszString) { ::SetWindowTextW(m_hWnd, lpszString); }
    void GetWindowText(CString& rString) const;
    CString GetWindowText() const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    void SetDlgItemText(int nID, LPCWSTR lpszString) { ::SetDlgItemTextW(m_hWnd, nID, lpszString); }
    CString GetDlgItemText(int nID) const;
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) {
        ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
    }
    void CheckDlgButton(int nID, UINT nCheck) { ::CheckDlgButton(m_hWnd, nID, nCheck); }
    UINT IsDlgButtonChecked(int nID) const { return ::IsDlgButtonChecked(m_hWnd, nID); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const {
        return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
    }
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    void MoveWindow(const RECT& rect, BOOL bRepaint = TRUE) {
        ::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     bRepaint);
    }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void ScreenToClient(LPRECT lpRect) const;
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE) {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw);
    }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                   reinterpret_cast<LPARAM>(hIcon)));
    }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    // A message box owned by this window, through the message-box seam; the
    // caption defaults to the application name.
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = nullptr, UINT nType = MB_OK);

  protected:
    // Reflects a notification to the object of hChild; TRUE when it handled it.
    static BOOL ReflectToChild(HWND hChild, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* pResult);
    // The message switch behind WindowProc; TRUE when the message was handled.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

  private:
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);

    bool AttachHandle(HWND hWnd, bool bTemporary);
    // After the last message of the window: the object lets go of the handle.
    void OnFinalMessage();

    WNDPROC m_pfnSuper = nullptr;
    bool m_bTemporary = false;
    const MSG* m_pCurrentMsg = nullptr;
    std::unordered_map<UINT, MessageHandler> m_messageHandlers;
    std::map<std::pair<UINT, UINT>, std::function<void()>> m_commandHandlers;
    std::map<std::pair<UINT, UINT>, std::function<LRESULT(NMHDR*)>> m_notifyHandlers;
};

// The window procedure of every window the framework created or subclassed.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Makes pWnd the handler of the next window the calling thread creates, from
// that window's first message on. AfxUnhookWindowCreate ends it and tells
// whether the window was taken.
void AfxHookWindowCreate(CWnd* pWnd);
bool AfxUnhookWindowCreate();

// Registers (once) a window class whose windows the framework routes from their
// first message; returns its name.
LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr,
                            HBRUSH hbrBackground = nullptr, HICON hIcon = nullptr);

// The program's main window: the application's m_pMainWnd (which
// AfxSetMainWnd sets too), or the one set without an application. Any thread
// may read it.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* pMainWnd);

// The chain a framework message loop runs for each message before dispatching
// it: the application's PreTranslateMessage, then every window's from the
// target up the parent and owner chain until the main window or a window whose
// modal loop runs on this thread (a modal dialog's keys are its own: they never
// reach the windows beneath it), then the main window as a last chance when the
// target's chain met neither. TRUE: handled.
BOOL AfxPreTranslateMessage(MSG* pMsg);

// Marks hWnd, for its lifetime, as a window whose modal loop runs on this
// thread: the PreTranslateMessage chain ends there. Scopes nest. A loop the
// system runs for the program (a message box, a common file dialog), whose window
// the program does not own, is marked with a null hWnd: it counts as a loop above
// the others all the same, so that code beneath it knows it must not go away.
class AfxModalLoopScope {
  public:
    explicit AfxModalLoopScope(HWND hWnd);
    ~AfxModalLoopScope();
    AfxModalLoopScope(const AfxModalLoopScope&) = delete;
    AfxModalLoopScope& operator=(const AfxModalLoopScope&) = delete;

  private:
    HWND m_hWnd;
};
// The window whose modal loop runs innermost on this thread; null when none runs
// or when the innermost is a system's loop (see AfxModalLoopScope).
HWND AfxInnermostModalLoop();
// Whether any modal loop, the system's included, runs on this thread above hWnd's.
// False when hWnd's own loop does not run.
bool AfxModalLoopRunsAbove(HWND hWnd);
// Whether hWnd's modal loop runs on this thread, innermost or beneath others.
bool AfxRunsModalLoop(HWND hWnd);
// The modal loops that run on this thread, innermost last: each one's window (null for a
// system's loop), when it began and, once its window has shown (a dialog shows when its
// loop first goes idle; the system shows its box as its loop begins), when that was, on
// the clock that stamps the thread's messages (GetTickCount), so a message can tell
// whether it came before the loop or before its box was there to see.
struct AfxModalLoop {
    HWND hWnd;
    DWORD began;
    bool shown;
    DWORD shownAt;
};
std::vector<AfxModalLoop> AfxModalLoops();
// hWnd's loop, the innermost one of it, shows its window now.
void AfxModalLoopShown(HWND hWnd);
// The box whose own rules a key keeps though another loop runs above it: for a key whose
// window lies in a shown, enabled dialog box of this thread, other than the innermost
// loop's window, whose own modal loop runs beneath it (the framework's, or the system's
// for a message box or a file dialog), that box; null otherwise. A wait begun beneath a
// box runs such a loop: the box's keys go on through its PreTranslateMessage chain and
// its dialog manager, in whichever loop takes them.
HWND AfxBoxBeneathInnermostLoop(const MSG& msg);

// Inside a catch handler: what was thrown, for a trace.
const char* AfxDescribeCurrentException() noexcept;

// Frees the temporary window objects of the calling thread.
void AfxDeleteTempMap();

// The counted wait cursor of the application, from any thread (see CWinApp).
void AfxEnableWaitCursor(bool bOn);

// The application object: one per process, constructed before the entry point
// (wWinMain, in AfxWinMain.cpp) runs on the UI thread. The thread that
// constructs it is the UI thread.
class CWinApp {
  public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // FALSE ends the program after ExitInstance; TRUE runs the message loop (Run).
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    // The first step of the PreTranslateMessage chain. The default swallows
    // keyboard messages while the counted wait cursor is on.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // The wait cursor's reference step: 1 begins, -1 ends (never below 0),
    // 0 restores the cursor the count asks for. UI thread only.
    virtual void DoWaitCursor(int nCode);
    void BeginWaitCursor() { DoWaitCursor(1); }
    void EndWaitCursor() { DoWaitCursor(-1); }
    void RestoreWaitCursor() { DoWaitCursor(0); }

    // The counted wait cursor: on adds one, off takes one away and does nothing
    // at 0. While the count is above 0 the wait cursor shows and keyboard input
    // is swallowed. Any thread may call it; only the UI thread changes the
    // count and the cursor, so a change from another thread is posted there.
    void EnableWaitCursor(bool bOn);
    UINT GetWaitCursorCount() const { return m_nEnableCount; }
    bool IsWaitCursorOn() const { return m_nEnableCount > 0; }
    // The framework's begin/end count is above 0 (UI thread).
    bool IsWaitCursorShown() const { return m_nWaitCursorCount > 0; }

    DWORD GetUiThreadId() const { return m_nThreadID; }

    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_lpCmdLine = L"";
    int m_nCmdShow = SW_SHOWNORMAL;
    // The name message boxes show as their title.
    CString m_strAppName;
    CWnd* m_pMainWnd = nullptr;

  protected:
    // After each change of the counted wait cursor, on the UI thread (for the
    // program's traces); bOn tells which way it went.
    virtual void OnWaitCursorCountChanged(bool bOn, UINT nCount);

  private:
    static LRESULT CALLBACK ServiceWndProc(HWND, UINT, WPARAM, LPARAM);
    void ApplyEnableWaitCursor(bool bOn);

    DWORD m_nThreadID;
    HWND m_hServiceWnd = nullptr;
    int m_nWaitCursorCount = 0;
    HCURSOR m_hcurWaitCursorRestore = nullptr;
    std::atomic<UINT> m_nEnableCount{0};
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The application's name, or the empty text without an application.
LPCWSTR AfxGetAppName();

// Thrown when a resource the program cannot do without (a window class, a
// template) cannot be made.
struct CResourceException {};
[[noreturn]] inline void AfxThrowResourceException() {
    throw CResourceException{};
}

// The string id of the application's name in the resource module.
constexpr UINT AFX_IDS_APP_TITLE = 57345;

// Sets up the application object's handles and name (string AFX_IDS_APP_TITLE
// of the resource module, unless the application named itself) and the common
// controls. AfxWinMain calls it; tests may too.
BOOL AfxWinInit(HINSTANCE hInstance, LPWSTR lpCmdLine, int nCmdShow);
// The program's entry: AfxWinInit, InitInstance, then Run or ExitInstance.
int AfxWinMain(HINSTANCE hInstance, LPWSTR lpCmdLine, int nCmdShow);
