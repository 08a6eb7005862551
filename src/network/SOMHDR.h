// SOM file header access: open, read, write back, close.
#pragma once

#include <cstdint>
#include <string>

constexpr int SOMHDRSIZE = 162;
constexpr int NETTYPEOFS = 12;   // 16-bit little-endian network type code
constexpr int NETDIROFS = 14;    // 66 bytes: NUL-terminated control directory
constexpr int NETDIRSIZE = 66;

extern std::string SOMFILE;           // full path of the SOM file to open next
extern int16_t SOMHANDLE;
extern uint8_t SOMHDR[SOMHDRSIZE];

void OPENSOMRDWR();
void READSOMHDR();
void WRITESOMHDR();
void CLOSESOM();
int32_t REWINDMSDOS(int16_t handle);
[[noreturn]] void OPENERR(const std::string& path);
[[noreturn]] void READERR(const std::string& path);
[[noreturn]] void WRITERR(const std::string& path);
