// The undo journal.
//
// Every run that may change a header keeps a journal: a small text file in
// $XDG_STATE_HOME/tarnsetr/ (default ~/.local/state/tarnsetr/, a place only
// the caller can change: statedir.h), named by the
// date and time of the update.  At start-up one is made and removed again,
// so that a place where none can be kept stops the run before the screen is
// touched; the journal itself is made, filled in and flushed with its
// directory just before the first header changes: for every SOM file the
// run has read, where it is (host path, device, inode), the bytes of its
// settings as they stand and the bytes the run writes there.  Once the
// update is over and flushed it is marked complete.  A run that ends before
// its update, however it ends, leaves none.  `tarnsetr --undo` puts the old
// bytes back from it (undo.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/run/ledger.h"

namespace pcemu {

// ------------------------------------------------------------ the journal

// Make sure a journal can be kept for this run: create the directory and
// an empty journal file in it.  False with a one-line reason (no newline)
// when it cannot be.  A check makes nothing, but fails as the save would
// where no journal could be kept; an audit needs none.
bool journal_prepare(std::string& error);

// A write to a SOM file as the journal is asked to record it: `count`
// bytes `data` written at `start`, of which the `changed` bytes from
// `start + from` on differ from what the file holds there, `old`.
struct JournalWrite {
    long start = 0;
    const uint8_t* data = nullptr;
    size_t count = 0;
    size_t from = 0;
    size_t changed = 0;
    const uint8_t* old = nullptr;
};

// Before a write changes a SOM file: records what the journal needs (the
// first time, the whole run's record) and flushes it.  known is the file's
// header as the writing handle knows it, or null when it does not know it
// whole; the header after the write is composed from it here.  False with
// the reason when the journal could not be written: then the write must
// not be made.  Without a prepared journal (the DOS services used on their
// own) it succeeds.
bool journal_before_write(FileRecord& rec, const uint8_t* known, const JournalWrite& w, std::string& reason);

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

// Append lines to the prepared journal and flush them (tarnsetr --undo
// keeps its own journal this way).  False with the reason on failure.
bool journal_record(const std::string& text, std::string& error);

}  // namespace pcemu
