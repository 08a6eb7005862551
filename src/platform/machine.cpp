// The emulated PC's video, keyboard, speaker and clock, and the console that
// works on them.
#include "platform/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/run/fdwrite.h"

namespace pcemu {
namespace {

// The whole state of the emulated PC, replaced as one value by attach(), so the initialisers here
// are the state at power-on. The front end pointer is borrowed: nothing here deletes it.
struct Machine {
    Video video;
    Frontend* fe = nullptr;
    Adapter adapter = Adapter::Colour;
    // Timer channel 2 and the speaker gate.
    bool pit_expect_high = false;
    uint16_t divisor = 0;
    // Bits 0 and 1 start clear, so the first write to port 61h that sets both counts as the
    // speaker turning on.
    uint8_t port61 = 0x30;
};

Machine& m() {
    static Machine machine;
    return machine;
}

// Screen changes work with no front end attached: they are kept in the video memory and simply not
// announced.
void notify() {
    if (m().fe) m().fe->changed(m().video);
}

// Takes 0-based positions; a cell is two bytes, character then attribute. With 80 columns, column
// 5 of row 2 is at (160 + 5) * 2 = 330.
int cell_index(int col0, int row0) { return (row0 * COLS + col0) * 2; }

void blank_row(Video& v, int row0, int left0, int right0, uint8_t attr) {
    for (int c = left0; c <= right0; ++c) {
        v.cells[cell_index(c, row0)] = ' ';
        v.cells[cell_index(c, row0) + 1] = attr;
    }
}

// Scroll the window up one line; the new bottom line is blank.
void scroll_up(Video& v) {
    // The window's edges are stored 1-based and inclusive, while cells and the cursor count from
    // 0.
    int l = v.win_left - 1, t = v.win_top - 1, r = v.win_right - 1, b = v.win_bottom - 1;
    // Top to bottom, so that each row is copied up before it is overwritten itself. In a window
    // one line high nothing is copied and the line is only blanked.
    for (int row = t; row < b; ++row)
        std::memmove(&v.cells[cell_index(l, row)], &v.cells[cell_index(l, row + 1)],
                     static_cast<size_t>(r - l + 1) * 2);
    blank_row(v, b, l, r, v.attr);
}

// Every byte is drawn as a character, carriage return and line feed included. Callers do the
// notifying, so a whole string costs one notification.
void put_cell(uint8_t ch) {
    Video& v = m().video;
    v.cells[cell_index(v.col, v.row)] = ch;
    v.cells[cell_index(v.col, v.row) + 1] = v.attr;
    // With win_right at 80 the last column is 79; stepping to 80 wraps to the window's left edge,
    // and past the bottom line the window scrolls.
    if (++v.col > v.win_right - 1) {
        v.col = v.win_left - 1;
        if (++v.row > v.win_bottom - 1) {
            v.row = v.win_bottom - 1;
            scroll_up(v);
        }
    }
}

}  // namespace

Video& video() { return m().video; }

void Frontend::write_stderr(const std::string& text) { write_all(STDERR_FILENO, text); }

Frontend& frontend() {
    if (!m().fe) throw std::logic_error("no front end attached to the PC");
    return *m().fe;
}

bool frontend_attached() { return m().fe != nullptr; }

Adapter adapter() { return m().adapter; }

namespace {
AfterEnd g_after_end = nullptr;
}

// Kept outside Machine, so that attach() does not clear the hook.
void set_after_end(AfterEnd fn) { g_after_end = fn; }
int run_after_end(int code) { return g_after_end ? g_after_end(code) : code; }

// _exit runs no exit handlers or static destructors and flushes no stdio buffers, so the leak
// check, normally run at exit, has to be called by hand.
void end_process(int code) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(code);
}

void attach(Frontend* fe, Adapter adapter) {
    Machine& mm = m();
    // This wipes the front end and adapter too, so both must be set after it.
    mm = Machine{};
    mm.fe = fe;
    mm.adapter = adapter;
    Video& v = mm.video;
    v.mode = adapter == Adapter::Monochrome ? 7 : 3;
    // Power-on cursor: lines 6-7 on colour, 12-13 on monochrome.
    v.shape_start = adapter == Adapter::Monochrome ? 12 : 6;
    v.shape_end = adapter == Adapter::Monochrome ? 13 : 7;
    for (int i = 0; i < COLS * ROWS; ++i) {
        v.cells[i * 2] = ' ';
        v.cells[i * 2 + 1] = 7;
    }
}

