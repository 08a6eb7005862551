// The network settings form and the update of every SOM file found.
#pragma once

#include <cstdint>

#include "forms/NEWSCRN.h"

extern const FORMLINE NETSIG[];
extern const FORMLINE CTLSIG1[];
extern const FRAMEROW NETFRAME[];
extern const FRAMEROW CTLFRAME[];
extern const int16_t NETCODES[9];
extern const char NODECHARS[];
extern int16_t NETCHOICE;

int GETNETTYPE();
void NETSIGSCRN(const FORMLINE* ctl);
void DRAWCTLSIG(const FORMLINE* ctl);
void SHOWNETSIG();
int16_t FLDBLANK(int16_t line);
int16_t CHKNETTYPE();
int16_t CHKNETDIR();
int16_t VALIDNODE(const char* text);
int16_t FLDERROR(int16_t ordinal, const char* message);
void SAVENETSIG();

// Initial state of the network settings form.
void SIGINIT();
