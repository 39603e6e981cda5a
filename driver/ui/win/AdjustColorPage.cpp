// The Adjust Color page: the seven colour adjustments of the private DEVMODE,
// each with an edit, an up-down and a trackbar, and the sample picture shown as
// stored and as the rendering plug-in will print it.
#include <cstdio>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/ui/PreviewImage.h"
#include "driver/ui/UiSettings.h"
#include "driver/ui/win/PropPages.h"
#include "driver/ui/win/resource.h"
#include "vrk/win/Owners.h"

namespace qxui {

namespace {

// A row number is also the index into the DEVMODE's adjustments, so the dialog's rows must keep
// the order of that array.
constexpr int kRows = qxrender::kAdjustmentCount;

// The row of an edit or trackbar id, -1 for any other control.
int RowOf(int id, int offset) {
    // Control ids are laid out as first id + row x step + offset within the row. A remainder of 2
    // x step is row 2; 2 x step + 1 belongs to another control of that row and gives -1, as does a
    // row past the last.
    const int relative = id - IDC_ROW_FIRST - offset;
    if (relative < 0 || relative % IDC_ROW_STEP != 0 || relative / IDC_ROW_STEP >= kRows) return -1;
    return relative / IDC_ROW_STEP;
}

std::wstring ShortText(int16_t value) {
    // The longest 16-bit value, "-32768", takes 6 characters and a terminator, so 8 is enough.
    wchar_t text[8];
    swprintf(text, 8, L"%hd", value);
    return text;
}

std::wstring EditText(HWND page, int row) {
    // Three characters and the terminator, matching the EM_LIMITTEXT of 3 set in InitPage.
    wchar_t text[4] = {};
    GetDlgItemTextW(page, RowEditId(row), text, 4);
    return text;
}

// Subclass procedure of the row edits; InitPage stores the control's former procedure in
// GWLP_USERDATA. It judges typed characters only: text that arrives another way, such as by
// pasting, is checked by ReadAdjustmentText in OnEditChange.
LRESULT CALLBACK AdjustmentKeyFilter(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_USERDATA));
    if (message == WM_CHAR) {
        // A typed character replaces the selection, so whether it fits depends on the selected
        // range as well as on the present text.
        DWORD start = 0, end = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        wchar_t text[8] = {};
        GetWindowTextW(edit, text, 8);
        if (!AllowAdjustmentChar(static_cast<wchar_t>(wParam), start, end, text)) {
            MessageBeep(MB_ICONEXCLAMATION);
            // Returning without the former procedure drops the character: the edit never sees it
            // and no EN_CHANGE follows.
            return 0;
        }
    }
    return CallWindowProcW(previous, edit, message, wParam, lParam);
}

// The folder of the preview file: the driver directory's "3" subfolder.
std::wstring PreviewFolder() {
    wchar_t directory[MAX_PATH] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory),
                                    sizeof directory, &needed)) {
        return {};
    }
    // Ends in a backslash, so file names are appended directly. A failed query gives an empty
    // string, which ReadPreviewPath tests for.
    return std::wstring(directory) + L"\\3\\";
}

bool Readable(const std::wstring& path) {
    vrk::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

// The present path is kept when the driver directory is unknown or the ini cannot be opened. If
// the ini has no File entry, the path is the folder alone; CreateFileW does not open that as a
// file, so InitPage reports the preview as invalid.
std::wstring ReadPreviewPath(const std::wstring& current) {
    const std::wstring folder = PreviewFolder();
    if (folder.empty()) return current;
    const std::wstring ini = folder + L"QXM410.ini";
    if (!Readable(ini)) return current;
    wchar_t file[258] = {};
    GetPrivateProfileStringW(L"Image Preview", L"File", L"", file, 258, ini.c_str());
    return (folder + file).substr(0, 260);
}

std::vector<BYTE> LoadPreview(const std::wstring& path) {
    vrk::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {};
    LARGE_INTEGER size{};
    // The upper limit, 512 << 20, is 536870912 bytes. It bounds the allocation and keeps the size
    // within the DWORD that ReadFile takes.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 2 || size.QuadPart > (512 << 20)) {
        return {};
    }
    std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // A read that stops short counts as failure, so a partly filled buffer never reaches the
    // bitmap parser.
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size()) {
        return {};
    }
    return LoadPreviewBitmap(bytes.data(), bytes.size());
}

