// The undo journal a run keeps (its lines: journaltext.h).
#include "platform/run/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/run/fdwrite.h"
#include "platform/run/filelocks.h"
#include "platform/run/flush.h"
#include "platform/run/journaltext.h"
#include "platform/run/ledger.h"
#include "platform/machine.h"
#include "platform/run/printable.h"
#include "platform/run/statedir.h"

namespace pcemu {

using namespace journaltext;

namespace {

struct Journal {
    bool prepared = false;
    std::string dir, path;
    int fd = -1;
    StateDir place;                     // its directory, open and checked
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

bool g_announced_by_report = false;
int g_journal_fault = 0;   // the errno the next journal write fails with
std::string g_used_path;   // the journal of the run, once used; kept past its close for the report

int fsync_fd(int d) {
    int r = fsync(d);
    int e = r < 0 ? errno : 0;
    // Some file systems cannot flush a directory; the entry is then as
    // durable as they make it.
    return e == EINVAL ? 0 : e;
}

int fsync_dir(const std::string& dir) {
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.get() < 0 ? errno : fsync_fd(d.get());
}

// Create a fresh, empty journal file in its directory, made and checked
// first (statedir.h).
bool create_journal(Journal& j, std::string& error) {
    if (j.place.fd.get() < 0) {
        if (!open_state_dir(StateDirUse::Make, j.place, error)) return false;
        j.dir = j.place.path;
    }
    // The name is the time, seconds and microseconds of one reading, so
    // that names sort as the saves were made ("newest" for --undo); a name
    // taken already is tried again a microsecond later.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[96];
        std::snprintf(name, sizeof name, "%s.%06ldZ.journal", utc_time(ts, true).c_str(), ts.tv_nsec / 1000);
        ts.tv_nsec = (ts.tv_nsec / 1000 + 1) * 1000;
        if (ts.tv_nsec >= 1000000000L) {   // the next second's first microsecond
            ts.tv_nsec = 0;
            ++ts.tv_sec;
        }
        std::string path = j.dir + "/" + name;
        int fd = ::openat(j.place.fd.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            j.fd = fd;
            j.path = path;
            j.size = 0;
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create an undo journal in " + printable(j.dir) + ": " + errtext(errno) + STATE_DIR_ADVICE;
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
        // Sent before it would pass a piece, so that the buffer, made a
        // piece long at the first text, never grows by doubling.
        if (!buf_.empty() && buf_.size() + text.size() > PIECE) out();
        if (buf_.capacity() < PIECE) buf_.reserve(PIECE);
        buf_ += text;
    }
    bool commit(std::string& error) {
        out();
        if (!why_.empty()) {
            error = why_;
            return false;
        }
        if (!e_) {
            int r;
            do r = fdatasync(j_.fd);
            while (r < 0 && errno == EINTR);
            if (r < 0) e_ = errno;
        }
        if (!e_ && !j_.used) {
            e_ = fsync_fd(j_.place.fd.get());
            for (auto it = j_.place.created.rbegin(); !e_ && it != j_.place.created.rend(); ++it) {
                std::string parent = it->substr(0, it->rfind('/'));
                e_ = fsync_dir(parent.empty() ? "/" : parent);
            }
        }
        if (e_) {
            if (j_.fd >= 0 && ftruncate(j_.fd, size0_) != 0) {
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
        if (e_ || !why_.empty() || buf_.empty()) return;
        // The file is made when the first line is written: a run that ends
        // before its update, however it ends, leaves none behind.
        if (j_.fd < 0 && !create_journal(j_, why_)) return;
        if (g_journal_fault) {
            e_ = g_journal_fault;
            g_journal_fault = 0;
            return;
        }
        if ((e_ = write_all(j_.fd, buf_))) return;
        j_.size += static_cast<off_t>(buf_.size());
        buf_.clear();
    }

    // The text goes out in pieces of about 16 KiB: the record of a site of
    // any size holds no more of it at once.
    static constexpr size_t PIECE = 16 * 1024;
    Journal& j_;
    off_t size0_;
    std::string buf_;
    int e_ = 0;
    std::string why_;   // the journal could not be made
};

bool append(Journal& j, const std::string& text, std::string& error) {
    Appender a(j);
    a.add(text);
    return a.commit(error);
}

}  // namespace

// ------------------------------------------------------------ the journal

bool journal_prepare(std::string& error) {
    journal_close();
    g_used_path.clear();
    Journal& j = jn();
    if (check_mode()) {
        // A check makes nothing, but says what the save would say when the
        // save could keep no journal; an audit needs none.
        if (audit_mode()) return true;
        StateDir probe;
        return open_state_dir(StateDirUse::Probe, probe, error);
    }
    // Made and removed at once: that one can be made is known before the
    // screen is touched, and the journal itself is made at the first write.
    if (!create_journal(j, error)) return false;
    unlinkat(j.place.fd.get(), j.path.substr(j.dir.size() + 1).c_str(), 0);
    ::close(j.fd);
    j.fd = -1;
    j.path.clear();
    j.prepared = true;
    return true;
}

namespace {

// The file's header before and after a write, when the handle knows it whole.
struct HeaderChange {
    Header cur{}, next{};
};

std::optional<HeaderChange> header_change(const uint8_t* known, const JournalWrite& w) {
    if (!known) return std::nullopt;
    HeaderChange h;
    std::copy(known, known + HEADER_SIZE, h.cur.begin());
    h.next = h.cur;
    if (w.start >= 0 && w.start < static_cast<long>(HEADER_SIZE)) {
        const size_t n = std::min(w.count, HEADER_SIZE - static_cast<size_t>(w.start));
        std::copy_n(w.data, n, h.next.begin() + w.start);
    }
    return h;
}

// The run's record, written before its first change: the settings this
// write stores, and every file read so far with its bytes there as they
// stand.
void record_run(Journal& j, Appender& text, const std::optional<HeaderChange>& h, const JournalWrite& w) {
    text.add(journal_head());
    if (h) {
        const size_t end = settings_end(h->next.data());
        j.set_at = SETTINGS_AT;
        j.set.assign(h->next.begin() + SETTINGS_AT, h->next.begin() + static_cast<long>(end));
    } else {
        j.set_at = static_cast<size_t>(w.start) + w.from;
        j.set.assign(w.data + w.from, w.data + w.from + w.changed);
    }
    text.add("new " + std::to_string(j.set_at) + " " + hex(j.set.data(), j.set.size()) + "\n");
    const bool fits = j.set_at + j.set.size() <= HEADER_SIZE;
    // The shape hash of the bytes outside the settings, made once while the
    // files hold the same (kept once, at one address, for all of them).
    const uint8_t* hashed = nullptr;
    uint64_t shape = 0;
    std::string line;
    ledger_visit([&](FileRecord& r) {
        r.journaled_as_before = false;
        // A file the update could not lock with the others (no longer
        // the one read) is recorded by its own write, if it comes.
        if (!r.have_before || !fits || !r.identified) return;
        const Header before = r.before();
        const uint8_t* was = before.data() + j.set_at;
        line.clear();
        const bool same = std::equal(j.set.begin(), j.set.end(), was);
        if (!same) {
            if (r.before_rest() != hashed) {
                hashed = r.before_rest();
                shape = shape_hash(before.data());
            }
            append_ident(line, r, shape);
        }
        line += same ? "same " : "file ";
        line += std::to_string(r.dev());
        line.push_back(' ');
        line += std::to_string(r.ino);
        line.push_back(' ');
        if (!same) {
            append_hex(line, was, j.set.size());
            line.push_back(' ');
        }
        append_host_path(line, r);
        line.push_back('\n');
        text.add(line);
        r.journaled_as_before = true;
    });
}

// Whether a write does just what the run's record says of its file: from
// the recorded bytes to the recorded settings, and nothing else.
bool as_recorded(const Journal& j, const FileRecord& rec, const std::optional<HeaderChange>& h) {
    if (!rec.journaled_as_before || !h) return false;
    const long a = static_cast<long>(j.set_at), b = static_cast<long>(j.set_at + j.set.size());
    const Header before = rec.before();
    return std::equal(h->cur.begin() + a, h->cur.begin() + b, before.begin() + a) &&
           std::equal(h->next.begin() + a, h->next.begin() + b, j.set.begin()) &&
           std::equal(h->cur.begin(), h->cur.begin() + a, h->next.begin()) &&
           std::equal(h->cur.begin() + b, h->cur.end(), h->next.begin() + b);
}

}  // namespace

bool journal_before_write(FileRecord& rec, const uint8_t* known, const JournalWrite& w, std::string& reason) {
    Journal& j = jn();
    if (!j.prepared) return true;
    Appender text(j);
    const bool first = !j.armed;
    const std::optional<HeaderChange> h = header_change(known, w);
    if (first) record_run(j, text, h, w);
    // A write that does just what the record says needs nothing more; any
    // other (the file changed since it was first read, other bytes, a file
    // opened since) gets a line of its own, flushed before it is made.
    if (!as_recorded(j, rec, h)) {
        text.add(record_write(rec, w.start + static_cast<long>(w.from), w.old, w.data + w.from, w.changed));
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
    bool wrote = flush_pending();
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
    release_locks();   // what they guarded is flushed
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
    release_locks();
    if (j.fd >= 0) {
        ::close(j.fd);
        if (!j.used) unlinkat(j.place.fd.get(), j.path.substr(j.dir.size() + 1).c_str(), 0);
    }
    j = Journal{};
    flush_reset();
}

void inject_journal_fault(int err) { g_journal_fault = err; }

bool journal_record(const std::string& text, std::string& error) {
    Journal& j = jn();
    if (!append(j, text, error)) return false;
    j.armed = true;
    return true;
}

}  // namespace pcemu
