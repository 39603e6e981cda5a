// Whether a visit to a drop-down list ended on a choice, as the platform's lists
// commit: a click on an item or Enter in the dropped list (CBN_SELENDOK), and F4
// or Alt+Up/Down closing it on its item (Wine reports these as a cancel; Windows
// takes them as the choice). A list closed with Escape or by a click elsewhere
// (CBN_SELENDCANCEL) chose nothing, whatever it was browsed to: its owner shows
// what it showed before. The owner feeds it the list's notifications and the keys
// its PreTranslateMessage sees, and asks at CBN_CLOSEUP.
#pragma once

#include <windows.h>

class CDropListChoice {
  public:
    // CBN_DROPDOWN: a visit begins.
    void OnDropDown();
    void OnSelEndOk();
    void OnSelEndCancel();
    // A key on its way to `list`: F4 and Alt+Up/Down on the dropped list close it on
    // its item.
    void OnKey(const MSG& msg, HWND list);
    // CBN_CLOSEUP: whether the visit that ends chose its item. Asked once a visit.
    bool TakeChoice();

  private:
    bool m_chosen = false;
    bool m_closedByKey = false;
};
