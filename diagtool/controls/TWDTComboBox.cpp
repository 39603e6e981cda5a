/*
 * Catches the drop-down list when it asks for its colours, attaches m_listBox to it and moves it
 * left if it passes the main window's right edge.
 */
#include "controls/TWDTComboBox.h"

CTWDTComboBox::CTWDTComboBox() = default;

CTWDTComboBox::~CTWDTComboBox() = default;

HBRUSH CTWDTComboBox::OnCtlColor(HDC, HWND hCtl, UINT nCtlColor) {
    if (nCtlColor == CTLCOLOR_LISTBOX && hCtl && hCtl != m_hWnd) {
        if (!m_listBox.GetSafeHwnd()) m_listBox.SubclassWindow(hCtl);
        CRect box;
        CRect list;
        CRect main;
        GetWindowRect(&box);
        ::GetWindowRect(hCtl, &list);
        CWnd* mainWindow = AfxGetMainWnd();
        if (mainWindow && mainWindow->GetSafeHwnd()) {
            mainWindow->GetWindowRect(&main);
            if (list.right > main.right) {
                // For a box ending at 500 and a list from 300 to 620, left becomes 300 - 120 =
                // 180.
                const int left = list.left - (list.right - box.right);
                ::MoveWindow(hCtl, left, list.top, list.Width(), list.Height(), TRUE);
            }
        }
    }
    return nullptr;  // the combo box's own colours
}

void CTWDTComboBox::OnDestroy() {
    if (m_listBox.GetSafeHwnd()) m_listBox.UnsubclassWindow();
    CComboBox::OnDestroy();
}
