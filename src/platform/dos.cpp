// DOS on the emulated PC: drives mapped onto host directories, DOS paths
// resolved against the Linux file system, code page 437 names, handles,
// memory, Ctrl-Break, the critical-error hook and the faults a test can
// inject.
//
// What the program sees:
// - Drive X: is a host directory (C: is "/" unless mapped elsewhere).  No
//   path ever leaves its drive: ".." above a drive's root fails.
// - A DOS name is found on the host exactly or, failing that, ignoring the
//   case of ASCII letters (the byte-wise smallest host name wins when several
//   differ only in case).  Host names that cannot be one DOS name (no code
//   page 437 form, a backslash or another character DOS forbids in a name)
//   are never seen.
// - The directory search returns regular files only, never a name that
//   begins with ".", in the byte order of the host names.  It keeps the
//   directory open: a file it returned is opened from there by its exact
//   host name, never by taking its DOS path apart again.  Two names that
//   the program could not tell apart (they differ only in letter case) make
//   the search fail rather than let one of them go unseen.
// - Open never creates, truncates, follows a symbolic link or waits on a
//   device, refuses a file with more than one hard link, and refuses a file
//   whose owner may not write it for writing.
// - Each failing call notes its host cause (the host path and why) for the
//   process entry to tell.
// - A write touches only the bytes that differ from what the last read on
//   its handle returned, in one piece; one that stops short puts back what
//   it wrote, so those bytes end all old or all new.  A write that changes
//   nothing is not made.  The undo journal is written and flushed before
//   the first byte of a run changes; everything written is flushed once,
//   at the end of the run (journal.h).
// - After a failed seek, reads and writes on that handle fail until a seek
//   succeeds: they never land where the caller did not ask.
// - A missing drive directory and the errors of absent or broken media call
//   the critical-error handler from inside the failing call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/dosview.h"
#include "platform/journal.h"
#include "platform/ledger.h"
#include "platform/signals.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pcemu {
namespace {

constexpr int NDRIVES = 26;
constexpr int FIRST_HANDLE = 5;    // 0-4 belong to the standard devices
constexpr int MAX_FILES = 15;

// DOS error codes handed to the critical-error handler.
constexpr unsigned CE_NOT_READY = 2;
constexpr unsigned CE_WRITE_FAULT = 10;
constexpr unsigned CE_READ_FAULT = 11;
constexpr unsigned CE_GENERAL = 12;

// DOS error codes returned by the directory search.
constexpr int ERR_PATH_NOT_FOUND = 3;
constexpr int ERR_ACCESS_DENIED = 5;
constexpr int ERR_NO_MORE_FILES = 18;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct Drive {
    std::string dir;                 // absolute, lexically normal; empty: no such drive
    std::string real;                // the same directory with links resolved, when known
    std::vector<std::string> cwd;    // host names of the current directory below the root
    bool cwd_known = true;           // false: the current directory cannot be told
};

// How one step of a host path was reached from the root: a directory
// entered by its name, or a symbolic link read (and its target walked in
// its place).
struct WayStep {
    std::string name;
    bool link = false;
    std::string target;   // of a link
    bool operator==(const WayStep&) const = default;
};
using Way = std::vector<WayStep>;

struct SearchedDir;

struct OpenFile {
    UniqueFd fd;
    int drive = 0;
    FileRecord* record = nullptr;   // the run's record of this file
    // Where a file the search returned was opened from, so that it can be
    // opened again there when its descriptor dies with the connection of a
    // network share: the directory, the exact host name, the open flags.
    SearchedDir* dir = nullptr;
    std::string name{};
    int flags = 0;
    bool writing = false;
    // The last call on the handle met a device error: the next one first
    // looks whether the descriptor is still alive.
    bool suspect = false;
    // A seek failed: where the next read or write would land is not known,
    // so they fail until a seek succeeds, rather than touch the wrong bytes.
    bool position_lost = false;
    // The file position: reads and writes go to it with pread and pwrite,
    // and a seek only sets it, as DOS's file pointer.
    off_t pos = 0;
    // The file's bytes from known_at on as this handle last read (or wrote)
    // them: a write is compared with these and writes only what differs.
    off_t known_at = -1;
    std::vector<uint8_t> known{};

    // Whether byte pos is known, and its value.
    bool knows(off_t pos, uint8_t& byte) const {
        if (known_at < 0 || pos < known_at || pos >= known_at + static_cast<off_t>(known.size())) return false;
        byte = known[static_cast<size_t>(pos - known_at)];
        return true;
    }
    // Bytes [pos, pos + n) are now these.
    void learn(off_t pos, const uint8_t* bytes, size_t n) {
        constexpr size_t KEEP = 4096;   // a header is all a write is compared with
        n = std::min(n, KEEP);
        if (known_at >= 0 && pos >= known_at && pos + static_cast<off_t>(n) <= known_at + static_cast<off_t>(known.size())) {
            std::copy(bytes, bytes + n, known.begin() + (pos - known_at));
        } else {
            known_at = pos;
            known.assign(bytes, bytes + n);
        }
    }
};

bool ascii_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Host names found again ignoring the case of the letters A-Z, as the
// program compares paths: the names in one array and an open-addressed
// index of them (a search may return a hundred thousand names, and each is
// looked up once or twice).  Folding only A-Z gives the same result on the
// host's UTF-8 bytes as on the program's code page 437.
class FoldedNames {
public:
    // Room for count names without growing.
    explicit FoldedNames(size_t count = 0) {
        names_.reserve(count);
        rebuild(count);
    }
    // Adds a name; when one that differs from it only in letter case is
    // there already, adds nothing (host keeps its text) and returns that one.
    const std::string* insert(std::string&& host) {
        if (2 * (names_.size() + 1) > slots_.size()) rebuild(names_.size() + 1);
        size_t i = slot_of(host);
        if (slots_[i]) return &names_[slots_[i] - 1];
        names_.push_back(std::move(host));
        slots_[i] = static_cast<uint32_t>(names_.size());
        return nullptr;
    }
    // The name that is this one ignoring letter case, or null.
    const std::string* find(const std::string& host) const {
        size_t i = slot_of(host);
        return slots_[i] ? &names_[slots_[i] - 1] : nullptr;
    }
    const std::vector<std::string>& all() const { return names_; }

private:
    // An index with at least twice as many slots as names, so a probe
    // always ends at an empty one.
    void rebuild(size_t count) {
        size_t n = 16;
        while (n < 2 * count) n *= 2;
        slots_.assign(n, 0);
        for (size_t k = 0; k < names_.size(); ++k) slots_[slot_of(names_[k])] = static_cast<uint32_t>(k + 1);
    }
    // The slot holding the name, or the empty one where it would go.
    size_t slot_of(const std::string& host) const {
        uint64_t h = 1469598103934665603ull;   // FNV-1a over the folded bytes
        for (unsigned char c : host) h = (h ^ ascii_lower(c)) * 1099511628211ull;
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask)
            if (!slots_[i] || ascii_iequal(names_[slots_[i] - 1], host)) return i;
    }

    std::vector<std::string> names_;
    std::vector<uint32_t> slots_;   // 1 + the index of a name; 0 empty
};

