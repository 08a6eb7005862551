// Where the PC's 80x25 screen sits on the terminal: the one mapping from an
// emulated cell to a terminal cell (or to none), used by the live screen,
// the cursor and the last screen alike.
//
// - 80 columns and 25 rows or more: the screen is centred, at column
//   floor((W-80)/2) and row floor((H-25)/2); the rest of the terminal keeps
//   its default colours.
// - Exactly 24 rows: the program's screens leave their first row as nothing
//   but the background fill, so rows 2-25 are shown on rows 1-24 (centred
//   across).  A first row that holds anything else cannot be shown: the
//   screen does not fit.
// - Fewer rows or fewer than 80 columns: it does not fit.
#pragma once

#include <optional>

#include "platform/machine.h"

namespace pcemu {

// A terminal cell, counted from 0.
struct TermCell {
    int row = 0, col = 0;
    bool operator==(const TermCell&) const = default;
};

class Layout {
public:
    // The PC screen on a terminal of exactly its size.
    Layout() = default;
    // For a terminal of cols x rows; first_row_fill: the PC's first row holds
    // only the background fill (see first_row_is_fill).
    static Layout of(int cols, int rows, bool first_row_fill);

    // False: the terminal cannot show the screen (the size notice instead).
    bool fits() const { return fits_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The first PC row shown, counted from 0: 1 on a terminal of 24 rows.
    int first_row() const { return row_offset_ < 0 ? -row_offset_ : 0; }
    // The terminal cell that shows the PC cell at col, row (from 0); none
    // when it is not shown.
    std::optional<TermCell> place(int col, int row) const;

private:
    int cols_ = COLS, rows_ = ROWS;
    int col_offset_ = 0, row_offset_ = 0;
    bool fits_ = true;
};

// The PC's first row holds only the background fill: blanks and shades,
// in any attribute (a screen being cleared or filled cell by cell holds
// two at once), and no other character.
bool first_row_is_fill(const Video& video);

}  // namespace pcemu
