// A program run on a pseudo-terminal whose output goes through a libvterm
// screen, for the benchmark: it counts the bytes the program sends, tells
// the moment a screen condition first holds and the moment the program
// exits, and takes snapshots of the screen to see which cells a step
// changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

struct VTerm;
struct VTermScreen;

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);

// One screen cell as the terminal shows it.
struct Look {
    std::string glyph;   // UTF-8; an empty cell is a blank
    int fg = -1, bg = -1; // -1 default colour, 0-255 palette index, 0x1000000|rgb
    unsigned flags = 0;   // 1 bold, 2 underline, 4 blink, 8 reverse
    bool operator==(const Look&) const = default;
};

struct Snapshot {
    int cols = 0, rows = 0;
    std::vector<Look> cells;   // row-major
    int cursor_col = 1, cursor_row = 1;   // 1-based
    const Look& at(int col, int row) const { return cells[static_cast<size_t>((row - 1) * cols + (col - 1))]; }
};

struct Options {
    std::string cwd;
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";
    unsigned char erase = 127;
    int cols = 80, rows = 25;
};

class PtyRun {
public:
    // The clock of the run starts just before the program is started.
    PtyRun(const std::vector<std::string>& argv, const Options& options);
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    void send(std::string_view bytes);
    // Read output until cond holds; the moment it first held, or false
    // when the time ran out or the program ended first.
    bool wait(const std::function<bool()>& cond, int timeout_ms, Clock::time_point* when = nullptr);
    // Read output until none has come for quiet_ms.
    void settle(int quiet_ms);
    // Wait for the program to end; the moment it ended.
    bool wait_exit(int timeout_ms, Clock::time_point* when = nullptr);
    void terminate();   // SIGTERM, then SIGKILL if it lingers; reaped

    Clock::time_point started() const { return started_; }
    size_t bytes() const { return bytes_; }
    const std::string& output() const { return output_; }   // every byte, when kept
    void keep_output(bool on) { keep_ = on; }
    bool exited() const { return exited_; }
    int status() const { return status_; }
    const rusage& usage() const { return usage_; }

    std::string row_text(int row) const;   // UTF-8, empty cells as blanks
    bool screen_contains(const std::string& text) const;
    int cursor_col() const;
    int cursor_row() const;
    Snapshot snapshot() const;

private:
    void pump(int timeout_ms);
    void reap(bool block);

    pid_t pid_ = -1;
    int master_ = -1;
    int pidfd_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int cols_, rows_;
    size_t bytes_ = 0;
    bool keep_ = false;
    std::string output_;
    bool exited_ = false;
    int status_ = 0;
    rusage usage_{};
    Clock::time_point started_{}, ended_{};

    friend struct PtyRunCallbacks;
};

// Runs a program with standard output to /dev/null; its wall time from
// start to exit and its resource use.
struct PlainRun {
    double seconds = 0;
    int status = 0;
    rusage usage{};
    std::string out;   // standard output, when captured
};
PlainRun run_plain(const std::vector<std::string>& argv, const std::string& cwd, bool capture = false);

}  // namespace bench
