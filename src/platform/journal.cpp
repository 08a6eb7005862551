// The undo journal, the platform's writes to files, the flush at the end
// of a run, and tarnsetr --undo.
//
// The journal is a text file of lines:
//
//   tarnsetr undo journal 1
//   begun 2026-12-22T07:30:15Z pid 4242
//   new 12 03003a...00                      the bytes the run writes from offset 12 into
//                                           every file: type code, directory text, its NUL
//   shape DEV INO SIZE HASH                 the file's length and a hash of its header
//                                           bytes outside 12-79, before its file or write
//                                           line (how an undo knows it on a share mounted
//                                           again, where the numbers change)
//   file DEV INO OLDHEX PATH                a file and its bytes over that span before
//   same DEV INO PATH                       a file that already held them (unchanged)
//   write DEV INO OFFSET OLDHEX NEWHEX PATH the exact change one write makes to one file,
//                                           where it is not the one above (the file changed
//                                           since it was first read; every line of an undo)
//   complete 2026-12-22T07:30:16Z           the update finished and was flushed
//   ended 1 2026-12-22T07:30:16Z            the run ended with this exit code instead
//   undo PATH                               (an undo's journal) the journal it undid
//
// PATH is the host path, last on the line, with "\", control bytes and DEL
// written as \xNN.
#include "platform/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/fdwrite.h"
#include "platform/ledger.h"
#include "platform/machine.h"
#include "platform/printable.h"

namespace pcemu {
namespace {

using Bytes = std::vector<uint8_t>;
using FileKey = std::pair<dev_t, ino_t>;

constexpr size_t SETTINGS_AT = 12;    // the type code, then the directory text
constexpr size_t SETTINGS_END = 80;   // one past the directory area
constexpr const char* MAGIC = "tarnsetr undo journal 1";

// File system types (statfs f_type) of network shares and FUSE.
constexpr unsigned long FUSE_MAGIC = 0x65735546, CIFS_MAGIC = 0xFF534D42, SMB2_MAGIC = 0xFE534D42,
                        SMB_MAGIC = 0x517B, NFS_MAGIC = 0x6969;

unsigned long fs_type(int fd) {
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return 0;
    return static_cast<unsigned long>(sf.f_type) & 0xFFFFFFFFul;
}

// A file system whose files may come back with other device and inode
// numbers when it is mounted again: every network share (a new device
// number each mount) and FUSE (sshfs numbers files in the order it meets
// them).
bool numbers_change_on_mount(int fd) {
    const unsigned long t = fs_type(fd);
    return t == FUSE_MAGIC || t == CIFS_MAGIC || t == SMB2_MAGIC || t == SMB_MAGIC || t == NFS_MAGIC;
}

// The 64-bit FNV-1a hash of a header's bytes outside 12-79, which no run
// changes.
uint64_t shape_hash(const uint8_t* hdr) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < HEADER_SIZE; ++i) {
        if (i == SETTINGS_AT) i = SETTINGS_END;
        h = (h ^ hdr[i]) * 0x100000001b3ull;
    }
    return h;
}

std::string shape_line(dev_t dev, ino_t ino, off_t size, const uint8_t* hdr) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(shape_hash(hdr)));
    return "shape " + std::to_string(dev) + " " + std::to_string(ino) + " " + std::to_string(size) + " " + hash +
           "\n";
}

// ------------------------------------------------------------ text helpers

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::optional<Bytes> unhex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto val = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = val(s[i]), lo = val(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string escape_path(const std::string& p) {
    std::string s;
    for (unsigned char c : p) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    return s;
}

std::optional<std::string> unescape_path(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 3 >= s.size()) return std::nullopt;
        if (s[i + 1] != 'x') return std::nullopt;
        auto b = unhex(s.substr(i + 2, 2));
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>((*b)[0]));
        i += 3;
    }
    return out;
}

std::string utc_now(bool compact) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, compact ? "%04d-%02d-%02dT%02d%02d%02d" : "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string errtext(int e) { return std::strerror(e); }

