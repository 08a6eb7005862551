// Terminal input bytes to PC keyboard BIOS keys: pure bytes to keys, with
// no terminal library and no DOS behind it (see keydecode.h).
#include "platform/terminal/keydecode.h"

#include <optional>

#include "platform/ascii.h"
#include "platform/cp437.h"

namespace pcemu {
namespace {

constexpr unsigned char ESC = 0x1B;
// Longest escape sequence or terminal string taken apart; anything longer
// is noise and dropped.
constexpr size_t MAX_SEQUENCE = 4096;

// The code page 437 code 128-255 of a character that is not ASCII (the
// ASCII characters are typed as keys of their own).
std::optional<uint8_t> high_code(char32_t cp) {
    if (cp < 0x80) return std::nullopt;
    return cp437_code(cp);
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
    if (base >= SCAN_F1 && base <= SCAN_F10) {
        uint8_t n = static_cast<uint8_t>(base - SCAN_F1);
        if (m.alt) return KeyEvent{0, static_cast<uint8_t>(SCAN_ALT_F1 + n)};
        if (m.ctrl) return KeyEvent{0, static_cast<uint8_t>(SCAN_CTRL_F1 + n)};
        if (m.shift) return KeyEvent{0, static_cast<uint8_t>(SCAN_SHIFT_F1 + n)};
        return KeyEvent{0, base};
    }
    if (m.alt) return std::nullopt;
    if (m.ctrl) {
        switch (base) {
        case SCAN_LEFT: return KeyEvent{0, SCAN_CTRL_LEFT};
        case SCAN_RIGHT: return KeyEvent{0, SCAN_CTRL_RIGHT};
        case SCAN_HOME: return KeyEvent{0, SCAN_CTRL_HOME};
        case SCAN_END: return KeyEvent{0, SCAN_CTRL_END};
        case SCAN_PGUP: return KeyEvent{0, SCAN_CTRL_PGUP};
        case SCAN_PGDN: return KeyEvent{0, SCAN_CTRL_PGDN};
        default: return std::nullopt;
        }
    }
    return KeyEvent{0, base};
}

// Keys of the vt220 "CSI n ~" form.
uint8_t tilde_key(int n) {
    switch (n) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INS;
    case 3: return SCAN_DEL;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PGUP;
    case 6: return SCAN_PGDN;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(SCAN_F1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(SCAN_F1 + 5 + n - 17);
    default: return 0;   // F11 and up: the BIOS read-key service has none
    }
}

// Cursor and function keys of the "CSI 1;m X" and "SS3 X" forms.
uint8_t letter_key(char final) {
    switch (final) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(SCAN_F1 + final - 'P');
    default: return 0;
    }
}

// A key reported by its character with modifiers (CSI u, modifyOtherKeys).
std::optional<KeyEvent> other_key(int code, int mod) {
    Mods m = mods_of(mod);
    switch (code) {
    case 13: return m.ctrl ? KeyEvent{10, SCAN_ENTER} : KeyEvent{13, SCAN_ENTER};
    case 9: return m.shift ? KeyEvent{0, SCAN_TAB} : KeyEvent{9, SCAN_TAB};
    case 27: return KeyEvent{27, SCAN_ESC};
    case 8: case 127: return m.ctrl ? KeyEvent{127, SCAN_BACKSPACE} : KeyEvent{8, SCAN_BACKSPACE};
    default: break;
    }
    if (code < 0) return std::nullopt;
    if (code < 128 && ascii_letter(static_cast<unsigned char>(code))) {
        auto c = static_cast<unsigned char>(code);
        if (m.alt) return KeyEvent{0, letter_scan(c)};
        if (m.ctrl) return KeyEvent{static_cast<uint8_t>(c & 0x1F), letter_scan(c)};
        if (m.shift) c = ascii_upper(c);
        return KeyEvent{c, scan_of_char(c)};
    }
    if (code >= 32 && code < 127) {
        if (m.alt || m.ctrl) return std::nullopt;
        auto c = static_cast<unsigned char>(code);
        return KeyEvent{c, scan_of_char(c)};
    }
    if (code >= 128) {
        if (auto c = high_code(static_cast<char32_t>(code))) return KeyEvent{*c, 0};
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
        return KeyEvent{0, SCAN_TAB};   // Shift+Tab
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
    // The numeric keypad in application mode: its digits and point are the
    // cursor keys' keys, its comma, slash and equals those of the main keys.
    static const struct {
        char final;
        uint8_t ch, scan;
    } keypad[] = {
        {'M', 13, SCAN_ENTER}, {'j', '*', SCAN_PAD_STAR}, {'k', '+', SCAN_PAD_PLUS},
        {'l', ',', scan_of_char(',')}, {'m', '-', SCAN_PAD_MINUS}, {'n', '.', SCAN_DEL},
        {'o', '/', scan_of_char('/')}, {'X', '=', scan_of_char('=')}, {'p', '0', SCAN_INS},
        {'q', '1', SCAN_END}, {'r', '2', SCAN_DOWN}, {'s', '3', SCAN_PGDN}, {'t', '4', SCAN_LEFT},
        {'u', '5', SCAN_PAD_5}, {'v', '6', SCAN_RIGHT}, {'w', '7', SCAN_HOME}, {'x', '8', SCAN_UP},
        {'y', '9', SCAN_PGUP},
    };
    for (const auto& k : keypad)
        if (k.final == final) return KeyEvent{k.ch, k.scan};
    return std::nullopt;
}

// ------------------------------------------------- escape sequences

// An escape sequence read by the general syntax: its length (0 while it is
// unfinished) and the key it stands for, if any.
struct Parsed {
    size_t len = 0;
    std::optional<KeyEvent> key;
};

bool in(unsigned char c, int lo, int hi) { return c >= lo && c <= hi; }

// The Linux console's F1-F5: ESC [ [ A..E.
Parsed linux_function_key(std::string_view s) {
    Parsed p;
    if (s.size() < 4) return p;
    p.len = 4;
    if (in(static_cast<unsigned char>(s[3]), 'A', 'E')) p.key = KeyEvent{0, static_cast<uint8_t>(SCAN_F1 + s[3] - 'A')};
    return p;
}

// CSI (ESC [) and SS3 (ESC O): parameter bytes, intermediate bytes, a final
// byte.  rxvt's Shift keys end in '$' right after the parameters.
Parsed control_sequence(std::string_view s) {
    const bool csi = s[1] == '[';
    if (csi && s.size() > 2 && s[2] == '[') return linux_function_key(s);
    Parsed p;
    size_t i = 2;
    while (i < s.size() && in(static_cast<unsigned char>(s[i]), 0x30, 0x3F)) ++i;
    const size_t params_end = i;
    const bool rxvt_shift = csi && i > 2 && i < s.size() && s[i] == '$';
    if (!rxvt_shift)
        while (i < s.size() && in(static_cast<unsigned char>(s[i]), 0x20, 0x2F)) ++i;
    if (i >= s.size()) return p;
    const auto final = static_cast<unsigned char>(s[i]);
    if (!rxvt_shift && !in(final, 0x40, 0x7E)) {
        p.len = i;   // broken off by a control byte: dropped up to it
        return p;
    }
    p.len = i + 1;
    const std::string_view params = s.substr(2, params_end - 2);
    const bool plain = i == params_end && (params.empty() || in(static_cast<unsigned char>(params[0]), '0', ';'));
    if (plain) p.key = csi ? csi_key(params, static_cast<char>(final)) : ss3_key(params, static_cast<char>(final));
    return p;
}

// The bytes after ESC that open a terminal string (OSC, DCS, SOS, PM, APC).
constexpr std::string_view STRING_OPENERS = "]PX^_";

// A terminal string, up to BEL (an OSC's) or ESC \\; it stands for no key.
Parsed terminal_string(std::string_view s) {
    Parsed p;
    for (size_t i = 2; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x07 && s[1] == ']') {
            p.len = i + 1;
            break;
        }
        if (b == ESC) {
            if (i + 1 >= s.size()) break;
            p.len = s[i + 1] == '\\' ? i + 2 : i;
            break;
        }
    }
    return p;
}

// ESC before a key that opens no sequence: Alt with that key, or Esc
// pressed before a control key.
Parsed alt_key(std::string_view s) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 == ESC || c1 < 0x20) return {1, KeyEvent{27, SCAN_ESC}};   // Esc, then another key
    if (c1 == 0x7F) return {2, std::nullopt};   // Alt+Backspace: the BIOS read-key service has none
    if (c1 >= 0x80) return {1, std::nullopt};   // Alt with a non-ASCII character: the character alone
    // Alt with a printable key: Alt+letter and Alt+digit have scan codes.
    if (ascii_letter(c1)) return {2, KeyEvent{0, letter_scan(c1)}};
    static const char alt_digits[] = "1234567890-=";
    for (int i = 0; alt_digits[i]; ++i)
        if (alt_digits[i] == c1) return {2, KeyEvent{0, static_cast<uint8_t>(SCAN_ALT_1 + i)}};
    return {2, std::nullopt};
}

