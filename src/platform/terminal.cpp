// The terminal front end: the emulated PC's 80x25 text screen drawn with
// ncursesw at the terminal's top-left, its keyboard read from the terminal's
// input bytes, its speaker as the terminal bell, its clock the real one.
//
// Output: every cell goes out as a printable glyph (code page 437 as
// Unicode in a UTF-8 locale, else ASCII and the terminal's line-drawing
// set), so no byte of a file name or a file reaches the terminal as a
// control character.  Input: raw mode, our own read(2) and the key decoder.
//
// Leaving, by end() or by a signal (signals.h), puts the terminal back as
// it was found and repaints there what the console last showed, so that the
// messages of the last screen stay readable under the shell's prompt.
#define NCURSES_NOMACROS 1
#include "platform/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dosview.h"
#include "platform/keydecode.h"
#include "platform/printable.h"
#include "platform/signals.h"

namespace pcemu {
namespace {

// ------------------------------------------------------------- glyphs

// A stand-in for a code page 437 character on a terminal that is not in a
// UTF-8 locale: an ASCII character and, for lines, shades, arrows and a
// few symbols, the letter of the terminal's line-drawing set (0: none).
struct NarrowGlyph {
    char ascii;
    char acs;
};

NarrowGlyph narrow_glyph(uint8_t code) {
    static const char low[] = "?\?\?\?\?\?\?\?\?o?\?\?\?\?*><|!?\?-|^v><+-^v";   // 0-31
    static const char high[] =                                       // 128-255
        "CueaaaaceeeiiiAA"
        "EaAooouuyOUcLYPf"
        "aiounNao?--?\?!<>"
        "###|++++++|+++++"
        "++++-++++++++=++"
        "+++++++++++#####"
        "aBGpSsutFOOd8fen"
        "=+><||/~o..vn2# ";
    static const std::array<char, 256> acs = [] {
        std::array<char, 256> t{};
        const struct {
            uint8_t code;
            char acs;
        } map[] = {
            {4, '`'}, {7, '~'}, {16, '+'}, {17, ','}, {24, '-'}, {25, '.'}, {26, '+'}, {27, ','},
            {28, 'm'}, {30, '-'}, {31, '.'}, {156, '}'}, {176, 'h'}, {177, 'a'}, {178, 'a'},
            {179, 'x'}, {180, 'u'}, {181, 'u'}, {182, 'u'}, {183, 'k'}, {184, 'k'}, {185, 'u'},
            {186, 'x'}, {187, 'k'}, {188, 'j'}, {189, 'j'}, {190, 'j'}, {191, 'k'}, {192, 'm'},
            {193, 'v'}, {194, 'w'}, {195, 't'}, {196, 'q'}, {197, 'n'}, {198, 't'}, {199, 't'},
            {200, 'm'}, {201, 'l'}, {202, 'v'}, {203, 'w'}, {204, 't'}, {205, 'q'}, {206, 'n'},
            {207, 'v'}, {208, 'v'}, {209, 'w'}, {210, 'w'}, {211, 'm'}, {212, 'm'}, {213, 'l'},
            {214, 'l'}, {215, 'n'}, {216, 'n'}, {217, 'j'}, {218, 'l'}, {219, '0'}, {220, '0'},
            {221, '0'}, {222, '0'}, {223, '0'}, {227, '{'}, {241, 'g'}, {242, 'z'}, {243, 'y'},
            {248, 'f'}, {249, '~'}, {250, '~'}, {254, '0'},
        };
        for (const auto& m : map) t[m.code] = m.acs;
        return t;
    }();
    static_assert(sizeof low == 33 && sizeof high == 129);
    if (code == 0) return {' ', 0};
    if (code < 32) return {low[code], acs[code]};
    if (code < 127) return {static_cast<char>(code), 0};
    if (code == 127) return {'?', 0};
    return {high[code - 128], acs[code]};
}

// PC colour numbers 0-7 to curses colour numbers.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const char* capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
    return s;
}

// A terminal string without its padding marks ("$<5>"): written straight
// to the terminal, not through the library that would turn them into
// delays.
std::string unpadded(const char* s) {
    std::string out;
    for (const char* p = s; p && *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // the terminal is gone: nothing more to do
        done += static_cast<size_t>(n);
    }
}

bool locale_is_utf8() {
    const char* set = nl_langinfo(CODESET);
    if (set == nullptr) return false;
    std::string s;
    for (const char* p = set; *p; ++p)
        if (*p != '-' && *p != '_') s += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s == "utf8";
}

// --------------------------------------------------------- front end

class Terminal;
Terminal* g_terminal = nullptr;

class Terminal final : public Frontend {
public:
    Terminal() : decoder_(KeyConfig{}) {}
    ~Terminal() override {
        restore();
        if (g_terminal == this) g_terminal = nullptr;
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool open(Adapter& adapter, std::string& error);

    void changed(const Video& video) override;
    KeyEvent read_key(const Video& video) override;
    void speaker(bool on, double hz) override;
    int64_t time_of_day() override;
    void write_stdout(const std::string& text) override;
    void write_stderr(const std::string& text) override;
    bool interrupt_key() override { return interrupts_; }
    void set_interrupt_key(bool on) override;
    [[noreturn]] void end(int code, const Video& video) override;

    // Put the terminal back as it was found; safe to call more than once.
    void restore();
    // The full hand-back, then the signal's default action.
    [[noreturn]] void quit_on_signal(int sig);

private:
    struct Look {
        attr_t attrs = A_NORMAL;
        short pair = 0;
        bool invisible = false;
    };

    void apply_modes();
    Look look_of(uint8_t attr);
    short pair_for(short fg, short bg);
    void put_cell(int col, int row, uint8_t ch, uint8_t attr);
    void sync(const Video& video);
    void present(const Video& video);
    void take_size();
    void relayout();
    void show_size_notice();
    void service();
    void suspend();
    [[noreturn]] void cancel_for_size();
    const Video& last_video() const { return video_ ? *video_ : pcemu::video(); }
    std::string final_screen(const Video& video) const;

    SCREEN* screen_ = nullptr;
    bool active_ = false;     // curses owns the terminal
    bool restored_ = false;
    bool repaint_ = true;     // the hand-back repaints the last screen
    termios found_{};
    bool have_found_ = false;   // found_ holds the modes as found
    bool interrupts_ = true;
    bool utf8_ = true;
    bool mono_ = false;
    int colours_ = 0;
    std::array<short, 256> pairs_{};
    short next_pair_ = 1;
    std::array<uint16_t, COLS * ROWS> shown_{};
    bool shown_valid_ = false;
    int term_rows_ = ROWS, term_cols_ = COLS;
    bool too_small_ = false;
    KeyDecoder decoder_;
    std::string stdout_pending_;
    std::string stderr_pending_;
    // Counted from the start, so the power-on screen is not sent on its own
    // just before the program's first screen replaces it.
    std::chrono::steady_clock::time_point last_refresh_ = std::chrono::steady_clock::now();
    int64_t last_time_ = -1;
    const Video* video_ = nullptr;
};

extern "C" void restore_at_exit() {
    if (g_terminal) g_terminal->restore();
}

// A signal noted just before the update's first write ends the process
// from there, a safe point.
void quit_from_update(int sig) {
    if (g_terminal) g_terminal->quit_on_signal(sig);
    end_by_signal(sig);
}

bool Terminal::open(Adapter& adapter, std::string& error) {
    if (!isatty(STDIN_FILENO)) {
        error = "standard input is not a terminal";
        return false;
    }
    if (!isatty(STDOUT_FILENO)) {
        error = "standard output is not a terminal";
        return false;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        error = "the terminal type is not set (TERM is empty)";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &found_) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    // The terminal type must be known and able to place the cursor: a
    // screen drawn on one that cannot (TERM=dumb) would be invisible.
    {
        int status = 0;
        if (setupterm(term, STDOUT_FILENO, &status) != OK) {
            error = "the terminal type \"" + printable(term) + "\" is not known";
            return false;
        }
        const bool addressable = capability("cup") != nullptr;
        del_curterm(cur_term);
        if (!addressable) {
            error = "the terminal type \"" + printable(term) +
                    "\" cannot place the cursor, which the screen needs";
            return false;
        }
    }
    have_found_ = true;
    // Only the character set is taken from the locale: it is all the
    // screen and the keys need, and it loads one locale file, not thirteen.
    std::setlocale(LC_CTYPE, "");
    utf8_ = locale_is_utf8();

    // Our handlers go in before curses starts, so that it installs none of
    // its own for these signals.
    if (!catch_signals(quit_from_update, error)) return false;

    use_env(TRUE);
    use_tioctl(TRUE);   // the window size from the terminal, not LINES/COLUMNS
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        error = "the terminal type \"" + printable(term) + "\" is not known";
        release_signals();
        return false;
    }
    set_term(screen_);
    active_ = true;
    g_terminal = this;
    static bool exit_hook = false;
    if (!exit_hook) {
        std::atexit(restore_at_exit);
        exit_hook = true;
    }

