#include "platform/frontends/unattended.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/run/filelocks.h"
#include "platform/options.h"
#include "platform/run/fdwrite.h"
#include "platform/terminal/keydecode.h"
#include "platform/run/printable.h"
#include "platform/run/report.h"
#include "platform/frontends/screens.h"
#include "platform/signals.h"
#include "platform/somfacts.h"

namespace pcemu {
namespace {

// The form's two fields as it draws them, with the option that fills each.
struct Field : som::FieldPlace {
    const char* option;
};
constexpr Field FIELDS[2] = {{som::TYPE_FIELD, NETWORK_TYPE_OPTION}, {som::DIR_FIELD, CONTROL_DIR_OPTION}};

using pckey::CTRL_BACKSPACE;
using pckey::DOWN;
using pckey::ENTER;
using pckey::ESC;
using pckey::F2;

KeyEvent key_of(unsigned char c) { return KeyEvent{c, scan_of_char(c)}; }

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A program that keeps asking without end is stopped: no run of the form
// needs more keys than this.
constexpr int MAX_KEYS = 2000;

}  // namespace

void UnattendedPC::type_settings() {
    auto type = [&](int field, const std::string& value) {
        steps_.push_back({CTRL_BACKSPACE});
        // One character past the field is enough for the form to refuse
        // the rest; a long value is not typed to its end.
        const size_t n = std::min(value.size(), static_cast<size_t>(FIELDS[field].width) + 1);
        for (size_t i = 0; i < n; ++i) steps_.push_back({key_of(static_cast<unsigned char>(value[i]))});
        steps_.push_back({KeyEvent{}, field});
    };
    // The form starts on the type field.
    if (plan_.network_type) type(0, *plan_.network_type);
    if (plan_.control_dir) {
        steps_.push_back({DOWN});
        type(1, *plan_.control_dir);
    }
    steps_.push_back({F2});
}

// The field shows what was typed, or the form refused some of it (a value
// longer than the field).
bool UnattendedPC::verify(int field, const Video& video) {
    const Field& f = FIELDS[field];
    const std::string& want = field == 0 ? *plan_.network_type : *plan_.control_dir;
    if (trim_right(cells(video, f.col, f.row, f.width)) == trim_right(want)) return true;
    // The value as typed: code page 437 without a control, shown as the PC shows it.
    cancel_with(std::string("the field takes at most ") + std::to_string(f.width) +
                (f.width == 1 ? " character" : " characters") + " (" + f.option + "='" + dos_text(want) + "')");
    return false;
}

void UnattendedPC::cancel_with(const std::string& message) {
    note_run_failure(message);
    steps_.clear();
    cancelling_ = true;
    // Esc, then Yes to "Do you wish to exit": the program cancels itself.
    steps_.push_back({ESC});
    steps_.push_back({key_of('Y')});
    steps_.push_back({ENTER});
}

void UnattendedPC::stop(const std::string& message, const Video&) {
    note_run_failure(message);
    dos_exit(1);   // as the program's own exit: what was written is flushed first
}

KeyEvent UnattendedPC::read_key(const Video& video) {
    const Wait screen = note_key_wait(video);
    if (++keys_ > MAX_KEYS) stop("the program kept asking for keys; stopped", video);
    while (!steps_.empty()) {
        Step s = steps_.front();
        steps_.pop_front();
        if (s.verify_field < 0) return s.key;
        verify(s.verify_field, video);   // on a mismatch the steps become the cancel keys
    }
    if (screen == Wait::DeviceBox) {
        // A device error cannot be put right from here: Exit.
        steps_.push_back({ENTER});
        return key_of('E');
    }
    if (cancelling_) {
        // The cancel keys were typed and the program still asks.
        stop("the program did not cancel", video);
    }
    if (screen == Wait::Form) {
        if (plan_.audit) {
            // Every header has been read: that is all an audit needs.
            dos_exit(0);
        }
        if (!typed_) {
            typed_ = true;
            type_settings();
            return read_key(video);
        }
        // F2 was pressed and the form asks again: a field check failed and
        // its message stands at the right of row 25 (at most 42 characters).
        std::string message = screen_text(cells(video, 38, 25, 42));
        if (message.empty()) stop("the form did not take F2", video);
        int field = video.row + 1 == FIELDS[0].row ? 0 : 1;
        const std::optional<std::string>& typed = field == 0 ? plan_.network_type : plan_.control_dir;
        std::string value = typed ? std::string(FIELDS[field].option) + "='" + dos_text(*typed) + "'"
                                  : std::string(FIELDS[field].option) + " not given; the form showed '" +
                                        (screen_text(cells(video, FIELDS[field].col, FIELDS[field].row,
                                                                    FIELDS[field].width))) +
                                        "'";
        cancel_with(message + " (" + value + ")");
        return read_key(video);
    }
    if (screen == Wait::NoFile) return ESC;   // the program cancels; the report names the empty list
    if (screen == Wait::List) return ENTER;
    stop("no answer is known for the screen the program waits on (row 25: '" +
             (screen_text(cells(video, 1, 25, COLS))) + "')",
         video);
}

int64_t UnattendedPC::time_of_day() {
    int64_t t = clock_;
    clock_ = (clock_ + 1) % HUNDREDTHS_PER_DAY;
    return t;
}

void UnattendedPC::write_stdout(const std::string&) {}

UnattendedPC::UnattendedPC(TypingPlan plan) : plan_(std::move(plan)) {
    // No terminal to give back: a request to end outside the update ends
    // the process at once, and one during the update is held until the
    // update has finished, as on the form.
    std::string error;
    catch_signals(end_by_signal, false, error);
    // Nothing waits between the reading of the files and their update.
    lock_files_as_opened(true);
}

void UnattendedPC::end(int code, const Video&) {
    const std::string held = update_signal_report();
    write_all(STDERR_FILENO, held);
    code = run_after_end(code);
    std::fflush(nullptr);
    end_process(code);
}

}  // namespace pcemu
