// Terminal input bytes to PC keyboard BIOS keys.
#include "platform/keydecode.h"

#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include <term.h>

#include "platform/dosview.h"

namespace pcemu {
namespace {

constexpr unsigned char ESC = 0x1B;
// Longest escape sequence or terminal string taken apart; anything longer
// is noise and dropped.
constexpr size_t MAX_SEQUENCE = 4096;

// Code page 437 code of a Unicode character, for the codes 128-255 (the
// characters below 128 are typed as keys of their own).
std::optional<uint8_t> cp437_of(char32_t cp) {
    static const std::unordered_map<char32_t, uint8_t> table = [] {
        std::unordered_map<char32_t, uint8_t> t;
        for (int code = 128; code < 256; ++code) t.emplace(cp437_glyph(static_cast<unsigned char>(code)), code);
        return t;
    }();
    auto it = table.find(cp);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Scan codes of the letter keys, for Ctrl and Alt with a letter.
uint8_t letter_scan(unsigned char c) { return scan_of_char(static_cast<unsigned char>(c | 0x20)); }

// Parameters of a CSI or SS3 sequence: the first sub-parameter of each
// field, -1 where a field is empty.
std::vector<int> parameters(std::string_view p) {
    std::vector<int> out;
    int value = -1;
    bool sub = false;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            if (!sub) value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 100000) value = 100000;
        } else if (c == ':') {
            sub = true;
        } else if (c == ';') {
            out.push_back(value);
            value = -1;
            sub = false;
        }
    }
    out.push_back(value);
    return out;
}

// Modifier bits of an xterm-style modifier parameter (1 + bits).
struct Mods {
    bool shift = false, alt = false, ctrl = false;
};
Mods mods_of(int param) {
    Mods m;
    if (param >= 2) {
        int bits = param - 1;
        m.shift = bits & 1;
        m.alt = (bits & 2) || (bits & 8);   // Meta counts as Alt
        m.ctrl = bits & 4;
    }
    return m;
}

// A key without a character code, given by its unmodified scan code, with
// modifiers: the scan code the BIOS reports for that combination, or
// nothing when the BIOS has none.
std::optional<KeyEvent> extended(uint8_t base, Mods m) {
    if (base >= scan::F1 && base <= scan::F10) {
        uint8_t n = static_cast<uint8_t>(base - scan::F1);
        if (m.alt) return KeyEvent{0, static_cast<uint8_t>(scan::ALT_F1 + n)};
        if (m.ctrl) return KeyEvent{0, static_cast<uint8_t>(scan::CTRL_F1 + n)};
        if (m.shift) return KeyEvent{0, static_cast<uint8_t>(scan::SHIFT_F1 + n)};
        return KeyEvent{0, base};
    }
    if (m.alt) return std::nullopt;
    if (m.ctrl) {
        switch (base) {
        case scan::LEFT: return KeyEvent{0, scan::CTRL_LEFT};
        case scan::RIGHT: return KeyEvent{0, scan::CTRL_RIGHT};
        case scan::HOME: return KeyEvent{0, scan::CTRL_HOME};
        case scan::END: return KeyEvent{0, scan::CTRL_END};
        case scan::PGUP: return KeyEvent{0, scan::CTRL_PGUP};
        case scan::PGDN: return KeyEvent{0, scan::CTRL_PGDN};
        default: return std::nullopt;
        }
    }
    return KeyEvent{0, base};
}

// Keys of the vt220 "CSI n ~" form.
uint8_t tilde_key(int n) {
    switch (n) {
    case 1: case 7: return scan::HOME;
    case 2: return scan::INS;
    case 3: return scan::DEL;
    case 4: case 8: return scan::END;
    case 5: return scan::PGUP;
    case 6: return scan::PGDN;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(scan::F1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(scan::F1 + 5 + n - 17);
    default: return 0;   // F11 and up: the BIOS read-key service has none
    }
}

// Cursor and function keys of the "CSI 1;m X" and "SS3 X" forms.
uint8_t letter_key(char final) {
    switch (final) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(scan::F1 + final - 'P');
    default: return 0;
    }
}

