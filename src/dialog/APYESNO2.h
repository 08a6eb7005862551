// The yes/no reader.
#pragma once

#include <cstdint>

// 1 for Yes, 0 for No.
int16_t APYESNO2(const char* question, int16_t row);
