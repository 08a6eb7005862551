// Inside the emulated PC: its state and the front end that shows it.
// Only the platform layer and its tests include this header; the program
// talks to the machine through pc.h alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace pcemu {

constexpr int COLS = 80;
constexpr int ROWS = 25;

// Video memory and the display controller state of page 0.
struct Video {
    std::array<uint8_t, COLS * ROWS * 2> cells{};  // character, attribute
    int row = 0;              // cursor, 0-based
    int col = 0;
    uint8_t shape_start = 6;  // cursor scan lines; bit 5 of the start hides it
    uint8_t shape_end = 7;
    uint8_t mode = 3;         // 3 colour text, 7 monochrome text
    uint8_t attr = 7;         // console's current attribute
    uint8_t normattr = 7;
    int win_left = 1, win_top = 1, win_right = COLS, win_bottom = ROWS;

    bool cursor_hidden() const { return (shape_start & 0x20) != 0; }
    uint8_t ch_at(int col0, int row0) const { return cells[(row0 * COLS + col0) * 2]; }
    uint8_t attr_at(int col0, int row0) const { return cells[(row0 * COLS + col0) * 2 + 1]; }
};

// One key as the keyboard BIOS reports it.
struct KeyEvent {
    uint8_t ch = 0;
    uint8_t scan = 0;
};

// The keys the front ends type on the program's behalf: the unattended
// typist, the terminal's answer to a box nobody can answer, the test
// scripts.
namespace pckey {
inline constexpr KeyEvent ENTER{13, SCAN_ENTER}, ESC{27, SCAN_ESC}, F2{0, SCAN_F2}, DOWN{0, SCAN_DOWN},
    CTRL_BACKSPACE{127, SCAN_BACKSPACE};
}  // namespace pckey

// What shows the machine and feeds it: the real terminal or the headless PC.
class Frontend {
public:
    virtual ~Frontend() = default;
    // The video memory changed; a front end may show it now or later.
    virtual void changed(const Video&) {}
    // Show the video and wait for the next key.
    virtual KeyEvent read_key(const Video& video) = 0;
    // The speaker gate opened (a tone of hz) or closed.
    virtual void speaker(bool on, double hz) = 0;
    // Time of day in hundredths of a second since midnight, 0..8639999.
    // A front end may yield the processor here while the time has not moved.
    virtual int64_t time_of_day() = 0;
    virtual void write_stdout(const std::string& text) = 0;
    // Standard error; by default straight to the process's own.
    virtual void write_stderr(const std::string& text);
    // The interrupt key (Ctrl-C): true while it interrupts the program.
    virtual bool interrupt_key() = 0;
    virtual void set_interrupt_key(bool on) = 0;
    // Restore whatever the front end changed and end the process.
    [[noreturn]] virtual void end(int code, const Video& video) = 0;
};

// Video adapter the machine is built with.
enum class Adapter { Colour, Monochrome };

// The one machine of the process.
Video& video();
Frontend& frontend();
// Whether a front end is attached (tarnsetr --undo runs without one).
bool frontend_attached();
// Attach a front end and reset the machine to power-on state for the adapter.
void attach(Frontend* fe, Adapter adapter);
void detach();
Adapter adapter();

// Release everything a run left behind (open files, memory blocks), as DOS
// does when a program ends.  Called on every way out.
void dos_process_end();

// Work done once the program has ended and the front end has handed the
// terminal back, just before the process exits: it may write to the
// process's standard output and error and may turn the exit code into
// another.  None is set by default.
using AfterEnd = int (*)(int code);
void set_after_end(AfterEnd fn);
int run_after_end(int code);

// The end of a run that has handed the terminal back (or had none),
// written its report and flushed every stream: all exit() would still do
// is run the exit handlers and the destructors of static objects, which
// free memory the process gives back anyway (a site's record of 100,000
// files among it).  The sanitizer build makes its leak check first, as
// exit() would have.
[[noreturn]] void end_process(int code);

// Run the program's MAIN with these words as its arguments 1..n (argument 0
// is "TARNSETR.EXE").  Ends through dos_exit.
[[noreturn]] void run_program(const std::vector<std::string>& words);

}  // namespace pcemu
