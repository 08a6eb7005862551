// Frame drawing: a frame table gives the boxes row by row as runs of one
// character, drawn into the screen buffer.
#include "forms/NEWSCRN.h"

#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

void DRAWFORM(const FRAMEROW* frame, int16_t startcol) {
    for (const FRAMEROW* fr = frame; fr->row >= 1; ++fr) {
        int16_t col = startcol;
        if (!fr->runs) continue;   // a row without a run list draws nothing
        for (const FRAMERUN* run = fr->runs; run->character != 0; ++run) {
            SETATTRIBUTE(0, 1, 15);
            SETCH(static_cast<uint8_t>(run->character & 0xFF), run->count, col, fr->row);
            col = static_cast<int16_t>(col + run->count);
        }
    }
}
