// Colour and monochrome attributes, the text mode and window, the cursor.
#include "screen/ISMONO.h"

#include "screen/SCCURSOR.h"
#include "screen/SCRFILE1.h"

int16_t ONMONO = 0;
int16_t USEBW = 0;
TEXTSTATE INIT_INFO{};

// Reverse video, normal or bright for each foreground colour.  Each entry's
// own low four bits select an entry equal to it, so mapping twice is harmless.
const int8_t MONOMAP[16] = {
    112, 112, 2, 2, 112, 2, 2, 2,
    10, 10, 10, 10, 10, 10, 10, 10,
};

namespace {
bool mapped() { return ONMONO != 0 || USEBW != 0; }
}  // namespace

int16_t ISMONO() { return bios_video_mode().mode == 7 ? 1 : 0; }

void SETWINDOW() {
    INIT_INFO = con_read_state();
    con_set_mode(ONMONO ? 7 : 3);
    con_set_window(1, 1, 80, 25);
}

void SETATTRIBUTE(int16_t addend, int16_t background, int16_t foreground) {
    if (mapped())
        ATTR = static_cast<uint8_t>(MONOMAP[foreground & 15] + addend);
    else
        ATTR = static_cast<uint8_t>(addend + 16 * background + foreground);
}

void TEXTATTR(int16_t attr) {
    if (mapped())
        con_set_attr(static_cast<uint8_t>(MONOMAP[attr & 15]));
    else
        con_set_attr(static_cast<uint8_t>(attr & 0xFF));
}

void RESETATTR(int16_t attr) {
    if (!mapped()) return;
    int row = 0, col = 0;
    bios_get_cursor(0, row, col);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            uint8_t ch = 0, old = 0;
            bios_set_cursor(0, r, c);
            bios_read_cell(0, ch, old);
            bios_write_cell(0, ch, static_cast<uint8_t>(attr), 1);
        }
    bios_set_cursor(0, row, col);
}

void CURSOROFF() { SCCURSOR(1, 12, 13); }
void CURSORON() { SCCURSOR(0, 12, 13); }
