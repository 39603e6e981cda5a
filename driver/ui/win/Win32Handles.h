// Owners of the Win32 handles the plug-in's pages open and close.
#pragma once

#include <windows.h>
#include <winspool.h>

namespace qxui {

// Release printer, file and window device-context handles when their owner goes out of scope, so
// an early return needs no cleanup of its own. Copying is deleted because two owners would release
// one handle twice. Each owner tests for the values its handle takes when nothing was opened: null
// or INVALID_HANDLE_VALUE for a printer, INVALID_HANDLE_VALUE for a file, null for a device
// context.
class PrinterHandle {
  public:
    PrinterHandle() = default;
    ~PrinterHandle() { reset(); }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    // Gives the address for an opening call to fill in. It does not close a handle already held,
    // so call reset() before using it again.
    HANDLE* out() { return &m_handle; }
    HANDLE get() const { return m_handle; }
    void reset() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) ClosePrinter(m_handle);
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_handle;
};

class WindowDC {
  public:
    explicit WindowDC(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    ~WindowDC() {
        if (m_dc != nullptr) ReleaseDC(m_window, m_dc);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return m_dc; }

  private:
    HWND m_window;
    HDC m_dc;
};

}  // namespace qxui
