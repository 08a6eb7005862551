// TARNSET: the entry, the command line, and the two ways out.
#include "driver/TARNSET.h"

#include <cstring>
#include <string>

#include "dialog/NEWCOM.h"
#include "forms/ROUTEKEY.h"
#include "network/NEWSIG.h"
#include "network/SOMHDR.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

int16_t CTRLFLAG = 0;
int16_t MORETODO = 0;
char* PROGNAME = nullptr;
std::string CWDBUF;
char CURDRIVE = 0;
FINDBLOCK NEWDTA;

namespace {

const char* progname() { return PROGNAME ? PROGNAME : "TarnsetR"; }

// Rows that PUTMSG fills with a text written from column 2: a message longer
// than the row runs on into the rows below it.
int16_t rows_taken(const char* text) {
    size_t n = std::strlen(text);
    return static_cast<int16_t>(n / 80 + 1);
}

// What start-up changed, undone in the same order by both exits.
void restore_console() {
    con_set_mode(INIT_INFO.currmode);
    RESETATTR(INIT_INFO.attribute);
    dos_set_break(CTRLFLAG);
    CURSORON();
}

}  // namespace

void SETPROGNAME(const char* name) { PROGNAME = dos_strdup(name); }

void EXITSCRN(int16_t code) {
    CLRSCREEN();
    FREEBUFFER();
    restore_console();
    dos_exit(code);
}

void MYCANCEL(const char* message) {
    CLRSCREEN();
    int16_t row = 3;
    if (message) {
        PUTMSG(message, 2, 2);
        // A message too long for row 2 (a deep path) runs on below it; the
        // cancel line goes under its end rather than over its tail.
        row = static_cast<int16_t>(2 + rows_taken(message));
    }
    std::string line = std::string(" ") + progname() + " canceled ";
    PUTMSG(line.c_str(), 2, row);
    dos_puts("");
    FREEBUFFER();
    restore_console();
    dos_exit(1);
}

void TARNINIT() {
    CTRLFLAG = 0;
    MORETODO = 0;
    PROGNAME = nullptr;
    CWDBUF.clear();
    CURDRIVE = 0;
    NEWDTA = FINDBLOCK{};
}

void PROGINIT() {
    SCRNINIT();
    DLGINIT();
    FORMINIT();
    SIGINIT();
    SRCHINIT();
    TARNINIT();
}

void MAIN(int argc, char** argv) {
    // A freshly loaded program: every layer starts from its initial state.
    PROGINIT();

    // 1-2. Ctrl-Break checking off, our own device-error handler in.
    CTRLFLAG = static_cast<int16_t>(dos_get_break());
    dos_set_break(0);
    dos_set_crit_handler(HANDLER);

    // 3-6. Display and command line.
    if (ISMONO()) ONMONO = 1;
    if (argc > 1 && LCASECMP(argv[1], "-b&w") == 0) USEBW = 1;
    CURSOROFF();
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] == 'D') {
        // The tail runs from the fourth character to the end.
        if (std::strlen(argv[1]) >= 4 && LCASECMP(argv[1] + 3, "b&w") == 0) USEBW = 1;
        argc = 1;
    }

    // 7-10. Screen, run flag, name, the list screen.
    SETWINDOW();
    SETBUFFER();
    MORETODO = 1;
    SETPROGNAME("TarnsetR");
    SOMLISTSCRN();

    // 11. The start-up directory.
    if (!dos_getcwd(CWDBUF) || CWDBUF.size() < 2) MYCANCEL("Cannot read the current directory ");
    CURDRIVE = CWDBUF[0];

    // 12-13. The named directories in order, then the start-up directory.
    if (argc > 1) {
        void* olddta = dos_getdta();
        dos_setdta(&NEWDTA);
        for (int i = 1; i < argc; ++i) SRCH_DIR(argv[i]);
        dos_setdta(olddta);
    }
    SRCH_DIR(CWDBUF);

    // 14-15. Nothing found, or the list waits for a key.
    if (SOM_CNT == 0) {
        SHOWSOMNAME("Cannot locate SOM file ");
        CONTROLMSG(1);
        CONTROLLINE(1);
    }
    CONTROLMSG(5);
    CONTROLLINE(4);

    // 16-17. Every header is read before anything is written; SOMHDR ends
    // as the header of the last file found.
    for (int32_t i = 1; i <= SOM_CNT; ++i) {
        SOMFILE = SOMFILES[i];
        OPENSOMRDWR();
        READSOMHDR();
        CLOSESOM();
    }
    OPENSOMRDWR();
    READSOMHDR();
    CLOSESOM();

    // 18-19. The form, and the exit it earns.
    MORETODO = static_cast<int16_t>(GETNETTYPE());
    EXITSCRN(MORETODO ? 0 : 1);
}
