// The records of the static form tables, and the frame drawing.
#pragma once

#include <cstdint>

// One line of a form: a label, and an input field when width is not 0.
struct FORMLINE {
    int16_t row;
    int16_t column;   // first column of the field; for a line without a field, of the label (0: column 2)
    int16_t width;    // cells of the field; 0 when the line has none
    const char* text; // the label; null ends the table
};

// One run of a single character; character 0 ends a run list.
struct FRAMERUN {
    uint16_t character;
    int16_t count;
};

// One row of a frame; the first row below 1 ends the table.
struct FRAMEROW {
    int16_t row;
    const FRAMERUN* runs;
};

void DRAWFORM(const FRAMEROW* frame, int16_t startcol);