// The sequence at the start of s (ESC and at least one more byte), by the
// byte after ESC.
Parsed parse_escape(std::string_view s) {
    if (s[1] == '[' || s[1] == 'O') return control_sequence(s);
    if (STRING_OPENERS.find(s[1]) != std::string_view::npos) return terminal_string(s);
    return alt_key(s);
}

// The longest of the terminal's own sequences that s starts with.
const KeyConfig::Sequence* own_sequence(const std::vector<KeyConfig::Sequence>& own, std::string_view s) {
    const KeyConfig::Sequence* best = nullptr;
    for (const auto& seq : own)
        if (s.size() >= seq.bytes.size() && s.compare(0, seq.bytes.size(), seq.bytes) == 0 &&
            (best == nullptr || seq.bytes.size() > best->bytes.size()))
            best = &seq;
    return best;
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
        push(27, SCAN_ESC);
    pending_.clear();
    in_string_ = false;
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
            used = utf8_key(rest);
        } else {
            if (c >= 0x80) {
                if (auto code = high_code(c)) push(*code, 0);
            } else {
                byte_key(c);
            }
            used = 1;
        }
        if (used == 0) {
            if (rest.size() <= MAX_SEQUENCE) break;
            // Never ends: drop it, and the rest of a terminal string up to
            // its end.
            if (rest.size() > 1 && STRING_OPENERS.find(rest[1]) != std::string_view::npos)
                in_string_ = true;
            used = rest.size();
        }
        pos += used;
    }
    pending_.erase(0, pos);
}

