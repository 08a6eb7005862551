// A program run in a pseudo-terminal, its output shown on an emulated
// terminal screen (libvterm) that a test or the benchmark reads back cell by
// cell.
//
// The program gets the terminal's slave side as its controlling terminal,
// standard input and output (standard error goes to a file the test can
// read), with the terminal type, size, locale and environment given; the
// options can send standard output to a file, standard error to the
// terminal, and leave the program without a controlling terminal.  Every
// wait reads the program's output while it waits and ends as soon as its
// condition holds; the time limits are only there so a broken program
// cannot hang a test.  The benchmark reads the moments a condition first
// held and the program ended, the bytes sent and the resources it used.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

struct VTerm;
struct VTermScreen;

namespace kit {

constexpr int WAIT_MS = 30000;
using Clock = std::chrono::steady_clock;

struct Colour {
    bool is_default = true;   // the terminal's default colour
    bool indexed = false;     // a palette index (else RGB)
    int index = -1;
    uint8_t r = 0, g = 0, b = 0;
};

struct Cell {
    char32_t ch = 0;          // 0: nothing was written there
    Colour fg, bg;
    bool bold = false, reverse = false, underline = false, blink = false;
};

struct PtyOptions {
    int cols = 80, rows = 25;
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";     // LANG and LC_ALL; "" leaves both unset
    std::vector<std::string> env;       // more NAME=value entries
    std::string cwd;                    // "" keeps the test's directory
    bool stdin_null = false;            // standard input from /dev/null
    unsigned char erase = 127;          // the terminal's erase character
    std::string stdout_path;            // standard output to this file (made anew); "" the terminal
    bool stderr_terminal = false;       // standard error to the terminal too, not to a file
    bool controlling = true;            // the terminal is the program's controlling terminal (/dev/tty)
};

class Pty {
public:
    Pty(const std::vector<std::string>& argv, const PtyOptions& options = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void send(std::string_view bytes);
    void resize(int cols, int rows);
    void signal(int sig);
    // The terminal goes away, as when an ssh connection drops: the master
    // side is closed, so the program reads the end and gets SIGHUP.  The
    // screen stays as it was last seen; nothing more can be sent.
    void hangup();

    // Read the program's output until the condition holds; false when the
    // time ran out first.  `when`: the moment it first held.
    bool wait_for(const std::function<bool()>& cond, int timeout_ms = WAIT_MS, Clock::time_point* when = nullptr);
    bool wait_text(int col, int row, const std::string& utf8, int timeout_ms = WAIT_MS);
    bool wait_contains(const std::string& utf8, int timeout_ms = WAIT_MS);
    // `when`: the moment the program ended.
    bool wait_exit(int timeout_ms = WAIT_MS, Clock::time_point* when = nullptr);
    // Read output until none has come for quiet_ms.
    void settle(int quiet_ms);
    void terminate();   // SIGTERM, then SIGKILL if it lingers; reaped

    bool exited() const { return exited_; }
    int status() const { return status_; }   // as waitpid gives it
    const rusage& usage() const { return usage_; }   // once it ended
    Clock::time_point started() const { return started_; }   // just before the program was started
    // Just before the program's exec, as its own process saw it: without the
    // fork and the child's set-up, which are the caller's cost.
    Clock::time_point exec_started() const;
    size_t bytes() const { return output_.size(); }         // bytes the program wrote so far

    // The screen, 1-based column and row.
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    Cell cell(int col, int row) const;
    std::string text(int col, int row, int len) const;   // UTF-8, empty cells as blanks
    std::string row_text(int row) const;
    std::string screen_text() const;                      // every row, one per line
    bool screen_contains(const std::string& utf8) const;
    int cursor_col() const;
    int cursor_row() const;
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }
    bool alt_screen() const { return alt_screen_; }   // the terminal shows its alternate screen
    pid_t pid() const { return pid_; }

    const std::string& output() const { return output_; }   // every byte the program wrote
    std::string error_output() const;                        // its standard error
    termios modes() const;                                   // the terminal's modes now
    const termios& modes_at_start() const { return start_modes_; }

private:
    void pump(int timeout_ms);
    void reap(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;   // readable once the program ended; -1 where the kernel has none
    int master_ = -1, slave_ = -1;
    std::string err_path_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int cols_, rows_;
    bool cursor_visible_ = true;
    int bells_ = 0;
    bool alt_screen_ = false;
    std::string output_;
    termios start_modes_{};
    bool exited_ = false;
    int status_ = 0;
    rusage usage_{};
    Clock::time_point started_{}, ended_{};
    Clock::rep* exec_stamp_ = nullptr;   // shared with the child, which sets it before its exec

    friend struct PtyCallbacks;
};

// The modes as `stty -g` would print them, to compare two states.
std::string modes_text(const termios& t);
// A string capability of a terminal type's terminfo entry ("" if none);
// in testkit_terminfo, apart, as it needs curses.
std::string terminfo(const std::string& term, const char* cap);
// The text of a cell's glyph(s) in UTF-8.
std::string utf8(char32_t cp);

}  // namespace kit
