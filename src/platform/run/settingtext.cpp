#include "platform/run/settingtext.h"

#include "platform/run/printable.h"

namespace pcemu {
namespace {

// The form's nine choices in order, with the code each stores.
const struct {
    int code;
    const char* label;
} CHOICES[9] = {{1, "Novell"}, {2, "3Com 3+"},        {3, "IBM PC LAN"},    {6, "AT&T StarGROUP"}, {7, "Banyan"},
                {8, "MS LAN Manager"}, {10, "DEC Pathworks"}, {4, "Other"}, {0, "None"}};

}  // namespace

Choice choice_of(int code) {
    if (code == 0) return {0, "None"};
    for (int i = 0; i < 9; ++i)
        if (CHOICES[i].code == code) return {i + 1, CHOICES[i].label};
    return {9, "None"};
}

std::string setting_words(int code, const std::string& cp437_dir) {
    const Choice c = choice_of(code);
    const std::string stored = "stored code " + std::to_string(code);
    std::string out;
    if (c.choice == 0) out = std::string("type field empty, None (") + stored + ")";
    else if (c.choice == 9) out = "choice 9, None (" + stored + ", not in the form's list)";
    else out = "choice " + std::to_string(c.choice) + ", " + c.label + " (" + stored + ")";
    return out + ", directory \"" + dos_text(cp437_dir) + "\"";
}

}  // namespace pcemu
