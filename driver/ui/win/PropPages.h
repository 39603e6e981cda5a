// The blocks the user-interface plug-in's property pages share, the pages'
// dialog procedures and the helpers they have in common.
#pragma once

#include <string>
#include <vector>

#include "driver/render/OemDevMode.h"
#include "platform/unidrv/OemUI.h"
#include "vrk/win/DropListChoice.h"
#include "vrk/win/Trace.h"

namespace qxui {

extern HMODULE g_module;

enum DocumentPageSlot : int { kSlotAdjustColor = 0, kSlotPackages = 1, kSlotAbout = 2 };

// One per document property sheet, from its INIT to its DESTROY.
struct DocumentPageData {
    char startMarker[28] = "***PropPageData: Start***";
    OEMUIPSPARAM* sheetParams = nullptr;
    PFNCOMPROPSHEET sheetCallback = nullptr;
    HANDLE sheetHandle = nullptr;
    PROPSHEETPAGEW pages[3] = {};  // Packages, Adjust Color, About
    HANDLE pageHandles[3] = {};    // by DocumentPageSlot
    HWND pageWindow = nullptr;
    std::wstring previewPath;
    std::vector<BYTE> previewImage;  // BITMAPINFOHEADER and 24-bit rows, or empty
    DWORD applied = 0;
    bool changed = false;
    int layoutStatus = 0;  // of the last package drawing
    // Whether a visit to the dropped package list ends on a choice.
    CDropListChoice packageChoice;
    char endMarker[24] = "***PropPageData: End***";
};

// One per device property sheet.
struct DevicePageData {
    char startMarker[30] = "***DevPropPageData: Start***";
    OEMUIPSPARAM* sheetParams = nullptr;
    PFNCOMPROPSHEET sheetCallback = nullptr;
    HANDLE sheetHandle = nullptr;
    PROPSHEETPAGEW page = {};
    HANDLE pageHandle = nullptr;
    HWND pageWindow = nullptr;
    DWORD reserved32 = 0;
    BYTE reserved8 = 0;
    // Held whole: the calibration utility needs the full name, however long.
    std::wstring printerName;
    char endMarker[28] = "***DevPropPageData: End***";
};

// What sets one document page apart from the others; DocumentPageProc answers
// everything else alike for all of them. A page leaves a hook null when it has
// nothing of its own to do there.
struct DocumentPageBehaviour {
    DocumentPageSlot slot;
    // The page's apply takes its edits into the DEVMODE, so nothing is left to apply.
    bool applyClearsChanged;
    void (*init)(HWND page, DocumentPageData& data) = nullptr;
    // After the page's own paint; a page without it paints nothing of its own.
    void (*paint)(HWND page, DocumentPageData& data) = nullptr;
    void (*activate)(HWND page, DocumentPageData& data) = nullptr;
    // False keeps the sheet open on the page and applies nothing.
    bool (*confirmApply)(HWND page, DocumentPageData& data) = nullptr;
    void (*command)(HWND page, DocumentPageData& data, WORD id, WORD code) = nullptr;
    void (*scroll)(HWND page, DocumentPageData& data, WORD request, HWND control) = nullptr;
    // An owner-drawn control of the page to draw.
    void (*drawItem)(HWND page, DocumentPageData& data, const DRAWITEMSTRUCT& item) = nullptr;
};

INT_PTR DocumentPageProc(const DocumentPageBehaviour& behaviour, HWND page, UINT message,
                         WPARAM wParam, LPARAM lParam);

// A page procedure is called by the property sheet: an exception (a failed
// allocation) that would leave it ends here, traced, and the message counts as
// not handled.
template <typename Body>
INT_PTR GuardedPageMessage(const char* page, UINT message, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        VRK_TRACE("QXM410_ui %s page, message 0x%04X: an exception swallowed", page, message);
        return FALSE;
    }
}

INT_PTR CALLBACK AdjustColorPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PackagesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CalibrationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The page data a page keeps in its window's user data.
template <typename Data>
Data* PageDataOf(HWND page) {
    return reinterpret_cast<Data*>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

// The common WM_INITDIALOG step: keep the block and record the page window.
template <typename Data>
Data* AttachPageData(HWND page, LPARAM lParam) {
    auto* sheetPage = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
    auto* data = reinterpret_cast<Data*>(sheetPage->lParam);
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    if (data != nullptr) data->pageWindow = page;
    return data;
}

// The common PSN_APPLY tail: report OK for this page's own handle.
void ReportApplied(HWND page, DocumentPageData& data, int slot, bool clearsChanged);
// PSM_CHANGED while the changed flag is set.
void NotifyIfChanged(HWND page, const DocumentPageData& data);

std::wstring LoadText(UINT id);
qxrender::OemDevMode* PrivateDevMode(const DocumentPageData& data);
const wchar_t* DeviceCaption(const DocumentPageData& data);
// An option keyword through the Unidrv core; empty when it cannot be read.
std::string DriverSetting(POEMUIOBJ uiObject, const char* feature);

}  // namespace qxui
