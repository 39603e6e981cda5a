// The Packages page: Normal printing or a photo package, built in or from a
// custom package file, drawn to scale with the holes that leave the page marked,
// and confirmed on Apply when holes will not print.

#include <algorithm>
#include <new>
#include <vector>

#include "driver/render/PageLayout.h"
#include "driver/ui/PackageFile.h"
#include "driver/ui/win/PropPages.h"
#include "driver/ui/win/resource.h"
#include "vrk/win/Owners.h"
// After windows.h, which the headers above bring.
#include <commctrl.h>
#include <commdlg.h>

namespace qxui {

namespace {

using qxrender::OemDevMode;
using qxrender::OemHole;

// String ids of the built-in packages by package index.
constexpr UINT kPackageNames[qxrender::kBuiltInPackages] = {
    33007, 33000, 33005, 33004, 33008, 33001, 33009, 33002,
    33003, 33006, 33011, 33010, 33013, 33012, 33014, 33015};

uint32_t PaperOf(const DocumentPageData& data) {
    const POEMUIOBJ uiObject = data.sheetParams != nullptr ? data.sheetParams->poemuiobj : nullptr;
    return qxrender::GetPaperIndex(DriverSetting(uiObject, "PaperSize").c_str());
}

// The page the package lies on, as the print takes it (PackagePageOf): for a
// custom size the paper of the form the public DEVMODE names, or failing a
// readable form the paper size the DEVMODE hands over.
PageSize PageSizeFor(const DocumentPageData& data, uint32_t paper) {
    qxrender::SheetOfPage sheet;
    sheet.paper = paper;
    const DEVMODEW* devMode = data.sheetParams != nullptr ? data.sheetParams->pPublicDM : nullptr;
    if (paper != qxrender::kPaperCustomSize || devMode == nullptr) {
        return qxrender::PackagePageOf(sheet);
    }
    if ((devMode->dmFields & DM_PAPERWIDTH) != 0 && (devMode->dmFields & DM_PAPERLENGTH) != 0) {
        sheet.devModeWidth = devMode->dmPaperWidth;
        sheet.devModeHeight = devMode->dmPaperLength;
    }
    if ((devMode->dmFields & DM_FORMNAME) != 0) {
        std::vector<BYTE> form(1024);
        DWORD needed = 0;
        wchar_t formName[CCHFORMNAME + 1] = {};
        std::copy_n(devMode->dmFormName, CCHFORMNAME, formName);
        HANDLE printer = data.sheetParams->hPrinter;
        bool read =
            GetFormW(printer, formName, 1, form.data(), static_cast<DWORD>(form.size()), &needed);
        if (!read && needed > form.size()) {
            form.resize(needed);
            read = GetFormW(printer, formName, 1, form.data(), needed, &needed);
        }
        if (read) {
            const auto* info = reinterpret_cast<const FORM_INFO_1W*>(form.data());
            sheet.formWidth = info->Size.cx;
            sheet.formHeight = info->Size.cy;
        }
    }
    return qxrender::PackagePageOf(sheet);
}

struct PageOutline {
    float scale = 0;
    RECT rect{};
};

PageOutline OutlineIn(const RECT& box, PageSize page) {
    PageOutline outline;
    const float boxWidth = static_cast<float>(box.right - box.left);
    const float boxHeight = static_cast<float>(box.bottom - box.top);
    outline.scale = 0.9f * std::min(boxWidth / page.width, boxHeight / page.height);
    const int width = static_cast<int>(page.width * outline.scale);
    const int height = static_cast<int>(page.height * outline.scale);
    outline.rect.left = box.left + (box.right - box.left - width) / 2;
    outline.rect.top = box.top + (box.bottom - box.top - height) / 2;
    outline.rect.right = outline.rect.left + width;
    outline.rect.bottom = outline.rect.top + height;
    return outline;
}

// The page outline to scale with the holes the package rule classed: those on
// the page white, those partly off red and cut at the page's edge, those off it
// left out.
void DrawPackageLayout(HDC dc, const RECT& box, const qxrender::PackagePlan& plan) {
    const PageSize page = plan.page;
    const PageOutline outline = OutlineIn(box, page);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, outline.rect.left, outline.rect.top, outline.rect.right, outline.rect.bottom);
    const vrk::GdiObject<HGDIOBJ> red(CreateSolidBrush(RGB(255, 0, 0)));
    for (size_t i = 0; i < plan.holes.size(); ++i) {
        const HoleClass kind = plan.classes[i];
        if (kind == HoleClass::kOffPage) continue;
        const OemHole& hole = plan.holes[i];
        SelectObject(dc, kind == HoleClass::kPartlyOff ? red.get() : GetStockObject(WHITE_BRUSH));
        const int64_t right = std::min<int64_t>(int64_t{hole.x} + hole.width, page.width);
        const int64_t bottom = std::min<int64_t>(int64_t{hole.y} + hole.height, page.height);
        Rectangle(dc, outline.rect.left + static_cast<int>(hole.x * outline.scale),
                  outline.rect.top + static_cast<int>(hole.y * outline.scale),
                  outline.rect.left + static_cast<int>(right * outline.scale),
                  outline.rect.top + static_cast<int>(bottom * outline.scale));
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

void DrawBitmapCentred(HDC dc, const RECT& box, UINT bitmapId, DWORD rasterOp) {
    const vrk::GdiObject<HGDIOBJ> bitmap(
        LoadImageW(g_module, MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0, 0));
    if (bitmap.get() == nullptr) return;
    const vrk::MemoryDC memory(CreateCompatibleDC(dc));
    const HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
    BITMAP info{};
    GetObjectW(bitmap.get(), sizeof info, &info);
    const int left = box.left + (box.right - box.left - 100) / 2;
    const int top = box.top + (box.bottom - box.top - 100) / 2;
    // A monochrome icon takes its two colours from the box's DC, which the static
    // hands over in the dialog's colours: black on white, as the box is.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    StretchBlt(dc, left, top, 100, 100, memory.get(), 0, 0, info.bmWidth, info.bmHeight, rasterOp);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
    SelectObject(memory.get(), previous);
}

// What the DEVMODE's package is on this page's paper, by the rule the rendering
// plug-in prints by.
qxrender::PackagePlan PlanOf(const DocumentPageData& data, const OemDevMode& settings) {
    const uint32_t paper = PaperOf(data);
    return qxrender::PlanPackage(settings, paper, PageSizeFor(data, paper));
}

// The page is too small for the package: its outline with the warning symbol.
void DrawPageTooSmall(HDC dc, const RECT& box, const qxrender::PackagePlan& plan) {
    qxrender::PackagePlan outline;
    outline.page = plan.page;
    DrawPackageLayout(dc, box, outline);
    DrawBitmapCentred(dc, box, IDB_PAGE_TOO_SMALL, SRCAND);
}

// The status the picture and the error text give for what the DEVMODE holds now:
// a built-in package that does not fit whole asks for a larger page.
int LayoutStatusOf(const DocumentPageData& data) {
    const OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr || settings->printFormat != qxrender::kPrintFormatPackage) {
        return kLayoutFits;
    }
    const qxrender::PackagePlan plan = PlanOf(data, *settings);
    if (plan.custom) return plan.status;
    return plan.status != kLayoutFits ? kLayoutNeedsLargerPage : kLayoutFits;
}

// The picture box draws itself (an owner-drawn static), so whatever paints the
// page, the box shows what the DEVMODE holds.
void DrawPicture(HDC dc, const RECT& box, const DocumentPageData& data) {
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    if (settings->printFormat != qxrender::kPrintFormatPackage) {
        const POEMUIOBJ uiObject = data.sheetParams->poemuiobj;
        const bool landscape = DriverSetting(uiObject, "Orientation") == "LANDSCAPE_CC90";
        DrawBitmapCentred(dc, box, landscape ? IDB_LANDSCAPE : IDB_PORTRAIT, SRCCOPY);
        return;
    }
    const qxrender::PackagePlan plan = PlanOf(data, *settings);
    // A custom package is drawn as it is, the symbol over it when nothing of it
    // prints; a built-in one without holes here is only the symbol.
    if (plan.custom || !plan.holes.empty()) DrawPackageLayout(dc, box, plan);
    if (plan.custom ? plan.status == kLayoutAllOff : plan.holes.empty()) {
        DrawPageTooSmall(dc, box, plan);
    }
}

void DrawItem(HWND, DocumentPageData& data, const DRAWITEMSTRUCT& item) {
    if (item.CtlID != IDC_LAYOUT_PICTURE) return;
    DrawPicture(item.hDC, item.rcItem, data);
}

void RedrawPicture(HWND page) {
    InvalidateRect(GetDlgItem(page, IDC_LAYOUT_PICTURE), nullptr, FALSE);
}

void ShowErrorText(HWND page, DocumentPageData& data) {
    data.layoutStatus = LayoutStatusOf(data);
    const OemDevMode* settings = PrivateDevMode(data);
    HWND text = GetDlgItem(page, IDC_LAYOUT_ERROR);
    UINT id = 0;
    if (settings != nullptr && settings->printFormat == qxrender::kPrintFormatPackage) {
        switch (data.layoutStatus) {
            case kLayoutNeedsLargerPage:
                id = IDS_NEEDS_LARGER_PAGE;
                break;
            case kLayoutSomeOff:
                id = IDS_CUSTOM_SOME_OFF;
                break;
            case kLayoutAllOff:
                id = IDS_CUSTOM_ALL_OFF;
                break;
            default:
                break;
        }
    }
    if (id != 0) SetWindowTextW(text, LoadText(id).c_str());
    ShowWindow(text, id != 0 ? SW_SHOW : SW_HIDE);
}

std::wstring CustomPackagePath(const OemDevMode& settings) {
    return std::wstring(
        settings.customPackagePath,
        std::find(settings.customPackagePath, settings.customPackagePath + 260, u'\0'));
}

// The custom package prints by its holes whatever became of its path: it is
// listed while it has a path or is the package chosen.
bool ListsCustomPackage(const OemDevMode& settings) {
    return !CustomPackagePath(settings).empty() ||
           settings.packageIndex == qxrender::kCustomPackageIndex;
}

void FillPackageList(HWND page, const OemDevMode& settings) {
    HWND list = GetDlgItem(page, IDC_PACKAGE_LIST);
    const bool package = settings.printFormat == qxrender::kPrintFormatPackage;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    if (package) {
        for (UINT id : kPackageNames) {
            SendMessageW(list, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(LoadText(id).substr(0, 63).c_str()));
        }
        // Listed by a name of its own where the path gives none.
        if (ListsCustomPackage(settings)) {
            std::wstring name = CustomPackageName(CustomPackagePath(settings));
            if (name.empty()) name = LoadText(IDS_CUSTOM_PACKAGE);
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        }
        SendMessageW(list, CB_SETCURSEL, settings.packageIndex, 0);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    EnableWindow(list, package);
    InvalidateRect(list, nullptr, TRUE);
}

void RefreshPage(HWND page, DocumentPageData& data, bool radios) {
    const OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    const bool package = settings->printFormat == qxrender::kPrintFormatPackage;
    if (radios) {
        CheckDlgButton(page, IDC_FORMAT_NORMAL, package ? BST_UNCHECKED : BST_CHECKED);
        CheckDlgButton(page, IDC_FORMAT_PACKAGE, package ? BST_CHECKED : BST_UNCHECKED);
    }
    FillPackageList(page, *settings);
    EnableWindow(GetDlgItem(page, IDC_BROWSE), package);
    ShowWindow(GetDlgItem(page, IDC_ORIENTATION_NOTE), package ? SW_SHOW : SW_HIDE);
    RedrawPicture(page);
    ShowErrorText(page, data);
}

// Apply's fall-back sets only the format: the package stays listed for a later
// click on Package, with the custom-package byte that its index goes with.
void FallBackToNormal(OemDevMode& settings) {
    settings.printFormat = qxrender::kPrintFormatNormal;
    qxrender::SetPackageIndex(settings, settings.packageIndex);
}

// The warnings of Apply: false keeps the page open.
bool ConfirmPackage(HWND page, DocumentPageData& data) {
    OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr || settings->printFormat != qxrender::kPrintFormatPackage) return true;
    const wchar_t* caption = DeviceCaption(data);
    auto ask = [&](const std::wstring& text, UINT icon) {
        return MessageBoxW(page, text.c_str(), caption, MB_OKCANCEL | icon) == IDOK;
    };
    const uint32_t paper = PaperOf(data);
    const std::wstring toNormal = LoadText(IDS_FORMAT_TO_NORMAL);
    const qxrender::PackagePlan plan = PlanOf(data, *settings);
    if (!plan.custom && paper == qxrender::kPaperCustomSize) {
        if (!ask(LoadText(IDS_CUSTOM_SIZE_NEEDS_CUSTOM), MB_ICONHAND)) return false;
        FallBackToNormal(*settings);
        return true;
    }
    if (plan.status == kLayoutSomeOff) {
        return ask(LoadText(plan.custom ? IDS_CUSTOM_SOME_OFF_APPLY : IDS_SOME_OFF),
                   MB_ICONWARNING);
    }
    if (plan.status == kLayoutAllOff) {
        const std::wstring allOff = LoadText(plan.custom ? IDS_CUSTOM_ALL_OFF : IDS_ALL_OFF);
        if (!ask(allOff + L"\n\n" + toNormal, MB_ICONWARNING)) return false;
        FallBackToNormal(*settings);
    }
    return true;
}

// The page's own answer to Apply. A fall-back to Normal shows at once, also when
// Apply keeps the sheet open.
bool ConfirmApply(HWND page, DocumentPageData& data) {
    const OemDevMode* settings = PrivateDevMode(data);
    const bool wasPackage =
        settings != nullptr && settings->printFormat == qxrender::kPrintFormatPackage;
    const bool confirmed = ConfirmPackage(page, data);
    if (wasPackage && settings->printFormat != qxrender::kPrintFormatPackage) {
        RefreshPage(page, data, true);
    }
    return confirmed;
}

unsigned long LoadPackageFile(const std::wstring& path, int16_t* count,
                              OemHole holes[qxrender::kMaxCustomHoles]) {
    vrk::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return kPackageInvalidFile;
    // The whole size, so that a file past 4 GiB is not taken for its low 32 bits.
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file.get(), &fileSize) || fileSize.QuadPart < 0 ||
        static_cast<uint64_t>(fileSize.QuadPart) > kMaxPackageFileBytes) {
        return kPackageInvalidFile;
    }
    const auto size = static_cast<DWORD>(fileSize.QuadPart);
    std::vector<char> buffer;
    try {
        buffer.assign(size_t{size} + 2, '\0');
    } catch (const std::bad_alloc&) {
        return kPackageInvalidFile;
    }
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), size, &read, nullptr) || read != size) {
        return kPackageInvalidFile;
    }
    return ParsePackageFile(buffer.data(), size, count, holes);
}

