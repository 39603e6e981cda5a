/*
 * Binds Win32 windows to CWnd objects, routes their messages to handlers and methods, and keeps a
 * per-thread stack of running modal loops. A window gets its object through SubclassWindow, called
 * directly or from the creation hook that CreateEx arms. AfxWndProc then finds the object in
 * permanentMap and sends messages through WindowProc and OnWndMsg, with DefWindowProc for what
 * stays unanswered; control messages may first go to the child's own object. WM_NCDESTROY ends the
 * binding through OnFinalMessage. The permanent map is shared between threads under a lock, while
 * temporary objects, hook and loop stack belong to one thread.
 */
#include "platform/afx/AfxWin.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/afx/AfxSeams.h"
#include "vrk/win/Trace.h"

namespace {

// Handles of windows that have an object. Locked: other threads look objects up.
std::mutex permanentMapLock;
// The map does not own the objects; Detach takes an entry out.
std::unordered_map<HWND, CWnd*> permanentMap;

// Objects FromHandle made for windows without one; per thread, freed at idle.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> temporaryMap;

// The object that takes the next window this thread creates.
thread_local CWnd* windowBeingCreated = nullptr;
thread_local HHOOK createHook = nullptr;

CWnd* mainWnd = nullptr;

// The windows whose modal loops run on this thread, innermost last.
thread_local std::vector<HWND> modalLoopWindows;
// When each began, and whether and when its window showed, beside it.
struct ModalLoopStart {
    DWORD began;
    bool shown;
    // Holds the time the loop began until the window has shown.
    DWORD shownAt;
};
// Entry i describes modalLoopWindows[i], so both vectors must grow and shrink together.
thread_local std::vector<ModalLoopStart> modalLoopStarts;

bool RunsModalLoop(HWND hWnd) {
    return std::find(modalLoopWindows.begin(), modalLoopWindows.end(), hWnd) !=
           modalLoopWindows.end();
}

// A handler threw: the message gets the answer the window's default procedure
// gives it, so the system (a WM_PAINT that must be validated, a dialog's
// WM_INITDIALOG) goes on as if nobody had handled it.
LRESULT AnswerAsTheDefaultProcedure(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept {
    try {
        // The handler may have unbound the window before it threw. The pointer is only compared
        // with the map here, and a window with no such binding gets the system's procedure.
        if (CWnd::FromHandlePermanent(hWnd) == pWnd)
            return pWnd->DefWindowProc(message, wParam, lParam);
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    } catch (...) {
        VRK_TRACE("AfxWndProc window %p message 0x%04x: the default procedure threw as well (%s)",
                  static_cast<void*>(hWnd), message, AfxDescribeCurrentException());
        return 0;
    }
}

LRESULT CALLBACK CreateHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && windowBeingCreated) {
        CWnd* pWnd = windowBeingCreated;
        // Cleared before anything else, so that windows created while this one is being created
        // are not given the same object. The null also tells AfxUnhookWindowCreate that the object
        // was taken.
        windowBeingCreated = nullptr;
        // The hook runs before the window's first message, so the object receives WM_NCCREATE and
        // WM_CREATE too.
        pWnd->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(createHook, code, wParam, lParam);
}

bool IsCtlColorMessage(UINT message) {
    // These messages are numbered consecutively, in the order of the CTLCOLOR_ codes, so
    // subtracting WM_CTLCOLORMSGBOX gives the code: WM_CTLCOLORSTATIC yields 6, CTLCOLOR_STATIC.
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

// The parent of a child window, the owner of a pop-up; never the desktop.
HWND ParentOrOwner(HWND hWnd) {
    HWND up = ::GetParent(hWnd);
    return up == ::GetDesktopWindow() ? nullptr : up;
}

}  // namespace

// Arms the hook for the next window this thread creates. AfxUnhookWindowCreate must follow on the
// same thread, since both the hook and the waiting object are thread-local.
void AfxHookWindowCreate(CWnd* pWnd) {
    windowBeingCreated = pWnd;
    if (!createHook)
        createHook = SetWindowsHookExW(WH_CBT, CreateHookProc, nullptr, GetCurrentThreadId());
}

bool AfxUnhookWindowCreate() {
    if (createHook) {
        UnhookWindowsHookEx(createHook);
        createHook = nullptr;
    }
    // Must be read before the reset below, which would make it true in any case.
    const bool taken = windowBeingCreated == nullptr;
    windowBeingCreated = nullptr;
    return taken;
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    // The application object's window comes first; mainWnd serves while there is no application
    // object or it has no main window.
    return app && app->m_pMainWnd ? app->m_pMainWnd : mainWnd;
}

void AfxSetMainWnd(CWnd* pMainWnd) {
    mainWnd = pMainWnd;
    if (CWinApp* app = AfxGetApp()) app->m_pMainWnd = pMainWnd;
}

void AfxDeleteTempMap() {
    // Ends the life of temporary objects FromHandle returned on this thread, so such a pointer
    // must not be kept past this call. Their windows stay, because the destructor leaves temporary
    // objects' windows alone.
    temporaryMap.clear();
}

CWnd::~CWnd() {
    if (m_hWnd && !m_bTemporary) {
        // The derived part of the object is already gone, so messages sent during this destruction
        // no longer reach a derived class's overrides.
        if (::IsWindow(m_hWnd)) DestroyWindow();
        // Needed when the window had already vanished or could not be destroyed; otherwise
        // DestroyWindow has cleared m_hWnd.
        if (m_hWnd) Detach();
    }
}

CWnd* CWnd::GetDesktopWindow() {
    // Lives as long as the process, like the desktop.
    static CWnd* const desktop = [] {
        auto* wnd = new CWnd;
        wnd->m_hWnd = ::GetDesktopWindow();
        wnd->m_bTemporary = true;
        return wnd;
    }();
    return desktop;
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd) return nullptr;
    // The lock covers the lookup only and does not prolong the life of the object returned.
    std::lock_guard<std::mutex> lock(permanentMapLock);
    const auto found = permanentMap.find(hWnd);
    return found == permanentMap.end() ? nullptr : found->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(hWnd)) return permanent;
    // The first request creates an empty slot that is filled below; later ones on this thread get
    // the same object until AfxDeleteTempMap.
    auto& temporary = temporaryMap[hWnd];
    if (!temporary) {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd = hWnd;
        temporary->m_bTemporary = true;
    }
    return temporary.get();
}

