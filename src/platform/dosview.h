// The DOS view of the Linux file system: drives, the current directory,
// code page 437 names, and the faults a test can inject at the DOS boundary.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/options.h"

namespace pcemu {

// ----------------------------------------------------------- configuration

// Set up the drives and the current directory from the options and the
// host's current directory (empty: it cannot be read).  Drive C: is the host
// root unless --drive maps it elsewhere.
void setup_dos_view(const PlatformOptions& options, const std::string& host_cwd);

// The host directory of drive 0 (A:) to 25 (Z:); empty for a drive that
// does not exist.
std::string drive_directory(int drive);
// False when the host's current directory lies on no drive (or could not
// be read): relative paths then find nothing.
bool current_directory_on_drive();
// Why the current directory set up last cannot be used: a component of it
// below its drive is a name DOS cannot show (it would be taken apart, or
// could not be spelled, in every path built from it).  One line without a
// line break and with control bytes escaped, naming the host path; nothing
// when it can be used.  The process entry refuses to start on it.
std::optional<std::string> current_directory_refusal();

// ------------------------------------------------------ host causes

// The host-side cause of the most recent DOS call that failed: the host
// path it was working on and the reason in words ("read-only: the owner has
// no write permission").  Cleared when a DOS call starts; empty when the
// last call succeeded or its failure has no host cause to tell.  The host
// path is empty where there is none (a drive with no host directory, a
// current directory that cannot be read).
struct HostFailure {
    std::string host_path;
    std::string reason;
};
const std::optional<HostFailure>& last_host_failure();
void note_host_failure(const std::string& host_path, const std::string& reason);

// Entries of a searched directory that match the pattern but were not
// returned, each with the reason (a symbolic link, not a regular file, a
// name DOS cannot show, ...), in the order met.
struct SkippedEntry {
    std::string host_path;
    std::string reason;
};
const std::vector<SkippedEntry>& skipped_entries();

// --------------------------------------------------------- code page 437

// UTF-8 host name to code page 437; false when a character has no code page
// 437 form or the bytes are not UTF-8 (such a name is not visible).
bool utf8_to_cp437(const std::string& utf8, std::string& cp437);
std::string cp437_to_utf8(const std::string& cp437);
// A host name as one DOS name component: true with its code page 437 form,
// or false with the reason in words (it is not code page 437, or it holds a
// character DOS forbids in a name: \ / : * ? " < > |, codes 0-31 and 127).
// Such a name is not visible: never returned by a search, never matched.
// The code page 437 form is set whenever there is one, forbidden
// characters and all.
bool dos_name(const std::string& host, std::string& cp437, std::string* why = nullptr);
// Whether a code page 437 component holds no character DOS forbids in a name.
bool dos_component_ok(const std::string& cp437);
// The Unicode code point of a code page 437 code, as a screen shows it
// (glyphs for 1-31 and 127; 0 for 0).
char32_t cp437_glyph(unsigned char code);
// Append the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// ------------------------------------------------------------- faults

// The kinds of DOS call a test can make fail.
enum class DosCall {
    Open, Read, Write, Seek, Close, FindFirst, FindNext, Stat, GetCwd, GetCurDir, Alloc,
    Count_
};

// How an injected fault fails the call.
enum class FaultKind {
    Fail,          // an ordinary failure of the call
    DeviceError,   // a device error on the drive of the call (the critical-error hook runs)
    NotDisk,       // a device error on a device that is not a disk
};

// Fail the nth call (1-based, counted from now) of the given kind, once.
// A repeated call after Retry counts as a new call.
void inject_fault(DosCall call, int nth, FaultKind kind = FaultKind::Fail);
void clear_faults();
// Calls of each kind made since the last clear_faults().
int call_count(DosCall call);

}  // namespace pcemu
