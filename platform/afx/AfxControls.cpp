/*
 * Reads item texts from combo and list boxes, and writes and reads tab items, by window messages.
 * Both kinds of box share a helper that asks for the length first, while tab texts go through a
 * fixed buffer.
 */
#include "platform/afx/AfxControls.h"

#include <string>

namespace {

// The text of an item whose length one message tells and another copies.
CString ItemText(const CWnd& control, UINT lengthMessage, UINT textMessage, int nIndex) {
    // CB_ERR and LB_ERR are negative, so a bad index ends as an empty string. The extra character
    // below is for the terminator the control writes.
    const LRESULT length = control.SendMessage(lengthMessage, static_cast<WPARAM>(nIndex));
    if (length < 0) return CString();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = control.SendMessage(textMessage, static_cast<WPARAM>(nIndex),
                                               reinterpret_cast<LPARAM>(text.data()));
    // The announced length may exceed the real one, so the copied count decides.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return CString(text);
}

}  // namespace

CString CComboBox::GetLBText(int nIndex) const {
    return ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, nIndex);
}

CString CListBox::GetText(int nIndex) const {
    return ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, nIndex);
}

int CTabCtrl::InsertItem(int nItem, LPCWSTR lpszItem, LPARAM lParam) {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    // The structure's field is not const, but inserting only reads it.
    item.pszText = const_cast<LPWSTR>(lpszItem);
    item.lParam = lParam;
    return static_cast<int>(
        SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

LPARAM CTabCtrl::GetItemData(int nItem) const {
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (!SendMessage(TCM_GETITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)))
        return 0;
    return item.lParam;
}

BOOL CTabCtrl::SetItemData(int nItem, LPARAM lParam) {
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    item.lParam = lParam;
    return static_cast<BOOL>(
        SendMessage(TCM_SETITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

CString CTabCtrl::GetItemText(int nItem) const {
    wchar_t text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    // The size includes the terminator, so captions are cut after 255 characters.
    item.cchTextMax = static_cast<int>(std::size(text));
    if (!SendMessage(TCM_GETITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)))
        return CString();
    // Read through the structure because the control may point pszText at its own text instead of
    // filling the buffer.
    return CString(item.pszText);
}