bool CWnd::AttachHandle(HWND hWnd, bool bTemporary) {
    if (!hWnd || m_hWnd) return false;
    {
        std::lock_guard<std::mutex> lock(permanentMapLock);
        // A window has at most one permanent object. The member is set only after this succeeds,
        // so a refused object stays unattached and can be used again.
        if (!permanentMap.emplace(hWnd, this).second) return false;
    }
    m_hWnd = hWnd;
    m_bTemporary = bTemporary;
    return true;
}

BOOL CWnd::Attach(HWND hWnd) {
    return AttachHandle(hWnd, false);
}

HWND CWnd::Detach() {
    // Kept in a local because UnsubclassWindow below calls Detach again: that inner call removes
    // the entry and clears m_hWnd, and this one still returns the handle.
    HWND hWnd = m_hWnd;
    if (!hWnd) return nullptr;
    // A detached window must not keep routing messages to an object that no
    // longer knows it.
    if (m_pfnSuper) UnsubclassWindow();
    {
        std::lock_guard<std::mutex> lock(permanentMapLock);
        const auto found = permanentMap.find(hWnd);
        // The entry is removed only if it is this object's own, since another object may be
        // registered for the handle.
        if (found != permanentMap.end() && found->second == this) permanentMap.erase(found);
    }
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // The object must be in the map before the procedure changes, or AfxWndProc would not find it
    // for the first messages.
    if (!Attach(hWnd)) return FALSE;
    // SetWindowLongPtrW returns 0 both on failure and for a previous value of 0; only an error
    // code cleared beforehand tells them apart.
    SetLastError(0);
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!previous && GetLastError() != 0) {
        Detach();
        return FALSE;
    }
    // A non-null m_pfnSuper also marks the window as routed, which Detach and DestroyWindow rely
    // on.
    m_pfnSuper = previous ? previous : ::DefWindowProcW;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (!pParent || !pParent->m_hWnd) return FALSE;
    HWND control = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd || !m_pfnSuper) return nullptr;
    SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    // Must be null before Detach, which would otherwise call back here without end.
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT_PTR nID) {
    if (m_hWnd) return FALSE;
    AfxHookWindowCreate(this);
    HWND hWnd = CreateWindowExW(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left,
                                rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                pParentWnd ? pParentWnd->m_hWnd : nullptr,
                                reinterpret_cast<HMENU>(nID), AfxGetInstanceHandle(), nullptr);
    AfxUnhookWindowCreate();
    // Success needs both the window and its binding: a window that the hook did not give to this
    // object counts as a failure.
    return hWnd && m_hWnd == hWnd;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    HWND hWnd = m_hWnd;
    // A routed window lets go of its object in WM_NCDESTROY, which may delete
    // the object; only a merely attached one is detached here.
    const bool routed = m_pfnSuper != nullptr;
    const BOOL destroyed = ::DestroyWindow(hWnd);
    // The order of the tests matters: after a routed window is destroyed this object may be
    // deleted, and the local flag then keeps m_hWnd from being read.
    if (!routed && m_hWnd == hWnd) Detach();
    return destroyed;
}

