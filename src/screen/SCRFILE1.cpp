// The off-screen 80x25 cell buffer, the cell-positioning rule, and the fill,
// text and copy primitives that work on it.
#include "screen/SCRFILE1.h"

#include <cstdio>
#include <cstring>

#include "platform/pc.h"
#include "screen/ISMONO.h"
#include "screen/SCREAD.h"

uint8_t* SCREENBUF = nullptr;
uint8_t* STARTPTR = nullptr;
uint8_t* BUFPTR = nullptr;
int16_t SCREENPOS = 0;
uint8_t ATTR = 0;
int16_t GOTOCURSE = 1;

namespace {

constexpr int16_t CELLS = 2000;
constexpr size_t BUFSIZE = 4000;

// A cell index brought into 0..1999: past the end wraps to the start, and
// before the start wraps to the end, so no index ever leaves the buffer.
int16_t wrapcell(int16_t pos) {
    int16_t p = static_cast<int16_t>(pos % CELLS);
    if (p < 0) p = static_cast<int16_t>(p + CELLS);
    return p;
}

}  // namespace

void SCRNINIT() {
    SCREENBUF = nullptr;
    STARTPTR = nullptr;
    BUFPTR = nullptr;
    SCREENPOS = 0;
    ATTR = 0;
    GOTOCURSE = 1;
    ONMONO = 0;
    USEBW = 0;
    INIT_INFO = TEXTSTATE{};
    CURPAGE = 0;
}

void SETBUFFER() {
    uint8_t* block = static_cast<uint8_t*>(dos_alloc(BUFSIZE));
    if (block == nullptr) {
        // Standard error, which the platform shows once the terminal is
        // handed back, so the line is not lost under the screen.
        static const char MSG[] = "TarnsetR: not enough memory for the screen buffer\n";
        dos_write(DOS_STDERR, MSG, sizeof MSG - 1);
        dos_exit(1);
    }
    SCREENBUF = block;
    STARTPTR = block;
    BUFPTR = block;
    SCREENPOS = 0;
    CLEARSCREENBUF();
}

void CLEARSCREENBUF() {
    if (STARTPTR != nullptr) std::memset(STARTPTR, 0, BUFSIZE);
}

void FREEBUFFER() {
    if (SCREENBUF != nullptr) dos_free(SCREENBUF);
    SCREENBUF = nullptr;
    STARTPTR = nullptr;
    BUFPTR = nullptr;
    SCREENPOS = 0;
}

void CURSOR(int16_t col, int16_t row) {
    if (GOTOCURSE) con_place_cursor(col, row);
    // 16-bit cell arithmetic, as the cell index is a 16-bit quantity.
    int16_t pos = static_cast<int16_t>(row * 80 + col - 81);
    if (pos >= CELLS || pos < 0) pos = wrapcell(pos);
    SCREENPOS = pos;
    BUFPTR = STARTPTR == nullptr ? nullptr : STARTPTR + 2 * SCREENPOS;
}

void PUTCHAR(uint8_t ch, uint8_t attr) {
    if (SCREENPOS >= CELLS || SCREENPOS < 0) SCREENPOS = wrapcell(SCREENPOS);
    if (STARTPTR == nullptr) {
        // No buffer to draw in (none obtained yet, or already released).
        SCREENPOS = static_cast<int16_t>(SCREENPOS + 1);
        return;
    }
    BUFPTR = STARTPTR + 2 * SCREENPOS;
    BUFPTR[0] = ch;
    BUFPTR[1] = attr;
    BUFPTR += 2;
    SCREENPOS = static_cast<int16_t>(SCREENPOS + 1);
}

void PUTSTRING(const char* text, uint8_t attr) {
    for (const char* p = text; *p; ++p) PUTCHAR(static_cast<uint8_t>(*p), attr);
}

void SETCH(uint8_t ch, int16_t count, int16_t col, int16_t row) {
    for (int16_t i = 0; i < count; ++i) {
        CURSOR(static_cast<int16_t>(col + i), row);
        PUTCHAR(ch, ATTR);
    }
}

void SCRNWRITE(uint8_t ch, int16_t count, int16_t col, int16_t row) {
    for (int16_t i = 0; i < count; ++i) {
        CURSOR(static_cast<int16_t>(col + i), row);
        con_put_char(ch);
    }
    // Leave the console cursor on the last cell written.
    CURSOR(static_cast<int16_t>(col + count - 1), row);
}

namespace {

// Row by row, left to right, one character in ATTR over a rectangle.
void fillrect(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t ch) {
    for (int16_t row = top; row <= bottom; ++row)
        for (int16_t col = left; col <= right; ++col) {
            CURSOR(col, row);
            PUTCHAR(ch, ATTR);
        }
}

}  // namespace

void SETBCKRND(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    SETATTRIBUTE(0, 1, 7);
    fillrect(left, top, right, bottom, 0);
}

void MAINBCKRND(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (ONMONO || USEBW) {
        // The light shade is unreadable in monochrome: use the plain fill.
        SETBCKRND(left, top, right, bottom);
        return;
    }
    SETATTRIBUTE(0, 0, 1);
    fillrect(left, top, right, bottom, 176);
}

void SETTEXT(const char* const* list, int16_t col, int16_t row) {
    SETATTRIBUTE(0, 1, 7);
    for (int16_t i = 0; list[i][0] != 0; ++i) {
        CURSOR(col, static_cast<int16_t>(row + i));
        PUTSTRING(list[i], ATTR);
    }
}

void SETMSGLINE() {
    SETATTRIBUTE(0, 7, 1);
    SETCH(32, 80, 1, 25);
}

void DISPLAYSCREEN() {
    if (STARTPTR != nullptr) con_copy_image(STARTPTR);
}
