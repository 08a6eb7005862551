// SOM file header access.  Only bytes 0-161 of a SOM file are ever read or
// written; every failure ends the run through the cancel path, naming the
// file.
#include "network/SOMHDR.h"

#include "driver/TARNSET.h"
#include "platform/pc.h"

std::string SOMFILE;
int16_t SOMHANDLE = -1;
uint8_t SOMHDR[SOMHDRSIZE];

void OPENSOMRDWR() {
    SOMHANDLE = static_cast<int16_t>(dos_open(SOMFILE.c_str(), DOS_O_RDWR));
    if (SOMHANDLE < 0) OPENERR(SOMFILE);
}

void READSOMHDR() {
    REWINDMSDOS(SOMHANDLE);
    if (dos_read(SOMHANDLE, SOMHDR, SOMHDRSIZE) != SOMHDRSIZE) READERR(SOMFILE);
}

void WRITESOMHDR() {
    REWINDMSDOS(SOMHANDLE);
    // The whole header in one write, so it is never left half old, half new
    // by a write that was split on our side.
    if (dos_write(SOMHANDLE, SOMHDR, SOMHDRSIZE) != SOMHDRSIZE) WRITERR(SOMFILE);
}

void CLOSESOM() { dos_close(SOMHANDLE); }

int32_t REWINDMSDOS(int16_t handle) { return static_cast<int32_t>(dos_seek(handle, 0)); }

// The messages are built to the full length of the path, however long.
void OPENERR(const std::string& path) {
    std::string message = "Cannot open file " + path + " ";
    MYCANCEL(message.c_str());
}

void READERR(const std::string& path) {
    std::string message = "Cannot read file " + path + " ";
    MYCANCEL(message.c_str());
}

void WRITERR(const std::string& path) {
    std::string message = "Insufficient space to copy file " + path + " ";
    MYCANCEL(message.c_str());
}