void CWnd::OnFinalMessage() {
    if (m_pfnSuper) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        m_pfnSuper = nullptr;
    }
    Detach();
    // Comes last because an override may delete the object; no member may be used after it.
    PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    // Reached when the window's object has let go of it while messages still arrive here.
    if (!pWnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);

    // While the framework's wait cursor is up every window keeps showing it.
    if (message == WM_SETCURSOR) {
        CWinApp* app = AfxGetApp();
        if (app && app->GetUiThreadId() == GetCurrentThreadId() && app->IsWaitCursorShown()) {
            app->RestoreWaitCursor();
            return TRUE;
        }
    }

    const MSG current{hWnd, message, wParam, lParam, 0, {0, 0}};
    // A handler can cause another message to the same window, which re-enters this function. Each
    // level puts the outer message back, so Default() in the outer handler still answers its own
    // message.
    const MSG* outer = pWnd->m_pCurrentMsg;
    pWnd->m_pCurrentMsg = &current;
    LRESULT result = 0;
    try {
        result = pWnd->WindowProc(message, wParam, lParam);
    } catch (...) {
        // Unwinding through the system's dispatcher is undefined (on x64 it may
        // be swallowed there and leave the program running half-done).
        VRK_TRACE("AfxWndProc window %p message 0x%04x wParam 0x%llx: an exception swallowed (%s)",
                  static_cast<void*>(hWnd), message, static_cast<unsigned long long>(wParam),
                  AfxDescribeCurrentException());
        pWnd->m_pCurrentMsg = outer;
        result = AnswerAsTheDefaultProcedure(pWnd, hWnd, message, wParam, lParam);
    }
    pWnd->m_pCurrentMsg = outer;
    // The map is asked again because a handler may have detached the window already.
    // OnFinalMessage may delete the object, so only the local result is used afterwards.
    if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == pWnd) pWnd->OnFinalMessage();
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // On FALSE the result is dropped, even if OnWndMsg has written to it, and the default
    // procedure's answer counts.
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The previous procedure must go through CallWindowProcW, since the value may be a special
    // handle rather than a plain function address.
    if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Repeats the current message with its original parameters, so changes a handler made to its own
