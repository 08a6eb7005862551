// The journals of a site: which journal `tarnsetr --undo` takes when none is
// named, and `tarnsetr --journals`, which lists them.
//
// A journal belongs to a site when every file it names lies in one of the
// site's directories (those a run with the same words would search).  An
// undo's journal has an "undo PATH" line naming the journal it undid
// (journaltext.h): that line is what marks the other journal undone.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace pcemu {

// The text of a journal, opened without following a symbolic link and
// without waiting (a FIFO never blocks), and only when it is a regular file
// of the caller's own that nobody else may change.  dir is a directory
// descriptor or AT_FDCWD.  False with a one-line reason.
bool read_journal_text(int dir, const std::string& name, const std::string& shown, std::string& text,
                       std::string& error);

// The newest save journal of the site that has not been undone, other than
// those passed over, and whether an undo of it did not reach its end; false
// with the reason (none left, or the journal directory cannot be trusted).
bool newest_site_journal(const std::vector<std::string>& site, const std::set<std::string>& passed, std::string& path,
                         bool& partly_undone, std::string& error);

// tarnsetr --journals [--json]: the site's journals, newest first; the exit
// code.
int run_journals(const std::vector<std::string>& site, bool json);

}  // namespace pcemu
