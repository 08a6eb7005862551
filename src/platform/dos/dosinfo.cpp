// The services that tell where the process stands and what a path is:
// the current directory and the status of a file.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drivetable.h"
#include "platform/dos/hostcause.h"
#include "platform/dos/hostfs.h"
#include "platform/pc.h"

using pcemu::DosCall;
using pcemu::Outcome;

// ------------------------------------------------------ current directory

bool dos_getcwd(std::string& out) {
    auto& d = pcemu::drive_table();
    std::string text;
    bool done = pcemu::run_call(DosCall::GetCwd, d.current, [&]() -> Outcome {
        if (!d.drives[d.current].cwd_known) {
            pcemu::note_host_failure(d.host_cwd, d.cwd_problem);
            return pcemu::fail();
        }
        Outcome o = pcemu::check_drive(d.current);
        if (o.kind != Outcome::Ok) return o;
        pcemu::current_text(text);
        return pcemu::ok();
    });
    if (done) out = text;
    return done;
}

bool dos_getcurdir(int drive, std::string& out) {
    auto& d = pcemu::drive_table();
    int n = drive == 0 ? d.current : drive - 1;   // 0: the current drive
    std::string text;
    bool done = pcemu::run_call(DosCall::GetCurDir, n, [&]() -> Outcome {
        if (n < 0 || n >= pcemu::NDRIVES) return pcemu::fail();
        Outcome o = pcemu::check_drive(n);
        if (o.kind != Outcome::Ok) return o;
        const auto& drv = d.drives[n];
        if (!drv.cwd_known) {
            pcemu::note_host_failure(d.host_cwd, d.cwd_problem);
            return pcemu::fail();
        }
        pcemu::cwd_text(drv, text);
        return pcemu::ok();
    });
    if (done) out = text;
    return done;
}

// ------------------------------------------------------------ file status

int dos_stat(const char* path, unsigned& mode) {
    pcemu::DosPath p = pcemu::parse_dos(path);
    unsigned result = 0;
    bool done = pcemu::run_call(DosCall::Stat, p.drive, [&]() -> Outcome {
        // A bare drive, a root and a name ending in a separator have no status.
        if (p.rest.empty() || pcemu::is_dos_sep(p.rest.back())) return pcemu::fail();
        std::vector<std::string> host;
        Outcome o = pcemu::resolve(p, host);
        if (o.kind != Outcome::Ok) return o;
        if (host.empty()) {   // "." or ".." that lead back to the root
            result = DOS_S_IFDIR;
            return pcemu::ok();
        }
        std::string hp = pcemu::host_path(pcemu::drive_table().drives[p.drive].dir, host);
        struct stat st;
        if (lstat(hp.c_str(), &st) != 0) return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
        if (S_ISDIR(st.st_mode)) {
            result = DOS_S_IFDIR;
        } else if (S_ISREG(st.st_mode)) {
            result = DOS_S_IFREG;
        } else if (S_ISLNK(st.st_mode)) {
            // A named link to a directory is that directory (it can be
            // searched); a link to anything else is nothing DOS could use.
            if (stat(hp.c_str(), &st) != 0) return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
            if (!S_ISDIR(st.st_mode)) {
                pcemu::note_host_failure(hp, "a symbolic link to something that is not a directory");
                return pcemu::fail();
            }
            result = DOS_S_IFDIR;
        } else {
            pcemu::note_host_failure(hp, pcemu::kind_text(st.st_mode));
            return pcemu::fail();
        }
        return pcemu::ok();
    });
    if (!done) return -1;
    mode = result;
    return 0;
}
