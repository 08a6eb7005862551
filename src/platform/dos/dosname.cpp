// DOS names: which code page 437 text can stand as one component of a DOS
// path.  A host name with a character outside code page 437 has no DOS
// form; nor has a name DOS would take apart or refuse: one with a
// backslash, another character DOS forbids in a name, or a control code.
#include <array>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/dos/dosname.h"
#include "platform/run/printable.h"

namespace pcemu {
namespace {

// The characters of a code page 437 text that cannot stand in a DOS name:
// separators and wildcards, the device and redirection marks, and the
// control codes.  A table: every name the search meets is checked.
constexpr std::array<bool, 256> FORBIDDEN = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 32; ++c) t[c] = true;
    t[127] = true;
    for (unsigned char c : std::string_view("\\/:*?\"<>|")) t[c] = true;
    return t;
}();

bool forbidden_in_name(unsigned char c) { return FORBIDDEN[c]; }

}  // namespace

bool dos_name(const std::string& host, std::string& cp437, std::string* why) {
    if (!utf8_to_cp437(host, cp437)) {
        if (why) *why = "a name DOS cannot show: not code page 437";
        return false;
    }
    for (unsigned char c : cp437) {
        if (forbidden_in_name(c)) {
            if (why) *why = "a name DOS cannot show: holds " + printable(std::string(1, static_cast<char>(c))) +
                            ", a character DOS forbids in a name";
            return false;
        }
    }
    return true;
}

bool dos_component_ok(const std::string& cp437) {
    for (unsigned char c : cp437)
        if (forbidden_in_name(c)) return false;
    return true;
}

}  // namespace pcemu