// ------------------------------------------------------------ the flush

struct Flush {
    struct Device {
        int fd = -1;
        std::string path;   // a file written there, to name it
    };
    std::map<dev_t, Device> devices;
    std::map<dev_t, bool> per_file;   // whether a file system is flushed file by file, asked once
    int fault = 0;
};

Flush& flush_state() {
    static Flush f;
    return f;
}

// ------------------------------------------------------------ the journal

struct Journal {
    bool prepared = false;
    std::string dir, path;
    int fd = -1;
    std::vector<std::string> created;   // directories made for it, deepest last
    bool armed = false;                 // the run's record is written and flushed
    bool used = false;                  // anything is written in it
    bool finished = false;
    off_t size = 0;
    size_t set_at = SETTINGS_AT;
    Bytes set;                          // the "new" line's bytes
};

Journal& jn() {
    static Journal j;
    return j;
}

long g_write_calls = 0;
bool g_announced_by_report = false;
int g_journal_fault = 0;   // the errno the next journal write fails with
std::string g_used_path;   // the journal of the run, once used; kept past its close for the report

std::string state_dir(std::string& error) {
    const char* x = std::getenv("XDG_STATE_HOME");
    if (x && x[0] == '/') return std::string(x) + "/tarnsetr";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/tarnsetr";
    error = "cannot tell where to keep the undo journal: neither XDG_STATE_HOME nor HOME is an absolute path";
    return "";
}

// mkdir -p, remembering what it made.
bool make_dirs(const std::string& dir, std::vector<std::string>& created, std::string& error) {
    // Most runs find the directory made already: one look settles it.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    std::string cur;
    size_t pos = 0;
    while (pos < dir.size()) {
        size_t next = dir.find('/', pos + 1);
        if (next == std::string::npos) next = dir.size();
        cur = dir.substr(0, next);
        pos = next;
        if (cur.empty() || cur == "/") continue;
        if (mkdir(cur.c_str(), 0700) == 0) {
            created.push_back(cur);
            continue;
        }
        int e = errno;
        if (e == EEXIST && stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        error = "cannot make the undo journal's directory " + printable(cur) + ": " +
                errtext(e == EEXIST ? ENOTDIR : e);
        return false;
    }
    return true;
}

int fsync_dir(const std::string& dir) {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return errno;
    int r = fsync(d);
    int e = r < 0 ? errno : 0;
    ::close(d);
    // Some file systems cannot flush a directory; the entry is then as
    // durable as they make it.
    return e == EINVAL ? 0 : e;
}

// Create a fresh, empty journal file in dir.
bool create_journal(Journal& j, std::string& error) {
    if (!make_dirs(j.dir, j.created, error)) return false;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long micro = ts.tv_nsec / 1000;
    std::string stamp = utc_now(true);
    for (int attempt = 0; attempt < 1000; ++attempt, ++micro) {
        char name[96];
        std::snprintf(name, sizeof name, "%s.%06ldZ.journal", stamp.c_str(), micro % 1000000);
        std::string path = j.dir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            j.fd = fd;
            j.path = path;
            j.size = 0;
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create an undo journal in " + printable(j.dir) + ": " + errtext(errno);
            return false;
        }
    }
    error = "cannot create an undo journal in " + printable(j.dir) + ": every name is taken";
    return false;
}

