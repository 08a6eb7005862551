// The one escaping rule for everything the program writes about names and
// texts from outside: on standard error, in the text report, in the journal
// listing, and in the JSON document.  Host text (a file name, a terminal
// type, an option's value) goes through printable(); the PC's own text in
// code page 437 through dos_text().  Nothing that reaches a
// terminal can move the cursor, set a window title, ring the bell, reverse
// the text's direction or hide a character, and two different names never
// give the same text.
#pragma once

#include <string>
#include <string_view>

namespace pcemu {

// A character that is never written as itself: the C0 controls, DEL, the C1
// controls (U+0080-U+009F), the format characters (bidi embeddings,
// overrides and isolates, zero-width characters, the soft hyphen, the byte
// order mark, tags, ...) and the line and paragraph separators.
bool hidden_character(char32_t cp);

// Text for a terminal or a log: every character as itself except
//   \                      as \\   (so no name reads as an escape)
//   ESC, TAB, LF, CR       as \e, \t, \n, \r
//   other C0 controls, DEL as \xNN (two lowercase hex digits: \x07, \x7f)
//   other hidden characters, C1 controls included, as \u{NNNN} (uppercase
//                          hex, at least four digits: \u{0085}, \u{202E})
//   a byte that is not part of a UTF-8 character as \xNN (\xff)
// \xNN thus always stands for one byte and \u{...} for one character.
std::string printable(const std::string& text);
// Whether printable(text) is the text itself (printable ASCII, no backslash).
bool printable_as_is(std::string_view text);

// Text of the PC, code page 437 (what its screen shows, a DOS path, a
// header's directory text), as the PC's screen shows it: every byte as its
// glyph, the control codes 1-31 and 127 included (0x1B as U+2190), NUL as a
// blank.  The glyphs stand one-to-one for the bytes and none is a hidden
// character, so this text needs no escape: a backslash is itself, the DOS
// path separator.
std::string dos_text(const std::string& cp437);

// Whether the text is UTF-8 throughout (shortest forms, no surrogates).
bool valid_utf8(const std::string& text);

// A JSON string literal, with its quotes: valid UTF-8 in which the quote,
// the backslash and every hidden character are escaped (\n, \t, \r, the
// others \u00NN or \uNNNN, a pair of surrogates above U+FFFF), and a byte
// that is not UTF-8 as U+FFFD.  Only UTF-8 text is kept exactly; for a
// host name, json_name gives the bytes beside it.
std::string json_string(const std::string& text);

// The JSON members for a host name under key: "key": TEXT, and when the
// name is not UTF-8, also "key_bytes": "HEX" (its bytes, lowercase hex), so
// two different names never give the same document.
std::string json_name(const std::string& key, const std::string& name);

}  // namespace pcemu
