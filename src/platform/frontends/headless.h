// The headless PC: a front end with no terminal, for tests.
//
// Keys come from a script, the clock is virtual and moves on by one
// hundredth each time it is read (so tones and waits take no real time),
// and every cell, the cursor, each tone, standard output and the exit code
// can be read back.  Process exit is turned into an exception, so a test can
// run the whole program in-process and look at what it left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/machine.h"

namespace pcemu {

// One scripted key, or an action run when the program asks for the next key.
struct Key {
    uint8_t ch = 0;
    uint8_t scan = 0;
    std::function<void()> action;   // when set, run instead of delivering a key
};

namespace keys {
Key chr(unsigned char c);      // a key with a character code (scan code of the key where known)
Key act(std::function<void()> fn);
extern const Key ENTER, ESC, BACKSPACE, CTRL_BACKSPACE, TAB, CTRL_BREAK;
extern const Key F1, F2, F3, F4, F5, F6, F7, F8, F9, F10;
extern const Key UP, DOWN, LEFT, RIGHT, HOME, END, INS, DEL, PGUP, PGDN;
// Each character of the text as a key.
std::vector<Key> text(const std::string& s);
}  // namespace keys

struct Tone {
    double hz;
    int64_t hundredths;   // how long the gate stayed open
};

// Thrown by the headless front end where a real process would end.
struct ProcessExit {
    int code;
};
// Thrown when the program asks for a key and the script has none left.
struct KeysExhausted {};

// Test hook: the whole front end; the tests drive the program through it.
class HeadlessPC : public Frontend {
public:
    explicit HeadlessPC(Adapter adapter = Adapter::Colour);
    ~HeadlessPC() override;
    HeadlessPC(const HeadlessPC&) = delete;
    HeadlessPC& operator=(const HeadlessPC&) = delete;

    // Script.
    void push_keys(const std::vector<Key>& ks);
    void push_key(const Key& k);
    // Keys to be read before the rest of the script (from inside an action).
    void push_next(const std::vector<Key>& ks);
    size_t keys_left() const { return script_.size() - next_; }
    void set_time(int64_t hundredths_since_midnight) { clock_ = hundredths_since_midnight; }

    // Inspection, 1-based column and row.
    uint8_t ch(int col, int row) const;
    uint8_t attr(int col, int row) const;
    std::string row_text(int row) const;               // 80 code page 437 bytes
    std::string text(int col, int row, int len) const;
    int cursor_col() const;
    int cursor_row() const;
    bool cursor_hidden() const;
    const Video& screen() const { return video(); }

    std::vector<Tone> tones;
    std::string out;           // standard output
    std::string err;           // standard error
    int exit_code = -1;        // set when the program ended
    bool interrupts = true;    // Ctrl-C state as the platform sees it
    int keys_read = 0;

    // Frontend
    KeyEvent read_key(const Video& video) override;
    void speaker(bool on, double hz) override;
    int64_t time_of_day() override;
    void write_stdout(const std::string& text) override;
    void write_stderr(const std::string& text) override { err += text; }
    bool interrupt_key() override { return interrupts; }
    void set_interrupt_key(bool on) override { interrupts = on; }
    [[noreturn]] void end(int code, const Video& video) override;

private:
    std::vector<Key> script_;
    size_t next_ = 0;
    int64_t clock_ = 12 * 360000;   // noon
    bool tone_on_ = false;
    double tone_hz_ = 0;
    int64_t tone_start_ = 0;
};

// Test hook: run the whole program on the headless PC as `tarnsetr ARGS...` would run
// from the host directory cwd, with the platform options among the
// arguments, through the same boot as the process entry; a refusal before
// the program runs is a line on standard error (err).  Returns the exit code
// (-1 when the key script ran out).
int run_headless(HeadlessPC& pc, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace pcemu
