/*
 * Runs a rendering plug-in without a real print job and keeps its output in memory. The
 * constructor loads the DLL, redirects its WritePrinter import, creates the plug-in object and
 * fetches its hook table; enablePDEV, startDoc, printPage and endDoc then follow in that order,
 * the last three calling the plug-in through its hooks. The callbacks receive no harness pointer,
 * so they reach the current one through the file-level variable active. Output arrives by two
 * routes, the redirected import, which obeys a size limit, and writeSpoolBuf, which does not.
 */
#include "platform/unidrv/UnidrvHarness.h"

#include <algorithm>
#include <cstring>

#include "platform/unidrv/OemComObject.h"

namespace unidrv {

namespace {

using unidrv::OemComObject;

// One harness drives one plug-in at a time on the test's thread.
PluginHarness* active = nullptr;
// Shared by all harnesses and cleared by each constructor, so counts must be read before the next
// harness is built.
std::map<ULONG, int> coreCallCounts;

// Called straight from the plug-in's import slot, so its signature and calling convention must
// stay those of WritePrinter. Any handle but the harness's own is refused.
BOOL WINAPI spoolerWritePrinter(HANDLE printer, LPVOID data, DWORD size, LPDWORD written) {
    if (active == nullptr || printer != active->printerHandle() || written == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *written = 0;
    // A write is taken whole or not at all. On refusal the written count stays 0 and the last
    // error reads as a cancelled job.
    if (!active->spoolerWrite(data, size)) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    *written = size;
    return TRUE;
}

// Answers from the harness's options with the keyword and its terminating zero. An unknown feature
// returns FALSE and leaves the outputs untouched.
BOOL APIENTRY getDriverSetting(PVOID, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                               PDWORD options) {
    if (active == nullptr || feature == nullptr) return FALSE;
    const auto found = active->options().find(feature);
    if (found == active->options().end()) return FALSE;
    const std::string& keyword = found->second;
    // Set before the buffer is checked, so a caller can ask for the size first: with "A4" and a
    // null output it gets 3 here, although the call returns FALSE.
    if (needed != nullptr) *needed = DWORD(keyword.size() + 1);
    if (options != nullptr) *options = 1;
    if (output == nullptr || size < keyword.size() + 1) return FALSE;
    std::memcpy(output, keyword.c_str(), keyword.size() + 1);
    return TRUE;
}

// Goes directly to appendSpooled, so neither the write limit nor the WritePrinter call count
// applies to it.
INT APIENTRY writeSpoolBuf(PDEVOBJ, PVOID buffer, DWORD size) {
    if (active == nullptr) return 0;
    active->appendSpooled(buffer, size);
    return INT(size);
}

// The core's own implementations: they only count their calls.
template <ULONG Index>
BOOL APIENTRY coreSurfaceCall(SURFOBJ*) {
    // Each index gives its own instance of the template, so functions of the same shape still
    // count separately.
    ++coreCallCounts[Index];
    return TRUE;
}
BOOL APIENTRY coreStartDoc(SURFOBJ*, LPWSTR, DWORD) {
    ++coreCallCounts[INDEX_DrvStartDoc];
    return TRUE;
}
BOOL APIENTRY coreEndDoc(SURFOBJ*, FLONG) {
    ++coreCallCounts[INDEX_DrvEndDoc];
    return TRUE;
}
BOOL APIENTRY coreBanding(SURFOBJ*, POINTL*) {
    // Start and next band calls are counted together under this index. The point is left as it
    // was, so the plug-in's own hook has to move the origin and end the page.
    ++coreCallCounts[INDEX_DrvNextBand];
    return TRUE;
}
BOOL APIENTRY coreBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*,
                         POINTL*, BRUSHOBJ*, POINTL*, ROP4 rop) {
    ++coreCallCounts[INDEX_DrvBitBlt];
    // 0xCCCC is the plain source copy. Any other operation is counted too but reported as failed.
    return rop == 0xCCCC;
}

// The engine's bitmap format of a depth, 0 for a depth it has none for.
ULONG bitmapFormatOf(ULONG bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
            return BMF_1BPP;
        case 4:
            return BMF_4BPP;
        case 8:
            return BMF_8BPP;
        case 16:
            return BMF_16BPP;
        case 24:
            return BMF_24BPP;
        case 32:
            return BMF_32BPP;
        default:
            return 0;
    }
}

// The painter's three bytes as a dot of the surface's depth: grey takes the
// first, 16 bits five of each, 32 bits a fourth byte of 0, and the depths below a
// byte the first byte's top bits, the leftmost dot in the byte's top bits.
void putDot(BYTE* row, ULONG column, ULONG bitsPerPixel, const BYTE (&dot)[3]) {
    switch (bitsPerPixel) {
        case 8:
            row[column] = dot[0];
            return;
        case 16: {
            // Five bits of each byte, with dot[0] lowest and the top bit 0. The bytes FF 80 08
            // give 31, 16 and 1, packed as 1024 + 512 + 31 = 0x061F and stored low byte first as
            // 1F 06.
            const unsigned packed =
                unsigned(dot[2] >> 3) << 10 | unsigned(dot[1] >> 3) << 5 | unsigned(dot[0] >> 3);
            row[2 * column] = BYTE(packed);
            row[2 * column + 1] = BYTE(packed >> 8);
            return;
        }
        case 24:
            std::memcpy(row + 3 * size_t{column}, dot, 3);
            return;
        case 32:
            std::memcpy(row + 4 * size_t{column}, dot, 3);
            row[4 * size_t{column} + 3] = 0;
            return;
        case 1:
        case 4: {
            // At 4 bits, column 3 starts at bit 12, which is byte 1 with shift 0, the low half. At
            // 1 bit, column 2 gets shift 5 and mask 0x20.
            const size_t bit = size_t{column} * bitsPerPixel;
            const unsigned shift = unsigned(8 - bitsPerPixel - bit % 8);
            const unsigned mask = ((1u << bitsPerPixel) - 1) << shift;
            const unsigned value = unsigned(dot[0] >> (8 - bitsPerPixel)) << shift;
            // Neighbouring dots share the byte, so only the masked bits are replaced.
            row[bit / 8] = BYTE((row[bit / 8] & ~mask) | value);
            return;
        }
        default:
            return;  // no dots the harness can draw
    }
}

// The detour through void* drops the signature without any check; whoever calls the result must
// know the true type.
template <typename Fn>
PFN asPfn(Fn function) {
    return reinterpret_cast<PFN>(reinterpret_cast<void*>(function));
}

// The core's driver interface as published to the plug-in.
class CoreDriverInterface final : public OemComObject<IPrintOemDriverUni, IID_IPrintOemDriverUni> {
  public:
    // Turns the BOOL into an HRESULT, so a call that only asks for the size sees E_FAIL even
    // though needed has been filled.
    HRESULT STDMETHODCALLTYPE DrvGetDriverSetting(PVOID object, PCSTR feature, PVOID output,
                                                  DWORD size, PDWORD needed,
                                                  PDWORD options) override {
        return getDriverSetting(object, feature, output, size, needed, options) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE DrvWriteSpoolBuf(PDEVOBJ devobj, PVOID buffer, DWORD size,
                                               DWORD* result) override {
        // The result is S_OK even without an active harness; only the count of 0 shows that
        // nothing was stored.
        const INT written = writeSpoolBuf(devobj, buffer, size);
        if (result != nullptr) *result = DWORD(written);
        return S_OK;
    }
    // From here on the services answer E_NOTIMPL and leave their output parameters unset.
    HRESULT STDMETHODCALLTYPE DrvXMoveTo(PDEVOBJ, INT, DWORD, INT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrvYMoveTo(PDEVOBJ, INT, DWORD, INT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrvGetStandardVariable(PDEVOBJ, DWORD, PVOID, DWORD,
                                                     PDWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DrvGetGPDData(PDEVOBJ, DWORD, PVOID, PVOID, DWORD, PDWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DrvUniTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*,
                                            BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DrvWriteAbortBuf(PDEVOBJ, PVOID, DWORD, DWORD) override {
        return E_NOTIMPL;
    }

  private:
    // Private, so that an instance can't be placed on the stack or deleted through this type; the
    // harness gives it up with Release.
    ~CoreDriverInterface() = default;
};

}  // namespace

// Works in stages and returns at the first failure. Up to the redirection m_status keeps its
// initial E_FAIL; after that it holds the result of the last plug-in call, and the destructor
// copes with whatever was reached.
PluginHarness::PluginHarness(const wchar_t* dllPath, const GUID& classId) {
    active = this;
    coreCallCounts.clear();
    m_coreTable = {
        {INDEX_DrvStartDoc, asPfn(&coreStartDoc)},
        {INDEX_DrvEndDoc, asPfn(&coreEndDoc)},
        {INDEX_DrvStartPage, asPfn(&coreSurfaceCall<INDEX_DrvStartPage>)},
        {INDEX_DrvSendPage, asPfn(&coreSurfaceCall<INDEX_DrvSendPage>)},
        {INDEX_DrvNextBand, asPfn(&coreBanding)},
        {INDEX_DrvStartBanding, asPfn(&coreBanding)},
        {INDEX_DrvBitBlt, asPfn(&coreBitBlt)},
    };
    m_procs.DrvGetDriverSetting = &getDriverSetting;
    m_procs.DrvWriteSpoolBuf = &writeSpoolBuf;

    m_module = LoadLibraryW(dllPath);
    if (m_module == nullptr) return;
    // Must come before the plug-in object exists, so that its writes can't reach the real spooler.
    // A DLL that doesn't import WritePrinter by name ends the construction here.
    if (!redirectWritePrinter()) return;
    m_driverInterface = new CoreDriverInterface;
    m_status = CreatePlugin(m_module, classId, IID_IPrintOemUni, m_driverInterface, &m_plugin);
    if (FAILED(m_status)) return;

    m_publicDevMode.dmSize = sizeof(DEVMODEW);
    m_publicDevMode.dmCopies = 1;
    m_publicDevMode.dmColor = DMCOLOR_COLOR;
    m_publicDevMode.dmOrientation = DMORIENT_PORTRAIT;
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    // The first call only asks for the size of the private part; the second fills a buffer of that
    // size with the defaults.
    m_status = m_plugin->DevMode(OEMDM_SIZE, &param);
    if (FAILED(m_status)) return;
    m_private.assign(param.cbBufSize, 0);
    auto* header = reinterpret_cast<OEM_DMEXTRAHEADER*>(m_private.data());
    header->dwSize = DWORD(m_private.size());
    param.pPublicDMIn = &m_publicDevMode;
    param.pOEMDMOut = m_private.data();
    m_status = m_plugin->DevMode(OEMDM_DEFAULT, &param);
    if (FAILED(m_status)) return;
    // m_hooks receives a pointer to the hook table, which hook() reads at every lookup.
    m_status = m_plugin->EnableDriver(PRINTER_OEMINTF_VERSION, sizeof m_hooks, &m_hooks);
}

// The order matters: the device goes before the driver, and the plug-in is released before
// FreeLibrary unmaps its code. active is cleared last, so output written during shutdown is still
// collected, and only if no later harness has taken it over.
PluginHarness::~PluginHarness() {
    disablePDEV();
    if (m_plugin != nullptr) {
        m_plugin->DisableDriver();
        m_plugin->Release();
    }
    if (m_driverInterface != nullptr) m_driverInterface->Release();
    if (m_module != nullptr) FreeLibrary(m_module);
    if (active == this) active = nullptr;
}

// Walks the import directory of the loaded image, where all positions are offsets from the
// module's base. Only this module's slot changes; other modules in the process keep the real
// WritePrinter.
bool PluginHarness::redirectWritePrinter() {
    auto* base = reinterpret_cast<BYTE*>(m_module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "winspool.drv") != 0) {
            continue;
        }
        // Two parallel arrays: the loader has overwritten the slots with addresses, so the names
        // must be read from the original thunks.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name, and its value must not be used as an offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "WritePrinter") != 0) {
                continue;
            }
            DWORD oldProtection = 0;
            // The slot may lie in read-only memory, so it is made writable for the store and then
            // given back its former protection.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &oldProtection)) {
                return false;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&spoolerWritePrinter);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, oldProtection,
                           &oldProtection);
            return true;
        }
    }
    return false;
}

