// Key values, the error message removed by the next key, the cell services
// at the console cursor, and the tone.
#include <gtest/gtest.h>

#include <cmath>

#include "dialog/NEWCOM.h"
#include "screen/ISMONO.h"
#include "screen/SCREAD.h"
#include "screen/SCRFILE1.h"
#include "screen/SCWRITE.h"
#include "screen/UTINKEY.h"
#include "screen_support.h"

using screentest::Machine;
namespace keys = pcemu::keys;

namespace {

// Extended keys come back negative and the others as their character code, so 0xE9 stays positive.
// UTINKEY splits the same information: it returns 0 with 60 in code for F2, and 1 with the
// character for an ordinary key.
TEST(Keys, ValuesOfTheKeysTheProgramTests) {
    const struct {
        pcemu::Key key;
        int16_t value;
    } cases[] = {
        {keys::ESC, 27},    {keys::F2, -60},   {keys::F3, -61},  {keys::DOWN, -80},
        {keys::UP, -72},    {keys::LEFT, -75}, {keys::RIGHT, -77}, {keys::CTRL_BACKSPACE, 127},
        {keys::CTRL_BREAK, 0}, {keys::ENTER, 13}, {keys::BACKSPACE, 8}, {keys::chr('a'), 97},
        {keys::chr(0xE9), 0xE9},
    };
    Machine m;
    for (const auto& c : cases) {
        // Queued twice, as each of the two readers takes one key.
        m.pc->push_keys({c.key, c.key});
        EXPECT_EQ(KEYBOARD(), c.value);
        EXPECT_EQ(KEYBOARD2(), c.value);
    }
    int16_t code = 0;
    m.pc->push_keys({keys::F2, keys::chr('q')});
    EXPECT_EQ(UTINKEY(&code), 0);
    EXPECT_EQ(code, 60);
    EXPECT_EQ(UTINKEY(&code), 1);
    EXPECT_EQ(code, 'q');
}

TEST(Keys, KeyboardShowsTheCursorOnlyWhileWaiting) {
    Machine m;
    CURSOROFF();
    // Starts as true so that the check fails if the action is not run at all. The second half
    // relies on it being false by then for the same reason.
    bool hidden_while_waiting = true;
    m.pc->push_keys({keys::act([&] { hidden_while_waiting = m.pc->cursor_hidden(); }), keys::ENTER});
    KEYBOARD();
    EXPECT_FALSE(hidden_while_waiting);
    EXPECT_TRUE(m.pc->cursor_hidden());

    m.pc->push_keys({keys::act([&] { hidden_while_waiting = m.pc->cursor_hidden(); }), keys::ENTER});
    KEYBOARD2();
    EXPECT_TRUE(hidden_while_waiting);
    // KEYBOARD2 leaves the cursor as it finds it: hidden stays hidden above, and shown stays shown
    // here.
    CURSORON();
    m.pc->push_keys({keys::ENTER});
    KEYBOARD2();
    EXPECT_FALSE(m.pc->cursor_hidden());
}

// Runs once with each reader. The key that removes the message is not swallowed: F2 still arrives
// as -60.
TEST(Keys, ErrorMessageGoesWithTheNextKeyWhichIsStillReturned) {
    for (int second : {0, 1}) {
        Machine m;
        CONTROLMSG(1);
        SHOWERRMSG("Invalid entry ");
        ASSERT_EQ(MSGONSCRN, 1);
        std::string during;
        // The action reads the screen while the reader waits, before F2 is taken. The 14
        // characters stand in columns 66 to 79.
        m.pc->push_keys({keys::act([&] { during = m.pc->text(66, 25, 14); }), keys::F2});
        EXPECT_EQ(second ? KEYBOARD2() : KEYBOARD(), -60);
        EXPECT_EQ(during, "Invalid entry ");
        EXPECT_EQ(MSGONSCRN, 0);
        EXPECT_EQ(m.pc->text(1, 25, 19), " Press Esc to exit ");
        for (int col = 38; col <= 80; ++col) {
            EXPECT_EQ(m.pc->ch(col, 25), ' ') << col;
            EXPECT_EQ(m.pc->attr(col, 25), 113) << col;
        }
    }
}

// SCREAD splits the attribute into its two halves: 113 = 7 * 16 + 1 gives foreground 1 and
// background 7. SCWRITE changes the cell without moving the cursor.
TEST(Cells, ReadAndWriteUnderTheConsoleCursor) {
    Machine m;
    TEXTATTR(113);
    CURSOR(1, 25);
    con_clear_eol();
    CURSOR(20, 25);
    int16_t fg = -1, bg = -1;
    EXPECT_EQ(SCREAD(&fg, &bg), 32);
    EXPECT_EQ(fg, 1);
    EXPECT_EQ(bg, 7);
    EXPECT_EQ(SCWRITE('A', 1), 0);
    EXPECT_EQ(m.pc->ch(20, 25), 'A');
    EXPECT_EQ(m.pc->attr(20, 25), 113);
    EXPECT_EQ(m.pc->cursor_col(), 20);
    EXPECT_EQ(m.pc->cursor_row(), 25);
    EXPECT_EQ(SCREAD(&fg, &bg), 'A');

    con_set_attr(0xF4);
    CURSOR(3, 3);
    con_put_char(0xDB);
    // SCREAD looks under the cursor, so the cursor is put back on the cell after the write. 0xF4
    // then shows that the background has all four bits, 15 and not 7.
    CURSOR(3, 3);
    EXPECT_EQ(SCREAD(&fg, &bg), 0xDB);
    EXPECT_EQ(fg, 4);
    EXPECT_EQ(bg, 15);
}

// The length of a tone measured on the day's clock.
int64_t tone_length(const pcemu::Tone& t) { return (t.hundredths % 8640000 + 8640000) % 8640000; }

// A tone started at 8639995 ends after the clock has gone back to 0, so the wait for its end must
// allow for the wrap.
TEST(Tone, BeepHighAtNoonAndAcrossMidnight) {
    for (int64_t start : {int64_t{12 * 360000}, int64_t{8639995}, int64_t{8639999}}) {
        SCOPED_TRACE(start);
        Machine m;
        m.pc->set_time(start);
        // The value of port 0x61 must be the same after the beep, or the speaker would be left
        // switched on.
        uint8_t gate = inp(0x61);
        BEEPHIGH();
        ASSERT_EQ(m.pc->tones.size(), 1u);
        // The timer's input clock divided by a count of 1330, about 897 Hz.
        EXPECT_NEAR(m.pc->tones[0].hz, 1193182.0 / 1330, 0.01);
        EXPECT_GE(tone_length(m.pc->tones[0]), 10);
        EXPECT_LE(tone_length(m.pc->tones[0]), 12);
        EXPECT_EQ(inp(0x61), gate);
    }
}

// 13:05:07.42 is 47107 * 100 + 42 = 4710742.
TEST(Clock, HundredthsSinceMidnight) {
    Machine m;
    m.pc->set_time(((13 * 3600 + 5 * 60 + 7) * 100) + 42);
    EXPECT_EQ(CLOCKTICKS(), ((13 * 3600 + 5 * 60 + 7) * 100) + 42);
    m.pc->set_time(8639999);
    EXPECT_EQ(CLOCKTICKS(), 8639999);
    // The clock has moved on since the last read, and after 8639999 it starts again at 0.
    EXPECT_EQ(CLOCKTICKS(), 0);
}

}  // namespace
