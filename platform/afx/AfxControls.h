// Thin wrappers of the standard and common controls: each is a CWnd that the
// dialog binds with DDX_Control, with the control's messages as members.
#pragma once

#include <windows.h>
// After windows.h, whose types it needs.
#include <commctrl.h>

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxWin.h"

// The setters return the handle shown before, which stays the caller's to free. The control shows
// an icon or a bitmap only if it has the matching SS_ICON or SS_BITMAP style.
class CStatic : public CWnd {
  public:
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon)));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
};

class CButton : public CWnd {
  public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    // Sets the mark without a BN_CLICKED to the parent, unlike Click.
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
    // A mix of bits, with the check state in the lowest two: a checked button with the focus gives
    // 1 + 8 = 9, so mask before comparing.
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    // The new style replaces the button's type, such as push button or default push button.
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) {
        SendMessage(BM_SETSTYLE, nStyle, bRedraw);
    }
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(
            SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
    }
    // As if the user clicked it: the parent gets BN_CLICKED.
    void Click() { SendMessage(BM_CLICK); }
};

class CEdit : public CWnd {
  public:
    // SetSel(0, -1) selects all the text, and a start of -1 removes the selection. EM_SETSEL does
    // not scroll by itself, hence the second message.
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE) {
        SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
        if (!bNoScroll) SendMessage(EM_SCROLLCARET);
    }
    // With nothing selected the text goes in at the caret. By default the user cannot undo it.
    void ReplaceSel(LPCWSTR lpszNewText, BOOL bCanUndo = FALSE) {
        SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
    }
    // The result tells success, not the earlier state.
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, bReadOnly));
    }
    // Limits what the user can enter; text already present or set by the program is not cut.
    void SetLimitText(UINT nMax) { SendMessage(EM_SETLIMITTEXT, nMax); }
    // A limit of 0 means the control's largest size, not that typing is blocked.
    void LimitText(int nChars = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
    // At least 1, even when the control is empty; in a multiline control wrapped lines count too.
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
    // The message takes the horizontal amount first, so the arguments change places. Only
    // multiline controls scroll.
    void LineScroll(int nLines, int nChars = 0) {
        SendMessage(EM_LINESCROLL, static_cast<WPARAM>(nChars), nLines);
    }
    // The control raises this flag when the user edits; clear it with FALSE after saving to notice
    // the next edit.
    void SetModify(BOOL bModified = TRUE) { SendMessage(EM_SETMODIFY, bModified); }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
};

class CComboBox : public CWnd {
  public:
    // With CBS_SORT the string lands at its sorted place, so use the returned index for
    // SetItemData. Negative results are errors.
    int AddString(LPCWSTR lpszString) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString)));
    }
    // Does not sort, even with CBS_SORT; an index of -1 appends.
    int InsertString(int nIndex, LPCWSTR lpszString) {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex),
                                            reinterpret_cast<LPARAM>(lpszString)));
    }
    // Returns how many items remain. Items behind the deleted one move down by one, so delete from
    // the end when looping.
    int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, nIndex)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // Passing -1 clears the selection and also returns -1, which is then no failure. The parent
    // gets no CBN_SELCHANGE.
    int SetCurSel(int nSelect) {
        return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect)));
    }
    CString GetLBText(int nIndex) const;
    void GetLBText(int nIndex, CString& rString) const { rString = GetLBText(nIndex); }
    // A bad index gives CB_ERR, which looks the same as a stored value of -1.
    DWORD_PTR GetItemData(int nIndex) const {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
    }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex),
                                            static_cast<LPARAM>(dwItemData)));
    }
    // The search starts after nIndexStart and wraps round, so -1 covers the list from its top. The
    // whole string must match, without regard to case.
    int FindStringExact(int nIndexStart, LPCWSTR lpszFind) const {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart),
                                            reinterpret_cast<LPARAM>(lpszFind)));
    }
    // Matches by beginning only: "Tray 1" also selects "Tray 10" if that comes first. Without a
    // match the selection stays.
    int SelectString(int nStartAfter, LPCWSTR lpszString) {
        return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter),
                                            reinterpret_cast<LPARAM>(lpszString)));
    }
    int GetDroppedWidth() const { return static_cast<int>(SendMessage(CB_GETDROPPEDWIDTH)); }
    // Sets a minimum; the list does not get narrower than the combo box itself.
    int SetDroppedWidth(UINT nWidth) {
        return static_cast<int>(SendMessage(CB_SETDROPPEDWIDTH, nWidth));
    }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
};