void KeyDecoder::byte_key(unsigned char c) {
    const unsigned char erase = config_.erase;
    if (c == erase) return push(8, SCAN_BACKSPACE);
    if (c == 8 || c == 127) {
        // The other of the two: Ctrl+Backspace.  With an erase character
        // that is neither, 127 is Backspace and 8 Ctrl+Backspace.
        if (erase != 8 && erase != 127 && c == 127) return push(8, SCAN_BACKSPACE);
        return push(127, SCAN_BACKSPACE);
    }
    switch (c) {
    case 9: return push(9, SCAN_TAB);
    case 13: return push(13, SCAN_ENTER);
    case 10: return push(10, SCAN_ENTER);       // Ctrl+Enter
    // Ctrl with a key that is no letter: the scan code of that key.
    case 0: return push(0, scan_of_char('2'));      // Ctrl+2 (Ctrl+@)
    case 28: return push(28, scan_of_char('\\'));  // Ctrl+backslash
    case 29: return push(29, scan_of_char(']'));    // Ctrl+]
    case 30: return push(30, scan_of_char('6'));    // Ctrl+6
    case 31: return push(31, scan_of_char('-'));    // Ctrl+-
    default: break;
    }
    if (c < 32) return push(c, letter_scan(static_cast<unsigned char>('a' + c - 1)));
    push(c, scan_of_char(c));
}

size_t KeyDecoder::utf8_key(std::string_view s) {
    Utf8Char c = utf8_char(s);   // a broken character is dropped
    if (c.formed) {
        if (auto code = high_code(c.cp)) push(*code, 0);
    }
    return c.length;
}

size_t KeyDecoder::escape(std::string_view s) {
    if (s.size() < 2) return 0;
    // The terminal's own sequence, when the general syntax does not read a
    // different length there (or is not finished yet).
    const KeyConfig::Sequence* own = own_sequence(config_.sequences, s);
    const Parsed p = parse_escape(s);
    if (own && (p.len == 0 || p.len == own->bytes.size())) {
        keys_.push_back(own->key);
        return own->bytes.size();
    }
    if (p.len == 0) return 0;
    if (p.key) keys_.push_back(*p.key);
    return p.len;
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
