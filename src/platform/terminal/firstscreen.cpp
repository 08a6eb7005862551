// The first screen, painted straight to the terminal (see firstscreen.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/firstscreen.h"

#include <cstring>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"
#include "platform/terminal/terminfo.h"
#include "platform/terminal/termstrings.h"

namespace pcemu {

bool paints_as_curses(bool utf8, const TerminalColours& colours) {
    if (!utf8 || !capability("cup") || !capability("clear")) return false;
    if (wraps_at_once()) return false;
    if (colours.mono) return capability("rev") && capability("smul") && capability("bold");
    // Colour: the colour strings, and bold where it stands for the bright
    // colours, which the entry must not forbid with colours (its "ncv").
    constexpr int NCV_BOLD = 32;
    const int ncv = tigetnum("ncv");
    const bool bold_ok = colours.colours >= 16 || (capability("bold") && (ncv < 0 || !(ncv & NCV_BOLD)));
    return capability("setaf") && capability("setab") && bold_ok;
}

std::string first_screen(const Video& video, const Layout& layout, const TerminalColours& colours, TermCell cursor) {
    std::string out;
    out.reserve(COLS * ROWS * 4);
    TermStrings s(out);
    s.normal();
    s.clear();
    const auto& glyphs = cp437_glyphs_utf8();
    int current = -1;      // the attribute of the cell at hand, blink aside
    Style style;           // its look
    bool blanks = false;   // its blanks look as the cleared screen's do
    int set = -1;          // the attribute the terminal is set to, none yet
    Style shown;           // its look
    for (int row = layout.first_row(); row < ROWS; ++row) {
        int col = 0;
        bool placed = false;   // the terminal's cursor is at col
        while (col < COLS) {
            const uint8_t attr = video.attr_at(col, row) & 0x7F;
            if (attr != current) {
                style = style_of(attr, colours);
                blanks = !style.coloured && !style.reverse && !style.underline && !style.bold;
                current = attr;
            }
            auto blank = [&](int c) {
                const uint8_t ch = video.ch_at(c, row);
                return style.invisible || ch == ' ' || ch == 0;
            };
            // The cleared screen shows these already.
            if (blanks && blank(col)) {
                ++col;
                placed = false;
                continue;
            }
            if (!placed) s.move_to(*layout.place(col, row));
            placed = true;
            if (set != current) {
                if (set < 0) s.style(style);
                else s.change(shown, style);
                set = current;
                shown = style;
            }
            // The run of cells in this attribute, glyph after glyph.
            const size_t start = out.size();
            out.resize(start + (COLS - col) * sizeof glyphs[0].bytes);
            char* p = out.data() + start;
            for (; col < COLS && (video.attr_at(col, row) & 0x7F) == current && !(blanks && blank(col)); ++col) {
                const GlyphUtf8& g = glyphs[style.invisible ? ' ' : video.ch_at(col, row)];
                std::memcpy(p, g.bytes, sizeof g.bytes);
                p += g.size;
            }
            out.resize(static_cast<size_t>(p - out.data()));
        }
    }
    s.normal();
    s.move_to(cursor);
    return out;
}

}  // namespace pcemu
