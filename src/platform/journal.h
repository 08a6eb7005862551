// The undo journal, the platform's writes to files, and the one flush of
// everything a run wrote.
//
// Every run that may change a header keeps a journal: a small text file in
// $XDG_STATE_HOME/tarnsetr/ (default ~/.local/state/tarnsetr/), named by the
// date and time the run began.  It is created at start-up, so that a place
// where none can be kept stops the run before the screen is touched; it is
// filled in, and flushed with its directory, just before the first header
// changes: for every SOM file the run has read, where it is (host path,
// device, inode), the bytes of its settings as they stand and the bytes the
// run writes there.  Once the update is over and flushed it is marked
// complete.  One that was never used is removed at exit.  `tarnsetr --undo`
// puts the old bytes back from it.
//
// Writes are not flushed one by one: before the run reports success, one
// syncfs per file system written to makes everything it wrote durable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/ledger.h"

namespace pcemu {

// ------------------------------------------------------------ the journal

// Make sure a journal can be kept for this run: create the directory and
// an empty journal file in it.  False with a one-line reason (no newline)
// when it cannot be.  Does nothing, and succeeds, in check mode.
bool journal_prepare(std::string& error);

// Before a write changes bytes [offset, offset + count) of a SOM file from
// `old` to `now`: records what the journal needs (the first time, the
// whole run's record) and flushes it.  cur and next are the file's header
// before and after the write when the handle knows it (else null).  False
// with the reason when the journal could not be written: then the write
// must not be made.  Without a prepared journal (the DOS services used on
// their own) it succeeds.
bool journal_before_write(FileRecord& rec, const Header* cur, const Header* next, long offset,
                          const uint8_t* old, const uint8_t* now, size_t count, std::string& reason);

// The journal of this run once something was recorded in it; empty before
// and when none is kept.
std::string journal_path();

// The report printed after the run names the journal itself; otherwise the
// platform names it on standard error after a save.
void set_journal_announced_by_report(bool yes);

// The end of the run with this exit code: flush what was written, mark the
// journal complete (code 0) or ended, and name the journal on standard
// error.  Returns the code to exit with: 1 when the flush failed.  Called
// once, before the front end hands the terminal back.
int journal_finish_run(int code);

// At process end: close the journal and remove it when it was never used.
void journal_close();

// Test hook: make the next write to the journal fail with this errno.
void inject_journal_fault(int err);

// ------------------------------------------------------------ host writes

// Write `now` over bytes [offset, offset + count) of the open file fd, in
// one piece within the file.  `old` are the bytes there before, put back
// when the write stops short, so the bytes end either all old or all new.
// 0 on success, else the errno of the failure.
int write_span(int fd, off_t offset, const uint8_t* old, const uint8_t* now, size_t count);

// write(2) calls the platform made to files since the run began.
long file_write_calls();

// ------------------------------------------------------------ the flush

// True when the file system of fd (on device dev) is one whose syncfs does not carry the
// data to the server's storage, so that each file written there is
// flushed on its own (fdatasync) as it is written instead: FUSE (sshfs
// answers syncfs without a word to its server, while fsync sends the
// server an fsync) and SMB (whose fsync asks the server to flush).
bool flushed_per_file(int fd, dev_t dev);

// The file at path on this device was written through fd: the flush at
// the end covers its file system.
void note_written(int fd, dev_t dev, const std::string& path);

// Make everything written durable: one syncfs per file system written to.
// False with the reason on failure.
bool flush_written(std::string& reason);

// Test hook: make the next flush fail with this errno.
void inject_flush_fault(int err);

// Forget the run's written files and descriptors (a new run begins).
void flush_reset();

// ------------------------------------------------------------ undo

// tarnsetr --undo [JOURNAL]: put back the old bytes recorded in the journal
// (the newest one when none is named).  Prints what it restored and
// skipped; returns the exit code.
int run_undo(const std::string& journal);

}  // namespace pcemu
