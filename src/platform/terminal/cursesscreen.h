// The live screen: the PC's video memory drawn into curses' standard screen
// while the program runs.  Only the cells changed since the last draw are
// handed to curses, each run of them on a row in one call; curses works out
// the bytes that bring the terminal up to date when the front end
// refreshes.
#pragma once

#include <array>
#include <cstdint>

#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <curses.h>

#include "platform/machine.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/style.h"

namespace pcemu {

class CursesScreen {
public:
    // Once curses has started (and its colours, when the terminal has any).
    void start(bool utf8, const TerminalColours& colours);
    // The changed cells of the video into the standard screen, each at its
    // place in the layout; no refresh.  Returns whether any cell was handed
    // over.
    bool draw(const Video& video, const Layout& layout);
    // The terminal's screen was cleared or laid out again: the next draw
    // hands every cell over.
    void forget() { shown_valid_ = false; }

private:
    short pair_for(int fg, int bg);
    static attr_t attributes(const Style& style);
    const cchar_t& wide_cell(uint8_t ch, uint8_t attr);
    chtype narrow_cell(uint8_t ch, uint8_t attr);
    void put_run(TermCell at, const Video& video, int row, int from, int to);

    bool utf8_ = true;
    TerminalColours colours_;
    std::array<short, 256> pairs_{};   // colour pair of each foreground and background, -1: none yet
    short next_pair_ = 1;
    std::array<uint8_t, COLS * ROWS * 2> shown_{};   // the video's cells as last drawn, laid out as the video's
    bool shown_valid_ = false;
    std::array<cchar_t, COLS> wide_run_{};   // the run being handed over
    std::array<chtype, COLS> narrow_run_{};
    int wide_key_ = -1;   // the character and attribute wide_ was made of
    cchar_t wide_{};
};

}  // namespace pcemu
