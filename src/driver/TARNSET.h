// The program's spine: start-up, command line, the two exits, and the search
// for SOM files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc.h"

extern int16_t CTRLFLAG;     // Ctrl-Break checking found at start-up
extern int16_t MORETODO;     // run flag, then the form's result
extern char* PROGNAME;       // "TarnsetR"
extern std::string CWDBUF;   // start-up directory, X:\PATH (X:\ for a root)
extern char CURDRIVE;        // its drive letter
extern FINDBLOCK NEWDTA;     // transfer area of the searches of the named directories

// Initial state of the spine's own variables.
void TARNINIT();
// The whole program's initial state, as when it is freshly loaded: every
// module's INIT in turn.
void PROGINIT();

[[noreturn]] void MAIN(int argc, char** argv);
void SETPROGNAME(const char* name);
[[noreturn]] void MYCANCEL(const char* message);
[[noreturn]] void EXITSCRN(int16_t code);

// The search (SOMSRCH).
extern char** SOMFILES;      // SOMFILES[1..SOM_CNT]: the found SOM files as full paths
extern int32_t SOM_CNT;
extern int16_t SOMCOL, SOMROW;

void SOMLISTSCRN();
void SRCH_DIR(const std::string& dir);
void NORMNAME(std::string& path);
int LCASECMP(const char* a, const char* b);
void SHOWSOMNAME(const char* text);
// Initial state of the search.
void SRCHINIT();