// arguments do not reach the default procedure. Outside a message there is nothing to repeat and
// the answer is 0.
LRESULT CWnd::Default() {
    if (!m_pCurrentMsg) return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CWnd::OnMessage(UINT message, MessageHandler handler) {
    // There is one handler per message; a later registration replaces the earlier one.
    m_messageHandlers[message] = std::move(handler);
}

void CWnd::OnControlNotify(UINT nID, UINT nCode, std::function<void()> handler) {
    // For a menu or accelerator command nCode must be 0, the code OnCommand looks up for both.
    m_commandHandlers[{nID, nCode}] = std::move(handler);
}

void CWnd::OnNotifyCode(UINT nID, UINT nCode, std::function<LRESULT(NMHDR*)> handler) {
    m_notifyHandlers[{nID, nCode}] = std::move(handler);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // A registered handler claims the message entirely: neither the child's object nor the methods
    // below see it, and the default procedure runs only if the handler calls Default().
    const auto handler = m_messageHandlers.find(message);
    if (handler != m_messageHandlers.end()) {
        // A copy: the handler may register handlers itself.
        const MessageHandler call = handler->second;
        *pResult = call(wParam, lParam);
        return TRUE;
    }
    if (IsCtlColorMessage(message)) {
        HWND control = reinterpret_cast<HWND>(lParam);
        // A dialog is asked for its own background with its own handle in lParam; without the
        // first test it would be treated as its own child.
        if (control != m_hWnd && ReflectToChild(control, message, wParam, lParam, pResult))
            return TRUE;
        HBRUSH brush =
            OnCtlColor(reinterpret_cast<HDC>(wParam), control, message - WM_CTLCOLORMSGBOX);
        // No brush means nobody chose a colour, so the default procedure supplies one.
        if (!brush) return FALSE;
        *pResult = reinterpret_cast<LRESULT>(brush);
        return TRUE;
    }
    switch (message) {
        case WM_COMMAND:
            *pResult = 0;
            return OnCommand(wParam, lParam);
        case WM_NOTIFY:
            return OnNotify(wParam, lParam, pResult);
        case WM_DRAWITEM: {
            auto* draw = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
            *pResult = TRUE;
            // For a menu item hwndItem holds a menu handle, not a window, so there is no child to
            // ask.
            if (draw->CtlType != ODT_MENU &&
                ReflectToChild(draw->hwndItem, message, wParam, lParam, pResult))
                return TRUE;
            return OnDrawItem(static_cast<int>(wParam), draw);
        }
        case WM_MEASUREITEM: {
            auto* measure = reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam);
            *pResult = TRUE;
            // This message names the control only by its id, so the child window has to be looked
            // up first.
            if (measure->CtlType != ODT_MENU &&
                ReflectToChild(::GetDlgItem(m_hWnd, static_cast<int>(measure->CtlID)), message,
                               wParam, lParam, pResult))
                return TRUE;
            return OnMeasureItem(static_cast<int>(wParam), measure);
        }
        // The base methods called from here down run Default() themselves, so TRUE is right
        // whether or not an override does. The default procedure's return value is dropped and the
        // answer stays the 0 set by WindowProc.
        case WM_TIMER:
            OnTimer(wParam);
            return TRUE;
        case WM_SHOWWINDOW:
            OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_DESTROY:
            OnDestroy();
            return TRUE;
        case WM_SIZE:
            OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CWnd::ReflectToChild(HWND hChild, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT* pResult) {
    // Only a child with a permanent object can answer; for others the parent goes on with its own
    // handling.
    CWnd* child = FromHandlePermanent(hChild);
    return child ? child->OnChildNotify(message, wParam, lParam, pResult) : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A click on button 5 looks up {5, BN_CLICKED}, and BN_CLICKED is 0. An accelerator for 5
    // arrives with code 1 and no control and looks up {5, 0}, so one registration serves both.
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control) {
        LRESULT ignored = 0;
        if (ReflectToChild(control, WM_COMMAND, wParam, lParam, &ignored)) return TRUE;
    }
    // Menus send code 0 and accelerators code 1: both are the command itself.
    const auto handler = m_commandHandlers.find({id, control ? code : 0u});
    if (handler == m_commandHandlers.end()) return FALSE;
    // Copied so that a handler which replaces its own entry does not destroy the function it is
    // running in.
    const auto call = handler->second;
    call();
    return TRUE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (ReflectToChild(header->hwndFrom, WM_NOTIFY, 0, lParam, pResult)) return TRUE;
    // Common control codes are negative numbers kept as UINT: NM_CLICK, -2, is looked up as
    // 0xFFFFFFFE.
    const auto handler =
        m_notifyHandlers.find({static_cast<UINT>(header->idFrom), static_cast<UINT>(header->code)});
    if (handler == m_notifyHandlers.end()) return FALSE;
    const auto call = handler->second;
    *pResult = call(header);
    return TRUE;
}

HBRUSH CWnd::OnCtlColor(HDC, HWND, UINT) {
    return nullptr;
}

BOOL CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) {
    return FALSE;
}

