// The terminal's input side: one wait for the bytes of standard input, fed
// to the key decoder as they come, that also wakes for a signal noted by the
// handlers and ends the Esc wait when no more bytes follow.
#pragma once

#include "platform/terminal/keydecode.h"

namespace pcemu {

// A lone Esc is the Esc key once no more bytes of a sequence follow within
// this time.
constexpr int ESC_WAIT_MS = 100;

// Wait until input arrives, a signal is noted or the Esc wait is over, and
// hand what came to the decoder.  False when the terminal has gone away
// (end of input, a hang-up or a read error): no key will ever come.
bool wait_for_input(KeyDecoder& decoder);

}  // namespace pcemu
