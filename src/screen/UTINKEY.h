// Keys through the keyboard BIOS, the speaker tone and the DOS clock.
#pragma once

#include <cstdint>

// Key values as KEYBOARD returns them: the character code of a key that
// has one, minus the BIOS scan code of a key that has none.
constexpr int16_t BACKSPACEKEY = 8;
constexpr int16_t ENTERKEY = 13;
constexpr int16_t ESCKEY = 27;
constexpr int16_t CTRLBKSPKEY = 127;
constexpr int16_t F2KEY = -60;
constexpr int16_t F3KEY = -61;
constexpr int16_t UPKEY = -72;
constexpr int16_t LEFTKEY = -75;
constexpr int16_t RIGHTKEY = -77;
constexpr int16_t DOWNKEY = -80;

// Waits for a key; 1 with the character code, or 0 with the scan code.
int16_t UTINKEY(int16_t* code);
int16_t KEYBOARD();    // shows the cursor while it waits
int16_t KEYBOARD2();   // leaves the cursor as it is
void BEEPHIGH();
void SPEAKER(int16_t pitch, int16_t duration);
void WAITTICKS(int16_t hundredths);
int32_t CLOCKTICKS();
