// The terminal's terminfo entry, read for the front end: its strings as
// bytes to write ourselves, and the key strings the key decoder is to know.
//
// Everything here reads the entry set up last (setupterm or newterm), so it
// is only for the terminal front end; the key decoder itself knows nothing
// of terminfo and takes the sequences as plain configuration.
#pragma once

#include <string>

#include "platform/terminal/keydecode.h"

namespace pcemu {

// A string capability of the entry ("cup", "sgr0"), or null when it has none.
const char* capability(const char* name);
// A boolean capability ("am", "xenl").
bool capability_flag(const char* name);
// Writing the terminal's last cell scrolls its screen: it wraps at once
// ("am") rather than at the next character ("xenl").
bool wraps_at_once();

// A terminal string without its padding marks ("$<5>"): written straight
// to the terminal, not through the library that would turn them into
// delays.  Null gives nothing.
std::string unpadded(const char* s);

// Add the entry's key strings to the configuration: F1-F10, the cursor
// keys, Home, End, Insert, Delete, Page Up, Page Down, back tab and keypad
// Enter.  Single bytes are left to the decoder's byte rules.
void add_terminfo_keys(KeyConfig& config);

}  // namespace pcemu
