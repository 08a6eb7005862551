// Row 25: control prompts and their waits, error messages, the yes/no
// confirmation, and the console messages of the exits.
#include <gtest/gtest.h>

#include <string>

#include "../screen/screen_support.h"
#include "dialog/APYESNO2.h"
#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/UTINKEY.h"

using screentest::Display;
using screentest::Machine;
namespace keys = pcemu::keys;

namespace {

// PROGNAME ends up pointing into the array, so the array is static and stays valid after this
// function returns. The cancel tests call it first because the cancel line prints the program's
// name.
void set_name() {
    static char name[] = "TarnsetR";
    PROGNAME = name;
}

// Row 25 from column col holds text and then blanks, all in attribute a.
void expect_row25(const pcemu::HeadlessPC& pc, const std::string& text, uint8_t a, int col = 1) {
    EXPECT_EQ(pc.text(col, 25, static_cast<int>(text.size())), text);
    // Cells left of col are not looked at. A 19-character text at column 1 must fill columns 1 to
    // 19, with blanks from 20 to 80, so anything left over from an earlier message further right
    // fails here.
    for (int c = col; c <= 80; ++c) {
        if (c >= col + static_cast<int>(text.size())) {
            EXPECT_EQ(pc.ch(c, 25), ' ') << c;
        }
        EXPECT_EQ(pc.attr(c, 25), a) << c;
    }
}

TEST(Controlmsg, ShowsThePromptAndKeepsTheCursor) {
    const struct {
        int16_t type;
        const char* text;
        int16_t escok;
    } cases[] = {
        {1, " Press Esc to exit ", 1},
        {2, " Press Enter to continue, Esc to exit ", 1},
        {3, " Press Enter to continue ", 0},
        {5, " Press any key to continue, Esc to exit ", 1},
    };
    for (Display d : {Display::Colour, Display::Mono}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.type);
            // Each case gets a fresh Machine because ESCOK is only ever set: type 3 expects 0
            // although type 2 just before it left 1.
            Machine m(d);
            // This 19-character error sits in columns 61 to 79. The prompt must wipe it from the
            // row, yet MSGONSCRN stays 1, as the flag is not the prompt's to clear.
            SHOWERRMSG("Some earlier error ");
            con_place_cursor(33, 4);
            CONTROLMSG(c.type);
            expect_row25(*m.pc, c.text, d == Display::Colour ? 113 : 112);
            EXPECT_EQ(ESCOK, c.escok);
            EXPECT_EQ(MSGONSCRN, 1);
            EXPECT_EQ(m.pc->cursor_col(), 33);
            EXPECT_EQ(m.pc->cursor_row(), 4);
        }
    }
    Machine m;
    CONTROLMSG(1);
    CONTROLMSG(3);
    EXPECT_EQ(ESCOK, 1);   // never cleared once set
}

// A text of n characters starts at column 80 - n: 24 characters take columns 56 to 79, and the
// longest one here, 42, starts at column 38. Column 80 stays blank in the prompt's attribute, and
// a prompt further left survives.
TEST(Showerrmsg, RightAlignedEndingInColumn79) {
    for (Display d : {Display::Colour, Display::BlackWhite}) {
        for (int n : {1, 24, 42}) {
            SCOPED_TRACE(n);
            Machine m(d);
            CONTROLMSG(1);
            con_set_attr(0x1E);
            con_place_cursor(9, 8);
            std::string text(static_cast<size_t>(n), 'e');
            // The first character differs from the rest, so a text shifted by one column cannot
            // pass as the right one.
            text[0] = 'S';
            EXPECT_EQ(SHOWERRMSG(text.c_str()), 0);
            EXPECT_EQ(m.pc->text(80 - n, 25, n), text);
            EXPECT_EQ(m.pc->attr(80 - n, 25), d == Display::Colour ? 116 : 112);
            EXPECT_EQ(m.pc->attr(79, 25), d == Display::Colour ? 116 : 112);
            EXPECT_EQ(m.pc->ch(80, 25), ' ');
            EXPECT_EQ(m.pc->attr(80, 25), d == Display::Colour ? 113 : 112);
            EXPECT_EQ(m.pc->ch(79 - n, 25), ' ');
            EXPECT_EQ(m.pc->text(1, 25, 19), " Press Esc to exit ");
            EXPECT_EQ(MSGONSCRN, 1);
            EXPECT_EQ(m.pc->cursor_col(), 9);
            EXPECT_EQ(m.pc->cursor_row(), 8);
            // The message is drawn in its own attribute and the caller's is put back. On the
            // black-and-white display the 0x1E set above reads back as 10.
            EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? 0x1E : 10);
        }
    }
}