BOOL CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT) {
    return FALSE;
}

// Runs in the child's object for a message its parent received. FALSE hands the message back to
// the parent, whose own handling follows, so a control class can claim some notifications and
// leave the rest.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (IsCtlColorMessage(message)) {
        HBRUSH brush = CtlColor(reinterpret_cast<HDC>(wParam), message - WM_CTLCOLORMSGBOX);
        if (!brush) return FALSE;
        *pResult = reinterpret_cast<LRESULT>(brush);
        return TRUE;
    }
    switch (message) {
        case WM_DRAWITEM:
            *pResult = TRUE;
            return DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        case WM_MEASUREITEM:
            *pResult = TRUE;
            return MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        case WM_COMMAND:
            *pResult = 0;
            return OnReflectedCommand(HIWORD(wParam));
        case WM_NOTIFY:
            return OnReflectedNotify(reinterpret_cast<NMHDR*>(lParam), pResult);
        default:
            return FALSE;
    }
}

HBRUSH CWnd::CtlColor(HDC, UINT) {
    return nullptr;
}

BOOL CWnd::DrawItem(LPDRAWITEMSTRUCT) {
    return FALSE;
}

BOOL CWnd::MeasureItem(LPMEASUREITEMSTRUCT) {
    return FALSE;
}

BOOL CWnd::OnReflectedCommand(UINT) {
    return FALSE;
}

BOOL CWnd::OnReflectedNotify(NMHDR*, LRESULT*) {
    return FALSE;
}

void CWnd::OnTimer(UINT_PTR) {
    Default();
}

void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}

void CWnd::OnClose() {
    Default();
}

void CWnd::OnDestroy() {
    Default();
}

void CWnd::OnSize(UINT, int, int) {
    Default();
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep,
                                    BOOL bOnlyPerm) const {
    for (HWND child = ::GetTopWindow(m_hWnd); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // bOnlyPerm limits who receives the message, not the descent: children of a window without
        // an object are still visited.
        if (!bOnlyPerm || FromHandlePermanent(child))
            ::SendMessageW(child, message, wParam, lParam);
        if (bDeep && ::GetTopWindow(child)) {
            // A borrowed object just for the recursion; the temporary flag keeps its destructor
            // from destroying the child window.
            CWnd descendant;
            descendant.m_hWnd = child;
            descendant.m_bTemporary = true;
            descendant.SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
        }
    }
}

// Climbs through owners as well as parents, so a control in an owned dialog leads to the dialog's
// owner. The result may be a temporary object.
CWnd* CWnd::GetTopLevelParent() const {
    HWND top = m_hWnd;
    while (HWND up = ParentOrOwner(top)) top = up;
    return FromHandle(top);
}

void CWnd::GetWindowText(CString& rString) const {
    rString = GetWindowText();
}

