// The terminal front end: the emulated PC's 80x25 text screen drawn with
// ncursesw, centred on the terminal (layout.h), its keyboard read from the
// terminal's input bytes, its speaker as the terminal bell, its clock the
// real one.
//
// The screen goes to standard output when that is a terminal; when it is
// not (the report redirected to a file or a pipe), to the process's
// terminal, /dev/tty, or else to standard error when that is one.  The keys
// always come from standard input, which must be a terminal.
//
// This file ties the pieces together and owns the terminal: taking it over
// and handing it back, its modes and size, and the machine's calls on the
// front end.  The pieces are each on their own: the live screen
// (cursesscreen.h), where it sits (layout.h), the look of an attribute
// (style.h), the first screen painted in one write (firstscreen.h), the
// last screen (lastscreen.h), the glyphs
// (cp437.h), the key wait (terminput.h), the key decoder (keydecode.h) and
// its terminfo keys (terminfo.h), and the signals (signals.h).
//
// Output: every cell goes out as a printable glyph (code page 437 as
// Unicode in a UTF-8 locale, else ASCII and the terminal's line-drawing
// set), so no byte of a file name or a file reaches the terminal as a
// control character.  Input: raw mode, our own read(2) and the key decoder.
//
// Leaving, by end() or by a signal, puts the terminal back as it was found
// and repaints there what the console last showed, so that the messages of
// the last screen stay readable under the shell's prompt.
#define NCURSES_NOMACROS 1
#include "platform/terminal/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/terminal/cursesscreen.h"
#include "platform/run/fdwrite.h"
#include "platform/terminal/firstscreen.h"
#include "platform/terminal/keydecode.h"
#include "platform/terminal/lastscreen.h"
#include "platform/terminal/layout.h"
#include "platform/run/printable.h"
#include "platform/signals.h"
#include "platform/terminal/terminfo.h"
#include "platform/terminal/terminput.h"

