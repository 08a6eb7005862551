// ASCII letter tests and case folding for the platform layer.
//
// DOS and the terminal protocols compare letters A-Z and a-z only; the C
// library's <cctype> functions follow the process's locale (set from the
// environment once the terminal is opened), where a byte above 127 can be a
// letter with a case of its own.  These never look at the locale.
#pragma once

namespace pcemu {

constexpr bool ascii_upper_letter(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_letter(unsigned char c) { return ascii_upper_letter(c) || ascii_lower_letter(c); }

constexpr unsigned char ascii_lower(unsigned char c) {
    return ascii_upper_letter(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
constexpr unsigned char ascii_upper(unsigned char c) {
    return ascii_lower_letter(c) ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

}  // namespace pcemu