    typeahead(-1);   // we read the input ourselves; curses must not look at it
    raw();
    noecho();
    nonl();
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);

    const char* no_color = std::getenv("NO_COLOR");
    mono_ = !has_colors() || tigetnum("colors") < 8 || (no_color && *no_color);
    if (!mono_) {
        start_color();
        // Every cell is drawn in a colour pair of its own, so the terminal's
        // default colours serve as the "no colour" state: curses then ends
        // an update without setting the colours back by hand each time.
        use_default_colors();
        colours_ = COLORS;
    }
    pairs_.fill(-1);
    adapter = mono_ ? Adapter::Monochrome : Adapter::Colour;

    interrupts_ = (found_.c_lflag & ISIG) && found_.c_cc[VINTR] != _POSIX_VDISABLE;
    apply_modes();

    KeyConfig keys;
    keys.utf8 = utf8_;
    unsigned char erase = found_.c_cc[VERASE];
    if (erase == _POSIX_VDISABLE) {
        const char* kbs = capability("kbs");
        erase = kbs && kbs[0] && !kbs[1] ? static_cast<unsigned char>(kbs[0]) : 127;
    }
    keys.erase = erase;
    add_terminfo_keys(keys);
    decoder_ = KeyDecoder(std::move(keys));

    // What a handler writes when the process must end before a safe point:
    // plain attributes, the normal character set, a visible cursor, the
    // terminal's own screen.
    std::string reset;
    for (const char* cap : {"sgr0", "rmacs", "cnorm", "rmcup"}) reset += unpadded(capability(cap));
    reset += "\r\n";
    terminal_taken(reset, found_);