HRESULT PluginHarness::mergePrivateDevMode(const std::vector<BYTE>& edited) {
    // The copy gives the plug-in a writable input and keeps input and output apart when the caller
    // passes privateDevMode() itself, which is also the output.
    std::vector<BYTE> input = edited;
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.pPublicDMIn = &m_publicDevMode;
    param.pOEMDMIn = input.data();
    param.pOEMDMOut = m_private.data();
    return m_plugin->DevMode(OEMDM_MERGE, &param);
}

std::map<ULONG, int>& PluginHarness::coreCalls() {
    return coreCallCounts;
}

void PluginHarness::addCoreFunction(ULONG index, PFN function) {
    // Growing the vector may move it and invalidate the pointer an earlier enablePDEV handed out,
    // so entries should be added before the device is enabled.
    m_coreTable.push_back({index, function});
}

namespace {

GDIINFO gdiInfoOf(const DeviceGeometry& g) {
    GDIINFO info{};
    info.ulVersion = 0x5000;
    info.ulTechnology = DT_RASPRINTER;
    info.ulHorzRes = g.horzRes;
    info.ulVertRes = g.vertRes;
    info.cBitsPixel = g.bitsPerPixel;
    // With a single plane, cBitsPixel is the whole depth of a dot. Fields not set here stay 0.
    info.cPlanes = 1;
    info.ulLogPixelsX = info.ulLogPixelsY = g.logPixels;
    info.ptlPhysOffset = {g.offsetX, g.offsetY};
    info.szlPhysSize = {g.paperWidth, g.paperHeight};
    return info;
}

}  // namespace

