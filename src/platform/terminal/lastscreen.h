// The last screen, written once curses has let go of the terminal: what the
// console showed last, drawn with plain terminal strings on the terminal's
// own screen, so that the messages of the last screen stay readable under
// the shell's prompt.
#pragma once

#include <string>

#include "platform/machine.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/style.h"

namespace pcemu {

// Where the screen sits on the terminal and how it shows characters and
// attributes.
struct LastScreenTerminal {
    Layout layout;
    bool utf8 = true;   // glyphs as UTF-8, else as their ASCII stand-ins
    TerminalColours colours;
};

// The bytes that clear the terminal's screen and draw the video on it, each
// cell at its place in the layout: the console's light grey on black as the
// terminal's default colours, every other attribute as the live screen
// shows it, each row up to its last cell that is not a default blank.  Then
// `console`, what the program wrote to the console's standard output, from
// the console's cursor; and last the cursor, shown, at column 1 of a fresh
// line (nothing drawn on it or below it), so that whatever is written to
// the terminal next stands on a line of its own: where the console text
// left it when that is such a line, else the line under the last one drawn.
// The strings come from the terminfo entry set up now, with ANSI forms where
// it has none.
std::string last_screen(const Video& video, const LastScreenTerminal& terminal, const std::string& console = "");

}  // namespace pcemu
