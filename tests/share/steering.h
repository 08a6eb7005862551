// The undo steered by a site swapped for a link, as a check that runs on any
// tree of directories: a local disk, or a share (its server's side and its
// mount point).
#pragma once

#include <string>

namespace share {

// A user who owns one site directory (ATT) copies a victim's SOM file into
// it and sets the settings they want in the copy; root saves both sites in
// one run; the user swaps their site for a symbolic link to the victim's
// (VICTIM); root undoes the save.  The undo must not write the user's
// settings into the victim's file: the victim's file gets its own old
// settings back, the copy's record is refused by name, and the undo exits 1.
//
// server: where the files are made with their owners (the server's side of
// a share, or a local directory); seen: the same directory as the program
// reaches it (the mount point, or server itself); scratch: a directory off
// the share for the journal and the runs' working directory.
void expect_undo_not_steered(const std::string& server, const std::string& seen, const std::string& scratch);

}  // namespace share