HRESULT PluginHarness::enablePDEV(const DeviceGeometry& g) {
    disablePDEV();
    m_gdiInfo = gdiInfoOf(g);

    m_devobj = DEVOBJ{};
    m_devobj.dwSize = sizeof(DEVOBJ);
    m_devobj.hPrinter = m_printerHandle;
    m_devobj.pPublicDM = &m_publicDevMode;
    m_devobj.pOEMDM = m_private.data();
    m_devobj.pDrvProcs = &m_procs;
    DRVENABLEDATA core{0x00030000, ULONG(m_coreTable.size()), m_coreTable.data()};
    PDEVOEM pdev = nullptr;
    const HRESULT result =
        m_plugin->EnablePDEV(&m_devobj, const_cast<PWSTR>(L"Ostrel M410"), 0, nullptr,
                             sizeof m_gdiInfo, &m_gdiInfo, 0, nullptr, &core, &pdev);
    // The hooks find their device data here through the surface's dhpdev. The pointer is stored
    // even on failure, but m_enabled then keeps disablePDEV from using it.
    m_devobj.pdevOEM = pdev;
    m_enabled = SUCCEEDED(result);
    return result;
}

// Needs an enabled device. The new one is created while the old one still lives, so ResetPDEV can
// carry state across; if creation fails, the old device stays in use.
HRESULT PluginHarness::resetPDEV() {
    // A new device object for the same printer, as after a DEVMODE change mid-job.
    m_previousDevobj = m_devobj;
    DRVENABLEDATA core{0x00030000, ULONG(m_coreTable.size()), m_coreTable.data()};
    PDEVOEM pdev = nullptr;
    GDIINFO info = m_gdiInfo;
    HRESULT result = m_plugin->EnablePDEV(&m_devobj, const_cast<PWSTR>(L"Ostrel M410"), 0, nullptr,
                                          sizeof info, &info, 0, nullptr, &core, &pdev);
    if (FAILED(result)) return result;
    DEVOBJ fresh = m_devobj;
    fresh.pdevOEM = pdev;
    result = m_plugin->ResetPDEV(&m_previousDevobj, &fresh);
    // The old device may go only after ResetPDEV has read it. Assigning the new one to the same
    // m_devobj keeps the surface's dhpdev valid in mid-job.
    m_plugin->DisablePDEV(&m_previousDevobj);
    m_devobj = fresh;
    return result;
}

