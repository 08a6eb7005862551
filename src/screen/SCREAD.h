// Reading the cell under the console cursor.
#pragma once

#include <cstdint>

// The DOS program's name for it is _CURPAGE; a leading underscore and a
// capital make a name C++ reserves, so it is CURPAGE here.
extern int16_t CURPAGE;   // display page of SCREAD and SCWRITE; always 0

// Returns the character code 0-255; foreground and background of the cell.
int16_t SCREAD(int16_t* foreground, int16_t* background);
