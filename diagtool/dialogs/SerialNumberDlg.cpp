/*
 * Shows a serial number either for confirmation, read-only with Yes and No, or for editing, with
 * OK and Cancel; No leads from the first mode to the second. Yes ends the dialog with IDYES and
 * writes nothing. OK trims and checks the entry, then posts it to the task thread, and m_writing
 * locks the dialog until the reply. A successful reply sets m_written and posts IDOK, which OnOK
 * accepts only then. Messages to the user appear in the TabPageHost, not in this dialog.
 */
#include "dialogs/SerialNumberDlg.h"

#include <algorithm>

#include "resource.h"
#include "task/TaskRequests.h"

namespace {

// The printer stores at most 63 characters, all of them 7-bit.
constexpr int kMaxSerialNumberLength = 63;
constexpr int kButtonGap = 12;
constexpr int kPromptGap = 12;

bool HasCharacterAbove7F(const CString& text) {
    const std::wstring& s = text.str();
    return std::any_of(s.begin(), s.end(), [](wchar_t c) { return c > 0x7F; });
}

// The rectangle is in the parent's client coordinates, as MoveWindow expects for a child. A
// missing control gives an empty one at 0, 0.
RECT ChildRect(CWnd* parent, int id) {
    RECT rect{};
    if (HWND child = ::GetDlgItem(parent->GetSafeHwnd(), id)) {
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, parent->GetSafeHwnd(), reinterpret_cast<POINT*>(&rect), 2);
    }
    return rect;
}

void MoveChild(CWnd* parent, int id, const RECT& rect) {
    if (HWND child = ::GetDlgItem(parent->GetSafeHwnd(), id))
        ::MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     TRUE);
}

// Hidden buttons are disabled as well; PreTranslateMessage relies on this when it tests whether OK
// is enabled.
void ShowChild(CWnd* parent, int id, bool show) {
    if (HWND child = ::GetDlgItem(parent->GetSafeHwnd(), id)) {
        ::ShowWindow(child, show ? SW_SHOW : SW_HIDE);
        ::EnableWindow(child, show ? TRUE : FALSE);
    }
}

}  // namespace

CSerialNumberDlg::CSerialNumberDlg(int mode, const CString& serialNumber, CWnd* pParent)
    : CDialog(IDD_SERIAL_NUMBER, pParent),
      m_mode(mode),
      m_initialSerialNumber(serialNumber),
      m_serialNumber(serialNumber) {
    OnControlNotify(IDC_SN_EDIT, EN_UPDATE, [this] { OnEntryChanged(); });
    OnCommandId(IDC_SN_OK, [this] { OnOkButton(); });
    OnCommandId(IDC_SN_CANCEL, [this] { OnCancelButton(); });
    OnCommandId(IDC_SN_YES, [this] { OnYes(); });
    OnCommandId(IDC_SN_NO, [this] { OnNo(); });
    OnMessage(WM_SET_SERIAL_NUMBER_TASK_DONE,
              [this](WPARAM wParam, LPARAM) { return OnSerialNumberWritten(wParam); });
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

// The parent is preferred, then the main window. The result is null when neither is a host, so
// callers must check it; messages are then dropped.
TabPageHost* CSerialNumberDlg::Host() const {
    if (auto* host = dynamic_cast<TabPageHost*>(m_pParentWnd)) return host;
    return dynamic_cast<TabPageHost*>(AfxGetMainWnd());
}

void CSerialNumberDlg::ClearMessage() {
    if (TabPageHost* host = Host()) host->ShowMessage(CString(), MSGKIND_CLEAR);
}

void CSerialNumberDlg::ShowMessageId(UINT stringId, MessageKind kind) {
    if (TabPageHost* host = Host()) host->ShowMessageId(stringId, kind);
}

BOOL CSerialNumberDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_icon.SubclassDlgItem(IDC_SN_ICON, this);
    m_edit.SubclassDlgItem(IDC_SN_EDIT, this);
    m_icon.SetIcon(::LoadIconW(nullptr, IDI_EXCLAMATION));
    m_edit.SetWindowText(m_serialNumber);
    ArrangeButtons();
    ApplyMode(m_mode);
    return FALSE;
}

