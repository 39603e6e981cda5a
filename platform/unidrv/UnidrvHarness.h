// Plays the Unidrv core for a rendering plug-in: loads the DLL through
// DllGetClassObject, publishes the core's driver interface, builds the DEVMODE
// with the plug-in's private part, enables a device with the core's own drawing
// functions beneath the plug-in's hooks, renders pages into band surfaces, and
// collects what the plug-in writes into the spooler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/unidrv/PrintOem.h"

namespace unidrv {

struct DeviceGeometry {
    ULONG horzRes = 0, vertRes = 0;  // printable area in dots
    LONG offsetX = 0, offsetY = 0;   // printable area on the paper
    LONG paperWidth = 0, paperHeight = 0;
    ULONG bitsPerPixel = 24;  // cBitsPixel, and the band surfaces' depth
    ULONG logPixels = 300;
};

// Colour of a dot as three bytes in the order of a 24-bit surface; a surface of
// another depth takes them as the harness packs them (grey: the first byte).
using Painter = std::function<void(ULONG column, ULONG row, BYTE* dot)>;

class PluginHarness {
  public:
    // Loads the plug-in; its WritePrinter calls come to spooled() instead of the
    // spooler. check() says whether everything up to EnableDriver worked.
    PluginHarness(const wchar_t* dllPath, const GUID& classId);
    ~PluginHarness();
    PluginHarness(const PluginHarness&) = delete;
    PluginHarness& operator=(const PluginHarness&) = delete;

    HRESULT check() const { return m_status; }
    HMODULE module() const { return m_module; }
    IPrintOemUni* plugin() const { return m_plugin; }
    // The hook table the plug-in's EnableDriver handed over.
    const DRVENABLEDATA& hooks() const { return m_hooks; }

    // GPD option keywords the core answers DrvGetDriverSetting with.
    std::map<std::string, std::string>& options() { return m_options; }
    DEVMODEW& publicDevMode() { return m_publicDevMode; }
    // The private part, created by the plug-in's default; edits are merged.
    std::vector<BYTE>& privateDevMode() { return m_private; }
    HRESULT mergePrivateDevMode(const std::vector<BYTE>& edited);

    // The core's own drawing functions beneath the hooks: what was called.
    std::map<ULONG, int>& coreCalls();
    // Extra entries for the core's table, appended after its own.
    void addCoreFunction(ULONG index, PFN function);

    HRESULT enablePDEV(const DeviceGeometry& geometry);
    GDIINFO& gdiInfo() { return m_gdiInfo; }
    HRESULT resetPDEV();
    // ResetDC onto another paper, form or orientation: the new device reports
    // this geometry.
    HRESULT resetPDEV(const DeviceGeometry& geometry);
    void disablePDEV();

    // The plug-in's hook for an entry point, null when it does not hook it.
    PFN hook(ULONG index) const;

    // The surface the document's entry points get; it names the enabled device.
    SURFOBJ* surface() { return &m_surface; }

    BOOL startDoc(const wchar_t* name = L"Document");
    // One page: start, banding, bands of bandRows rows painted by the painter, on
    // surfaces of the device's depth (1, 4, 8, 16, 24 or 32 bits a dot).
    BOOL printPage(const Painter& paint, LONG bandRows = 64);
    BOOL endDoc();

    const std::vector<uint8_t>& spooled() const { return m_spooled; }
    // The spooler refuses every WritePrinter that would take the job beyond this.
    void refuseWritesBeyond(size_t bytes) { m_writeLimit = bytes; }
    size_t writePrinterCalls() const { return m_writeCalls; }
    // WritePrinter: false when refused.
    bool spoolerWrite(const void* data, DWORD size);
    void appendSpooled(const void* data, DWORD size);
    HANDLE printerHandle() const { return m_printerHandle; }

  private:
    bool redirectWritePrinter();

    HRESULT m_status = E_FAIL;
    HMODULE m_module = nullptr;
    IPrintOemUni* m_plugin = nullptr;
    IUnknown* m_driverInterface = nullptr;
    DRVENABLEDATA m_hooks{};
    std::map<std::string, std::string> m_options;
    DEVMODEW m_publicDevMode{};
    std::vector<BYTE> m_private;
    DRVPROCS m_procs{};
    DEVOBJ m_devobj{};
    DEVOBJ m_previousDevobj{};
    GDIINFO m_gdiInfo{};
    std::vector<DRVFN> m_coreTable;
    bool m_enabled = false;
    std::vector<BYTE> m_bits;
    SURFOBJ m_surface{};
    HANDLE m_printerHandle = reinterpret_cast<HANDLE>(0x5150);
    std::vector<uint8_t> m_spooled;
    size_t m_writeLimit = SIZE_MAX;
    size_t m_writeCalls = 0;
};

}  // namespace unidrv
