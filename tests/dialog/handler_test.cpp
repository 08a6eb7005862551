// The device-error box and its Exit or Retry answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../screen/screen_support.h"
#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

using screentest::Display;
using screentest::Machine;
namespace keys = pcemu::keys;

namespace {

// Calls the box drawing, ERRBOX, and the error handler, HANDLER, directly on a simulated machine
// and compares the screen cell by cell. Keys are queued before HANDLER is called, and keys::act
// entries among them check the screen while it waits. The handler's result tells the answer, 1 for
// retry and 2 for exit, while a device that is not a disk ends in a ProcessExit exception instead.
// The message fills columns 17 to 57 of row 12, which puts the answer at column 58.
const std::string DRIVE_A = " Drive A is not ready : E)xit or R)etry? ";

// The array is static because PROGNAME goes on pointing at it after the return. The name shows up
// in the canceled messages.
void set_name() {
    static char name[] = "TarnsetR";
    PROGNAME = name;
}

// The box screen for the 41-character message, as shown.
void expect_box(const pcemu::HeadlessPC& pc, Display d, const std::string& message) {
    const bool colour = d == Display::Colour;
    const uint8_t frame = colour ? 31 : 10, panel = colour ? 23 : 2, text = colour ? 116 : 112;
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 80; ++col) {
            SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
            // The box covers columns 14 to 65 and rows 10 to 14, and its outermost cells are the
            // frame. Row 25 is outside these loops, as it differs between callers.
            bool inbox = col >= 14 && col <= 65 && row >= 10 && row <= 14;
            bool edge = inbox && (col == 14 || col == 65 || row == 10 || row == 14);
            if (!inbox) {
                ASSERT_EQ(pc.ch(col, row), colour ? 176 : 0);
                ASSERT_EQ(pc.attr(col, row), colour ? 1 : 2);
            } else if (edge) {
                ASSERT_EQ(pc.attr(col, row), frame);
            } else if (row == 12 && col >= 17 && col <= 57) {
                // Column 17 holds message[0] and column 57 message[40], so the message must have
                // at least 41 characters.
                ASSERT_EQ(pc.ch(col, row), static_cast<uint8_t>(message[col - 17]));
                // The answer cell at column 58 matches no branch below, so it goes unchecked here
                // and the callers test it themselves where it matters.
                ASSERT_EQ(pc.attr(col, row), text);
            } else if (!(row == 12 && col == 58)) {
                ASSERT_EQ(pc.ch(col, row), 0);
                ASSERT_EQ(pc.attr(col, row), panel);
            }
        }
    // The loop compares just the attributes of the frame, so its characters are sampled here: the
    // four corners and one cell of each side.
    EXPECT_EQ(pc.ch(14, 10), 201);
    EXPECT_EQ(pc.ch(65, 10), 187);
    EXPECT_EQ(pc.ch(14, 14), 200);
    EXPECT_EQ(pc.ch(65, 14), 188);
    EXPECT_EQ(pc.ch(40, 10), 205);
    EXPECT_EQ(pc.ch(40, 14), 205);
    EXPECT_EQ(pc.ch(14, 12), 186);
    EXPECT_EQ(pc.ch(65, 11), 186);
}

TEST(Errbox, LayoutForTheDriveMessage) {
    for (Display d : {Display::Colour, Display::Mono}) {
        SCOPED_TRACE(screentest::display_name(d));
        Machine m(d);
        con_place_cursor(30, 20);
        int16_t col = 0, row = 0;
        ERRBOX(DRIVE_A.c_str(), &col, &row);
        // The position handed back is where the answer goes, right after the message: 17 + 41 =
        // 58.
        EXPECT_EQ(col, 58);
        EXPECT_EQ(row, 12);
        EXPECT_EQ(GOTOCURSE, 1);
        expect_box(*m.pc, d, DRIVE_A);
        for (int c = 1; c <= 80; ++c) {
            // ERRBOX alone leaves the bottom row blank; the prompt to press Enter is seen only
            // once HANDLER runs.
            EXPECT_EQ(m.pc->ch(c, 25), ' ');
            EXPECT_EQ(m.pc->attr(c, 25), d == Display::Colour ? 113 : 112);
        }
    }
}

TEST(Handler, ShowsBoxAndPromptThenRetries) {
    for (Display d : {Display::Colour, Display::Mono}) {
        SCOPED_TRACE(screentest::display_name(d));
        Machine m(d);
        set_name();
        bool checked = false;
        // The first entry runs before any answer is typed, so it sees the empty answer cell with
        // the cursor on it. The flag proves that it ran.
        m.pc->push_keys({keys::act([&] {
                             expect_box(*m.pc, d, DRIVE_A);
                             EXPECT_EQ(m.pc->text(1, 25, 25), " Press Enter to continue ");
                             EXPECT_EQ(m.pc->ch(26, 25), ' ');
                             EXPECT_EQ(m.pc->ch(58, 12), ' ');
                             EXPECT_EQ(m.pc->attr(58, 12), d == Display::Colour ? 116 : 112);
                             EXPECT_EQ(m.pc->cursor_col(), 58);
                             EXPECT_EQ(m.pc->cursor_row(), 12);
                             EXPECT_FALSE(m.pc->cursor_hidden());
                             checked = true;
                         }),
                         keys::chr('R'), keys::ENTER});
        EXPECT_EQ(HANDLER(2, 0x0000, nullptr), 1);
        EXPECT_TRUE(checked);
        // The box stays; the program goes on with it.
        EXPECT_EQ(m.pc->text(17, 12, 41), DRIVE_A);
        EXPECT_EQ(m.pc->ch(58, 12), 'R');
        EXPECT_EQ(GOTOCURSE, 1);
        EXPECT_EQ(KEYSTROKE, 13);
        EXPECT_EQ(con_read_state().attribute, d == Display::Colour ? 116 : 112);
        // After a retry the buffer is still there; after an exit it is null, as
        // ExitClearsScreenAndNamesTheProgram checks.
        EXPECT_NE(SCREENBUF, nullptr);
    }
}

