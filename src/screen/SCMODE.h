// Video mode and adapter through the BIOS.
#pragma once

#include <cstdint>

// 1 unless the equipment list reports a monochrome adapter.
int16_t SCMODE(int16_t* mode, int16_t* columns, int16_t* page);
