// Box outlines drawn into the screen buffer.
#include "screen/SCRFILE2.h"

#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

// Both ends are drawn, and nothing is when first is past last. ATTR must have been set beforehand.
void HBOXLINES(int16_t row, int16_t first, int16_t last, const uint8_t* linech) {
    for (int16_t col = first; col <= last; ++col) {
        CURSOR(col, row);
        PUTCHAR(*linech, ATTR);
    }
}

void VBOXLINES(int16_t col, int16_t first, int16_t last, const uint8_t* linech) {
    for (int16_t row = first; row <= last; ++row) {
        // PUTCHAR moves on one cell to the right, so each row has to be positioned anew.
        CURSOR(col, row);
        PUTCHAR(*linech, ATTR);
    }
}

void CORNERS(int16_t left, int16_t row, int16_t right, uint8_t leftch, uint8_t rightch) {
    CURSOR(left, row);
    PUTCHAR(leftch, ATTR);
    CURSOR(right, row);
    PUTCHAR(rightch, ATTR);
}

namespace {

struct BOXCHARS {
    uint8_t topleft, horiz, topright, botleft, botright, vert;
};

const BOXCHARS DOUBLEBOX = {201, 205, 187, 200, 188, 186};
const BOXCHARS SINGLEBOX = {218, 196, 191, 192, 217, 179};

}  // namespace

int16_t SETBOX(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t style) {
    // This comes before any drawing because the helpers below write ATTR: 16 * 1 + 15 = 31 in
    // colour, MONOMAP[15] = 10 when mapped. ATTR keeps that value after the return.
    SETATTRIBUTE(0, 1, 15);
    const BOXCHARS& set = style == 2 ? DOUBLEBOX : SINGLEBOX;
    HBOXLINES(top, left, right, &set.horiz);
    HBOXLINES(bottom, left, right, &set.horiz);
    VBOXLINES(left, top, bottom, &set.vert);
    VBOXLINES(right, top, bottom, &set.vert);
    // The lines above also cover the four corner cells, so the corners must be drawn last.
    CORNERS(left, top, right, set.topleft, set.topright);
    CORNERS(left, bottom, right, set.botleft, set.botright);
    return 0;
}
