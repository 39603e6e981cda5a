/*
 * Ties GDI handles and device contexts to the lifetime of C++ objects. Fonts and bitmaps made here
 * pass through Attach, which deletes the handle held before, while Detach gives the handle up
 * undeleted. Window contexts are obtained in constructors and given back in destructors, against
 * the window handle stored at construction.
 */
#include "platform/afx/AfxGdi.h"

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    // A failed creation arrives as null and leaves the object already held in place.
    if (!hObject) return FALSE;
    DeleteObject();
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ hObject = m_hObject;
    m_hObject = nullptr;
    return hObject;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCWSTR lpszFaceName, HDC hDC) {
    HDC screen = hDC ? hDC : ::GetDC(nullptr);
    if (!screen) return FALSE;
    LOGFONTW font{};
    font.lfCharSet = DEFAULT_CHARSET;
    // 720 is 72 points per inch times ten: 120 (12 pt) at 96 dpi gives -16, negative to ask for
    // character height, not cell height.
    font.lfHeight = -MulDiv(nPointSize, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
    if (lpszFaceName) lstrcpynW(font.lfFaceName, lpszFaceName, LF_FACESIZE);
    if (!hDC) ::ReleaseDC(nullptr, screen);
    return CreateFontIndirect(&font);
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    return Attach(::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource), IMAGE_BITMAP,
                               0, 0, LR_DEFAULTCOLOR));
}

CDC::~CDC() {
    // A borrowed context has m_bCreated false and is left alone.
    if (m_bCreated && m_hDC) ::DeleteDC(m_hDC);
}

BOOL CDC::CreateCompatibleDC(HDC hDC) {
    if (m_hDC) return FALSE;
    m_hDC = ::CreateCompatibleDC(hDC);
    m_bCreated = m_hDC != nullptr;
    return m_bCreated;
}

void CDC::FillSolidRect(const RECT& rect, COLORREF crColor) {
    // ETO_OPAQUE fills the rectangle with the background colour, so no brush is needed.
    const COLORREF previous = ::SetBkColor(m_hDC, crColor);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, previous);
}

CSize CDC::GetTextExtent(LPCWSTR lpszString, int nCount) const {
    SIZE size{};
    ::GetTextExtentPoint32W(m_hDC, lpszString, nCount, &size);
    return CSize(size.cx, size.cy);
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    m_hDC = ::GetDC(m_hWnd);
}

CClientDC::~CClientDC() {
    if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    m_hDC = ::GetWindowDC(m_hWnd);
}

CWindowDC::~CWindowDC() {
    if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
}

// Unlike the other window contexts, pWnd must not be null.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    if (m_hDC) ::EndPaint(m_hWnd, &m_ps);
    m_hDC = nullptr;
}
