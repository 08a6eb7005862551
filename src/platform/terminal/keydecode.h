// Terminal input bytes to PC keyboard BIOS keys.
//
// A terminal sends a key as one byte (letters, Enter, the control keys), as
// a UTF-8 character, or as an escape sequence (function and cursor keys).
// The decoder turns that stream into the character code and scan code that
// the keyboard BIOS reports for the same key on a PC.  It knows the escape
// sequences given in its configuration (the front end loads the terminal's
// own from its terminfo entry, terminfo.h) and the common variants that
// xterm, rxvt, screen, tmux, the Linux console and VT220-style terminals send,
// and swallows any other escape sequence whole.
//
// Pure bytes to keys: no terminal library, no DOS view, no clock (the caller
// waits for the Esc key), so it builds and is tested on its own.
//
// Backspace is the terminal's erase character (stty erase).  Ctrl+Backspace
// is the other of the two bytes 8 and 127: with the usual erase character
// 127 that is byte 8, so Ctrl+H and Ctrl+Backspace are the same key here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace pcemu {

// What the decoder needs to know about the terminal.
struct KeyConfig {
    unsigned char erase = 127;   // the erase character (termios VERASE)
    bool utf8 = true;            // characters arrive as UTF-8, else as Latin-1 bytes
    // Escape sequences of the terminal's own entry, with the key each stands for.
    struct Sequence {
        std::string bytes;
        KeyEvent key;
    };
    std::vector<Sequence> sequences;
};

// The scan code of the PC key that types a printable ASCII character, 0 when
// no key of the US layout does.
uint8_t scan_of_char(unsigned char c);

class KeyDecoder {
public:
    explicit KeyDecoder(KeyConfig config);

    // Take bytes as they came from the terminal.  Complete keys queue up.
    void feed(std::string_view bytes);
    // True while the bytes so far are the start of a sequence or character
    // that more bytes may complete: the caller waits a short while for them
    // and calls wait_over() when none come.
    bool waiting() const { return !pending_.empty() || in_string_; }
    // No more bytes came: a lone Esc is the Esc key; anything unfinished is
    // dropped, an over-long terminal string that never ended too (the keys
    // typed after it are keys again).
    void wait_over();

    bool has_key() const { return !keys_.empty(); }
    KeyEvent take();

private:
    void decode();
    // Decode the escape sequence at the start of pending_: its length, or 0
    // when more bytes are needed.  Keys found go to keys_.
    size_t escape(std::string_view s);
    size_t utf8_key(std::string_view s);
    void byte_key(unsigned char c);
    void push(uint8_t ch, uint8_t scan) { keys_.push_back(KeyEvent{ch, scan}); }

    KeyConfig config_;
    std::string pending_;
    bool in_string_ = false;   // inside an over-long terminal string, dropping it
    std::deque<KeyEvent> keys_;
};

// Test hook: every key in the bytes, with the Esc wait over at the end.
std::vector<KeyEvent> decode_keys(const KeyConfig& config, std::string_view bytes);

}  // namespace pcemu
