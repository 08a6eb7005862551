// The drive table of the DOS view and DOS paths resolved on it: what the
// DOS services below the call engine share.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/doscall.h"
#include "platform/dos/dospath.h"

namespace pcemu {

constexpr int DRIVE_C = 2;   // the host root unless mapped elsewhere, and the current drive by default

struct Drive {
    std::string dir;                 // absolute, lexically normal; empty: no such drive
    std::string real;                // the same directory with links resolved, when known
    std::vector<std::string> cwd;    // host names of the current directory below the root
    std::string cwd_dos;             // the same as DOS names (code page 437) joined with "\"
    bool cwd_known = true;           // false: the current directory cannot be told
};

struct DriveTable {
    std::array<Drive, NDRIVES> drives;
    int current = DRIVE_C;
    std::string host_cwd;                    // the host's current directory as set up
    std::string cwd_problem;                 // why the current directory cannot be told
    std::optional<std::string> cwd_refusal;
};
DriveTable& drive_table();

// A DOS path taken apart, on the current drive unless it names one.
DosPath parse_dos(const char* text);

// A call on a drive first finds its directory: no such drive is an
// ordinary failure, a directory that is gone (an unmounted disk or share)
// is a drive that is not ready.
Outcome check_drive(int drive);

// A drive's current directory below its root in code page 437, components
// joined with backslashes; false when it cannot be told.
bool cwd_text(const Drive& drv, std::string& out);
// The current directory of the current drive as the program reads it at
// start-up ("C:\DATA", "C:\" for a root); false when it cannot be told.
bool current_text(std::string& out);

// Two host entries that differ only in letter case, met on the way.
struct Twins {
    std::string dir, first, second;   // host paths
};

// Resolve the components of a DOS path to host names below the drive root.
// With twins, a component found only by ignoring letter case among several
// host names that match is told there (the first such component).
Outcome resolve(const DosPath& p, std::vector<std::string>& host, Twins* twins = nullptr);

}  // namespace pcemu