// Text added to the journal in pieces, then flushed (with, the first time,
// the directories that hold it) in one go; on failure the journal is cut
// back to what it held before.
class Appender {
public:
    explicit Appender(Journal& j) : j_(j), size0_(j.size) {}
    void add(const std::string& text) {
        buf_ += text;
        if (buf_.size() >= 65536) out();
    }
    bool commit(std::string& error) {
        out();
        if (!e_) {
            int r;
            do r = fdatasync(j_.fd);
            while (r < 0 && errno == EINTR);
            if (r < 0) e_ = errno;
        }
        if (!e_ && !j_.used) {
            e_ = fsync_dir(j_.dir);
            for (auto it = j_.created.rbegin(); !e_ && it != j_.created.rend(); ++it) {
                std::string parent = it->substr(0, it->rfind('/'));
                e_ = fsync_dir(parent.empty() ? "/" : parent);
            }
        }
        if (e_) {
            if (ftruncate(j_.fd, size0_) != 0) {
                // What was appended stays; a reader ignores a line cut short.
            }
            j_.size = size0_;
            error = "cannot write the undo journal " + printable(j_.path) + ": " + errtext(e_);
            return false;
        }
        j_.used = true;
        g_used_path = j_.path;
        return true;
    }

private:
    void out() {
        if (e_ || buf_.empty()) return;
        if (g_journal_fault) {
            e_ = g_journal_fault;
            g_journal_fault = 0;
            return;
        }
        if ((e_ = write_all(j_.fd, buf_))) return;
        j_.size += static_cast<off_t>(buf_.size());
        buf_.clear();
    }

    Journal& j_;
    off_t size0_;
    std::string buf_;
    int e_ = 0;
};

bool append(Journal& j, const std::string& text, std::string& error) {
    Appender a(j);
    a.add(text);
    return a.commit(error);
}

std::string record_write(const FileRecord& rec, long offset, const uint8_t* old, const uint8_t* now, size_t count) {
    return (rec.have_before ? shape_line(rec.dev, rec.ino, rec.size, rec.before.data()) : std::string()) + "write " + std::to_string(rec.dev) + " " + std::to_string(rec.ino) + " " + std::to_string(offset) + " " +
           hex(old, count) + " " + hex(now, count) + " " + escape_path(rec.host_path) + "\n";
}

std::string journal_head() { return std::string(MAGIC) + "\nbegun " + utc_now(false) + " pid " + std::to_string(getpid()) + "\n"; }

}  // namespace

// ------------------------------------------------------------ the journal

bool journal_prepare(std::string& error) {
    journal_close();
    g_used_path.clear();
    Journal& j = jn();
    if (check_mode()) return true;
    j.dir = state_dir(error);
    if (j.dir.empty()) return false;
    if (!create_journal(j, error)) return false;
    j.prepared = true;
    return true;
}

bool journal_before_write(FileRecord& rec, const Header* cur, const Header* next, long offset, const uint8_t* old,
                          const uint8_t* now, size_t count, std::string& reason) {
    Journal& j = jn();
    if (!j.prepared) return true;
    Appender text(j);
    const bool first = !j.armed;
    if (first) {
        // The run's record: the settings this write stores, and every file
        // read so far with its bytes there as they stand.
        text.add(journal_head());
        if (next) {
            const uint8_t* dirtext = next->data() + SETTINGS_AT + 2;
            size_t len = strnlen(reinterpret_cast<const char*>(dirtext), SETTINGS_END - SETTINGS_AT - 2);
            size_t end = std::min(SETTINGS_END, SETTINGS_AT + 2 + len + 1);
            j.set_at = SETTINGS_AT;
            j.set.assign(next->begin() + SETTINGS_AT, next->begin() + static_cast<long>(end));
        } else {
            j.set_at = static_cast<size_t>(offset);
            j.set.assign(now, now + count);
        }
        text.add("new " + std::to_string(j.set_at) + " " + hex(j.set.data(), j.set.size()) + "\n");
        const bool fits = j.set_at + j.set.size() <= HEADER_SIZE;
        ledger_visit([&](FileRecord& r) {
            r.journaled_as_before = false;
            if (!r.have_before || !fits) return;
            const uint8_t* was = r.before.data() + j.set_at;
            const std::string where = std::to_string(r.dev) + " " + std::to_string(r.ino) + " ";
            if (std::equal(j.set.begin(), j.set.end(), was))
                text.add("same " + where + escape_path(r.host_path) + "\n");
            else
                text.add(shape_line(r.dev, r.ino, r.size, r.before.data()) + "file " + where + hex(was, j.set.size()) +
                         " " + escape_path(r.host_path) + "\n");
            r.journaled_as_before = true;
        });
    }
    // A write that does just what the record says needs nothing more; any
    // other (the file changed since it was first read, other bytes, a file
    // opened since) gets a line of its own, flushed before it is made.
    bool as_recorded = false;
    if (rec.journaled_as_before && cur && next) {
        const long a = static_cast<long>(j.set_at), b = static_cast<long>(j.set_at + j.set.size());
        as_recorded = std::equal(cur->begin() + a, cur->begin() + b, rec.before.begin() + a) &&
                      std::equal(next->begin() + a, next->begin() + b, j.set.begin()) &&
                      std::equal(cur->begin(), cur->begin() + a, next->begin()) &&
                      std::equal(cur->begin() + b, cur->end(), next->begin() + b);
    }
    if (!as_recorded) {
        text.add(record_write(rec, offset, old, now, count));
        rec.journaled_as_before = false;
    } else if (!first) {
        return true;
    }
    if (!text.commit(reason)) {
        if (first) ledger_visit([](FileRecord& r) { r.journaled_as_before = false; });
        return false;
    }
    j.armed = true;
    return true;
}

