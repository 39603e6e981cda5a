// The program's main dialog (template 102). It owns the SDK's Printer object.
// So far it is the frame: the SDK object, the icon and system menu, About, the
// service-mode switch through the password dialog, and the exit question.
#pragma once

#include "TWPM380.h"
#include "diagtool/TallwindDiagToolPrinterUtils.h"
#include "diagtool/resource.h"
#include "platform/afx/afx.h"

class CTallwindDiagToolDlg : public CDialog {
  public:
    // Creates the SDK's Printer object. A failure does not throw: the result tells
    // it, and the program reports it instead of running the dialog.
    explicit CTallwindDiagToolDlg(CWnd* pParent = nullptr);
    ~CTallwindDiagToolDlg() override;

    HRESULT GetPrinterCreationResult() const { return m_printerCreation; }
    // Null when the server offers no IPrinter (E_NOINTERFACE).
    IPrinter* GetPrinter() const { return m_printer.get(); }
    bool IsServiceMode() const { return m_serviceMode; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnInitDialog() override;
    void OnClose() override;

  private:
    void OnAbout();
    void OnToggleServiceMode();

    vrk::ComPtr<IPrinter> m_printer;
    HRESULT m_printerCreation = S_OK;
    HICON m_icon = nullptr;
    bool m_serviceMode = false;
};
