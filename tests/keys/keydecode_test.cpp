// Terminal input bytes to PC keyboard BIOS keys.  Built with the key
// decoder's own library and nothing else: no curses, no DOS view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/keytest.h"

using pcemu::KeyDecoder;
using namespace keytest;

TEST(KeyDecode, CommonVariants) {
    const struct {
        const char* bytes;
        KeyEvent key;
    } cases[] = {
        // xterm SS3 and CSI forms, with modifiers
        {"\x1bOP", F(1)}, {"\x1bOQ", F(2)}, {"\x1bOR", F(3)}, {"\x1bOS", F(4)},
        {"\x1b[P", F(1)}, {"\x1b[1;5P", EXT(94)}, {"\x1b[1;2Q", EXT(85)}, {"\x1b[1;3R", EXT(106)},
        {"\x1bO2S", EXT(87)}, {"\x1b[15;3~", EXT(108)}, {"\x1b[21;5~", EXT(103)},
        // vt220 and rxvt function keys
        {"\x1b[11~", F(1)}, {"\x1b[12~", F(2)}, {"\x1b[13~", F(3)}, {"\x1b[14~", F(4)},
        {"\x1b[15~", F(5)}, {"\x1b[17~", F(6)}, {"\x1b[18~", F(7)}, {"\x1b[19~", F(8)},
        {"\x1b[20~", F(9)}, {"\x1b[21~", F(10)},
        // Linux console
        {"\x1b[[A", F(1)}, {"\x1b[[B", F(2)}, {"\x1b[[C", F(3)}, {"\x1b[[D", F(4)}, {"\x1b[[E", F(5)},
        // cursor keys, normal and application mode, modified
        {"\x1b[A", UP}, {"\x1b[B", DOWN}, {"\x1b[C", RIGHT}, {"\x1b[D", LEFT},
        {"\x1bOA", UP}, {"\x1bOB", DOWN}, {"\x1bOC", RIGHT}, {"\x1bOD", LEFT},
        {"\x1b[1;2A", UP}, {"\x1b[1;5D", EXT(0x73)}, {"\x1b[1;5C", EXT(0x74)},
        {"\x1b[H", HOME}, {"\x1b[F", END}, {"\x1bOH", HOME}, {"\x1bOF", END},
        {"\x1b[1;5H", EXT(0x77)}, {"\x1b[1;5F", EXT(0x75)},
        // the "~" forms
        {"\x1b[1~", HOME}, {"\x1b[2~", INS}, {"\x1b[3~", DEL}, {"\x1b[4~", END},
        {"\x1b[5~", PGUP}, {"\x1b[6~", PGDN}, {"\x1b[7~", HOME}, {"\x1b[8~", END},
        {"\x1b[5;5~", EXT(0x84)}, {"\x1b[6;5~", EXT(0x76)}, {"\x1b[3;2~", DEL},
        // rxvt's modified keys
        {"\x1b[2$", INS}, {"\x1b[5^", EXT(0x84)}, {"\x1bOd", EXT(0x73)}, {"\x1b[a", UP},
        // back tab, the keypad in application mode
        {"\x1b[Z", EXT(0x0F)}, {"\x1bOM", ENTER}, {"\x1bOq", KeyEvent{'1', 0x4F}},
        // keys reported with their modifiers (CSI u, modifyOtherKeys)
        {"\x1b[127;5u", CTRL_BACKSPACE}, {"\x1b[27;5;127~", CTRL_BACKSPACE}, {"\x1b[13u", ENTER},
        {"\x1b[97;5u", KeyEvent{1, 0x1E}},
        // Alt with a letter or digit
        {"\x1bx", EXT(0x2D)}, {"\x1b" "1", EXT(0x78)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escaped(c.bytes));
        EXPECT_EQ(decode(c.bytes), show(c.key));
    }
}

// Keys the BIOS read-key service does not report are dropped, not turned
// into something else.
TEST(KeyDecode, KeysWithoutAPcCodeAreDropped) {
    for (const char* bytes : {"\x1b[1;5A", "\x1b[1;3D", "\x1b[23~", "\x1b[24~", "\x1b[1;5B", "\x1b[E",
                              "\x1bOE", "\x1b\x7f"}) {
        SCOPED_TRACE(escaped(bytes));
        EXPECT_EQ(decode(bytes), "(none)");
    }
}