// A key reported by its character with modifiers (CSI u, modifyOtherKeys).
std::optional<KeyEvent> other_key(int code, int mod) {
    Mods m = mods_of(mod);
    switch (code) {
    case 13: return m.ctrl ? KeyEvent{10, scan::ENTER} : KeyEvent{13, scan::ENTER};
    case 9: return m.shift ? KeyEvent{0, scan::TAB} : KeyEvent{9, scan::TAB};
    case 27: return KeyEvent{27, scan::ESC};
    case 8: case 127: return m.ctrl ? KeyEvent{127, scan::BACKSPACE} : KeyEvent{8, scan::BACKSPACE};
    default: break;
    }
    if (code < 0) return std::nullopt;
    if (code < 128 && std::isalpha(code)) {
        auto c = static_cast<unsigned char>(code);
        if (m.alt) return KeyEvent{0, letter_scan(c)};
        if (m.ctrl) return KeyEvent{static_cast<uint8_t>(c & 0x1F), letter_scan(c)};
        if (m.shift && std::islower(c)) c = static_cast<unsigned char>(std::toupper(c));
        return KeyEvent{c, scan_of_char(c)};
    }
    if (code >= 32 && code < 127) {
        if (m.alt || m.ctrl) return std::nullopt;
        auto c = static_cast<unsigned char>(code);
        return KeyEvent{c, scan_of_char(c)};
    }
    if (code >= 128) {
        if (auto c = cp437_of(static_cast<char32_t>(code))) return KeyEvent{*c, 0};
    }
    return std::nullopt;
}

std::optional<KeyEvent> csi_key(std::string_view p, char final) {
    std::vector<int> a = parameters(p);
    int p1 = a[0];
    int p2 = a.size() > 1 ? a[1] : -1;
    switch (final) {
    case '~':
        if (p1 == 27 && a.size() >= 3) return other_key(a[2], p2);   // modifyOtherKeys
        if (uint8_t k = tilde_key(p1)) return extended(k, mods_of(p2));
        return std::nullopt;
    case '^': case '@': case '$': {   // rxvt: Ctrl, Ctrl+Shift, Shift
        Mods m;
        m.ctrl = final != '$';
        m.shift = final != '^';
        if (uint8_t k = tilde_key(p1)) return extended(k, m);
        return std::nullopt;
    }
    case 'u':
        return other_key(p1, p2);
    case 'Z':
        return KeyEvent{0, scan::TAB};   // Shift+Tab
    case 'a': case 'b': case 'c': case 'd':   // rxvt Shift+arrows
        return extended(letter_key(static_cast<char>(final - 'a' + 'A')), Mods{});
    default:
        // "CSI 1;m X"; other first numbers are reports (cursor position), no keys.
        if (p1 > 1) return std::nullopt;
        if (uint8_t k = letter_key(final)) return extended(k, mods_of(p2));
        return std::nullopt;
    }
}

std::optional<KeyEvent> ss3_key(std::string_view p, char final) {
    std::vector<int> a = parameters(p);
    int mod = a.size() > 1 ? a[1] : a[0];   // ESC O 5 P and ESC O 1;5 P
    if (uint8_t k = letter_key(final)) return extended(k, mods_of(mod));
    if (final >= 'a' && final <= 'd') {   // rxvt Ctrl+arrows
        Mods m;
        m.ctrl = true;
        return extended(letter_key(static_cast<char>(final - 'a' + 'A')), m);
    }
    // The numeric keypad in application mode.
    static const struct {
        char final;
        uint8_t ch, scan;
    } keypad[] = {
        {'M', 13, scan::ENTER}, {'j', '*', 0x37}, {'k', '+', 0x4E}, {'l', ',', 0x33},
        {'m', '-', 0x4A}, {'n', '.', 0x53}, {'o', '/', 0x35}, {'X', '=', 0x0D},
        {'p', '0', 0x52}, {'q', '1', 0x4F}, {'r', '2', 0x50}, {'s', '3', 0x51},
        {'t', '4', 0x4B}, {'u', '5', 0x4C}, {'v', '6', 0x4D}, {'w', '7', 0x47},
        {'x', '8', 0x48}, {'y', '9', 0x49},
    };
    for (const auto& k : keypad)
        if (k.final == final) return KeyEvent{k.ch, k.scan};
    return std::nullopt;
}

}  // namespace

uint8_t scan_of_char(unsigned char c) {
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2C};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == c || shifted[r][i] == c) return static_cast<uint8_t>(first[r] + i);
    if (c == ' ') return 0x39;
    if (c == '\\' || c == '|') return 0x2B;
    return 0;
}

