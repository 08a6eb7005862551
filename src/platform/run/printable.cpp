// Text from outside made safe and unambiguous to show (see printable.h).
#include "platform/run/printable.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/cp437.h"

namespace pcemu {
namespace {

// Both ends are inclusive, so a single character has first equal to last.
struct Range {
    char32_t first, last;
};

// The format characters (general category Cf) and the two separators.
constexpr Range FORMAT[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Calls piece(cp, bytes) for each UTF-8 character of text, and
// piece(NOT_UTF8, byte) for each byte that is not part of one.
constexpr char32_t NOT_UTF8 = 0xFFFFFFFF;

// Pieces come in text order and leave no gap, so a caller can rebuild the text from them. A bad
// byte advances by one only, and decoding starts afresh at the next: "a", 0xFF, "b" gives three
// calls. NOT_UTF8 lies above U+10FFFF, so no real character can be mistaken for it.
template <class Fn>
void each_character(const std::string& text, Fn piece) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Char u = utf8_char(std::string_view(text).substr(i));
        if (u.valid) {
            piece(u.cp, std::string_view(text).substr(i, u.length));
            i += u.length;
        } else {
            piece(NOT_UTF8, std::string_view(text).substr(i, 1));
            ++i;
        }
    }
}

void append_format(std::string& out, const char* format, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

}  // namespace

// NOT_UTF8 falls in no range and gives false, so callers must test for it first or the raw byte
// would be copied out.
bool hidden_character(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    for (const Range& r : FORMAT)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

std::string dos_text(const std::string& cp437) {
    std::string out;
    out.reserve(cp437.size());
    const auto& glyphs = cp437_glyphs_utf8();
    // The index must be unsigned: where char is signed, bytes from 0x80 up would index before the
    // table.
    for (unsigned char c : cp437) out += glyphs[c].view();
    return out;
}

bool valid_utf8(const std::string& text) {
    bool valid = true;
    each_character(text, [&](char32_t cp, std::string_view) { valid = valid && cp != NOT_UTF8; });
    return valid;
}

// Printable ASCII other than the backslash stands for itself: most paths
// are copied whole.
bool printable_as_is(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed or not: as negatives the first test,
    // otherwise the second. Empty text passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

std::string printable(const std::string& text) {
    if (printable_as_is(text)) return text;
    std::string out;
    out.reserve(text.size());
    each_character(text, [&](char32_t cp, std::string_view bytes) {
        // Without the cast a signed 0xff would widen to ffffffff.
        if (cp == NOT_UTF8) append_format(out, "\\x%02x", static_cast<unsigned char>(bytes[0]));
        else if (cp == '\\') out += "\\\\";
        else if (cp == 0x1B) out += "\\e";
        else if (cp == '\t') out += "\\t";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp < 0x20 || cp == 0x7F) append_format(out, "\\x%02x", static_cast<unsigned>(cp));
        else if (hidden_character(cp)) append_format(out, "\\u{%04X}", static_cast<unsigned>(cp));
        else out += bytes;
    });
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    each_character(text, [&](char32_t cp, std::string_view bytes) {
        if (cp == NOT_UTF8) out += "\xEF\xBF\xBD";   // U+FFFD
        else if (cp == '"') out += "\\\"";
        else if (cp == '\\') out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\t') out += "\\t";
        else if (cp == '\r') out += "\\r";
        else if (!hidden_character(cp)) out += bytes;
        else if (cp < 0x10000) append_format(out, "\\u%04x", static_cast<unsigned>(cp));
        else {
            const unsigned v = static_cast<unsigned>(cp) - 0x10000;
            append_format(out, "\\u%04x", 0xD800 + (v >> 10));
            append_format(out, "\\u%04x", 0xDC00 + (v & 0x3FF));
        }
    });
    return out + "\"";
}

// Returns bare members without braces or a trailing comma. The name bytes 61 ff under "path" add
// "path_bytes": "61ff".
std::string json_name(const std::string& key, const std::string& name) {
    std::string out = json_string(key) + ": " + json_string(name);
    if (valid_utf8(name)) return out;
    out += ", " + json_string(key + "_bytes") + ": \"";
    for (unsigned char b : name) append_format(out, "%02x", b);
    return out + "\"";
}

}  // namespace pcemu