// "&No" takes the place of "Cancel"; "OK" and "&Yes" share the place left of it.
void CSerialNumberDlg::ArrangeButtons() {
    const RECT cancel = ChildRect(this, IDC_SN_CANCEL);
    const int width = cancel.right - cancel.left;
    MoveChild(this, IDC_SN_NO, cancel);
    // With Cancel from 200 to 275, the width is 75 and the gap 12, so OK and Yes lie from 113 to
    // 188.
    RECT left = cancel;
    left.right = cancel.left - kButtonGap;
    left.left = left.right - width;
    MoveChild(this, IDC_SN_OK, left);
    MoveChild(this, IDC_SN_YES, left);
}

void CSerialNumberDlg::ApplyMode(int mode) {
    m_mode = mode;
    const bool edit = mode == kEditMode;
    // The read-only field is left out of the tab order, so Tab moves between Yes and No only.
    m_edit.ModifyStyle(edit ? 0 : WS_TABSTOP, edit ? WS_TABSTOP : 0);
    CString text;
    text.LoadString(edit ? IDS_EDIT_SERIAL_CAPTION : IDS_CONFIRM_SERIAL_CAPTION);
    SetWindowText(text);
    ShowChild(this, IDC_SN_ICON, !edit);
    ShowChild(this, IDC_SN_YES, !edit);
    ShowChild(this, IDC_SN_NO, !edit);
    ShowChild(this, IDC_SN_OK, edit);
    ShowChild(this, IDC_SN_CANCEL, edit);
    text.LoadString(edit ? IDS_EDIT_SERIAL_PROMPT : IDS_CONFIRM_SERIAL_PROMPT);
    SetDlgItemText(IDC_SN_PROMPT, text);
    text.LoadString(IDS_SERIAL_LABEL);
    // Without the mnemonic, the label cannot lead the keyboard to the read-only field.
    if (!edit) text.Remove(L'&');
    SetDlgItemText(IDC_SN_LABEL, text);

    const RECT icon = ChildRect(this, IDC_SN_ICON);
    RECT prompt = ChildRect(this, IDC_SN_PROMPT);
    // Measured from the icon each time, so switching modes does not add up shifts. With the icon
    // from 10 to 42, the prompt starts at 22 when editing, over the hidden icon's place, and at 54
    // when confirming. Its right edge stays where it was.
    prompt.left = (edit ? icon.left : icon.right) + kPromptGap;
    MoveChild(this, IDC_SN_PROMPT, prompt);

    m_edit.SetReadOnly(edit ? FALSE : TRUE);
    // Comes after the controls are switched, since the button that had the focus, such as No, may
    // just have been hidden.
    if (edit) {
        m_edit.SetSel(0, -1);
        m_edit.SetFocus();
    } else if (CWnd* yes = GetDlgItem(IDC_SN_YES)) {
        yes->SetFocus();
    }
}

void CSerialNumberDlg::PutSerialNumber(int caret) {
    m_edit.SetWindowText(m_serialNumber);
    m_edit.SetSel(caret, caret);
}

// Keeps m_serialNumber at the last acceptable entry and puts it back when a change is refused. An
// entry of 64 characters or more is refused whole, not cut to 63.
void CSerialNumberDlg::OnEntryChanged() {
    // Filling the field in OnInitDialog is no typing, and the window is not shown yet.
    if (!IsWindowVisible()) return;
    const CString text = m_edit.GetWindowText();
    // Also ends the notifications that PutSerialNumber and OnOkButton cause by setting the text
    // themselves.
    if (text == m_serialNumber) return;
    if (text.GetLength() > kMaxSerialNumberLength) {
        PutSerialNumber(kMaxSerialNumberLength);
        ShowMessageId(IDS_SERIAL_TOO_LONG, MSGKIND_ALERT);
        return;
    }
    // An empty field may stand while the user retypes, but m_serialNumber keeps the old number:
    // clear "A12", type a character above 0x7F, and "A12" comes back. OnOkButton reads the field
    // itself, so it still notices a blank entry.
    if (text.IsEmpty()) return;
    if (HasCharacterAbove7F(text)) {
        ShowMessageId(IDS_SERIAL_INVALID_CHARACTER, MSGKIND_ALERT);
    } else {
        ClearMessage();
        m_serialNumber = text;
    }
    PutSerialNumber(m_serialNumber.GetLength());
}

