/*
 * Folds a visit's events into two flags: a cancel counts as a choice only after a closing key, and
 * taking the answer clears both.
 */
#include "vrk/win/DropListChoice.h"

void CDropListChoice::OnDropDown() {
    m_chosen = false;
    m_closedByKey = false;
}

void CDropListChoice::OnSelEndOk() {
    m_chosen = true;
}

void CDropListChoice::OnSelEndCancel() {
    m_chosen = m_closedByKey;
}

void CDropListChoice::OnKey(const MSG& msg, HWND list) {
    const bool toggleKey =
        (msg.message == WM_KEYDOWN && msg.wParam == VK_F4) ||
        (msg.message == WM_SYSKEYDOWN && (msg.wParam == VK_UP || msg.wParam == VK_DOWN));
    // The same keys also open a closed list, so only a dropped one counts.
    if (toggleKey && list && msg.hwnd == list && ::SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0))
        m_closedByKey = true;
}

bool CDropListChoice::TakeChoice() {
    const bool chosen = m_chosen;
    m_chosen = false;
    m_closedByKey = false;
    return chosen;
}
