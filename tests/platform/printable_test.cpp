#include <gtest/gtest.h>

#include "platform/run/printable.h"

namespace {

TEST(Printable, ControlBytesAreEscapedAndTextKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"xterm-256color", "xterm-256color"},
        {"F:\\NE T", "F:\\NE T"},
        {"\x1b]0;owned\x07", "\\e]0;owned\\x07"},
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                 // UTF-8 kept
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},           // C1 CSI
        {"bad\xff\xc3", "bad\\xff\\xc3"},              // not UTF-8, cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xe2\x94\x80", "\xe2\x94\x80"},              // box drawing
    };
    for (const auto& c : cases) EXPECT_EQ(pcemu::printable(c.in), c.out) << c.out;
}

}  // namespace
