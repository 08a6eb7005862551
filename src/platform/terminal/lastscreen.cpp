// The last screen, written once curses has let go (see lastscreen.h).
#include "platform/terminal/lastscreen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal/termstrings.h"

namespace pcemu {
namespace {

// The console's own attribute, light grey on black, blink aside.
constexpr uint8_t NORMAL_ATTR = 0x07;
bool normal(uint8_t attr) { return (attr & 0x7F) == NORMAL_ATTR; }

// A cell the terminal's own blank shows as it is: nothing to draw.
bool default_blank(const Video& video, int col, int row) {
    const uint8_t ch = video.ch_at(col, row);
    return (ch == ' ' || ch == 0 || ch == 255) && normal(video.attr_at(col, row));
}

// A row of the console's own blanks, as the video holds it: what a cleared
// screen is made of.
constexpr std::array<uint8_t, COLS * 2> CLEARED_ROW = [] {
    std::array<uint8_t, COLS * 2> row{};
    for (int col = 0; col < COLS; ++col) {
        row[col * 2] = ' ';
        row[col * 2 + 1] = NORMAL_ATTR;
    }
    return row;
}();

// One PC row at its place: up to its last cell that is not a default blank.
// Returns false when nothing of it was drawn.
bool draw_row(TermStrings& s, std::string& out, const Video& video, int row, const LastScreenTerminal& terminal) {
    if (std::memcmp(video.cells.data() + row * COLS * 2, CLEARED_ROW.data(), CLEARED_ROW.size()) == 0) return false;
    const Layout& layout = terminal.layout;
    const TermCell corner{layout.rows() - 1, layout.cols() - 1};
    int last = COLS - 1;
    while (last >= 0 && (default_blank(video, last, row) || (s.wraps_at_once && layout.place(last, row) == corner)))
        --last;
    if (last < 0) return false;
    s.move_to(*layout.place(0, row));
    int current = -1;   // the attribute the terminal is set to, blink aside
    for (int col = 0; col <= last; ++col) {
        const uint8_t ch = video.ch_at(col, row), attr = video.attr_at(col, row);
        const Style style = style_of(attr, terminal.colours);
        if ((attr & 0x7F) != current) {
            // The console's own attribute as the terminal's own colours.
            if (normal(attr)) s.plain();
            else s.style(style);
            current = attr & 0x7F;
        }
        if (style.invisible || ch == 0) out += ' ';
        else if (terminal.utf8) out += cp437_glyphs_utf8()[ch].view();
        else out += narrow_glyph(ch).ascii;
    }
    return true;
}

// Where the terminal's cursor goes as the console text is written from
// `at`, and how far the screen scrolls up meanwhile.
TermCell follow(TermCell at, const std::string& console, int rows, int& scrolled) {
    for (char c : console) {
        if (c == '\r') {
            at.col = 0;
        } else if (c == '\n') {
            at.col = 0;   // (the terminal's own modes turn a line feed into a new line)
            if (at.row + 1 < rows) ++at.row;
            else ++scrolled;
        } else {
            ++at.col;
        }
    }
    return at;
}

}  // namespace

std::string last_screen(const Video& video, const LastScreenTerminal& terminal, const std::string& console) {
    const Layout& layout = terminal.layout;
    std::string out;
    TermStrings s(out);
    s.plain();
    s.clear();
    int last_row = -1;   // the terminal row of the last PC row drawn
    for (int row = layout.first_row(); row < ROWS; ++row)
        if (draw_row(s, out, video, row, terminal)) last_row = layout.place(0, row)->row;
    s.plain();

    // The console's cursor; on a PC row the terminal does not show, the
    // terminal's first row.
    const int crow = std::clamp(video.row, 0, ROWS - 1), ccol = std::clamp(video.col, 0, COLS - 1);
    TermCell at = layout.place(ccol, crow).value_or(TermCell{0, layout.place(ccol, layout.first_row())->col});
    s.move_to(at);
    out += console;
    int scrolled = 0;
    at = follow(at, console, layout.rows(), scrolled);
    last_row -= scrolled;

    // A fresh line: at column 1, with nothing drawn on it or below it.
    if (at.col != 0 || at.row <= last_row) {
        if (last_row + 1 < layout.rows()) {
            at = TermCell{last_row + 1, 0};
            s.move_to(at);
        } else {
            s.move_to(TermCell{layout.rows() - 1, 0});
            out += "\r\n";   // the last row holds text: the screen moves up a line
        }
    }
    s.show_cursor();
    return out;
}

}  // namespace pcemu
