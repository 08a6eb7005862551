// Helpers of the key decoder tests: keys shown as text, bytes decoded with
// the Esc wait over at the end, and the keys the tests expect, spelled out
// as the BIOS reports them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal/keydecode.h"

namespace keytest {

using pcemu::KeyConfig;
using pcemu::KeyEvent;

inline std::string show(const std::vector<KeyEvent>& keys) {
    std::string out;
    for (const auto& k : keys) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s{%d,%d}", out.empty() ? "" : " ", k.ch, k.scan);
        out += buf;
    }
    return out.empty() ? "(none)" : out;
}

inline std::string show(KeyEvent k) { return show(std::vector<KeyEvent>{k}); }

inline std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c < 32 || c >= 127) std::snprintf(buf, sizeof buf, "\\x%02x", c);
        else std::snprintf(buf, sizeof buf, "%c", c);
        out += buf;
    }
    return out;
}

inline std::string decode(const std::string& bytes, const KeyConfig& config = {}) {
    return show(pcemu::decode_keys(config, bytes));
}

constexpr KeyEvent F(int n) { return {0, static_cast<uint8_t>(58 + n)}; }
constexpr KeyEvent EXT(uint8_t scan) { return {0, scan}; }
constexpr KeyEvent UP{0, 72}, DOWN{0, 80}, LEFT{0, 75}, RIGHT{0, 77}, HOME{0, 71}, END{0, 79},
    INS{0, 82}, DEL{0, 83}, PGUP{0, 73}, PGDN{0, 81}, ESC{27, 1}, ENTER{13, 0x1C},
    BACKSPACE{8, 0x0E}, CTRL_BACKSPACE{127, 0x0E}, TAB{9, 0x0F};

}  // namespace keytest
