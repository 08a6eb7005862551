/*
 * Turns the headless PC's screen cells back into strings that tests can compare.
 */
#include "support/runs.h"

namespace fixtures {

std::string trimmed_row(const pcemu::HeadlessPC& pc, int row) {
    std::string s = pc.row_text(row);
    for (char& c : s)
        if (c == '\0') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<std::string> list_lines(const pcemu::HeadlessPC& pc) {
    std::vector<std::string> lines;
    for (int row = 7; row <= 23; ++row) {
        // A list line is written in the list attribute from column 3.
        uint8_t a = pc.attr(3, row);
        if (a != 113 && a != 112) continue;
        std::string s;
        // The line ends where the attribute changes, so blanks written in the list attribute stay:
        // text padded to column 78 gives 76 characters.
        for (int col = 3; col <= 80 && pc.attr(col, row) == a; ++col) s.push_back(static_cast<char>(pc.ch(col, row)));
        lines.push_back(s);
    }
    return lines;
}

}  // namespace fixtures
