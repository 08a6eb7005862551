// The first screen, painted straight to the terminal in one write.
//
// Curses, drawing a whole screen, works out every cell's bytes on its own:
// a character conversion and a check of its width for each cell, and the
// colour strings worked out anew at each change.  That is most of the time
// the program takes to show its first screen.  Where the terminal shows a
// screen painted with plain terminal strings exactly as curses would draw
// it, the front end paints the first screen itself and then tells curses
// that the terminal shows it, so that curses goes on from there as if it
// had drawn it.
#pragma once

#include <string>

#include "platform/machine.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/style.h"

namespace pcemu {

// The terminal set up now shows a screen painted by first_screen as curses
// draws it: glyphs as UTF-8, attributes by their own strings, colours by
// the entry's colour strings (bold among them, where bold stands for the
// bright colours), and a last cell that does not scroll the screen.
bool paints_as_curses(bool utf8, const TerminalColours& colours);

// The bytes that clear the terminal's screen in its own colours and paint
// every shown cell of the video at its place in the layout, as the live
// screen shows it (blanks with no attribute of their own are left as the
// clear left them); then plain attributes in the terminal's own colours and
// the cursor at `cursor`, as curses has them.
std::string first_screen(const Video& video, const Layout& layout, const TerminalColours& colours, TermCell cursor);

}  // namespace pcemu
