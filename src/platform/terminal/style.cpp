// How a PC text attribute looks on a terminal (see style.h).
#include "platform/terminal/style.h"

namespace pcemu {
namespace {

// PC colour numbers 0-7 (blue is 1, red 4) to terminal colour numbers (red
// is 1, blue 4).
constexpr int PC_TO_TERMINAL[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

Style style_of(uint8_t attr, const TerminalColours& terminal) {
    Style style;
    const int fg = attr & 15, bg = (attr >> 4) & 7;
    const bool bright = fg & 8;
    if (terminal.mono) {
        style.invisible = (attr & 0x77) == 0;
        if (bg != 0) style.reverse = true;
        else if ((fg & 7) == 1) style.underline = true;
        style.bold = bright;
        return style;
    }
    style.coloured = true;
    style.fg = PC_TO_TERMINAL[fg & 7];
    style.bg = PC_TO_TERMINAL[bg];
    if (bright) {
        if (terminal.colours >= 16) style.fg += 8;
        else style.bold = true;
    }
    return style;
}

}  // namespace pcemu
