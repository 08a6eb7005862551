#include "platform/run/filelocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dos/doscall.h"
#include "platform/dos/hostpath.h"
#include "platform/machine.h"
#include "platform/run/fdwrite.h"
#include "platform/run/flush.h"
#include "platform/run/journaltext.h"
#include "platform/run/ledger.h"
#include "platform/run/printable.h"
#include "platform/signals.h"

namespace pcemu {
namespace {

constexpr int LOCK_OPEN_FLAGS = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
bool g_run_locked = false;   // the update's files were locked (until the locks are let go)
// More files than descriptors: the run's files are guarded by their
// directories' locks alone, each opened only to be read again.
bool g_dirs_only = false;
constexpr const char* DIRS_ONLY_NOTE =
    "tarnsetr: note: more files than open descriptors allow; each is guarded by the lock on its directory\n";

using FileKey = std::pair<dev_t, ino_t>;

std::vector<LockTarget>& held() {
    static std::vector<LockTarget> h;
    return h;
}
// Each held file by its numbers: where it is in held(), sorted by the
// numbers (a vector, not a node a file: a site may have 100,000).
struct KeyAt {
    FileKey key;
    size_t at;
    bool operator<(const KeyAt& o) const { return key < o.key; }
};
std::vector<KeyAt>& held_keys() {
    static std::vector<KeyAt> k;
    return k;
}
// The place of a held file in held(), or nullptr.
const size_t* held_at(const FileKey& key) {
    const auto& k = held_keys();
    auto it = std::lower_bound(k.begin(), k.end(), KeyAt{key, 0});
    return it != k.end() && it->key == key ? &it->at : nullptr;
}

std::chrono::milliseconds wait_limit() {
    if (const char* ms = std::getenv(LOCK_WAIT_TEST_HOOK)) {
        char* end = nullptr;
        const long v = std::strtol(ms, &end, 10);
        // At most a day: a larger number would overflow the clock's sums.
        if (end != ms && *end == '\0' && v >= 0 && v <= 86400000L) return std::chrono::milliseconds(v);
    }
    return std::chrono::seconds(LOCK_WAIT_SECONDS);
}

// A line on standard error, through the front end where there is one.
void to_stderr(const std::string& line) {
    if (frontend_attached()) frontend().write_stderr(line);
    else write_all(STDERR_FILENO, line);
}

// While a lock is waited for: a line on standard error, and the same on
// row 25 as the program shows its messages (right-aligned, red on grey),
// the row put back when the wait is over.
class WaitNotice {
public:
    void show(const std::string& host_path, const std::string& shown_as) {
        const std::string line = "tarnsetr: waiting for " + printable(host_path) +
                                 ": another run holds a lock on it (giving up after " + limit_text() + ")\n";
        to_stderr(line);
        if (!frontend_attached()) return;   // an undo: no screen
        Video& v = video();
        std::copy_n(v.cells.begin() + ROW * COLS * 2, COLS * 2, saved_.begin());
        std::string text = " Waiting for another run to release " + shown_as + " ";
        if (text.size() > COLS - 1) text = text.substr(0, COLS - 1);
        const uint8_t attr = adapter() == Adapter::Colour ? 0x74 : 0x70;
        const size_t from = COLS - 1 - text.size();
        for (size_t i = 0; i < COLS; ++i) {
            const bool in_text = i >= from && i < from + text.size();
            v.cells[(ROW * COLS + i) * 2] = in_text ? static_cast<uint8_t>(text[i - from]) : ' ';
            v.cells[(ROW * COLS + i) * 2 + 1] = in_text ? attr : v.normattr;
        }
        shown_ = true;
        frontend().changed(v);
    }
    // The screen is shown at most so often: asked again while the wait lasts.
    void tick() {
        if (shown_) frontend().changed(video());
    }
    ~WaitNotice() {
        if (!shown_) return;
        Video& v = video();
        std::copy(saved_.begin(), saved_.end(), v.cells.begin() + ROW * COLS * 2);
        frontend().changed(v);
    }
    static std::string limit_text() {
        const auto ms = wait_limit().count();
        return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " seconds";
    }

private:
    static constexpr size_t ROW = ROWS - 1;
    std::array<uint8_t, COLS * 2> saved_{};
    bool shown_ = false;
};

// What a lock call's errno means: 0 where the file system keeps no locks
// (the run goes on without), EAGAIN while another holds it, else itself.
int lock_errno(int e) {
    if (e == EAGAIN || e == EACCES || e == EWOULDBLOCK) return EAGAIN;
    if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL) return 0;
    return e;
}

// A lock request of this type on a file's header bytes.
struct flock header_lock(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = static_cast<off_t>(HEADER_SIZE);
    return fl;
}

// One lock on a file's header bytes: 0 once had, else as lock_errno.
int try_lock(int fd) {
    struct flock fl = header_lock(F_WRLCK);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno != EINTR) return lock_errno(errno);
    }
}

