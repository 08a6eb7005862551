// Keys through the keyboard BIOS, the speaker tone and the DOS clock.
#pragma once

#include <cstdint>

// Waits for a key; 1 with the character code, or 0 with the scan code.
int16_t UTINKEY(int16_t* code);
int16_t KEYBOARD();    // shows the cursor while it waits
int16_t KEYBOARD2();   // leaves the cursor as it is
void BEEPHIGH();
void SPEAKER(int16_t pitch, int16_t duration);
void WAITTICKS(int16_t hundredths);
int32_t CLOCKTICKS();