std::string journal_path() { return g_used_path; }

void set_journal_announced_by_report(bool yes) { g_announced_by_report = yes; }

int journal_finish_run(int code) {
    Journal& j = jn();
    if (j.finished) return code;
    j.finished = true;
    bool wrote = !flush_state().devices.empty();
    bool flushed = true;
    if (wrote) {
        std::string reason;
        flushed = flush_written(reason);
        if (!flushed) {
            std::string line = "tarnsetr: what was written could not be flushed to stable storage (" + reason + ")";
            if (j.used) line += "; undo journal: " + printable(j.path);
            frontend().write_stderr(line + "\n");
            if (code == 0) code = 1;
        }
    }
    if (j.used) {
        std::string error;
        std::string end = code == 0 && flushed ? "complete " + utc_now(false) + "\n"
                                               : "ended " + std::to_string(code) + " " + utc_now(false) + "\n";
        if (!append(j, end, error)) frontend().write_stderr("tarnsetr: " + error + "\n");
        if (!g_announced_by_report)
            frontend().write_stderr("tarnsetr: undo journal: " + printable(j.path) + " (tarnsetr --undo " +
                                    printable(j.path) + " puts the old settings back)\n");
    }
    return code;
}

void journal_close() {
    Journal& j = jn();
    if (j.fd >= 0) {
        ::close(j.fd);
        if (!j.used) unlink(j.path.c_str());
    }
    j = Journal{};
    flush_reset();
}

void inject_journal_fault(int err) { g_journal_fault = err; }

// ------------------------------------------------------------ host writes

