// tarnsetr --undo: put back what a save changed, from its journal.
#pragma once

#include <string>
#include <vector>

namespace pcemu {

// tarnsetr --undo [JOURNAL]: put back the old bytes recorded in the journal
// (when none is named, the newest save journal of the site, the host
// directories a run would search, that no undo has undone: journals.h).
// Prints what it restored and skipped; returns the exit code.
int run_undo(const std::string& journal, const std::vector<std::string>& site = {});

}  // namespace pcemu
