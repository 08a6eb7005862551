// The look of a PC attribute on a terminal, as both the live screen and the
// last screen draw it.
#include <gtest/gtest.h>

#include "platform/terminal/style.h"

TEST(Style, AttributeOnEachKindOfTerminal) {
    const pcemu::TerminalColours mono{true, 0}, eight{false, 8}, many{false, 256};
    const struct {
        const char* what;
        pcemu::TerminalColours terminal;
        uint8_t attr;
        bool invisible, reverse, underline, bold, coloured;
        int fg, bg;
    } cases[] = {
        // monochrome: grey background reverse, colour 1 on black underlined,
        // intensity bold, black on black (bright or blinking too) not shown
        {"mono 07", mono, 0x07, false, false, false, false, false, 0, 0},
        {"mono 70", mono, 0x70, false, true, false, false, false, 0, 0},
        {"mono 1F", mono, 0x1F, false, true, false, true, false, 0, 0},
        {"mono 01", mono, 0x01, false, false, true, false, false, 0, 0},
        {"mono 09", mono, 0x09, false, false, true, true, false, 0, 0},
        {"mono 71", mono, 0x71, false, true, false, false, false, 0, 0},
        {"mono 00", mono, 0x00, true, false, false, false, false, 0, 0},
        {"mono 88", mono, 0x88, true, false, false, true, false, 0, 0},
        // colour: PC blue is the terminal's 4, red its 1; blink is not shown
        {"8 colours 17", eight, 0x17, false, false, false, false, true, 7, 4},
        {"8 colours 41", eight, 0x41, false, false, false, false, true, 4, 1},
        {"8 colours 1F", eight, 0x1F, false, false, false, true, true, 7, 4},
        {"8 colours 9E", eight, 0x9E, false, false, false, true, true, 3, 4},
        {"256 colours 1F", many, 0x1F, false, false, false, false, true, 15, 4},
        {"256 colours 0C", many, 0x0C, false, false, false, false, true, 9, 0},
        {"256 colours 00", many, 0x00, false, false, false, false, true, 0, 0},
        {"256 colours F6", many, 0xF6, false, false, false, false, true, 3, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pcemu::Style s = pcemu::style_of(c.attr, c.terminal);
        EXPECT_EQ(s.invisible, c.invisible);
        EXPECT_EQ(s.reverse, c.reverse);
        EXPECT_EQ(s.underline, c.underline);
        EXPECT_EQ(s.bold, c.bold);
        EXPECT_EQ(s.coloured, c.coloured);
        if (c.coloured) {
            EXPECT_EQ(s.fg, c.fg);
            EXPECT_EQ(s.bg, c.bg);
        }
    }
}
