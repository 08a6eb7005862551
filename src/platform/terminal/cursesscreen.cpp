// The live screen drawn through curses (see cursesscreen.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/cursesscreen.h"

#include <curses.h>

#include "platform/cp437.h"

namespace pcemu {

// The style's colour numbers are the terminal's, which are curses' own.
static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3 &&
              COLOR_BLUE == 4 && COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7);

void CursesScreen::start(bool utf8, const TerminalColours& colours) {
    utf8_ = utf8;
    colours_ = colours;
    pairs_.fill(-1);
    next_pair_ = 1;
    shown_valid_ = false;
}

short CursesScreen::pair_for(int fg, int bg) {
    int key = fg * 8 + bg;
    if (pairs_[key] < 0) {
        if (next_pair_ >= COLOR_PAIRS) return 0;
        init_pair(next_pair_, static_cast<short>(fg), static_cast<short>(bg));
        pairs_[key] = next_pair_++;
    }
    return pairs_[key];
}

void CursesScreen::put_cell(TermCell at, uint8_t ch, uint8_t attr) {
    const Style style = style_of(attr, colours_);
    attr_t attrs = A_NORMAL;
    if (style.reverse) attrs |= A_REVERSE;
    if (style.underline) attrs |= A_UNDERLINE;
    if (style.bold) attrs |= A_BOLD;
    const short pair = style.coloured ? pair_for(style.fg, style.bg) : 0;
    if (style.invisible) ch = ' ';
    if (utf8_) {
        char32_t g = cp437_glyph(ch);
        wchar_t text[2] = {g == 0 ? L' ' : static_cast<wchar_t>(g), L'\0'};
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(at.row, at.col, &cc);
    } else {
        NarrowGlyph g = narrow_glyph(ch);
        chtype c = g.acs ? NCURSES_ACS(g.acs) : static_cast<chtype>(static_cast<unsigned char>(g.ascii));
        mvaddch(at.row, at.col, c | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    }
}

void CursesScreen::draw(const Video& video, const Layout& layout) {
    for (int row = layout.first_row(); row < ROWS; ++row) {
        for (int col = 0; col < COLS; ++col) {
            const auto at = layout.place(col, row);
            if (!at) continue;
            int i = row * COLS + col;
            uint16_t cell = static_cast<uint16_t>(video.ch_at(col, row) | (video.attr_at(col, row) << 8));
            if (shown_valid_ && shown_[i] == cell) continue;
            shown_[i] = cell;
            put_cell(*at, video.ch_at(col, row), video.attr_at(col, row));
        }
    }
    shown_valid_ = true;
}

}  // namespace pcemu
