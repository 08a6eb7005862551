// The emulated PC: what the program sees of the console, the video BIOS,
// the keyboard BIOS, the speaker ports, the clock and DOS.
//
// Everything the rest of TarnsetR needs from the machine goes through the
// procedures declared here.  Behind them sits a small PC of our own (video
// memory, cursor, speaker gate, a DOS view of the Linux file system) that a
// front end shows: the real terminal, or a headless one used by the tests.
//
// Positions: the console works 1-based, column first; the BIOS services
// count rows and columns from 0, as the real BIOS does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/doserror.h"

// ---------------------------------------------------------------- console

// Console state, eleven bytes in this order.
struct TEXTSTATE {
    uint8_t winleft;
    uint8_t wintop;
    uint8_t winright;
    uint8_t winbottom;
    uint8_t attribute;   // current attribute
    uint8_t normattr;    // attribute found when the console started
    uint8_t currmode;    // text mode: 3 colour, 7 monochrome
    uint8_t screenheight;
    uint8_t screenwidth;
    uint8_t curx;        // cursor column, 1-based
    uint8_t cury;        // cursor row, 1-based
};
static_assert(sizeof(TEXTSTATE) == 11);

void con_place_cursor(int col, int row);        // outside the window: ignored
void con_write_string(const char* text);        // at the cursor, current attribute
void con_put_char(int ch);
void con_clear_eol();                           // cursor cell to column 80; cursor stays
void con_clear_screen();                        // whole window; cursor to 1, 1
void con_set_attr(uint8_t attr);
TEXTSTATE con_read_state();
int con_cursor_col();
int con_cursor_row();
void con_set_mode(int mode);                    // 3, 7 or a saved mode
void con_set_window(int left, int top, int right, int bottom);
void con_copy_image(const uint8_t* cells);      // 4000 bytes, rows 1-25; cursor stays

// ------------------------------------------------------------------- BIOS

struct VIDEOMODE {
    uint8_t mode;     // 7 = monochrome
    uint8_t columns;
    uint8_t page;
};

VIDEOMODE bios_video_mode();                              // INT 10h/0Fh
void bios_get_cursor(int page, int& row, int& col);       // INT 10h/03h, 0-based
void bios_set_cursor(int page, int row, int col);         // INT 10h/02h, 0-based
void bios_read_cell(int page, uint8_t& ch, uint8_t& attr);// INT 10h/08h
void bios_write_cell(int page, uint8_t ch, uint8_t attr, int count); // INT 10h/09h
void bios_write_char(int page, uint8_t ch, int count);    // INT 10h/0Ah
void bios_cursor_shape(uint8_t start, uint8_t end);       // INT 10h/01h
uint16_t bios_equipment();                                // INT 11h
void bios_read_key(uint8_t& ch, uint8_t& scan);           // INT 16h/00h, waits
// Scan codes the keyboard BIOS reports (the second byte of INT 16h/00h):
// the keys that have no character code, and those that the program or the
// keyboard tells apart by their key rather than their character.
constexpr uint8_t SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_F1 = 59, SCAN_F2 = 60, SCAN_F3 = 61, SCAN_F4 = 62, SCAN_F5 = 63,
                  SCAN_F6 = 64, SCAN_F7 = 65, SCAN_F8 = 66, SCAN_F9 = 67, SCAN_F10 = 68;
constexpr uint8_t SCAN_HOME = 71, SCAN_UP = 72, SCAN_PGUP = 73, SCAN_LEFT = 75, SCAN_RIGHT = 77,
                  SCAN_END = 79, SCAN_DOWN = 80, SCAN_PGDN = 81, SCAN_INS = 82, SCAN_DEL = 83;
// The numeric keypad's own keys; its digits and point are the keys above.
constexpr uint8_t SCAN_PAD_STAR = 0x37, SCAN_PAD_MINUS = 0x4A, SCAN_PAD_5 = 0x4C, SCAN_PAD_PLUS = 0x4E;
// F1-F10 with Shift, Ctrl and Alt, each a run of ten from these.
constexpr uint8_t SCAN_SHIFT_F1 = 84, SCAN_CTRL_F1 = 94, SCAN_ALT_F1 = 104;
constexpr uint8_t SCAN_CTRL_LEFT = 0x73, SCAN_CTRL_RIGHT = 0x74, SCAN_CTRL_END = 0x75,
                  SCAN_CTRL_PGDN = 0x76, SCAN_CTRL_HOME = 0x77, SCAN_CTRL_PGUP = 0x84;
// Alt with 1 2 3 4 5 6 7 8 9 0 - =, a run of twelve from this.
constexpr uint8_t SCAN_ALT_1 = 0x78;
constexpr int32_t HUNDREDTHS_PER_DAY = 8640000;              // the clock counts 0..this-1
void dos_time_of_day(int& hour, int& minute, int& second, int& hundredths); // INT 21h/2Ch
void outp(int port, uint8_t value);                       // ports 42h, 43h, 61h
uint8_t inp(int port);

// -------------------------------------------------------------------- DOS

// Ctrl-Break checking (INT 21h/33h): 0 off, 1 on.
int dos_get_break();
void dos_set_break(int on);

// Critical-error hook (INT 24h).  The handler gets the DOS error code, the AX
// word (bit 15: not a disk; low byte: drive, 0 = A) and the device header;
// it answers DOS_CE_IGNORE, DOS_CE_RETRY or DOS_CE_ABORT (0, 1, 2).
using CRITHANDLER = int (*)(unsigned errcode, unsigned ax, void* devhdr);
void dos_set_crit_handler(CRITHANDLER handler);

// Current directory of the current drive as "X:\PATH"; false when it cannot
// be told (the host directory lies on no drive or cannot be read).
bool dos_getcwd(std::string& out);
// INT 21h/47h: directory of drive (1 = A) without drive and leading
// backslash, empty for a root; false for an invalid drive.
bool dos_getcurdir(int drive, std::string& out);

constexpr unsigned DOS_S_IFDIR = 0x4000;
constexpr unsigned DOS_S_IFREG = 0x8000;
// File status: 0 and the mode word, or -1.  Fails for a bare drive, a root
// and a path that ends in a separator.
int dos_stat(const char* path, unsigned& mode);

// Directory search.  The block is the caller's; find first makes it the
// transfer area.  Names are as the host spells them, in code page 437.
// What the search has still to return is the platform's own; a copy of a
// block goes on with the same search.
struct FINDSTATE;
struct FINDBLOCK {
    std::string name;
    std::shared_ptr<FINDSTATE> state;
};
void* dos_getdta();
void dos_setdta(void* area);
// 0 when found, else the DOS error: DOS_ENMFILE (the directory was read to
// its end), DOS_ENOFILE or DOS_ENOPATH (file or path not found), DOS_EACCES
// (the directory could not be read).
int dos_findfirst(const char* pattern, int attrib, FINDBLOCK* block);
int dos_findnext(FINDBLOCK* block);

int dos_open(const char* path, int access);     // DOS_O_*; handle >= 0, else negative
int dos_read(int handle, void* buf, unsigned count);       // bytes moved, or -1
int dos_write(int handle, const void* buf, unsigned count);// bytes moved, or -1; DOS_STDOUT, DOS_STDERR too
long dos_seek(int handle, long offset);         // from the start; position, or -1
void dos_close(int handle);

// Memory: a block or null when none is left; release; a copy of a text.
void* dos_alloc(size_t size);
void dos_free(void* block);
char* dos_strdup(const char* text);

void dos_puts(const char* text);                // standard output, with a line break
[[noreturn]] void dos_exit(int code);
