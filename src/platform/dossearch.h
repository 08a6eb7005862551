// What the other DOS services need of the directory search: the
// directories it holds open, from which the files it returned are opened.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/doscall.h"
#include "platform/hostfs.h"

namespace pcemu {

// A directory the search read, held open for the rest of the run.
struct SearchedDir;

// The directory a file is opened from, held open while it is checked.
struct FileDir {
    int fd = -1;
    UniqueFd own;          // when opened for this call
    std::string host;
    SearchedDir* searched = nullptr;   // when it is a directory the search holds
};

// A path the search returned: the directory it was found in, which must
// still be the one at that host path, and the file's exact host name.
// Nothing when the search did not return this path.
std::optional<Outcome> find_returned(const char* path, int drive, FileDir& dir, std::string& name);

// A held directory made sure to be the one at its host path still (opened
// again there after a network share came back); then its descriptor and
// host path.
Outcome check_held(SearchedDir& dir, int drive);
int held_fd(const SearchedDir& dir);
const std::string& held_host(const SearchedDir& dir);

// Whether a directory was searched and is no longer the one at its host path.
bool replaced_since_searched(const std::string& host, const struct stat& st);

// A new set-up of the drives forgets what was searched under the old one
// (the identities of the directories searched stay until the process ends).
void search_setup_reset();
void search_end();

}  // namespace pcemu
