// The single-line field editor and its key routing.  The text of a field
// lives in the screen cells themselves: typed characters go straight onto
// the screen with SCWRITE and are read back with SCREAD.
#include "forms/ROUTEKEY.h"

#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "forms/DRAWSIG.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/SCREAD.h"
#include "screen/SCWRITE.h"
#include "screen/UTINKEY.h"

const int16_t* FIELDLIST = nullptr;
int16_t NUMFIELDS = 0;
int16_t SIGTYPE = 0;
int16_t CURFIELD = 0;
int16_t FUNCKEY = 0;
int16_t SCRNROW = 0, FIRSTCOL = 0, LASTCOL = 0, SCRNCOL = 0;

namespace {
int16_t readcell() {
    int16_t fg, bg;
    return SCREAD(&fg, &bg);
}
}  // namespace

void FORMINIT() {
    CURSIG = nullptr;
    FIELDLIST = nullptr;
    NUMFIELDS = 0;
    SIGTYPE = 0;
    CURFIELD = 0;
    FUNCKEY = 0;
    SCRNROW = FIRSTCOL = LASTCOL = SCRNCOL = 0;
}

namespace {

// The actions of the ten keys the editor knows; each gives ROUTEKEY's result.
int16_t keydown() {
    GOTOFIELD(NEXTFIELD());
    return 1;
}
int16_t keyright() {
    RIGHTARROW();
    return 1;
}
int16_t keyleft() {
    LEFTARROW();
    return 1;
}
int16_t keyup() {
    GOTOFIELD(PREVFIELD());
    return 1;
}
int16_t keyf3() { return 1; }
int16_t keyf2() {
    FUNCKEY = F2KEY;
    return CHKFIELDS() ? 0 : 1;
}
int16_t keybackspace() {
    BACKSPACE();
    return 1;
}
int16_t keyesc() {
    if (!ESCOK) {
        BEEPHIGH();
    } else if (CONFIRMESCAPE()) {
        MYCANCEL("");
    } else {
        CONTROLMSG(1);
    }
    return 1;
}
int16_t keyerase() { return ERASEFLD(); }

struct KEYACTION {
    int16_t key;
    int16_t (*action)();
};

const KEYACTION KEYTABLE[] = {
    {DOWNKEY, keydown},   {RIGHTKEY, keyright},         {LEFTKEY, keyleft}, {UPKEY, keyup},
    {F3KEY, keyf3},       {F2KEY, keyf2},               {BACKSPACEKEY, keybackspace},
    {ENTERKEY, keydown},  {ESCKEY, keyesc},             {CTRLBKSPKEY, keyerase},
};

}  // namespace

int16_t ROUTEKEY() {
    KEYSTROKE = KEYBOARD();
    for (const KEYACTION& k : KEYTABLE)
        if (k.key == KEYSTROKE) return k.action();
    if (KEYSTROKE < 32)
        BEEPHIGH();   // control characters and every other extended key
    else
        TYPEDCHAR();
    return 1;
}

int16_t NEXTFIELD() {
    return CURFIELD < NUMFIELDS - 1 ? static_cast<int16_t>(CURFIELD + 1) : int16_t{0};
}

int16_t PREVFIELD() {
    return CURFIELD > 0 ? static_cast<int16_t>(CURFIELD - 1) : static_cast<int16_t>(NUMFIELDS - 1);
}

void GOTOFIELD(int16_t ordinal) {
    CURFIELD = ordinal;
    const FORMLINE& line = CURSIG[FIELDLIST[ordinal]];
    SCRNROW = line.row;
    FIRSTCOL = line.column;
    LASTCOL = static_cast<int16_t>(line.column + line.width - 1);
    SCRNCOL = LASTCOL;
    CURSOROFF();
    CURSOR(SCRNCOL, SCRNROW);
    // Back over the trailing blanks to just behind the last character.
    while (SCRNCOL >= FIRSTCOL && readcell() == ' ') {
        --SCRNCOL;
        CURSOR(SCRNCOL, SCRNROW);
    }
    ++SCRNCOL;
    CURSOR(SCRNCOL, SCRNROW);
    CURSORON();
}

void TYPEDCHAR() {
    if (SCRNCOL > LASTCOL) {
        BEEPHIGH();
        return;
    }
    SCWRITE(static_cast<uint8_t>(KEYSTROKE & 0xFF), 1);
    ++SCRNCOL;
    CURSOR(SCRNCOL, SCRNROW);
}

void BACKSPACE() {
    if (SCRNCOL > FIRSTCOL) {
        --SCRNCOL;
        CURSOR(SCRNCOL, SCRNROW);
        SCWRITE(' ', 1);
    } else {
        BEEPHIGH();
    }
}

void LEFTARROW() {
    if (SCRNCOL > FIRSTCOL) {
        --SCRNCOL;
        CURSOR(SCRNCOL, SCRNROW);
    } else {
        BEEPHIGH();
    }
}

void RIGHTARROW() {
    if (SCRNCOL > LASTCOL) {
        BEEPHIGH();
    } else {
        ++SCRNCOL;
        CURSOR(SCRNCOL, SCRNROW);
    }
}

int16_t ERASEFLD() {
    while (SCRNCOL > FIRSTCOL) BACKSPACE();
    return SCRNCOL;
}

void GETFLDTEXT(char* buffer, int16_t line) {
    const FORMLINE& fl = CURSIG[line];
    int16_t n = 0;
    for (int16_t col = fl.column; col <= fl.column + fl.width - 1; ++col) {
        CURSOR(col, fl.row);
        buffer[n++] = static_cast<char>(readcell());
    }
    buffer[n] = '\0';
    // Trailing blanks go; leading and inner ones stay.
    for (int16_t i = static_cast<int16_t>(n - 1); i >= 0 && buffer[i] == ' '; --i) buffer[i] = '\0';
}
