// The run's record of every SOM file it opened: where the file is on the
// host, the header it held when first read, and the header the program
// wrote into it.  The undo journal, the report after a run and the check
// mode (which makes no write at all) are all read from here.
//
// A site holds up to a hundred thousand files, so a record is kept small:
// its paths are its names relative to its directory, whose host and DOS
// texts are kept once for all the files in it; its header is kept as two
// parts, the settings and the bytes around them, each kept once for all
// the files that hold the same; the full paths and the header are made
// when they are asked for.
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

class LedgerStore;

struct FileRecord {
    // Its file system's device number, and its inode number there.
    dev_t dev() const;
    void set_dev(dev_t dev);
    ino_t ino = 0;
    off_t size = 0;          // its length when first opened
    uint32_t after = 0;      // the settings once the program's write is applied (ledger_after)
    // The program's descriptor of the file, opened for writing from its
    // searched directory, kept from its close for the next open of the same
    // file (doshandle.cpp) and for its lock (filelocks.h); closed at the
    // end of the DOS process.
    UniqueFd kept;

private:
    // The device by its place among the devices of the run's files (a
    // site's files lie on a few file systems), in the unit of the flags;
    // 0 for none set.
    uint32_t device_ : 24 = 0;

public:
    bool have_before : 1 = false;   // before() holds bytes 0-161 as first read in this run
    bool have_after : 1 = false;
    bool written : 1 = false;       // a write reached the file (never in check mode)
    // The undo journal's record of the file holds its bytes as before()
    // has them: a write that does what the journal says needs no more.
    bool journaled_as_before : 1 = false;
    bool identified : 1 = false;          // set_owner and set_real were told under the lock
    bool header_under_lock : 1 = false;   // before() was read whole under the lock
    bool kept_is_this : 1 = false;        // `kept` is known to be this file (dev, ino) since its open

    // What makes it this file on any file system, read under the update's
    // lock on it: owner, group, mode (0 until told), and its path with no
    // symbolic link in it (real()), which the undo walks without following any.
    uid_t uid() const;
    gid_t gid() const;
    mode_t mode() const;
    void set_owner(uid_t uid, gid_t gid, mode_t mode);
    // Its absolute host path, the path the program opened it by, and its
    // real path (the host path where no other was found).
    std::string host_path() const;
    std::string dos_path() const;
    std::string real() const;
    bool real_is_host() const { return real_ == NONE; }
    void set_real(const std::string& real);
    // Its directory's host path with the separator after it, and its host
    // name; the same two of its DOS path.
    const std::string& host_dir() const;
    const char* name() const;
    const std::string& dos_dir() const;
    const char* dos_name() const;
    // The header as first read (zeros without have_before), its settings
    // (som::SETTINGS_AT to SETTINGS_END; nullptr without), and a header
    // read whole, which it becomes.
    Header before() const;
    const uint8_t* before_settings() const;
    // The bytes outside the settings as first read (nullptr without),
    // kept once for every file that holds the same: the same bytes are
    // the same address.
    const uint8_t* before_rest() const;
    void set_before(const uint8_t* header);

private:
    friend class LedgerStore;
    static constexpr uint32_t NONE = UINT32_MAX;
    uint32_t dir_ = 0;             // its host and DOS directory texts
    uint32_t name_ = 0;            // its host name
    uint32_t dos_name_ = NONE;     // its DOS name, where it is not the host name
    // Its real directory (with REAL_WHOLE, its whole real path), where it
    // is not its host directory.
    uint32_t real_ = NONE;
    static constexpr uint32_t REAL_WHOLE = 0x80000000u;
    uint32_t before_set_ = NONE;   // the settings as first read
    uint32_t before_rest_ = NONE;  // the bytes around them
    uint32_t owner_ = NONE;        // its owner, group and mode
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
// A record of a file that is not one of the run's files (the undo's record
// of a file as it stands before it is put back); valid until ledger_reset.
FileRecord ledger_unlisted(const std::string& host_path, dev_t dev, ino_t ino, off_t size);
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
