// The SOM file header and the network form as the platform reads them: the
// report, the undo journal, the unattended front end, somtool and the test
// kit all take the layout, the nine networks and the form's field places
// from here.  The program keeps its own tables (network/SOMHDR.h,
// network/NEWSIG.h); tests/network/somfacts_test.cpp holds the two sides
// together, so that a change to one is a test failure until the other
// follows.  Header only, with nothing but the standard library, so that
// somtool and the test kit can include it without linking the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcemu::som {

// ------------------------------------------------------------- the header

// The first 162 bytes of a SOM file: all the program ever reads or writes.
constexpr size_t HEADER_SIZE = 162;
// The stored network type code: 16 bits, little-endian, signed.
constexpr size_t TYPE_AT = 12;
// The network control directory text, ended by a NUL when shorter than its
// area.
constexpr size_t DIR_AT = 14;
constexpr size_t DIR_SIZE = 66;
constexpr size_t DIR_END = DIR_AT + DIR_SIZE;   // first byte after the area
// The settings: the type code and the directory area, the only bytes a
// save changes.
constexpr size_t SETTINGS_AT = TYPE_AT;
constexpr size_t SETTINGS_END = DIR_END;
constexpr size_t SETTINGS_SIZE = SETTINGS_END - SETTINGS_AT;
static_assert(TYPE_AT + 2 == DIR_AT, "the directory area follows the type code");

// The stored type code of a header.
inline int16_t type_code_of(const uint8_t* header) {
    return static_cast<int16_t>(header[TYPE_AT] | (header[TYPE_AT + 1] << 8));
}

// ----------------------------------------------------------- the networks

// The form's nine choices in order, choice 1 first: the code each stores
// and its label on the form.
struct Network {
    int16_t code;
    const char* label;
};
constexpr int CHOICES = 9;
constexpr Network NETWORKS[CHOICES] = {
    {1, "Novell"},       {2, "3Com 3+"}, {3, "IBM PC LAN"}, {6, "AT&T StarGROUP"}, {7, "Banyan"},
    {8, "MS LAN Manager"}, {10, "DEC Pathworks"}, {4, "Other"}, {0, "None"},
};
constexpr int NONE_CHOICE = 9;

// The choice the form shows for a stored code: 0 (the field left empty)
// for code 0, a listed code's own choice, and "None" for any other code.
constexpr int choice_of(int16_t code) {
    if (code == 0) return 0;
    for (int i = 0; i < CHOICES; ++i)
        if (NETWORKS[i].code == code) return i + 1;
    return NONE_CHOICE;
}

// The label of a choice as choice_of gives it; an empty field reads "None".
constexpr const char* label_of(int choice) {
    return choice >= 1 && choice <= CHOICES ? NETWORKS[choice - 1].label : NETWORKS[NONE_CHOICE - 1].label;
}

// --------------------------------------------------------------- the form

// Where the form shows a field: its row, first column (both from 1) and
// width in cells.
struct FieldPlace {
    int row, col, width;
};
constexpr FieldPlace TYPE_FIELD{7, 21, 1};
// One cell narrower than the directory area: the text and its NUL fit.
constexpr FieldPlace DIR_FIELD{14, 3, 65};
static_assert(static_cast<size_t>(DIR_FIELD.width) + 1 == DIR_SIZE, "the field's text and its NUL fill the area");

}  // namespace pcemu::som
