// The terminal front end: the emulated PC's screen, keyboard and speaker on
// a real terminal, through ncursesw.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace pcemu {

// Open the front end on standard input and output.  Returns null with a
// one-line message when they are not a terminal or the terminal cannot be
// used.  The adapter tells whether the terminal shows colours.
std::unique_ptr<Frontend> open_terminal(Adapter& adapter, std::string& error);

}  // namespace pcemu
