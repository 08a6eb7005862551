// Row 25: control prompts and their key waits, error messages, the yes/no
// confirmation; the console messages of the exits; the device-error box.
#include "dialog/NEWCOM.h"

#include <cstdio>
#include <cstring>

#include "dialog/APYESNO2.h"
#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/SCRFILE2.h"
#include "screen/UTINKEY.h"

// Writes prompts, questions and error texts on row 25, draws the device-error box, and waits for
// the keys that answer them. CONTROLMSG puts up a prompt and CONTROLLINE waits on it; Esc there
// leads to MYCANCEL, in modes other than 1 only after a Yes through CONFIRM and APYESNO2. HANDLER
// runs its own loop over the box that ERRBOX draws. The saved cursor and PREV_INFO are single
// slots shared by these functions, so a nested save overwrites the outer one.
int16_t ESCOK = 0;
int16_t MSGONSCRN = 0;
int16_t KEYSTROKE = 0;
TEXTSTATE PREV_INFO{};
int16_t SAVEDCOL = 0, SAVEDROW = 0;

// Control prompts by type; types 0 and 4 are not shown.
const char* const CTLMSGS[6] = {
    "",
    " Press Esc to exit ",
    " Press Enter to continue, Esc to exit ",
    " Press Enter to continue ",
    "",
    " Press any key to continue, Esc to exit ",
};

void DLGINIT() {
    ESCOK = 0;
    MSGONSCRN = 0;
    KEYSTROKE = 0;
    PREV_INFO = TEXTSTATE{};
    SAVEDCOL = 0;
    SAVEDROW = 0;
}

// ------------------------------------------------------------ row 25

void SAVECURSOR() {
    SAVEDCOL = static_cast<int16_t>(con_cursor_col());
    SAVEDROW = static_cast<int16_t>(con_cursor_row());
}

void RESTORECURSOR() { CURSOR(SAVEDCOL, SAVEDROW); }

// Puts the cursor back but leaves PROMPTATTR current. ESCOK is only ever raised here; types 0, 3
// and 4 keep its earlier value.
void CONTROLMSG(int16_t type) {
    SAVECURSOR();
    TEXTATTR(PROMPTATTR);
    CURSOR(1, 25);
    con_clear_eol();
    con_write_string(type >= 0 && type <= 5 ? CTLMSGS[type] : "");
    if (type == 1 || type == 2 || type == 5) ESCOK = 1;
    RESTORECURSOR();
}

int16_t CONTROLLINE(int16_t mode) {
    TEXTATTR(PROMPTATTR);
    for (;;) {
        KEYSTROKE = KEYBOARD2();
        if (mode == 1) {
            // Only Esc leaves, and it leaves at once.
            if (KEYSTROKE == ESCKEY) MYCANCEL("");
            continue;
        }
        if (KEYSTROKE != ESCKEY) return 1;
        if (CONFIRMESCAPE()) MYCANCEL("");
        // After a No the question still stands on row 25, so the prompt is written over it.
        CONTROLMSG(2);
    }
}

// The question is passed without its question mark, because APYESNO2 appends "? [Y/N] ".
int16_t CONFIRM(const char* question) {
    SAVECURSOR();
    TEXTATTR(PROMPTATTR);
    CURSOR(1, 25);
    con_clear_eol();
    int16_t answer = APYESNO2(question, 25);
    RESTORECURSOR();
    return answer;
}

int16_t CONFIRMESCAPE() { return CONFIRM("Do you wish to exit "); }

int16_t CHKRESP(uint8_t answer) {
    if (answer == 'N') return 0;
    if (answer == 'Y') return 1;
    return -1;
}

int16_t SHOWERRMSG(const char* text) {
    PREV_INFO = con_read_state();
    TEXTATTR(ERRORATTR);
    // Right-aligned so that the last character stands in column 79.  A text
    // longer than the row would allow is cut to its first 79 characters.
    size_t len = std::strlen(text);
    // Declared outside the if because text may point into it until the write below.
    char clipped[80];
    if (len > 79) {
        std::memcpy(clipped, text, 79);
        clipped[79] = 0;
        text = clipped;
        len = 79;
    }
    // A text of 12 characters starts at column 68, one of 79 at column 1.
    CURSOR(static_cast<int16_t>(80 - len), 25);
    con_write_string(text);
    TEXTATTR(PREV_INFO.attribute);
    CURSOR(PREV_INFO.curx, PREV_INFO.cury);
    MSGONSCRN = 1;
    return 0;
}