    take_size();
    if (too_small_) show_size_notice();
    return true;
}

// Raw input: every key byte as it comes, nothing echoed, no flow control;
// Ctrl-C interrupts only while the interrupt key is on.
void Terminal::apply_modes() {
    termios t = found_;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    if (interrupts_) {
        t.c_lflag |= ISIG;
        if (t.c_cc[VINTR] == _POSIX_VDISABLE) t.c_cc[VINTR] = 3;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
    if (active_) def_prog_mode();
}

void Terminal::set_interrupt_key(bool on) {
    interrupts_ = on;
    if (!restored_) apply_modes();
}

short Terminal::pair_for(short fg, short bg) {
    int key = fg * 8 + bg;
    if (pairs_[key] < 0) {
        if (next_pair_ >= COLOR_PAIRS) return 0;
        init_pair(next_pair_, fg, bg);
        pairs_[key] = next_pair_++;
    }
    return pairs_[key];
}

// How a PC attribute shows on this terminal.
Terminal::Look Terminal::look_of(uint8_t attr) {
    Look look;
    int fg = attr & 15, bg = (attr >> 4) & 7;
    if (mono_) {
        // The monochrome adapter: light grey background is reverse video,
        // the intensity bit bright, foreground 1 on black underlined,
        // black on black not shown.
        if ((attr & 0x77) == 0) look.invisible = true;
        if (bg != 0) look.attrs |= A_REVERSE;
        else if ((fg & 7) == 1) look.attrs |= A_UNDERLINE;
        if (fg & 8) look.attrs |= A_BOLD;
        return look;
    }
    short cf = PC_TO_CURSES[fg & 7];
    if (fg & 8) {
        if (colours_ >= 16) cf = static_cast<short>(cf + 8);
        else look.attrs |= A_BOLD;
    }
    look.pair = pair_for(cf, PC_TO_CURSES[bg]);
    return look;
}

void Terminal::put_cell(int col, int row, uint8_t ch, uint8_t attr) {
    Look look = look_of(attr);
    if (look.invisible) ch = ' ';
    if (utf8_) {
        char32_t g = cp437_glyph(ch);
        wchar_t text[2] = {g == 0 ? L' ' : static_cast<wchar_t>(g), L'\0'};
        cchar_t cc;
        setcchar(&cc, text, look.attrs, look.pair, nullptr);
        mvadd_wch(row, col, &cc);
    } else {
        NarrowGlyph g = narrow_glyph(ch);
        chtype c = g.acs ? NCURSES_ACS(g.acs) : static_cast<chtype>(static_cast<unsigned char>(g.ascii));
        mvaddch(row, col, c | look.attrs | static_cast<chtype>(COLOR_PAIR(look.pair)));
    }
}

// Bring the curses screen up to the video memory: changed cells only.
void Terminal::sync(const Video& video) {
    for (int row = 0; row < ROWS; ++row) {
        for (int col = 0; col < COLS; ++col) {
            int i = row * COLS + col;
            uint16_t cell = static_cast<uint16_t>(video.ch_at(col, row) | (video.attr_at(col, row) << 8));
            if (shown_valid_ && shown_[i] == cell) continue;
            shown_[i] = cell;
            put_cell(col, row, video.ch_at(col, row), video.attr_at(col, row));
        }
    }
    shown_valid_ = true;
}

void Terminal::present(const Video& video) {
    if (!active_ || too_small_) return;
    sync(video);
    curs_set(video.cursor_hidden() ? 0 : 1);
    move(std::clamp(video.row, 0, ROWS - 1), std::clamp(video.col, 0, COLS - 1));
    refresh();
    last_refresh_ = std::chrono::steady_clock::now();
}

void Terminal::take_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows_ = ws.ws_row;
        term_cols_ = ws.ws_col;
    } else {
        term_rows_ = LINES;
        term_cols_ = ::COLS;
    }
    too_small_ = term_rows_ < ROWS || term_cols_ < COLS;
}


