// Attributes in colour and under the monochrome mapping, the text mode and
// window, the attribute repaint and the cursor shape.
#include <gtest/gtest.h>

#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "screen/SCCURSOR.h"
#include "screen/SCMODE.h"
#include "screen/SCRFILE1.h"
#include "screen_support.h"

using screentest::Display;
using screentest::Machine;

namespace {

// Each row gives a background and foreground pair with the byte expected in colour, bg * 16 + fg,
// so 4 and 15 give 79. The last column is the single result shared by BlackWhite and Mono: 112, 2
// or 10. Background 7 gives 112 with either foreground tried, while on background 0 the foreground
// decides: 0 and 1 give 112, 2 stays 2, 8 gives 10.
TEST(Setattribute, ColourValuesAndMappedValues) {
    const struct {
        int16_t bg, fg;
        uint8_t colour, mapped;
    } cases[] = {
        {1, 15, 31, 10}, {1, 7, 23, 2}, {7, 1, 113, 112}, {7, 4, 116, 112}, {0, 1, 1, 112},
        {0, 0, 0, 112},  {0, 2, 2, 2},  {0, 8, 8, 10},    {4, 15, 79, 10},
    };
    for (Display d : {Display::Colour, Display::BlackWhite, Display::Mono}) {
        Machine m(d);
        for (const auto& c : cases) {
            SETATTRIBUTE(0, c.bg, c.fg);
            EXPECT_EQ(ATTR, d == Display::Colour ? c.colour : c.mapped)
                << screentest::display_name(d) << " bg " << c.bg << " fg " << c.fg;
        }
    }
}

// TEXTATTR takes the whole attribute byte, and the result is read back from the console state
// instead of ATTR. The value 0x9F has its top bit set: colour must keep it, the mapping must drop
// it and give 10.
TEST(Textattr, ColourValuesAndMappedValues) {
    const struct {
        int16_t value;
        uint8_t mapped;
    } cases[] = {{113, 112}, {116, 112}, {79, 10}, {7, 2}, {112, 112}, {2, 2}, {10, 10}, {0x9F, 10}};
    for (Display d : {Display::Colour, Display::BlackWhite, Display::Mono}) {
        Machine m(d);
        for (const auto& c : cases) {
            TEXTATTR(c.value);
            EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? c.value : c.mapped)
                << screentest::display_name(d) << " " << c.value;
        }
    }
}

// The mapping must be idempotent, since an attribute that has been mapped can be passed in again.
// All 256 byte values are tried, and each must land on one of the three mapped attributes.
TEST(Textattr, MappingTwiceLeavesTheAttribute) {
    Machine m(Display::BlackWhite);
    for (int t = 0; t < 256; ++t) {
        TEXTATTR(static_cast<int16_t>(t));
        uint8_t once = con_read_state().attribute;
        TEXTATTR(once);
        ASSERT_EQ(con_read_state().attribute, once) << t;
        ASSERT_TRUE(once == 112 || once == 2 || once == 10) << t;
    }
}

TEST(Setwindow, ModeFollowsTheMonochromeDisplayOnly) {
    const struct {
        Display d;
        int mode;
    } cases[] = {{Display::Colour, 3}, {Display::BlackWhite, 3}, {Display::Mono, 7}};
    for (const auto& c : cases) {
        // BlackWhite runs on the colour adapter and differs only in USEBW, which is why its
        // expected mode is 3 and not 7.
        pcemu::HeadlessPC pc(c.d == Display::Mono ? pcemu::Adapter::Monochrome
                                                   : pcemu::Adapter::Colour);
        PROGINIT();
        ONMONO = ISMONO();
        EXPECT_EQ(ONMONO, c.d == Display::Mono ? 1 : 0);
        USEBW = c.d == Display::BlackWhite;
        // Attribute and cursor are set before SETWINDOW because it must record them in INIT_INFO
        // as they stood on entry.
        con_set_attr(0x1E);
        con_place_cursor(5, 6);
        SETWINDOW();
        EXPECT_EQ(INIT_INFO.attribute, 0x1E);
        EXPECT_EQ(INIT_INFO.curx, 5);
        EXPECT_EQ(INIT_INFO.cury, 6);
        EXPECT_EQ(con_read_state().currmode, c.mode);
        EXPECT_EQ(pc.screen().win_right, 80);
        EXPECT_EQ(pc.screen().win_bottom, 25);
    }
}