// Clears from col rightwards, so whatever stands left of col on row 25 stays.
void CLRERRMSG(int16_t col) {
    PREV_INFO = con_read_state();
    TEXTATTR(PROMPTATTR);
    CURSOR(col, 25);
    con_clear_eol();
    TEXTATTR(PREV_INFO.attribute);
    CURSOR(PREV_INFO.curx, PREV_INFO.cury);
    MSGONSCRN = 0;
}

// ------------------------------------------------ messages of the exits

void PUTMSG(const char* text, int16_t col, int16_t row) {
    CURSOROFF();
    CLEARLINE(row);
    TEXTATTR(CANCELATTR);
    con_place_cursor(col, row);
    con_write_string(text);
}

// Restores the attribute but not the cursor, which stays at column 1 of the row; PUTMSG therefore
// places it afterwards.
void CLEARLINE(int16_t row) {
    PREV_INFO = con_read_state();
    TEXTATTR(PLAINATTR);
    CURSOR(1, row);
    con_clear_eol();
    TEXTATTR(PREV_INFO.attribute);
}

void CLRSCREEN() {
    PREV_INFO = con_read_state();
    TEXTATTR(PLAINATTR);
    con_clear_screen();
    TEXTATTR(PREV_INFO.attribute);
}

// ------------------------------------------------------- device errors

int HANDLER(unsigned errcode, unsigned ax, void* devhdr) {
    (void)errcode;   // every kind of device error gets the same box
    (void)devhdr;
    uint8_t answer = ' ';
    if (ax & 0x8000u) MYCANCEL(" Device Error ");
    // The low byte of ax counts drives from 0: 0 gives A, 2 gives C.
    char drive = static_cast<char>('A' + (ax & 0xFFu));
    char message[64];
    std::snprintf(message, sizeof message, " Drive %c is not ready : E)xit or R)etry? ", drive);
    int16_t col = 0, row = 0;
    ERRBOX(message, &col, &row);
    CONTROLMSG(3);
    // CONTROLMSG left PROMPTATTR current, so the error attribute is set again before the answer is
    // echoed.
    TEXTATTR(ERRORATTR);
    CURSOR(col, row);
    for (;;) {
        SCRNWRITE(answer, 1, col, row);
        KEYSTROKE = KEYBOARD();
        if (KEYSTROKE == ENTERKEY) {
            int16_t r = CHKERRRESP(answer);
            // 1 means retry; 2 means exit, with the clean-up in ERRCANCEL already done.
            if (r >= 0) return r;
        } else if (KEYSTROKE >= 33 && KEYSTROKE <= 126) {
            answer = static_cast<uint8_t>(KEYSTROKE);
            if (answer >= 'a' && answer <= 'z') answer = static_cast<uint8_t>(answer - 'a' + 'A');
        }
    }
}

void ERRBOX(const char* message, int16_t* col, int16_t* row) {
    int16_t n = static_cast<int16_t>(std::strlen(message));
    // For HANDLER's 41-character message, left is 14 and right 65; the text fills columns 17 to
    // 57, and the answer column, right - 7, is 58, just behind it.
    int16_t left = static_cast<int16_t>((80 - (n + 10)) / 2);
    int16_t top = 10;
    int16_t right = static_cast<int16_t>(left + n + 10);
    int16_t bottom = 14;
    CLRSCREEN();
    CLEARSCREENBUF();
    GOTOCURSE = 0;
    MAINBCKRND(1, 1, 80, 24);
    SETBCKRND(left, top, right, bottom);
    SETBOX(left, top, right, bottom, 2);
    SETATTRIBUTE(0, 7, 4);
    CURSOR(static_cast<int16_t>(left + 3), 12);
    PUTSTRING(message, ATTR);
    SETMSGLINE();
    GOTOCURSE = 1;
    DISPLAYSCREEN();
    *col = static_cast<int16_t>(right - 7);
    *row = 12;
}

// Accepting E is not a mere test: it runs ERRCANCEL at once.
int16_t CHKERRRESP(uint8_t answer) {
    if (answer == 'E') return ERRCANCEL();
    if (answer == 'R') return 1;
    return -1;
}

int16_t ERRCANCEL() {
    CLRSCREEN();
    char line[128];
    std::snprintf(line, sizeof line, "%s canceled ", PROGNAME != nullptr ? PROGNAME : "");
    PUTMSG(line, 2, 2);
    FREEBUFFER();
    // Undoes the CURSOROFF in PUTMSG.
    CURSORON();
    return 2;
}
