// tarnsetr --undo: put back what a save changed, from its journal.
#pragma once

#include <string>
#include <vector>

namespace pcemu {

// tarnsetr --undo [JOURNAL]: put back the old bytes recorded in the journal
// (when none is named, the newest save journal of the site, the host
// directories a run would search, that no undo has undone: journals.h).
// Prints what it restored and skipped; returns the exit code.  With check,
// writes nothing (no file, no journal of its own) and tells what it would
// restore; with json, standard output holds one JSON document instead of
// the text lines (report.h).
struct UndoRequest {
    std::string journal;              // empty: the site's newest
    std::vector<std::string> site;    // the site's host directories
    bool check = false;
    bool json = false;
};
int run_undo(const UndoRequest& request);

// The host paths of the files a journal's text names, each once, in the
// order first named, read as the undo reads them, and beside each its real
// path when it was saved (empty where the journal records none); false with
// the reason when the text is not a journal (shown names it in the reason).
bool journal_file_paths(const std::string& text, const std::string& shown, std::vector<std::string>& paths,
                        std::vector<std::string>& reals, std::string& error);

}  // namespace pcemu