// Several messages depend on the list's selection style, so check whether it is single or multiple
// before relying on them.
class CListBox : public CWnd {
  public:
    // With LBS_SORT the returned index is the sorted place, not the end of the list.
    int AddString(LPCWSTR lpszItem) {
        return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszItem)));
    }
    int InsertString(int nIndex, LPCWSTR lpszItem) {
        return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(nIndex),
                                            reinterpret_cast<LPARAM>(lpszItem)));
    }
    int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(LB_DELETESTRING, nIndex)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    // Meant for single selection, where -1 means none; a multiple-selection list gives the item
    // with the focus.
    int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    int SetCurSel(int nSelect) {
        return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(nSelect)));
    }
    // Above zero when selected, 0 when not and -1 for a bad index, so a plain test for nonzero
    // takes an error for a selection.
    int GetSel(int nIndex) const {
        return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(nIndex)));
    }
    // For multiple-selection lists only. The flag travels first and the index second; an index of
    // -1 changes all items.
    int SetSel(int nIndex, BOOL bSelect = TRUE) {
        return static_cast<int>(SendMessage(LB_SETSEL, bSelect, nIndex));
    }
    // Gives -1 for a single-selection list.
    int GetSelCount() const { return static_cast<int>(SendMessage(LB_GETSELCOUNT)); }
    CString GetText(int nIndex) const;
    void GetText(int nIndex, CString& rString) const { rString = GetText(nIndex); }
    DWORD_PTR GetItemData(int nIndex) const {
        return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
    }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(nIndex),
                                            static_cast<LPARAM>(dwItemData)));
    }
    int GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }
    int SetTopIndex(int nIndex) {
        return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(nIndex)));
    }
};

class CProgressCtrl : public CWnd {
  public:
    // Carries full 32-bit limits, unlike the older range message with its 16-bit ones.
    void SetRange32(int nLower, int nUpper) {
        SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
    }
    // Returns the position before the change; a value outside the range is moved to the nearest
    // limit.
    int SetPos(int nPos) {
        return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos)));
    }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int SetStep(int nStep) {
        return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(nStep)));
    }
    // Moves by the amount of SetStep and starts over from the beginning when it passes the upper
    // limit.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CSpinButtonCtrl : public CWnd {
  public:
    // A lower limit above the upper one is allowed and turns the direction of the arrows round.
    void SetRange32(int nLower, int nUpper) {
        SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
    }
    int SetPos32(int nPos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, nPos)); }
    // The value is taken from the buddy window's text if there is one; pbError becomes TRUE when
    // that gives no valid number.
    int GetPos32(BOOL* pbError = nullptr) const {
        return static_cast<int>(SendMessage(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(pbError)));
    }
    HWND SetBuddy(HWND hBuddy) {
        return reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(hBuddy)));
    }
};

// Tab items carry their caption and one item-data value.
class CTabCtrl : public CWnd {
  public:
    // The new item's index, or -1.
    int InsertItem(int nItem, LPCWSTR lpszItem, LPARAM lParam = 0);
    // Later tabs move down by one index, so indexes kept elsewhere must be adjusted.
    BOOL DeleteItem(int nItem) {
        return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(nItem)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    // Gives -1 when no tab is selected.
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // The previously selected item; sends no TCN_SELCHANGE.
    int SetCurSel(int nItem) {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(nItem)));
    }
    // The item's data, or 0 when there is no such item.
    LPARAM GetItemData(int nItem) const;
    // Names only the data field in its mask, so the caption stays as it is.
    BOOL SetItemData(int nItem, LPARAM lParam);
    // Empty when there is no such item; long captions come back cut.
    CString GetItemText(int nItem) const;
    // The rectangle is in the tab control's own client coordinates.
    BOOL GetItemRect(int nItem, LPRECT lpRect) const {
        return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(nItem),
                                             reinterpret_cast<LPARAM>(lpRect)));
    }
    // bLarger: the window rectangle for display area lpRect; else the other way.
    void AdjustRect(BOOL bLarger, LPRECT lpRect) {
        SendMessage(TCM_ADJUSTRECT, bLarger, reinterpret_cast<LPARAM>(lpRect));
    }
};