// Lay the screen out again for the terminal's size: the PC screen, or the
// notice that the terminal is too small for it.
void Terminal::relayout() {
    take_size();
    resizeterm(term_rows_, term_cols_);
    shown_valid_ = false;
    clearok(curscr, TRUE);
    werase(stdscr);
    if (too_small_) show_size_notice();
    else present(last_video());
}

void Terminal::show_size_notice() {
    std::string notice = "TarnsetR needs a terminal of at least 80 columns and 25 rows (this one is " +
                         std::to_string(term_cols_) + "x" + std::to_string(term_rows_) + ").";
    if (!update_begun()) notice += " Enlarge it, or press Esc or Ctrl-C to cancel.";
    werase(stdscr);
    // Word-wrapped to the width there is.
    int row = 0;
    size_t pos = 0;
    const size_t width = static_cast<size_t>(std::max(term_cols_, 1));
    while (pos < notice.size() && row < term_rows_) {
        size_t len = std::min(width, notice.size() - pos);
        if (pos + len < notice.size()) {
            size_t space = notice.rfind(' ', pos + len);
            if (space != std::string::npos && space > pos) len = space - pos;
        }
        mvaddnstr(row++, 0, notice.c_str() + pos, static_cast<int>(len));
        pos += len;
        while (pos < notice.size() && notice[pos] == ' ') ++pos;
    }
    curs_set(0);
    refresh();
}

// Act on what the signal handlers noted.
void Terminal::service() {
    if (int sig = pending_quit()) quit_on_signal(sig);
    if (!active_) return;
    if (take_suspend()) suspend();
    if (take_resize()) relayout();
}

