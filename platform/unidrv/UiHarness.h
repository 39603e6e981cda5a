// Plays the Unidrv core for a user-interface plug-in: loads the DLL through
// DllGetClassObject, publishes the core's UI driver interface, builds the public
// DEVMODE with the plug-in's private part, answers option keywords, asks the
// plug-in for its document or device pages and shows them in a modeless property
// sheet, records the results the pages report, and answers the message boxes the
// pages raise (recording their texts) so that tests run unattended.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/unidrv/OemUI.h"

namespace unidrv {

struct MessageBoxSeen {
    std::wstring caption;
    std::wstring text;
};

class UiPluginHarness {
  public:
    UiPluginHarness(const wchar_t* dllPath, const GUID& classId);
    ~UiPluginHarness();
    UiPluginHarness(const UiPluginHarness&) = delete;
    UiPluginHarness& operator=(const UiPluginHarness&) = delete;

    HRESULT check() const { return m_status; }
    IPrintOemUI* plugin() const { return m_plugin; }

    std::map<std::string, std::string>& options() { return m_options; }
    POEMUIOBJ uiObject() { return &m_uiObject.object; }
    DEVMODEW& publicDevMode() { return m_publicDevMode; }
    std::vector<BYTE>& privateDevMode() { return m_private; }
    HANDLE heap() const { return m_heap; }
    std::wstring& printerName() { return m_printerName; }

    // Opens the document or device sheet: the plug-in adds its pages, the
    // harness shows them. False when the handler fails or adds no page.
    bool openDocumentSheet();
    bool openDeviceSheet();
    HWND sheet() const { return m_sheet; }
    size_t pageCount() const { return m_pages.size(); }
    // The page's window, created by selecting it.
    HWND selectPage(int index);
    // PSM_APPLY: false when a page refused.
    bool apply();
    // Ends the sheet: destroys its window and sends the plug-in DESTROY.
    void closeSheet();
    // The handle the plug-in was given for each page, in the order it added them,
    // and the results it reported with CPSFUNC_SET_RESULT.
    LONG_PTR pageHandle(size_t index) const { return static_cast<LONG_PTR>(index + 1); }
    const std::vector<std::pair<LONG_PTR, LPARAM>>& results() const { return m_results; }
    const std::wstring& sheetTitle() const { return m_title; }

    // Answers for the next message boxes (IDOK when none are queued).
    void answerNextBoxes(std::initializer_list<int> answers);
    const std::vector<MessageBoxSeen>& messageBoxes() const { return m_boxes; }
    // Answers for the next open-file dialogs: the path typed in and OK, or an
    // empty path for Cancel (Cancel when none are queued).
    void answerNextFileDialogs(std::initializer_list<std::wstring> paths);
    const std::vector<std::wstring>& fileDialogTitles() const { return m_fileDialogs; }
    void clearMessageBoxes() { m_boxes.clear(); }
    // Message boxes and open-file dialogs are only recorded, and left for the
    // test to answer as a user would (keys and clicks).
    void leaveBoxesToTheUser() { m_boxesLeftToUser = true; }

  private:
    struct UiObjectBlock {
        OEMUIOBJ object;
        UiPluginHarness* owner;
    };
    static BOOL APIENTRY GetDriverSetting(PVOID pci, PCSTR feature, PVOID output, DWORD size,
                                          PDWORD needed, PDWORD options);
    static LONG_PTR CALLBACK ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1,
                                          LPARAM lParam2);
    static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam);
    bool openSheet(bool document);

    HRESULT m_status = E_FAIL;
    HMODULE m_module = nullptr;
    IPrintOemUI* m_plugin = nullptr;
    IUnknown* m_driverInterface = nullptr;
    std::map<std::string, std::string> m_options;
    OEMUIPROCS m_procs{};
    UiObjectBlock m_uiObject{};
    DEVMODEW m_publicDevMode{};
    std::vector<BYTE> m_private;
    HANDLE m_heap = nullptr;
    std::wstring m_printerName = L"Ostrel M410";
    OEMUIPSPARAM m_sheetParams{};
    PROPSHEETUI_INFO m_info{};
    bool m_document = true;
    std::vector<HPROPSHEETPAGE> m_pages;
    std::vector<std::pair<LONG_PTR, LPARAM>> m_results;
    std::wstring m_title;
    HWND m_sheet = nullptr;
    HHOOK m_hook = nullptr;
    std::deque<int> m_answers;
    std::vector<MessageBoxSeen> m_boxes;
    std::deque<std::wstring> m_filePaths;
    std::vector<std::wstring> m_fileDialogs;
    bool m_boxesLeftToUser = false;
};

}  // namespace unidrv
