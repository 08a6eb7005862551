// Terminal strings for painting a whole screen (see termstrings.h).
#define NCURSES_NOMACROS 1
#include "platform/terminal/termstrings.h"

#include <cstring>

#include <curses.h>
#include <term.h>

#include "platform/terminal/terminfo.h"

namespace pcemu {
namespace {

std::string or_else(const char* name, const char* ansi) {
    const char* s = capability(name);
    return s ? unpadded(s) : ansi;
}

}  // namespace

// ansi_cup_ reads cup_, so cup_ must stay declared before it in the class. cup_, setaf_ and setab_
// are kept as pointers into the terminfo entry, since tiparm has to fill in their numbers later;
// the object must not outlive that entry.
TermStrings::TermStrings(std::string& out)
    : wraps_at_once(pcemu::wraps_at_once()),
      out_(out),
      cup_(capability("cup")),
      ansi_cup_(cup_ && std::strcmp(cup_, "\x1b[%i%p1%d;%p2%dH") == 0),
      setaf_(capability("setaf")),
      setab_(capability("setab")),
      sgr0_(or_else("sgr0", "\x1b[m")),
      op_(unpadded(capability("op"))),
      clear_(or_else("clear", "\x1b[H\x1b[2J")),
      rev_(unpadded(capability("rev"))),
      smul_(unpadded(capability("smul"))),
      bold_(unpadded(capability("bold"))),
      cnorm_(unpadded(capability("cnorm"))) {}

void TermStrings::move_to(TermCell at) {
    // tiparm takes positions counted from 0. The direct form below counts from 1 itself: row 0,
    // column 9 gives "\x1b[1;10H".
    if (cup_ && !ansi_cup_) {
        out_ += unpadded(tiparm(cup_, at.row, at.col));
        return;
    }
    out_ += "\x1b[";
    out_ += std::to_string(at.row + 1);
    out_ += ';';
    out_ += std::to_string(at.col + 1);
    out_ += 'H';
}

// A colour's string, made once a screen: the entry's, else the ANSI one.
const std::string& TermStrings::colour(const char* cap, int number, std::string& made, const char* ansi) {
    // An empty string means not made yet. Without an entry, foreground 4 becomes "\x1b[34m".
    if (made.empty()) made = cap ? unpadded(tiparm(cap, number)) : ansi + std::to_string(number) + "m";
    return made;
}

// The mask keeps the index inside the array, but numbers 16 apart share one slot, so callers must
// keep to 0-15.
const std::string& TermStrings::fg(int number) { return colour(setaf_, number, fg_[number & 15], "\x1b[3"); }
const std::string& TermStrings::bg(int number) { return colour(setab_, number, bg_[number & 15], "\x1b[4"); }

void TermStrings::colours(const Style& style) {
    out_ += fg(style.fg);
    out_ += bg(style.bg);
}

void TermStrings::style(const Style& style) {
    // The reset comes first because it is what turns off attributes the new style lacks; after the
    // others it would undo them.
    plain();
    if (style.reverse) out_ += rev_;
    if (style.underline) out_ += smul_;
    if (style.bold) out_ += bold_;
    if (style.coloured) colours(style);
}

void TermStrings::change(const Style& from, const Style& to) {
    // Both looks must have colours, since only a full reset leads back to an uncoloured one. When
    // just the foreground goes from 7 to 2, one string is written.
    const bool alike = from.coloured && to.coloured && from.reverse == to.reverse &&
                       from.underline == to.underline && from.bold == to.bold;
    if (!alike) {
        style(to);
        return;
    }
    if (from.fg != to.fg) out_ += fg(to.fg);
    if (from.bg != to.bg) out_ += bg(to.bg);
}

}  // namespace pcemu