bool BrowseForPackage(HWND owner, std::wstring& path) {
    const std::wstring title = LoadText(IDS_BROWSE_TITLE);
    std::wstring filter = LoadText(IDS_BROWSE_FILTER);
    if (!filter.empty()) {
        const wchar_t separator = filter.back();
        std::replace(filter.begin(), filter.end(), separator, L'\0');
    }
    wchar_t file[MAX_PATH] = {};
    std::wstring folder;
    DWORD filterIndex = 1;
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        folder = path.substr(0, slash);
        const std::wstring name = path.substr(slash + 1, MAX_PATH - 1);
        std::copy(name.begin(), name.end(), file);
        const size_t dot = name.find_last_of(L'.');
        if (dot != std::wstring::npos && lstrcmpiW(name.c_str() + dot + 1, L"qpg") != 0) {
            filterIndex = 2;
        }
    }
    // The saved path comes with the document's DEVMODE: the dialog starts only in a
    // folder on a local drive, never on a share it would connect to.
    if (!IsLocalDrivePath(folder) ||
        GetDriveTypeW(std::wstring{folder[0], L':', L'\\'}.c_str()) == DRIVE_REMOTE) {
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        folder = current;
    }
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = filterIndex;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return false;
    path = file;
    return true;
}

void BrowseLoop(HWND page, DocumentPageData& data) {
    OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    std::wstring path(
        settings->customPackagePath,
        std::find(settings->customPackagePath, settings->customPackagePath + 260, u'\0'));
    for (;;) {
        if (!BrowseForPackage(page, path)) return;
        int16_t count = 0;
        OemHole holes[qxrender::kMaxCustomHoles] = {};
        const unsigned long code = LoadPackageFile(path, &count, holes);
        if (code == 0) {
            settings->holeCount = count;
            std::copy(std::begin(holes), std::end(holes), settings->holes);
            std::fill(std::begin(settings->customPackagePath),
                      std::end(settings->customPackagePath), u'\0');
            std::copy_n(path.begin(), std::min<size_t>(path.size(), 259),
                        settings->customPackagePath);
            qxrender::SetPackageIndex(*settings, qxrender::kCustomPackageIndex);
            data.changed = true;
            RefreshPage(page, data, false);
            return;
        }
        MessageBoxW(
            page,
            LoadText(code == kPackageTooManyHoles ? IDS_TOO_MANY_HOLES : IDS_INVALID_FILE).c_str(),
            DeviceCaption(data), MB_ICONERROR);
    }
}

