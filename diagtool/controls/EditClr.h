// The main window's message pane: a read-only multi-line edit that shows one
// message at a time in the colour of its kind, on the button face. An error stays
// until a clear or another error replaces it (MessagePaneState holds the rules).
#pragma once

#include "platform/afx/afx.h"
#include "rules/MessagePane.h"

class CEditClr : public CEdit {
  public:
    CEditClr();
    ~CEditClr() override;

    // Nothing without a window; unknown kinds change nothing. No sound.
    void SetMessage(const CString& text, int kind);
    // The string-table text; errors and alerts beep every time, and a text that
    // is already shown changes nothing, whatever the kind.
    void SetMessageId(UINT id, int kind);

    bool IsErrorShown() const { return m_pane.IsErrorShown(); }
    static COLORREF GetMessageColor(int kind) { return ::GetMessageColor(kind); }
    COLORREF GetTextColor() const { return m_textColor; }
    int GetMessageKind() const { return m_pane.Shown().kind; }

  protected:
    HBRUSH CtlColor(HDC hDC, UINT nCtlColor) override;

  private:
    void Show(const PaneMessage& message);

    COLORREF m_textColor = 0;
    MessagePaneState m_pane;
    CBrush m_background;
};
