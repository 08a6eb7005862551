// File handles: open, read, write, seek, close.
//
// - Open never creates, truncates, follows a symbolic link or waits on a
//   device, refuses a file with more than one hard link, and refuses a file
//   whose owner may not write it for writing.  A file the search returned
//   is opened from the directory the search holds, by its exact host name.
// - A write touches only the bytes that differ from what the last read on
//   its handle returned, in one piece; one that stops short puts back what
//   it wrote, so those bytes end all old or all new.  A write that changes
//   nothing is not made.  The undo journal is written and flushed before
//   the first byte of a run changes; everything written is flushed once,
//   at the end of the run (journal.h).  Before that, every file of the run
//   is locked and its header read again under the lock (filelocks.h).
// - After a failed seek, reads and writes on that handle fail until a seek
//   succeeds: they never land where the caller did not ask.
// - A handle whose descriptor died with the connection of a network share
//   is opened again when the share answers again.
// - A found file's descriptor outlives the program's close of it: its next
//   open, once its name is seen to name that same file, and its lock take
//   that descriptor rather than open the file again.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos/dosreset.h"
#include "platform/dos/drivetable.h"
#include "platform/run/flush.h"
#include "platform/dos/helddirs.h"
#include "platform/dos/hostcause.h"
#include "platform/dos/hostfs.h"
#include "platform/run/filelocks.h"
#include "platform/run/journaltext.h"
#include "platform/run/journal.h"
#include "platform/run/ledger.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/run/printable.h"
#include "platform/signals.h"

namespace pcemu {
namespace {

constexpr int FIRST_HANDLE = 5;    // 0-4 belong to the standard devices
constexpr int MAX_FILES = 15;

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
    bool from_kept = false;   // the descriptor came from its record (FileRecord::kept)
    OpenLock open_lock = OpenLock::None;   // how it was locked as it was opened (lock_as_opened)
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

    // Whether byte `at` is known, and its value.
    bool knows(off_t at, uint8_t& byte) const {
        if (known_at < 0 || at < known_at || at >= known_at + static_cast<off_t>(known.size())) return false;
        byte = known[static_cast<size_t>(at - known_at)];
        return true;
    }
    // Bytes [at, at + n) are now these.
    void learn(off_t at, const uint8_t* bytes, size_t n) {
        constexpr size_t KEEP = 4096;   // a header is all a write is compared with
        n = std::min(n, KEEP);
        if (known_at >= 0 && at >= known_at && at + static_cast<off_t>(n) <= known_at + static_cast<off_t>(known.size())) {
            std::copy(bytes, bytes + n, known.begin() + (at - known_at));
        } else {
            known_at = at;
            known.assign(bytes, bytes + n);
        }
    }
};

// The descriptors the program's closes keep (FileRecord::kept): a file
// the search returned and the program opened for reading and writing is
// opened again by the update and locked before it, and both take the
// descriptor of its first open once its name is seen to name that same
// file still.  The soft descriptor limit is raised towards the hard one as
// they grow; with no room left, a close closes as it did before.
constexpr int KEPT_FLAGS = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct Keeping {
    size_t count = 0;    // descriptors ever kept in this process
    size_t limit = 0;    // the soft limit last seen (0: not yet asked)
    bool at_hard_limit = false;   // the soft limit was raised as far as it goes
    // A kept descriptor may hold a lock and be named by the locks
    // (filelocks.h): it is never closed before the end of the process.  One
    // closed while its record keeps another waits here.
    std::vector<UniqueFd> spare;
};

Keeping& keeping() {
    static Keeping k;
    return k;
}

// Whether one more descriptor may be kept, leaving SPARE for everything
// else the run opens (the journal, the directories, a lock of a file not kept).
bool room_to_keep() {
    constexpr size_t SPARE = 64;
    Keeping& k = keeping();
    if (k.count + SPARE < k.limit) return true;
    if (k.at_hard_limit) return false;   // no use asking again for every file
    allow_descriptors(2 * k.count + SPARE);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    k.limit = lim.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(lim.rlim_cur);
    k.at_hard_limit = lim.rlim_cur == lim.rlim_max;
    return k.count + SPARE < k.limit;
}

// A handle closed: its descriptor kept in the file's record, where that
// pays; one that was kept before always is.
void keep_or_close(OpenFile& f) {
    // A descriptor locked as it was opened holds the lock: it is kept (the
    // room for it was made sure of before it was locked).
    if (f.open_lock == OpenLock::File && locked_as_opened() && f.record->kept.get() < 0) {
        f.record->kept = std::move(f.fd);
        f.record->kept_is_this = true;
        ++keeping().count;
        return;
    }
    if (f.from_kept) {
        if (f.record->kept.get() < 0) f.record->kept = std::move(f.fd);
        else keeping().spare.push_back(std::move(f.fd));
        return;
    }
    if (f.record && f.dir && f.flags == KEPT_FLAGS && !f.suspect && f.record->kept.get() < 0 && room_to_keep()) {
        f.record->kept = std::move(f.fd);
        f.record->kept_is_this = true;   // the record was found by this descriptor's numbers
        ++keeping().count;
    }
}

// The kept descriptor of the file a checked name names now, taken out of
// its record (rec): the same file (device and inode) as when it was opened
// from the same searched directory.
UniqueFd take_kept(const FileDir& dir, int flags, const struct stat& st, FileRecord*& rec) {
    if (!dir.searched || flags != KEPT_FLAGS) return UniqueFd();
    rec = ledger_find(st.st_dev, st.st_ino);
    if (!rec || rec->kept.get() < 0) return UniqueFd();
    return std::move(rec->kept);
}

std::array<std::optional<OpenFile>, MAX_FILES>& files() {
    static std::array<std::optional<OpenFile>, MAX_FILES> f;
    return f;
}

// The bytes a closed handle knew, kept for the next open in its place,
// so that a site's thousands of opens do not each allocate them anew.
std::array<std::vector<uint8_t>, MAX_FILES>& spare_known() {
    static std::array<std::vector<uint8_t>, MAX_FILES> k;
    return k;
}

OpenFile* file_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= MAX_FILES || !files()[i]) return nullptr;
    return &*files()[i];
}

