// The terminal's terminfo entry, read for the front end (see terminfo.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/terminfo.h"

#include <cstring>

#include <curses.h>
#include <term.h>

namespace pcemu {

// tigetstr gives null when the entry lacks the capability and the pointer value -1 when the name
// is not a string capability. Both become null here, so callers have one value to test.
const char* capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
    return s;
}

// A name that is not a boolean capability gives -1, so a plain test for non-zero would take it as
// set.
bool capability_flag(const char* name) { return tigetflag(name) > 0; }

bool wraps_at_once() { return capability_flag("am") && !capability_flag("xenl"); }

std::string unpadded(const char* s) {
    std::string out;
    for (const char* p = s; p && *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            // The jump lands on the '>' and the loop's own step passes it: "ab$<5>c" gives "abc".
            // A "$<" with no '>' after it is kept as ordinary text.
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

void add_terminfo_keys(KeyConfig& config) {
    // A key without a character has 0 in front of its scan code, and back tab is entered that way
    // too. Keypad Enter carries 13.
    static const struct {
        const char* cap;
        KeyEvent key;
    } caps[] = {
        {"kf1", {0, SCAN_F1}}, {"kf2", {0, SCAN_F2}}, {"kf3", {0, SCAN_F3}}, {"kf4", {0, SCAN_F4}},
        {"kf5", {0, SCAN_F5}}, {"kf6", {0, SCAN_F6}}, {"kf7", {0, SCAN_F7}}, {"kf8", {0, SCAN_F8}},
        {"kf9", {0, SCAN_F9}}, {"kf10", {0, SCAN_F10}},
        {"kcuu1", {0, SCAN_UP}}, {"kcud1", {0, SCAN_DOWN}}, {"kcub1", {0, SCAN_LEFT}},
        {"kcuf1", {0, SCAN_RIGHT}}, {"khome", {0, SCAN_HOME}}, {"kend", {0, SCAN_END}},
        {"kich1", {0, SCAN_INS}}, {"kdch1", {0, SCAN_DEL}}, {"kpp", {0, SCAN_PGUP}},
        {"knp", {0, SCAN_PGDN}}, {"kcbt", {0, SCAN_TAB}}, {"kent", {13, SCAN_ENTER}},
    };
    for (const auto& c : caps) {
        const char* s = capability(c.cap);
        if (s == nullptr) continue;
        // Only escape sequences: single bytes (Backspace, Delete on some
        // terminals) are told apart by the byte rules.
        if (s[0] != '\x1b' || s[1] == '\0') continue;
        config.sequences.push_back({s, c.key});
    }
}

}  // namespace pcemu
