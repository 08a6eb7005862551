// A SOM file's network settings in words, the same wherever they are
// shown (the report of a run, somtool show): the form's choice for the
// stored network type code with its label, the code itself, and the
// directory text, for instance
//   choice 6, MS LAN Manager (stored code 8), directory "H:\LANMAN\"
#pragma once

#include <string>

namespace pcemu {

struct Choice {
    int choice;          // the form's choice 1-9; 0 when it shows the type field empty
    const char* label;
};

// The choice the form shows for a stored code: code 0 as an empty type
// field, a code not in the form's list as choice 9.
Choice choice_of(int code);

// The settings in words; dir is the header's text in code page 437, shown
// as the PC shows it (dos_text, printable.h).
std::string setting_words(int code, const std::string& cp437_dir);

}  // namespace pcemu