// Ctrl-Z (while the interrupt key is on) or SIGTSTP: give the terminal back
// while stopped, take it again and redraw when continued.
void Terminal::suspend() {
    endwin();
    tcsetattr(STDIN_FILENO, TCSADRAIN, &found_);
    suspend_process();
    // Continued.
    refresh();   // curses takes the terminal again
    apply_modes();
    relayout();
}

void Terminal::quit_on_signal(int sig) {
    restore();
    std::fflush(nullptr);
    end_by_signal(sig);
}

// Esc or Ctrl-C while the terminal is too small: the run ends as cancelled,
// with nothing written (no key is read while the update runs, but for the
// answer to a device error, and then these keys do not cancel).  The
// terminal's own screen comes back as it was; the last PC screen is not
// repainted on a terminal that could not show it.
void Terminal::cancel_for_size() {
    const std::string size = std::to_string(term_cols_) + "x" + std::to_string(term_rows_);
    dos_process_end();
    repaint_ = false;
    restore();
    write_all(STDERR_FILENO, "tarnsetr: canceled: the terminal is " + size + "; TarnsetR needs at least " +
                                 std::to_string(COLS) + " columns and " + std::to_string(ROWS) + " rows\n");
    int code = run_after_end(1);
    std::fflush(nullptr);
    std::exit(code);
}

void Terminal::changed(const Video& video) {
    video_ = &video;
    service();
    if (!active_ || too_small_) return;
    // The cells are compared with what the terminal shows only when they
    // are about to be sent: a repaint of the whole screen cell by cell
    // (the black-and-white exit) would otherwise compare 2000 cells for
    // each one it writes.
    auto now = std::chrono::steady_clock::now();
    if (now - last_refresh_ >= std::chrono::milliseconds(50)) present(video);
}

