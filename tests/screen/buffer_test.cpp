// The cell buffer: positioning, writing, boxes, fills, text and the copy to
// the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/TARNSET.h"
#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/SCRFILE2.h"
#include "screen_support.h"

using screentest::bufattr;
using screentest::bufch;
using screentest::Display;
using screentest::Machine;

namespace {

// One row of the table below: the arguments given to CURSOR and what must follow in the buffer and
// on the console.
struct CursorCase {
    int col, row;
    int pos;            // cell selected in the buffer
    bool console_moves; // the position lies in the window
};

// The index is (row - 1) * 80 + (col - 1), wrapped into 0..1999. (40, 50) gives 3959 and wraps to
// 1959; (-5, -5) gives -486 and wraps to 1514. The console cursor follows when both coordinates
// lie in the 80 by 25 window and otherwise stays where it was.
TEST(Cursor, SelectsCellsAndWraps) {
    const CursorCase cases[] = {
        {1, 1, 0, true},      {80, 1, 79, true},   {1, 2, 80, true},    {80, 25, 1999, true},
        {1, 26, 0, false},    {81, 1, 80, false},  {81, 25, 0, false},  {40, 50, 1959, false},
        {0, 1, 1999, false},  {1, 0, 1920, false}, {-5, -5, 1514, false},
    };
    for (const auto& c : cases) {
        Machine m;
        // Parked at a position that no case selects, so a cursor that did not move can be told
        // from one that did.
        con_place_cursor(7, 9);
        CURSOR(static_cast<int16_t>(c.col), static_cast<int16_t>(c.row));
        SCOPED_TRACE("CURSOR(" + std::to_string(c.col) + ", " + std::to_string(c.row) + ")");
        EXPECT_EQ(SCREENPOS, c.pos);
        // A cell takes two bytes, character then attribute, hence the factor of 2.
        EXPECT_EQ(BUFPTR, STARTPTR + 2 * c.pos);
        EXPECT_EQ(m.pc->cursor_col(), c.console_moves ? c.col : 7);
        EXPECT_EQ(m.pc->cursor_row(), c.console_moves ? c.row : 9);
    }
}

// With GOTOCURSE at 0, CURSOR still selects the buffer cell, here 11 * 80 + 29 = 909, but leaves
// the console cursor at (7, 9).
TEST(Cursor, LeavesConsoleCursorWhileComposing) {
    Machine m;
    con_place_cursor(7, 9);
    GOTOCURSE = 0;
    CURSOR(30, 12);
    EXPECT_EQ(SCREENPOS, 11 * 80 + 29);
    EXPECT_EQ(m.pc->cursor_col(), 7);
    EXPECT_EQ(m.pc->cursor_row(), 9);
}

// Ten characters from column 75 fill columns 75 to 80 of row 3 with A to F and columns 1 to 4 of
// row 4 with G to J.
TEST(Putchar, RunsOnAcrossRowsAndFromLastCellToFirst) {
    Machine m;
    GOTOCURSE = 0;
    CURSOR(75, 3);
    PUTSTRING("ABCDEFGHIJ", 0x1F);
    EXPECT_EQ(bufch(75, 3), 'A');
    EXPECT_EQ(bufch(80, 3), 'F');
    EXPECT_EQ(bufch(1, 4), 'G');
    EXPECT_EQ(bufch(4, 4), 'J');
    EXPECT_EQ(bufattr(4, 4), 0x1F);
    EXPECT_EQ(bufch(5, 4), 0);

    // Writing the last cell leaves SCREENPOS at 2000, one past the end. The wrap happens at the
    // next write, which lands in cell 0 and leaves the index at 1.
    CURSOR(80, 25);
    PUTCHAR('X', 7);
    EXPECT_EQ(SCREENPOS, 2000);
    PUTCHAR('Y', 9);
    EXPECT_EQ(bufch(80, 25), 'X');
    EXPECT_EQ(bufch(1, 1), 'Y');
    EXPECT_EQ(bufattr(1, 1), 9);
    EXPECT_EQ(SCREENPOS, 1);
}

// The index is reduced modulo 2000 and negative remainders are brought back up: 4005 gives 5,
// which is column 6 of row 1; -2001 gives 1999, the last cell; 32767 gives 767 = 9 * 80 + 47,
// which is column 48 of row 10.
TEST(Putchar, NeverWritesOutsideTheBuffer) {
    // Whatever index is left standing, the cell written lies in the buffer.
    const struct {
        int16_t pos;
        int col, row;
    } cases[] = {{4005, 6, 1}, {-1, 80, 25}, {-2001, 80, 25}, {32767, 48, 10}};
    for (const auto& c : cases) {
        Machine m;
        // Set directly, because CURSOR would already have wrapped the value.
        SCREENPOS = c.pos;
        PUTCHAR('Q', 5);
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(bufch(c.col, c.row), 'Q');
        EXPECT_EQ(bufattr(c.col, c.row), 5);
    }
}

// SETCH takes its colour from the global ATTR, not from an argument, so ATTR must be set before
// the call.
TEST(Setch, WritesCountCellsWithAttrAndNothingForZeroOrLess) {
    Machine m;
    GOTOCURSE = 0;
    ATTR = 0x4E;
    SETCH('*', 3, 10, 5);
    for (int c = 10; c <= 12; ++c) {
        EXPECT_EQ(bufch(c, 5), '*');
        EXPECT_EQ(bufattr(c, 5), 0x4E);
    }
    // The cells on both sides still hold the 0 of the freshly cleared buffer, which shows that the
    // run neither starts early nor goes on too long.
    EXPECT_EQ(bufch(9, 5), 0);
    EXPECT_EQ(bufch(13, 5), 0);
    SETCH('#', 0, 20, 5);
    SETCH('#', -4, 20, 5);
    EXPECT_EQ(bufch(20, 5), 0);
}

struct BoxCase {
    int16_t style;
    uint8_t tl, h, tr, bl, br, v;
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

// Checks all 2000 cells, so a stray write inside the box or around it fails as surely as a missing
// edge. The arguments of SETBOX are left, top, right, bottom and style.
TEST_P(BoxTest, DrawsOutlineOnly) {
    const BoxCase& b = GetParam();
    for (Display d : {Display::Colour, Display::Mono}) {
        SCOPED_TRACE(screentest::display_name(d));
        Machine m(d);
        GOTOCURSE = 0;
        EXPECT_EQ(SETBOX(3, 2, 78, 5, b.style), 0);
        // The attribute SETBOX itself chooses: 31 on the colour display, 10 on the monochrome one.
        const uint8_t a = d == Display::Colour ? 31 : 10;
        for (int row = 1; row <= 6; ++row)
            for (int col = 1; col <= 80; ++col) {
                uint8_t want = 0;
                if (row == 2 || row == 5) {
                    if (col == 3) want = row == 2 ? b.tl : b.bl;
                    else if (col == 78) want = row == 2 ? b.tr : b.br;
                    else if (col > 3 && col < 78) want = b.h;
                } else if ((row == 3 || row == 4) && (col == 3 || col == 78)) {
                    want = b.v;
                }
                SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
                // ASSERT rather than EXPECT, so that a misplaced box reports its first wrong cell
                // and not hundreds of them.
                ASSERT_EQ(bufch(col, row), want);
                ASSERT_EQ(bufattr(col, row), want ? a : 0);
            }
    }
}

// Style 2 has its own six characters; 0, 1 and 3 must share the other set, so the values next to 1
// act as 1 does.
INSTANTIATE_TEST_SUITE_P(Styles, BoxTest,
                         ::testing::Values(BoxCase{2, 201, 205, 187, 200, 188, 186},
                                           BoxCase{0, 218, 196, 191, 192, 217, 179},
                                           BoxCase{1, 218, 196, 191, 192, 217, 179},
                                           BoxCase{3, 218, 196, 191, 192, 217, 179}));

// The rectangle is given as left, top, right, bottom with both ends included: columns 2 to 4 of
// rows 3 to 5, nine cells.
TEST(Fills, PlainFillCoversExactlyTheRectangle) {
    Machine m;
    GOTOCURSE = 0;
    CLEARSCREENBUF();
    // SETBCKRND writes character 0, which a cleared buffer holds already. The 0xEE background
    // makes written and untouched cells differ.
    std::fill(STARTPTR, STARTPTR + 4000, 0xEE);
    SETBCKRND(2, 3, 4, 5);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            bool in = col >= 2 && col <= 4 && row >= 3 && row <= 5;
            ASSERT_EQ(bufch(col, row), in ? 0 : 0xEE) << col << "," << row;
            ASSERT_EQ(bufattr(col, row), in ? 23 : 0xEE) << col << "," << row;
        }
}

// A rectangle is empty when right < left (10 to 9) or bottom < top (6 to 5). ATTR is changed even
// then, so code that draws afterwards with ATTR gets the same colour whatever the size was.
TEST(Fills, EmptyRectanglesWriteNothingButSetAttr) {
    for (Display d : {Display::Colour, Display::BlackWhite}) {
        Machine m(d);
        GOTOCURSE = 0;
        const uint8_t plain = d == Display::Colour ? 23 : 2;
        const uint8_t shade = d == Display::Colour ? 1 : 2;
        // Reset before every call, so that a value left by the call before cannot pass for this
        // one's.
        ATTR = 0;
        SETBCKRND(10, 3, 9, 5);
        EXPECT_EQ(ATTR, plain);
        ATTR = 0;
        SETBCKRND(1, 6, 80, 5);
        EXPECT_EQ(ATTR, plain);
        ATTR = 0;
        MAINBCKRND(10, 3, 9, 5);
        EXPECT_EQ(ATTR, shade);
        ATTR = 0;
        MAINBCKRND(1, 6, 80, 5);
        EXPECT_EQ(ATTR, shade);
        for (int i = 0; i < 4000; ++i) ASSERT_EQ(STARTPTR[i], 0);
    }
}

// Colour gets character 176 with attribute 1; black-and-white and mono both get character 0 with
// attribute 2.
TEST(Fills, MainBackgroundShadedInColourPlainUnderMapping) {
    for (Display d : {Display::Colour, Display::BlackWhite, Display::Mono}) {
        SCOPED_TRACE(screentest::display_name(d));
        Machine m(d);
        GOTOCURSE = 0;
        std::fill(STARTPTR, STARTPTR + 4000, 0xEE);
        MAINBCKRND(1, 1, 80, 24);
        const uint8_t ch = d == Display::Colour ? 176 : 0;
        const uint8_t a = d == Display::Colour ? 1 : 2;
        for (int row = 1; row <= 24; ++row)
            for (int col = 1; col <= 80; ++col) {
                ASSERT_EQ(bufch(col, row), ch) << col << "," << row;
                ASSERT_EQ(bufattr(col, row), a) << col << "," << row;
            }
        // Row 25 lies below the rectangle and keeps its fill.
        for (int col = 1; col <= 80; ++col) ASSERT_EQ(bufch(col, 25), 0xEE);
    }
}

// Strings go on successive rows from the given column until an empty one ends the list. Without
// that terminator SETTEXT would read past the array, as no length is passed.
TEST(Settext, WritesRowsUntilTheEmptyString) {
    Machine m;
    GOTOCURSE = 0;
    const char* const list[] = {"AB", "CDE", "", "never"};
    SETTEXT(list, 5, 6);
    EXPECT_EQ(bufch(5, 6), 'A');
    EXPECT_EQ(bufch(6, 6), 'B');
    EXPECT_EQ(bufch(7, 6), 0);
    EXPECT_EQ(bufch(5, 7), 'C');
    EXPECT_EQ(bufch(7, 7), 'E');
    EXPECT_EQ(bufattr(7, 7), 23);
    // The row of the empty string and the one after it both stay blank, so "never" was not drawn
    // on either.
    for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(bufch(col, 8), 0);
        EXPECT_EQ(bufch(col, 9), 0);
    }
}