// One lock on a whole directory (on its open file description, as the
// file's): 0 once had, else as lock_errno.  NFS makes flock a lock on
// bytes, which a descriptor open for reading only (as a directory's is)
// cannot have: EBADF there is a file system that keeps no directory locks.
int try_dir_lock(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EBADF) return 0;
        if (errno != EINTR) return lock_errno(errno);
    }
}

// What is locked, and how it is named while waited for.
struct Lockable {
    int fd;
    int (*attempt)(int);
    const std::string& host_path;
    const std::string& shown_as;
};

bool lock_one(const Lockable& t, WaitNotice& notice, LockFailure& failure) {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit();
    bool waited = false;
    for (;;) {
        const int e = t.attempt(t.fd);
        if (e == 0) return true;
        if (e != EAGAIN) {
            failure = {e, t.host_path, "cannot lock it: " + journaltext::errtext(e)};
            return false;
        }
        if (stop_requested()) {
            failure = {0, t.host_path, "a second signal stopped the wait for another run's lock on it"};
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            failure = {0, t.host_path, "another run held a lock on it for " + WaitNotice::limit_text() + "; gave up"};
            return false;
        }
        if (!waited) notice.show(t.host_path, t.shown_as);
        waited = true;
        notice.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool lock_one(const LockTarget& t, WaitNotice& notice, LockFailure& failure) {
    return lock_one(Lockable{t.desc(), try_lock, t.host_path(), t.shown_as()}, notice, failure);
}

// A directory locked, with the first file of the run's in it (by which the
// screen names what is waited for).
struct HeldDir {
    UniqueFd fd;
    std::string path;
    std::string shown;
    FileKey key;
    bool operator<(const HeldDir& o) const { return key < o.key; }
};

// The DOS text of a file's directory, by which a held directory is shown
// while it is waited for.
std::string dos_dir_of(const std::string& dos_path) {
    const size_t cut = dos_path.rfind('\\');
    return cut == std::string::npos ? dos_path : dos_path.substr(0, cut);
}

std::vector<HeldDir>& held_dirs() {
    static std::vector<HeldDir> d;
    return d;
}

// The descriptors locked as the files were opened (lock_as_opened), each
// its file's kept one, as runs of numbers [first, last]: the files are
// opened one after another, so their numbers mostly follow each other.
std::vector<std::pair<int, int>>& opened_locked() {
    static std::vector<std::pair<int, int>> runs;
    return runs;
}

void note_opened_locked(int fd) {
    auto& runs = opened_locked();
    if (!runs.empty() && runs.back().second + 1 == fd) runs.back().second = fd;
    else runs.emplace_back(fd, fd);
}

void release_file_locks() {
    held().clear();
    held_keys().clear();
    opened_locked().clear();
    g_run_locked = false;
    g_dirs_only = false;
}

// The parent directory and the name of a host path.
std::pair<std::string, std::string> split_parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Each directory of the files opened (through links, or not at all) and
// known by its numbers; one met twice is kept once.  False at a device
// error or a lack of descriptors; a directory that cannot be opened
// otherwise holds no file the run can write, and is passed over.
bool open_dirs(const std::vector<LockedFile>& files, bool through_links, std::vector<HeldDir>& dirs,
               LockFailure& failure) {
    std::string last;
    for (const LockedFile& f : files) {
        std::string dir = split_parent(f.path).first;
        if (!dirs.empty() && dir == last) continue;
        last = dir;
        std::string ignored;
        UniqueFd fd(through_links ? open_real_dir(dir, ignored)
                                  : open_without_links(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, ignored));
        struct stat st;
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
            if (!is_device_errno(errno) && errno != EMFILE && errno != ENFILE) continue;
            failure = {errno, dir, journaltext::errtext(errno)};
            return false;
        }
        dirs.push_back({std::move(fd), dir, dos_dir_of(f.shown), {st.st_dev, st.st_ino}});
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end(), [](const HeldDir& a, const HeldDir& b) { return a.key == b.key; }),
               dirs.end());
    return true;
}

}  // namespace

