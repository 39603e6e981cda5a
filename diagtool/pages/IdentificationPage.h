// The Identification page: the printer's two serial numbers and the versions of
// its six firmware parts, read with one request; in service mode "&Edit..."
// changes the printer serial number.
#pragma once

#include <array>

#include "pages/TabDialog.h"
#include "task/TaskRecords.h"

class CIdentificationTab : public CTabDialog {
  public:
    explicit CIdentificationTab(CWnd* pOwner);

    void ClearPage() override;
    void RefreshPage() override;
    void ResetPage() override;
    bool WriteReportSection(FILE* reportFile) override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The last identification read (empty after a failed one).
    const PrinterIDs& GetPrinterIDs() const { return m_printerIds; }

  protected:
    BOOL OnInitDialog() override;

  private:
    LRESULT OnPrinterIdsReply(WPARAM failed, LPARAM printerIds);
    void OnEditSerialNumber();
    void ShowPrinterIDs();

    bool m_requestFailed = false;
    bool m_reportInProgress = false;
    PrinterIDs m_printerIds;
};