void DrawPreviewImage(HWND box, const DocumentPageData& data, bool adjusted) {
    vrk::WindowDC dc(box);
    if (dc.get() == nullptr) return;
    RECT client{};
    GetClientRect(box, &client);
    const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    // Without a picture the whole box is painted in the dialog's face colour. The check also
    // guarantees that the header read below lies within the data.
    if (data.previewImage.size() < kDibHeaderSize) {
        FillRect(dc.get(), &client, face);
        return;
    }
    RECT area{client.left + 5, client.top + 5, client.right - 5, client.bottom - 5};
    FillRect(dc.get(), &area, face);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data.previewImage.data());
    // A negative height marks a bitmap stored top row first. Layout and colour work need the plain
    // number of rows, so -120 counts as 120; the header itself keeps its sign, from which
    // StretchDIBits takes the row order.
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    const PreviewRect place = FitPreview(client.right, client.bottom, header->biWidth, height);
    // A copy, because the adjustment below changes the pixels in place. The stored picture stays
    // as loaded, so each redraw applies the current settings to the original and not to an earlier
    // result.
    std::vector<BYTE> pixels(data.previewImage.begin() + kDibHeaderSize, data.previewImage.end());
    const qxrender::OemDevMode* settings = PrivateDevMode(data);
    if (adjusted && settings != nullptr) {
        AdjustPreviewColors(*settings, header->biWidth, height, pixels.data(), pixels.size());
    }
    SetStretchBltMode(dc.get(), COLORONCOLOR);
    StretchDIBits(dc.get(), place.x, place.y, place.width, place.height, 0, 0, header->biWidth,
                  height, pixels.data(), reinterpret_cast<const BITMAPINFO*>(header),
                  DIB_RGB_COLORS, SRCCOPY);
}

// A changed setting affects only the preview box, so OnEditChange leaves the original alone;
// painting the page draws both.
void DrawBoxes(HWND page, const DocumentPageData& data, bool original) {
    if (original) DrawPreviewImage(GetDlgItem(page, IDC_ORIGINAL_BOX), data, false);
    DrawPreviewImage(GetDlgItem(page, IDC_PREVIEW_BOX), data, true);
}

void InitPage(HWND page, DocumentPageData& data) {
    qxrender::OemDevMode* settings = PrivateDevMode(data);
    for (int row = 0; row < kRows; ++row) {
        HWND edit = GetDlgItem(page, RowEditId(row));
        // The former procedure must be stored before the filter is installed, since the filter
        // reads it from GWLP_USERDATA with the first message it gets.
        SetWindowLongPtrW(edit, GWLP_USERDATA, GetWindowLongPtrW(edit, GWLP_WNDPROC));
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AdjustmentKeyFilter));
    }
    for (int row = 0; row < kRows; ++row) {
        SendDlgItemMessageW(page, RowEditId(row), EM_LIMITTEXT, 3, 0);
        // The two controls pack their range in opposite order: the up-down takes the maximum in
        // the low word, the trackbar the minimum. Both ranges are set before the text, because a
        // change of text moves the trackbar, which clips a position to its range.
        SendDlgItemMessageW(page, RowUpDownId(row), UDM_SETRANGE, 0,
                            MAKELPARAM(kAdjustmentMax, kAdjustmentMin));
        SendDlgItemMessageW(page, RowTrackbarId(row), TBM_SETRANGE, TRUE,
                            MAKELPARAM(kAdjustmentMin, kAdjustmentMax));
        SendDlgItemMessageW(page, RowTrackbarId(row), TBM_SETPAGESIZE, 0, 5);
        const int16_t value = settings != nullptr ? settings->adjustments[row] : 0;
        SetDlgItemTextW(page, RowEditId(row), ShortText(value).c_str());
    }

    data.previewPath = ReadPreviewPath(data.previewPath);
    std::vector<BYTE> preview = LoadPreview(data.previewPath);
    data.previewImage.swap(preview);
    // An empty picture does not stop the page: the user is told the name of the file, without its
    // folder, and the adjustments still work while the boxes stay blank.
    if (data.previewImage.empty()) {
        const size_t slash = data.previewPath.find_last_of(L"\\/");
        const std::wstring name =
            slash == std::wstring::npos ? data.previewPath : data.previewPath.substr(slash + 1);
        std::wstring text = LoadText(IDS_INVALID_PREVIEW) + L"\n\n";
        const std::wstring fileLine = LoadText(IDS_PREVIEW_FILE);
        const size_t at = fileLine.find(L"%s");
        text += at == std::wstring::npos ? fileLine
                                         : fileLine.substr(0, at) + name + fileLine.substr(at + 2);
        MessageBoxW(page, text.c_str(), DeviceCaption(data), MB_ICONERROR);
    }
}