KeyEvent Terminal::read_key(const Video& video) {
    video_ = &video;
    for (;;) {
        service();
        if (too_small_) {
            // Typed blind: dropped, but for the keys that cancel.
            while (decoder_.has_key()) {
                KeyEvent k = decoder_.take();
                bool cancel = (k.ch == 27 && k.scan == 1) || k.ch == 3;
                if (cancel && !update_begun()) cancel_for_size();
            }
        } else {
            present(video);
            if (decoder_.has_key()) return decoder_.take();
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        // A lone Esc is the Esc key once no sequence follows within 100 ms.
        int r = poll(fds, 2, decoder_.waiting() ? 100 : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            quit_on_signal(SIGHUP);
        }
        if (r == 0) {
            decoder_.wait_over();
            continue;
        }
        if (fds[1].revents & POLLIN) drain_signal_wake();
        if (fds[0].revents & POLLIN) {
            char buf[1024];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                decoder_.feed(std::string_view(buf, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                quit_on_signal(SIGHUP);   // the terminal went away
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            quit_on_signal(SIGHUP);
        }
    }
}

void Terminal::speaker(bool on, double) {
    service();
    if (on && active_) {
        beep();
        if (!too_small_) present(last_video());
    }
}

int64_t Terminal::time_of_day() {
    service();
    for (;;) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        int64_t t = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 100 +
                    ts.tv_nsec / 10000000;
        if (t != last_time_) {
            last_time_ = t;
            return t;
        }
        // The same hundredth as last time: sleep to the next one.
        timespec rest{0, 10000000 - ts.tv_nsec % 10000000};
        nanosleep(&rest, nullptr);
    }
}

void Terminal::write_stdout(const std::string& text) {
    if (active_) stdout_pending_ += text;   // shown after the screen is handed back
    else write_all(STDOUT_FILENO, text);
}

void Terminal::write_stderr(const std::string& text) {
    if (active_) stderr_pending_ += text;   // a message under the screen would be drawn over
    else write_all(STDERR_FILENO, text);
}

void Terminal::end(int code, const Video& video) {
    video_ = &video;
    present(video);
    restore();
    write_all(STDERR_FILENO, update_signal_report());
    code = run_after_end(code);
    std::fflush(nullptr);
    std::exit(code);
}

void Terminal::restore() {
    if (restored_ || !have_found_) return;   // nothing taken over yet, nothing to give back
    restored_ = true;
    bool had_screen = active_;
    if (active_) {
        endwin();
        active_ = false;
    }
    std::fflush(stdout);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &found_);
    std::string out;
    if (had_screen && repaint_) out = final_screen(last_video());
    out += stdout_pending_;
    stdout_pending_.erase();
    write_all(STDOUT_FILENO, out);
    write_all(STDERR_FILENO, stderr_pending_);
    stderr_pending_.erase();
    terminal_released();
}

// The last screen, drawn with plain terminal strings on the terminal's own
// screen once curses has let go of it: the console's light grey on black
// as the terminal's default colours, everything else as curses showed it,
// and the cursor where the console's cursor was.
std::string Terminal::final_screen(const Video& video) const {
    std::string out;
    auto add = [&out](const char* cap) { out += unpadded(cap); };
    const char* cup = capability("cup");
    const char* sgr0 = capability("sgr0");
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    auto move_to = [&](int row, int col) {
        if (cup) out += unpadded(tiparm(cup, row, col));
        else out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    };
    auto plain = [&] {
        if (sgr0) out += unpadded(sgr0);
        else out += "\x1b[m";
    };

    plain();
    if (const char* clear = capability("clear")) out += unpadded(clear);
    else out += "\x1b[H\x1b[2J";

    const int rows = std::min(ROWS, term_rows_);
    const int cols = std::min(COLS, term_cols_);
    // Writing the terminal's last cell scrolls a terminal that wraps at
    // once; such a terminal keeps its bottom right corner empty.
    const bool keep_corner = tigetflag("am") > 0 && tigetflag("xenl") <= 0 &&
                             rows == term_rows_ && cols == term_cols_;
    for (int row = 0; row < rows; ++row) {
        // Up to the last cell that is not a default blank.
        int last = -1;
        for (int col = 0; col < cols; ++col) {
            uint8_t ch = video.ch_at(col, row), attr = video.attr_at(col, row);
            bool blank = ch == ' ' || ch == 0 || ch == 255;
            if (!(blank && (attr & 0x7F) == 0x07)) last = col;
        }
        if (keep_corner && row == rows - 1) last = std::min(last, cols - 2);
        if (last < 0) continue;
        move_to(row, 0);
        int current = -1;
        for (int col = 0; col <= last; ++col) {
            uint8_t ch = video.ch_at(col, row), attr = video.attr_at(col, row);
            int style = (attr & 0x7F) == 0x07 ? 0x07 : attr & 0x7F;
            bool invisible = mono_ && (attr & 0x77) == 0;
            if (style != current) {
                plain();
                current = style;
                if (style != 0x07) {
                    int fg = style & 15, bg = (style >> 4) & 7;
                    if (mono_) {
                        if (bg != 0) add(capability("rev"));
                        else if ((fg & 7) == 1) add(capability("smul"));
                        if (fg & 8) add(capability("bold"));
                    } else {
                        int cf = PC_TO_CURSES[fg & 7];
                        if (fg & 8) {
                            if (colours_ >= 16) cf += 8;
                            else add(capability("bold"));
                        }
                        int cb = PC_TO_CURSES[bg];
                        if (setaf) out += unpadded(tiparm(setaf, cf));
                        else out += "\x1b[" + std::to_string(30 + cf) + "m";
                        if (setab) out += unpadded(tiparm(setab, cb));
                        else out += "\x1b[" + std::to_string(40 + cb) + "m";
                    }
                }
            }
            if (invisible || ch == 0) {
                out += ' ';
            } else if (utf8_) {
                append_utf8(out, cp437_glyph(ch));
            } else {
                out += narrow_glyph(ch).ascii;
            }
        }
    }
    plain();
    move_to(std::clamp(video.row, 0, rows - 1), std::clamp(video.col, 0, cols - 1));
    add(capability("cnorm"));
    return out;
}

}  // namespace

std::unique_ptr<Frontend> open_terminal(Adapter& adapter, std::string& error) {
    auto t = std::make_unique<Terminal>();
    if (!t->open(adapter, error)) return nullptr;
    return t;
}

}  // namespace pcemu