int write_span(int fd, off_t offset, const uint8_t* old, const uint8_t* now, size_t count) {
    size_t done = 0;
    int e = 0;
    while (done < count) {
        ++g_write_calls;
        ssize_t n = pwrite(fd, now + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!e) return 0;
    // Stopped short: the bytes that went out are put back as they were.
    size_t back = 0;
    while (back < done) {
        ++g_write_calls;
        ssize_t n = pwrite(fd, old + back, done - back, offset + static_cast<off_t>(back));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        back += static_cast<size_t>(n);
    }
    return e;
}

long file_write_calls() { return g_write_calls; }

// ------------------------------------------------------------ the flush

bool flushed_per_file(int fd, dev_t dev) {
    auto& known = flush_state().per_file;
    auto it = known.find(dev);
    if (it != known.end()) return it->second;
    const unsigned long type = fs_type(fd);
    return known[dev] = type == FUSE_MAGIC || type == CIFS_MAGIC || type == SMB2_MAGIC;
}

void note_written(int fd, dev_t dev, const std::string& path) {
    auto& devs = flush_state().devices;
    if (devs.count(dev)) return;
    Flush::Device d;
    d.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    d.path = path;
    devs[dev] = d;
}

bool flush_written(std::string& reason) {
    Flush& f = flush_state();
    bool ok = true;
    for (auto& [dev, d] : f.devices) {
        int e = 0;
        if (f.fault) {
            e = f.fault;
            f.fault = 0;
        } else if (d.fd < 0 || syncfs(d.fd) != 0) {
            e = d.fd < 0 ? EBADF : errno;
        }
        if (e && ok) {
            reason = "syncfs on the file system of " + printable(d.path) + ": " + errtext(e);
            ok = false;
        }
    }
    flush_reset();
    return ok;
}

void inject_flush_fault(int err) { flush_state().fault = err; }

void flush_reset() {
    for (auto& [dev, d] : flush_state().devices)
        if (d.fd >= 0) ::close(d.fd);
    flush_state().devices.clear();
    flush_state().per_file.clear();
}

// ------------------------------------------------------------ undo

namespace {

struct Shape {
    off_t size = 0;
    uint64_t hash = 0;
};

struct UndoRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    std::optional<Shape> shape;   // from its shape line, where the journal has one
    std::string path;
    size_t offset = 0;
    Bytes old, now;          // the bytes before the run, and what it wrote
    bool unchanged = false;  // the run found them already in place
    bool from_write = false; // from a write line: what a write really did
};

struct ParsedJournal {
    std::vector<UndoRecord> files;   // in the order first named
    bool complete = false;
};

bool parse_journal(const std::string& path, ParsedJournal& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) {
        error = "cannot open the undo journal " + printable(path) + ": " + errtext(errno);
        return false;
    }
    // A journal says which files to write: only one that is the caller's
    // own and that nobody else may change is followed.
    struct stat jst;
    if (fstat(fileno(f), &jst) != 0 || !S_ISREG(jst.st_mode) || jst.st_uid != geteuid() ||
        (jst.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fclose(f);
        error = printable(path) + " is not an undo journal of yours that only you can change";
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != MAGIC) {
        error = printable(path) + " is not an undo journal of tarnsetr";
        return false;
    }
    std::map<FileKey, size_t> index;
    std::map<FileKey, Shape> shapes;
    size_t set_at = 0;
    Bytes set;
    int lineno = 1;
    auto bad = [&] {
        error = printable(path) + ", line " + std::to_string(lineno) + ": not a journal line";
        return false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (in.eof() && !text.empty() && text.back() != '\n') break;   // cut short by a crash
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "begun" || kind == "ended" || kind == "undo") continue;
        if (kind == "complete") {
            out.complete = true;
            continue;
        }
        UndoRecord r;
        unsigned long long dev = 0, ino = 0;
        std::string oldhex, newhex;
        if (kind == "shape") {
            long long size = -1;
            std::string h, rest;
            if (!(ls >> dev >> ino >> size >> h) || size < 0 || h.size() != 16 || (ls >> rest)) return bad();
            auto b = unhex(h);
            if (!b) return bad();
            Shape s;
            s.size = static_cast<off_t>(size);
            for (uint8_t byte : *b) s.hash = (s.hash << 8) | byte;
            shapes[{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}] = s;
            continue;
        }
        if (kind == "new") {
            std::string h;
            if (!(ls >> set_at >> h)) return bad();
            auto b = unhex(h);
            if (!b) return bad();
            set = *b;
            continue;
        } else if (kind == "file") {
            if (!(ls >> dev >> ino >> oldhex)) return bad();
            auto o = unhex(oldhex);
            if (!o || o->size() != set.size()) return bad();
            r.offset = set_at;
            r.old = *o;
            r.now = set;
        } else if (kind == "same") {
            if (!(ls >> dev >> ino)) return bad();
            r.offset = set_at;
            r.old = r.now = set;
            r.unchanged = true;
        } else if (kind == "write") {
            if (!(ls >> dev >> ino >> r.offset >> oldhex >> newhex)) return bad();
            auto o = unhex(oldhex), w = unhex(newhex);
            if (!o || !w || o->size() != w->size()) return bad();
            r.old = *o;
            r.now = *w;
            r.from_write = true;
        } else {
            return bad();
        }
        std::string rest;
        std::getline(ls, rest);
        if (rest.size() < 2 || rest[0] != ' ') return bad();
        auto p = unescape_path(rest.substr(1));
        if (!p) return bad();
        r.path = *p;
        r.dev = static_cast<dev_t>(dev);
        r.ino = static_cast<ino_t>(ino);
        if (auto s = shapes.find({r.dev, r.ino}); s != shapes.end()) r.shape = s->second;
        auto it = index.find({r.dev, r.ino});
        if (it == index.end()) {
            index[{r.dev, r.ino}] = out.files.size();
            out.files.push_back(std::move(r));
        } else {
            // A later line for a file: a write line says what one write
            // really found and made, so it replaces the record's prediction;
            // after an earlier write line of the same span, the bytes before
            // the run stay those of the first and the last write's are kept.
            UndoRecord& first = out.files[it->second];
            if (first.from_write && kind == "write" && first.offset == r.offset && first.old.size() == r.old.size()) {
                first.now = r.now;
                first.unchanged = first.old == first.now;
            } else {
                first = std::move(r);
            }
        }
    }
    return true;
}