// Takes the package the list shows into the DEVMODE.
void TakeListedPackage(HWND page, DocumentPageData& data) {
    OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr || settings->printFormat != qxrender::kPrintFormatPackage) return;
    const auto selection =
        static_cast<int16_t>(SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETCURSEL, 0, 0));
    if (selection < 0 || selection == settings->packageIndex) return;
    qxrender::SetPackageIndex(*settings, selection);
    data.changed = true;
    // A path-less custom package leaves the list once another package is chosen,
    // as a refresh of the page would show it.
    const auto listed = SendDlgItemMessageW(page, IDC_PACKAGE_LIST, CB_GETCOUNT, 0, 0);
    if ((listed > qxrender::kBuiltInPackages) != ListsCustomPackage(*settings)) {
        FillPackageList(page, *settings);
    }
    RedrawPicture(page);
    ShowErrorText(page, data);
}

// The list chooses as the platform's drop-down lists do, by the rule the service
// program's lists follow too: a click or Enter in the dropped list, F4 or Alt+Up/Down
// closing it, or a key or the wheel on the closed one. While the list is dropped the
// arrows only browse; Escape or a click elsewhere closes it on the package the
// DEVMODE holds.
void OnPackageList(HWND page, DocumentPageData& data, WORD code) {
    HWND list = GetDlgItem(page, IDC_PACKAGE_LIST);
    switch (code) {
        case CBN_DROPDOWN:
            data.packageChoice.OnDropDown();
            break;
        case CBN_SELENDOK:
            data.packageChoice.OnSelEndOk();
            break;
        case CBN_SELENDCANCEL:
            data.packageChoice.OnSelEndCancel();
            break;
        case CBN_CLOSEUP: {
            if (data.packageChoice.TakeChoice()) TakeListedPackage(page, data);
            if (const OemDevMode* settings = PrivateDevMode(data)) {
                SendMessageW(list, CB_SETCURSEL, settings->packageIndex, 0);
            }
            break;
        }
        case CBN_SELCHANGE:
            if (!SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) TakeListedPackage(page, data);
            break;
        default:
            break;
    }
}