TEST(KeyDecode, SingleBytes) {
    const struct {
        std::string bytes;
        KeyEvent key;
    } cases[] = {
        {"a", {'a', 0x1E}}, {"A", {'A', 0x1E}}, {"1", {'1', 0x02}}, {" ", {' ', 0x39}},
        {"~", {'~', 0x29}}, {"\\", {'\\', 0x2B}}, {"\r", ENTER}, {"\t", TAB},
        {"\x7f", BACKSPACE}, {"\x08", CTRL_BACKSPACE}, {"\x01", {1, 0x1E}}, {"\x03", {3, 0x2E}},
        {"\x1a", {26, 0x2C}}, {std::string(1, '\0'), {0, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escaped(c.bytes));
        EXPECT_EQ(decode(c.bytes), show(c.key));
    }
    // An erase character of ^H turns the two round.
    KeyConfig h;
    h.erase = 8;
    EXPECT_EQ(decode("\x08", h), show(BACKSPACE));
    EXPECT_EQ(decode("\x7f", h), show(CTRL_BACKSPACE));
}

TEST(KeyDecode, EscAloneOnlyAfterTheWait) {
    KeyDecoder d{KeyConfig{}};
    d.feed("\x1b");
    EXPECT_FALSE(d.has_key());
    EXPECT_TRUE(d.waiting());
    d.wait_over();
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(show(d.take()), show(ESC));
    EXPECT_FALSE(d.waiting());

    // A sequence that comes in pieces is still one key.
    d.feed("\x1b[1");
    d.feed(";5");
    EXPECT_FALSE(d.has_key());
    d.feed("D");
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(show(d.take()), show(EXT(0x73)));

    // Esc pressed twice, and Esc before a control key.
    EXPECT_EQ(decode("\x1b\x1b"), show({ESC, ESC}));
    EXPECT_EQ(decode("\x1b\r"), show({ESC, ENTER}));
    EXPECT_EQ(decode("\x1b\x1b[B"), show({ESC, DOWN}));
}

// Whatever escape sequence the terminal sends that is no key goes whole:
// never an Esc followed by stray characters.
TEST(KeyDecode, UnknownSequencesAreSwallowedWhole) {
    for (const char* bytes : {
             "\x1b[200~",                       // bracketed paste
             "\x1b[?1;2c",                      // device attributes answer
             "\x1b[<0;10;5M",                   // mouse report
             "\x1b[12;40R",                     // cursor position report
             "\x1b]11;rgb:0000/0000/0000\x07",  // colour answer, BEL-terminated
             "\x1b]0;title\x1b\\",              // ESC \-terminated
             "\x1bP1$r0m\x1b\\",                // DCS answer
             "\x1b[99z", "\x1bO9z",
         }) {
        SCOPED_TRACE(escaped(bytes));
        EXPECT_EQ(decode(std::string(bytes) + "q"), show(KeyEvent{'q', 0x10}));
    }
    // An unfinished sequence is dropped when the wait is over.
    KeyDecoder d{KeyConfig{}};
    d.feed("\x1b[1;");
    d.wait_over();
    EXPECT_FALSE(d.has_key());
    d.feed("A");
    EXPECT_EQ(show(d.take()), show(KeyEvent{'A', 0x1E}));
    // A sequence broken off by a control byte ends there; the byte is a key.
    EXPECT_EQ(decode("\x1b[12\r"), show(ENTER));
    // Endless noise does not pile up.
    KeyDecoder noise{KeyConfig{}};
    noise.feed("\x1b]" + std::string(10000, 'x'));
    noise.feed("\x07z");
    EXPECT_EQ(show(noise.take()), show(KeyEvent{'z', 0x2C}));
    // One that never ends is over with the wait: what is typed next counts.
    noise.feed("\x1b]" + std::string(10000, 'x'));
    EXPECT_TRUE(noise.waiting());
    noise.wait_over();
    noise.feed("abc");
    std::vector<KeyEvent> typed;
    while (noise.has_key()) typed.push_back(noise.take());
    EXPECT_EQ(show(typed), show({KeyEvent{'a', 0x1E}, KeyEvent{'b', 0x30}, KeyEvent{'c', 0x2E}}));
}

TEST(KeyDecode, CharactersBeyondAscii) {
    EXPECT_EQ(decode("\xc3\xa9"), show(KeyEvent{130, 0}));       // é
    EXPECT_EQ(decode("\xc3\x9c"), show(KeyEvent{154, 0}));       // Ü
    EXPECT_EQ(decode("\xe2\x96\x91"), show(KeyEvent{176, 0}));   // ░
    EXPECT_EQ(decode("\xc2\xa0"), show(KeyEvent{255, 0}));       // no-break space
    EXPECT_EQ(decode("\xe2\x82\xac" "a"), show(KeyEvent{'a', 0x1E}));   // € has no code: nothing
    EXPECT_EQ(decode("\xff\xc3" "a"), show(KeyEvent{'a', 0x1E}));       // broken UTF-8: nothing
    EXPECT_EQ(decode("\xe2\x98\xba"), "(none)");   // ☺ is code 1, which is Ctrl+A, not typed so

    KeyDecoder d{KeyConfig{}};
    d.feed("\xc3");
    EXPECT_TRUE(d.waiting());
    d.feed("\xa4");
    EXPECT_EQ(show(d.take()), show(KeyEvent{132, 0}));   // ä in two reads

    KeyConfig latin1;
    latin1.utf8 = false;
    EXPECT_EQ(decode("\xe9", latin1), show(KeyEvent{130, 0}));
    EXPECT_EQ(decode("\xa4", latin1), "(none)");   // ¤ has no code
}
