// The message pane's rules: colours by kind, an error that only a clear or another
// error replaces, and texts by string id that change nothing when already shown.
#include <gtest/gtest.h>

#include "rules/MessagePane.h"

// Errors and alerts share one colour, so the colour alone cannot tell them apart. Kinds outside
// the known ones, such as 5 and -1, get the same colour as a cleared pane.
TEST(MessagePane, ColoursByKind) {
    const std::pair<int, uint32_t> cases[] = {
        {MSGKIND_CLEAR, 0x000000},
        {MSGKIND_INFO, 0xFF0000},
        {MSGKIND_SUCCESS, 0x007D00},
        {MSGKIND_ERROR, 0x0000FF},
        {MSGKIND_ALERT, 0x0000FF},
        {5, 0x000000},
        {-1, 0x000000},
    };
    for (const auto& [kind, color] : cases) EXPECT_EQ(GetMessageColor(kind), color) << kind;
}

TEST(MessagePane, WhatReplacesWhat) {
    struct Case {
        int shownKind;  // MSGKIND_CLEAR: the pane is empty
        int kind;
        bool replaces;
    };
    // Only an error is sticky; an alert gives way to plain information despite its error colour.
    // Unknown kinds are turned away even when the pane shows nothing sticky.
    const Case cases[] = {
        {MSGKIND_CLEAR, MSGKIND_INFO, true},
        {MSGKIND_CLEAR, MSGKIND_SUCCESS, true},
        {MSGKIND_CLEAR, MSGKIND_ALERT, true},
        {MSGKIND_CLEAR, MSGKIND_ERROR, true},
        {MSGKIND_INFO, MSGKIND_SUCCESS, true},
        {MSGKIND_SUCCESS, MSGKIND_ALERT, true},
        {MSGKIND_ALERT, MSGKIND_INFO, true},
        {MSGKIND_ERROR, MSGKIND_INFO, false},
        {MSGKIND_ERROR, MSGKIND_SUCCESS, false},
        {MSGKIND_ERROR, MSGKIND_ALERT, false},
        {MSGKIND_ERROR, MSGKIND_ERROR, true},
        {MSGKIND_ERROR, MSGKIND_CLEAR, true},
        {MSGKIND_INFO, 5, false},
        {MSGKIND_INFO, -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shown " << c.shownKind << " new " << c.kind);
        MessagePaneState pane;
        if (c.shownKind != MSGKIND_CLEAR) {
            // SetMessage returns the new message when the pane changed and nothing when it
            // refused. If this first message were refused, the rest of the case would test the
            // wrong starting state, so it asserts.
            ASSERT_TRUE(pane.SetMessage(L"before", c.shownKind));
        }
        const PaneMessage before = pane.Shown();
        const auto shown = pane.SetMessage(L"after", c.kind);
        EXPECT_EQ(shown.has_value(), c.replaces);
        // A refusal must leave text, kind and colour as they were. The early continue also matters
        // because the returned optional is empty here and must not be dereferenced below.
        if (!c.replaces) {
            EXPECT_EQ(pane.Shown(), before);
            continue;
        }
        // Clearing drops whatever text was passed along with it, so the expected text is empty.
        const std::wstring text = c.kind == MSGKIND_CLEAR ? L"" : L"after";
        EXPECT_EQ(*shown, (PaneMessage{text, c.kind, GetMessageColor(c.kind)}));
        EXPECT_EQ(pane.Shown(), *shown);
    }
}

TEST(MessagePane, TheDoorErrorStaysWhenThePrinterIsReadyAgain) {
    MessagePaneState pane;
    pane.SetMessage(L"ERROR: The printer's door is open.", MSGKIND_ERROR);
    // The success message is lost, not held back: once the error is cleared, the pane is empty
    // until another message is set.
    EXPECT_FALSE(pane.SetMessage(L"Printer initialization complete.", MSGKIND_SUCCESS));
    EXPECT_TRUE(pane.IsErrorShown());
    EXPECT_EQ(pane.Shown().text, L"ERROR: The printer's door is open.");
    EXPECT_EQ(pane.Shown().color, 0x0000FFu);
    // A clear lets the next message of any kind in.
    EXPECT_EQ(*pane.SetMessage(L"ignored", MSGKIND_CLEAR), (PaneMessage{L"", MSGKIND_CLEAR, 0}));
    EXPECT_FALSE(pane.IsErrorShown());
    EXPECT_TRUE(pane.SetMessage(L"No printers found.", MSGKIND_INFO));
}

TEST(MessagePane, SameTextWithAnotherKindRecoloursButNotById) {
    MessagePaneState direct;
    direct.SetMessage(L"text", MSGKIND_INFO);
    // SetMessage compares the kind as well as the text, so the same words with a new kind count as
    // a change and take the new colour.
    EXPECT_EQ(direct.SetMessage(L"text", MSGKIND_SUCCESS)->color, 0x007D00u);

    MessagePaneState byId;
    byId.SetMessageId(L"text", MSGKIND_INFO);
    // SetMessageId looks at the text alone. Repeating it as an error is refused, so the pane keeps
    // its information kind and colour, and IsErrorShown would not report an error.
    EXPECT_FALSE(byId.SetMessageId(L"text", MSGKIND_ERROR));
    EXPECT_EQ(byId.Shown(), (PaneMessage{L"text", MSGKIND_INFO, 0xFF0000}));
    EXPECT_TRUE(byId.SetMessageId(L"other", MSGKIND_ERROR));
    EXPECT_TRUE(byId.IsErrorShown());
}

TEST(MessagePane, ErrorsAndAlertsByIdBeepWhetherShownOrNot) {
    // The answer depends on the kind only and needs no pane, so an error by id beeps even if its
    // text is already shown.
    const std::pair<int, bool> cases[] = {{MSGKIND_CLEAR, false},   {MSGKIND_INFO, false},
                                          {MSGKIND_SUCCESS, false}, {MSGKIND_ERROR, true},
                                          {MSGKIND_ALERT, true},    {7, false}};
    for (const auto& [kind, beeps] : cases)
        EXPECT_EQ(MessagePaneState::BeepsForMessageId(kind), beeps) << kind;
}
