/*
 * Decides whether a new text may replace the one in the message pane and in which colour, keeping
 * the last accepted message as the state the next decision is checked against.
 */
#include "rules/MessagePane.h"

#include <utility>

uint32_t GetMessageColor(int kind) {
    switch (kind) {
        case MSGKIND_INFO:
            return kTextBlue;
        case MSGKIND_SUCCESS:
            return kTextGreen;
        case MSGKIND_ERROR:
        case MSGKIND_ALERT:
            return kTextRed;
        default:
            return kTextBlack;
    }
}

std::optional<PaneMessage> MessagePaneState::SetMessage(std::wstring text, int kind) {
    switch (kind) {
        case MSGKIND_CLEAR:
            text.clear();
            break;
        case MSGKIND_ERROR:
            break;
        case MSGKIND_INFO:
        case MSGKIND_SUCCESS:
        case MSGKIND_ALERT:
            if (IsErrorShown()) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    m_shown = PaneMessage{std::move(text), kind, GetMessageColor(kind)};
    return m_shown;
}

std::optional<PaneMessage> MessagePaneState::SetMessageId(std::wstring loadedText, int kind) {
    // Compared before the kind is looked at, so an error with the same text as a shown info leaves
    // the pane blue and IsErrorShown false.
    if (loadedText == m_shown.text) return std::nullopt;
    return SetMessage(std::move(loadedText), kind);
}
