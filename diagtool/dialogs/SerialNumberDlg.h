// The serial-number dialog: in edit mode it writes a new printer serial number
// through the printer task thread and stays open until the printer answered; in
// confirm mode it asks whether the shown number is the printer's.
#pragma once

#include "pages/TabDialog.h"
#include "platform/afx/afx.h"

class CSerialNumberDlg : public CDialog {
  public:
    enum Mode : int { kConfirmMode = 0, kEditMode = 1 };

    // The number becomes both the initial and the current serial number.
    CSerialNumberDlg(int mode, const CString& serialNumber, CWnd* pParent = nullptr);

    const CString& GetSerialNumber() const { return m_serialNumber; }
    // True from posting a new number to the printer until its answer.
    bool IsWriting() const { return m_writing; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

  protected:
    BOOL OnInitDialog() override;
    // IDOK ends the dialog only after the printer took the new number.
    void OnOK() override;
    void OnCancel() override;

  private:
    void ApplyMode(int mode);
    void ArrangeButtons();
    void OnEntryChanged();
    void OnOkButton();
    void OnCancelButton();
    void OnYes();
    void OnNo();
    LRESULT OnSerialNumberWritten(WPARAM failed);
    void SetWriting(bool writing);
    void PutSerialNumber(int caret);
    void ClearMessage();
    void ShowMessageId(UINT stringId, MessageKind kind);
    TabPageHost* Host() const;

    CStatic m_icon;
    int m_mode;
    CString m_initialSerialNumber;
    CString m_serialNumber;
    CEdit m_edit;
    bool m_writing = false;
    bool m_written = false;
};
