// Colour and monochrome attributes, the text mode and window, the cursor.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Console attributes (TEXTATTR maps them on a monochrome display).
constexpr int16_t PROMPTATTR = 113;   // blue on light grey: row 25, the found-file list
constexpr int16_t ERRORATTR = 116;    // red on light grey: error messages, the device-error answer
constexpr int16_t CANCELATTR = 79;    // bright white on red: the cancel messages
constexpr int16_t PLAINATTR = 7;      // light grey on black: a cleared line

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
