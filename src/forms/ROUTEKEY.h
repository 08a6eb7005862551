// The single-line field editor and its key routing.
#pragma once

#include <cstdint>

extern const int16_t* FIELDLIST;  // form-line indexes of the editable fields, in travel order
extern int16_t NUMFIELDS;
extern int16_t SIGTYPE;           // kind of form; selects the checks of CHKFIELDS
extern int16_t CURFIELD;          // ordinal of the current field in FIELDLIST
extern int16_t FUNCKEY;           // the function key that finished the form
extern int16_t SCRNROW, FIRSTCOL, LASTCOL, SCRNCOL;

int16_t ROUTEKEY();
int16_t NEXTFIELD();
int16_t PREVFIELD();
void GOTOFIELD(int16_t ordinal);
void TYPEDCHAR();
void BACKSPACE();
void LEFTARROW();
void RIGHTARROW();
int16_t ERASEFLD();
// The buffer holds at least the field's width + 1 characters.
void GETFLDTEXT(char* buffer, int16_t line);

// Supplied by the form that owns the fields: 1 when every field is acceptable.
int16_t CHKFIELDS();

// Initial state of the form engine.
void FORMINIT();
