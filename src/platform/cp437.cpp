// Code page 437: the PC's character set, as text on the DOS side and as
// glyphs on the screen, and the UTF-8 that carries it on Linux.
//
// Text maps one to one: codes 1-127 are ASCII, codes 128-255 the accented
// letters, box drawing and symbols of the PC's character ROM.  A Unicode
// character outside that set has no code.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace pcemu {
namespace {

// Converts between code page 437 bytes and Unicode in two separate ways: as text, where codes
// below 128 are plain ASCII, and as screen glyphs, where codes 1-31 and 127 become pictures. Both
// ways share this table for codes 128-255, indexed by code minus 0x80, so 0xCD reads entry 77,
// U+2550. Text coming in passes through the UTF-8 decoder and then a reverse map built from the
// same table, so its order fixes both directions. The tables derived from it are built on first
// use and stay constant afterwards.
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

}  // namespace

// The number of bytes follows from the size of the code point; the value itself is not checked, so
// a surrogate would be encoded like any other. U+00C7 gives C3 87, and U+2550 gives E2 95 90.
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

// Reads text[0] at once, hence the rule that the text is not empty. The lead byte fixes how many
// bytes must follow and supplies the top bits; each continuation byte then adds six more. For E2
// 95 90, cp goes 2, 0x95, 0x2550.
Utf8Char utf8_char(std::string_view text) {
    Utf8Char out;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        out.length = 1;
        out.formed = out.valid = true;
        out.cp = lead;
        return out;
    }
    size_t n;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. That is why
    // the validity test below needs no case for two bytes.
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
        out.length = 1;   // not a lead byte
        return out;
    }
    for (size_t i = 1; i < n; ++i) {
        // A caller that advances by length must handle this 0 itself, or it would never move on.
        if (i >= text.size()) return out;   // cut short: length 0
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            // The offending byte is not counted, so it can be read next as a start of its own: E2
            // 95 41 gives length 2 and leaves the 41.
            out.length = i;
            return out;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    out.length = n;
    out.formed = true;
    out.cp = cp;
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    out.valid = !((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF));
    return out;
}

// U+0000 has no code here, and neither do the pictures drawn for codes 1-31: U+263A yields nothing
// although code 1 is shown as it.
std::optional<uint8_t> cp437_code(char32_t cp) {
    if (cp >= 1 && cp <= 0x7F) return static_cast<uint8_t>(cp);
    // Every name the search meets and every character typed is looked up.
    static const std::unordered_map<char32_t, uint8_t> high = [] {
        std::unordered_map<char32_t, uint8_t> t;
        for (int i = 0; i < 128; ++i) t.emplace(HIGH[i], static_cast<uint8_t>(0x80 + i));
        return t;
    }();
    auto it = high.find(cp);
    if (it == high.end()) return std::nullopt;
    return it->second;
}

// The result is built apart and moved over only at the end, so on failure the caller's cp437
// string is unchanged. An empty text succeeds and gives an empty result.
bool utf8_to_cp437(const std::string& utf8, std::string& cp437) {
    // ASCII (NUL aside) is the same bytes in code page 437: most names.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            // A NUL fails this test, goes to the slow path and is refused there by cp437_code.
            return u >= 1 && u <= 0x7F;
        })) {
        cp437 = utf8;
        return true;
    }
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        Utf8Char c = utf8_char(std::string_view(utf8).substr(i));
        if (!c.valid) return false;
        std::optional<uint8_t> code = cp437_code(c.cp);
        if (!code) return false;
        out.push_back(static_cast<char>(*code));
        // A valid character has a length of at least 1, so the loop always advances.
        i += c.length;
    }
    cp437 = std::move(out);
    return true;
}

// Control codes and 127 pass through as the same bytes, not as their pictures; use cp437_glyph for
// what a screen shows. A NUL also passes, though utf8_to_cp437 would not take it back.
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