// A directory the search read, held open for the rest of the run, with
// the names it returned: a file found there is opened from this descriptor
// by its exact host name.
struct SearchedDir {
    std::shared_ptr<UniqueFd> fd;
    std::string host;    // host path, as it was searched
    dev_t dev = 0;
    ino_t ino = 0;
    Way way;             // how the host path was walked when it was searched
    FoldedNames names;
};

struct Fault {
    DosCall call;
    int at;
    FaultKind kind;
};

struct Dos {
    std::array<Drive, NDRIVES> drives;
    int current = 2;
    CRITHANDLER handler = nullptr;
    bool in_handler = false;
    FINDBLOCK default_dta;
    void* dta = nullptr;
    std::array<std::optional<OpenFile>, MAX_FILES> files;
    std::unordered_set<void*> blocks;
    // The identity of every directory searched, by host path: a file found
    // there is opened only from that same directory, never from whatever
    // was put in its place afterwards.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> searched;
    // Every directory searched, and by the folded DOS text of the directory
    // the program builds the found paths on (completed as the program
    // completes them) the directories searched under that text.
    std::vector<std::unique_ptr<SearchedDir>> held;
    std::unordered_map<std::string, std::vector<SearchedDir*>> by_text;
    std::string host_cwd;              // the host's current directory as set up
    std::string cwd_problem;           // why the current directory cannot be told
    std::optional<std::string> cwd_refusal;
    std::array<int, static_cast<size_t>(DosCall::Count_)> counts{};
    std::vector<Fault> faults;
    std::optional<HostFailure> failure;
    std::vector<SkippedEntry> skipped;
    std::unordered_set<std::string> skipped_paths;   // each entry is told once
};

Dos& dos() {
    static Dos d;
    return d;
}

// ------------------------------------------------------------ outcomes

// How one attempt at a call ended.
struct Outcome {
    enum Kind { Ok, Fail, Device } kind = Ok;
    unsigned ax = 0;
    unsigned code = 0;
    int err = 0;   // the host's errno of a failure, when it came from one
};

Outcome ok() { return {}; }
Outcome fail() { return {Outcome::Fail, 0, 0}; }
Outcome device(int drive, unsigned code) {
    return {Outcome::Device, static_cast<unsigned>(drive) & 0xFF, code};
}

