// The network settings form: its tables, its screen, the checks of its two
// fields, and the update of every SOM file found.
#include "network/NEWSIG.h"

#include <cstring>

#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "forms/DRAWSIG.h"
#include "forms/ROUTEKEY.h"
#include "network/SOMHDR.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/SCRFILE2.h"
#include "screen/UTINKEY.h"

const FORMLINE NETSIG[] = {
    {2, 20, 0, " Velmora Runtime Personal Signature "},
    {5, 1, 0, " Please enter the following information:"},
    {7, 21, 1, "  Type of network: "},
    {9, 4, 0, "    1 = Novell                 2 = 3Com 3+        3 = IBM PC LAN"},
    {10, 4, 0, "    4 = AT&T StarGROUP         5 = Banyan         6 = MS LAN Manager"},
    {11, 4, 0, "    7 = DEC Pathworks          8 = Other          9 = None"},
    {13, 2, 0, " Directory for network control file:"},
    {14, 3, 65, " "},
    {0, 0, 0, nullptr},
};

// Codes 24 and 25 are the up and down arrows, 17 and 196 make the
// left-pointing arrow of Ctrl-Backspace.
const FORMLINE CTLSIG1[] = {
    {19, 3, 0, " [\x18] = Previous Field                   [F2] = Save Signature and CONTINUE"},
    {20, 3, 0, " [\x19] = Next Field"},
    {21, 3, 0, " [Ctrl\x11\xC4] = Erase Field"},
    {0, 0, 0, nullptr},
};

namespace {
const FRAMERUN TOPEDGE[] = {{201, 1}, {205, 76}, {187, 1}, {0, 0}};
const FRAMERUN SIDES[] = {{186, 1}, {32, 76}, {186, 1}, {0, 0}};
const FRAMERUN BOTTOMEDGE[] = {{200, 1}, {205, 76}, {188, 1}, {0, 0}};

// Field order: the type field, then the directory field.
const int16_t NETFIELDS[] = {2, 7};

constexpr int16_t TYPELINE = 2;
constexpr int16_t DIRLINE = 7;
constexpr int16_t DIRWIDTH = 65;
// Room for the text of any field that fits on one screen row.
constexpr int FLDBUFSIZE = 81;

const char BLANKMSG[] = " Field may not be blank ";
const char CHOICEMSG[] = " Choose a number from 1 to 9 ";
const char DRIVEMSG[] = "Missing drive specification ";
const char DIRNAMEMSG[] = "Invalid directory name";
const char TOOLONGMSG[] = " Directory name too long ";

bool isletter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isdigit09(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }
}  // namespace

const FRAMEROW NETFRAME[] = {
    {6, TOPEDGE},  {7, SIDES},  {8, SIDES},  {9, SIDES},        {10, SIDES},
    {11, SIDES},   {12, SIDES}, {13, SIDES}, {14, SIDES},       {15, BOTTOMEDGE},
    {-1, nullptr},
};

const FRAMEROW CTLFRAME[] = {
    {18, TOPEDGE}, {19, SIDES}, {20, SIDES}, {21, SIDES}, {22, BOTTOMEDGE}, {-1, nullptr},
};

// The NETTYPE code stored for each choice, choice 1 first.
const int16_t NETCODES[9] = {1, 2, 3, 6, 7, 8, 10, 4, 0};

// Characters allowed in a directory name besides letters and digits.
const char NODECHARS[] = "!@#$%^&()-_{}~`'";

int16_t NETCHOICE = 0;

void SIGINIT() {
    NETCHOICE = 0;
    SOMFILE.clear();
    SOMHANDLE = -1;
    std::memset(SOMHDR, 0, sizeof SOMHDR);
}

int GETNETTYPE() {
    OPENSOMRDWR();
    READSOMHDR();
    CLOSESOM();
    CLEARSCREENBUF();
    NETSIGSCRN(CTLSIG1);
    while (ROUTEKEY()) {
    }
    SAVENETSIG();
    return FUNCKEY == F2KEY ? 1 : 0;
}

void NETSIGSCRN(const FORMLINE* ctl) {
    CLEARSCREENBUF();
    NUMFIELDS = 2;
    FIELDLIST = NETFIELDS;
    SIGTYPE = 3;
    GOTOCURSE = 0;
    MAINBCKRND(1, 1, 80, 24);
    DRAWFORM(NETFRAME, 1);
    SETBOX(3, 8, 76, 12, 1);
    CURSIG = NETSIG;
    DRAWSIG(CURSIG);
    SHOWNETSIG();
    DRAWCTLSIG(ctl);
    SETMSGLINE();
    GOTOCURSE = 1;
    DISPLAYSCREEN();
    CONTROLMSG(1);
    GOTOFIELD(0);
}

void DRAWCTLSIG(const FORMLINE* ctl) {
    DRAWFORM(CTLFRAME, 1);
    DRAWSIG(ctl);
}

