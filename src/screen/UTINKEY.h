// Keys through the keyboard BIOS, the speaker tone and the DOS clock.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Key values as KEYBOARD returns them: the character code of a key that
// has one, minus the BIOS scan code of a key that has none.
constexpr int16_t BACKSPACEKEY = 8;
constexpr int16_t ENTERKEY = 13;
constexpr int16_t ESCKEY = 27;
constexpr int16_t CTRLBKSPKEY = 127;
constexpr int16_t F2KEY = -SCAN_F2;
constexpr int16_t F3KEY = -SCAN_F3;
constexpr int16_t UPKEY = -SCAN_UP;
constexpr int16_t LEFTKEY = -SCAN_LEFT;
constexpr int16_t RIGHTKEY = -SCAN_RIGHT;
constexpr int16_t DOWNKEY = -SCAN_DOWN;

// Waits for a key; 1 with the character code, or 0 with the scan code.
int16_t UTINKEY(int16_t* code);
int16_t KEYBOARD();    // shows the cursor while it waits
int16_t KEYBOARD2();   // leaves the cursor as it is
void BEEPHIGH();
void SPEAKER(int16_t pitch, int16_t duration);
void WAITTICKS(int16_t hundredths);
int32_t CLOCKTICKS();
