// Dialogs from templates of the resource module, their modal loop and the
// exchange of values between controls and members (DDX).
#pragma once

#include <windows.h>

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxWin.h"

class CDataExchange;

// A dialog made from template nIDTemplate of the resource module (so a language
// library that replaces the module replaces the dialog), modeless by Create or
// modal by DoModal.
class CDialog : public CWnd {
  public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // A modeless dialog (or a child dialog when the template says WS_CHILD)
    // with pParentWnd as its parent or owner.
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // Creates the dialog modeless, disables its owner unless that is the desktop,
    // shows it when the message queue first goes idle and runs its own message
    // loop (each message: the PreTranslateMessage chain, IsDialogMessage, then
    // dispatch) until EndDialog. Returns EndDialog's code; -1 when the dialog
    // cannot be created or its window already exists (a modal loop of this object
    // is running).
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult: a shown dialog leaves the screen at once, its
    // owner enabled again, though its loop returns only once the loops begun above
    // it have. A modeless dialog is only hidden.
    void EndDialog(int nResult);
    bool IsInModalLoop() const { return m_bInModalLoop; }

    // The first message: the default exchanges the members into the controls
    // (UpdateData(FALSE)). TRUE: the system sets the focus.
    virtual BOOL OnInitDialog();
    // IDOK: the default takes the values from the controls and ends with IDOK.
    virtual void OnOK();
    // IDCANCEL (also Escape and the close box): the default ends with IDCANCEL.
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Exchanges the values: bSaveAndValidate from the controls into the members,
    // otherwise the other way. FALSE when a control's value is not valid.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Accelerator table nID of the resource module; this dialog translates its
    // keys in its PreTranslateMessage, so they work in every framework loop
    // whose messages pass this window in the chain.
    BOOL LoadAccelTable(UINT nID);
    BOOL PreTranslateMessage(MSG* pMsg) override;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;

  protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    CWnd* m_pParentWnd;
    UINT m_nIDTemplate;
    HACCEL m_hAccelTable = nullptr;
    // How the modal loop shows the dialog when its queue first goes idle.
    int m_nModalShowCommand = SW_SHOWNORMAL;

  private:
    HWND CreateFromTemplate(HWND hWndParent, bool bHidden);
    int RunModalLoop();
    // The modal dialog's end as the technician sees it: its owner enabled, then the
    // dialog hidden, the activation given back to the owner.
    void LeaveScreen();

    bool m_bInModalLoop = false;
    int m_nModalResult = -1;
    // The owner the modal loop runs above (null: the desktop), and whether the loop
    // disabled it and has not yet enabled it again.
    HWND m_hWndModalOwner = nullptr;
    bool m_bOwnerDisabled = false;
};

// The framework's dialog procedure: the window procedure of a framework dialog
// is AfxWndProc, which has handled each message before the dialog manager asks
// this one, so it handles nothing.
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Thrown by CDataExchange::Fail to end an exchange with an invalid value.
struct CUserException {};

class CDataExchange {
  public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    // The control nIDC, remembered for Fail; fails when there is none.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Puts the focus on the last prepared control and ends the exchange.
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

  private:
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

// The control nIDC becomes rControl's window (subclassed) on the first exchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Whole numbers: a text that is not one (or out of the type's range) shows
// string AFX_IDP_PARSE_INT and fails the exchange.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void DDX_Text(CDataExchange* pDX, int nIDC, long& value);
void DDX_Text(CDataExchange* pDX, int nIDC, DWORD& value);
void DDX_Text(CDataExchange* pDX, int nIDC, short& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);

// The text shown for a number that is not one; the resource module may carry
// its own, else the framework's.
constexpr UINT AFX_IDP_PARSE_INT = 0xF110;