CString CWnd::GetWindowText() const {
    const int length = ::GetWindowTextLengthW(m_hWnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_hWnd, text.data(), length + 1);
    // The reported length may exceed the real one, so the text is cut to what was copied, which
    // also drops the terminator's place.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return CString(text);
}

CString CWnd::GetDlgItemText(int nID) const {
    HWND item = ::GetDlgItem(m_hWnd, nID);
    if (!item) return CString();
    CWnd control;
    control.m_hWnd = item;
    control.m_bTemporary = true;
    return control.GetWindowText();
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = GetStyle();
    // Removal comes first, so a bit named in both masks ends up set: style 6, remove 2, add 1
    // gives 5.
    const DWORD changed = (style & ~dwRemove) | dwAdd;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    // Frame changes show only after a SetWindowPos with SWP_FRAMECHANGED, which the caller passes
    // in nFlags.
    if (nFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = GetExStyle();
    const DWORD changed = (style & ~dwRemove) | dwAdd;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(changed));
    if (nFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

// The rectangle is converted as two points; with a count of 2 the system also keeps left and right
// in order for a mirrored window.
void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    HWND around = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    RECT area{};
    if (around && ::IsWindowVisible(around)) {
        ::GetWindowRect(around, &area);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    RECT own{};
    ::GetWindowRect(m_hWnd, &own);
    // With an area from 100 to 900 and a width of 300, the left edge becomes (100 + 900 - 300) / 2
    // = 350, leaving 250 on each side.
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    ::SetWindowPos(m_hWnd, nullptr, (area.left + area.right - width) / 2,
                   (area.top + area.bottom - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType) {
    return AfxCallMessageBox(m_hWnd, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}

LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    // One class per combination, named after it, registered once per process.
    static std::mutex lock;
    static std::unordered_map<std::wstring, std::unique_ptr<std::wstring>> names;
    wchar_t name[96];
    swprintf(name, std::size(name), L"Afx:%x:%p:%p:%p", nClassStyle, static_cast<void*>(hCursor),
             static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    std::lock_guard<std::mutex> guard(lock);
    auto& stored = names[name];
    if (!stored) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = nClassStyle;
        // The class itself does nothing special; an object takes over when the hook subclasses the
        // window, and this procedure becomes its m_pfnSuper.
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hCursor = hCursor;
        wc.hbrBackground = hbrBackground;
        wc.hIcon = hIcon;
        wc.lpszClassName = name;
        // An existing class of this name has the same style and handles, as the name spells them
        // out, so it is used as it is.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            names.erase(name);
            return nullptr;
        }
        // The text is held by pointer in a static map, so the name returned stays valid when the
        // map grows.
        stored = std::make_unique<std::wstring>(name);
    }
    return stored->c_str();
}

BOOL AfxPreTranslateMessage(MSG* pMsg) {
    if (CWinApp* app = AfxGetApp(); app && app->PreTranslateMessage(pMsg)) return TRUE;
    // A message posted to the thread has no window and so no chain to climb.
    if (!pMsg->hwnd) return FALSE;
    CWnd* main = AfxGetMainWnd();
    HWND mainHandle = main ? main->m_hWnd : nullptr;
    for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ParentOrOwner(hWnd)) {
        if (CWnd* pWnd = CWnd::FromHandlePermanent(hWnd); pWnd && pWnd->PreTranslateMessage(pMsg))
            return TRUE;
        // Checked after the window itself had its turn. Stopping at a modal loop's window keeps
        // keys typed in a dialog from triggering the accelerators of the windows that own it.
        if (hWnd == mainHandle || RunsModalLoop(hWnd)) return FALSE;
    }
    // The target's chain never met the main window (a window of its own, or
    // owned by the desktop): the main window's accelerators still apply.
    return mainHandle ? main->PreTranslateMessage(pMsg) : FALSE;
}

const char* AfxDescribeCurrentException() noexcept {
    try {
        // Rethrows the exception being handled to find its type, so this may be called only from
        // within a catch block; with no current exception the program would end.
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

AfxModalLoopScope::AfxModalLoopScope(HWND hWnd) : m_hWnd(hWnd) {
    modalLoopWindows.push_back(hWnd);
    // The system shows its box itself, as its loop begins.
    const DWORD now = ::GetTickCount();
    modalLoopStarts.push_back(ModalLoopStart{now, hWnd == nullptr, now});
}

bool AfxRunsModalLoop(HWND hWnd) {
    return RunsModalLoop(hWnd);
}

bool AfxModalLoopRunsAbove(HWND hWnd) {
    // With loops {A, B}, B innermost, the answer is true for A and false for B, and false for a
    // window that runs no loop.
    const auto found = std::find(modalLoopWindows.rbegin(), modalLoopWindows.rend(), hWnd);
    return found != modalLoopWindows.rend() && found != modalLoopWindows.rbegin();
}

std::vector<AfxModalLoop> AfxModalLoops() {
    std::vector<AfxModalLoop> loops;
    for (size_t i = 0; i < modalLoopWindows.size(); ++i)
        loops.push_back(AfxModalLoop{modalLoopWindows[i], modalLoopStarts[i].began,
                                     modalLoopStarts[i].shown, modalLoopStarts[i].shownAt});
    return loops;
}

void AfxModalLoopShown(HWND hWnd) {
    const auto found = std::find(modalLoopWindows.rbegin(), modalLoopWindows.rend(), hWnd);
    // Null is refused because a system loop counts as shown from its start.
    if (!hWnd || found == modalLoopWindows.rend()) return;
    // A reverse iterator's base lies one element further on, hence the step: in {A, B, C} with B
    // found, next(found).base() points at B and gives index 1.
    ModalLoopStart& start = modalLoopStarts[std::next(found).base() - modalLoopWindows.begin()];
    start.shown = true;
    start.shownAt = ::GetTickCount();
}

HWND AfxBoxBeneathInnermostLoop(const MSG& msg) {
    // Only keyboard messages aimed at a window are considered; null tells the caller that no box
    // claims the key.
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !msg.hwnd) return nullptr;
    if (modalLoopWindows.empty()) return nullptr;
    const HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    if (!root || root == modalLoopWindows.back() || !::IsWindowVisible(root) ||
        !::IsWindowEnabled(root) ||
        ::GetWindowThreadProcessId(root, nullptr) != ::GetCurrentThreadId())
        return nullptr;
    wchar_t className[16] = {};
    ::GetClassNameW(root, className, 16);
    if (std::wstring_view(className) != L"#32770") return nullptr;
    // A framework dialog keeps its keys only while its own loop runs; a dialog of the
    // system's (no object of ours) while a loop of the system's runs beneath.
    const auto beneath = std::prev(modalLoopWindows.end());
    if (CWnd::FromHandlePermanent(root))
        return std::find(modalLoopWindows.begin(), beneath, root) != beneath ? root : nullptr;
    return std::find(modalLoopWindows.begin(), beneath, nullptr) != beneath ? root : nullptr;
}

HWND AfxInnermostModalLoop() {
    // Null has two meanings: no loop runs, or the innermost one is the system's.
    return modalLoopWindows.empty() ? nullptr : modalLoopWindows.back();
}

AfxModalLoopScope::~AfxModalLoopScope() {
    // Removes the innermost entry for this handle rather than the last one, so scopes that end out
    // of order still take out their own window.
    const auto found = std::find(modalLoopWindows.rbegin(), modalLoopWindows.rend(), m_hWnd);
    if (found == modalLoopWindows.rend()) return;
    const auto at = std::next(found).base();
    // The index is computed before the window's entry is erased, which makes the iterator invalid.
    modalLoopStarts.erase(modalLoopStarts.begin() + (at - modalLoopWindows.begin()));
    modalLoopWindows.erase(at);
}
