// Owners of GDI objects and device contexts: each deletes or releases what it
// made when it goes, so every drawing path gives its handles back.
#pragma once

#include <windows.h>

#include "platform/afx/AfxWin.h"

// A pen, brush, font or bitmap this object made (or was given) and deletes.
class CGdiObject {
  public:
    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ hObject);
    HGDIOBJ Detach();
    BOOL DeleteObject();

  protected:
    HGDIOBJ m_hObject = nullptr;
};

class CBrush : public CGdiObject {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CPen : public CGdiObject {
  public:
    CPen() = default;
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
        return Attach(::CreatePen(nPenStyle, nWidth, crColor));
    }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CFont : public CGdiObject {
  public:
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont) {
        return Attach(::CreateFontIndirectW(lpLogFont));
    }
    // nPointSize in tenths of a point, for the screen (or hDC).
    BOOL CreatePointFont(int nPointSize, LPCWSTR lpszFaceName, HDC hDC = nullptr);
    BOOL GetLogFont(LOGFONTW* pLogFont) const {
        return ::GetObjectW(m_hObject, sizeof(LOGFONTW), pLogFont) != 0;
    }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CBitmap : public CGdiObject {
  public:
    BOOL CreateCompatibleBitmap(HDC hDC, int nWidth, int nHeight) {
        return Attach(::CreateCompatibleBitmap(hDC, nWidth, nHeight));
    }
    // Bitmap nIDResource of the resource module.
    BOOL LoadBitmap(UINT nIDResource);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

// A device context, borrowed; the derived classes own theirs.
class CDC {
  public:
    CDC() = default;
    explicit CDC(HDC hDC) : m_hDC(hDC) {}
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A memory context like hDC (the screen's when null); deleted with the object.
    BOOL CreateCompatibleDC(HDC hDC);
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    HGDIOBJ SelectObject(HGDIOBJ hObject) { return ::SelectObject(m_hDC, hObject); }
    COLORREF SetTextColor(COLORREF crColor) { return ::SetTextColor(m_hDC, crColor); }
    COLORREF SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }
    int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
    void FillSolidRect(const RECT& rect, COLORREF crColor);
    int FillRect(const RECT& rect, HBRUSH hBrush) { return ::FillRect(m_hDC, &rect, hBrush); }
    int DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
        return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
    }
    BOOL TextOut(int x, int y, LPCWSTR lpszString, int nCount) {
        return ::TextOutW(m_hDC, x, y, lpszString, nCount);
    }
    CSize GetTextExtent(LPCWSTR lpszString, int nCount) const;
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, HDC hSrcDC, int xSrc, int ySrc,
                DWORD dwRop) {
        return ::BitBlt(m_hDC, x, y, nWidth, nHeight, hSrcDC, xSrc, ySrc, dwRop);
    }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

    HDC m_hDC = nullptr;

  private:
    bool m_bCreated = false;
};

// The client area's context of a window, released when the object goes.
class CClientDC : public CDC {
  public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

  private:
    HWND m_hWnd;
};

// The whole window's context (frame included).
class CWindowDC : public CDC {
  public:
    explicit CWindowDC(CWnd* pWnd);
    ~CWindowDC() override;

  private:
    HWND m_hWnd;
};

// BeginPaint/EndPaint in a WM_PAINT handler.
class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

  private:
    HWND m_hWnd;
};

// Selects an object into a context and puts the previous one back at the end
// of the scope, so the object can be deleted afterwards.
class CSelectObjectScope {
  public:
    CSelectObjectScope(HDC hDC, HGDIOBJ hObject)
        : m_hDC(hDC), m_hPrevious(::SelectObject(hDC, hObject)) {}
    ~CSelectObjectScope() {
        if (m_hPrevious && m_hPrevious != HGDI_ERROR) ::SelectObject(m_hDC, m_hPrevious);
    }
    CSelectObjectScope(const CSelectObjectScope&) = delete;
    CSelectObjectScope& operator=(const CSelectObjectScope&) = delete;

  private:
    HDC m_hDC;
    HGDIOBJ m_hPrevious;
};