// The page has no message loop of its own to see the keys that close the dropped
// list: the list itself hands them to the choice before it acts on them.
LRESULT CALLBACK PackageListKeys(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        if (auto* data = PageDataOf<DocumentPageData>(GetParent(list))) {
            MSG key{};
            key.hwnd = list;
            key.message = message;
            key.wParam = wParam;
            key.lParam = lParam;
            data->packageChoice.OnKey(key, list);
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(list, PackageListKeys, id);
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

void Init(HWND page, DocumentPageData&) {
    SetWindowSubclass(GetDlgItem(page, IDC_PACKAGE_LIST), PackageListKeys, 0, 0);
}

void OnCommand(HWND page, DocumentPageData& data, WORD id, WORD code) {
    OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    switch (id) {
        case IDC_FORMAT_NORMAL:
            if (settings->printFormat != qxrender::kPrintFormatNormal) {
                settings->printFormat = qxrender::kPrintFormatNormal;
                data.changed = true;
                RefreshPage(page, data, false);
            }
            break;
        case IDC_FORMAT_PACKAGE:
            if (settings->printFormat != qxrender::kPrintFormatPackage) {
                settings->printFormat = qxrender::kPrintFormatPackage;
                // The list shows the package of the index: the byte must not keep a
                // custom package (with its holes gone) behind a built-in one.
                qxrender::SetPackageIndex(*settings, settings->packageIndex);
                data.changed = true;
                RefreshPage(page, data, false);
            }
            break;
        case IDC_PACKAGE_LIST:
            OnPackageList(page, data, code);
            break;
        case IDC_BROWSE:
            BrowseLoop(page, data);
            break;
        default:
            break;
    }
}

void Activate(HWND page, DocumentPageData& data) {
    RefreshPage(page, data, true);
}

}  // namespace

INT_PTR CALLBACK PackagesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static constexpr DocumentPageBehaviour kPackages{.slot = kSlotPackages,
                                                     .applyClearsChanged = true,
                                                     .init = Init,
                                                     .activate = Activate,
                                                     .confirmApply = ConfirmApply,
                                                     .command = OnCommand,
                                                     .drawItem = DrawItem};
    return DocumentPageProc(kPackages, page, message, wParam, lParam);
}

}  // namespace qxui
