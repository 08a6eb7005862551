// The last screen, written once curses has let go (see lastscreen.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/lastscreen.h"

#include <algorithm>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"
#include "platform/terminal/terminfo.h"

namespace pcemu {
namespace {

// The console's own attribute, light grey on black, blink aside.
constexpr uint8_t NORMAL_ATTR = 0x07;
bool normal(uint8_t attr) { return (attr & 0x7F) == NORMAL_ATTR; }

}  // namespace

std::string last_screen(const Video& video, const LastScreenTerminal& terminal) {
    std::string out;
    auto add = [&out](const char* cap) { out += unpadded(capability(cap)); };
    const char* cup = capability("cup");
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    auto move_to = [&](int row, int col) {
        if (cup) out += unpadded(tiparm(cup, row, col));
        else out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    };
    auto plain = [&] {
        if (const char* sgr0 = capability("sgr0")) out += unpadded(sgr0);
        else out += "\x1b[m";
    };
    auto colours = [&](const Style& style) {
        if (setaf) out += unpadded(tiparm(setaf, style.fg));
        else out += "\x1b[" + std::to_string(30 + style.fg) + "m";
        if (setab) out += unpadded(tiparm(setab, style.bg));
        else out += "\x1b[" + std::to_string(40 + style.bg) + "m";
    };

    plain();
    if (const char* clear = capability("clear")) out += unpadded(clear);
    else out += "\x1b[H\x1b[2J";

    const int rows = std::min(ROWS, terminal.rows);
    const int cols = std::min(COLS, terminal.cols);
    // Writing the terminal's last cell scrolls a terminal that wraps at
    // once; such a terminal keeps its bottom right corner empty.
    const bool keep_corner = capability_flag("am") && !capability_flag("xenl") && rows == terminal.rows &&
                             cols == terminal.cols;
    for (int row = 0; row < rows; ++row) {
        // Up to the last cell that is not a default blank.
        int last = -1;
        for (int col = 0; col < cols; ++col) {
            uint8_t ch = video.ch_at(col, row);
            bool blank = ch == ' ' || ch == 0 || ch == 255;
            if (!(blank && normal(video.attr_at(col, row)))) last = col;
        }
        if (keep_corner && row == rows - 1) last = std::min(last, cols - 2);
        if (last < 0) continue;
        move_to(row, 0);
        int current = -1;   // the attribute the terminal is set to, blink aside
        for (int col = 0; col <= last; ++col) {
            uint8_t ch = video.ch_at(col, row), attr = video.attr_at(col, row);
            const Style style = style_of(attr, terminal.colours);
            if ((attr & 0x7F) != current) {
                plain();
                current = attr & 0x7F;
                if (!normal(attr)) {
                    if (style.reverse) add("rev");
                    if (style.underline) add("smul");
                    if (style.bold) add("bold");
                    if (style.coloured) colours(style);
                }
            }
            if (style.invisible || ch == 0) {
                out += ' ';
            } else if (terminal.utf8) {
                append_utf8(out, cp437_glyph(ch));
            } else {
                out += narrow_glyph(ch).ascii;
            }
        }
    }
    plain();
    move_to(std::clamp(video.row, 0, rows - 1), std::clamp(video.col, 0, cols - 1));
    add("cnorm");
    return out;
}

}  // namespace pcemu