void add_terminfo_keys(KeyConfig& config) {
    static const struct {
        const char* cap;
        KeyEvent key;
    } caps[] = {
        {"kf1", {0, 59}}, {"kf2", {0, 60}}, {"kf3", {0, 61}}, {"kf4", {0, 62}}, {"kf5", {0, 63}},
        {"kf6", {0, 64}}, {"kf7", {0, 65}}, {"kf8", {0, 66}}, {"kf9", {0, 67}}, {"kf10", {0, 68}},
        {"kcuu1", {0, scan::UP}}, {"kcud1", {0, scan::DOWN}}, {"kcub1", {0, scan::LEFT}},
        {"kcuf1", {0, scan::RIGHT}}, {"khome", {0, scan::HOME}}, {"kend", {0, scan::END}},
        {"kich1", {0, scan::INS}}, {"kdch1", {0, scan::DEL}}, {"kpp", {0, scan::PGUP}},
        {"knp", {0, scan::PGDN}}, {"kcbt", {0, scan::TAB}}, {"kent", {13, scan::ENTER}},
    };
    for (const auto& c : caps) {
        const char* s = tigetstr(c.cap);
        if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
        // Only escape sequences: single bytes (Backspace, Delete on some
        // terminals) are told apart by the byte rules.
        if (s[0] != '\x1b' || s[1] == '\0') continue;
        config.sequences.push_back({s, c.key});
    }
}

KeyDecoder::KeyDecoder(KeyConfig config) : config_(std::move(config)) {}

KeyEvent KeyDecoder::take() {
    KeyEvent k = keys_.front();
    keys_.pop_front();
    return k;
}

void KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    decode();
}

void KeyDecoder::wait_over() {
    if (pending_.size() == 1 && static_cast<unsigned char>(pending_[0]) == ESC)
        push(27, scan::ESC);
    pending_.clear();
}

void KeyDecoder::decode() {
    size_t pos = 0;
    if (in_string_) {
        size_t end = pending_.find_first_of("\x07\x1b");
        if (end == std::string::npos) {
            pending_.erase();
            return;
        }
        in_string_ = false;
        pos = pending_[end] == '\x07' ? end + 1 : end;
    }
    while (pos < pending_.size()) {
        std::string_view rest(pending_.data() + pos, pending_.size() - pos);
        auto c = static_cast<unsigned char>(rest[0]);
        size_t used;
        if (c == ESC) {
            used = escape(rest);
        } else if (c >= 0x80 && config_.utf8) {
            used = utf8_char(rest);
        } else {
            if (c >= 0x80) {
                if (auto code = cp437_of(c)) push(*code, 0);
            } else {
                byte_key(c);
            }
            used = 1;
        }
        if (used == 0) {
            if (rest.size() <= MAX_SEQUENCE) break;
            // Never ends: drop it, and the rest of a terminal string up to
            // its end.
            if (rest.size() > 1 && std::string_view("]P_^X").find(rest[1]) != std::string_view::npos)
                in_string_ = true;
            used = rest.size();
        }
        pos += used;
    }
    pending_.erase(0, pos);
}

void KeyDecoder::byte_key(unsigned char c) {
    const unsigned char erase = config_.erase;
    if (c == erase) return push(8, scan::BACKSPACE);
    if (c == 8 || c == 127) {
        // The other of the two: Ctrl+Backspace.  With an erase character
        // that is neither, 127 is Backspace and 8 Ctrl+Backspace.
        if (erase != 8 && erase != 127 && c == 127) return push(8, scan::BACKSPACE);
        return push(127, scan::BACKSPACE);
    }
    switch (c) {
    case 9: return push(9, scan::TAB);
    case 13: return push(13, scan::ENTER);
    case 10: return push(10, scan::ENTER);       // Ctrl+Enter
    case 0: return push(0, 0x03);                // Ctrl+2 (Ctrl+@)
    case 28: return push(28, 0x2B);              // Ctrl+backslash
    case 29: return push(29, 0x1B);              // Ctrl+]
    case 30: return push(30, 0x07);              // Ctrl+6
    case 31: return push(31, 0x0C);              // Ctrl+-
    default: break;
    }
    if (c < 32) return push(c, letter_scan(static_cast<unsigned char>('a' + c - 1)));
    push(c, scan_of_char(c));
}

size_t KeyDecoder::utf8_char(std::string_view s) {
    auto lead = static_cast<unsigned char>(s[0]);
    size_t n;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07;
    } else {
        return 1;   // not a lead byte: dropped
    }
    for (size_t i = 1; i < n; ++i) {
        if (i >= s.size()) return 0;
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return i;   // broken character: dropped
        cp = (cp << 6) | (b & 0x3F);
    }
    if (auto code = cp437_of(cp)) push(*code, 0);
    return n;
}