// ATTR is set before the list is looked at: it changes to 23 or 2 although no cell is written.
TEST(Settext, EmptyFirstStringWritesNothing) {
    for (Display d : {Display::Colour, Display::Mono}) {
        Machine m(d);
        GOTOCURSE = 0;
        const char* const list[] = {"", "X"};
        ATTR = 0;
        SETTEXT(list, 1, 1);
        EXPECT_EQ(ATTR, d == Display::Colour ? 23 : 2);
        for (int i = 0; i < 4000; ++i) ASSERT_EQ(STARTPTR[i], 0);
    }
}

// The row is filled with real spaces, not character 0, in 113 on colour and 112 in
// black-and-white. Row 24 must stay untouched.
TEST(Msgline, BlanksRowTwentyFive) {
    for (Display d : {Display::Colour, Display::BlackWhite}) {
        Machine m(d);
        GOTOCURSE = 0;
        SETMSGLINE();
        for (int col = 1; col <= 80; ++col) {
            ASSERT_EQ(bufch(col, 25), ' ');
            ASSERT_EQ(bufattr(col, 25), d == Display::Colour ? 113 : 112);
            ASSERT_EQ(bufch(col, 24), 0);
        }
    }
}

TEST(Displayscreen, CopiesTheBufferAndKeepsTheCursor) {
    Machine m;
    GOTOCURSE = 0;
    MAINBCKRND(1, 1, 80, 24);
    SETMSGLINE();
    CURSOR(10, 10);
    PUTSTRING("Hi", 0x4F);
    // Composing is over: the console cursor is placed by hand at (33, 4), and DISPLAYSCREEN must
    // leave it there.
    GOTOCURSE = 1;
    con_place_cursor(33, 4);
    DISPLAYSCREEN();
    EXPECT_EQ(m.pc->ch(1, 1), 176);
    EXPECT_EQ(m.pc->attr(80, 24), 1);
    EXPECT_EQ(m.pc->text(10, 10, 2), "Hi");
    EXPECT_EQ(m.pc->attr(11, 10), 0x4F);
    EXPECT_EQ(m.pc->attr(80, 25), 113);
    EXPECT_EQ(m.pc->cursor_col(), 33);
    EXPECT_EQ(m.pc->cursor_row(), 4);
}

