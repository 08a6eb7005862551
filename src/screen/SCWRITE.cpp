// Writing characters at the console cursor, keeping the cells' attributes.
#include "screen/SCWRITE.h"

#include "platform/pc.h"
#include "screen/SCREAD.h"

int16_t SCWRITE(uint8_t ch, int16_t count) {
    bios_write_char(CURPAGE, ch, count);
    return 0;
}
