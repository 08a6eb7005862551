// tarnsetr --undo: put back what a save changed, from its journal.
#pragma once

#include <string>

namespace pcemu {

// tarnsetr --undo [JOURNAL]: put back the old bytes recorded in the journal
// (the newest one when none is named).  Prints what it restored and
// skipped; returns the exit code.  With check, writes nothing (no file, no
// journal of its own) and tells what it would restore; with json, standard
// output holds one JSON document instead of the text lines (report.h).
int run_undo(const std::string& journal, bool check = false, bool json = false);

}  // namespace pcemu
