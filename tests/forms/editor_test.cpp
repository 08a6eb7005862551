// The field editor and its key routing, on a small form of three fields.
#include <cstring>

#include "forms/formtest.h"

namespace {

namespace keys = pcemu::keys;
using pcemu::Key;

// Fields: ordinal 0 is five cells at columns 10-14 of row 4, ordinal 1 one
// cell at column 10 of row 6, ordinal 2 eight cells at columns 20-27 of row 8.
const FORMLINE EDSIG[] = {
    {2, 0, 0, "Editor"},
    {4, 10, 5, "Five:"},
    {6, 10, 1, "One:"},
    {8, 20, 8, "Eight:"},
    {0, 0, 0, nullptr},
};
// Maps a field's ordinal to its entry in EDSIG, where entry 0 is the heading. GOTOFIELD and
// CURFIELD use the ordinal; PUTFLDTEXT and GETFLDTEXT take the entry, so the first field is 0 to
// the former and 1 to the latter.
const int16_t EDFIELDS[] = {1, 2, 3};

// The form's state is in globals shared by the drawing, editing and key routines. A test calls
// show() first to set them, and may call it again to start over with other texts.
class Editor : public formtest::Program {
protected:
    // Show the form with the given field texts and enter the field.
    void show(const char* five = "", const char* one = "", const char* eight = "", int16_t enter = 0) {
        CURSIG = EDSIG;
        FIELDLIST = EDFIELDS;
        NUMFIELDS = 3;
        SIGTYPE = 0;
        GOTOCURSE = 0;
        DRAWSIG(EDSIG);
        PUTFLDTEXT(five, 1);
        PUTFLDTEXT(one, 2);
        PUTFLDTEXT(eight, 3);
        GOTOCURSE = 1;
        DISPLAYSCREEN();
        // Comes last because the cursor goes behind the text the field already holds, so the texts
        // must be in place by now.
        GOTOFIELD(enter);
    }
    // Characters only, without attributes; a cell that was never written reads as NUL, not as a
    // blank.
    std::string cells(int col, int row, int len) { return pc.text(col, row, len); }
};

TEST_F(Editor, EnteringAFieldPutsTheCursorBehindItsLastCharacter) {
    struct Case {
        const char* text;
        int col;
    } cases[] = {
        {"", 10}, {"A", 11}, {"AB", 12}, {"A B", 13}, {" A", 12}, {"ABCDE", 15}, {"    E", 15},
        {"\xB0", 11},   // a character above 127 is not a blank
    };
    // The column is 10 plus the length up to the last nonblank: "A B" gives 10 + 3 = 13, and a
    // full field gives 15, one past LASTCOL. Leading and inner blanks count.
    for (const auto& c : cases) {
        show(c.text);
        EXPECT_EQ(pc.cursor_col(), c.col) << '"' << c.text << '"';
        EXPECT_EQ(pc.cursor_row(), 4);
        EXPECT_EQ(SCRNCOL, c.col);
        EXPECT_EQ(FIRSTCOL, 10);
        EXPECT_EQ(LASTCOL, 14);
        EXPECT_FALSE(pc.cursor_hidden());
    }
}

TEST_F(Editor, FieldTravelWrapsBothWays) {
    // Texts of different lengths give each field its own entry column: 10 + 2 = 12, 10 + 1 = 11,
    // and 20 for the empty one.
    show("AB", "7", "");
    struct Step {
        Key key;
        int16_t field;
        int col, row;
    } steps[] = {
        {keys::DOWN, 1, 11, 6},  {keys::DOWN, 2, 20, 8},  {keys::DOWN, 0, 12, 4},  {keys::ENTER, 1, 11, 6},
        {keys::ENTER, 2, 20, 8}, {keys::ENTER, 0, 12, 4}, {keys::UP, 2, 20, 8},    {keys::UP, 1, 11, 6},
        {keys::UP, 0, 12, 4},    {keys::UP, 2, 20, 8},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(route({s.key}), 1);
        EXPECT_EQ(CURFIELD, s.field);
        EXPECT_EQ(pc.cursor_col(), s.col);
        EXPECT_EQ(pc.cursor_row(), s.row);
    }
    // Wrapping past the first or last field is ordinary travel, not a refused key.
    EXPECT_TRUE(pc.tones.empty());
}

TEST_F(Editor, OneCellFieldTypingBackspaceAndArrows) {
    show("", "", "", 1);
    struct Step {
        Key key;
        char cell;
        int col;
        size_t tones;
    } steps[] = {
        {keys::chr('3'), '3', 11, 0},   // written, cursor just behind the field
        {keys::chr('4'), '3', 11, 1},   // no room: beep, nothing written
        {keys::RIGHT, '3', 11, 2},      // already behind the field
        {keys::LEFT, '3', 10, 2},
        {keys::LEFT, '3', 10, 3},       // first column
        {keys::RIGHT, '3', 11, 3},
        {keys::BACKSPACE, ' ', 10, 3},  // the digit goes, the cursor comes back
        {keys::BACKSPACE, ' ', 10, 4},  // first column
    };
    // The steps build on each other: each starts from the cell and cursor the one before left, and
    // tones is the running total of beeps.
    for (const auto& s : steps) {
        EXPECT_EQ(route({s.key}), 1);
        EXPECT_EQ(pc.ch(10, 6), s.cell);
        EXPECT_EQ(pc.attr(10, 6), 0x71) << "the cell keeps its attribute";
        EXPECT_EQ(pc.cursor_col(), s.col);
        EXPECT_EQ(SCRNCOL, s.col);
        EXPECT_EQ(pc.tones.size(), s.tones);
    }
    EXPECT_EQ(pc.ch(11, 6), 0) << "nothing is written behind the field";
}

TEST_F(Editor, TypingReplacesCharactersAndStopsBehindTheLastCell) {
    show("abcde");
    // Five steps take the cursor from behind the text, column 15, to the first cell, column 10.
    route({keys::LEFT, keys::LEFT, keys::LEFT, keys::LEFT, keys::LEFT});
    route(keys::text("XYZ"));
    EXPECT_EQ(cells(10, 4, 5), "XYZde") << "no insert mode";
    // U and V fill columns 13 and 14, which leaves the cursor at 15, and W finds no room.
    route(keys::text("UVW"));
    // Six cells are read to show that W did not spill into column 15. The NUL is added to a
    // std::string because a plain literal would end at it.
    EXPECT_EQ(cells(10, 4, 6), std::string("XYZUV") + '\0');
    EXPECT_EQ(pc.cursor_col(), 15);
    EXPECT_EQ(pc.tones.size(), 1u) << "the sixth character beeps";
}

TEST_F(Editor, CharactersAboveAsciiAreWrittenAsTyped) {
    show();
    // Five characters fill the five cells exactly, so none of them may beep.
    route({keys::chr(128), keys::chr(200), keys::chr(255), keys::chr(' '), keys::chr('~')});
    EXPECT_EQ(cells(10, 4, 5), "\x80\xC8\xFF ~");
    for (int col = 10; col <= 14; ++col) EXPECT_EQ(pc.attr(col, 4), 0x71);
    EXPECT_TRUE(pc.tones.empty());
}

TEST_F(Editor, BackspaceBlanksLeftOfTheCursorAndLeavesTheRest) {
    show("ABCDE");
    // The cursor goes from 15 to 13, and Backspace blanks column 12, the C. D and E do not close
    // up.
    route({keys::LEFT, keys::LEFT, keys::BACKSPACE});
    EXPECT_EQ(cells(10, 4, 5), "AB DE");
    EXPECT_EQ(pc.cursor_col(), 12);
}

TEST_F(Editor, CtrlBackspaceErasesOnlyWhatIsLeftOfTheCursor) {
    show("ABCDE", "", "ABCDEFGH");
    // From 15 to 13, so columns 10 to 12 are erased and D and E stay.
    EXPECT_EQ(route({keys::LEFT, keys::LEFT}), 1);
    // The result is the column the cursor returns to. It must not be 0, the result F2 gives when
    // it ends the form.
    EXPECT_EQ(route({keys::CTRL_BACKSPACE}), 10) << "the first column, never 0";
    EXPECT_EQ(cells(10, 4, 5), "   DE");
    EXPECT_EQ(pc.cursor_col(), 10);

    // Up from the first field wraps to the last, where the cursor stands behind the eighth
    // character, at column 28.
    route({keys::UP});
    EXPECT_EQ(route({keys::CTRL_BACKSPACE}), 20);
    EXPECT_EQ(cells(20, 8, 8), std::string(8, ' ')) << "from behind the text: the whole field";
    EXPECT_EQ(route({keys::CTRL_BACKSPACE}), 20) << "an empty field stays as it is";
    EXPECT_TRUE(pc.tones.empty());
}

TEST_F(Editor, RefusedKeysBeepAndChangeNothingWhileF3IsSilent) {
    show("AB");
    // The whole row is kept, label included, so that a stray write outside the field shows up too.
    const std::string before = pc.row_text(4);
    struct Case {
        const char* name;
        Key key;
        size_t tones;
    } cases[] = {
        {"Tab", keys::TAB, 1},   {"Home", keys::HOME, 1}, {"End", keys::END, 1},   {"Ins", keys::INS, 1},
        {"Del", keys::DEL, 1},   {"PgUp", keys::PGUP, 1}, {"PgDn", keys::PGDN, 1}, {"F1", keys::F1, 1},
        {"F4", keys::F4, 1},     {"F5", keys::F5, 1},     {"F6", keys::F6, 1},     {"F7", keys::F7, 1},
        {"F8", keys::F8, 1},     {"F9", keys::F9, 1},     {"F10", keys::F10, 1},   {"Ctrl+A", keys::chr(1), 1},
        {"Ctrl+Break", keys::CTRL_BREAK, 1}, {"F3", keys::F3, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each key, so the count is that key's own and not a running total.
        pc.tones.clear();
        EXPECT_EQ(route({c.key}), 1) << c.name;
        EXPECT_EQ(pc.tones.size(), c.tones) << c.name;
        EXPECT_EQ(pc.row_text(4), before) << c.name;
        EXPECT_EQ(pc.cursor_col(), 12) << c.name;
        EXPECT_EQ(CURFIELD, 0) << c.name;
    }
}

TEST_F(Editor, EscBeepsUntilEscIsAllowed) {
    show();
    // CONTROLMSG(1) has not been called here; the next test calls it first, and there Esc asks its
    // question.
    EXPECT_EQ(route({keys::ESC}), 1);
    EXPECT_EQ(pc.tones.size(), 1u);
    EXPECT_EQ(pc.ch(1, 25), 0) << "no question while Esc is not allowed";
}

TEST_F(Editor, EscAnsweredNoBringsBackThePromptAndTheInsertionPoint) {
    show();
    CONTROLMSG(1);
    route(keys::text("AB"));
    // The question reads its answer keys itself; one routed key in all.
    pc.push_keys({keys::ESC, keys::chr('n'), keys::ENTER});
    // ROUTEKEY is called directly, once, to show that a single call uses up Esc and both answer
    // keys.
    EXPECT_EQ(ROUTEKEY(), 1);
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_EQ(pc.text(1, 25, 19), " Press Esc to exit ");
    // The prompt ends at column 19; the cells after it must be real blanks, with nothing of the
    // question left behind.
    EXPECT_EQ(pc.text(20, 25, 10), std::string(10, ' '));
    EXPECT_EQ(pc.cursor_col(), 12);
    EXPECT_EQ(pc.cursor_row(), 4);
    EXPECT_EQ(cells(10, 4, 5), "AB   ");
}

TEST_F(Editor, F2EndsTheFormWhenTheChecksPass) {
    show();
    EXPECT_EQ(FUNCKEY, 0);
    // With 0 as the result the form is over, and FUNCKEY tells which key ended it.
    EXPECT_EQ(route({keys::F2}), 0);
    EXPECT_EQ(FUNCKEY, -60);
}

TEST_F(Editor, FieldTextLosesOnlyTrailingBlanks) {
    struct Case {
        const char* shown;
        const char* text;
    } cases[] = {{"", ""}, {"AB  C", "AB  C"}, {"  AB", "  AB"}, {"A", "A"}, {"ABCDE", "ABCDE"}};
    for (const auto& c : cases) {
        show(c.shown);
        char area[16];
        // The filler makes stray writes visible. The buffer starts at area[1], so five characters
        // and the terminator end at area[6], with area[0] and area[7] as guards.
        std::memset(area, '#', sizeof area);
        GETFLDTEXT(area + 1, 1);
        EXPECT_STREQ(area + 1, c.text);
        EXPECT_EQ(area[0], '#') << "nothing before the buffer is touched";
        EXPECT_EQ(area[7], '#') << "width + 1 characters at most";
        // Reading a field moves the cursor to its last cell whatever the text is, so the insertion
        // point is not kept.
        EXPECT_EQ(pc.cursor_col(), 14) << "left on the last cell";
    }
}

}  // namespace