// The screen and registers stay as they were; from here on frontend() throws until the next
// attach().
void detach() { m().fe = nullptr; }

}  // namespace pcemu

using pcemu::COLS;
using pcemu::ROWS;
using pcemu::Video;

// ---------------------------------------------------------------- console

void con_place_cursor(int col, int row) {
    Video& v = pcemu::video();
    // Positions are 1-based and count from the screen's corner, not the window's. One outside the
    // window leaves the cursor where it was.
    if (col < v.win_left || col > v.win_right || row < v.win_top || row > v.win_bottom) return;
    v.col = col - 1;
    v.row = row - 1;
    pcemu::notify();
}

void con_write_string(const char* text) {
    for (const char* p = text; *p; ++p) pcemu::put_cell(static_cast<uint8_t>(*p));
    pcemu::notify();
}

void con_put_char(int ch) {
    pcemu::put_cell(static_cast<uint8_t>(ch));
    pcemu::notify();
}

void con_clear_eol() {
    Video& v = pcemu::video();
    pcemu::blank_row(v, v.row, v.col, v.win_right - 1, v.attr);
    pcemu::notify();
}

void con_clear_screen() {
    Video& v = pcemu::video();
    for (int r = v.win_top - 1; r <= v.win_bottom - 1; ++r)
        pcemu::blank_row(v, r, v.win_left - 1, v.win_right - 1, v.attr);
    v.col = v.win_left - 1;
    v.row = v.win_top - 1;
    pcemu::notify();
}

// Affects only cells written from now on, so there is nothing to redraw.
void con_set_attr(uint8_t attr) { pcemu::video().attr = attr; }

TEXTSTATE con_read_state() {
    const Video& v = pcemu::video();
    TEXTSTATE s{};
    s.winleft = static_cast<uint8_t>(v.win_left);
    s.wintop = static_cast<uint8_t>(v.win_top);
    s.winright = static_cast<uint8_t>(v.win_right);
    s.winbottom = static_cast<uint8_t>(v.win_bottom);
    s.attribute = v.attr;
    s.normattr = v.normattr;
    s.currmode = v.mode;
    s.screenheight = ROWS;
    s.screenwidth = COLS;
    // Relative to the window and 1-based: with win_left 10 and the cursor at 0-based column 9,
    // curx is 9 - 10 + 2 = 1. con_cursor_col() gives the screen column, 10, instead.
    s.curx = static_cast<uint8_t>(v.col - v.win_left + 2);
    s.cury = static_cast<uint8_t>(v.row - v.win_top + 2);
    return s;
}

int con_cursor_col() { return pcemu::video().col + 1; }
int con_cursor_row() { return pcemu::video().row + 1; }

// Setting a text mode keeps the screen's contents and the cursor; it only
// selects the mode and makes the whole screen the window.
void con_set_mode(int mode) {
    Video& v = pcemu::video();
    v.mode = static_cast<uint8_t>(mode);
    v.win_left = 1;
    v.win_top = 1;
    v.win_right = COLS;
    v.win_bottom = ROWS;
    pcemu::notify();
}

void con_set_window(int left, int top, int right, int bottom) {
    // A bad rectangle is refused whole and the old window kept, because the window's edges are
    // used to index the cells unchecked. The cursor is not moved, so it may end up outside the new
    // window.
    if (left < 1 || top < 1 || right > COLS || bottom > ROWS || left > right || top > bottom)
        return;
    Video& v = pcemu::video();
    v.win_left = left;
    v.win_top = top;
    v.win_right = right;
    v.win_bottom = bottom;
}

void con_copy_image(const uint8_t* cells) {
    Video& v = pcemu::video();
    // The caller must supply as many bytes as the video memory holds, in the same character and
    // attribute pairs.
    std::memcpy(v.cells.data(), cells, v.cells.size());
    pcemu::notify();
}

// ------------------------------------------------------------------- BIOS

VIDEOMODE bios_video_mode() { return VIDEOMODE{pcemu::video().mode, COLS, 0}; }

void bios_get_cursor(int, int& row, int& col) {
    row = pcemu::video().row;
    col = pcemu::video().col;
}

