// A read-only edit whose tool tip shows its own text, for a text longer than the
// field: the printer-state field of the main window.
#pragma once

#include <array>

#include "platform/afx/afx.h"

class CToolTipEdit : public CEdit {
  public:
    CToolTipEdit();
    ~CToolTipEdit() override;

    // Turns the tool tip on; call once the control has its window.
    void EnableToolTips();
    // The tool for a point of the client area: the control id when the text
    // does not fit the field (and the tool is filled in), -1 when it fits.
    INT_PTR OnToolHitTest(POINT point, TOOLINFOW* pTI) const;
    HWND GetToolTipWindow() const { return m_toolTip; }

  protected:
    void OnDestroy() override;

  private:
    LRESULT OnNeedToolTipText(NMHDR* header);

    HWND m_toolTip = nullptr;
    // The tool tip reads the text after the notification returns.
    std::array<wchar_t, 260> m_tipWide{};
    std::array<char, 260> m_tipAnsi{};
};
