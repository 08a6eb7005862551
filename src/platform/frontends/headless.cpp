// The headless front end and the in-process runner used by the tests.
#include "platform/frontends/headless.h"

#include "platform/boot.h"
#include "platform/run/journal.h"
#include "platform/terminal/keydecode.h"
#include "platform/signals.h"

#include <stdexcept>

namespace pcemu {

namespace keys {
namespace {
Key mk(uint8_t ch, uint8_t scan) { return Key{ch, scan, {}}; }
Key mk(KeyEvent k) { return Key{k.ch, k.scan, {}}; }
}  // namespace

// A scripted key carries the scan code of the PC key that types it.
Key chr(unsigned char c) { return mk(c, scan_of_char(c)); }
// An action entry carries codes 0 and 0, as CTRL_BREAK does; only the function tells them apart,
// so an empty fn would be delivered as that key.
Key act(std::function<void()> fn) { return Key{0, 0, std::move(fn)}; }

// Each constant holds a std::function and is built during start-up, so a static object in another
// file must not copy one in its own initialiser: the order between files is not fixed.
const Key ENTER = mk(pckey::ENTER), ESC = mk(pckey::ESC), BACKSPACE = mk(8, SCAN_BACKSPACE),
          CTRL_BACKSPACE = mk(pckey::CTRL_BACKSPACE), TAB = mk(9, SCAN_TAB), CTRL_BREAK = mk(0, 0);
const Key F1 = mk(0, SCAN_F1), F2 = mk(pckey::F2), F3 = mk(0, SCAN_F3), F4 = mk(0, SCAN_F4),
          F5 = mk(0, SCAN_F5), F6 = mk(0, SCAN_F6), F7 = mk(0, SCAN_F7), F8 = mk(0, SCAN_F8),
          F9 = mk(0, SCAN_F9), F10 = mk(0, SCAN_F10);
const Key UP = mk(0, SCAN_UP), DOWN = mk(pckey::DOWN), LEFT = mk(0, SCAN_LEFT), RIGHT = mk(0, SCAN_RIGHT),
          HOME = mk(0, SCAN_HOME), END = mk(0, SCAN_END), INS = mk(0, SCAN_INS), DEL = mk(0, SCAN_DEL),
          PGUP = mk(0, SCAN_PGUP), PGDN = mk(0, SCAN_PGDN);

std::vector<Key> text(const std::string& s) {
    std::vector<Key> out;
    for (unsigned char c : s) out.push_back(chr(c));
    return out;
}
}  // namespace keys

HeadlessPC::HeadlessPC(Adapter adapter) {
    prepare_signals();   // signals: SIGXFSZ ignored, no update begun
    clear_faults();
    attach(this, adapter);
}

HeadlessPC::~HeadlessPC() {
    dos_process_end();
    clear_faults();
    detach();
}

void HeadlessPC::push_keys(const std::vector<Key>& ks) { script_.insert(script_.end(), ks.begin(), ks.end()); }
void HeadlessPC::push_key(const Key& k) { script_.push_back(k); }
// Inserts at next_, which read_key has already moved past the running action. With a script of A,
// action, B, an action that pushes X and Y makes the program read A, X, Y, B.
void HeadlessPC::push_next(const std::vector<Key>& ks) {
    script_.insert(script_.begin() + static_cast<std::ptrdiff_t>(next_), ks.begin(), ks.end());
}

uint8_t HeadlessPC::ch(int col, int row) const { return video().ch_at(col - 1, row - 1); }
uint8_t HeadlessPC::attr(int col, int row) const { return video().attr_at(col - 1, row - 1); }

std::string HeadlessPC::text(int col, int row, int len) const {
    std::string s;
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(ch(col + i, row)));
    return s;
}

std::string HeadlessPC::row_text(int row) const { return text(1, row, COLS); }
int HeadlessPC::cursor_col() const { return video().col + 1; }
int HeadlessPC::cursor_row() const { return video().row + 1; }
bool HeadlessPC::cursor_hidden() const { return video().cursor_hidden(); }

KeyEvent HeadlessPC::read_key(const Video&) {
    while (next_ < script_.size()) {
        // A copy, not a reference: the action may push keys, which can reallocate script_ while
        // its own function is still running.
        Key k = script_[next_++];
        if (k.action) {
            k.action();
            continue;
        }
        ++keys_read;
        return KeyEvent{k.ch, k.scan};
    }
    throw KeysExhausted{};
}

void HeadlessPC::speaker(bool on, double hz) {
    // Switching on during a tone restarts the timing and drops the stretch so far; switching off
    // with no tone records nothing.
    if (on) {
        tone_on_ = true;
        tone_hz_ = hz;
        tone_start_ = clock_;
    } else if (tone_on_) {
        tone_on_ = false;
        // Adding a day before the modulo keeps the length right across midnight: with 8640000
        // hundredths in a day, a start at 8639990 and a stop at 5 give 15.
        tones.push_back(Tone{tone_hz_, (clock_ - tone_start_ + HUNDREDTHS_PER_DAY) % HUNDREDTHS_PER_DAY});
    }
}

int64_t HeadlessPC::time_of_day() {
    // The caller gets the time before the step, so the first read after set_time returns exactly
    // the value set.
    int64_t t = clock_;
    clock_ = (clock_ + 1) % HUNDREDTHS_PER_DAY;
    return t;
}

void HeadlessPC::write_stdout(const std::string& text) { out += text; }

void HeadlessPC::end(int code, const Video&) {
    // The code that run_after_end returns, not the one passed in, is kept and thrown.
    code = run_after_end(code);
    exit_code = code;
    throw ProcessExit{code};
}

int run_headless(HeadlessPC& pc, const std::vector<std::string>& args, const std::string& cwd) {
    BootSteps steps;
    steps.refuse = [&](const std::string& message) { pc.err += "tarnsetr: " + message + "\n"; };
    // The undo journal is kept as the process entry keeps it.  The headless
    // PC stays attached as it was made and as the test left the machine, and
    // the program itself meets a current directory on no drive.
    steps.front_end = [&](const PlatformOptions&, Adapter&, std::string& error) -> Frontend* {
        if (!journal_prepare(error)) return nullptr;
        return &pc;
    };
    steps.attached = true;
    steps.refuse_off_drive = false;
    try {
        int code = boot(args, cwd, steps);
        pc.exit_code = code;
        return code;
    } catch (const ProcessExit& e) {
        // end() stored exit_code before it threw.
        return e.code;
    } catch (const KeysExhausted&) {
        // The throw came from read_key, not end(), so the DOS side is ended here. The destructor
        // of pc calls dos_process_end again, so it must bear a second call.
        dos_process_end();
        pc.exit_code = -1;
        return -1;
    }
}

}  // namespace pcemu
