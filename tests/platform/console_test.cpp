// The emulated PC's console, video BIOS, speaker ports and clock, seen on
// the headless front end.
#include <gtest/gtest.h>

#include <string>

#include "platform/frontends/headless.h"
#include "platform/pc.h"

namespace {

// From column 79 the string "abc" puts a and b in the last two cells of row 1 and c at the start
// of row 2. That c serves again below as the marker for the scroll.
TEST(Console, WritesWrapAndTheLastRowScrolls) {
    pcemu::HeadlessPC pc;
    con_set_attr(0x1E);
    con_place_cursor(79, 1);
    con_write_string("abc");
    EXPECT_EQ(pc.text(79, 1, 2), "ab");
    EXPECT_EQ(pc.ch(1, 2), 'c');
    EXPECT_EQ(pc.attr(1, 2), 0x1E);
    EXPECT_EQ(pc.cursor_col(), 2);
    EXPECT_EQ(pc.cursor_row(), 2);

    con_place_cursor(1, 25);
    con_write_string("bottom");
    con_place_cursor(80, 25);
    // Scrolling happens as soon as the last cell is written, not at the next character, so '!' is
    // already in row 24 when it is checked.
    con_put_char('!');   // the last cell: the window scrolls up one line
    EXPECT_EQ(pc.text(1, 24, 6), "bottom");
    EXPECT_EQ(pc.ch(80, 24), '!');
    EXPECT_EQ(pc.row_text(25), std::string(80, ' '));
    EXPECT_EQ(pc.ch(1, 1), 'c');   // row 2 moved up to row 1
    EXPECT_EQ(pc.cursor_col(), 1);
    EXPECT_EQ(pc.cursor_row(), 25);
}

TEST(Console, ClearingAndPlacing) {
    pcemu::HeadlessPC pc;
    con_set_attr(0x71);
    con_clear_screen();
    EXPECT_EQ(pc.cursor_col(), 1);
    EXPECT_EQ(pc.cursor_row(), 1);
    // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(pc.attr(c, r), 0x71) << c << "," << r;

    con_place_cursor(1, 5);
    con_write_string("keep this part");
    con_place_cursor(6, 5);
    con_set_attr(0x4F);
    // Clears from the cursor's own cell to column 80 with the current attribute and leaves the
    // cursor there. Columns 1 to 5 keep both their text and the older 0x71.
    con_clear_eol();
    EXPECT_EQ(pc.row_text(5), "keep " + std::string(75, ' '));
    EXPECT_EQ(pc.attr(5, 5), 0x71);
    EXPECT_EQ(pc.attr(6, 5), 0x4F);
    EXPECT_EQ(pc.attr(80, 5), 0x4F);
    EXPECT_EQ(pc.cursor_col(), 6);
    EXPECT_EQ(con_cursor_col(), 6);
    EXPECT_EQ(con_cursor_row(), 5);

    // Each position is just one step outside the 80 by 25 screen. The call is ignored as a whole:
    // the cursor stays at 6, 5 and is not moved to the nearest edge.
    for (auto [c, r] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
        con_place_cursor(c, r);
        EXPECT_EQ(pc.cursor_col(), 6);
        EXPECT_EQ(pc.cursor_row(), 5);
    }
}

TEST(Console, TextState) {
    pcemu::HeadlessPC pc(pcemu::Adapter::Monochrome);
    con_set_attr(0x70);
    con_place_cursor(12, 7);
    TEXTSTATE s = con_read_state();
    EXPECT_EQ(s.winleft, 1);
    EXPECT_EQ(s.wintop, 1);
    EXPECT_EQ(s.winright, 80);
    EXPECT_EQ(s.winbottom, 25);
    EXPECT_EQ(s.attribute, 0x70);
    EXPECT_EQ(s.normattr, 7);
    EXPECT_EQ(s.currmode, 7);
    EXPECT_EQ(s.screenheight, 25);
    EXPECT_EQ(s.screenwidth, 80);
    EXPECT_EQ(s.curx, 12);
    EXPECT_EQ(s.cury, 7);
    // A mode set through the console must also be reported by the BIOS call, so the two interfaces
    // have to agree on one mode.
    con_set_mode(3);
    EXPECT_EQ(con_read_state().currmode, 3);
    EXPECT_EQ(bios_video_mode().mode, 3);
    EXPECT_EQ(bios_video_mode().columns, 80);
}

TEST(Bios, CellsAndCursor) {
    pcemu::HeadlessPC pc;
    // BIOS positions are 0-based with the row first, while the screen readers are 1-based with the
    // column first.
    bios_set_cursor(0, 9, 29);   // row 10, column 30
    // Starting at -1, which is no valid position, shows whether the call really fills in both
    // values.
    int row = -1, col = -1;
    bios_get_cursor(0, row, col);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(col, 29);
    bios_write_cell(0, 'X', 0x74, 1);
    EXPECT_EQ(pc.ch(30, 10), 'X');
    EXPECT_EQ(pc.attr(30, 10), 0x74);
    EXPECT_EQ(pc.cursor_col(), 30);   // the cursor stays
    uint8_t ch = 0, attr = 0;
    bios_read_cell(0, ch, attr);
    EXPECT_EQ(ch, 'X');
    EXPECT_EQ(attr, 0x74);
    bios_write_char(0, 'Y', 3);   // characters only
    // Three copies are written from the cursor on. The first keeps attribute 0x74 from the earlier
    // write and the second keeps the initial 7, as this call leaves attributes alone.
    EXPECT_EQ(pc.text(30, 10, 4), "YYY ");
    EXPECT_EQ(pc.attr(30, 10), 0x74);
    EXPECT_EQ(pc.attr(31, 10), 7);
    bios_set_cursor(0, 25, 0);   // off the screen: ignored
    EXPECT_EQ(pc.cursor_row(), 10);
}

TEST(Bios, CursorShapeAndAdapter) {
    pcemu::HeadlessPC colour;
    EXPECT_FALSE(colour.cursor_hidden());
    // Bits 4 and 5 of the equipment word give the initial video mode: 0x20 is 80-column colour,
    // 0x30 monochrome.
    EXPECT_EQ(bios_equipment() & 0x30, 0x20);
    // Bit 0x20 in the start line turns the cursor off; a start line without it, as in the next
    // call, shows it again.
    bios_cursor_shape(0x30, 0);
    EXPECT_TRUE(colour.cursor_hidden());
    bios_cursor_shape(6, 7);
    EXPECT_FALSE(colour.cursor_hidden());
    EXPECT_EQ(colour.screen().shape_start, 6);
    EXPECT_EQ(colour.screen().shape_end, 7);
}

TEST(Bios, MonochromeAdapter) {
    pcemu::HeadlessPC mono(pcemu::Adapter::Monochrome);
    EXPECT_EQ(bios_equipment() & 0x30, 0x30);
    EXPECT_EQ(bios_video_mode().mode, 7);
}

TEST(Speaker, ToneThroughTheTimerPorts) {
    pcemu::HeadlessPC pc;
    // 0xB6 selects timer channel 2, low byte then high byte, square wave, so the divisor must
    // follow in that order: 1330 is sent as 0x32, then 0x05. The timer's 1193182 Hz divided by
    // 1330 gives about 897.1 Hz.
    outp(0x43, 0xB6);
    outp(0x42, 1330 & 0xFF);
    outp(0x42, 1330 >> 8);
    uint8_t gate = inp(0x61);
    // Bits 0 and 1 connect the timer to the speaker. The old value is kept so that the other bits
    // survive and the tone can be ended by writing it back.
    outp(0x61, gate | 3);
    int h, m, s, hs;
    // Each read moves the headless clock on by one hundredth, so five reads give the tone its
    // length of 5.
    for (int i = 0; i < 5; ++i) dos_time_of_day(h, m, s, hs);
    outp(0x61, gate);
    ASSERT_EQ(pc.tones.size(), 1u);
    EXPECT_NEAR(pc.tones[0].hz, 897.1, 0.1);
    EXPECT_EQ(pc.tones[0].hundredths, 5);
    outp(0x61, gate);   // already silent: no new tone
    EXPECT_EQ(pc.tones.size(), 1u);
}

TEST(Clock, TimeOfDayFromTheVirtualClock) {
    pcemu::HeadlessPC pc;
    // The time is set in hundredths of a second since midnight: 13:02:03.45 is 4692345.
    pc.set_time(((13 * 60 + 2) * 60 + 3) * 100 + 45);
    int h, m, s, hs;
    dos_time_of_day(h, m, s, hs);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(hs, 45);
    dos_time_of_day(h, m, s, hs);   // the headless clock moves on each read
    EXPECT_EQ(hs, 46);
    // One hundredth before midnight, 24 * 360000 - 1. The read returns 23:59:59.99 and then
    // advances, so the following read has to wrap to zero.
    pc.set_time(8639999);
    dos_time_of_day(h, m, s, hs);
    EXPECT_EQ(h * 1000000 + m * 10000 + s * 100 + hs, 23595999);
    dos_time_of_day(h, m, s, hs);
    EXPECT_EQ(h + m + s + hs, 0);   // midnight
}

}  // namespace
