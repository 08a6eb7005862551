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
//   differ only in case).  Host names that have no code page 437 form are
//   never seen.
// - The directory search returns regular files only, never a name that
//   begins with ".", in the byte order of the host names.
// - Open never creates, truncates, follows a symbolic link or waits on a
//   device, and refuses a file whose owner may not write it for writing.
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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/dosview.h"
#include "platform/journal.h"
#include "platform/ledger.h"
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

struct OpenFile {
    UniqueFd fd;
    int drive = 0;
    FileRecord* record = nullptr;   // the run's record of this file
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
    std::array<int, static_cast<size_t>(DosCall::Count_)> counts{};
    std::vector<Fault> faults;
    std::optional<HostFailure> failure;
    std::vector<SkippedEntry> skipped;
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
};

Outcome ok() { return {}; }
Outcome fail() { return {Outcome::Fail, 0, 0}; }
Outcome device(int drive, unsigned code) {
    return {Outcome::Device, static_cast<unsigned>(drive) & 0xFF, code};
}

// Errors that mean the medium or the device behind a path is absent or
// broken, rather than that the path or the request is wrong.
bool is_device_errno(int e) {
    switch (e) {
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
    return is_device_errno(e) ? device(drive, code) : fail();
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

bool ascii_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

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
    if (drive < 0 || drive >= NDRIVES || dos().drives[drive].dir.empty()) return fail();
    struct stat st;
    if (stat(dos().drives[drive].dir.c_str(), &st) != 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR || is_device_errno(e)) return device(drive, CE_NOT_READY);
        return fail();
    }
    if (!S_ISDIR(st.st_mode)) return device(drive, CE_NOT_READY);
    return ok();
}

// A drive's current directory below its root in code page 437, components
// joined with backslashes; false when a name has no code page 437 form.
bool cwd_text(const Drive& drv, std::string& out) {
    out.clear();
    for (size_t i = 0; i < drv.cwd.size(); ++i) {
        std::string c;
        if (!utf8_to_cp437(drv.cwd[i], c)) return false;
        if (i) out += "\\";
        out += c;
    }
    return true;
}

// Find the host name of one DOS name in a host directory.
Outcome match_name(const std::string& dir, const std::string& dosname, int drive, std::string& found) {
    std::string want = cp437_to_utf8(dosname);
    std::string exact = (dir == "/" ? std::string() : dir) + "/" + want;
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
        found = want;
        return ok();
    }
    int e = errno;
    if (e != ENOENT) return from_errno(e, drive, CE_READ_FAULT);
    DirPtr d(opendir(dir.c_str()));
    if (!d) return from_errno(errno, drive, CE_READ_FAULT);
    std::string best;
    for (;;) {
        errno = 0;
        dirent* ent = readdir(d.get());
        if (!ent) {
            if (errno != 0) return from_errno(errno, drive, CE_READ_FAULT);
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        if (ascii_iequal(name, want) && (best.empty() || name < best)) best = name;
    }
    if (best.empty()) return fail();
    found = best;
    return ok();
}

// Resolve the components of a DOS path to host names below the drive root.
Outcome resolve(const DosPath& p, std::vector<std::string>& host) {
    Outcome o = check_drive(p.drive);
    if (o.kind != Outcome::Ok) return o;
    const Drive& drv = dos().drives[p.drive];
    if (p.absolute) {
        host.clear();
    } else {
        if (!drv.cwd_known) return fail();
        host = drv.cwd;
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
        std::string found;
        o = match_name(host_path(drv.dir, host), c, p.drive, found);
        if (o.kind != Outcome::Ok) return o;
        host.push_back(found);
    }
    return ok();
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

}  // namespace

// ----------------------------------------------------------- configuration

bool parse_platform_options(int argc, char** argv, PlatformOptions& out, std::string& error) {
    out = PlatformOptions{};
    std::string host_cwd;
    bool cwd_read = false;
    auto drive_value = [&](const std::string& value) {
        if (value.size() < 4 || !is_letter(value[0]) || value[1] != ':' || value[2] != '=') {
            error = "--drive " + value + ": expected X:=DIR (a drive letter, a colon, = and a directory)";
            return false;
        }
        std::string dir = value.substr(3);
        if (dir[0] != '/' && !cwd_read) {
            char buf[PATH_MAX];
            if (getcwd(buf, sizeof buf)) host_cwd = buf;
            cwd_read = true;
        }
        auto abs = absolute_normal(dir, host_cwd);
        if (!abs) {
            error = "--drive " + value + ": the current directory cannot be read to place " + dir;
            return false;
        }
        out.drives[(value[0] & ~0x20) - 'A'] = *abs;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w == "--help") {
            out.help = true;
        } else if (w == "--version") {
            out.version = true;
        } else if (w == "--drive") {
            if (i + 1 >= argc) {
                error = "--drive needs a value X:=DIR";
                return false;
            }
            if (!drive_value(argv[++i])) return false;
        } else if (w.rfind("--drive=", 0) == 0) {
            if (!drive_value(w.substr(8))) return false;
        } else if (w == "--undo" || w.rfind("--undo=", 0) == 0) {
            // --undo [JOURNAL]: the next word is the journal unless it is an option.
            out.undo = true;
            if (w.size() > 6) out.undo_journal = w.substr(7);
            else if (i + 1 < argc && argv[i + 1][0] != '-') out.undo_journal = argv[++i];
        } else {
            out.words.push_back(w);
        }
    }
    if (out.undo && !out.words.empty()) {
        error = "--undo takes one journal and nothing else: " + out.words.front();
        return false;
    }
    return true;
}