TEST(Handler, DriveLetterFromTheLowByte) {
    const struct {
        unsigned ax;
        char drive;
    } cases[] = {{0x0001, 'B'}, {0x1A02, 'C'}, {0x0019, 'Z'}};
    // The low byte counts drives from A: 0x1A02 gives 2, so C, with the 0x1A ignored, and 0x19 is
    // 25, so Z.
    for (const auto& c : cases) {
        Machine m;
        m.pc->push_keys({keys::chr('r'), keys::ENTER});
        EXPECT_EQ(HANDLER(0, c.ax, nullptr), 1);
        EXPECT_EQ(m.pc->text(17, 12, 9), std::string(" Drive ") + c.drive + " ");
    }
}

// One dialogue with the box: the keys may hold checks between them, and result is what HANDLER
// must return at the end.
struct AnswerCase {
    const char* name;
    std::vector<pcemu::Key> keys;
    int result;
};

TEST(Handler, Answers) {
    // The cases are built before any Machine exists, so the checks hold a reference to this
    // pointer and find the current machine when they run. It must be set before HANDLER is called.
    Machine* cur = nullptr;
    auto cell_is = [&cur](char c) {
        return keys::act([&cur, c] { EXPECT_EQ(cur->pc->ch(58, 12), static_cast<uint8_t>(c)); });
    };
    // The last letter typed before Enter counts and is shown in upper case. Other letters are
    // shown too, but Enter does not accept them: x shows X, two Enters change nothing, then r and
    // Enter give 1.
    const AnswerCase cases[] = {
        {"E R Enter", {keys::chr('E'), keys::chr('R'), cell_is('R'), keys::ENTER}, 1},
        {"R E Enter", {keys::chr('R'), keys::chr('E'), keys::ENTER}, 2},
        {"x Enter keeps asking",
         {keys::chr('x'), keys::ENTER, cell_is('X'), keys::ENTER, cell_is('X'), keys::chr('r'),
          keys::ENTER},
         1},
        {"Enter on the blank, ignored keys",
         {keys::ENTER, cell_is(' '), keys::chr(' '), keys::ESC, keys::BACKSPACE, keys::TAB, keys::F2,
          keys::F10, keys::UP, keys::CTRL_BREAK, keys::CTRL_BACKSPACE, keys::chr(0xE9), cell_is(' '),
          keys::ENTER, cell_is(' '), keys::chr('r'), keys::ENTER},
         1},
        {"blank and Esc keep the answer",
         {keys::chr('e'), keys::chr(' '), keys::ESC, keys::F3, cell_is('E'), keys::chr('r'),
          keys::chr(' '), cell_is('R'), keys::ENTER},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        cur = &m;
        set_name();
        m.pc->push_keys(c.keys);
        EXPECT_EQ(HANDLER(2, 0, nullptr), c.result);
        // An Enter accepted too early would leave keys in the queue, so this also shows that the
        // refused answers were really refused.
        EXPECT_EQ(m.pc->keys_left(), 0u);
        EXPECT_TRUE(m.pc->tones.empty());
    }
}

TEST(Handler, ExitClearsScreenAndNamesTheProgram) {
    for (Display d : {Display::Colour, Display::BlackWhite}) {
        Machine m(d);
        set_name();
        m.pc->push_keys({keys::chr('e'), keys::ENTER});
        EXPECT_EQ(HANDLER(2, 0, nullptr), 2);
        EXPECT_EQ(m.pc->text(1, 2, 20), " TarnsetR canceled  ");
        // The message proper starts at column 2; the blank in column 1 belongs to the cleared
        // screen and has a different attribute.
        EXPECT_EQ(m.pc->attr(2, 2), d == Display::Colour ? 79 : 10);
        EXPECT_EQ(m.pc->attr(1, 2), d == Display::Colour ? 7 : 2);
        for (int row = 1; row <= 25; ++row)
            if (row != 2) {
                EXPECT_EQ(m.pc->row_text(row), std::string(80, ' ')) << row;
            }
        EXPECT_EQ(SCREENBUF, nullptr);
        EXPECT_FALSE(m.pc->cursor_hidden());
    }
}

TEST(Handler, NotADiskCancelsWithoutABox) {
    Machine m;
    set_name();
    try {
        // The top bit of the second argument marks a device that is not a disk. HANDLER then
        // leaves by the exception, so reaching the next line is a failure.
        HANDLER(2, 0x8000, nullptr);
        ADD_FAILURE() << "returned";
    } catch (const pcemu::ProcessExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(m.pc->keys_read, 0);
    EXPECT_EQ(m.pc->text(1, 2, 15), "  Device Error ");
    EXPECT_EQ(m.pc->text(1, 3, 20), "  TarnsetR canceled ");
    // 201 is the character expect_box wants in the frame's top left corner; with none on the
    // screen, no box was drawn.
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) ASSERT_NE(m.pc->ch(col, row), 201);
}

}  // namespace