// A text too long to be right-aligned starts at column 1 and is cut after 79 characters. Row 24 is
// checked as well, because writing past the last cell of row 25 could scroll the screen and move
// it.
TEST(Showerrmsg, OverlongTextStaysOnTheRow) {
    Machine m;
    con_place_cursor(1, 24);
    con_write_string("row 24");
    std::string text(100, 'x');
    text[0] = 'A';
    // Index 78 lands in column 79, the last one a message may use; the 21 characters after it must
    // be dropped.
    text[78] = 'Z';
    SHOWERRMSG(text.c_str());
    EXPECT_EQ(m.pc->ch(1, 25), 'A');
    EXPECT_EQ(m.pc->ch(79, 25), 'Z');
    EXPECT_EQ(m.pc->ch(80, 25), ' ');
    EXPECT_EQ(m.pc->text(1, 24, 6), "row 24");
}

TEST(Clrerrmsg, BlanksFromTheColumnAndKeepsCursorAndAttribute) {
    Machine m;
    CONTROLMSG(5);
    SHOWERRMSG("Directory name is not valid ");
    con_set_attr(0x1E);
    con_place_cursor(40, 3);
    // The prompt is 40 characters long, so blanking from column 38 cuts its last three and leaves
    // it ending in "ex". Column 37 is the last cell kept.
    CLRERRMSG(38);
    EXPECT_EQ(m.pc->text(1, 25, 37), std::string(" Press any key to continue, Esc to ex"));
    for (int c = 38; c <= 80; ++c) {
        EXPECT_EQ(m.pc->ch(c, 25), ' ') << c;
        EXPECT_EQ(m.pc->attr(c, 25), 113) << c;
    }
    EXPECT_EQ(MSGONSCRN, 0);
    EXPECT_EQ(m.pc->cursor_col(), 40);
    EXPECT_EQ(m.pc->cursor_row(), 3);
    EXPECT_EQ(con_read_state().attribute, 0x1E);
}

TEST(Showerrmsg, PromptOverMessageKeepsFlagSoNextKeyBlanksFromColumn38) {
    Machine m;
    CONTROLMSG(1);
    SHOWERRMSG("Bad ");
    // The new prompt overwrites "Bad " in columns 76 to 79 but leaves MSGONSCRN at 1. KEYBOARD2
    // goes by the flag and not by what is on the row, so the next key blanks from column 38 and
    // takes the end of the prompt with it.
    CONTROLMSG(5);
    EXPECT_EQ(MSGONSCRN, 1);
    EXPECT_EQ(m.pc->text(1, 25, 40), " Press any key to continue, Esc to exit ");
    m.pc->push_keys({keys::chr('k')});
    EXPECT_EQ(KEYBOARD2(), 'k');
    EXPECT_EQ(m.pc->text(1, 25, 40), " Press any key to continue, Esc to ex   ");
    EXPECT_EQ(MSGONSCRN, 0);
}

struct ConfirmCase {
    const char* name;
    std::vector<pcemu::Key> keys;
    int16_t answer;
};