void setup_dos_view(const PlatformOptions& options, const std::string& host_cwd) {
    Dos& d = dos();
    ledger_reset();
    d.failure.reset();
    d.skipped.clear();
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
        d.drives[best].cwd.assign(cwd.begin() + static_cast<long>(best_len), cwd.end());
    } else {
        // No drive holds it: relative paths on the current drive find nothing.
        if (d.drives[2].dir.empty())
            for (int i = 0; i < NDRIVES; ++i)
                if (!d.drives[i].dir.empty()) {
                    d.current = i;
                    break;
                }
        d.drives[d.current].cwd_known = false;
    }
}

std::string host_arg_to_dos(const std::string& arg) {
    if (arg.empty() || arg[0] == '-' || arg.find('/') == std::string::npos) return arg;
    std::vector<std::string> rest;
    std::string out;
    if (arg[0] == '/') {
        auto comps = normal_components(arg);
        int best = -1;
        size_t best_len = 0;
        for (int i = 0; i < NDRIVES; ++i) {
            const std::string& dir = dos().drives[i].dir;
            if (dir.empty()) continue;
            auto pc = normal_components(dir);
            if (is_prefix(pc, comps) && (best < 0 || pc.size() > best_len)) {
                best = i;
                best_len = pc.size();
            }
        }
        if (best < 0) return arg;
        rest.assign(comps.begin() + static_cast<long>(best_len), comps.end());
        out = std::string(1, static_cast<char>('A' + best)) + ":\\";
    } else {
        rest = split(arg, false);
    }
    for (size_t i = 0; i < rest.size(); ++i) {
        std::string c;
        if (!utf8_to_cp437(rest[i], c)) return arg;
        if (i) out += "\\";
        out += c;
    }
    return out;
}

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
        const auto& drv = d.drives[d.current];
        if (!drv.cwd_known) return pcemu::fail();
        Outcome o = pcemu::check_drive(d.current);
        if (o.kind != Outcome::Ok) return o;
        std::string rel;
        if (!pcemu::cwd_text(drv, rel)) return pcemu::fail();
        text = std::string(1, static_cast<char>('A' + d.current)) + ":\\" + rel;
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
        if (!drv.cwd_known) return pcemu::fail();
        if (!pcemu::cwd_text(drv, text)) return pcemu::fail();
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
        if (lstat(hp.c_str(), &st) != 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        if (S_ISDIR(st.st_mode)) {
            result = DOS_S_IFDIR;
        } else if (S_ISREG(st.st_mode)) {
            result = DOS_S_IFREG;
        } else if (S_ISLNK(st.st_mode)) {
            // A named link to a directory is that directory (it can be
            // searched); a link to anything else is nothing DOS could use.
            if (stat(hp.c_str(), &st) != 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
            if (!S_ISDIR(st.st_mode)) return pcemu::fail();
            result = DOS_S_IFDIR;
        } else {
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
    pcemu::DosPath p = pcemu::parse_dos(pattern);
    // What a failed search reports: no more files only when the directory
    // was read to its end; path not found when it is not there; access
    // denied when it could not be read (or the call was made to fail).
    int error = pcemu::ERR_ACCESS_DENIED;
    bool done = pcemu::run_call(DosCall::FindFirst, p.drive, [&]() -> Outcome {
        *block = FINDBLOCK{};
        error = pcemu::ERR_ACCESS_DENIED;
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
        Outcome o = pcemu::resolve(dir, host);
        if (o.kind != Outcome::Ok) {
            error = pcemu::ERR_PATH_NOT_FOUND;
            return o;
        }
        if (wild.empty()) {
            error = pcemu::ERR_NO_MORE_FILES;
            return pcemu::fail();
        }
        std::string hp = pcemu::host_path(pcemu::dos().drives[p.drive].dir, host);
        pcemu::DirPtr dp(opendir(hp.c_str()));
        if (!dp) {
            if (errno == ENOENT || errno == ENOTDIR) error = pcemu::ERR_PATH_NOT_FOUND;
            return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        }
        int dfd = dirfd(dp.get());
        struct stat dst;
        if (fstat(dfd, &dst) == 0) pcemu::dos().searched[hp] = {dst.st_dev, dst.st_ino};
        struct Found {
            std::string host, name;
        };
        std::vector<Found> found;
        for (;;) {
            errno = 0;
            dirent* ent = readdir(dp.get());
            if (!ent) {
                if (errno != 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
                break;
            }
            if (ent->d_name[0] == '.') continue;
            if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_REG) continue;
            std::string name;
            if (!pcemu::utf8_to_cp437(ent->d_name, name)) continue;
            if (!pcemu::wild_match(wild, name)) continue;
            // The directory entry tells the kind of file on most file
            // systems; only where it does not is the file itself asked.
            // (Open checks the file again whatever the search said.)
            if (ent->d_type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (pcemu::is_device_errno(errno)) return pcemu::device(p.drive, pcemu::CE_READ_FAULT);
                    continue;
                }
                if (!S_ISREG(st.st_mode)) continue;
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
        int mode = access & 7;
        if (mode > 2) return pcemu::fail();
        bool writing = mode != 0;
        if (p.rest.empty() || pcemu::is_sep(p.rest.back())) return pcemu::fail();
        std::vector<std::string> host;
        Outcome o = pcemu::resolve(p, host);
        if (o.kind != Outcome::Ok) return o;
        if (host.empty()) return pcemu::fail();
        // The file is opened relative to its directory, held open, so that
        // the directory checked is the one the file comes from.  A directory
        // that was searched must still be the one that was searched.
        const std::string name = host.back();
        host.pop_back();
        const std::string dirpath = pcemu::host_path(pcemu::dos().drives[p.drive].dir, host);
        int rawdir;
        do rawdir = ::open(dirpath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (rawdir < 0 && errno == EINTR);
        if (rawdir < 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        pcemu::UniqueFd dir(rawdir);
        struct stat st;
        if (fstat(dir.get(), &st) != 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        const auto& searched = pcemu::dos().searched;
        if (auto it = searched.find(dirpath);
            it != searched.end() && (it->second.first != st.st_dev || it->second.second != st.st_ino))
            return pcemu::fail();
        // Only regular files are opened, and without waiting: a FIFO or a
        // device is refused before it is touched, and checked again on the
        // open descriptor in case the name changed in between.
        if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        if (!S_ISREG(st.st_mode)) return pcemu::fail();
        if (writing && !(st.st_mode & S_IWUSR)) return pcemu::fail();
        int flags = (mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK |
                    O_NOCTTY | O_CLOEXEC;
        int raw;
        do raw = ::openat(dir.get(), name.c_str(), flags);
        while (raw < 0 && errno == EINTR);
        if (raw < 0) return pcemu::from_errno(errno, p.drive, pcemu::CE_READ_FAULT);
        pcemu::UniqueFd fd(raw);
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return pcemu::fail();
        const std::string filepath = (dirpath == "/" ? std::string() : dirpath) + "/" + name;
        if (writing && !(st.st_mode & S_IWUSR)) return pcemu::fail();
        int fl = fcntl(fd.get(), F_GETFL);
        if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) return pcemu::fail();
        auto& files = pcemu::dos().files;
        for (int i = 0; i < pcemu::MAX_FILES; ++i) {
            if (!files[i]) {
                files[i] = pcemu::OpenFile{std::move(fd), p.drive,
                                           &pcemu::ledger_opened(filepath, path, st.st_dev, st.st_ino)};
                handle = pcemu::FIRST_HANDLE + i;
                return pcemu::ok();
            }
        }
        return pcemu::fail();   // no free handle
    });
    return done ? handle : -1;
}

int dos_read(int handle, void* buf, unsigned count) {
    int moved = -1;
    bool done = pcemu::run_call(DosCall::Read, pcemu::handle_drive(handle), [&]() -> Outcome {
        pcemu::OpenFile* f = pcemu::file_of(handle);
        if (!f || f->position_lost) return pcemu::fail();
        int fd = f->fd.get();
        const off_t start = f->pos;
        size_t total = 0;
        char* out = static_cast<char*>(buf);
        while (total < count) {
            ssize_t n = ::pread(fd, out + total, count - total, start + static_cast<off_t>(total));
            if (n < 0) {
                if (errno == EINTR) continue;
                // The position stays: a repeated read starts again where this one did.
                return pcemu::from_errno(errno, f->drive, pcemu::CE_READ_FAULT);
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
        pcemu::OpenFile* f = pcemu::file_of(handle);
        if (!f || f->position_lost) return pcemu::fail();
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
            if (n < 0) return pcemu::from_errno(errno, f->drive, pcemu::CE_READ_FAULT);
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
        if (e) return pcemu::from_errno(e, f->drive, pcemu::CE_WRITE_FAULT);
        if (f->record) {
            f->record->written = true;
            pcemu::note_written(fd, f->record->dev, f->record->host_path);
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
