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

// The host paths of the files a journal's text names, each once, in the
// order first named, read as the undo reads them; false with the reason
// when the text is not a journal (shown names it in the reason).
bool journal_file_paths(const std::string& text, const std::string& shown, std::vector<std::string>& paths,
                        std::string& error);

}  // namespace pcemu
