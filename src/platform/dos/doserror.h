// DOS's numbers, each named once: the error codes a call returns, the codes
// and the answers of the critical-error handler, the open modes and the
// handles of the standard devices.  The program sees them through pc.h; the
// DOS view uses the same names.
#pragma once

// Error codes a failed call returns.
constexpr int DOS_ENOFILE = 2;    // file not found
constexpr int DOS_ENOPATH = 3;    // path not found
constexpr int DOS_EACCES = 5;     // access denied
constexpr int DOS_ENMFILE = 18;   // no more files

// Error codes handed to the critical-error handler (INT 24h).
constexpr unsigned DOS_CE_NOT_READY = 2;
constexpr unsigned DOS_CE_WRITE_FAULT = 10;
constexpr unsigned DOS_CE_READ_FAULT = 11;
constexpr unsigned DOS_CE_GENERAL = 12;
// Bit 15 of the handler's AX word: the device is not a disk.
constexpr unsigned DOS_CE_NOT_DISK = 0x8000;

// The handler's answers.
constexpr int DOS_CE_IGNORE = 0;
constexpr int DOS_CE_RETRY = 1;
constexpr int DOS_CE_ABORT = 2;

// Open modes: the access is the low three bits of the mode.
constexpr int DOS_O_RDONLY = 0;
constexpr int DOS_O_WRONLY = 1;
constexpr int DOS_O_RDWR = 2;
constexpr int DOS_O_ACCESS = 7;

// Handles of the standard devices.
constexpr int DOS_STDOUT = 1;
constexpr int DOS_STDERR = 2;
