// Rendering a form-line table into the screen buffer.
#pragma once

#include <cstdint>

#include "forms/NEWSCRN.h"

extern const FORMLINE* CURSIG;   // the form-line table of the form on the screen

void DRAWSIG(const FORMLINE* lines);
void PUTFLDTEXT(const char* text, int16_t line);