TEST(Resetattr, RepaintsOnlyUnderTheMapping) {
    for (Display d : {Display::Colour, Display::BlackWhite, Display::Mono}) {
        SCOPED_TRACE(screentest::display_name(d));
        Machine m(d);
        con_set_attr(0x4F);
        con_place_cursor(1, 1);
        con_write_string("Hello");
        con_place_cursor(70, 20);
        con_write_string("Z");
        // Parked away from both texts, so the checks at the end show that the repaint leaves the
        // cursor where it was.
        con_place_cursor(12, 13);
        RESETATTR(7);
        bool mapped = d != Display::Colour;
        EXPECT_EQ(m.pc->text(1, 1, 5), "Hello");
        EXPECT_EQ(m.pc->ch(70, 20), 'Z');
        EXPECT_EQ(m.pc->attr(1, 1), mapped ? 7 : 0x4F);
        EXPECT_EQ(m.pc->attr(70, 20), mapped ? 7 : 0x4F);
        // No text was written to this corner, so 7 is expected with or without a repaint.
        EXPECT_EQ(m.pc->attr(80, 25), 7);
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col)
                if (mapped) {
                    ASSERT_EQ(m.pc->attr(col, row), 7);
                }
        EXPECT_EQ(m.pc->cursor_col(), 12);
        EXPECT_EQ(m.pc->cursor_row(), 13);
    }
}

// Hiding adds 48 to the start line and keeps the end line: 12 becomes 60, 6 becomes 54.
TEST(Cursorshape, OnOffAndUnscaledLines) {
    const struct {
        pcemu::Adapter adapter;
        int on_start, on_end, off_start, off_end;
    } cases[] = {{pcemu::Adapter::Monochrome, 12, 13, 60, 13}, {pcemu::Adapter::Colour, 6, 7, 54, 7}};
    for (const auto& c : cases) {
        pcemu::HeadlessPC pc(c.adapter);
        PROGINIT();
        CURSOROFF();
        EXPECT_TRUE(pc.cursor_hidden());
        EXPECT_EQ(pc.screen().shape_start, c.off_start);
        EXPECT_EQ(pc.screen().shape_end, c.off_end);
        CURSORON();
        EXPECT_FALSE(pc.cursor_hidden());
        EXPECT_EQ(pc.screen().shape_start, c.on_start);
        EXPECT_EQ(pc.screen().shape_end, c.on_end);
        // The same lines, 5 and 7, must arrive unchanged on both adapters, whatever their normal
        // cursor shape.
        EXPECT_EQ(SCCURSOR(0, 5, 7), 0);
        EXPECT_EQ(pc.screen().shape_start, 5);
        EXPECT_EQ(pc.screen().shape_end, 7);
        EXPECT_EQ(SCCURSOR(3, 5, 7), 3);
        // The first argument lands in bits 4 and 5 of the start line: 3 * 16 + 5 = 0x35.
        EXPECT_EQ(pc.screen().shape_start, 0x35);
    }
}

TEST(Scmode, ReportsModeAndAdapter) {
    for (auto a : {pcemu::Adapter::Monochrome, pcemu::Adapter::Colour}) {
        pcemu::HeadlessPC pc(a);
        // Starting at -1, which no check accepts, proves that SCMODE stores all three results.
        int16_t mode = -1, cols = -1, page = -1;
        bool mono = a == pcemu::Adapter::Monochrome;
        EXPECT_EQ(SCMODE(&mode, &cols, &page), mono ? 0 : 1);
        EXPECT_EQ(mode, mono ? 7 : 3);
        EXPECT_EQ(cols, 80);
        EXPECT_EQ(page, 0);
    }
}

}  // namespace