HRESULT PluginHarness::resetPDEV(const DeviceGeometry& geometry) {
    // The DEVMODE now in publicDevMode(), privateDevMode() and options() is the
    // changed one; its paper gives the new device its geometry.
    m_gdiInfo = gdiInfoOf(geometry);
    return resetPDEV();
}

void PluginHarness::disablePDEV() {
    // Makes repeated calls harmless: enablePDEV and the destructor both call this whether or not a
    // device exists.
    if (!m_enabled) return;
    m_plugin->DisablePDEV(&m_devobj);
    m_enabled = false;
}

PFN PluginHarness::hook(ULONG index) const {
    // If EnableDriver was never reached, c is 0 and every lookup gives null.
    for (ULONG i = 0; i < m_hooks.c; ++i) {
        if (m_hooks.pdrvfn[i].iFunc == index) return m_hooks.pdrvfn[i].pfn;
    }
    return nullptr;
}

BOOL PluginHarness::startDoc(const wchar_t* name) {
    // Starts each document with an empty surface; printPage adds the bitmap later. Without a hook
    // the result is FALSE and nothing is called.
    m_surface = SURFOBJ{};
    m_surface.dhpdev = reinterpret_cast<DHPDEV>(&m_devobj);
    const auto start =
        reinterpret_cast<PFN_DrvStartDoc>(reinterpret_cast<void*>(hook(INDEX_DrvStartDoc)));
    return start != nullptr && start(&m_surface, const_cast<LPWSTR>(name), 1);
}

