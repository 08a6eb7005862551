// Locks on the files a run writes, so that two runs whose lists share a
// file never interleave: before the first header of an update (or of an
// undo) changes, every file it will write is locked for writing (an open
// file description lock on its header bytes), all of them in the order of
// their device and inode numbers, so that two runs over overlapping lists
// take them in the same order and cannot wait for each other in a circle.
// The locks are held until what was written is flushed.  A file another
// run holds is waited for, saying so on standard error and on row 25, for
// at most LOCK_WAIT_SECONDS; then the run gives up with nothing written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/dos/hostfs.h"
#include "platform/run/ledger.h"

namespace pcemu {

constexpr int LOCK_WAIT_SECONDS = 30;

// Test hook: TARNSETR_TEST_LOCK_WAIT_MS, when set to a number of
// milliseconds, replaces LOCK_WAIT_SECONDS, so that the tests of giving up
// need not wait half a minute.
constexpr const char* LOCK_WAIT_TEST_HOOK = "TARNSETR_TEST_LOCK_WAIT_MS";

// A file to lock: its descriptor (kept with the lock), its host path (by
// which the screen names it too), or the run's record of it, which names
// it; with no descriptor of its own, the one its record keeps
// (FileRecord::kept), which lasts at least as long as the lock.
struct LockTarget {
    UniqueFd fd;
    std::string path;
    FileRecord* rec = nullptr;
    int borrowed = -1;
    // Its device and inode, when the caller has just asked the descriptor.
    bool keyed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int desc() const { return fd.get() >= 0 ? fd.get() : borrowed; }
    std::string host_path() const { return rec ? rec->host_path() : path; }
    std::string shown_as() const { return rec ? rec->dos_path() : path; }
};

// Why locking stopped: the errno of a host call that failed (a device
// error among them), or 0 for a lock that was not had in time; the file
// and the reason in words.
struct LockFailure {
    int err = 0;
    std::string path;
    std::string reason;
};

// A file the run will write, for the lock on its directory: its host path
// and the name it is shown by.
struct LockedFile {
    std::string path;
    std::string shown;
};

// Lock, for writing, every directory that holds one of these files (a lock
// on the whole directory, flock(2)), all of them in the order of their
// device and inode numbers, waiting for those another run holds as for a
// file.  Two runs whose lists share a file share its directory, so they
// take their turns here whatever their sizes; the locks on the files that
// follow also keep out other programs that lock them, and a file linked
// into two directories.  With through_links the directories' paths may
// hold symbolic links (a site's searched directories); without, none may
// (an undo's real paths).  The locks are kept until release_locks.  False
// with the failure when one could not be had.
bool lock_directories(const std::vector<LockedFile>& files, bool through_links, LockFailure& failure);

// Lock every target, in the order of device and inode, waiting for those
// another holds.  The locks and descriptors are kept until release_locks.
// False with the failure, and nothing kept, when one could not be had.
bool lock_targets(std::vector<LockTarget>&& targets, LockFailure& failure);

// Lock the directories of the run's record (ledger.h), then open and lock
// every file in it, and read each
// header again under its lock, with the file's owner, group, mode and real
// path: the bytes the update writes are computed from what the files hold
// now.  A file that is no longer the one read is left out.  With more files
// than the process may hold descriptors, the files are read again under
// their directories' locks alone, each closed again at once.  False with
// the failure, nothing locked.  Once they are locked, or in check mode, it
// does nothing.
bool lock_run_files(LockFailure& failure);

// The files locked by lock_targets, in the order they were given.
const std::vector<LockTarget>& locked_files();

// Let the process have a descriptor for each of this many files besides
// those it uses: the soft limit raised towards the hard one.
void allow_descriptors(size_t files);

// A file the update meets that was not locked with the others (it was
// opened since, or replaced): locked now through a duplicate of the
// program's own descriptor of it, waiting as above, and identified.
bool lock_late_file(FileRecord& rec, int fd, LockFailure& failure);

// An unattended save, where nothing waits between the reading of the
// files and their update: each file the search returned is locked as it
// is first opened for writing, its directory's lock first, so that the
// program's first read of its header is already under the lock and the
// update need not lock and read it again.  None of these locks is waited
// for: the first that is not had at once lets go of all of them, and the
// update locks its files in order as any run does.
void lock_files_as_opened(bool on);

// Where a file being opened was found: its searched directory, its
// descriptor and host path, the file's host name and the DOS path it is
// opened by.
struct OpenedIn {
    const void* dir;   // the searched directory itself (the same while the run lasts)
    int dir_fd;
    const std::string& dir_host;
    const std::string& name;
    const char* dos_path;
};

// How a file was locked as it was opened: not at all (and no lock taken
// so far is kept, and none is taken as opened any more); on its own
// descriptor, which is then to be kept open (FileRecord::kept) until the
// locks are let go; or, with no room left for descriptors, by its
// directory's lock alone, as a lock pass with more files than descriptors.
enum class OpenLock { None, File, DirectoryOnly };

// A file the search returned, just opened for writing on fd (st its
// fstat): locked with room_for_fd, else by its directory's lock alone, and
// its record identified (owner, group, mode, real path) as the lock pass
// would.
OpenLock lock_as_opened(FileRecord& rec, int fd, const struct stat& st, const OpenedIn& in, bool room_for_fd);
// Let go of the locks taken as opened, leaving the update to lock its
// files as any run does (a share's connection lost, no room for descriptors).
void give_up_locks_as_opened();
// Whether the locks taken as opened are held.
bool locked_as_opened();

// Whether the run holds its locks; let them go (after the flush).
bool locks_held();
void release_locks();

}  // namespace pcemu
