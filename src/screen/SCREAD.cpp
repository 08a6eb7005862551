// Reading the cell under the console cursor.
#include "screen/SCREAD.h"

#include "platform/pc.h"

int16_t CURPAGE = 0;

int16_t SCREAD(int16_t* foreground, int16_t* background) {
    uint8_t ch = 0, attr = 0;
    bios_read_cell(CURPAGE, ch, attr);
    *foreground = static_cast<int16_t>(attr & 15);
    *background = static_cast<int16_t>(attr >> 4);
    return ch;
}
