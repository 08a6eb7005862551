// Writing characters at the console cursor, keeping the cells' attributes.
#pragma once

#include <cstdint>

int16_t SCWRITE(uint8_t ch, int16_t count);
