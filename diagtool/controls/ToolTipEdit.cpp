/*
 * Gives the edit a tool tip window of its own, with the client area as its single tool. The tool
 * is registered with a callback in place of a text, so the tip asks for its text by WM_NOTIFY.
 * OnNeedToolTipText then lets OnToolHitTest measure the current text and answers with that text or
 * an empty one. EnableToolTips has to run first; until then the size and notify handlers only pass
 * their messages on.
 */
#include "controls/ToolTipEdit.h"

#include <algorithm>

CToolTipEdit::CToolTipEdit() {
    OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->hwndFrom == m_toolTip &&
            (header->code == TTN_NEEDTEXTW || header->code == TTN_NEEDTEXTA))
            return OnNeedToolTipText(header);
        return Default();
    });
    OnMessage(WM_SIZE, [this](WPARAM, LPARAM) {
        if (m_toolTip) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            // The tip finds its tool by window and id together, so both must match what
            // EnableToolTips registered.
            tool.hwnd = m_hWnd;
            tool.uId = static_cast<UINT_PTR>(GetDlgCtrlID());
            GetClientRect(&tool.rect);
            ::SendMessageW(m_toolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
        return Default();
    });
}

CToolTipEdit::~CToolTipEdit() = default;

void CToolTipEdit::EnableToolTips() {
    if (m_toolTip || !GetSafeHwnd()) return;
    m_toolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  m_hWnd, nullptr, AfxGetInstanceHandle(), nullptr);
    if (!m_toolTip) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // Lets the tip watch the edit's mouse messages itself, so nobody has to relay them.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = static_cast<UINT_PTR>(GetDlgCtrlID());
    GetClientRect(&tool.rect);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    if (!::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
        ::DestroyWindow(m_toolTip);
        // Cleared so that a later call can try again.
        m_toolTip = nullptr;
    }
}

INT_PTR CToolTipEdit::OnToolHitTest(POINT, TOOLINFOW* pTI) const {
    const CString text = GetWindowText();
    CClientDC dc(const_cast<CToolTipEdit*>(this));
    // Measured in the control's own font; the old one goes back before the device context is
    // released.
    const HGDIOBJ oldFont = ::SelectObject(dc.GetSafeHdc(), GetFont());
    SIZE extent{};
    TEXTMETRICW metrics{};
    const bool measured = ::GetTextExtentPoint32W(dc.GetSafeHdc(), text,
                                                  static_cast<int>(text.GetLength()), &extent) &&
                          ::GetTextMetricsW(dc.GetSafeHdc(), &metrics);
    ::SelectObject(dc.GetSafeHdc(), oldFont);
    // A failed measurement counts as a text that fits.
    if (!measured) return -1;
    CRect client;
    GetClientRect(&client);
    // One average character is kept as a margin. In a client 200 wide with an average of 6, a text
    // of 194 fits and one of 195 does not.
    if (extent.cx + metrics.tmAveCharWidth <= client.Width()) return -1;
    const auto id = static_cast<INT_PTR>(GetDlgCtrlID());
    if (pTI) {
        pTI->hwnd = m_hWnd;
        pTI->uFlags = 0;
        pTI->uId = static_cast<UINT_PTR>(id);
        pTI->rect = client;
        pTI->lpszText = LPSTR_TEXTCALLBACKW;
    }
    return id;
}

LRESULT CToolTipEdit::OnNeedToolTipText(NMHDR* header) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    // A text that fits shows no tip: the tip's text stays empty.
    const bool tip = OnToolHitTest(cursor, nullptr) != -1;
    const CString text = tip ? GetWindowText() : CString();
    // At most 259 characters, which leaves room for the terminator.
    const size_t length = std::min<size_t>(text.str().size(), m_tipWide.size() - 1);
    if (header->code == TTN_NEEDTEXTW) {
        std::copy_n(text.str().data(), length, m_tipWide.data());
        m_tipWide[length] = L'\0';
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        info->lpszText = m_tipWide.data();
    } else {
        const int bytes = ::WideCharToMultiByte(
            CP_ACP, 0, text.str().data(), static_cast<int>(length), m_tipAnsi.data(),
            static_cast<int>(m_tipAnsi.size() - 1), nullptr, nullptr);
        // The conversion is given an explicit length and writes no terminator. If it fails it
        // returns 0, and the tip is empty.
        m_tipAnsi[static_cast<size_t>(std::max(bytes, 0))] = '\0';
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
        info->lpszText = m_tipAnsi.data();
    }
    return 1;
}

void CToolTipEdit::OnDestroy() {
    if (m_toolTip) ::DestroyWindow(m_toolTip);
    m_toolTip = nullptr;
    CEdit::OnDestroy();
}
