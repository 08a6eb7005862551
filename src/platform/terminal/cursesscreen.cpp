// The live screen drawn through curses (see cursesscreen.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/cursesscreen.h"

#include <cstring>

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
    wide_key_ = -1;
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

// The cell as curses holds it; the cells of a run are often alike (the
// background fill, blanks), so the last one made is kept.
const cchar_t& CursesScreen::wide_cell(uint8_t ch, uint8_t attr) {
    const int key = ch | attr << 8;
    if (key == wide_key_) return wide_;
    wide_key_ = key;
    const Style style = style_of(attr, colours_);
    const short pair = style.coloured ? pair_for(style.fg, style.bg) : 0;
    const char32_t g = style.invisible ? U' ' : cp437_glyph(ch);
    const wchar_t text[2] = {g == 0 ? L' ' : static_cast<wchar_t>(g), L'\0'};
    setcchar(&wide_, text, attributes(style), pair, nullptr);
    return wide_;
}

chtype CursesScreen::narrow_cell(uint8_t ch, uint8_t attr) {
    const Style style = style_of(attr, colours_);
    const short pair = style.coloured ? pair_for(style.fg, style.bg) : 0;
    const NarrowGlyph g = narrow_glyph(style.invisible ? ' ' : ch);
    const chtype c = g.acs ? NCURSES_ACS(g.acs) : static_cast<chtype>(static_cast<unsigned char>(g.ascii));
    return c | attributes(style) | static_cast<chtype>(COLOR_PAIR(pair));
}

attr_t CursesScreen::attributes(const Style& style) {
    attr_t attrs = A_NORMAL;
    if (style.reverse) attrs |= A_REVERSE;
    if (style.underline) attrs |= A_UNDERLINE;
    if (style.bold) attrs |= A_BOLD;
    return attrs;
}

// The PC cells from..to-1 of a row, handed to curses in one call at `at`.
void CursesScreen::put_run(TermCell at, const Video& video, int row, int from, int to) {
    const int n = to - from;
    if (utf8_) {
        for (int i = 0; i < n; ++i) wide_run_[i] = wide_cell(video.ch_at(from + i, row), video.attr_at(from + i, row));
        mvadd_wchnstr(at.row, at.col, wide_run_.data(), n);
    } else {
        for (int i = 0; i < n; ++i) narrow_run_[i] = narrow_cell(video.ch_at(from + i, row), video.attr_at(from + i, row));
        mvaddchnstr(at.row, at.col, narrow_run_.data(), n);
    }
}

bool CursesScreen::draw(const Video& video, const Layout& layout) {
    constexpr int ROW_BYTES = COLS * 2;
    bool any = false;
    for (int row = layout.first_row(); row < ROWS; ++row) {
        const auto start = layout.place(0, row);
        if (!start) continue;
        uint8_t* shown = shown_.data() + row * ROW_BYTES;
        const uint8_t* cells = video.cells.data() + row * ROW_BYTES;
        // Most rows are as they were (a key typed changes one cell).
        if (shown_valid_ && std::memcmp(shown, cells, ROW_BYTES) == 0) continue;
        int col = 0;
        while (col < COLS) {
            // A run of changed cells, each noted as shown.
            int end = col;
            for (; end < COLS; ++end) {
                uint8_t* was = shown + end * 2;
                const uint8_t* now = cells + end * 2;
                if (shown_valid_ && was[0] == now[0] && was[1] == now[1]) break;
                was[0] = now[0];
                was[1] = now[1];
            }
            if (end > col) {
                put_run(TermCell{start->row, start->col + col}, video, row, col, end);
                any = true;
            }
            col = end + 1;
        }
    }
    shown_valid_ = true;
    return any;
}

}  // namespace pcemu
