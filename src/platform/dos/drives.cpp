// The drives: each a host directory, with the current directory on the one
// that holds the host's current directory.  No path ever leaves its drive:
// ".." above a drive's root fails.  A DOS name is found on the host exactly
// or, failing that, ignoring the case of ASCII letters (the byte-wise
// smallest host name wins when several differ only in case).
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drivetable.h"
#include "platform/dos/dosreset.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/dos/hostfs.h"
#include "platform/run/ledger.h"
#include "platform/run/printable.h"

namespace pcemu {
namespace {

// The drive whose host directory holds a path most closely, component by
// component, and how many components that directory has.  With resolved,
// each drive counts in its form with links resolved too.
struct Holder {
    int drive = -1;
    size_t depth = 0;
};
Holder drive_holding(const std::vector<std::string>& comps, bool resolved) {
    Holder best;
    for (int i = 0; i < NDRIVES; ++i) {
        const Drive& drv = drive_table().drives[i];
        if (drv.dir.empty()) continue;
        for (const std::string* form : {&drv.dir, &drv.real}) {
            if (form->empty() || (form == &drv.real && !resolved)) continue;
            auto pc = normal_components(*form);
            if (has_prefix(pc, comps) && (best.drive < 0 || pc.size() > best.depth)) best = Holder{i, pc.size()};
        }
    }
    return best;
}

// A DOS component "." or ".." taken on the host names below a drive's root:
// "." stays, ".." goes up one; ".." at the root would leave the drive.  Any
// other component is a name for the caller to take.
enum class Dots { Name, Taken, Above };
Dots dot_step(const std::string& c, std::vector<std::string>& host) {
    if (c == ".") return Dots::Taken;
    if (c != "..") return Dots::Name;
    if (host.empty()) return Dots::Above;
    host.pop_back();
    return Dots::Taken;
}

// Find the host name of one DOS name in a host directory.  When it is found
// only by ignoring letter case and more than one host name matches, twin
// gets one that was not taken.
Outcome match_name(const std::string& dir, const std::string& dosname, int drive, std::string& found,
                   std::string& twin) {
    std::string want = cp437_to_utf8(dosname);
    std::string exact = child(dir, want);
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
        found = want;
        return ok();
    }
    int e = errno;
    if (e != ENOENT) return host_errno(exact, e, drive, DOS_CE_READ_FAULT);
    DirPtr d(opendir(dir.c_str()));
    if (!d) return host_errno(dir, errno, drive, DOS_CE_READ_FAULT);
    std::string best;
    for (;;) {
        errno = 0;
        dirent* ent = readdir(d.get());
        if (!ent) {
            if (errno != 0) return host_errno(dir, errno, drive, DOS_CE_READ_FAULT);
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == ".." || !ascii_iequal(name, want)) continue;
        if (best.empty()) {
            best = name;
        } else if (name < best) {
            twin = best;
            best = name;
        } else {
            twin = name;
        }
    }
    if (best.empty()) {
        note_host_failure(exact, errno_text(ENOENT));
        return fail();
    }
    found = best;
    return ok();
}

}  // namespace

DriveTable& drive_table() {
    static DriveTable t;
    return t;
}

DosPath parse_dos(const char* text) { return parse_dos_path(text ? text : "", drive_table().current); }

Outcome check_drive(int drive) {
    if (drive < 0 || drive >= NDRIVES) return fail();
    const std::string& dir = drive_table().drives[drive].dir;
    if (dir.empty()) {
        note_host_failure("", std::string("no host directory is given for drive ") +
                                  static_cast<char>('A' + drive) + ":");
        return fail();
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        int e = errno;
        note_host_failure(dir, errno_text(e));
        if (e == ENOENT || e == ENOTDIR) return device(drive, DOS_CE_NOT_READY);
        return from_errno(e, drive, DOS_CE_NOT_READY);
    }
    if (!S_ISDIR(st.st_mode)) {
        note_host_failure(dir, "not a directory");
        return device(drive, DOS_CE_NOT_READY);
    }
    return ok();
}

bool cwd_text(const Drive& drv, std::string& out) {
    out = drv.cwd_dos;
    return drv.cwd_known;
}

bool current_text(std::string& out) {
    const DriveTable& t = drive_table();
    const Drive& drv = t.drives[t.current];
    std::string rel;
    if (!drv.cwd_known || !cwd_text(drv, rel)) return false;
    out = std::string(1, static_cast<char>('A' + t.current)) + ":\\" + rel;
    return true;
}

Outcome resolve(const DosPath& p, std::vector<std::string>& host, Twins* twins) {
    Outcome o = check_drive(p.drive);
    if (o.kind != Outcome::Ok) return o;
    const DriveTable& t = drive_table();
    const Drive& drv = t.drives[p.drive];
    if (p.absolute) {
        host.clear();
    } else {
        if (!drv.cwd_known) {
            note_host_failure(t.host_cwd, t.cwd_problem);
            return fail();
        }
        host = drv.cwd;
    }
    // A component that holds a character DOS forbids in a name names
    // nothing (the separators are already taken out).
    for (const auto& c : p.comps) {
        if (dos_component_ok(c)) continue;
        std::string why, unused;
        dos_name(cp437_to_utf8(c), unused, &why);
        note_host_failure(child(host_path(drv.dir, host), cp437_to_utf8(c)), why);
        return fail();
    }
    // Most paths name their files exactly as the host spells them: one
    // look at the whole path settles those.  Only when that finds nothing
    // is each component matched in turn, ignoring case.
    {
        std::vector<std::string> exact = host;
        for (const auto& c : p.comps) {
            Dots d = dot_step(c, exact);
            if (d == Dots::Above) return fail();
            if (d == Dots::Name) exact.push_back(cp437_to_utf8(c));
        }
        struct stat st;
        if (lstat(host_path(drv.dir, exact).c_str(), &st) == 0) {
            host = std::move(exact);
            return ok();
        }
    }
    for (const auto& c : p.comps) {
        Dots d = dot_step(c, host);
        if (d == Dots::Above) return fail();
        if (d == Dots::Taken) continue;
        std::string found, twin;
        const std::string dir = host_path(drv.dir, host);
        o = match_name(dir, c, p.drive, found, twin);
        if (o.kind != Outcome::Ok) return o;
        if (twins && !twin.empty() && twins->first.empty())
            *twins = Twins{dir, child(dir, std::min(found, twin)), child(dir, std::max(found, twin))};
        host.push_back(found);
    }
    return ok();
}