char32_t cp437_glyph(unsigned char code) {
    if (code < 32) return LOW_GLYPHS[code];
    if (code == 127) return 0x2302;
    if (code < 128) return code;
    return HIGH[code - 0x80];
}

const std::array<GlyphUtf8, 256>& cp437_glyphs_utf8() {
    static const std::array<GlyphUtf8, 256> table = [] {
        std::array<GlyphUtf8, 256> t{};
        for (int c = 0; c < 256; ++c) {
            std::string s;
            append_utf8(s, c == 0 ? U' ' : cp437_glyph(static_cast<unsigned char>(c)));
            // The copy adds no terminator, so readers must go by size. Every glyph lies below
            // U+10000 and takes at most three bytes, which fits the four available.
            s.copy(t[c].bytes, sizeof t[c].bytes);
            t[c].size = static_cast<uint8_t>(s.size());
        }
        return t;
    }();
    return table;
}

NarrowGlyph narrow_glyph(unsigned char code) {
    // The escaped question marks keep two in a row from starting a trigraph, which could silently
    // change the string and shift the entries after it.
    static const char low[] = "?\?\?\?\?\?\?\?\?o?\?\?\?\?*><|!?\?-|^v><+-^v";   // 0-31
    static const char high[] =                                       // 128-255
        "CueaaaaceeeiiiAA"
        "EaAooouuyOUcLYPf"
        "aiounNao?--?\?!<>"
        "###|++++++|+++++"
        "++++-++++++++=++"
        "+++++++++++#####"
        "aBGpSsutFOOd8fen"
        "=+><||/~o..vn2# ";
    static const std::array<char, 256> acs = [] {
        std::array<char, 256> t{};
        const struct {
            uint8_t code;
            char acs;
        } map[] = {
            {4, '`'}, {7, '~'}, {16, '+'}, {17, ','}, {24, '-'}, {25, '.'}, {26, '+'}, {27, ','},
            {28, 'm'}, {30, '-'}, {31, '.'}, {156, '}'}, {176, 'h'}, {177, 'a'}, {178, 'a'},
            {179, 'x'}, {180, 'u'}, {181, 'u'}, {182, 'u'}, {183, 'k'}, {184, 'k'}, {185, 'u'},
            {186, 'x'}, {187, 'k'}, {188, 'j'}, {189, 'j'}, {190, 'j'}, {191, 'k'}, {192, 'm'},
            {193, 'v'}, {194, 'w'}, {195, 't'}, {196, 'q'}, {197, 'n'}, {198, 't'}, {199, 't'},
            {200, 'm'}, {201, 'l'}, {202, 'v'}, {203, 'w'}, {204, 't'}, {205, 'q'}, {206, 'n'},
            {207, 'v'}, {208, 'v'}, {209, 'w'}, {210, 'w'}, {211, 'm'}, {212, 'm'}, {213, 'l'},
            {214, 'l'}, {215, 'n'}, {216, 'n'}, {217, 'j'}, {218, 'l'}, {219, '0'}, {220, '0'},
            {221, '0'}, {222, '0'}, {223, '0'}, {227, '{'}, {241, 'g'}, {242, 'z'}, {243, 'y'},
            {248, 'f'}, {249, '~'}, {250, '~'}, {254, '0'},
        };
        // Codes not listed keep the 0 from the initialiser, which means no line-drawing letter.
        for (const auto& m : map) t[m.code] = m.acs;
        return t;
    }();
    // Each string must hold one character per code plus its NUL: 32 + 1 and 128 + 1. A character
    // lost or added while editing stops the build.
    static_assert(sizeof low == 33 && sizeof high == 129);
    if (code == 0) return {' ', 0};
    if (code < 32) return {low[code], acs[code]};
    if (code < 127) return {static_cast<char>(code), 0};
    if (code == 127) return {'?', 0};
    // Code 205, the double horizontal line, reads high[77] and gives '=' with the line-drawing
    // letter 'q'.
    return {high[code - 128], acs[code]};
}

}  // namespace pcemu
