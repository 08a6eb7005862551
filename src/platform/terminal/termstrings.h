// The terminal strings a whole screen is painted with when it is written
// straight to the terminal, not through curses: from the terminfo entry set
// up now, each looked up once a screen, with ANSI forms where the entry has
// none.
#pragma once

#include <array>
#include <string>

#include "platform/terminal/layout.h"
#include "platform/terminal/style.h"

namespace pcemu {

class TermStrings {
public:
    explicit TermStrings(std::string& out);
    void move_to(TermCell at);
    void plain() { out_ += sgr0_; }
    // Plain attributes in the terminal's own colours.
    void normal() { out_ += sgr0_ + op_; }
    void clear() { out_ += clear_; }
    // Plain attributes, then those of the style: reverse, underline, bold,
    // its colours.
    void style(const Style& style);
    // From the look the terminal has (`from`) to `to`: only the colours
    // that differ where the rest is alike.
    void change(const Style& from, const Style& to);
    void show_cursor() { out_ += cnorm_; }
    // Writing the terminal's last cell scrolls a terminal that wraps at
    // once; such a terminal keeps its bottom right corner empty.
    const bool wraps_at_once;

private:
    void colours(const Style& style);
    const std::string& fg(int number);
    const std::string& bg(int number);
    const std::string& colour(const char* cap, int number, std::string& made, const char* ansi);
    std::string& out_;
    const char* cup_;
    const bool ansi_cup_;   // the entry's cup is the ANSI one, worked out here
    const char* setaf_;
    const char* setab_;
    const std::string sgr0_, op_, clear_, rev_, smul_, bold_, cnorm_;
    // Each colour's string as made for this screen, empty until then.
    std::array<std::string, 16> fg_, bg_;
};

}  // namespace pcemu
