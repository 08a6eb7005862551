// The last screen, written once curses has let go of the terminal: what the
// console showed last, drawn with plain terminal strings on the terminal's
// own screen, so that the messages of the last screen stay readable under
// the shell's prompt.
#pragma once

#include <string>

#include "platform/machine.h"
#include "platform/terminal/style.h"

namespace pcemu {

// The terminal's size and how it shows characters and attributes.
struct LastScreenTerminal {
    int rows = ROWS, cols = COLS;
    bool utf8 = true;   // glyphs as UTF-8, else as their ASCII stand-ins
    TerminalColours colours;
};

// The bytes that clear the terminal's screen and draw the video on it: the
// console's light grey on black as the terminal's default colours, every
// other attribute as the live screen shows it, each row up to its last cell
// that is not a default blank, and the cursor where the console's cursor
// was, shown.  The strings come from the terminfo entry set up now, with
// ANSI forms where it has none.
std::string last_screen(const Video& video, const LastScreenTerminal& terminal);

}  // namespace pcemu
