// Box outlines drawn into the screen buffer.
#pragma once

#include <cstdint>

void HBOXLINES(int16_t row, int16_t first, int16_t last, const uint8_t* linech);
void VBOXLINES(int16_t col, int16_t first, int16_t last, const uint8_t* linech);
void CORNERS(int16_t left, int16_t row, int16_t right, uint8_t leftch, uint8_t rightch);
// Style 2: double lines; any other style: single lines.  Returns 0.
int16_t SETBOX(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t style);