// The newest journal in the state directory that records anything.
bool newest_journal(std::string& path, std::string& error) {
    std::string dir = state_dir(error);
    if (dir.empty()) return false;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error = "no undo journal: cannot read " + printable(dir) + ": " + errtext(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 8 && n.compare(n.size() - 8, 8, ".journal") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.rbegin(), names.rend());
    for (const auto& n : names) {
        ParsedJournal pj;
        std::string ignored;
        if (parse_journal(dir + "/" + n, pj, ignored) && !pj.files.empty()) {
            path = dir + "/" + n;
            return true;
        }
    }
    error = "no undo journal in " + printable(dir);
    return false;
}

// What a header holds, in words, for a skipped file.
std::string settings_text(const uint8_t* hdr) {
    int code = hdr[SETTINGS_AT] | (hdr[SETTINGS_AT + 1] << 8);
    const char* dir = reinterpret_cast<const char*>(hdr + SETTINGS_AT + 2);
    std::string text(dir, strnlen(dir, SETTINGS_END - SETTINGS_AT - 2));
    return "network type code " + std::to_string(code) + " and directory \"" + printable(text) + "\"";
}

void out_line(const std::string& s) {
    std::fputs((s + "\n").c_str(), stdout);
    std::fflush(stdout);
}
void err_line(const std::string& s) {
    std::fflush(stdout);
    std::fputs(("tarnsetr: " + s + "\n").c_str(), stderr);
}

}  // namespace

