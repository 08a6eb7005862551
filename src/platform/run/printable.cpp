// Text from outside made safe to echo on a terminal (see printable.h).
#include "platform/run/printable.h"

#include <cstdio>

#include "platform/cp437.h"

namespace pcemu {
namespace {

void hex(std::string& out, unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    out += buf;
}

// Length of the UTF-8 character at text[i], or 0 when it is not one.
size_t utf8_length(const std::string& text, size_t i) {
    Utf8Char c = utf8_char(std::string_view(text).substr(i));
    return c.valid ? c.length : 0;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        if (n == 0) {
            hex(out, b);
            ++i;
        } else if (n == 1) {
            if (b == 0x1B) out += "\\e";
            else if (b < 0x20 || b == 0x7F) hex(out, b);
            else out += static_cast<char>(b);
            ++i;
        } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            hex(out, b);   // U+0080..U+009F: the C1 controls
            hex(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace pcemu