void bios_set_cursor(int, int row, int col) {
    // 0-based, and limited by the screen rather than the window.
    if (row < 0 || row >= ROWS || col < 0 || col >= COLS) return;
    pcemu::video().row = row;
    pcemu::video().col = col;
    pcemu::notify();
}

void bios_read_cell(int, uint8_t& ch, uint8_t& attr) {
    const Video& v = pcemu::video();
    ch = v.ch_at(v.col, v.row);
    attr = v.attr_at(v.col, v.row);
}

void bios_write_cell(int, uint8_t ch, uint8_t attr, int count) {
    Video& v = pcemu::video();
    // The run ignores the window, flows on into the next row and stops at the end of the screen;
    // the cursor stays put. On an 80x25 screen, 5 cells from column 78 of row 24 start at 1998 and
    // only 2 are written.
    for (int i = v.row * COLS + v.col; count > 0 && i < COLS * ROWS; --count, ++i) {
        v.cells[i * 2] = ch;
        v.cells[i * 2 + 1] = attr;
    }
    pcemu::notify();
}

void bios_write_char(int, uint8_t ch, int count) {
    Video& v = pcemu::video();
    for (int i = v.row * COLS + v.col; count > 0 && i < COLS * ROWS; --count, ++i)
        v.cells[i * 2] = ch;
    pcemu::notify();
}

void bios_cursor_shape(uint8_t start, uint8_t end) {
    pcemu::video().shape_start = start;
    pcemu::video().shape_end = end;
    pcemu::notify();
}

// Bits 4-5: initial video mode, 11 for an 80x25 monochrome adapter, 10 for
// 80x25 colour.
uint16_t bios_equipment() {
    return pcemu::adapter() == pcemu::Adapter::Monochrome ? 0x0030 : 0x0020;
}

void bios_read_key(uint8_t& ch, uint8_t& scan) {
    pcemu::KeyEvent k = pcemu::frontend().read_key(pcemu::video());
    ch = k.ch;
    scan = k.scan;
}

void dos_time_of_day(int& hour, int& minute, int& second, int& hundredths) {
    int64_t t = pcemu::frontend().time_of_day() % HUNDREDTHS_PER_DAY;
    // The remainder of a negative number is negative in C++. A time of -1 becomes the last
    // hundredth of the day, 23:59:59.99.
    if (t < 0) t += HUNDREDTHS_PER_DAY;
    hundredths = static_cast<int>(t % 100);
    t /= 100;
    second = static_cast<int>(t % 60);
    t /= 60;
    minute = static_cast<int>(t % 60);
    hour = static_cast<int>(t / 60);
}

// Timer channel 2 runs off the PC's 1.193182 MHz clock; the speaker sounds
// while bits 0 (timer gate) and 1 (speaker data) of port 61h are both set.
void outp(int port, uint8_t value) {
    auto& mm = pcemu::m();
    switch (port) {
    case 0x43:
        // The next byte to port 42h is then taken as the low half of the divisor, even if a pair
        // was left half written.
        mm.pit_expect_high = false;
        break;
    case 0x42:
        // Low byte first, then high: A9h and 04h give 04A9h = 1193, a tone of about 1000 Hz.
        if (!mm.pit_expect_high) {
            mm.divisor = static_cast<uint16_t>((mm.divisor & 0xFF00) | value);
            mm.pit_expect_high = true;
        } else {
            mm.divisor = static_cast<uint16_t>((mm.divisor & 0x00FF) | (value << 8));
            mm.pit_expect_high = false;
        }
        break;
    case 0x61: {
        bool was = (mm.port61 & 3) == 3;
        bool now = (value & 3) == 3;
        mm.port61 = value;
        // The front end hears only of changes between on and off, with the divisor as it stands
        // then, so the divisor has to be loaded before the gate opens.
        if (now != was) {
            // The timer counts a divisor of 0 as 65536, about 18.2 Hz; this also avoids dividing
            // by zero.
            double divisor = mm.divisor == 0 ? 65536.0 : mm.divisor;
            pcemu::frontend().speaker(now, 1193182.0 / divisor);
        }
        break;
    }
    default:
        break;
    }
}

uint8_t inp(int port) {
    // Gives back the last value written, so a caller can change the two speaker bits and keep the
    // others.
    if (port == 0x61) return pcemu::m().port61;
    return 0xFF;
}
