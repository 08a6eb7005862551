// Colour and monochrome attributes, the text mode and window, the cursor.
#pragma once

#include <cstdint>

#include "platform/pc.h"

extern int16_t ONMONO;           // 1 when the display was in mode 7 at start-up
extern int16_t USEBW;            // black and white requested on the command line
extern const int8_t MONOMAP[16]; // monochrome attribute for each foreground colour
extern TEXTSTATE INIT_INFO;      // console state read at start-up

int16_t ISMONO();
void SETWINDOW();
void SETATTRIBUTE(int16_t addend, int16_t background, int16_t foreground);
void TEXTATTR(int16_t attr);
void RESETATTR(int16_t attr);
void CURSOROFF();
void CURSORON();
