// Code page 437: the PC's character set, as names on the DOS side and as
// glyphs on the screen.
//
// Names map one to one: codes 1-127 are ASCII, codes 128-255 the accented
// letters, box drawing and symbols of the PC's character ROM.  A host name
// with a character outside that set has no DOS form.  Nor has a name DOS
// would take apart or refuse: one with a backslash, another character DOS
// forbids in a name, or a control code.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/printable.h"

namespace pcemu {
namespace {

constexpr std::array<char16_t, 128> HIGH = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// What the character ROM draws for the control codes 1-31.
constexpr std::array<char16_t, 32> LOW_GLYPHS = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

int code_of(char32_t cp) {
    if (cp >= 1 && cp <= 0x7F) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (HIGH[i] == cp) return 0x80 + i;
    return -1;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool utf8_to_cp437(const std::string& utf8, std::string& cp437) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        char32_t min;
        if (b < 0x80) {
            cp = b;
            extra = 0;
            min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
            min = 0x800;
        } else {
            // Four-byte sequences lie beyond the code page; anything else is
            // not UTF-8 at all.
            return false;
        }
        if (i + static_cast<size_t>(extra) >= n && extra > 0) return false;   // cut short
        for (int k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min) return false;   // overlong form
        int code = code_of(cp);
        if (code < 0) return false;
        out.push_back(static_cast<char>(code));
        i += 1 + static_cast<size_t>(extra);
    }
    cp437 = std::move(out);
    return true;
}

std::string cp437_to_utf8(const std::string& cp437) {
    std::string out;
    out.reserve(cp437.size() * 2);
    for (unsigned char c : cp437) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            append_utf8(out, HIGH[c - 0x80]);
    }
    return out;
}

namespace {

// The characters of a code page 437 text that cannot stand in a DOS name:
// separators and wildcards, the device and redirection marks, and the
// control codes.  A table: every name the search meets is checked.
constexpr std::array<bool, 256> FORBIDDEN = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 32; ++c) t[c] = true;
    t[127] = true;
    for (unsigned char c : std::string_view("\\/:*?\"<>|")) t[c] = true;
    return t;
}();

bool forbidden_in_name(unsigned char c) { return FORBIDDEN[c]; }

}  // namespace

bool dos_name(const std::string& host, std::string& cp437, std::string* why) {
    if (!utf8_to_cp437(host, cp437)) {
        if (why) *why = "a name DOS cannot show: not code page 437";
        return false;
    }
    for (unsigned char c : cp437) {
        if (forbidden_in_name(c)) {
            if (why) *why = "a name DOS cannot show: holds " + printable(std::string(1, static_cast<char>(c))) +
                            ", a character DOS forbids in a name";
            return false;
        }
    }
    return true;
}

bool dos_component_ok(const std::string& cp437) {
    for (unsigned char c : cp437)
        if (forbidden_in_name(c)) return false;
    return true;
}

char32_t cp437_glyph(unsigned char code) {
    if (code < 32) return LOW_GLYPHS[code];
    if (code == 127) return 0x2302;
    if (code < 128) return code;
    return HIGH[code - 0x80];
}

}  // namespace pcemu
