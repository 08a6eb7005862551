// Where the PC's screen sits on the terminal (see layout.h).
#include "platform/terminal/layout.h"

namespace pcemu {

Layout Layout::of(int cols, int rows, bool first_row_fill) {
    Layout l;
    l.cols_ = cols;
    l.rows_ = rows;
    l.fits_ = cols >= COLS && (rows >= ROWS || (rows == ROWS - 1 && first_row_fill));
    if (!l.fits_) return l;
    l.col_offset_ = (cols - COLS) / 2;
    l.row_offset_ = rows >= ROWS ? (rows - ROWS) / 2 : -1;
    return l;
}

std::optional<TermCell> Layout::place(int col, int row) const {
    if (!fits_ || col < 0 || col >= COLS || row < 0 || row >= ROWS) return std::nullopt;
    TermCell c{row + row_offset_, col + col_offset_};
    if (c.row < 0) return std::nullopt;
    return c;
}

bool first_row_is_fill(const Video& video) {
    for (int col = 0; col < COLS; ++col) {
        const uint8_t ch = video.ch_at(col, 0);
        // Blanks (NUL, space, the PC's non-breaking blank) and the shades.
        const bool fill = ch == 0 || ch == ' ' || ch == 255 || (ch >= 176 && ch <= 178);
        if (!fill) return false;
    }
    return true;
}

}  // namespace pcemu