// ------------------------------------------------------------ set-up

void setup_dos_view(const PlatformOptions& options, const std::string& host_cwd) {
    DriveTable& t = drive_table();
    ledger_reset();
    forget_host_failure();
    held_setup_reset();
    search_setup_reset();
    t.host_cwd = host_cwd;
    t.cwd_problem.clear();
    t.cwd_refusal.reset();
    for (int i = 0; i < NDRIVES; ++i) {
        Drive drv;
        if (options.drives[i]) {
            if (auto abs = absolute_normal(*options.drives[i], host_cwd)) drv.dir = *abs;
        } else if (i == DRIVE_C) {
            drv.dir = "/";
        }
        if (!drv.dir.empty()) {
            char buf[PATH_MAX];
            if (realpath(drv.dir.c_str(), buf)) drv.real = buf;
        }
        t.drives[i] = std::move(drv);
    }
    // The current drive holds the host's current directory: the drive whose
    // directory is its longest prefix.  getcwd gives the path with links
    // resolved, so each drive is tried in both forms.
    t.current = DRIVE_C;
    Holder best;
    std::vector<std::string> cwd;
    if (!host_cwd.empty() && host_cwd[0] == '/') {
        cwd = normal_components(host_cwd);
        best = drive_holding(cwd, true);
    }
    if (best.drive >= 0) {
        t.current = best.drive;
        Drive& drv = t.drives[best.drive];
        drv.cwd.assign(cwd.begin() + static_cast<long>(best.depth), cwd.end());
        // Every path the program builds on its start-up directory spells
        // each component of it: one that cannot be a DOS name would be
        // taken apart there or could not be spelled at all.
        // Spelled once here, as every later use needs it.
        for (const auto& c : drv.cwd) {
            std::string name, why;
            if (dos_name(c, name, &why)) {
                if (!drv.cwd_dos.empty()) drv.cwd_dos += "\\";
                drv.cwd_dos += name;
                continue;
            }
            drv.cwd_known = false;
            drv.cwd_dos.clear();
            t.cwd_problem = printable(c) + " is " + why;
            t.cwd_refusal = "the current directory " + printable(host_cwd) + " cannot be used: " + t.cwd_problem;
            break;
        }
    } else {
        // No drive holds it: relative paths on the current drive find nothing.
        if (t.drives[DRIVE_C].dir.empty())
            for (int i = 0; i < NDRIVES; ++i)
                if (!t.drives[i].dir.empty()) {
                    t.current = i;
                    break;
                }
        t.drives[t.current].cwd_known = false;
        t.cwd_problem = host_cwd.empty() ? "the current directory cannot be read"
                                         : "on no drive: no drive's host directory holds it";
    }
}

std::string drive_directory(int drive) {
    if (drive < 0 || drive >= NDRIVES) return {};
    return drive_table().drives[drive].dir;
}

std::optional<std::string> current_directory_refusal() { return drive_table().cwd_refusal; }

bool current_directory_on_drive() { return drive_table().drives[drive_table().current].cwd_known; }

std::vector<std::string> site_directories(const std::vector<std::string>& words) {
    const DriveTable& t = drive_table();
    std::vector<std::string> out;
    for (const auto& w : words) {
        if (w.empty() || w[0] == '-') continue;
        DosPath p = parse_dos(w.c_str());
        std::vector<std::string> host;
        if (resolve(p, host).kind == Outcome::Ok) out.push_back(host_path(t.drives[p.drive].dir, host));
    }
    forget_host_failure();
    const Drive& cur = t.drives[t.current];
    if (cur.cwd_known) out.push_back(host_path(cur.dir, cur.cwd));
    return out;
}

// ------------------------------------------------------------ host arguments

std::optional<std::string> host_arg_to_dos(const std::string& arg, std::string* why) {
    if (arg.empty() || arg[0] == '-' || arg.find('/') == std::string::npos) return arg;
    std::vector<std::string> rest;
    std::string out;
    if (arg[0] == '/') {
        auto comps = normal_components(arg);
        Holder best = drive_holding(comps, false);
        if (best.drive < 0) return arg;
        rest.assign(comps.begin() + static_cast<long>(best.depth), comps.end());
        out = std::string(1, static_cast<char>('A' + best.drive)) + ":\\";
    } else {
        rest = split_path(arg, false);
    }
    for (size_t i = 0; i < rest.size(); ++i) {
        std::string c, reason;
        if (rest[i] == "." || rest[i] == "..") {
            c = rest[i];
        } else if (!dos_name(rest[i], c, &reason)) {
            if (why) *why = printable(rest[i]) + " is " + reason;
            return std::nullopt;
        }
        if (i) out += "\\";
        out += c;
    }
    return out;
}

}  // namespace pcemu
