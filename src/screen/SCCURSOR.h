// Cursor shape through the video BIOS.
#pragma once

#include <cstdint>

// Returns the hide flag.
int16_t SCCURSOR(int16_t hide, int16_t start, int16_t end);