size_t KeyDecoder::escape(std::string_view s) {
    if (s.size() < 2) return 0;

    // The terminal's own sequences first, longest match.
    const KeyConfig::Sequence* own = nullptr;
    for (const auto& seq : config_.sequences) {
        if (s.size() >= seq.bytes.size()) {
            if (s.compare(0, seq.bytes.size(), seq.bytes) == 0 &&
                (own == nullptr || seq.bytes.size() > own->bytes.size()))
                own = &seq;
        }
    }

    // The sequence by the general syntax: its length (0: unfinished) and
    // the key it stands for.
    size_t len = 0;
    std::optional<KeyEvent> key;
    auto c1 = static_cast<unsigned char>(s[1]);
    auto in = [](unsigned char c, int lo, int hi) { return c >= lo && c <= hi; };
    if (c1 == '[' || c1 == 'O') {
        size_t i = 2;
        if (c1 == '[' && s.size() > 2 && s[2] == '[') {
            // Linux console F1-F5: ESC [ [ A..E
            if (s.size() >= 4) {
                len = 4;
                if (in(static_cast<unsigned char>(s[3]), 'A', 'E'))
                    key = KeyEvent{0, static_cast<uint8_t>(scan::F1 + s[3] - 'A')};
            }
        } else {
            while (i < s.size() && in(static_cast<unsigned char>(s[i]), 0x30, 0x3F)) ++i;
            size_t params_end = i;
            bool rxvt_shift = c1 == '[' && i > 2 && i < s.size() && s[i] == '$';
            if (!rxvt_shift)
                while (i < s.size() && in(static_cast<unsigned char>(s[i]), 0x20, 0x2F)) ++i;
            if (i < s.size()) {
                auto final = static_cast<unsigned char>(s[i]);
                if (rxvt_shift || in(final, 0x40, 0x7E)) {
                    len = i + 1;
                    std::string_view p = s.substr(2, params_end - 2);
                    bool plain = i == params_end && (p.empty() || in(static_cast<unsigned char>(p[0]), '0', ';'));
                    if (plain) key = c1 == '[' ? csi_key(p, static_cast<char>(final))
                                               : ss3_key(p, static_cast<char>(final));
                } else {
                    len = i;   // broken off by a control byte: dropped up to it
                }
            }
        }
    } else if (c1 == ']' || c1 == 'P' || c1 == '_' || c1 == '^' || c1 == 'X') {
        // A terminal string (OSC, DCS, APC, PM, SOS), up to BEL or ESC \.
        for (size_t i = 2; i < s.size(); ++i) {
            auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x07 && c1 == ']') {
                len = i + 1;
                break;
            }
            if (b == ESC) {
                if (i + 1 >= s.size()) break;
                len = s[i + 1] == '\\' ? i + 2 : i;
                break;
            }
        }
    } else if (c1 == ESC || c1 < 0x20) {
        // Esc pressed, then another key.
        len = 1;
        key = KeyEvent{27, scan::ESC};
    } else if (c1 == 0x7F) {
        len = 2;   // Alt+Backspace: the BIOS read-key service has none
    } else if (c1 >= 0x80) {
        len = 1;   // Alt with a non-ASCII character: the character alone
    } else {
        // Alt with a printable key: Alt+letter and Alt+digit have scan codes.
        len = 2;
        static const char alt_digits[] = "1234567890-=";
        if (std::isalpha(c1)) {
            key = KeyEvent{0, letter_scan(c1)};
        } else {
            for (int i = 0; alt_digits[i]; ++i)
                if (alt_digits[i] == c1) key = KeyEvent{0, static_cast<uint8_t>(0x78 + i)};
        }
    }

    if (own && (len == 0 || len == own->bytes.size())) {
        keys_.push_back(own->key);
        return own->bytes.size();
    }
    if (len == 0) return 0;
    if (key) keys_.push_back(*key);
    return len;
}

std::vector<KeyEvent> decode_keys(const KeyConfig& config, std::string_view bytes) {
    KeyDecoder d(config);
    d.feed(bytes);
    d.wait_over();
    std::vector<KeyEvent> out;
    while (d.has_key()) out.push_back(d.take());
    return out;
}

}  // namespace pcemu