bool lock_directories(const std::vector<LockedFile>& files, bool through_links, LockFailure& failure) {
    held_dirs().clear();
    std::vector<HeldDir> dirs;
    if (!open_dirs(files, through_links, dirs, failure)) return false;
    WaitNotice notice;
    for (const HeldDir& d : dirs)
        if (!lock_one(Lockable{d.fd.get(), try_dir_lock, d.path, d.shown}, notice, failure)) return false;
    held_dirs() = std::move(dirs);
    return true;
}

bool lock_targets(std::vector<LockTarget>&& targets, LockFailure& failure) {
    release_file_locks();
    std::vector<KeyAt> order;   // kept as held_keys() once all are locked
    order.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        struct stat st;
        if (targets[i].keyed) {
            st.st_dev = targets[i].dev;
            st.st_ino = targets[i].ino;
        } else if (fstat(targets[i].desc(), &st) != 0) {
            failure = {errno, targets[i].host_path(), journaltext::errtext(errno)};
            return false;
        }
        order.push_back({{st.st_dev, st.st_ino}, i});
    }
    std::sort(order.begin(), order.end());
    WaitNotice notice;
    for (size_t i = 0; i < order.size(); ++i) {
        // One file given twice is locked once: the second would wait for the first.
        const bool again = i > 0 && order[i].key == order[i - 1].key;
        // On failure the caller drops the descriptors, and the locks had so far with them.
        if (!again && !lock_one(targets[order[i].at], notice, failure)) return false;
    }
    held() = std::move(targets);
    held_keys() = std::move(order);
    return true;
}

bool locks_held() { return !held().empty() || !opened_locked().empty(); }

const std::vector<LockTarget>& locked_files() { return held(); }

void allow_descriptors(size_t files) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t want = static_cast<rlim_t>(files) + 256;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

void release_locks() {
    release_file_locks();
    held_dirs().clear();
}

namespace {

std::string real_child(const std::string& dir_real, const std::string& name) {
    return (dir_real == "/" ? "" : dir_real) + "/" + name;
}

// A record's real path, kept only where it is not its host path.
void set_real(FileRecord& r, const std::string& real) { r.set_real(real); }

// The real path of a file's host path (its directory's resolved).
std::string real_path_of(const std::string& host_path) {
    const auto [parent, name] = split_parent(host_path);
    std::string dir_real;
    UniqueFd dir(open_real_dir(parent, dir_real));
    return dir.get() < 0 ? host_path : real_child(dir_real, name);
}

// Whether the file open on fd is the one the record was read from: the same
// numbers, or on a share mounted again since (which numbers its files anew)
// the same length and header outside the settings.
bool is_recorded_file(const FileRecord& r, int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_dev == r.dev() && st.st_ino == r.ino) return true;
    uint8_t hdr[HEADER_SIZE];
    return r.have_before && numbers_change_on_mount(fd) && st.st_size == r.size &&
           pread(fd, hdr, sizeof hdr, 0) == static_cast<ssize_t>(HEADER_SIZE) &&
           journaltext::shape_hash(hdr) == journaltext::shape_hash(r.before().data());
}

// Under its lock: what the file holds now is what the update starts from.
void identify(FileRecord& r, int fd) {
    struct stat st;
    uint8_t hdr[HEADER_SIZE];
    if (fstat(fd, &st) != 0) return;
    r.size = st.st_size;
    r.set_owner(st.st_uid, st.st_gid, st.st_mode);
    r.identified = true;
    r.header_under_lock = r.have_before && pread(fd, hdr, sizeof hdr, 0) == static_cast<ssize_t>(HEADER_SIZE);
    if (r.header_under_lock) r.set_before(hdr);
}

// The run goes on under its directories' locks alone: the files opened
// for their own locks so far are read again now and closed, leaving the
// descriptors to the update; those the program keeps open still lock.
void go_dirs_only(std::vector<LockTarget>& targets) {
    g_dirs_only = true;
    to_stderr(DIRS_ONLY_NOTE);
    for (LockTarget& t : targets)
        if (t.fd.get() >= 0) identify(*t.rec, t.fd.get());
    std::erase_if(targets, [](const LockTarget& t) { return t.fd.get() >= 0; });
}

// Whether a descriptor for each file of the record that the program does
// not keep open fits under the soft limit, beside the kept ones and room
// for the rest of the run (the journal, the directories, the flush).
bool room_for_file_locks() {
    constexpr size_t SPARE = 256;
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return true;
    // A kept descriptor is locked itself; every other file takes one more.
    return ledger_files().size() + SPARE <= static_cast<size_t>(lim.rlim_cur);
}

