// The off-screen 80x25 cell buffer and its drawing primitives.
#pragma once

#include <cstdint>

extern uint8_t* SCREENBUF;   // the 4000-byte block; obtained at start-up, released at exit
extern uint8_t* STARTPTR;    // start of the buffer; every cell position is counted from it
extern uint8_t* BUFPTR;      // character byte of the next cell to be written
extern int16_t SCREENPOS;    // cell index of BUFPTR, 0-1999 (2000 just after the last cell)
extern uint8_t ATTR;         // attribute the primitives write; set only by SETATTRIBUTE
extern int16_t GOTOCURSE;    // while non-zero, CURSOR also moves the console cursor

void SETBUFFER();
void CLEARSCREENBUF();
void FREEBUFFER();
void CURSOR(int16_t col, int16_t row);
void PUTCHAR(uint8_t ch, uint8_t attr);
void PUTSTRING(const char* text, uint8_t attr);
void SETCH(uint8_t ch, int16_t count, int16_t col, int16_t row);
void SCRNWRITE(uint8_t ch, int16_t count, int16_t col, int16_t row);
void SETBCKRND(int16_t left, int16_t top, int16_t right, int16_t bottom);
void MAINBCKRND(int16_t left, int16_t top, int16_t right, int16_t bottom);
// The list ends with an empty string.
void SETTEXT(const char* const* list, int16_t col, int16_t row);
void SETMSGLINE();
void DISPLAYSCREEN();

// Initial state of the screen layer, as a freshly loaded program has it.
void SCRNINIT();
