// The directories the search holds open for the rest of the run, with the
// names each returned: a file the search returned is opened from there by
// its exact host name, never by taking its DOS path apart again.  When a
// network share goes away and is mounted again, a held directory is opened
// again, but only when its path is reached the way it was when searched.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/doscall.h"
#include "platform/dos/foldednames.h"
#include "platform/dos/hostfs.h"

namespace pcemu {

// How one step of a host path was reached from the root: a directory
// entered by its name, or a symbolic link read (and its target walked in
// its place).
struct WayStep {
    std::string name;
    bool link = false;
    std::string target;   // of a link
    bool operator==(const WayStep&) const = default;
};
using Way = std::vector<WayStep>;

// Walk an absolute host path from the root one name at a time without
// following any link blindly: each directory is entered with O_NOFOLLOW,
// each link is read and its target walked in its place (at most 40 links),
// and every step is noted in `way`.  With `expect`, every step must be
// reached as it was then: a directory where there was a directory, the
// same link to the same target where there was a link.  The descriptor of
// the directory reached, or -1 with errno set (ENOTDIR or ELOOP when the
// path is reached another way, else the host's error).
int walk_way(const std::string& path, Way& way, const Way* expect);

// A directory was searched: the one at this host path is the one a file
// found there may be opened from.
void note_searched(const std::string& host, const struct stat& st);

// Keep a searched directory and the names it returned, under the directory
// text of the search's pattern (up to its last separator, or "X:").
// Another directory searched under the same text that holds a name the
// program would take for one of these makes it fail (false, with the host
// cause noted): one of the two files would go unseen.
bool hold_search(const std::string& pattern_dir, UniqueFd&& fd, const std::string& host, const struct stat& st,
                 FoldedNames&& names, Way&& way);

// A directory the search holds.
struct SearchedDir;

// The directory a file is opened from, held open while it is checked.
struct FileDir {
    int fd = -1;
    UniqueFd own;          // when opened for this call
    std::string own_host;  // its host path, when opened for this call
    const std::string* host = &own_host;   // its host path
    SearchedDir* searched = nullptr;   // when it is a directory the search holds
    // A name the search returned, opened for the first time in this run:
    // the search saw a regular file there, and no descriptor of it is kept.
    bool first_open = false;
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

}  // namespace pcemu