void SHOWNETSIG() {
    // The stored directory up to its NUL; a header whose area holds no NUL
    // shows as much as the field takes.
    char dir[DIRWIDTH + 1];
    int16_t n = 0;
    while (n < DIRWIDTH && SOMHDR[NETDIROFS + n] != 0) {
        dir[n] = static_cast<char>(SOMHDR[NETDIROFS + n]);
        ++n;
    }
    dir[n] = '\0';
    PUTFLDTEXT(dir, DIRLINE);

    const int16_t code = static_cast<int16_t>(SOMHDR[NETTYPEOFS] | (SOMHDR[NETTYPEOFS + 1] << 8));
    char type[2] = "";
    if (code != 0) {
        int16_t choice = 9;   // a code the list does not know shows as "None"
        for (int16_t i = 0; i < 9; ++i) {
            if (NETCODES[i] == code) {
                choice = static_cast<int16_t>(i + 1);
                break;
            }
        }
        type[0] = static_cast<char>('0' + choice);
    }
    PUTFLDTEXT(type, TYPELINE);
}

int16_t CHKFIELDS() {
    if (SIGTYPE != 3) return 1;   // no other form has checks
    if (FLDBLANK(FIELDLIST[0])) return FLDERROR(0, BLANKMSG);
    char type[FLDBUFSIZE];
    GETFLDTEXT(type, FIELDLIST[0]);
    if (std::strcmp(type, "9") != 0 && FLDBLANK(FIELDLIST[1])) return FLDERROR(1, BLANKMSG);
    if (!CHKNETTYPE()) return 0;
    if (!CHKNETDIR()) return 0;
    return 1;
}

int16_t FLDBLANK(int16_t line) {
    char text[FLDBUFSIZE];
    GETFLDTEXT(text, line);
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) > 32) return 0;
    return 1;
}

int16_t CHKNETTYPE() {
    char text[FLDBUFSIZE];
    GETFLDTEXT(text, FIELDLIST[0]);
    // The leading decimal digits give the number; anything else gives 0.
    int16_t value = 0;
    for (const char* p = text; isdigit09(static_cast<unsigned char>(*p)) && value <= 9; ++p)
        value = static_cast<int16_t>(value * 10 + (*p - '0'));
    NETCHOICE = value;
    if (NETCHOICE < 1 || NETCHOICE > 9) return FLDERROR(0, CHOICEMSG);
    return 1;
}

int16_t CHKNETDIR() {
    char dir[FLDBUFSIZE];
    GETFLDTEXT(dir, FIELDLIST[1]);
    if (NETCHOICE == 9 && dir[0] == '\0') return 1;   // no network needs no directory

    if (!(upper(static_cast<unsigned char>(dir[0])) >= 'A' && upper(static_cast<unsigned char>(dir[0])) <= 'Z') ||
        dir[1] != ':')
        return FLDERROR(1, DRIVEMSG);

    // Components between backslashes; runs of backslashes and backslashes
    // at either end make no empty component.
    const char* p = dir + 2;
    while (*p) {
        while (*p == '\\') ++p;
        if (!*p) break;
        char node[FLDBUFSIZE];
        int16_t n = 0;
        while (*p && *p != '\\') node[n++] = *p++;
        node[n] = '\0';
        if (!VALIDNODE(node)) return FLDERROR(1, DIRNAMEMSG);
    }

    // The stored text must leave room for the closing backslash and the NUL
    // within the header's area.
    const size_t len = std::strlen(dir);
    const size_t stored = len + (dir[len - 1] == '\\' ? 0 : 1);
    if (stored + 1 > static_cast<size_t>(NETDIRSIZE)) return FLDERROR(1, TOOLONGMSG);
    return 1;
}

int16_t VALIDNODE(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isletter(c) || isdigit09(c)) continue;
        if (std::strchr(NODECHARS, c) != nullptr) continue;
        return 0;
    }
    return n <= 8 ? 1 : 0;
}

int16_t FLDERROR(int16_t ordinal, const char* message) {
    SHOWERRMSG(message);
    MSGONSCRN = 1;
    GOTOFIELD(ordinal);
    return 0;
}

void SAVENETSIG() {
    char dir[FLDBUFSIZE];
    GETFLDTEXT(dir, DIRLINE);
    const size_t len = std::strlen(dir);
    const bool addslash = len > 0 && dir[len - 1] != '\\';
    // The checks have made sure of both.  Should they ever let a setting
    // through that does not fit, nothing is written past the directory area
    // or taken from outside the code table, and the run does not end as if
    // it had saved.
    if (NETCHOICE < 1 || NETCHOICE > 9 || len + (addslash ? 2 : 1) > static_cast<size_t>(NETDIRSIZE))
        MYCANCEL(" Settings not saved ");

    for (int32_t i = 1; i <= SOM_CNT; ++i) {
        SOMFILE = SOMFILES[i];
        OPENSOMRDWR();
        READSOMHDR();
        const int16_t code = NETCODES[NETCHOICE - 1];
        SOMHDR[NETTYPEOFS] = static_cast<uint8_t>(code & 0xFF);
        SOMHDR[NETTYPEOFS + 1] = static_cast<uint8_t>((code >> 8) & 0xFF);
        // The text and its NUL; the bytes after the NUL stay as read.
        std::memcpy(SOMHDR + NETDIROFS, dir, len + 1);
        if (addslash) {
            SOMHDR[NETDIROFS + len] = '\\';
            SOMHDR[NETDIROFS + len + 1] = 0;
        }
        WRITESOMHDR();
        CLOSESOM();
    }
}