int run_undo(const std::string& journal) {
    std::string error, path = journal;
    if (path.empty() && !newest_journal(path, error)) {
        err_line(error);
        return 1;
    }
    ParsedJournal pj;
    if (!parse_journal(path, pj, error)) {
        err_line(error);
        return 1;
    }
    if (!journal_prepare(error)) {
        err_line(error);
        return 1;
    }
    out_line("Undoing " + printable(path) + (pj.complete ? "" : " (that run did not finish)"));

    struct Target {
        const UndoRecord* rec;
        int fd;
        Bytes cur;
        struct stat st;        // the file as it is now
        uint8_t hdr[HEADER_SIZE];
    };
    std::vector<Target> todo;
    int already = 0, skipped = 0, restored = 0;
    for (const UndoRecord& r : pj.files) {
        if (r.unchanged) {
            ++already;
            continue;
        }
        const std::string shown = printable(r.path);
        int fd = ::open(r.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            err_line("skipped " + shown + ": cannot open it: " + errtext(errno));
            ++skipped;
            continue;
        }
        struct stat st;
        uint8_t hdr[HEADER_SIZE] = {};
        std::string why;
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const bool whole = regular && pread(fd, hdr, sizeof hdr, 0) == static_cast<ssize_t>(sizeof hdr);
        // The same file: the same device and inode; or, on a share that
        // was mounted again since (which numbers its files anew), the same
        // length and the same header bytes outside those a run changes.
        const bool same = regular && ((st.st_dev == r.dev && st.st_ino == r.ino) ||
                                      (r.shape && whole && st.st_size == r.shape->size &&
                                       shape_hash(hdr) == r.shape->hash && numbers_change_on_mount(fd)));
        if (!same)
            why = "it is no longer the file that run wrote (another file has its name)";
        else if (st.st_nlink != 1)
            why = "it now has more than one name (a hard link)";
        else if (!(st.st_mode & S_IWUSR))
            why = "it is read-only (its owner has no write permission)";
        else if (r.path.size() < 4 || strcasecmp(r.path.c_str() + r.path.size() - 4, ".som") != 0)
            why = "it is not a SOM file";
        else if (!whole || r.offset + r.old.size() > HEADER_SIZE)
            why = "its header cannot be read in full";
        if (why.empty()) {
            Bytes cur(hdr + r.offset, hdr + r.offset + r.old.size());
            if (cur == r.old) {
                ++already;
                ::close(fd);
                continue;
            }
            if (cur == r.now) {
                Target t{&r, fd, std::move(cur), st, {}};
                std::copy(hdr, hdr + HEADER_SIZE, t.hdr);
                todo.push_back(std::move(t));
                continue;
            }
            why = "it holds " + settings_text(hdr) + ", not what that run wrote";
        }
        err_line("skipped " + shown + ": " + why);
        ++skipped;
        ::close(fd);
    }
    // The undo is journaled like a save: every change recorded and flushed
    // before the first file is touched.
    if (!todo.empty()) {
        Journal& j = jn();
        std::string text = journal_head() + "undo " + escape_path(path) + "\n";
        for (const Target& t : todo) {
            // Recorded as the file is now, so that this undo can be undone
            // by the numbers it has now.
            FileRecord fr;
            fr.dev = t.st.st_dev;
            fr.ino = t.st.st_ino;
            fr.size = t.st.st_size;
            fr.host_path = t.rec->path;
            fr.have_before = true;
            std::copy(t.hdr, t.hdr + HEADER_SIZE, fr.before.begin());
            text += record_write(fr, static_cast<long>(t.rec->offset), t.rec->now.data(), t.rec->old.data(),
                                 t.rec->old.size());
        }
        if (!append(j, text, error)) {
            err_line(error + "; nothing was restored");
            for (const Target& t : todo) ::close(t.fd);
            journal_close();
            return 1;
        }
        j.armed = true;
    }
    for (Target& t : todo) {
        const UndoRecord& r = *t.rec;
        // Only the bytes that differ are written.
        size_t a = 0, b = r.old.size();
        while (a < b && r.old[a] == t.cur[a]) ++a;
        while (b > a && r.old[b - 1] == t.cur[b - 1]) --b;
        int e = write_span(t.fd, static_cast<off_t>(r.offset + a), t.cur.data() + a, r.old.data() + a, b - a);
        if (e) {
            err_line("skipped " + printable(r.path) + ": it could not be written: " + errtext(e));
            ++skipped;
        } else {
            note_written(t.fd, t.st.st_dev, r.path);
            out_line("restored " + printable(r.path));
            ++restored;
        }
        ::close(t.fd);
    }
    int code = skipped ? 1 : 0;
    if (restored) {
        if (!flush_written(error)) {
            err_line("the restored files could not be flushed to stable storage (" + error +
                     "); undo journal: " + printable(jn().path));
            code = 1;
        }
    }
    Journal& j = jn();
    if (j.used) {
        std::string end = code == 0 ? "complete " + utc_now(false) + "\n"
                                    : "ended " + std::to_string(code) + " " + utc_now(false) + "\n";
        if (!append(j, end, error)) err_line(error);
    }
    std::string summary = std::to_string(restored) + " restored, " + std::to_string(already) +
                          " already held their old settings, " + std::to_string(skipped) + " skipped";
    if (j.used) summary += "; this undo's journal: " + printable(j.path);
    out_line(summary);
    journal_close();
    return code;
}

}  // namespace pcemu