// The files of the record opened again for their locks, each from its
// directory (walked a name at a time, so a path of any length is reached).
// A file that is no longer the one read (a link or another file put in its
// place) is left out: the program's own open of it refuses it, or the
// write locks it alone.  Only a device error or a lack of descriptors
// stops this.
bool open_run_files(std::vector<LockTarget>& targets, LockFailure& failure) {
    std::string dir_path, dir_real;
    UniqueFd dir;
    bool failed = false;
    targets.reserve(ledger_files().size());
    ledger_visit([&](FileRecord& r) {
        if (failed) return;
        const auto [parent, name] = split_parent(r.host_path());
        if (dir.get() < 0 || parent != dir_path) {
            dir = UniqueFd(open_real_dir(parent, dir_real));
            dir_path = parent;
        }
        // The program's own descriptor kept since its close (opened from
        // the searched directory by this exact name, as this open would
        // be), or the file opened again: also where the kept one died with
        // its share's connection.
        struct stat st;
        int kept = r.kept.get();
        if (kept >= 0 && r.kept_is_this) {   // known to be this regular file: identify() looks at it under the lock
            st.st_mode = S_IFREG;
            st.st_dev = r.dev();
            st.st_ino = r.ino;
        } else if (kept >= 0 && fstat(kept, &st) != 0) {
            kept = -1;
        }
        UniqueFd fd(kept >= 0 || dir.get() < 0 ? -1 : open_at(dir.get(), name.c_str(), LOCK_OPEN_FLAGS));
        if (kept < 0 && fd.get() < 0 && (errno == EMFILE || errno == ENFILE) && !g_dirs_only) {
            go_dirs_only(targets);
            fd = UniqueFd(open_at(dir.get(), name.c_str(), LOCK_OPEN_FLAGS));
        }
        if (kept < 0 && (fd.get() < 0 || fstat(fd.get(), &st) != 0)) {
            // No descriptor left for a lock stops the update before it
            // begins, rather than after some files.
            if (is_device_errno(errno) || errno == EMFILE || errno == ENFILE) {
                failure = {errno, dir.get() < 0 ? parent : r.host_path(), journaltext::errtext(errno)};
                failed = true;
            }
            return;
        }
        if (!is_recorded_file(r, kept >= 0 ? kept : fd.get(), st)) return;
        set_real(r, real_child(dir_real, name));
        if (g_dirs_only && kept < 0) {   // read again under the directory's lock, and closed
            identify(r, fd.get());
            return;
        }
        // Two records of one file (a share mounted again numbers it anew,
        // and the program's next open of it makes another) are two
        // targets of the same numbers, locked once (lock_targets).
        targets.push_back(LockTarget{std::move(fd), {}, &r, kept, true, st.st_dev, st.st_ino});
    });
    return !failed;
}

// The directories of every file of the run's record, locked.
bool lock_run_directories(LockFailure& failure) {
    // The first file of each directory in turn: open_dirs takes a
    // directory once for the files that follow it there.
    std::vector<LockedFile> files;
    const std::string* last = nullptr;
    ledger_visit([&](FileRecord& r) {
        if (last && *last == r.host_dir()) return;
        last = &r.host_dir();
        files.push_back({r.host_path(), r.dos_path()});
    });
    return lock_directories(files, true, failure);
}

}  // namespace

bool lock_run_files(LockFailure& failure) {
    if (g_run_locked || check_mode()) return true;
    std::vector<LockTarget> targets;
    allow_descriptors(ledger_files().size());
    if (!lock_run_directories(failure)) return false;
    if (!room_for_file_locks()) go_dirs_only(targets);
    if (!open_run_files(targets, failure)) {
        release_locks();
        return false;
    }
    const bool dirs_only = g_dirs_only;   // lock_targets starts afresh
    if (!lock_targets(std::move(targets), failure)) {
        release_locks();
        // A device error (a share gone away): the kept descriptors are
        // looked at again by the next try, and one that died is passed over.
        if (is_device_errno(failure.err)) ledger_visit([](FileRecord& r) { r.kept_is_this = false; });
        return false;
    }
    for (const LockTarget& t : held()) identify(*t.rec, t.desc());
    g_run_locked = true;
    g_dirs_only = dirs_only;
    return true;
}

