#include "platform/afx/AfxDialog.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/afx/AfxSeams.h"

namespace {

// The button whose press a framework loop of this thread is dispatching now: a loop
// that begins meanwhile runs inside the button's own press handling.
thread_local HWND buttonPressInDispatch = nullptr;

bool IsButtonPress(const MSG& msg) {
    if (msg.message != WM_LBUTTONDOWN && msg.message != WM_LBUTTONDBLCLK) return false;
    wchar_t className[16] = {};
    return msg.hwnd && ::GetClassNameW(msg.hwnd, className, 16) > 0 &&
           _wcsicmp(className, L"Button") == 0;
}

// Marks the button for the loops that begin while its press is dispatched.
class ButtonPressDispatch {
  public:
    explicit ButtonPressDispatch(const MSG& msg) : m_outer(buttonPressInDispatch) {
        if (IsButtonPress(msg)) buttonPressInDispatch = msg.hwnd;
    }
    ~ButtonPressDispatch() { buttonPressInDispatch = m_outer; }
    ButtonPressDispatch(const ButtonPressDispatch&) = delete;
    ButtonPressDispatch& operator=(const ButtonPressDispatch&) = delete;

  private:
    HWND m_outer;
};

// A button marks itself pressed only once its press has taken the focus, and
// ends the press on its release. A modal loop that begins while the focus moves (a
// wait opened by the close-up of the list that loses it) would hand the release to
// a button not yet pressed: it ignores it, the click is lost, and a button that
// holds the capture keeps the mouse for good. Such a loop keeps the release,
// wherever the mouse was let go (a wait may hold the capture), and posts it back to
// the button when it is over, so the press ends as the click, or the release
// elsewhere, that it was.
class HeldButtonRelease {
  public:
    HeldButtonRelease()
        : m_button((::GetKeyState(VK_LBUTTON) & 0x8000) ? buttonPressInDispatch : nullptr) {}
    ~HeldButtonRelease() {
        if (m_held && ::IsWindow(m_button)) ::PostMessageW(m_button, WM_LBUTTONUP, m_keys, m_at);
    }
    HeldButtonRelease(const HeldButtonRelease&) = delete;
    HeldButtonRelease& operator=(const HeldButtonRelease&) = delete;

    // Whether msg is the press's release, now kept.
    bool Hold(const MSG& msg) {
        if (!m_button || m_held || msg.message != WM_LBUTTONUP || !msg.hwnd) return false;
        // Signed: a release left of or above the window is still outside it.
        POINT at{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
        ::MapWindowPoints(msg.hwnd, m_button, &at, 1);
        m_keys = msg.wParam;
        m_at = MAKELPARAM(at.x, at.y);
        m_held = true;
        return true;
    }

  private:
    // Null when the loop began outside a press, or after its release had come.
    HWND m_button;
    WPARAM m_keys = 0;
    LPARAM m_at = 0;
    bool m_held = false;
};

}  // namespace

INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}

CDialog::~CDialog() = default;

HWND CDialog::CreateFromTemplate(HWND hWndParent, bool bHidden) {
    HINSTANCE resources = AfxGetResourceHandle();
    HRSRC found = FindResourceW(resources, MAKEINTRESOURCEW(m_nIDTemplate), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(resources, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(resources, found) : 0;
    if (!data || size < sizeof(DLGTEMPLATE)) return nullptr;

    // A copy, DWORD-aligned as the dialog manager wants it, in which a modal
    // dialog's style loses WS_VISIBLE so that it shows only when its loop idles.
    std::vector<DWORD> copy((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    std::memcpy(copy.data(), data, size);
    if (bHidden) {
        auto* bytes = reinterpret_cast<BYTE*>(copy.data());
        const bool extended = reinterpret_cast<const WORD*>(bytes)[1] == 0xFFFF;
        // DLGTEMPLATEEX: version, signature, help id, extended style, then style.
        auto* style = reinterpret_cast<DWORD*>(bytes + (extended ? 12 : 0));
        *style &= ~static_cast<DWORD>(WS_VISIBLE);
    }

    // Controls are created for the program's module, where its window classes
    // are registered, whichever module the template came from.
    AfxHookWindowCreate(this);
    HWND hWnd = CreateDialogIndirectParamW(AfxGetInstanceHandle(),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                           hWndParent, AfxDlgProc, 0);
    AfxUnhookWindowCreate();
    if (hWnd && hWnd != m_hWnd) {
        // The window never reached this object (no creation hook): no one would
        // route or destroy it.
        ::DestroyWindow(hWnd);
        return nullptr;
    }
    return hWnd;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    if (m_hWnd) return FALSE;
    m_nIDTemplate = nIDTemplate;
    if (pParentWnd) m_pParentWnd = pParentWnd;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!m_pParentWnd) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this) parent = main->m_hWnd;
    }
    if (parent == ::GetDesktopWindow()) parent = nullptr;
    return CreateFromTemplate(parent, false) != nullptr;
}

INT_PTR CDialog::DoModal() {
    // The window exists: this object's modal loop is already running (or it is
    // a modeless dialog); a second loop would end the first one's window.
    if (m_hWnd) return -1;

    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this) owner = main->m_hWnd;
    }
    const bool ownedByDesktop = !owner || owner == ::GetDesktopWindow();
    if (!ownedByDesktop) owner = ::GetAncestor(owner, GA_ROOT);

    // Set before the window exists, so that an EndDialog in OnInitDialog ends
    // the loop before it begins.
    m_nModalResult = -1;
    m_bInModalLoop = true;
    if (!CreateFromTemplate(ownedByDesktop ? nullptr : owner, true)) {
        m_bInModalLoop = false;
        return -1;
    }
    m_hWndModalOwner = ownedByDesktop ? nullptr : owner;
    m_bOwnerDisabled = false;
    if (m_hWndModalOwner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        m_bOwnerDisabled = true;
    }

    const int result = RunModalLoop();
    m_bInModalLoop = false;

    LeaveScreen();
    m_hWndModalOwner = nullptr;
    if (m_hWnd) DestroyWindow();
    return result;
}

