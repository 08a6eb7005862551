// Rendering a form-line table: labels, empty input fields, and text put
// into a field.  Everything goes into the screen buffer.
#include "forms/DRAWSIG.h"

#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

const FORMLINE* CURSIG = nullptr;

void DRAWSIG(const FORMLINE* lines) {
    for (const FORMLINE* line = lines; line->text; ++line) {
        SETATTRIBUTE(0, 1, 7);
        // A line with a field has its label in column 2; so has a bare label
        // whose column is 0.
        int16_t labelcol = (line->width != 0 || line->column == 0) ? int16_t{2} : line->column;
        CURSOR(labelcol, line->row);
        PUTSTRING(line->text, ATTR);
        if (line->width != 0) {
            // The field comes after its label, so it covers any label cell
            // that reaches into it.
            SETATTRIBUTE(0, 7, 1);
            for (int16_t i = 0; i < line->width; ++i) {
                CURSOR(static_cast<int16_t>(line->column + i), line->row);
                PUTCHAR(' ', ATTR);
            }
        }
    }
}

void PUTFLDTEXT(const char* text, int16_t line) {
    SETATTRIBUTE(0, 7, 1);
    CURSOR(CURSIG[line].column, CURSIG[line].row);
    PUTSTRING(text, ATTR);
}
