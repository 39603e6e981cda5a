/*
 * Hosts a user-interface plug-in inside a test process. The constructor loads it and has it fill
 * the private DEVMODE part; openSheet then calls its sheet method, which calls back into
 * ComPropSheet to add pages and report results, and shows those pages in a modeless sheet. While a
 * sheet is open, a hook on the opening thread records dialogs and answers them from queues. The
 * hook has no context argument, so it finds its harness through one global pointer, and the
 * harness opened last gets the dialogs. closeSheet undoes all of this and also runs before each
 * opening and on destruction.
 */
#include "platform/unidrv/UiHarness.h"

#include <cstring>

#include "platform/unidrv/OemComObject.h"

namespace unidrv {

namespace {

using unidrv::OemComObject;

// {ABCE80D7-...} is the plug-in's; the harness only passes the id through.
UiPluginHarness* activeHarness = nullptr;

// Also serves to recognise the harness's own sheet in CbtHook.
constexpr const wchar_t* kSheetCaption = L"Harness Sheet";

// The core's UI driver interface; the plug-in holds it but has no use for it.
class DriverUi final : public OemComObject<IPrintOemDriverUI, IID_IPrintOemDriverUI> {
  public:
    HRESULT STDMETHODCALLTYPE DrvGetDriverSetting(PVOID, PCSTR, PVOID, DWORD, PDWORD,
                                                  PDWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DrvUpgradeRegistrySetting(HANDLE, PCSTR, PCSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DrvUpdateUISetting(PVOID, PVOID, DWORD, DWORD) override {
        return E_NOTIMPL;
    }

  private:
    // Private, so a DriverUi can't live on the stack or be deleted directly; Release destroys it
    // through the base's virtual destructor.
    ~DriverUi() = default;
};

// Text beyond 1023 characters is cut off. The buffer starts zeroed, so a window without text gives
// an empty string.
std::wstring WindowText(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

}  // namespace

UiPluginHarness::UiPluginHarness(const wchar_t* dllPath, const GUID& classId) {
    // The pages' trackbars and up-downs, as the common property sheets register them.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_UPDOWN_CLASS |
                                                       ICC_TAB_CLASSES | ICC_STANDARD_CLASSES |
                                                       ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // A growable private heap for the plug-in's allocations, so that destroying it frees whatever
    // the plug-in left there.
    m_heap = HeapCreate(0, 0, 0);
    m_procs.DrvGetDriverSetting = GetDriverSetting;
    m_uiObject.object.cbSize = sizeof(OEMUIOBJ);
    m_uiObject.object.pOemUIProcs = &m_procs;
    m_uiObject.owner = this;
    m_module = LoadLibraryW(dllPath);
    // m_status still holds its initial E_FAIL here, so check() reports the failed load.
    if (m_module == nullptr) return;
    m_driverInterface = new DriverUi;
    // The harness keeps the reference DriverUi was created with. If publishing fails, m_plugin is
    // already set and the destructor still releases it.
    m_status = CreatePlugin(m_module, classId, IID_IPrintOemUI, m_driverInterface, &m_plugin);
    if (FAILED(m_status)) return;

    m_publicDevMode.dmSize = sizeof(DEVMODEW);
    m_publicDevMode.dmSpecVersion = DM_SPECVERSION;
    // The copy stops one short of the array, and the zeroed structure supplies the terminator for
    // a longer name.
    wcsncpy(m_publicDevMode.dmDeviceName, m_printerName.c_str(), CCHDEVICENAME - 1);
    m_publicDevMode.dmFields = DM_SCALE;
    m_publicDevMode.dmScale = 100;
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.pPublicDMIn = &m_publicDevMode;
    param.pPublicDMOut = &m_publicDevMode;
    // The first call asks for the size alone, with pOEMDMOut still null; the second fills the
    // buffer allocated from the answer.
    m_status = m_plugin->DevMode(OEMDM_SIZE, &param);
    if (FAILED(m_status)) return;
    m_private.assign(param.cbBufSize, 0);
    param.pOEMDMOut = m_private.data();
    m_status = m_plugin->DevMode(OEMDM_DEFAULT, &param);
}

UiPluginHarness::~UiPluginHarness() {
    // The order matters: closing the sheet calls into the plug-in, and both Release calls may run
    // its code, so the DLL is unloaded after them and the heap goes last.
    closeSheet();
    if (m_plugin != nullptr) m_plugin->Release();
    if (m_driverInterface != nullptr) m_driverInterface->Release();
    if (m_module != nullptr) FreeLibrary(m_module);
    if (m_heap != nullptr) HeapDestroy(m_heap);
}

BOOL APIENTRY UiPluginHarness::GetDriverSetting(PVOID pci, PCSTR feature, PVOID output, DWORD size,
                                                PDWORD needed, PDWORD options) {
    // The cast works because the OEMUIOBJ is the first member of the block, so uiObject() and the
    // block have the same address.
    auto* block = static_cast<UiObjectBlock*>(pci);
    if (block == nullptr || feature == nullptr) return FALSE;
    const auto found = block->owner->m_options.find(feature);
    if (found == block->owner->m_options.end()) return FALSE;
    // Counts the terminating null: a value of "A4" needs 3 bytes.
    const DWORD length = static_cast<DWORD>(found->second.size() + 1);
    // Set before the size check, so that a call with a null or short buffer still learns the
    // length.
    if (needed != nullptr) *needed = length;
    if (options != nullptr) *options = 1;
    if (output == nullptr || size < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(output, found->second.c_str(), length);
    return TRUE;
}

LONG_PTR CALLBACK UiPluginHarness::ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1,
                                                LPARAM lParam2) {
    auto* harness = static_cast<UiPluginHarness*>(sheet);
    if (harness == nullptr) return 0;
    switch (function) {
        case CPSFUNC_ADD_PROPSHEETPAGEW: {
            const HPROPSHEETPAGE page =
                CreatePropertySheetPageW(reinterpret_cast<PROPSHEETPAGEW*>(lParam1));
            if (page == nullptr) return 0;
            harness->m_pages.push_back(page);
            // The handle is the page's position plus one: the first page gives size 1, index 0,
            // handle 1. Zero thus stays free to mean failure.
            return harness->pageHandle(harness->m_pages.size() - 1);
        }
        case CPSFUNC_SET_RESULT:
            // Kept as pairs of page handle and result, in the order reported.
            harness->m_results.emplace_back(lParam1, lParam2);
            return 1;
        default:
            return 0;
    }
}

LRESULT CALLBACK UiPluginHarness::CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    UiPluginHarness* harness = activeHarness;
    // On activation the dialog's controls already exist, so its texts can be read and its file
    // name field filled.
    if (code == HCBT_ACTIVATE && harness != nullptr) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        const HWND textControl = GetDlgItem(window, 0xFFFF);
        // The open-file dialog's file name field (edt1, or the combo cmb13).
        HWND fileName = GetDlgItem(window, 0x480);
        if (fileName == nullptr) fileName = GetDlgItem(window, 0x47C);
        if (std::wcscmp(className, L"#32770") == 0 && fileName != nullptr) {
            harness->m_fileDialogs.push_back(WindowText(window));
            // Recorded but not answered: the dialog stays open for the test to drive.
            if (harness->m_boxesLeftToUser) return CallNextHookEx(nullptr, code, wParam, lParam);
            std::wstring path;
            if (!harness->m_filePaths.empty()) {
                path = harness->m_filePaths.front();
                harness->m_filePaths.pop_front();
            }
            if (!path.empty()) SetWindowTextW(fileName, path.c_str());
            // Posted rather than sent, so the click is handled after the activation has finished.
            // An empty queue and a queued empty path both lead to Cancel.
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(path.empty() ? IDCANCEL : IDOK, BN_CLICKED),
                         0);
        } else if (std::wcscmp(className, L"#32770") == 0 && window != harness->m_sheet &&
                   WindowText(window) != kSheetCaption && textControl != nullptr) {
            // The harness's own sheet is a dialog of the same class. While PropertySheetW is still
            // running m_sheet is null, so the caption test is what keeps the sheet from being
            // taken for a message box.
            harness->m_boxes.push_back({WindowText(window), WindowText(textControl)});
            if (harness->m_boxesLeftToUser) return CallNextHookEx(nullptr, code, wParam, lParam);
            int answer = IDOK;
            if (!harness->m_answers.empty()) {
                answer = harness->m_answers.front();
                harness->m_answers.pop_front();
            }
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Appended to what is still queued; answers are used up in order, one for each box.
void UiPluginHarness::answerNextBoxes(std::initializer_list<int> answers) {
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

void UiPluginHarness::answerNextFileDialogs(std::initializer_list<std::wstring> paths) {
    m_filePaths.insert(m_filePaths.end(), paths.begin(), paths.end());
}

bool UiPluginHarness::openDocumentSheet() {
    return openSheet(true);
}
bool UiPluginHarness::openDeviceSheet() {
    return openSheet(false);
}

bool UiPluginHarness::openSheet(bool document) {
    // Ends an earlier sheet while m_info and m_document still describe it, since both are
    // overwritten below.
    closeSheet();
    if (m_plugin == nullptr) return false;
    activeHarness = this;
    if (m_hook == nullptr)
        m_hook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    m_document = document;
    m_pages.clear();
    m_results.clear();
    m_sheetParams = {};
    m_sheetParams.cbSize = sizeof m_sheetParams;
    m_sheetParams.poemuiobj = uiObject();
    // This and the DEVMODE pointers refer to the harness's own members. Resizing the printer name
    // or the private part while the sheet is open can leave the plug-in with stale pointers.
    m_sheetParams.pPrinterName = m_printerName.data();
    m_sheetParams.hOEMHeap = m_heap;
    m_sheetParams.pPublicDM = &m_publicDevMode;
    m_sheetParams.pOEMDM = m_private.data();
    m_info = {};
    m_info.cbSize = sizeof m_info;
    m_info.Version = PROPSHEETUI_INFO_VERSION;
    m_info.Reason = PROPSHEETUI_REASON_INIT;
    // Comes back as the first argument of ComPropSheet, which finds the harness by it.
    m_info.hComPropSheet = this;
    m_info.pfnComPropSheet = ComPropSheet;
    m_info.lParamInit = reinterpret_cast<LPARAM>(&m_sheetParams);
    const HRESULT init = document ? m_plugin->DocumentPropertySheets(&m_info, 0)
                                  : m_plugin->DevicePropertySheets(&m_info, 0);
    // The hook stays installed on this path until the next closeSheet, which also sends DESTROY if
    // the plug-in had set UserData.
    if (FAILED(init) || m_pages.empty()) return false;

    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    m_info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    if (document) {
        m_plugin->DocumentPropertySheets(&m_info, reinterpret_cast<LPARAM>(&header));
    } else {
        m_plugin->DevicePropertySheets(&m_info, reinterpret_cast<LPARAM>(&header));
    }
    m_title = header.pTitle != nullptr ? header.pTitle : L"";

    PROPSHEETHEADERW sheet{};
    sheet.dwSize = sizeof sheet;
    sheet.dwFlags = PSH_MODELESS;
    sheet.pszCaption = kSheetCaption;
    sheet.nPages = static_cast<UINT>(m_pages.size());
    sheet.phpage = m_pages.data();
    const INT_PTR created = PropertySheetW(&sheet);
    // A modeless sheet returns its window handle, and failure returns -1, so a plain test against
    // zero would not do.
    m_sheet = created > 0 ? reinterpret_cast<HWND>(created) : nullptr;
    return m_sheet != nullptr;
}

HWND UiPluginHarness::selectPage(int index) {
    if (m_sheet == nullptr) return nullptr;
    // Pages are created when first shown; selecting the page first makes sure there is a window
    // for its index.
    SendMessageW(m_sheet, PSM_SETCURSEL, index, 0);
    return reinterpret_cast<HWND>(SendMessageW(m_sheet, PSM_INDEXTOHWND, index, 0));
}

bool UiPluginHarness::apply() {
    return m_sheet != nullptr && SendMessageW(m_sheet, PSM_APPLY, 0, 0) != FALSE;
}

void UiPluginHarness::closeSheet() {
    if (m_sheet != nullptr) {
        // The pages' windows go first, while the plug-in data their dialog procedures may use
        // still exists.
        DestroyWindow(m_sheet);
        m_sheet = nullptr;
    }
    // UserData is what the plug-in stored at INIT. Zero means there is nothing to clean up, and
    // resetting it below keeps a second closeSheet from sending DESTROY again.
    if (m_plugin != nullptr && m_info.UserData != 0) {
        m_info.Reason = PROPSHEETUI_REASON_DESTROY;
        if (m_document) {
            m_plugin->DocumentPropertySheets(&m_info, 0);
        } else {
            m_plugin->DevicePropertySheets(&m_info, 0);
        }
        m_info.UserData = 0;
    }
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
    }
    // Another harness may have opened a sheet since, and its pointer has to stay.
    if (activeHarness == this) activeHarness = nullptr;
}

}  // namespace unidrv
