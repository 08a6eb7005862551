// The last screen, written once curses has let go (see lastscreen.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/lastscreen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"
#include "platform/terminal/terminfo.h"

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

// The terminal strings, from the entry or in their ANSI forms, each looked
// up once for the whole screen.
class Strings {
public:
    explicit Strings(std::string& out) : out_(out) {}
    void cap(const std::string& s) { out_ += s; }
    void move_to(TermCell at) {
        if (cup_) out_ += unpadded(tiparm(cup_, at.row, at.col));
        else out_ += "\x1b[" + std::to_string(at.row + 1) + ";" + std::to_string(at.col + 1) + "H";
    }
    void plain() { out_ += sgr0_; }
    void clear() { out_ += clear_; }
    void colours(const Style& style) {
        if (setaf_) out_ += unpadded(tiparm(setaf_, style.fg));
        else out_ += "\x1b[" + std::to_string(30 + style.fg) + "m";
        if (setab_) out_ += unpadded(tiparm(setab_, style.bg));
        else out_ += "\x1b[" + std::to_string(40 + style.bg) + "m";
    }
    void attribute(uint8_t attr, const Style& style) {
        plain();
        if (normal(attr)) return;
        if (style.reverse) cap(rev_);
        if (style.underline) cap(smul_);
        if (style.bold) cap(bold_);
        if (style.coloured) colours(style);
    }
    void show_cursor() { out_ += cnorm_; }
    // Writing the terminal's last cell scrolls a terminal that wraps at
    // once; such a terminal keeps its bottom right corner empty.
    const bool wraps_at_once = capability_flag("am") && !capability_flag("xenl");

private:
    static std::string or_else(const char* name, const char* ansi) {
        const char* s = capability(name);
        return s ? unpadded(s) : ansi;
    }
    std::string& out_;
    const char* cup_ = capability("cup");
    const char* setaf_ = capability("setaf");
    const char* setab_ = capability("setab");
    const std::string sgr0_ = or_else("sgr0", "\x1b[m");
    const std::string clear_ = or_else("clear", "\x1b[H\x1b[2J");
    const std::string rev_ = unpadded(capability("rev")), smul_ = unpadded(capability("smul"));
    const std::string bold_ = unpadded(capability("bold")), cnorm_ = unpadded(capability("cnorm"));
};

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
bool draw_row(Strings& s, std::string& out, const Video& video, int row, const LastScreenTerminal& terminal) {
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
            s.attribute(attr, style);
            current = attr & 0x7F;
        }
        if (style.invisible || ch == 0) out += ' ';
        else if (terminal.utf8) append_utf8(out, cp437_glyph(ch));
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
    Strings s(out);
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