void OnEditChange(HWND page, DocumentPageData& data, int row) {
    qxrender::OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    const AdjustmentEdit edit = ReadAdjustmentText(EditText(page, row), settings->adjustments[row]);
    // Rewriting the text raises EN_CHANGE again, so this function can be entered a second time
    // before the call returns. That ends only because a rewritten text is one that
    // ReadAdjustmentText accepts unchanged; keep that so when altering either.
    if (edit.rewrite) SetDlgItemTextW(page, RowEditId(row), edit.rewrite->c_str());
    // Compared first so that a text that leaves the value as it was, as when the page fills its
    // edits, does not mark the sheet as changed.
    if (settings->adjustments[row] != edit.value) {
        settings->adjustments[row] = edit.value;
        data.changed = true;
    }
    // TBM_SETPOS moves the slider without a scroll message, so the edit and the trackbar do not
    // keep setting each other off.
    SendDlgItemMessageW(page, RowTrackbarId(row), TBM_SETPOS, TRUE, edit.value);
    DrawBoxes(page, data, false);
}

void OnTrackbarEnd(HWND page, DocumentPageData& data, int row) {
    qxrender::OemDevMode* settings = PrivateDevMode(data);
    if (settings == nullptr) return;
    const auto position =
        static_cast<int16_t>(SendDlgItemMessageW(page, RowTrackbarId(row), TBM_GETPOS, 0, 0));
    if (settings->adjustments[row] != position) {
        settings->adjustments[row] = position;
        data.changed = true;
    }
    // The value is stored before the text is set. The EN_CHANGE this raises then finds the setting
    // already equal, and OnEditChange is left with redrawing the preview, which is why nothing is
    // drawn here.
    SetDlgItemTextW(page, RowEditId(row), ShortText(settings->adjustments[row]).c_str());
}

void OnCommand(HWND page, DocumentPageData& data, WORD id, WORD code) {
    // Offset 1 is the edit of a row; 3, in OnScroll, is its trackbar.
    const int row = RowOf(id, 1);
    if (row >= 0 && code == EN_CHANGE) OnEditChange(page, data, row);
}

void OnScroll(HWND page, DocumentPageData& data, WORD request, HWND control) {
    const int row = RowOf(GetDlgCtrlID(control), 3);
    // The setting is taken over when the user lets go of the slider, not at each step of a drag,
    // which spares a recalculation of the preview for every position passed.
    if (row >= 0 && request == TB_ENDTRACK) OnTrackbarEnd(page, data, row);
}

void Paint(HWND page, DocumentPageData& data) {
    DrawBoxes(page, data, true);
}

}  // namespace

INT_PTR CALLBACK AdjustColorPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static constexpr DocumentPageBehaviour kAdjustColor{.slot = kSlotAdjustColor,
                                                        .applyClearsChanged = true,
                                                        .init = InitPage,
                                                        .paint = Paint,
                                                        .command = OnCommand,
                                                        .scroll = OnScroll};
    return DocumentPageProc(kAdjustColor, page, message, wParam, lParam);
}

}  // namespace qxui
