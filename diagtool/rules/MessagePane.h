// The main window's message pane as rules without a window: which kind of text
// may replace which, in what colour, and when a text shown by string id beeps.
// The pane control keeps a MessagePaneState and writes what these rules return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How a text is shown in the main dialog's message pane.
enum MessageKind : int {
    MSGKIND_CLEAR = 0,
    MSGKIND_INFO = 1,     // blue
    MSGKIND_SUCCESS = 2,  // green
    MSGKIND_ERROR = 3,    // red; replaces whatever is shown
    MSGKIND_ALERT = 4,    // red; never hides a shown error
};

// Text colours as 0x00BBGGRR (a COLORREF on the window side).
constexpr uint32_t kTextBlack = 0x000000;
constexpr uint32_t kTextGreen = 0x007D00;
constexpr uint32_t kTextRed = 0x0000FF;
constexpr uint32_t kTextBlue = 0xFF0000;

// The pane's colour for a kind; black for a clear and for unknown kinds.
uint32_t GetMessageColor(int kind);

// What the pane shows.
struct PaneMessage {
    std::wstring text;
    int kind = MSGKIND_CLEAR;
    uint32_t color = kTextBlack;

    bool operator==(const PaneMessage&) const = default;
};

class MessagePaneState {
  public:
    // A text with its kind: what the pane shows next, or nothing when the rules
    // keep what it shows (an unknown kind, or a shown error that only a clear or
    // another error may replace). A clear always shows the empty text.
    std::optional<PaneMessage> SetMessage(std::wstring text, int kind);

    // The same for a text loaded by string id: nothing changes when the pane
    // already shows that very text, whatever the kind.
    std::optional<PaneMessage> SetMessageId(std::wstring loadedText, int kind);

    // A text shown by string id beeps for errors and alerts, whether it is
    // shown or not.
    static bool BeepsForMessageId(int kind) {
        return kind == MSGKIND_ERROR || kind == MSGKIND_ALERT;
    }

    bool IsErrorShown() const { return m_shown.kind == MSGKIND_ERROR; }
    const PaneMessage& Shown() const { return m_shown; }

  private:
    PaneMessage m_shown;
};