namespace pcemu {
namespace {

// While the program writes to the screen without waiting for a key, the
// terminal is brought up to date at most this often: a screen drawn cell by
// cell goes out once, not cell by cell.
constexpr std::chrono::milliseconds REFRESH_INTERVAL{50};

bool locale_is_utf8() {
    const char* set = nl_langinfo(CODESET);
    if (set == nullptr) return false;
    std::string s;
    for (const char* p = set; *p; ++p)
        if (*p != '-' && *p != '_') s += static_cast<char>(ascii_lower(static_cast<unsigned char>(*p)));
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
        if (screen_file_ != stdout) std::fclose(screen_file_);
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
    bool read_found_terminal(const char*& term, std::string& error);
    bool take_screen_terminal(std::string& error);
    bool start_curses(const char* term, std::string& error);
    void arm_hand_back();
    void start_colours();
    void start_keys();
    void apply_modes();
    void present(const Video& video);
    struct ShownCursor;
    ShownCursor cursor_of(const Video& video) const;
    void show(const ShownCursor& cursor);
    void paint_first(const Video& video, const ShownCursor& cursor);
    void unmark_all();
    bool fits() const { return layout_.fits(); }
    void check_first_row(const Video& video);
    void take_size();
    void relayout();
    std::string needed_size() const;
    void show_size_notice();
    void service();
    void suspend();
    [[noreturn]] void cancel_for_size();
    const Video& last_video() const { return video_ ? *video_ : pcemu::video(); }

    SCREEN* screen_ = nullptr;
    int screen_fd_ = STDOUT_FILENO;   // the terminal the screen is drawn on
    FILE* screen_file_ = stdout;      // the same, for curses
    bool active_ = false;     // curses owns the terminal
    bool restored_ = false;
    termios found_{};
    bool have_found_ = false;   // found_ holds the modes as found
    bool interrupts_ = true;
    bool utf8_ = true;
    TerminalColours colours_;
    CursesScreen screen_cells_;
    // Where curses was last told to put the cursor, and whether to show it.
    struct ShownCursor {
        TermCell at{-1, -1};
        bool visible = false;
        bool operator==(const ShownCursor&) const = default;
    } shown_cursor_;
    int term_rows_ = ROWS, term_cols_ = COLS;
    Layout layout_;
    bool painted_ = false;     // curses has drawn on the terminal, or been told what it shows
    bool gone_ = false;        // the terminal went away during the update
    int exit_keys_ = 0;        // the keys of the box's Exit answer still to give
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

// The terminal the screen is drawn on: standard output when it is one;
// else the process's own terminal or standard error, so that what goes to
// standard output (the report) can go to a file or a pipe.
bool Terminal::take_screen_terminal(std::string& error) {
    if (isatty(STDOUT_FILENO)) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !isatty(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0 && isatty(STDERR_FILENO)) fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        error = "standard output is not a terminal, and neither /dev/tty nor standard error is one";
        return false;
    }
    screen_fd_ = fd;
    screen_file_ = file;
    return true;
}

// The steps of taking the terminal over, in order: the keyboard's
// terminal and its modes as found, the screen's terminal, the signals,
// curses (which reads the terminal type's entry, checked there), then the
// modes, colours and keys of the run.
bool Terminal::open(Adapter& adapter, std::string& error) {
    const char* term = nullptr;
    if (!read_found_terminal(term, error)) return false;
    if (!take_screen_terminal(error)) return false;
    have_found_ = true;
    // Only the character set is taken from the locale: it is all the
    // screen and the keys need, and it loads one locale file, not thirteen.
    std::setlocale(LC_CTYPE, "");
    utf8_ = locale_is_utf8();

    // Our handlers go in before curses starts, so that it installs none of
    // its own for these signals.
    if (!catch_signals(quit_from_update, true, error)) return false;
    if (!start_curses(term, error)) return false;

    start_colours();
    screen_cells_.start(utf8_, colours_);
    adapter = colours_.mono ? Adapter::Monochrome : Adapter::Colour;

    interrupts_ = (found_.c_lflag & ISIG) && found_.c_cc[VINTR] != _POSIX_VDISABLE;
    apply_modes();
    start_keys();

    take_size();
    if (!fits()) show_size_notice();
    return true;
}

// The keys come from standard input, which must be a terminal of a known
// type; its modes are kept to be put back.
bool Terminal::read_found_terminal(const char*& term, std::string& error) {
    if (!isatty(STDIN_FILENO)) {
        error = "standard input is not a terminal";
        return false;
    }
    term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        error = "the terminal type is not set (TERM is empty)";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &found_) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Curses on the screen's terminal, with the keys read by us.  Once it
// runs, the terminal is ours: the hand-back is armed for every way out.
bool Terminal::start_curses(const char* term, std::string& error) {
    use_env(TRUE);
    use_tioctl(TRUE);   // the window size from the terminal, not LINES/COLUMNS
    // The terminal type must be known and able to place the cursor: a
    // screen drawn on one that cannot (TERM=dumb) would be invisible.  Its
    // entry is read once, by curses; nothing has been sent yet when it is
    // refused, and the modes curses set go back with the hand-back.
    screen_ = newterm(nullptr, screen_file_, stdin);
    if (screen_ == nullptr || capability("cup") == nullptr) {
        error = "the terminal type \"" + printable(term) + "\" " +
                (screen_ ? "cannot place the cursor, which the screen needs" : "is not known");
        if (screen_) {
            reset_shell_mode();   // the modes curses set at its start, as found
            delscreen(screen_);
        }
        screen_ = nullptr;
        release_signals();
        return false;
    }
    set_term(screen_);
    active_ = true;
    arm_hand_back();

    typeahead(-1);   // we read the input ourselves; curses must not look at it
    raw();
    noecho();
    nonl();
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    return true;
}

// What a handler writes when the process must end before a safe point:
// plain attributes, the normal character set, a visible cursor, the
// terminal's own screen; known before any mode is changed.  And the
// hand-back at exit().
void Terminal::arm_hand_back() {
    std::string reset;
    for (const char* cap : {"sgr0", "rmacs", "cnorm", "rmcup"}) reset += unpadded(capability(cap));
    reset += "\r\n";
    terminal_taken(reset, found_, screen_fd_);
    g_terminal = this;
    static bool exit_hook = false;
    if (!exit_hook) {
        std::atexit(restore_at_exit);
        exit_hook = true;
    }
}

void Terminal::start_colours() {
    const char* no_color = std::getenv("NO_COLOR");
    colours_.mono = !has_colors() || tigetnum("colors") < 8 || (no_color && *no_color);
    if (colours_.mono) return;
    start_color();
    // Every cell is drawn in a colour pair of its own, so the terminal's
    // default colours serve as the "no colour" state: curses then ends an
    // update without setting the colours back by hand each time.
    use_default_colors();
    colours_.colours = COLORS;
}

// The key decoder for this terminal: its erase character and its terminfo
// key strings.
void Terminal::start_keys() {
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

void Terminal::present(const Video& video) {
    check_first_row(video);
    if (!active_ || !fits()) return;
    const ShownCursor cursor = cursor_of(video);
    if (!painted_) paint_first(video, cursor);
    const bool drawn = screen_cells_.draw(video, layout_);
    // Nothing changed since the last refresh, the terminal is as up to
    // date as a refresh would make it.
    last_refresh_ = std::chrono::steady_clock::now();
    if (!drawn && cursor == shown_cursor_) return;
    show(cursor);
    refresh();
}

// The cursor at its place; on a PC row the terminal does not show, not
// shown at all.
Terminal::ShownCursor Terminal::cursor_of(const Video& video) const {
    const int row = std::clamp(video.row, 0, ROWS - 1), col = std::clamp(video.col, 0, COLS - 1);
    const auto at = layout_.place(col, row);
    return {at.value_or(*layout_.place(col, layout_.first_row())), !video.cursor_hidden() && at};
}

void Terminal::show(const ShownCursor& cursor) {
    shown_cursor_ = cursor;
    curs_set(cursor.visible ? 1 : 0);
    move(cursor.at.row, cursor.at.col);
}

// The first screen in one write of our own where the terminal shows it as
// curses would draw it (firstscreen.h).  Curses' own start goes out first,
// with nothing to draw and nothing to clear: the terminal's modes, the
// cursor where it belongs.  Then the cells go into curses' screen as usual,
// and our paint, which clears the terminal's screen first, to the
// terminal; last a copy of the cells into what curses holds the terminal
// shows, with nothing left marked to send.
void Terminal::paint_first(const Video& video, const ShownCursor& cursor) {
    painted_ = true;
    if (!paints_as_curses(utf8_, colours_)) return;
    show(cursor);
    unmark_all();
    wnoutrefresh(stdscr);
    doupdate();
    screen_cells_.draw(video, layout_);
    wnoutrefresh(stdscr);
    const TermCell at{getcury(curscr), getcurx(curscr)};
    write_all(screen_fd_, first_screen(video, layout_, colours_, at));
    copywin(newscr, curscr, 0, 0, 0, 0, LINES - 1, ::COLS - 1, FALSE);
    unmark_all();
}

// Curses' screens as they are, none of their lines to send and no clear.
void Terminal::unmark_all() {
    for (WINDOW* w : {stdscr, newscr, curscr}) {
        clearok(w, FALSE);
        wtouchln(w, 0, getmaxy(w), 0);
    }
}

// On a terminal one row short the PC's first row is not shown, which is
// right only while it holds nothing but the background fill.  Once it holds
// anything else the size notice stays until the terminal's size changes.
void Terminal::check_first_row(const Video& video) {
    if (!active_ || !fits() || layout_.first_row() == 0 || first_row_is_fill(video)) return;
    layout_ = Layout::of(term_cols_, term_rows_, false);
    show_size_notice();
}

void Terminal::take_size() {
    winsize ws{};
    if (ioctl(screen_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows_ = ws.ws_row;
        term_cols_ = ws.ws_col;
    } else {
        term_rows_ = LINES;
        term_cols_ = ::COLS;
    }
    layout_ = Layout::of(term_cols_, term_rows_, first_row_is_fill(last_video()));
}


// Lay the screen out again for the terminal's size: the PC screen, or the
// notice that the terminal is too small for it.
void Terminal::relayout() {
    painted_ = true;
    take_size();
    resizeterm(term_rows_, term_cols_);
    screen_cells_.forget();
    shown_cursor_ = {};
    clearok(curscr, TRUE);
    werase(stdscr);
    if (!fits()) show_size_notice();
    else present(last_video());
}

// The smallest terminal that shows the screen as it is now: 24 rows do
// while the PC's first row is only the background fill (layout.h).
std::string Terminal::needed_size() const {
    const int rows = first_row_is_fill(last_video()) ? ROWS - 1 : ROWS;
    return std::to_string(COLS) + " columns and " + std::to_string(rows) + " rows";
}

void Terminal::show_size_notice() {
    std::string notice = "TarnsetR needs a terminal of at least " + needed_size() + " (this one is " +
                         std::to_string(term_cols_) + "x" + std::to_string(term_rows_) + ").";
    if (!update_begun()) notice += " Enlarge it, or press Esc or Ctrl-C to cancel.";
    painted_ = true;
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
    write_stderr("tarnsetr: canceled: the terminal is " + size + "; TarnsetR needs at least " + needed_size() + "\n");
    dos_exit(1);   // the program's own way out, as Esc confirmed would end it
}

void Terminal::changed(const Video& video) {
    video_ = &video;
    service();
    check_first_row(video);
    if (!active_ || !fits()) return;
    // The cells are compared with what the terminal shows only when they
    // are about to be sent: a repaint of the whole screen cell by cell
    // (the black-and-white exit) would otherwise compare 2000 cells for
    // each one it writes.
    auto now = std::chrono::steady_clock::now();
    if (now - last_refresh_ >= REFRESH_INTERVAL) present(video);
}

KeyEvent Terminal::read_key(const Video& video) {
    video_ = &video;
    for (;;) {
        service();
        // During the update the only key asked for is the answer to the
        // device-error box.  With the terminal gone, or a second request to
        // stop, nobody will give it: the answer is Exit, so that the run
        // ends the program's own way (what was written flushed, code 2).
        if (update_begun() && (gone_ || stop_requested() || exit_keys_ > 0)) {
            if (exit_keys_ == 0) exit_keys_ = 2;
            return --exit_keys_ == 1 ? KeyEvent{'E', scan_of_char('e')} : pckey::ENTER;
        }
        if (!fits()) {
            // Typed blind: dropped, but for the keys that cancel.
            while (decoder_.has_key()) {
                KeyEvent k = decoder_.take();
                bool cancel = (k.ch == 27 && k.scan == SCAN_ESC) || k.ch == 3;
                if (cancel && !update_begun()) cancel_for_size();
            }
        } else {
            present(video);
            if (decoder_.has_key()) return decoder_.take();
        }
        if (!wait_for_input(decoder_)) {   // the terminal went away
            if (!update_begun()) quit_on_signal(SIGHUP);
            gone_ = true;
        }
    }
}

void Terminal::speaker(bool on, double) {
    service();
    if (on && active_) {
        beep();
        if (fits()) present(last_video());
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
    // The last screen is not drawn on curses' screen, which the hand-back
    // takes away at once: restore() repaints it on the terminal's own.
    video_ = &video;
    restore();
    write_all(STDERR_FILENO, update_signal_report());
    code = run_after_end(code);
    std::fflush(nullptr);
    end_process(code);
}

void Terminal::restore() {
    if (restored_ || !have_found_) return;   // nothing taken over yet, nothing to give back
    restored_ = true;
    bool had_screen = active_;
    // Curses' screen is left as endwin() would leave it (plain attributes,
    // the normal character set, a visible cursor, the keypad in its normal
    // mode, the terminal's own screen), in the same write as the repaint
    // below, and the modes as found are set once.
    std::string out;
    if (active_) {
        for (const char* cap : {"sgr0", "rmacs", "cnorm", "rmcup", "rmkx"}) out += unpadded(capability(cap));
        out += "\r";
        active_ = false;
    }
    std::fflush(screen_file_);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &found_);
    // The last PC screen is repainted on the terminal's own screen, with
    // what the program wrote to the console after it, but not on one too
    // small to show it.  What the program wrote to the console belongs to
    // the screen, so it goes to the screen's terminal even when standard
    // output is a file.
    if (had_screen && fits()) {
        LastScreenTerminal t;
        t.layout = layout_;
        t.utf8 = utf8_;
        t.colours = colours_;
        out += last_screen(last_video(), t, stdout_pending_);
    } else {
        out += stdout_pending_;
    }
    stdout_pending_.erase();
    write_all(screen_fd_, out);
    write_all(STDERR_FILENO, stderr_pending_);
    stderr_pending_.erase();
    terminal_released();
}

}  // namespace

std::unique_ptr<Frontend> open_terminal(Adapter& adapter, std::string& error) {
    auto t = std::make_unique<Terminal>();
    if (!t->open(adapter, error)) return nullptr;
    return t;
}

}  // namespace pcemu
