/*
 * Draws a pop-up over a grid cell and passes the mouse through it to the grid. Show stores the
 * parent, font and hover rectangle, creates the window on first use, then sizes it to the text.
 * Painting reads the window text and the stored font. Mouse moves and clicks go to ForwardMouse,
 * which may hide the tip before it reposts the message to the parent.
 */
#include "platform/gridctrl/TitleTip.h"

#include <algorithm>

#include "vrk/win/Owners.h"

CTitleTip::CTitleTip() {
    OnMessage(WM_PAINT, [this](WPARAM, LPARAM) {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(client);
        CBrush back(GetSysColor(COLOR_INFOBK));
        dc.FillRect(client, back);
        CSelectObjectScope font(dc, m_hFont ? m_hFont : GetStockObject(DEFAULT_GUI_FONT));
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(GetSysColor(COLOR_INFOTEXT));
        const CString text = GetWindowText();
        client.DeflateRect(2, 0);
        dc.DrawText(text, text.GetLength(), client, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        return LRESULT{0};
    });
    // Refusing activation keeps the focus where it was, while the click itself still arrives and
    // can be forwarded.
    OnMessage(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) { return LRESULT{MA_NOACTIVATE}; });
    for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                         WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN}) {
        OnMessage(message, [this, message](WPARAM wParam, LPARAM lParam) {
            ForwardMouse(message, wParam, lParam);
            return LRESULT{0};
        });
    }
}

void CTitleTip::Show(CWnd* pParent, const RECT& cellRect, const RECT& hoverRect, LPCWSTR text,
                     HFONT hFont) {
    m_hParent = pParent->m_hWnd;
    // Only the handle is kept and later paints select it, so the font must live as long as the tip
    // can be painted.
    m_hFont = hFont;
    m_hoverRect = hoverRect;
    if (!m_hWnd) {
        const LPCWSTR cls = AfxRegisterWndClass(CS_SAVEBITS, LoadCursorW(nullptr, IDC_ARROW));
        if (!CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, cls, L"", WS_POPUP | WS_BORDER,
                      CRect(0, 0, 0, 0), pParent, 0))
            return;
    }
    SetWindowText(text);
    RECT extent{0, 0, 0, 0};
    {
        const vrk::WindowDC dc(m_hWnd);
        const vrk::SelectedObject font(dc.get(), hFont ? hFont : GetStockObject(DEFAULT_GUI_FONT));
        ::DrawTextW(dc.get(), text, -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    }
    // The 6 covers the 2-pixel inset used in painting and a 1-pixel border, on both sides: text
    // 100 wide over an 80-wide cell gives 106.
    const int width = std::max<int>(extent.right + 6, cellRect.right - cellRect.left);
    const int height = cellRect.bottom - cellRect.top;
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, cellRect.left, cellRect.top, width, height,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
    Invalidate();
}

void CTitleTip::Hide() {
    if (m_hWnd && IsWindowVisible()) ::ShowWindow(m_hWnd, SW_HIDE);
}

void CTitleTip::ForwardMouse(UINT message, WPARAM wParam, LPARAM lParam) {
    // The halves are signed: 0xFFFF means -1, a point just outside the client area.
    POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ::ClientToScreen(m_hWnd, &point);
    const bool inside = m_hoverRect.PtInRect(point);
    if (message != WM_MOUSEMOVE || !inside) Hide();
    if (!m_hParent) return;
    // The grid sees the mouse as if the tip were not there.
    ::ScreenToClient(m_hParent, &point);
    ::PostMessageW(m_hParent, message, wParam, MAKELPARAM(point.x, point.y));
}
