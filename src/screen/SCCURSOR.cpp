// Cursor shape through the video BIOS.
#include "screen/SCCURSOR.h"

#include "platform/pc.h"
#include "screen/SCMODE.h"

int16_t SCCURSOR(int16_t hide, int16_t start, int16_t end) {
    int16_t mode = 0, columns = 0, page = 0;
    if (SCMODE(&mode, &columns, &page) == 1) {
        // A colour adapter's character cell has 8 scan lines, not 14.
        if (start > 7) start = static_cast<int16_t>(start * 7 / 13);
        if (end > 7) end = static_cast<int16_t>(end * 7 / 13);
    }
    if (hide) start = static_cast<int16_t>(start | 0x30);
    bios_cursor_shape(static_cast<uint8_t>(start), static_cast<uint8_t>(end));
    return hide;
}
