// How a PC text attribute looks on a terminal: one mapping, used both by
// the live screen (through curses) and by the last screen written once the
// terminal is handed back, so that the two cannot disagree.
//
// The attribute byte is the PC's: foreground colour in bits 0-2, intensity
// in bit 3, background colour in bits 4-6, blink in bit 7 (not shown).
#pragma once

#include <cstdint>

namespace pcemu {

// What the terminal can show.
struct TerminalColours {
    bool mono = false;   // no colours (or NO_COLOR): the monochrome adapter's looks
    int colours = 0;     // how many colours it has; 16 or more show the bright eight
};

// Colour numbers as terminals count them (ANSI): 0 black, 1 red, 2 green,
// 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8-15 their bright forms.
struct Style {
    bool invisible = false;   // drawn as blanks
    bool reverse = false, underline = false, bold = false;
    bool coloured = false;    // fg and bg hold colours; else the terminal's own
    int fg = 0, bg = 0;
};

// The monochrome adapter: a light grey background is reverse video, the
// intensity bit bright, foreground 1 on black underlined, black on black not
// shown.  In colour: the PC's colours, the bright ones as bright colours on
// a terminal that has them and bold on one that has eight.
Style style_of(uint8_t attr, const TerminalColours& terminal);

}  // namespace pcemu