BOOL PluginHarness::printPage(const Painter& paint, LONG bandRows) {
    // As the core does: the band surface takes the device's depth, whatever the
    // DEVMODE's colour setting says, in rows padded to four bytes.
    const ULONG bits = m_gdiInfo.cBitsPixel;
    // Rounds the row up to whole 32-bit units: 10 dots of 24 bits are 240 bits, so 8 units or 32
    // bytes, two of them padding. The product is formed in 64 bits so that it can't overflow.
    const LONG stride = LONG(((uint64_t{m_gdiInfo.ulHorzRes} * bits + 31) / 32) * 4);
    // Filled once a page, not once a band: places the painter doesn't reach keep this pattern or
    // what an earlier band left there.
    m_bits.assign(size_t(stride) * bandRows, 0x55);
    m_surface.dhpdev = reinterpret_cast<DHPDEV>(&m_devobj);
    m_surface.sizlBitmap = {LONG(m_gdiInfo.ulHorzRes), bandRows};
    m_surface.cjBits = ULONG(m_bits.size());
    // Must be set again for every page, because assign may have moved the buffer.
    m_surface.pvBits = m_surface.pvScan0 = m_bits.data();
    m_surface.lDelta = stride;
    m_surface.iBitmapFormat = bitmapFormatOf(bits);

    const auto startPage =
        reinterpret_cast<PFN_DrvStartPage>(reinterpret_cast<void*>(hook(INDEX_DrvStartPage)));
    const auto startBanding =
        reinterpret_cast<PFN_DrvStartBanding>(reinterpret_cast<void*>(hook(INDEX_DrvStartBanding)));
    const auto nextBand =
        reinterpret_cast<PFN_DrvNextBand>(reinterpret_cast<void*>(hook(INDEX_DrvNextBand)));
    // Checked together before the first call, so a page isn't started when it couldn't be banded.
    if (!startPage || !startBanding || !nextBand) return FALSE;
    if (!startPage(&m_surface)) return FALSE;
    POINTL origin{};
    if (!startBanding(&m_surface, &origin)) return FALSE;
    // The plug-in decides the number of bands through the origin. DrvSendPage isn't called, so the
    // last DrvNextBand is its chance to finish the page.
    while (origin.x != -1) {
        for (LONG r = 0; r < bandRows; ++r) {
            const ULONG row = ULONG(origin.y + r);
            // Rows beyond the page are skipped: with 100 rows and bands of 64, the second band
            // starts at 64 and only its first 36 rows are painted.
            for (ULONG c = 0; c < m_gdiInfo.ulHorzRes && row < m_gdiInfo.ulVertRes; ++c) {
                BYTE dot[3] = {};
                paint(c, row, dot);
                putDot(&m_bits[size_t(r) * stride], c, bits, dot);
            }
        }
        if (!nextBand(&m_surface, &origin)) return FALSE;
    }
    return TRUE;
}

BOOL PluginHarness::endDoc() {
    const auto end =
        reinterpret_cast<PFN_DrvEndDoc>(reinterpret_cast<void*>(hook(INDEX_DrvEndDoc)));
    // Flags of 0 end the document normally instead of aborting it.
    return end != nullptr && end(&m_surface, 0);
}

bool PluginHarness::spoolerWrite(const void* data, DWORD size) {
    // Refused calls count as well. With a limit of 1000 and 900 bytes stored, 200 more are refused
    // but 100 still fit.
    ++m_writeCalls;
    if (m_spooled.size() + size > m_writeLimit) return false;
    appendSpooled(data, size);
    return true;
}

void PluginHarness::appendSpooled(const void* data, DWORD size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_spooled.insert(m_spooled.end(), bytes, bytes + size);
}

}  // namespace unidrv
