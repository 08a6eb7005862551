// Host paths reached one name at a time from the root, so that no single
// call is given a path longer than PATH_MAX: the real path of a directory
// (every symbolic link on the way read and walked in its place), and a file
// opened by its real path without following any link at all.
#pragma once

#include <string>

namespace pcemu {

// The real path of the directory at an absolute host path: no symbolic
// link, "." or ".." left in it, of any length.  The descriptor of the
// directory reached (opened for reading), or -1 with errno set; `real` is
// set on success.
int open_real_dir(const std::string& path, std::string& real);

// Open an absolute host path reached from the root one name at a time
// without following a symbolic link: every directory on the way is entered
// with O_NOFOLLOW | O_DIRECTORY, the last name is opened with flags |
// O_NOFOLLOW.  The descriptor, or -1 with `why` set: "/srv/a is a symbolic
// link", or the host's reason naming the path it stopped at.
int open_without_links(const std::string& path, int flags, std::string& why);

}  // namespace pcemu
