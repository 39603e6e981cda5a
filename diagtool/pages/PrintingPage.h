// The "Printing" page: three lists of things to print (image files, job-language
// files, the printer's built-in test prints), one shown at a time in a grid of check
// boxes, with copies and options; "Pri&nt Checked" hands the checked entries to the
// print queue dialog. The lists and choices live in the application's settings.
#pragma once

#include <memory>
#include <vector>

#include "controls/TallwindDiagToolGridCtrl.h"
#include "pages/TabDialog.h"
#include "rules/PrintingPageRules.h"

class CPrintingTab : public CTabDialog {
  public:
    explicit CPrintingTab(CWnd* pOwner);

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;

    void EnterServiceMode();
    void LeaveServiceMode();

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The folder scanned for test images; the program's "Test Images" folder.
    void SetTestImagesFolder(const CString& folder) { m_testImagesFolder = folder; }
    CTallwindDiagToolGridCtrl& Grid() { return m_grid; }

  protected:
    BOOL OnInitDialog() override;
    void OnShowWindow(BOOL bShow, UINT nStatus) override;

  private:
    std::vector<PrintListItem> GetSourceList();
    void StoreSourceList(const std::vector<PrintListItem>& list);
    void InitGrid();
    int FillGrid();
    void SaveListToApp();
    void ScanTestImagesFolder();
    void ChooseSource(PrintSource source);
    void AddFile();
    void AddSelectedFiles(const std::vector<std::wstring>& files);
    void RemoveSelected();
    void Move(int delta);
    void CheckAll(bool checked);
    void UpdateButtons();
    void OnCopiesChanged();
    void OnCopiesKillFocus();
    LRESULT OnCopiesDelta(NMHDR* header);
    void PrintChecked();
    bool RowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    void SetRow(int row, const PrintListItem& item);
    void ShowEntryMessage(int row, bool checked);
    LRESULT OnGridNotify(NMHDR* header, bool changing);
    LRESULT OnGridBoxClicked(NMHDR* header);
    PrintSource Source() const { return static_cast<PrintSource>(m_sourceKind); }
    void ClearPane() { ShowPageMessage(L"", MSGKIND_CLEAR); }

    HACCEL m_accelerators = nullptr;
    bool m_normalMode = true;
    bool m_scanWhenEmpty = false;
    bool m_suppressCopiesChange = false;
    int m_selectedRow = -1;
    bool m_listShown = false;  // the grid shows the stored list (FillGrid), not an emptied page
    CTallwindDiagToolGridCtrl m_grid;
    int m_lastPrinterStatus = 255;
    int m_sourceKind = 0;
    CBtnDataBase m_buttonData;
    CString m_copiesText;
    CString m_copiesChars;
    CString m_testImagesFolder;
};

std::unique_ptr<CTabDialog> MakePrintingTab(CWnd* owner);
