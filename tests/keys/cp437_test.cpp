// The code page module's UTF-8 decoder, on which the key decoder, the DOS
// names and the escaping of outside text all rest, and its code lookup.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

// What one character at the start of the bytes decodes to: the bytes it
// takes, whether they have the form of a character, whether that is valid
// UTF-8, and the code point.
TEST(Utf8Char, LengthFormAndValidity) {
    const struct {
        const char* bytes;
        size_t length;
        bool formed, valid;
        char32_t cp;
    } cases[] = {
        {"A", 1, true, true, 'A'},
        {"\xC3\xA9x", 2, true, true, 0xE9},
        {"\xEF\xBF\xBF", 3, true, true, 0xFFFF},
        {"\xF0\x9F\x98\x80", 4, true, true, 0x1F600},
        // cut short: more bytes may complete it
        {"\xC3", 0, false, false, 0},
        {"\xE2\x94", 0, false, false, 0},
        {"\xF0\x9F\x98", 0, false, false, 0},
        // broken off: the bytes before the one that cannot continue it
        {"\xC3\x41", 1, false, false, 0},
        {"\xE2\x94\x1B", 2, false, false, 0},
        // no lead byte
        {"\x80", 1, false, false, 0},
        {"\xC0\x81", 1, false, false, 0},
        {"\xC1\xBF", 1, false, false, 0},
        {"\xF5\x80\x80\x80", 1, false, false, 0},
        {"\xFF", 1, false, false, 0},
        // well formed, but not UTF-8: longer than needed, a surrogate, past U+10FFFF
        {"\xE0\x81\x81", 3, true, false, 'A'},
        {"\xE0\x83\xA9", 3, true, false, 0xE9},
        {"\xF0\x80\x80\xC1", 3, false, false, 0},
        {"\xED\xA0\x80", 3, true, false, 0xD800},
        {"\xF4\x90\x80\x80", 4, true, false, 0x110000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        pcemu::Utf8Char u = pcemu::utf8_char(c.bytes);
        EXPECT_EQ(u.length, c.length);
        EXPECT_EQ(u.formed, c.formed);
        EXPECT_EQ(u.valid, c.valid);
        if (c.formed) {
            EXPECT_EQ(static_cast<uint32_t>(u.cp), static_cast<uint32_t>(c.cp));
        }
    }
}

// Every code's character finds its code again, through UTF-8 and back; the
// screen's glyphs for the control codes are no characters of the code page.
TEST(Cp437Code, EveryCodeRoundTrips) {
    for (int code = 1; code < 256; ++code) {
        SCOPED_TRACE(code);
        std::string one(1, static_cast<char>(code));
        std::string utf8 = pcemu::cp437_to_utf8(one), back;
        ASSERT_TRUE(pcemu::utf8_to_cp437(utf8, back));
        EXPECT_EQ(back, one);
        pcemu::Utf8Char u = pcemu::utf8_char(utf8);
        EXPECT_EQ(u.length, utf8.size());
        EXPECT_EQ(pcemu::cp437_code(u.cp), code);
        if (code < 32) {
            EXPECT_FALSE(pcemu::cp437_code(pcemu::cp437_glyph(static_cast<unsigned char>(code))));
        }
    }
    EXPECT_FALSE(pcemu::cp437_code(0));
    EXPECT_FALSE(pcemu::cp437_code(0x20AC));   // the euro sign: not in the code page
}