bool lock_late_file(FileRecord& rec, int fd, LockFailure& failure) {
    if (rec.identified || check_mode()) return true;
    // A duplicate shares the handle's open file description, and with it
    // the lock, which lasts as long as the duplicate is kept.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failure = {errno, rec.host_path(), journaltext::errtext(errno)};
        return false;
    }
    const std::string real = real_path_of(rec.host_path());
    if (const size_t* at = held_at({st.st_dev, st.st_ino})) {
        set_real(rec, real);   // locked already under another record of it
        identify(rec, held()[*at].desc());
        return true;
    }
    LockTarget t{g_dirs_only ? UniqueFd() : UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)), {}, &rec};
    if (t.fd.get() < 0 && (g_dirs_only || errno == EMFILE || errno == ENFILE) && !held_dirs().empty()) {
        g_dirs_only = true;   // its directory is locked: read again through the program's own descriptor
        set_real(rec, real);
        identify(rec, fd);
        return true;
    }
    if (t.fd.get() < 0) {
        failure = {errno, rec.host_path(), journaltext::errtext(errno)};
        return false;
    }
    WaitNotice notice;
    if (!lock_one(t, notice, failure)) return false;
    set_real(rec, real);
    identify(rec, t.fd.get());
    const KeyAt k{{st.st_dev, st.st_ino}, held().size()};
    auto& keys = held_keys();
    keys.insert(std::upper_bound(keys.begin(), keys.end(), k), k);
    held().push_back(std::move(t));
    return true;
}

// Locks taken as the files are opened (lock_files_as_opened).
namespace {

bool g_as_opened = false;   // wanted, and every lock so far had at once
// The directory of the last file locked so far, with its real path.
const void* g_last_dir = nullptr;
std::string g_last_dir_real;

// The searched directory dir_fd locked (once), its real path known.
bool lock_opened_dir(const OpenedIn& in) {
    if (in.dir == g_last_dir) return true;
    const int dir_fd = in.dir_fd;
    const std::string& dir_host = in.dir_host;
    struct stat st;
    if (fstat(dir_fd, &st) != 0) return false;
    const FileKey key{st.st_dev, st.st_ino};
    auto& dirs = held_dirs();
    if (std::none_of(dirs.begin(), dirs.end(), [&](const HeldDir& d) { return d.key == key; })) {
        // A description of its own: the directory's lock goes with it.
        UniqueFd fd(open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0 || try_dir_lock(fd.get()) != 0) return false;
        dirs.push_back({std::move(fd), dir_host, dos_dir_of(in.dos_path), key});
    }
    UniqueFd real(open_real_dir(dir_host, g_last_dir_real));
    if (real.get() < 0) return false;
    g_last_dir = in.dir;
    return true;
}

// The record of a file locked as it was opened: what the lock pass reads.
void identify_as_opened(FileRecord& rec, const struct stat& st, const std::string& dir_host, const std::string& name) {
    rec.size = st.st_size;
    rec.set_owner(st.st_uid, st.st_gid, st.st_mode);
    rec.identified = true;
    // Mostly the directory is reached by no link: the real path is the
    // host path, which a record new to the run has as its real path.
    if (g_last_dir_real != dir_host) set_real(rec, real_child(g_last_dir_real, name));
}

}  // namespace

void lock_files_as_opened(bool on) {
    g_as_opened = on;
    g_last_dir = nullptr;
}

OpenLock lock_as_opened(FileRecord& rec, int fd, const struct stat& st, const OpenedIn& in, bool room_for_fd) {
    if (!g_as_opened || check_mode() || g_run_locked) return OpenLock::None;
    if (!lock_opened_dir(in) || (room_for_fd && try_lock(fd) != 0)) {
        give_up_locks_as_opened();
        return OpenLock::None;
    }
    // No file is met twice here: one record a file, and its first open
    // alone is locked so.
    if (room_for_fd) {
        note_opened_locked(fd);
    } else if (!g_dirs_only) {
        g_dirs_only = true;
        to_stderr(DIRS_ONLY_NOTE);
    }
    identify_as_opened(rec, st, in.dir_host, in.name);
    return room_for_fd ? OpenLock::File : OpenLock::DirectoryOnly;
}

void give_up_locks_as_opened() {
    if (!g_as_opened) return;
    g_as_opened = false;
    g_last_dir = nullptr;
    const struct flock unlock = header_lock(F_UNLCK);
    for (const auto& [first, last] : opened_locked())
        for (int fd = first; fd <= last; ++fd) fcntl(fd, F_OFD_SETLK, &unlock);
    ledger_visit([](FileRecord& r) {
        r.identified = false;
        r.header_under_lock = false;
    });
    release_locks();
}

bool locked_as_opened() { return g_as_opened && (!opened_locked().empty() || g_dirs_only); }

}  // namespace pcemu