TEST(Confirm, LastPrintableKeyCountsOnlyYesOrNoAnswers) {
    // Checks made while the question waits for its next key.
    auto cell_is = [](Machine& m, char c) {
        // The check runs later, when the program asks for a key, so c is captured by value; a
        // reference to it would dangle once cell_is returns. The Machine outlives the key list, so
        // a reference to it will do.
        return keys::act([&m, c] {
            EXPECT_EQ(m.pc->ch(29, 25), static_cast<uint8_t>(c));
            EXPECT_EQ(m.pc->text(1, 25, 28), "Do you wish to exit ? [Y/N] ");
            EXPECT_EQ(m.pc->cursor_col(), 29);
            EXPECT_EQ(m.pc->cursor_row(), 25);
            EXPECT_FALSE(m.pc->cursor_hidden());
        });
    };
    for (Display d : {Display::Colour, Display::Mono}) {
        Machine m(d);
        // The table is built inside the display loop because its checks refer to this loop's
        // Machine. In the last case Enter on the blank, on 5 and on Q does not end the question.
        // Esc, blank, F2, Ctrl-Backspace and E9h leave the Q standing, and only n, shown as N,
        // lets Enter return 0.
        const ConfirmCase cases[] = {
            {"n y Enter", {keys::chr('n'), keys::chr('y'), cell_is(m, 'Y'), keys::ENTER}, 1},
            {"Y Enter", {keys::chr('Y'), keys::ENTER}, 1},
            {"y n Enter", {keys::chr('y'), keys::chr('n'), keys::ENTER}, 0},
            {"ignored answers",
             {cell_is(m, ' '), keys::ENTER, keys::chr('5'), keys::ENTER, cell_is(m, '5'),
              keys::chr('q'), keys::ENTER, cell_is(m, 'Q'), keys::ESC, keys::ENTER, keys::chr(' '),
              keys::F2, keys::CTRL_BACKSPACE, keys::chr(0xE9), cell_is(m, 'Q'), keys::chr('n'),
              cell_is(m, 'N'), keys::ENTER},
             0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            CONTROLMSG(1);
            con_place_cursor(12, 7);
            int before = m.pc->keys_read;
            m.pc->push_keys(c.keys);
            EXPECT_EQ(CONFIRMESCAPE(), c.answer);
            // An empty queue shows that no earlier Enter ended the question too soon.
            EXPECT_EQ(m.pc->keys_left(), 0u);
            EXPECT_GT(m.pc->keys_read, before);
            EXPECT_EQ(m.pc->cursor_col(), 12);
            EXPECT_EQ(m.pc->cursor_row(), 7);
            EXPECT_TRUE(m.pc->tones.empty());
            // The question replaced the prompt, in the prompt's attribute.
            EXPECT_EQ(m.pc->text(1, 25, 28), "Do you wish to exit ? [Y/N] ");
            EXPECT_EQ(m.pc->attr(1, 25), d == Display::Colour ? 113 : 112);
            EXPECT_EQ(m.pc->attr(80, 25), d == Display::Colour ? 113 : 112);
        }
    }
}

// "Save" plus "? [Y/N]" fills columns 1 to 11, column 12 stays blank and the answer goes into
// column 13, all on the row passed as the second argument.
TEST(Apyesno2, AnswerCellFollowsTheQuestion) {
    Machine m;
    m.pc->push_keys({keys::act([&] {
                         EXPECT_EQ(m.pc->text(1, 10, 11), "Save? [Y/N]");
                         EXPECT_EQ(m.pc->cursor_col(), 13);
                         EXPECT_EQ(m.pc->cursor_row(), 10);
                     }),
                     keys::chr('y'), keys::ENTER});
    EXPECT_EQ(APYESNO2("Save", 10), 1);
    EXPECT_EQ(m.pc->ch(13, 10), 'Y');
    // CHKRESP gives 1 for Y, 0 for N and -1 for anything else. It does not fold case, so a typed y
    // has to be made a capital before it gets here.
    EXPECT_EQ(CHKRESP('Y'), 1);
    EXPECT_EQ(CHKRESP('N'), 0);
    EXPECT_EQ(CHKRESP('y'), -1);
    EXPECT_EQ(CHKRESP(' '), -1);
}

TEST(Controlline, WaitModeFourNoShowsPromptTwoThenAnyKeyEnds) {
    Machine m;
    CONTROLMSG(5);
    // Esc opens the question instead of ending the wait, and No returns to waiting with prompt 2
    // on the row. The x typed then is what KEYSTROKE holds.
    m.pc->push_keys({keys::ESC, keys::chr('n'), keys::ENTER, keys::act([&] {
                         expect_row25(*m.pc, " Press Enter to continue, Esc to exit ", 113);
                     }),
                     keys::chr('x')});
    EXPECT_EQ(CONTROLLINE(4), 1);
    EXPECT_EQ(KEYSTROKE, 'x');
    EXPECT_EQ(ESCOK, 1);
    EXPECT_TRUE(m.pc->tones.empty());

    // An extended key ends the wait too. KEYSTROKE holds its scan code negated, so F2, scan code
    // 60, arrives as -60.
    m.pc->push_keys({keys::F2});
    EXPECT_EQ(CONTROLLINE(4), 1);
    EXPECT_EQ(KEYSTROKE, -60);
}

TEST(Controlline, WaitModeFourYesCancels) {
    Machine m;
    set_name();
    CONTROLMSG(5);
    m.pc->push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    // The program's exit arrives as a ProcessExit exception, which leaves the screen in place to
    // be read afterwards. A plain return from CONTROLLINE is the failure.
    try {
        CONTROLLINE(4);
        ADD_FAILURE() << "returned";
    } catch (const pcemu::ProcessExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(m.pc->text(1, 3, 20), "  TarnsetR canceled ");
}

TEST(Controlline, WaitModeOneIgnoresAllButEscSilently) {
    Machine m;
    set_name();
    CONTROLMSG(1);
    // The prompt has to be sampled while the wait is still running, since the exit changes the
    // screen.
    bool still_prompt = false;
    m.pc->push_keys({keys::chr('a'), keys::ENTER, keys::F2, keys::chr(' '), keys::CTRL_BREAK,
                     keys::act([&] {
                         still_prompt = m.pc->text(1, 25, 19) == " Press Esc to exit ";
                     }),
                     keys::ESC});
    try {
        CONTROLLINE(1);
        ADD_FAILURE() << "returned";
    } catch (const pcemu::ProcessExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_TRUE(still_prompt);
    // Of the seven entries pushed, the check is not a key and is not counted, which leaves six
    // keys read.
    EXPECT_EQ(m.pc->keys_read, 6);
    EXPECT_TRUE(m.pc->tones.empty());
    // No question was asked: row 2 is blank, row 3 names the program.
    EXPECT_EQ(m.pc->text(1, 2, 3), "   ");
    EXPECT_EQ(m.pc->text(2, 3, 19), " TarnsetR canceled ");
}

TEST(Exitmessages, ClearScreenLineAndMessage) {
    for (Display d : {Display::Colour, Display::BlackWhite}) {
        Machine m(d);
        con_set_attr(0x1E);
        con_place_cursor(1, 1);
        // Rows 1 to 24 are filled so that CLRSCREEN has something to remove. It must blank with
        // attribute 7, or 2 in black and white, and still hand back the caller's attribute.
        for (int i = 0; i < 24; ++i) con_write_string("################################################################################");
        con_place_cursor(30, 10);
        CLRSCREEN();
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                ASSERT_EQ(m.pc->ch(col, row), ' ');
                ASSERT_EQ(m.pc->attr(col, row), d == Display::Colour ? 7 : 2);
            }
        EXPECT_EQ(m.pc->cursor_col(), 1);
        EXPECT_EQ(m.pc->cursor_row(), 1);
        EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? 0x1E : 10);

        con_place_cursor(1, 3);
        con_write_string("junk junk junk");
        CURSORON();
        // PUTMSG takes column, then row. It blanks the whole row in the plain attribute before
        // writing, hides the cursor that was switched on just above, and, unlike SHOWERRMSG,
        // leaves its own attribute set.
        PUTMSG("Hello ", 2, 3);
        EXPECT_EQ(m.pc->ch(1, 3), ' ');
        EXPECT_EQ(m.pc->attr(1, 3), d == Display::Colour ? 7 : 2);
        EXPECT_EQ(m.pc->text(2, 3, 6), "Hello ");
        EXPECT_EQ(m.pc->attr(2, 3), d == Display::Colour ? 79 : 10);
        EXPECT_EQ(m.pc->attr(7, 3), d == Display::Colour ? 79 : 10);
        EXPECT_EQ(m.pc->text(8, 3, 8), "        ");
        EXPECT_EQ(m.pc->attr(8, 3), d == Display::Colour ? 7 : 2);
        EXPECT_TRUE(m.pc->cursor_hidden());
        EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? 79 : 10);

        // CLEARLINE moves the cursor to column 1 of the row it blanks and does not touch the
        // attribute PUTMSG left.
        CLEARLINE(3);
        EXPECT_EQ(m.pc->text(1, 3, 8), "        ");
        EXPECT_EQ(m.pc->cursor_col(), 1);
        EXPECT_EQ(m.pc->cursor_row(), 3);
        EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? 79 : 10);
    }
}

}  // namespace
