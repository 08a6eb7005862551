/*
 * Turns a stored network code into the form's choice and label, then words them with the raw code
 * and the directory on one line.
 */
#include "platform/run/settingtext.h"

#include "platform/run/printable.h"
#include "platform/somfacts.h"

namespace pcemu {

Choice choice_of(int code) {
    const int choice = som::choice_of(static_cast<int16_t>(code));
    return {choice, som::label_of(choice)};
}

std::string setting_words(int code, const std::string& cp437_dir) {
    const Choice c = choice_of(code);
    const std::string stored = "stored code " + std::to_string(code);
    std::string out;
    // Choice 0 is handled first, since the next test would index NETWORKS at -1. Code 8 gives
    // choice 6, whose entry NETWORKS[5] holds 8, so it counts as listed.
    if (c.choice == 0) out = std::string("type field empty, ") + c.label + " (" + stored + ")";
    else if (som::NETWORKS[c.choice - 1].code != code) out = "choice " + std::to_string(c.choice) + ", " + c.label + " (" + stored + ", not in the form's list)";
    else out = "choice " + std::to_string(c.choice) + ", " + c.label + " (" + stored + ")";
    return out + ", directory \"" + dos_text(cp437_dir) + "\"";
}

}  // namespace pcemu
