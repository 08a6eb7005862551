// Code page 437: the PC's character set, as DOS names and as screen glyphs.
#pragma once

#include <string>

namespace pcemu {

// UTF-8 host name to code page 437; false when a character has no code page
// 437 form or the bytes are not UTF-8 (such a name is not visible).
bool utf8_to_cp437(const std::string& utf8, std::string& cp437);
std::string cp437_to_utf8(const std::string& cp437);
// A host name as one DOS name component: true with its code page 437 form,
// or false with the reason in words (it is not code page 437, or it holds a
// character DOS forbids in a name: \ / : * ? " < > |, codes 0-31 and 127).
// Such a name is not visible: never returned by a search, never matched.
// The code page 437 form is set whenever there is one, forbidden
// characters and all.
bool dos_name(const std::string& host, std::string& cp437, std::string* why = nullptr);
// Whether a code page 437 component holds no character DOS forbids in a name.
bool dos_component_ok(const std::string& cp437);
// The Unicode code point of a code page 437 code, as a screen shows it
// (glyphs for 1-31 and 127; 0 for 0).
char32_t cp437_glyph(unsigned char code);
// Append the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace pcemu
