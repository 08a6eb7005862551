// Rendering of frame tables and form-line tables into the screen buffer.
#include <array>
#include <cstring>

#include "forms/formtest.h"

namespace {

using formtest::Program;

// An expected buffer image, all cells 0 until set.
struct Image {
    std::array<uint8_t, 4000> cells{};
    void set(int col, int row, uint8_t ch, uint8_t attr) {
        // A cell takes two bytes, the character and then its attribute, and columns and rows count
        // from 1: column 5 of row 3 is (2 * 80 + 4) * 2 = byte 328, its attribute byte 329.
        cells[((row - 1) * 80 + col - 1) * 2] = ch;
        cells[((row - 1) * 80 + col - 1) * 2 + 1] = attr;
    }
    void text(int col, int row, const std::string& s, uint8_t attr) {
        for (size_t i = 0; i < s.size(); ++i) set(col + static_cast<int>(i), row, static_cast<uint8_t>(s[i]), attr);
    }
};

// The first cell where the buffer differs from the image, or "" when none.
std::string diff(const Image& want) {
    // 2000 cells are 25 rows of 80; index 164 is reported as column 5, row 3.
    for (int i = 0; i < 2000; ++i) {
        if (SCREENBUF[2 * i] != want.cells[2 * i] || SCREENBUF[2 * i + 1] != want.cells[2 * i + 1]) {
            return "cell col " + std::to_string(i % 80 + 1) + " row " + std::to_string(i / 80 + 1) + ": got " +
                   std::to_string(SCREENBUF[2 * i]) + "/" + std::to_string(SCREENBUF[2 * i + 1]) + ", want " +
                   std::to_string(want.cells[2 * i]) + "/" + std::to_string(want.cells[2 * i + 1]);
        }
    }
    return "";
}

struct Attrs {
    bool mono;
    uint8_t frame, label, field;
};
const Attrs COLOUR{false, 0x1F, 0x17, 0x71};
const Attrs MONO{true, 0x0A, 0x02, 0x70};

class Render : public Program, public ::testing::WithParamInterface<Attrs> {
protected:
    // The base set-up must come first: it starts the program and makes the buffer, and the mode
    // set after it is the one the drawing sees.
    void SetUp() override {
        Program::SetUp();
        USEBW = GetParam().mono ? 1 : 0;
        GOTOCURSE = 0;
    }
};

// Each run is a character and a repeat count, and the zero entry ends the list.
const FRAMERUN RUNS[] = {{'A', 2}, {'B', 3}, {0, 0}};
// The list ends at its first entry, so the X run must never show.
const FRAMERUN NORUNS[] = {{0, 0}, {'X', 5}, {0, 0}};

TEST_P(Render, FrameRowsAreRunsFromTheStartColumnUntilARowBelowOne) {
    // Row 0 ends the table, so the row 7 entry behind it must leave no trace; row 4 has no runs
    // and stays blank without ending anything.
    const FRAMEROW frame[] = {{3, RUNS}, {4, NORUNS}, {5, RUNS}, {0, RUNS}, {7, RUNS}, {-1, nullptr}};
    const std::string screen_row = pc.row_text(3);
    DRAWFORM(frame, 5);
    Image want;
    for (int row : {3, 5}) {
        want.text(5, row, "AA", GetParam().frame);
        want.text(7, row, "BBB", GetParam().frame);
    }
    EXPECT_EQ(diff(want), "");
    EXPECT_EQ(pc.row_text(3), screen_row) << "drawing reaches the buffer only";
}

TEST_P(Render, FrameTableStartingBelowRowOneDrawsNothing) {
    for (int16_t first : {0, -1}) {
        const FRAMEROW frame[] = {{first, RUNS}, {3, RUNS}, {-1, nullptr}};
        DRAWFORM(frame, 1);
        EXPECT_EQ(diff(Image{}), "") << "first row " << first;
    }
}

TEST_P(Render, LabelsAndFieldsOfAFormLineTable) {
    const FORMLINE lines[] = {
        {3, 0, 0, "AB"},          // no field, column 0: label in column 2
        {4, 20, 0, "CD"},         // no field: label in its own column
        {5, 30, 10, "Label:"},    // field: label in column 2, ten blanks from 30
        {6, 4, 3, "Overlap"},     // the field covers the label cells under it
        {0, 0, 0, nullptr},
        {8, 2, 0, "after the end"},
    };
    DRAWSIG(lines);
    const Attrs a = GetParam();
    Image want;
    want.text(2, 3, "AB", a.label);
    want.text(20, 4, "CD", a.label);
    want.text(2, 5, "Label:", a.label);
    want.text(30, 5, std::string(10, ' '), a.field);
    // The label would fill columns 2 to 8; the field blanks columns 4 to 6, hiding "erl".
    want.text(2, 6, "Ov", a.label);
    want.text(4, 6, "   ", a.field);
    want.text(7, 6, "ap", a.label);
    EXPECT_EQ(diff(want), "");
}

TEST_P(Render, EmptyFormLineTableDrawsNothing) {
    // A null label ends the table even though its row, column and width are set.
    const FORMLINE lines[] = {{3, 5, 4, nullptr}, {4, 5, 4, "X"}};
    DRAWSIG(lines);
    EXPECT_EQ(diff(Image{}), "");
}

TEST_P(Render, FieldTextGoesToTheFieldColumnInTheFieldAttribute) {
    const FORMLINE lines[] = {{3, 0, 0, "Title"}, {5, 12, 6, "Name:"}, {0, 0, 0, nullptr}};
    CURSIG = lines;
    DRAWSIG(lines);
    Image want;
    // The drawn form is the baseline, so the later comparisons show only what PUTFLDTEXT changes.
    std::memcpy(want.cells.data(), SCREENBUF, 4000);

    // Another attribute is made current first, since DRAWSIG may have left the field's own in ATTR
    // and the check below would then prove nothing.
    SETATTRIBUTE(0, 1, 15);
    PUTFLDTEXT("", 1);
    EXPECT_EQ(diff(want), "") << "an empty text changes nothing";
    EXPECT_EQ(ATTR, GetParam().field) << "but sets the field attribute";

    PUTFLDTEXT("XYZ", 1);
    // The field is six wide; its last three cells must stay as drawn.
    want.text(12, 5, "XYZ", GetParam().field);
    EXPECT_EQ(diff(want), "");
}

INSTANTIATE_TEST_SUITE_P(Display, Render, ::testing::Values(COLOUR, MONO),
                         [](const auto& test) { return test.param.mono ? "Mono" : "Colour"; });

}  // namespace
