// Text from outside (a terminal type, an option's value, a host file name)
// made safe to echo on a terminal: control bytes cannot move the cursor,
// set a window title or ring the bell.
#pragma once

#include <string>

namespace pcemu {

// ESC as \e, the other C0 controls, DEL and the C1 controls as \xNN (a C1
// control in UTF-8 as both its bytes), bytes that are not UTF-8 as \xNN;
// everything else, the backslash included, unchanged.
std::string printable(const std::string& text);

}  // namespace pcemu