// Errors that mean the medium or the device behind a path is absent or
// broken, rather than that the path or the request is wrong.  A network
// share adds its connection: a FUSE file system whose server went away
// fails the calls under way with ECONNABORTED and later ones with ENOTCONN.
bool is_device_errno(int e) {
    switch (e) {
    case ECONNABORTED:
    case ECONNRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EIO:
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case EHOSTDOWN:
    case ETIMEDOUT:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

Outcome from_errno(int e, int drive, unsigned code) {
    if (is_device_errno(e)) return device(drive, code);
    Outcome o = fail();
    o.err = e;
    return o;
}

// A host error in words, as a host cause tells it: the system's text in
// lower case ("no such file or directory", "permission denied").
std::string errno_text(int e) {
    std::string s = std::strerror(e);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Note the host cause of a failure from errno and turn it into an outcome.
Outcome host_errno(const std::string& path, int e, int drive, unsigned code) {
    note_host_failure(path, errno_text(e));
    return from_errno(e, drive, code);
}

// What an entry that is not a regular file is, in words.
std::string kind_text(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "not a regular file: a directory";
    if (S_ISFIFO(mode)) return "not a regular file: a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file: a device";
    if (S_ISSOCK(mode)) return "not a regular file: a socket";
    return "not a regular file";
}

// The same from a directory entry's type, known without asking the file.
std::string kind_text_of_entry(unsigned char type) {
    switch (type) {
    case DT_LNK: return kind_text(S_IFLNK);
    case DT_DIR: return kind_text(S_IFDIR);
    case DT_FIFO: return kind_text(S_IFIFO);
    case DT_CHR: return kind_text(S_IFCHR);
    case DT_BLK: return kind_text(S_IFBLK);
    case DT_SOCK: return kind_text(S_IFSOCK);
    default: return "not a regular file";
    }
}

std::string child(const std::string& dir, const std::string& name) {
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::optional<FaultKind> take_fault(DosCall call, int n) {
    auto& fs = dos().faults;
    for (auto it = fs.begin(); it != fs.end(); ++it) {
        if (it->call == call && it->at == n) {
            FaultKind k = it->kind;
            fs.erase(it);
            return k;
        }
    }
    return std::nullopt;
}

struct HandlerGuard {
    HandlerGuard() { dos().in_handler = true; }
    ~HandlerGuard() { dos().in_handler = false; }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;
};

// Make one DOS call: each attempt is counted (and may meet an injected
// fault); a device error goes to the critical-error handler, whose Retry
// makes a fresh attempt and whose Abort ends the process with code 2.
// True when the call succeeded.
template <class Attempt>
bool run_call(DosCall call, int drive, Attempt&& attempt) {
    for (;;) {
        Dos& d = dos();
        int n = ++d.counts[static_cast<size_t>(call)];
        d.failure.reset();
        Outcome o;
        if (auto f = take_fault(call, n)) {
            switch (*f) {
            case FaultKind::Fail:
                o = fail();
                break;
            case FaultKind::DeviceError:
                o = device(drive, CE_NOT_READY);
                break;
            case FaultKind::NotDisk:
                o = device(drive, CE_GENERAL);
                o.ax |= 0x8000;
                break;
            }
        } else {
            o = attempt();
        }
        if (o.kind == Outcome::Ok) return true;
        if (o.kind == Outcome::Fail) return false;
        if (!d.handler || d.in_handler) return false;
        int answer;
        {
            HandlerGuard guard;
            answer = d.handler(o.code, o.ax, nullptr);
        }
        if (answer == 1) continue;
        if (answer == 2) {
            // Exit: what was written is flushed first, as on every way out.
            int code = journal_finish_run(2);
            dos_process_end();
            frontend().end(code, video());
        }
        return false;
    }
}

// ------------------------------------------------------------ host paths

std::vector<std::string> split(const std::string& s, bool dos_separators) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '/' || (dos_separators && c == '\\')) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Components of an absolute host path after lexical normalisation.
std::vector<std::string> normal_components(const std::string& path) {
    std::vector<std::string> out;
    for (auto& c : split(path, false)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string join_host(const std::vector<std::string>& comps) {
    if (comps.empty()) return "/";
    std::string s;
    for (auto& c : comps) s += "/" + c;
    return s;
}

std::string host_path(const std::string& root, const std::vector<std::string>& comps) {
    std::string s = root == "/" ? std::string() : root;
    for (auto& c : comps) s += "/" + c;
    return s.empty() ? "/" : s;
}

// An absolute, lexically normal form of dir, relative ones taken from base.
std::optional<std::string> absolute_normal(const std::string& dir, const std::string& base) {
    if (dir.empty()) return std::nullopt;
    if (dir[0] == '/') return join_host(normal_components(dir));
    if (base.empty() || base[0] != '/') return std::nullopt;
    return join_host(normal_components(base + "/" + dir));
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// DOS wildcards over a code page 437 name: * any run, ? one character,
// letters in either case.
bool wild_match(const std::string& pat, const std::string& name) {
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || ascii_lower(static_cast<unsigned char>(pat[p])) ==
                                         ascii_lower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// ------------------------------------------------------------ DOS paths

struct DosPath {
    int drive = 0;
    bool absolute = false;
    std::vector<std::string> comps;   // code page 437, empty ones dropped
    std::string rest;                 // the text after the drive
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_sep(char c) { return c == '\\' || c == '/'; }

DosPath parse_dos(const char* text) {
    DosPath p;
    std::string s = text ? text : "";
    if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') {
        p.drive = (s[0] & ~0x20) - 'A';
        s = s.substr(2);
    } else {
        p.drive = dos().current;
    }
    p.rest = s;
    p.absolute = !s.empty() && is_sep(s[0]);
    p.comps = split(s, true);
    return p;
}

// A call on a drive first finds its directory: no such drive is an
// ordinary failure, a directory that is gone (an unmounted disk or share)
// is a drive that is not ready.
Outcome check_drive(int drive) {
    if (drive < 0 || drive >= NDRIVES) return fail();
    const std::string& dir = dos().drives[drive].dir;
    if (dir.empty()) {
        note_host_failure("", std::string("no host directory is given for drive ") +
                                  static_cast<char>('A' + drive) + ":");
        return fail();
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        int e = errno;
        note_host_failure(dir, errno_text(e));
        if (e == ENOENT || e == ENOTDIR) return device(drive, CE_NOT_READY);
        return from_errno(e, drive, CE_NOT_READY);
    }
    if (!S_ISDIR(st.st_mode)) {
        note_host_failure(dir, "not a directory");
        return device(drive, CE_NOT_READY);
    }
    return ok();
}

// A drive's current directory below its root in code page 437, components
// joined with backslashes; false when a name cannot be a DOS name.
bool cwd_text(const Drive& drv, std::string& out) {
    out.clear();
    for (size_t i = 0; i < drv.cwd.size(); ++i) {
        std::string c;
        if (!dos_name(drv.cwd[i], c)) return false;
        if (i) out += "\\";
        out += c;
    }
    return true;
}

// The current directory of the current drive as the program reads it at
// start-up ("C:\DATA", "C:\" for a root); false when it cannot be told.
bool current_text(std::string& out) {
    const Dos& d = dos();
    const Drive& drv = d.drives[d.current];
    std::string rel;
    if (!drv.cwd_known || !cwd_text(drv, rel)) return false;
    out = std::string(1, static_cast<char>('A' + d.current)) + ":\\" + rel;
    return true;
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
    if (e != ENOENT) return host_errno(exact, e, drive, CE_READ_FAULT);
    DirPtr d(opendir(dir.c_str()));
    if (!d) return host_errno(dir, errno, drive, CE_READ_FAULT);
    std::string best;
    for (;;) {
        errno = 0;
        dirent* ent = readdir(d.get());
        if (!ent) {
            if (errno != 0) return host_errno(dir, errno, drive, CE_READ_FAULT);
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

// Two host entries that differ only in letter case, met on the way.
struct Twins {
    std::string dir, first, second;   // host paths
};

// Resolve the components of a DOS path to host names below the drive root.
// With twins, a component found only by ignoring letter case among several
// host names that match is told there (the first such component).
Outcome resolve(const DosPath& p, std::vector<std::string>& host, Twins* twins = nullptr) {
    Outcome o = check_drive(p.drive);
    if (o.kind != Outcome::Ok) return o;
    const Drive& drv = dos().drives[p.drive];
    if (p.absolute) {
        host.clear();
    } else {
        if (!drv.cwd_known) {
            note_host_failure(dos().host_cwd, dos().cwd_problem);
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
            if (c == ".") continue;
            if (c == "..") {
                if (exact.empty()) return fail();
                exact.pop_back();
                continue;
            }
            exact.push_back(cp437_to_utf8(c));
        }
        struct stat st;
        if (lstat(host_path(drv.dir, exact).c_str(), &st) == 0) {
            host = std::move(exact);
            return ok();
        }
    }
    for (const auto& c : p.comps) {
        if (c == ".") continue;
        if (c == "..") {
            if (host.empty()) return fail();
            host.pop_back();
            continue;
        }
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

// ------------------------------------------------------------ found files

// Text with the letters A-Z folded to lower case, as the program compares
// paths.
std::string folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A path completed as the program completes a found path before it keeps
// it: a leading backslash gets the start-up drive in front, a path without
// a drive gets the start-up directory in front, X:REL stays as it is.
std::string complete_path(const std::string& p) {
    if (!p.empty() && p[0] == '\\') return std::string(1, static_cast<char>('A' + dos().current)) + ":" + p;
    if (p.size() >= 2 && p[1] == ':') return p;
    std::string cwd;
    if (!current_text(cwd)) return p;   // the program cannot have completed it
    return cwd.back() == '\\' ? cwd + p : cwd + "\\" + p;
}

// A completed path as the directory text the program built it on (up to
// and with its last separator, or just the drive) and the last name.
void split_last(const std::string& full, std::string& dir, std::string& name) {
    size_t cut = full.find_last_of("\\/");
    if (cut == std::string::npos) cut = full.size() >= 2 && full[1] == ':' ? 1 : std::string::npos;
    if (cut == std::string::npos) {
        dir.clear();
        name = full;
    } else {
        dir = full.substr(0, cut + 1);
        name = full.substr(cut + 1);
    }
}

// The folded directory text under which the names a search returns are
// opened: the program puts each found name after the pattern's directory
// text and completes the result.  A found name holds no separator and no
// colon, so any name gives the same directory text.
std::string found_dir_key(const std::string& pattern_dir) {
    std::string dir, name;
    split_last(complete_path(pattern_dir + "N"), dir, name);
    return folded(dir);
}

// Walk an absolute host path from the root one name at a time without
// following any link blindly: each directory is entered with O_NOFOLLOW,
// each link is read and its target walked in its place (at most 40 links),
// and every step is noted in `way`.  With `expect`, every step must be
// reached as it was then: a directory where there was a directory, the
// same link to the same target where there was a link.  The descriptor of
// the directory reached, or -1 with errno set (ENOTDIR or ELOOP when the
// path is reached another way, else the host's error).
int walk_way(const std::string& path, Way& way, const Way* expect) {
    way.clear();
    std::vector<std::string> todo = split(path, false);
    std::reverse(todo.begin(), todo.end());   // the next name at the back
    // The names on the way are only passed through (O_PATH: search
    // permission is all they need); the directory reached is opened for
    // reading at the end.
    auto root = [] {
        int fd;
        do fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd;
    };
    UniqueFd cur(root());
    if (cur.get() < 0) return -1;
    auto as_expected = [&] { return !expect || (way.size() <= expect->size() && way.back() == (*expect)[way.size() - 1]); };
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        int fd;
        do fd = ::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            UniqueFd next(fd);
            way.push_back(WayStep{name, false, {}});
            if (!as_expected()) {
                errno = ENOTDIR;
                return -1;
            }
            cur = std::move(next);
            continue;
        }
        int e = errno;
        if (e != ELOOP && e != ENOTDIR) return -1;
        char buf[PATH_MAX];
        ssize_t n = readlinkat(cur.get(), name.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
            errno = ENOTDIR;   // not a directory and not a link
            return -1;
        }
        if (++links > 40) {
            errno = ELOOP;
            return -1;
        }
        std::string target(buf, static_cast<size_t>(n));
        way.push_back(WayStep{name, true, target});
        if (!as_expected()) {
            errno = ELOOP;
            return -1;
        }
        auto parts = split(target, false);
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
        if (!target.empty() && target[0] == '/') {
            cur = UniqueFd(root());
            if (cur.get() < 0) return -1;
        }
    }
    if (expect && way.size() != expect->size()) {
        errno = ENOTDIR;
        return -1;
    }
    int fd;
    do fd = ::openat(cur.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether a descriptor still reaches its file system: 0, or the errno that
// says why not.  Its status alone may come from the kernel's cache after
// a FUSE share's connection is gone; the file system's own figures are
// asked of the file system every time.
int dead_errno(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return errno;
    return 0;
}

// A searched directory whose path now leads to another directory: when
// the held descriptor died with its file system's connection (a network
// share that went away and was mounted again), the directory is opened
// again by its host path, but only when the path is reached exactly the
// way it was when it was searched, so that a directory another user swapped
// for a link is still refused.  Anything else is a replaced directory.
Outcome reopen_stale(SearchedDir& r, int drive) {
    if (!is_device_errno(dead_errno(r.fd->get())) || r.way.empty()) {
        note_host_failure(r.host, "the directory was replaced since it was searched");
        return fail();
    }
    struct stat st;
    Way way;
    int raw = walk_way(r.host, way, &r.way);
    if (raw < 0) {
        int e = errno;
        if (is_device_errno(e)) return host_errno(r.host, e, drive, CE_READ_FAULT);
        note_host_failure(r.host, "after the share came back, its path is not reached the way it was when searched: " +
                                      errno_text(e));
        return fail();
    }
    UniqueFd fresh(raw);
    if (fstat(fresh.get(), &st) != 0) return host_errno(r.host, errno, drive, CE_READ_FAULT);
    const dev_t odev = r.dev;
    const ino_t oino = r.ino;
    *r.fd = std::move(fresh);   // every record sharing the descriptor takes the new one
    Dos& d = dos();
    for (auto& h : d.held)
        if (h->dev == odev && h->ino == oino) {
            h->dev = st.st_dev;
            h->ino = st.st_ino;
        }
    for (auto& [path, id] : d.searched)
        if (id.first == odev && id.second == oino) id = {st.st_dev, st.st_ino};
    return ok();
}

// Keep a searched directory and the names it returned.  Another directory
// searched under the same text that holds a name the program would take for
// one of these makes the search fail: one of the two files would go unseen.
bool hold_search(const std::string& key, UniqueFd&& fd, const std::string& host, const struct stat& st,
                 FoldedNames&& names, Way&& way) {
    Dos& d = dos();
    auto& under = d.by_text[key];
    SearchedDir* same = nullptr;
    for (SearchedDir* r : under) {
        if (r->dev == st.st_dev && r->ino == st.st_ino) {
            same = r;
            continue;
        }
        for (const auto& name : names.all()) {
            const std::string* there = r->names.find(name);
            if (!there) continue;
            note_host_failure(host, child(r->host, *there) + " and " + child(host, name) +
                                        " differ only in letter case");
            return false;
        }
    }
    if (same) {
        same->host = host;
        same->names = std::move(names);
        same->way = std::move(way);
        return true;
    }
    auto r = std::make_unique<SearchedDir>();
    for (const auto& h : d.held)
        if (h->dev == st.st_dev && h->ino == st.st_ino) r->fd = h->fd;
    if (!r->fd) r->fd = std::make_shared<UniqueFd>(std::move(fd));
    r->host = host;
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    r->names = std::move(names);
    r->way = std::move(way);
    under.push_back(r.get());
    d.held.push_back(std::move(r));
    return true;
}

// The directory a file is opened from, held open while it is checked.
struct FileDir {
    int fd = -1;
    UniqueFd own;          // when opened for this call
    std::string host;
    SearchedDir* searched = nullptr;   // when it is a directory the search holds
};

// A path the search returned: the directory it was found in, which must
// still be the one at that host path, and the file's exact host name.
// Nothing when the search did not return this path.
std::optional<Outcome> find_returned(const char* path, int drive, FileDir& dir, std::string& name) {
    Dos& d = dos();
    if (d.by_text.empty()) return std::nullopt;
    std::string dtext, ntext;
    split_last(complete_path(path ? path : ""), dtext, ntext);
    auto it = d.by_text.find(folded(dtext));
    if (it == d.by_text.end()) return std::nullopt;
    const std::string wanted = cp437_to_utf8(ntext);
    for (SearchedDir* r : it->second) {
        const std::string* n = r->names.find(wanted);
        if (!n) continue;
        struct stat st;
        if (stat(r->host.c_str(), &st) != 0) return host_errno(r->host, errno, drive, CE_READ_FAULT);
        if (st.st_dev != r->dev || st.st_ino != r->ino) {
            Outcome o = reopen_stale(*r, drive);
            if (o.kind != Outcome::Ok) return o;
        }
        dir.fd = r->fd->get();
        dir.host = r->host;
        dir.searched = r;
        name = *n;
        return ok();
    }
    return std::nullopt;
}

// Any other path: resolved on the host, its directory opened.  A directory
// that was searched must still be the one that was searched.
Outcome locate(const DosPath& p, FileDir& dir, std::string& name) {
    std::vector<std::string> host;
    Outcome o = resolve(p, host);
    if (o.kind != Outcome::Ok) return o;
    const std::string& root = dos().drives[p.drive].dir;
    if (host.empty()) {
        note_host_failure(root, kind_text(S_IFDIR));
        return fail();
    }
    name = host.back();
    host.pop_back();
    dir.host = host_path(root, host);
    int raw;
    do raw = ::open(dir.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return host_errno(dir.host, errno, p.drive, CE_READ_FAULT);
    dir.own = UniqueFd(raw);
    dir.fd = raw;
    struct stat st;
    if (fstat(dir.fd, &st) != 0) return host_errno(dir.host, errno, p.drive, CE_READ_FAULT);
    const auto& searched = dos().searched;
    if (auto it = searched.find(dir.host);
        it != searched.end() && (it->second.first != st.st_dev || it->second.second != st.st_ino)) {
        note_host_failure(dir.host, "the directory was replaced since it was searched");
        return fail();
    }
    return ok();
}

// Why a file is not opened: anything but a regular file; a file with more
// than one hard link (a name of it elsewhere may belong to someone else,
// who made this one to have it written); for writing, a file whose owner
// has no write permission.
std::optional<std::string> refusal(const struct stat& st, bool writing) {
    if (!S_ISREG(st.st_mode)) return kind_text(st.st_mode);
    if (st.st_nlink > 1)
        return "more than one hard link (" + std::to_string(st.st_nlink) +
               "): another name may belong to someone else";
    if (writing && !(st.st_mode & S_IWUSR)) return std::string("read-only: the owner has no write permission");
    return std::nullopt;
}

// ------------------------------------------------------------ find blocks

// Each pending entry of a find block: the drive, then the code page 437 name.
std::string encode_entry(int drive, const std::string& name) {
    std::string s(1, static_cast<char>(drive));
    return s + name;
}

void fill_block(FINDBLOCK& b, const std::string& e) { b.name.assign(e, 1, std::string::npos); }

int block_drive(const FINDBLOCK& b) {
    if (!b.pending.empty()) return static_cast<unsigned char>(b.pending.front()[0]);
    return dos().current;
}

OpenFile* file_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= MAX_FILES || !dos().files[i]) return nullptr;
    return &*dos().files[i];
}

int handle_drive(int handle) {
    OpenFile* f = file_of(handle);
    return f ? f->drive : dos().current;
}

// The errno of a failed call on a handle; a device error makes the handle
// suspect, so that the next call first looks whether it is still alive.
Outcome handle_errno(OpenFile& f, int e, unsigned code) {
    if (is_device_errno(e)) f.suspect = true;
    return from_errno(e, f.drive, code);
}

// Before a call on a suspect handle: when its descriptor died with the
// connection of a network share (it fails with a device error of its
// own), and the share answers again, the file is opened again from its
// directory (itself opened again only the way it was searched) by its
// exact host name.
Outcome revive(OpenFile& f) {
    if (!f.suspect) return ok();
    int e = dead_errno(f.fd.get());
    if (e == 0) {
        f.suspect = false;
        return ok();
    }
    if (!is_device_errno(e) || !f.dir) return from_errno(e, f.drive, CE_READ_FAULT);
    struct stat st;
    SearchedDir& r = *f.dir;
    const std::string path = child(r.host, f.name);
    if (stat(r.host.c_str(), &st) != 0) return host_errno(r.host, errno, f.drive, CE_READ_FAULT);
    if (st.st_dev != r.dev || st.st_ino != r.ino) {
        Outcome o = reopen_stale(r, f.drive);
        if (o.kind != Outcome::Ok) return o;
    }
    int raw;
    do raw = ::openat(r.fd->get(), f.name.c_str(), f.flags);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return host_errno(path, errno, f.drive, CE_READ_FAULT);
    UniqueFd fresh(raw);
    if (fstat(fresh.get(), &st) != 0) return host_errno(path, errno, f.drive, CE_READ_FAULT);
    if (auto why = refusal(st, f.writing)) {
        note_host_failure(path, *why);
        return fail();
    }
    int fl = fcntl(fresh.get(), F_GETFL);
    if (fl < 0 || fcntl(fresh.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) return host_errno(path, errno, f.drive, CE_READ_FAULT);
    f.fd = std::move(fresh);   // the handle keeps its position itself
    f.suspect = false;
    return ok();
}

}  // namespace

// ----------------------------------------------------------- configuration

void setup_dos_view(const PlatformOptions& options, const std::string& host_cwd) {
    Dos& d = dos();
    ledger_reset();
    d.failure.reset();
    d.skipped.clear();
    d.skipped_paths.clear();
    d.held.clear();
    d.by_text.clear();
    d.host_cwd = host_cwd;
    d.cwd_problem.clear();
    d.cwd_refusal.reset();
    for (int i = 0; i < NDRIVES; ++i) {
        Drive drv;
        if (options.drives[i]) {
            if (auto abs = absolute_normal(*options.drives[i], host_cwd)) drv.dir = *abs;
        } else if (i == 2) {
            drv.dir = "/";
        }
        if (!drv.dir.empty()) {
            char buf[PATH_MAX];
            if (realpath(drv.dir.c_str(), buf)) drv.real = buf;
        }
        d.drives[i] = std::move(drv);
    }
    // The current drive holds the host's current directory: the drive whose
    // directory is its longest prefix.  getcwd gives the path with links
    // resolved, so each drive is tried in both forms.
    d.current = 2;
    int best = -1;
    size_t best_len = 0;
    std::vector<std::string> cwd;
    if (!host_cwd.empty() && host_cwd[0] == '/') {
        cwd = normal_components(host_cwd);
        for (int i = 0; i < NDRIVES; ++i) {
            const Drive& drv = d.drives[i];
            if (drv.dir.empty()) continue;
            for (const std::string* form : {&drv.dir, &drv.real}) {
                if (form->empty()) continue;
                auto pc = normal_components(*form);
                if (is_prefix(pc, cwd) && (best < 0 || pc.size() > best_len)) {
                    best = i;
                    best_len = pc.size();
                }
            }
        }
    }
    if (best >= 0) {
        d.current = best;
        Drive& drv = d.drives[best];
        drv.cwd.assign(cwd.begin() + static_cast<long>(best_len), cwd.end());
        // Every path the program builds on its start-up directory spells
        // each component of it: one that cannot be a DOS name would be
        // taken apart there or could not be spelled at all.
        for (const auto& c : drv.cwd) {
            std::string unused, why;
            if (dos_name(c, unused, &why)) continue;
            drv.cwd_known = false;
            d.cwd_problem = printable(c) + " is " + why;
            d.cwd_refusal = "the current directory " + printable(host_cwd) + " cannot be used: " + d.cwd_problem;
            break;
        }
    } else {
        // No drive holds it: relative paths on the current drive find nothing.
        if (d.drives[2].dir.empty())
            for (int i = 0; i < NDRIVES; ++i)
                if (!d.drives[i].dir.empty()) {
                    d.current = i;
                    break;
                }
        d.drives[d.current].cwd_known = false;
        d.cwd_problem = host_cwd.empty() ? "the current directory cannot be read"
                                         : "on no drive: no drive's host directory holds it";
    }
}

// The host directory of drive 0 (A:) to 25 (Z:); empty when there is no such
// drive.
std::string drive_directory(int drive) {
    if (drive < 0 || drive >= NDRIVES) return {};
    return dos().drives[drive].dir;
}

std::optional<std::string> current_directory_refusal() { return dos().cwd_refusal; }

bool current_directory_on_drive() { return dos().drives[dos().current].cwd_known; }

// ------------------------------------------------------ host causes

const std::optional<HostFailure>& last_host_failure() { return dos().failure; }

void note_host_failure(const std::string& host_path, const std::string& reason) {
    dos().failure = HostFailure{host_path, reason};
}

const std::vector<SkippedEntry>& skipped_entries() { return dos().skipped; }

// ------------------------------------------------------------- faults

void inject_fault(DosCall call, int nth, FaultKind kind) {
    if (call == DosCall::Count_ || nth < 1) return;
    dos().faults.push_back(Fault{call, dos().counts[static_cast<size_t>(call)] + nth, kind});
}

void clear_faults() {
    dos().faults.clear();
    dos().counts.fill(0);
}

int call_count(DosCall call) {
    if (call == DosCall::Count_) return 0;
    return dos().counts[static_cast<size_t>(call)];
}

// -------------------------------------------------------- process end

void dos_process_end() {
    Dos& d = dos();
    for (auto& f : d.files) f.reset();
    journal_close();
    for (void* b : d.blocks) std::free(b);
    d.blocks.clear();
    d.searched.clear();
    d.by_text.clear();
    d.held.clear();
    d.handler = nullptr;
    d.in_handler = false;
    d.default_dta = FINDBLOCK{};
    d.dta = &d.default_dta;
}

}  // namespace pcemu

using pcemu::DosCall;
using pcemu::Outcome;

// ------------------------------------------------------------ Ctrl-Break

int dos_get_break() { return pcemu::frontend().interrupt_key() ? 1 : 0; }
void dos_set_break(int on) { pcemu::frontend().set_interrupt_key(on != 0); }

void dos_set_crit_handler(CRITHANDLER handler) { pcemu::dos().handler = handler; }

// ------------------------------------------------------ current directory

bool dos_getcwd(std::string& out) {
    auto& d = pcemu::dos();
    std::string text;
    bool done = pcemu::run_call(DosCall::GetCwd, d.current, [&]() -> Outcome {
        if (!d.drives[d.current].cwd_known) {
            pcemu::note_host_failure(d.host_cwd, d.cwd_problem);
            return pcemu::fail();
        }
        Outcome o = pcemu::check_drive(d.current);
        if (o.kind != Outcome::Ok) return o;
        if (!pcemu::current_text(text)) {
            pcemu::note_host_failure(d.host_cwd, "a name DOS cannot show");
            return pcemu::fail();
        }
        return pcemu::ok();
    });
    if (done) out = text;
    return done;
}

bool dos_getcurdir(int drive, std::string& out) {
    auto& d = pcemu::dos();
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
        if (!pcemu::cwd_text(drv, text)) {
            pcemu::note_host_failure(d.host_cwd, "a name DOS cannot show");
            return pcemu::fail();
        }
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
        if (p.rest.empty() || pcemu::is_sep(p.rest.back())) return pcemu::fail();
        std::vector<std::string> host;
        Outcome o = pcemu::resolve(p, host);
        if (o.kind != Outcome::Ok) return o;
        if (host.empty()) {   // "." or ".." that lead back to the root
            result = DOS_S_IFDIR;
            return pcemu::ok();
        }
        std::string hp = pcemu::host_path(pcemu::dos().drives[p.drive].dir, host);
        struct stat st;
        if (lstat(hp.c_str(), &st) != 0) return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
        if (S_ISDIR(st.st_mode)) {
            result = DOS_S_IFDIR;
        } else if (S_ISREG(st.st_mode)) {
            result = DOS_S_IFREG;
        } else if (S_ISLNK(st.st_mode)) {
            // A named link to a directory is that directory (it can be
            // searched); a link to anything else is nothing DOS could use.
            if (stat(hp.c_str(), &st) != 0) return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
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

// ------------------------------------------------------------ search

void* dos_getdta() {
    auto& d = pcemu::dos();
    if (!d.dta) d.dta = &d.default_dta;
    return d.dta;
}

void dos_setdta(void* area) { pcemu::dos().dta = area; }

int dos_findfirst(const char* pattern, int /*attrib: ordinary files only*/, FINDBLOCK* block) {
    if (!block) return pcemu::ERR_NO_MORE_FILES;
    dos_setdta(block);
    const std::string text = pattern ? pattern : "";
    pcemu::DosPath p = pcemu::parse_dos(pattern);
    auto& d = pcemu::dos();
    const size_t skipped_before = d.skipped.size();
    // What a failed search reports: no more files only when the directory
    // was read to its end; path not found when it is not there; access
    // denied when it could not be read, when it holds names the program
    // could not tell apart (or the call was made to fail).
    int error = pcemu::ERR_ACCESS_DENIED;
    bool done = pcemu::run_call(DosCall::FindFirst, p.drive, [&]() -> Outcome {
        *block = FINDBLOCK{};
        error = pcemu::ERR_ACCESS_DENIED;
        // A repeated attempt tells its own skipped entries.
        while (d.skipped.size() > skipped_before) {
            d.skipped_paths.erase(d.skipped.back().host_path);
            d.skipped.pop_back();
        }
        // The last component is the wildcard; the rest names the directory.
        size_t cut = p.rest.find_last_of("\\/");
        pcemu::DosPath dir = p;
        std::string wild;
        if (cut == std::string::npos) {
            wild = p.rest;
            dir.rest.clear();
        } else {
            wild = p.rest.substr(cut + 1);
            dir.rest = p.rest.substr(0, cut + 1);
        }
        dir.comps = pcemu::split(dir.rest, true);
        std::vector<std::string> host;
        pcemu::Twins twins;
        Outcome o = pcemu::resolve(dir, host, &twins);
        if (o.kind != Outcome::Ok) {
            // Not found only when a name is not there; a directory on the
            // way that could not be looked at is a search that failed.
            bool missing = o.err == 0 || o.err == ENOENT || o.err == ENOTDIR;
            error = missing ? pcemu::ERR_PATH_NOT_FOUND : pcemu::ERR_ACCESS_DENIED;
            return o;
        }
        // A directory named in a letter case that two host directories
        // match: the files of the one not taken would go unseen.
        if (!twins.first.empty()) {
            pcemu::note_host_failure(twins.dir, twins.first + " and " + twins.second + " differ only in letter case");
            return pcemu::fail();
        }
        if (wild.empty()) {
            error = pcemu::ERR_NO_MORE_FILES;
            return pcemu::fail();
        }
        std::string hp = pcemu::host_path(d.drives[p.drive].dir, host);
        // The directory is held open: the files returned are opened from it.
        // It is reached one name at a time, and how each was reached is
        // kept, to know it again should a network share have to be mounted
        // again under it.
        pcemu::Way way;
        int raw = pcemu::walk_way(hp, way, nullptr);
        if (raw < 0) {
            if (errno == ENOENT || errno == ENOTDIR) error = pcemu::ERR_PATH_NOT_FOUND;
            return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
        }
        pcemu::UniqueFd held(raw);
        struct stat dst;
        if (fstat(held.get(), &dst) != 0) return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
        int rd = fcntl(held.get(), F_DUPFD_CLOEXEC, 0);
        if (rd < 0) return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
        pcemu::DirPtr dp(fdopendir(rd));
        if (!dp) {
            int e = errno;
            ::close(rd);
            return pcemu::host_errno(hp, e, p.drive, pcemu::CE_READ_FAULT);
        }
        int dfd = dirfd(dp.get());
        d.searched[hp] = {dst.st_dev, dst.st_ino};
        // An entry that matches the pattern but is not returned is told,
        // once, with the reason.
        auto skip = [&](const char* name, std::string why) {
            std::string path = pcemu::child(hp, name);
            if (d.skipped_paths.insert(path).second) d.skipped.push_back(pcemu::SkippedEntry{path, std::move(why)});
        };
        struct Found {
            std::string host, name;
        };
        std::vector<Found> found;
        std::string wild_host;   // the pattern as host bytes, for names with no code page 437 form
        for (;;) {
            errno = 0;
            dirent* ent = readdir(dp.get());
            if (!ent) {
                if (errno != 0) return pcemu::host_errno(hp, errno, p.drive, pcemu::CE_READ_FAULT);
                break;
            }
            if (ent->d_name[0] == '.') continue;
            std::string name, why;
            const bool visible = pcemu::dos_name(ent->d_name, name, &why);
            // A name with no code page 437 form has no DOS spelling to match:
            // its host bytes are matched instead, to tell it skipped.
            if (!name.empty()) {
                if (!pcemu::wild_match(wild, name)) continue;
            } else {
                if (wild_host.empty()) wild_host = pcemu::cp437_to_utf8(wild);
                if (!pcemu::wild_match(wild_host, ent->d_name)) continue;
            }
            if (!visible) {
                skip(ent->d_name, std::move(why));
                continue;
            }
            // The directory entry tells the kind of file on most file
            // systems; only where it does not is the file itself asked.
            // (Open checks the file again whatever the search said.)
            if (ent->d_type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    int e = errno;
                    if (pcemu::is_device_errno(e))
                        return pcemu::host_errno(pcemu::child(hp, ent->d_name), e, p.drive, pcemu::CE_READ_FAULT);
                    skip(ent->d_name, pcemu::errno_text(e));
                    continue;
                }
                if (!S_ISREG(st.st_mode)) {
                    skip(ent->d_name, pcemu::kind_text(st.st_mode));
                    continue;
                }
            } else if (ent->d_type != DT_REG) {
                skip(ent->d_name, pcemu::kind_text_of_entry(ent->d_type));
                continue;
            }
            found.push_back(Found{ent->d_name, std::move(name)});
        }
        if (found.empty()) {
            error = pcemu::ERR_NO_MORE_FILES;
            return pcemu::fail();
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.host < b.host; });
        block->pending.reserve(found.size());
        for (const auto& f : found)
            block->pending.push_back(pcemu::encode_entry(p.drive, f.name));
        // Two names the program could not tell apart: whichever it kept,
        // the other file would silently miss the update.
        pcemu::FoldedNames names(found.size());
        for (auto& f : found) {
            if (const std::string* twin = names.insert(std::move(f.host))) {
                *block = FINDBLOCK{};
                pcemu::note_host_failure(hp, pcemu::child(hp, *twin) + " and " + pcemu::child(hp, f.host) +
                                                 " differ only in letter case");
                return pcemu::fail();
            }
        }
        // The names are kept under the directory text the program puts in
        // front of them: the pattern up to its last separator.
        size_t tcut = text.find_last_of("\\/");
        std::string pattern_dir = tcut != std::string::npos ? text.substr(0, tcut + 1)
                                  : text.size() >= 2 && pcemu::is_letter(text[0]) && text[1] == ':' ? text.substr(0, 2)
                                                                                               : std::string();
        if (!pcemu::hold_search(pcemu::found_dir_key(pattern_dir), std::move(held), hp, dst, std::move(names),
                                std::move(way))) {
            *block = FINDBLOCK{};
            return pcemu::fail();
        }
        pcemu::fill_block(*block, block->pending[0]);
        block->next = 1;
        return pcemu::ok();
    });
    return done ? 0 : error;
}

int dos_findnext(FINDBLOCK* block) {
    int error = pcemu::ERR_ACCESS_DENIED;
    bool done = pcemu::run_call(DosCall::FindNext, pcemu::block_drive(*block), [&]() -> Outcome {
        error = pcemu::ERR_ACCESS_DENIED;
        if (block->next >= block->pending.size()) {
            error = pcemu::ERR_NO_MORE_FILES;
            return pcemu::fail();
        }
        pcemu::fill_block(*block, block->pending[block->next++]);
        return pcemu::ok();
    });
    return done ? 0 : error;
}

// ------------------------------------------------------------ handles

int dos_open(const char* path, int access) {
    pcemu::DosPath p = pcemu::parse_dos(path);
    int handle = -1;
    bool done = pcemu::run_call(DosCall::Open, p.drive, [&]() -> Outcome {
        if (pcemu::stop_requested()) {   // signals: a second one during the update stops it here
            pcemu::note_host_failure(path, "a second signal stopped the update before this file");
            return pcemu::fail();
        }
        int mode = access & 7;
        if (mode > 2) return pcemu::fail();
        const bool writing = mode != 0;
        if (p.rest.empty() || pcemu::is_sep(p.rest.back())) return pcemu::fail();
        // The file is opened relative to its directory, held open, so that
        // the directory checked is the one the file comes from.  A file the
        // search returned comes from the directory searched, by its exact
        // host name; any other path is resolved on the host.
        pcemu::FileDir dir;
        std::string name;
        std::optional<Outcome> found = pcemu::find_returned(path, p.drive, dir, name);
        Outcome o = found ? *found : pcemu::locate(p, dir, name);
        if (o.kind != Outcome::Ok) return o;
        const std::string filepath = pcemu::child(dir.host, name);
        // Only regular files are opened, and without waiting: a FIFO or a
        // device is refused before it is touched, and checked again on the
        // open descriptor in case the name changed in between.
        struct stat st;
        if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return pcemu::host_errno(filepath, errno, p.drive, pcemu::CE_READ_FAULT);
        if (auto why = pcemu::refusal(st, writing)) {
            pcemu::note_host_failure(filepath, *why);
            return pcemu::fail();
        }
        int flags = (mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK |
                    O_NOCTTY | O_CLOEXEC;
        int raw;
        do raw = ::openat(dir.fd, name.c_str(), flags);
        while (raw < 0 && errno == EINTR);
        if (raw < 0) {
            int e = errno;
            if (e == ELOOP) {   // a link put in its place since the check
                pcemu::note_host_failure(filepath, pcemu::kind_text(S_IFLNK));
                return pcemu::fail();
            }
            return pcemu::host_errno(filepath, e, p.drive, pcemu::CE_READ_FAULT);
        }
        pcemu::UniqueFd fd(raw);
        if (fstat(fd.get(), &st) != 0) return pcemu::host_errno(filepath, errno, p.drive, pcemu::CE_READ_FAULT);
        if (auto why = pcemu::refusal(st, writing)) {
            pcemu::note_host_failure(filepath, *why);
            return pcemu::fail();
        }
        int fl = fcntl(fd.get(), F_GETFL);
        if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) {
            pcemu::note_host_failure(filepath, pcemu::errno_text(errno));
            return pcemu::fail();
        }
        auto& files = pcemu::dos().files;
        for (int i = 0; i < pcemu::MAX_FILES; ++i) {
            if (!files[i]) {
                files[i] = pcemu::OpenFile{std::move(fd), p.drive,
                                           &pcemu::ledger_opened(filepath, path, st.st_dev, st.st_ino)};
                files[i]->dir = dir.searched;
                files[i]->name = name;
                files[i]->flags = flags;
                files[i]->writing = writing;
                handle = pcemu::FIRST_HANDLE + i;
                return pcemu::ok();
            }
        }
        pcemu::note_host_failure(filepath, "no free handle: too many files open");
        return pcemu::fail();
    });
    return done ? handle : -1;
}

int dos_read(int handle, void* buf, unsigned count) {
    int moved = -1;
    bool done = pcemu::run_call(DosCall::Read, pcemu::handle_drive(handle), [&]() -> Outcome {
        pcemu::OpenFile* f = pcemu::file_of(handle);
        if (!f) return pcemu::fail();
        if (Outcome o = pcemu::revive(*f); o.kind != Outcome::Ok) return o;
        if (f->position_lost) return pcemu::fail();
        int fd = f->fd.get();
        const off_t start = f->pos;
        size_t total = 0;
        char* out = static_cast<char*>(buf);
        while (total < count) {
            ssize_t n = ::pread(fd, out + total, count - total, start + static_cast<off_t>(total));
            if (n < 0) {
                if (errno == EINTR) continue;
                // The position stays: a repeated read starts again where this one did.
                return pcemu::handle_errno(*f, errno, pcemu::CE_READ_FAULT);
            }
            if (n == 0) break;
            total += static_cast<size_t>(n);
        }
        if (f->record)
            pcemu::ledger_read(*f->record, static_cast<long>(start), reinterpret_cast<const uint8_t*>(out), total);
        f->learn(start, reinterpret_cast<const uint8_t*>(out), total);
        f->pos = start + static_cast<off_t>(total);
        moved = static_cast<int>(total);
        return pcemu::ok();
    });
    return done ? moved : -1;
}

int dos_write(int handle, const void* buf, unsigned count) {
    // Handles 1 and 2 are standard output and standard error.
    if (handle == 1 || handle == 2) {
        std::string text(static_cast<const char*>(buf), count);
        if (handle == 1) pcemu::frontend().write_stdout(text);
        else pcemu::frontend().write_stderr(text);
        return static_cast<int>(count);
    }
    int moved = -1;
    bool done = pcemu::run_call(DosCall::Write, pcemu::handle_drive(handle), [&]() -> Outcome {
        pcemu::begin_update();   // signals: from here on a terminating signal is held
        pcemu::OpenFile* f = pcemu::file_of(handle);
        if (!f) return pcemu::fail();
        if (Outcome o = pcemu::revive(*f); o.kind != Outcome::Ok) return o;
        if (f->position_lost) return pcemu::fail();
        int fd = f->fd.get();
        // A write of no bytes leaves the file as it is (DOS would cut it
        // at the file position).
        if (count == 0) {
            moved = 0;
            return pcemu::ok();
        }
        const auto* in = static_cast<const uint8_t*>(buf);
        const off_t start = f->pos;
        if (f->record) pcemu::ledger_write(*f->record, static_cast<long>(start), in, count);
        // The span [a, b) of the write that differs from what the handle
        // knows the file holds (a byte it does not know counts as different).
        size_t a = count, b = 0;
        for (size_t i = 0; i < count; ++i) {
            uint8_t was;
            if (!f->knows(start + static_cast<off_t>(i), was) || was != in[i]) {
                a = std::min(a, i);
                b = i + 1;
            }
        }
        auto written_whole = [&] {
            f->pos = start + static_cast<off_t>(count);
            f->learn(start, in, count);
            moved = static_cast<int>(count);
            return pcemu::ok();
        };
        // Nothing to change, or a check run (every step of the update but
        // the write): the file is not touched.
        if (a >= b || pcemu::check_mode()) return written_whole();
        // What is there now, for the journal and to put back a short write.
        std::vector<uint8_t> old(b - a);
        bool all_known = true;
        for (size_t i = a; i < b; ++i) all_known = f->knows(start + static_cast<off_t>(i), old[i - a]) && all_known;
        if (!all_known) {
            // (Past the end of the file there is nothing to put back: zeros.)
            ssize_t n = pread(fd, old.data(), old.size(), start + static_cast<off_t>(a));
            if (n < 0) return pcemu::handle_errno(*f, errno, pcemu::CE_READ_FAULT);
        }
        if (f->record) {
            // The header before and after, when the handle knows it whole.
            pcemu::Header cur, next;
            bool whole = f->known_at == 0 && f->known.size() >= pcemu::HEADER_SIZE;
            if (whole) {
                std::copy(f->known.begin(), f->known.begin() + pcemu::HEADER_SIZE, cur.begin());
                next = cur;
                for (size_t i = 0; i < count && start + static_cast<off_t>(i) < static_cast<off_t>(pcemu::HEADER_SIZE); ++i)
                    next[static_cast<size_t>(start) + i] = in[i];
            }
            std::string reason;
            if (!pcemu::journal_before_write(*f->record, whole ? &cur : nullptr, whole ? &next : nullptr,
                                             static_cast<long>(start) + static_cast<long>(a), old.data(), in + a,
                                             b - a, reason)) {
                // No journal, no change: the write fails with nothing written.
                pcemu::note_host_failure(f->record->host_path, reason);
                pcemu::frontend().write_stderr("tarnsetr: " + reason + "; nothing was written to " +
                                               pcemu::printable(f->record->host_path) + "\n");
                return pcemu::fail();
            }
        }
        int e = pcemu::write_span(fd, start + static_cast<off_t>(a), old.data(), in + a, b - a);
        // Where the one flush at the end would not reach the server's
        // storage (a FUSE share such as sshfs), the file is flushed now.
        const bool each = f->record && pcemu::flushed_per_file(fd, f->record->dev);
        if (!e && each) {
            int r;
            do r = fdatasync(fd);
            while (r < 0 && errno == EINTR);
            if (r < 0) e = errno;
        }
        if (e) return pcemu::handle_errno(*f, e, pcemu::CE_WRITE_FAULT);
        if (f->record) {
            f->record->written = true;
            if (!each) pcemu::note_written(fd, f->record->dev, f->record->host_path);
        }
        return written_whole();
    });
    return done ? moved : -1;
}

long dos_seek(int handle, long offset) {
    long pos = -1;
    bool done = pcemu::run_call(DosCall::Seek, pcemu::handle_drive(handle), [&]() -> Outcome {
        pcemu::OpenFile* f = pcemu::file_of(handle);
        if (!f || offset < 0) return pcemu::fail();
        f->pos = static_cast<off_t>(offset);
        pos = offset;
        f->position_lost = false;
        return pcemu::ok();
    });
    if (!done) {
        if (pcemu::OpenFile* f = pcemu::file_of(handle)) f->position_lost = true;
    }
    return done ? pos : -1;
}

void dos_close(int handle) {
    pcemu::run_call(DosCall::Close, pcemu::handle_drive(handle), [&]() -> Outcome {
        if (!pcemu::file_of(handle)) return pcemu::fail();
        pcemu::dos().files[handle - pcemu::FIRST_HANDLE].reset();
        return pcemu::ok();
    });
}

// ------------------------------------------------------------ memory

void* dos_alloc(size_t size) {
    // Memory has no device: every injected fault is simply no memory.
    auto& d = pcemu::dos();
    int n = ++d.counts[static_cast<size_t>(DosCall::Alloc)];
    if (pcemu::take_fault(DosCall::Alloc, n)) return nullptr;
    void* block = std::malloc(size ? size : 1);
    if (block) d.blocks.insert(block);
    return block;
}

void dos_free(void* block) {
    auto& blocks = pcemu::dos().blocks;
    auto it = blocks.find(block);
    if (it == blocks.end()) return;   // not ours: DOS refuses it
    blocks.erase(it);
    std::free(block);
}

char* dos_strdup(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(dos_alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// ------------------------------------------------------------ process

void dos_puts(const char* text) { pcemu::frontend().write_stdout(std::string(text) + "\n"); }

void dos_exit(int code) {
    // Everything written is flushed before the run reports how it ended.
    code = pcemu::journal_finish_run(code);
    pcemu::dos_process_end();
    pcemu::frontend().end(code, pcemu::video());
    std::abort();   // a front end's end() never comes back
}