void CSerialNumberDlg::OnOkButton() {
    if (m_writing) return;
    ClearMessage();
    // Blanks around the number are slips of typing, never part of it: the printer
    // would keep them, and the printer list would show them.
    const CString typed = m_edit.GetWindowText();
    m_serialNumber = typed;
    m_serialNumber.Trim();
    if (m_serialNumber.IsEmpty()) {
        ShowMessageId(IDS_SERIAL_BLANK, MSGKIND_ALERT);
        m_serialNumber = m_initialSerialNumber;
        m_edit.SetWindowText(m_serialNumber);
        m_edit.SetSel(0, -1);
        m_edit.SetFocus();
        return;
    }
    // Compared after trimming, so blanks added around the old number do not cause a write.
    if (m_serialNumber == m_initialSerialNumber) {
        EndDialog(IDCANCEL);
        return;
    }
    TabPageHost* host = Host();
    if (!host) return;
    if (m_serialNumber != typed) m_edit.SetWindowText(m_serialNumber);
    // Set before posting, because a reply that finds m_writing false is ignored.
    SetWriting(true);
    if (!PostTaskRequest<WM_SET_SERIAL_NUMBER_TASK>(host->GetTaskThreadId(), m_hWnd,
                                                    m_serialNumber)) {
        SetWriting(false);
        ShowMessageId(IDS_BAD_PARAMETER, MSGKIND_ERROR);
    }
}

// While the printer writes the number nothing may end the dialog or change the
// number it is writing.
void CSerialNumberDlg::SetWriting(bool writing) {
    m_writing = writing;
    for (int id : {IDC_SN_OK, IDC_SN_CANCEL, IDC_SN_EDIT})
        if (CWnd* control = GetDlgItem(id)) control->EnableWindow(writing ? FALSE : TRUE);
    // Disabling the controls took the focus from them, so it is given back to the field.
    if (!writing && m_mode == kEditMode) m_edit.SetFocus();
}

// After a failure the dialog stays open with the entry in place, ready for another try.
LRESULT CSerialNumberDlg::OnSerialNumberWritten(WPARAM failed) {
    if (!m_writing) return 0;
    SetWriting(false);
    if (failed == 0) {
        m_written = true;
        PostMessage(WM_COMMAND, IDOK);
    }
    return 0;
}

// The dialog's own OK button is IDC_SN_OK, so an IDOK that comes before the number is written does
// nothing.
void CSerialNumberDlg::OnOK() {
    if (m_written) EndDialog(IDOK);
}

// Escape and the close box arrive here, not at the handler of IDC_SN_CANCEL.
void CSerialNumberDlg::OnCancel() {
    if (m_writing) return;
    OnCancelButton();
}

void CSerialNumberDlg::OnCancelButton() {
    if (m_writing) return;
    ClearMessage();
    EndDialog(IDCANCEL);
}

void CSerialNumberDlg::OnYes() {
    ClearMessage();
    EndDialog(IDYES);
}

void CSerialNumberDlg::OnNo() {
    ClearMessage();
    ApplyMode(kEditMode);
}

BOOL CSerialNumberDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && GetSafeHwnd() && IsWindowVisible()) {
        if (pMsg->wParam == VK_ESCAPE && m_writing) return TRUE;
        if (pMsg->wParam == VK_RETURN) {
            const HWND focus = ::GetFocus();
            // Enter in the field means OK. When confirming or writing, OK is disabled and the key
            // is swallowed without effect.
            if (focus == m_edit.GetSafeHwnd()) {
                HWND ok = ::GetDlgItem(m_hWnd, IDC_SN_OK);
                if (ok && ::IsWindowEnabled(ok)) ::SendMessageW(ok, BM_CLICK, 0, 0);
                return TRUE;
            }
            // On a button, Enter presses the one with the focus, not the default one.
            for (int id : {IDC_SN_CANCEL, IDC_SN_NO, IDC_SN_OK, IDC_SN_YES})
                if (focus && focus == ::GetDlgItem(m_hWnd, id)) {
                    ::SendMessageW(focus, BM_CLICK, 0, 0);
                    return TRUE;
                }
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}
