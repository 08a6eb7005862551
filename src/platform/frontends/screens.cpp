/*
 * Tells which screen is shown by comparing the characters in set places with known texts; colours
 * play no part. waiting_on takes the first match, testing the device box before anything on row
 * 25, and answers Other when nothing fits.
 */
#include "platform/frontends/screens.h"

namespace pcemu {
namespace {

bool starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string cells(const Video& v, int col, int row, int len) {
    std::string s;
    for (int i = 0; i < len && col - 1 + i < COLS; ++i) s.push_back(static_cast<char>(v.ch_at(col - 1 + i, row - 1)));
    return s;
}

Wait waiting_on(const Video& v, char& drive) {
    const std::string row25 = cells(v, 1, 25, COLS);
    const std::string row12 = cells(v, 1, 12, COLS);
    // The text may start at different columns, so it is searched for. The letter stands just
    // before it: in " Drive A is not ready" at is 8 and row12[7] is A.
    if (size_t at = row12.find(" is not ready : E)xit or R)etry? "); at != std::string::npos && at >= 8 &&
        row12.compare(at - 8, 6, " Drive") == 0) {
        drive = row12[at - 1];
        return Wait::DeviceBox;
    }
    if (starts(row25, "Do you wish to exit ? [Y/N] ")) return Wait::Confirm;
    if (cells(v, 20, 2, 36) == " Velmora Runtime Personal Signature ") return Wait::Form;
    if (starts(row25, " Press Esc to exit ") && cells(v, 3, 7, 23) == "Cannot locate SOM file ") return Wait::NoFile;
    if (starts(row25, " Press any key to continue, Esc to exit ") ||
        starts(row25, " Press Enter to continue, Esc to exit "))
        return Wait::List;
    return Wait::Other;
}

}  // namespace pcemu