void CDialog::LeaveScreen() {
    // The owner first, so that activation goes back to it and not elsewhere.
    if (m_bOwnerDisabled) {
        m_bOwnerDisabled = false;
        ::EnableWindow(m_hWndModalOwner, TRUE);
    }
    if (!m_hWnd) return;
    if (m_hWndModalOwner && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(m_hWndModalOwner);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
}

int CDialog::RunModalLoop() {
    HWND self = m_hWnd;
    const AfxModalLoopScope loop(self);
    HeldButtonRelease pressRelease;
    bool showPending = !(GetStyle() & WS_VISIBLE);
    MSG msg{};
    while (m_bInModalLoop && ::IsWindow(self)) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // The queue is idle.
            if (showPending) {
                showPending = false;
                ShowWindow(m_nModalShowCommand);
                UpdateWindow();
                AfxModalLoopShown(self);
                continue;
            }
            AfxDeleteTempMap();
        }
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The program is quitting: the loops below this one must see it too.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            m_nModalResult = -1;
            break;
        }
        if (got == -1) {
            m_nModalResult = -1;
            break;
        }
        if (pressRelease.Hold(msg)) continue;
        if (AfxPreTranslateMessage(&msg)) continue;
        // IsDialogMessage dispatches the messages of the dialog's controls itself.
        const ButtonPressDispatch press(msg);
        // A key for a box this loop runs above goes to the box's dialog manager, as the
        // box's own loop would give it.
        const HWND box = AfxBoxBeneathInnermostLoop(msg);
        const HWND keysDialog = box && box != self ? box : self;
        if (::IsWindow(keysDialog) && ::IsDialogMessageW(keysDialog, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    if (m_bInModalLoop) {
        m_bInModalLoop = false;
        // Wakes the loop should it be waiting for a message.
        if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
        // Answered, the box leaves the screen now, as Windows' own dialogs do: its loop
        // returns only once every loop begun above it has (a wait begun beneath it), and
        // the technician must not see it stay until then.
        if (m_hWnd && ::IsWindowVisible(m_hWnd)) LeaveScreen();
    } else if (m_hWnd) {
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange(this, bSaveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::LoadAccelTable(UINT nID) {
    m_hAccelTable = ::LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nID));
    return m_hAccelTable != nullptr;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    return m_hAccelTable && m_hWnd && ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, pMsg);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    const UINT code = HIWORD(wParam);
    if (code != BN_CLICKED && code != 1) return FALSE;
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    if (!control) throw CUserException{};
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND control = PrepareCtrl(nIDC);
    m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw CUserException{};
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd) return;
    HWND control = pDX->PrepareCtrl(nIDC);
    if (!rControl.SubclassWindow(control)) pDX->Fail();
}

namespace {

CString ControlText(HWND control) {
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return CString(text);
}

[[noreturn]] void FailNotAWholeNumber(CDataExchange* pDX) {
    CString prompt;
    if (!prompt.LoadString(AFX_IDP_PARSE_INT)) prompt = L"Please enter an integer.";
    AfxMessageBox(prompt, MB_ICONEXCLAMATION);
    pDX->Fail();
}

template <typename Number>
void ExchangeWholeNumber(CDataExchange* pDX, int nIDC, Number& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (!pDX->m_bSaveAndValidate) {
        ::SetWindowTextW(control, std::to_wstring(value).c_str());
        return;
    }
    CString text = ControlText(control);
    text.Trim();
    const wchar_t* begin = text;
    wchar_t* end = nullptr;
    errno = 0;
    bool valid = text.GetLength() > 0;
    if constexpr (std::is_signed_v<Number>) {
        const long long parsed = std::wcstoll(begin, &end, 10);
        valid = valid && errno == 0 && *end == L'\0' &&
                parsed >= std::numeric_limits<Number>::min() &&
                parsed <= std::numeric_limits<Number>::max();
        if (valid) value = static_cast<Number>(parsed);
    } else {
        // wcstoull would take "-1" as the largest number.
        const unsigned long long parsed = std::wcstoull(begin, &end, 10);
        valid = valid && begin[0] != L'-' && errno == 0 && *end == L'\0' &&
                parsed <= std::numeric_limits<Number>::max();
        if (valid) value = static_cast<Number>(parsed);
    }
    if (!valid) FailNotAWholeNumber(pDX);
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = ControlText(control);
    else
        ::SetWindowTextW(control, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    ExchangeWholeNumber(pDX, nIDC, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
    ExchangeWholeNumber(pDX, nIDC, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, long& value) {
    ExchangeWholeNumber(pDX, nIDC, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, DWORD& value) {
    ExchangeWholeNumber(pDX, nIDC, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, short& value) {
    ExchangeWholeNumber(pDX, nIDC, value);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}
