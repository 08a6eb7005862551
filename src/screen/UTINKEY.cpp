// Keys through the keyboard BIOS, the speaker tone and the DOS clock.
#include "screen/UTINKEY.h"

#include "dialog/NEWCOM.h"
#include "platform/pc.h"
#include "screen/ISMONO.h"

int16_t UTINKEY(int16_t* code) {
    uint8_t ch = 0, scan = 0;
    bios_read_key(ch, scan);
    *code = scan;
    if (ch == 0) return 0;
    *code = ch;
    return 1;
}

namespace {

// An error message on row 25 goes once the key after it has been read.
int16_t keyvalue(int16_t hascode, int16_t code) {
    if (MSGONSCRN) {
        CLRERRMSG(38);
        MSGONSCRN = 0;
    }
    return hascode ? code : static_cast<int16_t>(-code);
}

}  // namespace

int16_t KEYBOARD() {
    int16_t code = 0;
    CURSORON();
    int16_t hascode = UTINKEY(&code);
    CURSOROFF();
    return keyvalue(hascode, code);
}

int16_t KEYBOARD2() {
    int16_t code = 0;
    int16_t hascode = UTINKEY(&code);
    return keyvalue(hascode, code);
}

void BEEPHIGH() { SPEAKER(400, 10); }

void SPEAKER(int16_t pitch, int16_t duration) {
    if (pitch == 0) return;   // no such tone
    outp(0x43, 0xB6);         // channel 2, low byte then high byte, square wave
    uint16_t divisor = static_cast<uint16_t>(10 * (53300 / pitch));
    outp(0x42, static_cast<uint8_t>(divisor & 0xFF));
    outp(0x42, static_cast<uint8_t>(divisor >> 8));
    uint8_t gate = inp(0x61);
    outp(0x61, static_cast<uint8_t>(gate | 3));
    WAITTICKS(duration);
    outp(0x61, gate);
}

void WAITTICKS(int16_t hundredths) {
    int32_t start = CLOCKTICKS();
    int32_t target = start + hundredths;
    for (;;) {
        int32_t now = CLOCKTICKS();
        // The clock falls back to 0 at midnight; count on past the day.
        if (now < start) now += HUNDREDTHS_PER_DAY;
        if (now >= target) break;
    }
}

int32_t CLOCKTICKS() {
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    dos_time_of_day(hour, minute, second, hundredths);
    return (static_cast<int32_t>(hour) * 3600 + minute * 60 + second) * 100 + hundredths;
}
