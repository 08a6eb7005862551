// Code page 437, the PC's character set, as text: its codes to Unicode and
// back, the glyph a screen shows for each code (and a narrow stand-in for a
// terminal that has no Unicode), and the one UTF-8 decoder of the platform.
//
// Everything here is pure: no terminal, no file system, no locale.  The key
// decoder is built on it alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pcemu {

// ------------------------------------------------------------------ UTF-8

// One UTF-8 character at the start of a text.
struct Utf8Char {
    // Bytes taken: the character's; for a byte that starts no character, 1;
    // for a character broken off by a byte that cannot continue it, the
    // bytes before that byte.  0 when the text ends inside the character.
    size_t length = 0;
    // A lead byte and its continuation bytes, complete: cp holds what they
    // spell, even in a longer form than needed.
    bool formed = false;
    // Formed, in its shortest form, and a Unicode scalar value (no
    // surrogate, nothing past U+10FFFF).
    bool valid = false;
    char32_t cp = 0;
};
// The text must not be empty.
Utf8Char utf8_char(std::string_view text);

// Append the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// ------------------------------------------------------ codes and Unicode

// The code of a Unicode character: 1-127 for ASCII, 128-255 for the PC's
// accented letters, box drawing and symbols; nothing for any other.
std::optional<uint8_t> cp437_code(char32_t cp);

// UTF-8 text to code page 437; false when a character has no code page 437
// form or the bytes are not UTF-8.
bool utf8_to_cp437(const std::string& utf8, std::string& cp437);
std::string cp437_to_utf8(const std::string& cp437);

// ----------------------------------------------------------------- glyphs

// The Unicode code point of a code as a screen shows it (the character
// ROM's glyphs for 1-31 and 127; 0 for 0).
char32_t cp437_glyph(unsigned char code);
// Each code's glyph in UTF-8 (a blank for 0, which a screen shows as one):
// its bytes, the rest of the four zero, and how many they are.
struct GlyphUtf8 {
    char bytes[4];
    uint8_t size;
    std::string_view view() const { return {bytes, size}; }
};
const std::array<GlyphUtf8, 256>& cp437_glyphs_utf8();

// A stand-in for a code on a terminal that is not in a UTF-8 locale: an
// ASCII character and, for lines, shades, arrows and a few symbols, the
// letter of the terminal's line-drawing set (0: none).
struct NarrowGlyph {
    char ascii;
    char acs;
};
NarrowGlyph narrow_glyph(unsigned char code);

}  // namespace pcemu
