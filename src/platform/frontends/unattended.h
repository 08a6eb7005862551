// The unattended front end: the whole program runs, front to back, with no
// terminal.  Whenever the program waits for a key it looks at the screen
// and answers as an administrator who wants these settings would:
//
// - the list of SOM files: a key, so the run goes on;
// - the empty list ("Cannot locate SOM file"): Esc, so the program cancels;
// - the device-error box: E and Enter (Exit);
// - the form, the first time: for each field given, go to it, erase it
//   with Ctrl+Backspace, type the value, and then F2 (an audit ends the
//   run here instead, with nothing written);
// - the form again after F2: a field check failed; its message is read
//   from row 25 and the run is cancelled with Esc and Y.
//
// The form's own checks and the program's own update decide everything;
// this front end only types.  Tones take no time and the clock is virtual.
// The program's own standard output (the empty line the cancel path writes
// to put the shell's prompt under its screen) is dropped: there is no
// screen, and standard output is the report's alone.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace pcemu {

struct TypingPlan {
    // The values to type, in code page 437 (messages show them as typed).
    std::optional<std::string> network_type, control_dir;
    bool audit = false;       // look only: end the run when the form is shown
};

class UnattendedPC final : public Frontend {
public:
    explicit UnattendedPC(TypingPlan plan);

    KeyEvent read_key(const Video& video) override;
    void speaker(bool, double) override {}
    int64_t time_of_day() override;
    void write_stdout(const std::string& text) override;
    bool interrupt_key() override { return interrupts_; }
    void set_interrupt_key(bool on) override { interrupts_ = on; }
    [[noreturn]] void end(int code, const Video& video) override;

private:
    struct Step {
        KeyEvent key;
        int verify_field = -1;   // instead of a key: see that the field holds its value
    };
    void type_settings();
    bool verify(int field, const Video& video);
    [[noreturn]] void stop(const std::string& message, const Video& video);
    void cancel_with(const std::string& message);

    TypingPlan plan_;
    std::deque<Step> steps_;
    bool typed_ = false;
    bool cancelling_ = false;
    bool interrupts_ = true;
    int keys_ = 0;
    int64_t clock_ = 12 * 360000;
};

}  // namespace pcemu
