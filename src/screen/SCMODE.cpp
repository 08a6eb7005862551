// Video mode and adapter through the BIOS.
#include "screen/SCMODE.h"

#include "platform/pc.h"

int16_t SCMODE(int16_t* mode, int16_t* columns, int16_t* page) {
    VIDEOMODE vm = bios_video_mode();
    *mode = vm.mode;
    *columns = vm.columns;
    *page = vm.page;
    // Equipment list bits 4-5 both set: 80x25 monochrome adapter.
    return (bios_equipment() & 0x30) == 0x30 ? 0 : 1;
}
