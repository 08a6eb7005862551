// tarnsetr --undo: put back what a save changed, from its journal.
#pragma once

#include <string>

namespace pcemu {

// tarnsetr --undo [JOURNAL]: put back the old bytes recorded in the journal
// (the newest one when none is named).  Prints what it restored and
// skipped; returns the exit code.
int run_undo(const std::string& journal);

}  // namespace pcemu