// SCRNWRITE goes straight to the screen in the colour set by TEXTATTR and leaves the buffer zero.
// The cursor ends at start + count - 1: from column 10 a count of 3 ends at 12, and a count of 0
// ends at 9.
TEST(Scrnwrite, WritesOnTheScreenInConsoleAttribute) {
    const struct {
        int16_t count;
        int written;
        int cursor_col;
    } cases[] = {{0, 0, 9}, {1, 1, 10}, {3, 3, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Machine m;
        TEXTATTR(116);
        SCRNWRITE('Z', c.count, 10, 7);
        for (int col = 9; col <= 14; ++col) {
            bool in = col >= 10 && col < 10 + c.written;
            EXPECT_EQ(m.pc->ch(col, 7), in ? 'Z' : ' ') << col;
            EXPECT_EQ(m.pc->attr(col, 7), in ? 116 : 7) << col;
        }
        EXPECT_EQ(m.pc->cursor_col(), c.cursor_col);
        EXPECT_EQ(m.pc->cursor_row(), 7);
        for (int i = 0; i < 4000; ++i) ASSERT_EQ(STARTPTR[i], 0);
    }
}

TEST(Buffer, ClearedWhenObtainedAndReleasedOnce) {
    Machine m;
    // ASSERT, because the loops below read through the pointer.
    ASSERT_NE(SCREENBUF, nullptr);
    EXPECT_EQ(STARTPTR, SCREENBUF);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(STARTPTR[i], 0);
    std::fill(STARTPTR, STARTPTR + 4000, 0x55);
    CLEARSCREENBUF();
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(STARTPTR[i], 0);
    // FREEBUFFER runs here, at the end of the test and again in the destructor of Machine, so it
    // must accept a buffer that is already gone.
    FREEBUFFER();
    EXPECT_EQ(SCREENBUF, nullptr);
    // Drawing with no buffer is harmless.
    SETBCKRND(1, 1, 80, 25);
    DISPLAYSCREEN();
    FREEBUFFER();
}

}  // namespace

namespace {

// Builds the PC by hand, since Machine calls SETBUFFER in its constructor and the exit would be
// thrown from there.
TEST(Buffer, NoMemoryEndsTheProgramWithAMessage) {
    pcemu::HeadlessPC pc;
    PROGINIT();
    // Armed after PROGINIT, so that the allocation that fails is the one in SETBUFFER.
    pcemu::inject_fault(pcemu::DosCall::Alloc, 1);
    // Stays -1 if no ProcessExit is thrown, which the check for 1 then reports.
    int code = -1;
    try {
        SETBUFFER();
    } catch (const pcemu::ProcessExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(pc.err, "TarnsetR: not enough memory for the screen buffer\n");
    EXPECT_EQ(SCREENBUF, nullptr);
}

}  // namespace