int handle_drive(int handle) {
    OpenFile* f = file_of(handle);
    return f ? f->drive : drive_table().current;
}

// A path the search did not return: resolved on the host, its directory
// opened.  A directory that was searched must still be the one that was
// searched.
Outcome locate(const DosPath& p, FileDir& dir, std::string& name) {
    std::vector<std::string> host;
    Outcome o = resolve(p, host);
    if (o.kind != Outcome::Ok) return o;
    const std::string& root = drive_table().drives[p.drive].dir;
    if (host.empty()) {
        note_host_failure(root, kind_text(S_IFDIR));
        return fail();
    }
    name = host.back();
    host.pop_back();
    dir.own_host = host_path(root, host);
    const std::string& where = dir.own_host;
    int raw = open_at(AT_FDCWD, where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return host_errno(where, errno, p.drive, DOS_CE_READ_FAULT);
    dir.own = UniqueFd(raw);
    dir.fd = raw;
    struct stat st;
    if (fstat(dir.fd, &st) != 0) return host_errno(where, errno, p.drive, DOS_CE_READ_FAULT);
    if (replaced_since_searched(where, st)) {
        note_host_failure(where, "the directory was replaced since it was searched");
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

// The errno of a failed call on a handle; a device error makes the handle
// suspect, so that the next call first looks whether it is still alive.
Outcome handle_errno(OpenFile& f, int e, unsigned code) {
    if (is_device_errno(e)) f.suspect = true;
    // Its share may come back numbered anew: the update locks afresh.
    if (f.suspect && f.open_lock != OpenLock::None) give_up_locks_as_opened();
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
    if (!is_device_errno(e) || !f.dir) return from_errno(e, f.drive, DOS_CE_READ_FAULT);
    SearchedDir& r = *f.dir;
    const std::string path = child(held_host(r), f.name);
    if (Outcome o = check_held(r, f.drive); o.kind != Outcome::Ok) return o;
    int raw = open_at(held_fd(r), f.name.c_str(), f.flags);
    if (raw < 0) return host_errno(path, errno, f.drive, DOS_CE_READ_FAULT);
    UniqueFd fresh(raw);
    struct stat st;
    if (fstat(fresh.get(), &st) != 0) return host_errno(path, errno, f.drive, DOS_CE_READ_FAULT);
    if (auto why = refusal(st, f.writing)) {
        note_host_failure(path, *why);
        return fail();
    }
    // The handle keeps its position itself.  A kept descriptor keeps its
    // number, which the locks may name.
    if (!f.from_kept) {
        f.fd = std::move(fresh);
    } else {
        if (dup3(fresh.get(), f.fd.get(), O_CLOEXEC) < 0) return host_errno(path, errno, f.drive, DOS_CE_READ_FAULT);
        f.record->kept_is_this = false;   // a share mounted again may number it anew
    }
    f.suspect = false;
    return ok();
}

// The update could not lock its files: a device error goes to the box
// (Retry locks them all again), anything else fails the write with
// nothing written.
Outcome lock_refused(const OpenFile& f, const LockFailure& lf) {
    if (lf.err) return host_errno(lf.path, lf.err, f.drive, DOS_CE_WRITE_FAULT);
    const auto& recs = ledger_files();
    const bool wrote = std::any_of(recs.begin(), recs.end(), [](const FileRecord& r) { return r.written; });
    note_host_failure(lf.path, lf.reason + (wrote ? "; the files before it keep their new settings" : "; nothing was written"));
    return fail();
}

// The header of the file whose write began the update, read again under
// its lock.  Where another run changed it since the program read it, the
// write is made over what it holds now: the settings the program stores
// (the type code, the directory text and its NUL) and any other byte the
// program changed go over the bytes there now; the rest stay as they are.
void rebase_on_file(OpenFile& f, off_t start, const uint8_t*& in, size_t count, std::vector<uint8_t>& keep) {
    using journaltext::SETTINGS_AT;
    uint8_t fresh[HEADER_SIZE];
    if (f.known_at != 0 || f.known.size() < HEADER_SIZE ||
        pread(f.fd.get(), fresh, HEADER_SIZE, 0) != static_cast<ssize_t>(HEADER_SIZE) ||
        std::equal(fresh, fresh + HEADER_SIZE, f.known.begin()))
        return;
    if (start == 0 && count >= HEADER_SIZE) {
        keep.assign(in, in + count);
        const size_t set_end = journaltext::settings_end(in);
        for (size_t i = 0; i < HEADER_SIZE; ++i)
            if ((i < SETTINGS_AT || i >= set_end) && in[i] == f.known[i]) keep[i] = fresh[i];
        in = keep.data();
    }
    f.learn(0, fresh, HEADER_SIZE);
}

// Before a write: the update's files locked, with this one's header read
// again under its lock (see rebase_on_file); nothing in check mode or once
// the file is locked.
Outcome lock_before_write(OpenFile& f, off_t start, const uint8_t*& in, size_t count, std::vector<uint8_t>& keep) {
    if (!f.record || check_mode() || f.record->identified) return ok();
    LockFailure lf;
    if (!lock_run_files(lf) || !lock_late_file(*f.record, f.fd.get(), lf)) return lock_refused(f, lf);
    rebase_on_file(f, start, in, count, keep);
    return ok();
}

// How a file is to be opened: for writing, or for reading only where the
// run only checks, and whether the save's write is foreseen.
struct OpenIntent {
    int mode = 0;
    bool writing = false;
    bool foresee_write = false;
    int flags = 0;
};

// The file named opened from its directory, held open, refusing anything
// but a regular file, without waiting (O_NONBLOCK: a FIFO's open does not
// wait for its other end).  A name the search returned is opened the first
// time on the search's word that it is a regular file and checked on the
// open descriptor; any other open, and a found name's next ones (which
// take the descriptor kept since the first), look at the name before it is
// opened, so that a FIFO or a device put there is refused untouched.
// The host path of a file of the directory, for its record or a message:
// made only when one is needed, the open itself goes by the name.
std::string host_path_of(const FileDir& dir, const std::string& name) { return child(*dir.host, name); }

// The open failed with errno: the error it makes, taken before the path is.
Outcome failed_open(const FileDir& dir, const std::string& name, int drive) {
    const int e = errno;
    return host_errno(host_path_of(dir, name), e, drive, DOS_CE_READ_FAULT);
}

Outcome open_regular(const FileDir& dir, const std::string& name, const OpenIntent& how, int drive, UniqueFd& fd,
                     struct stat& st, FileRecord*& kept_by) {
    const bool on_search = dir.searched && dir.first_open;
    if (!on_search) {
        if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed_open(dir, name, drive);
        if (auto why = refusal(st, how.foresee_write)) {
            note_host_failure(host_path_of(dir, name), *why);
            return fail();
        }
    }
    // What the save's open would meet (no permission, a read-only mount),
    // asked of the system without opening for writing.
    if (how.foresee_write && !how.writing && faccessat(dir.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
        return failed_open(dir, name, drive);
    // The descriptor the program's last close of this same file kept: the
    // name names the file it was opened on, and the checks above pass.
    if (!on_search) {
        if (fd = take_kept(dir, how.flags, st, kept_by); fd.get() >= 0) return ok();
    }
    kept_by = nullptr;
    int raw = open_at(dir.fd, name.c_str(), how.flags);
    if (raw < 0) {
        int e = errno;
        struct stat now;
        // A link put in its place since the search or the check; a socket
        // (ENXIO) named as what it is.
        if (e == ELOOP || (e == ENXIO && fstatat(dir.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)) {
            note_host_failure(host_path_of(dir, name), kind_text(e == ELOOP ? S_IFLNK : now.st_mode));
            return fail();
        }
        return host_errno(host_path_of(dir, name), e, drive, DOS_CE_READ_FAULT);
    }
    fd = UniqueFd(raw);
    if (fstat(fd.get(), &st) != 0) return failed_open(dir, name, drive);
    if (auto why = refusal(st, how.foresee_write)) {
        note_host_failure(host_path_of(dir, name), *why);
        return fail();
    }
    // O_NONBLOCK stays on: it has no effect on a regular file's reads,
    // writes and locks (open(2)), so it need not be cleared.
    return ok();
}

// The first free place in the handle table, or -1.
int free_slot() {
    for (int i = 0; i < MAX_FILES; ++i)
        if (!files()[i]) return i;
    return -1;
}

// The drive a DOS path names and the text after it, without taking the
// rest apart: a path the search returned needs no more.
struct DosHead {
    int drive;
    std::string_view rest;
};
DosHead dos_head(const char* path) {
    const auto [drive, rest] = split_drive(path ? path : "", drive_table().current);
    return {drive, rest};
}

// An open of a DOS path.
Outcome open_handle(const char* path, const DosHead& p, int access, int& handle) {
    if (stop_requested()) {   // signals: a second one during the update stops it here
        note_host_failure(path, "a second signal stopped the update before this file");
        return fail();
    }
    OpenIntent how;
    how.mode = access & DOS_O_ACCESS;
    if (how.mode != DOS_O_RDONLY && how.mode != DOS_O_WRONLY && how.mode != DOS_O_RDWR) return fail();
    // A check never writes: every file is opened for reading only, so
    // whoever may read a site can check it.  A check with settings still
    // refuses what the save would refuse (open_regular).
    const bool asked_write = how.mode != DOS_O_RDONLY;
    how.writing = asked_write && !check_mode();
    how.foresee_write = asked_write && !audit_mode();
    how.flags = (!how.writing ? O_RDONLY : how.mode == DOS_O_WRONLY ? O_WRONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK |
                O_NOCTTY | O_CLOEXEC;
    if (p.rest.empty() || is_dos_sep(p.rest.back())) return fail();
    // The file is opened relative to its directory, held open, so that the
    // directory checked is the one the file comes from.  A file the search
    // returned comes from the directory searched, by its exact host name;
    // any other path is resolved on the host.
    FileDir dir;
    std::string name;
    std::optional<Outcome> found = find_returned(path, p.drive, dir, name);
    Outcome o = found ? *found : locate(parse_dos(path), dir, name);
    if (o.kind != Outcome::Ok) return o;
    UniqueFd fd;
    struct stat st;
    FileRecord* kept_by = nullptr;
    if (o = open_regular(dir, name, how, p.drive, fd, st, kept_by); o.kind != Outcome::Ok) return o;
    const int slot = free_slot();
    if (slot < 0) {
        if (kept_by) kept_by->kept = std::move(fd);   // kept, never closed (keep_or_close)
        note_host_failure(host_path_of(dir, name), "no free handle: too many files open");
        return fail();
    }
    auto& f = files()[slot];
    f = OpenFile{std::move(fd), p.drive,
                 kept_by ? kept_by : &ledger_opened(host_path_of(dir, name), path, st.st_dev, st.st_ino, st.st_size)};
    f->from_kept = kept_by != nullptr;
    f->known = std::move(spare_known()[static_cast<size_t>(slot)]);
    f->known.clear();
    if (!kept_by && dir.first_open && how.writing && how.flags == KEPT_FLAGS) {
        const OpenedIn in{dir.searched, dir.fd, *dir.host, name, path};
        f->open_lock = lock_as_opened(*f->record, f->fd.get(), st, in, room_to_keep());
    }
    f->dir = dir.searched;
    f->name = name;
    f->flags = how.flags;
    f->writing = how.writing;
    handle = FIRST_HANDLE + slot;
    return ok();
}

// The span [a, b) of a write that differs from what the handle knows the
// file holds (a byte it does not know counts as different); empty (a >= b)
// when nothing changes.
std::pair<size_t, size_t> changed_span(const OpenFile& f, off_t start, const uint8_t* in, size_t count) {
    // Mostly the whole write is known (the header as last read): compared
    // as two runs of bytes.
    if (f.known_at >= 0 && start >= f.known_at &&
        start + static_cast<off_t>(count) <= f.known_at + static_cast<off_t>(f.known.size())) {
        const uint8_t* was = f.known.data() + (start - f.known_at);
        if (std::memcmp(was, in, count) == 0) return {count, 0};
        size_t a = 0, b = count;
        while (a < count && was[a] == in[a]) ++a;
        if (a == count) return {count, 0};
        while (b > a && was[b - 1] == in[b - 1]) --b;
        return {a, b};
    }
    size_t a = count, b = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t was;
        if (!f.knows(start + static_cast<off_t>(i), was) || was != in[i]) {
            a = std::min(a, i);
            b = i + 1;
        }
    }
    return {a, b};
}

// What the file holds at [at, at + old.size()) now, for the journal and to
// put back a short write: from what the handle knows, else read.  (Past the
// end of the file there is nothing to put back: zeros.)
Outcome old_bytes(OpenFile& f, off_t at, std::vector<uint8_t>& old) {
    if (f.known_at >= 0 && at >= f.known_at &&
        at + static_cast<off_t>(old.size()) <= f.known_at + static_cast<off_t>(f.known.size())) {
        std::copy_n(f.known.begin() + (at - f.known_at), old.size(), old.begin());
        return ok();
    }
    bool all_known = true;
    for (size_t i = 0; i < old.size(); ++i) all_known = f.knows(at + static_cast<off_t>(i), old[i]) && all_known;
    if (!all_known && pread(f.fd.get(), old.data(), old.size(), at) < 0)
        return handle_errno(f, errno, DOS_CE_READ_FAULT);
    return ok();
}

// The journal records the write before it is made: no journal, no change,
// and the write fails with nothing written.
Outcome journal_write(OpenFile& f, const JournalWrite& w) {
    if (!f.record) return ok();
    const bool whole = f.known_at == 0 && f.known.size() >= HEADER_SIZE;
    std::string reason;
    if (journal_before_write(*f.record, whole ? f.known.data() : nullptr, w, reason)) return ok();
    note_host_failure(f.record->host_path(), reason);
    frontend().write_stderr("tarnsetr: " + reason + "; nothing was written to " + printable(f.record->host_path()) +
                            "\n");
    return fail();
}

// The write of count bytes at the handle's position, once its files are
// locked: only the bytes that differ, journaled first and flushed after.
Outcome write_at_position(OpenFile& f, const uint8_t* in, size_t count) {
    const off_t start = f.pos;
    if (f.record) ledger_write(*f.record, static_cast<long>(start), in, count);
    const auto [a, b] = changed_span(f, start, in, count);
    // Nothing to change, or a check run (every step of the update but the
    // write): the file is not touched.
    if (a < b && !check_mode()) {
        std::vector<uint8_t> old(b - a);
        if (Outcome o = old_bytes(f, start + static_cast<off_t>(a), old); o.kind != Outcome::Ok) return o;
        const JournalWrite w{static_cast<long>(start), in, count, a, b - a, old.data()};
        if (Outcome o = journal_write(f, w); o.kind != Outcome::Ok) return o;
        const int fd = f.fd.get();
        int e = write_span(fd, start + static_cast<off_t>(a), old.data(), in + a, b - a);
        if (!e && f.record) e = flush_after_write(fd, f.record->dev(), f.record->host_path());
        if (e) return handle_errno(f, e, DOS_CE_WRITE_FAULT);
        if (f.record) f.record->written = true;
    }
    f.pos = start + static_cast<off_t>(count);
    f.learn(start, in, count);
    return ok();
}

// A write to a file handle.
Outcome write_handle(int handle, const void* buf, unsigned count, int& moved) {
    begin_update();   // signals: from here on a terminating signal is held
    OpenFile* f = file_of(handle);
    if (!f) return fail();
    if (Outcome o = revive(*f); o.kind != Outcome::Ok) return o;
    if (f->position_lost) return fail();
    // A write of no bytes leaves the file as it is (DOS would cut it at
    // the file position).
    if (count == 0) {
        moved = 0;
        return ok();
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    // The update's first write: every file it writes is locked first (and
    // a file met since, on its own), and this one's header is read again
    // under its lock.
    std::vector<uint8_t> rebased;
    if (Outcome o = lock_before_write(*f, f->pos, in, count, rebased); o.kind != Outcome::Ok) return o;
    if (Outcome o = write_at_position(*f, in, count); o.kind != Outcome::Ok) return o;
    moved = static_cast<int>(count);
    return ok();
}

}  // namespace

void handles_end() {
    lock_files_as_opened(false);
    for (auto& f : files()) f.reset();
    for (auto& k : spare_known()) k = std::vector<uint8_t>();
    ledger_close_kept();
    keeping() = Keeping{};
}

}  // namespace pcemu

// The DOS calls are made at the seam's global names, each in the
// platform's own terms.
using namespace pcemu;

int dos_open(const char* path, int access) {
    const DosHead p = dos_head(path);
    int handle = -1;
    bool done = run_call(DosCall::Open, p.drive, [&]() -> Outcome { return open_handle(path, p, access, handle); });
    return done ? handle : -1;
}

int dos_read(int handle, void* buf, unsigned count) {
    int moved = -1;
    bool done = run_call(DosCall::Read, handle_drive(handle), [&]() -> Outcome {
        OpenFile* f = file_of(handle);
        if (!f) return fail();
        if (Outcome o = revive(*f); o.kind != Outcome::Ok) return o;
        if (f->position_lost) return fail();
        int fd = f->fd.get();
        const off_t start = f->pos;
        size_t total = 0;
        char* out = static_cast<char*>(buf);
        // A header read under the update's lock on this same descriptor,
        // with no write since: what the file holds, not read again.
        if (f->from_kept && start == 0 && count <= HEADER_SIZE && f->record->header_under_lock && locks_held() &&
            !f->record->have_after) {
            const Header before = f->record->before();
            std::copy_n(before.begin(), count, out);
            total = count;
        }
        while (total < count) {
            ssize_t n = ::pread(fd, out + total, count - total, start + static_cast<off_t>(total));
            if (n < 0) {
                if (errno == EINTR) continue;
                // The position stays: a repeated read starts again where this one did.
                return handle_errno(*f, errno, DOS_CE_READ_FAULT);
            }
            if (n == 0) break;
            total += static_cast<size_t>(n);
        }
        if (f->record)
            ledger_read(*f->record, static_cast<long>(start), reinterpret_cast<const uint8_t*>(out), total);
        // Read under the lock taken as it was opened: what the file holds.
        if (f->open_lock != OpenLock::None && locked_as_opened()) f->record->header_under_lock = f->record->have_before;
        f->learn(start, reinterpret_cast<const uint8_t*>(out), total);
        f->pos = start + static_cast<off_t>(total);
        moved = static_cast<int>(total);
        return ok();
    });
    return done ? moved : -1;
}

int dos_write(int handle, const void* buf, unsigned count) {
    if (handle == DOS_STDOUT || handle == DOS_STDERR) {
        std::string text(static_cast<const char*>(buf), count);
        if (handle == DOS_STDOUT) frontend().write_stdout(text);
        else frontend().write_stderr(text);
        return static_cast<int>(count);
    }
    int moved = -1;
    bool done = run_call(DosCall::Write, handle_drive(handle),
                         [&]() -> Outcome { return write_handle(handle, buf, count, moved); });
    return done ? moved : -1;
}

long dos_seek(int handle, long offset) {
    long pos = -1;
    bool done = run_call(DosCall::Seek, handle_drive(handle), [&]() -> Outcome {
        OpenFile* f = file_of(handle);
        if (!f || offset < 0) return fail();
        f->pos = static_cast<off_t>(offset);
        pos = offset;
        f->position_lost = false;
        return ok();
    });
    if (!done) {
        if (OpenFile* f = file_of(handle)) f->position_lost = true;
    }
    return done ? pos : -1;
}

void dos_close(int handle) {
    run_call(DosCall::Close, handle_drive(handle), [&]() -> Outcome {
        OpenFile* f = file_of(handle);
        if (!f) return fail();
        keep_or_close(*f);
        spare_known()[static_cast<size_t>(handle - FIRST_HANDLE)] = std::move(f->known);
        files()[handle - FIRST_HANDLE].reset();
        return ok();
    });
}
