// The run's record of every SOM file it opened: where the file is on the
// host, the header it held when first read, and the header the program
// wrote into it.  The undo journal, the report after a run and the check
// mode (which makes no write at all) are all read from here.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/hostfs.h"
#include "platform/somfacts.h"

namespace pcemu {

using som::HEADER_SIZE;
using Header = std::array<uint8_t, HEADER_SIZE>;

struct FileRecord {
    std::string host_path;   // absolute host path of the file
    std::string dos_path;    // the path the program opened it by
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;          // its length when first opened
    bool have_before = false;
    Header before{};         // bytes 0-161 as first read in this run
    bool have_after = false;
    uint32_t after = 0;      // the settings once the program's write is applied (ledger_after)
    bool written = false;    // a write reached the file (never in check mode)
    // The undo journal's record of the file holds its bytes as `before`
    // has them: a write that does what the journal says needs no more.
    bool journaled_as_before = false;
    // What makes it this file on any file system, read under the update's
    // lock on it: owner, group, mode, and its path with no symbolic link in
    // it, which the undo walks without following any.
    bool identified = false;
    bool header_under_lock = false;   // `before` was read whole under the lock
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string real_path;   // empty where it is the host path
    const std::string& real() const { return real_path.empty() ? host_path : real_path; }
    // The program's descriptor of the file, opened for writing from its
    // searched directory, kept from its close for the next open of the same
    // file (doshandle.cpp) and for its lock (filelocks.h); closed at the
    // end of the DOS process.
    UniqueFd kept;
    bool kept_is_this = false;   // `kept` is known to be this file (dev, ino) since its open
};

// Every file opened in this run, in the order first opened; one record per
// file (device and inode), however often it was opened.  A deque keeps each
// record where it is while others are added, so an open file holds on to
// its own.
const std::deque<FileRecord>& ledger_files();

// Check mode: writes to files are recorded as if made and never reach the
// file, and files are opened for reading only.  Off at start.  An audit
// (a check with no settings given) is a check that foresees no save.
void set_check_mode(bool on, bool audit = false);
bool check_mode();
bool audit_mode();

// Every record in the order first opened, without copying them.
void ledger_visit(const std::function<void(FileRecord&)>& fn);

// Called by the DOS services.
void ledger_reset();
// A file was opened: its record (found by device and inode, or new).
FileRecord& ledger_opened(const std::string& host_path, const std::string& dos_path, dev_t dev, ino_t ino,
                          off_t size);
// The settings bytes (som::SETTINGS_AT to SETTINGS_END) a record holds
// once the program's write is applied, or nullptr without a write: one
// copy of each set of settings for all the records that have it.
const uint8_t* ledger_after(const FileRecord& rec);

// The record of the file with these numbers, or nullptr.
FileRecord* ledger_find(dev_t dev, ino_t ino);
// Close every kept descriptor (FileRecord::kept).
void ledger_close_kept();
// bytes [offset, offset + count) of the file were read or are to be written.
void ledger_read(FileRecord& rec, long offset, const uint8_t* bytes, size_t count);
void ledger_write(FileRecord& rec, long offset, const uint8_t* bytes, size_t count);

}  // namespace pcemu
