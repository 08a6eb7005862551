// Row 25: control prompts and their key waits, error messages, the yes/no
// confirmation; the console messages of the exits; the device-error box.
#pragma once

#include <cstdint>

#include "platform/pc.h"

extern int16_t ESCOK;       // Esc may end the program after a confirmation
extern int16_t MSGONSCRN;   // an error message stands on row 25
extern int16_t KEYSTROKE;   // the last key read
extern TEXTSTATE PREV_INFO;
extern int16_t SAVEDCOL, SAVEDROW;
extern const char* const CTLMSGS[6];

void CONTROLMSG(int16_t type);
int16_t CONTROLLINE(int16_t mode);
int16_t CONFIRM(const char* question);
int16_t CONFIRMESCAPE();
int16_t CHKRESP(uint8_t answer);
int16_t SHOWERRMSG(const char* text);
void CLRERRMSG(int16_t col);
void SAVECURSOR();
void RESTORECURSOR();
void PUTMSG(const char* text, int16_t col, int16_t row);
void CLEARLINE(int16_t row);
void CLRSCREEN();

// Device errors.
int HANDLER(unsigned errcode, unsigned ax, void* devhdr);
void ERRBOX(const char* message, int16_t* col, int16_t* row);
int16_t CHKERRRESP(uint8_t answer);
int16_t ERRCANCEL();

// Initial state of the dialogue layer.
void DLGINIT();
