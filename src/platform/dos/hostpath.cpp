/*
 * Both functions go down from the root by descriptor, but treat links in opposite ways.
 * open_real_dir lets walk_way follow them, then rebuilds a link-free path from the recorded steps;
 * open_without_links does its own descent and stops at the first link. They share no state, and
 * the caller owns the descriptor returned.
 */
#include "platform/dos/hostpath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dospath.h"
#include "platform/dos/doscall.h"
#include "platform/dos/helddirs.h"
#include "platform/dos/hostfs.h"
#include "platform/run/printable.h"

namespace pcemu {

int open_real_dir(const std::string& path, std::string& real) {
    Way way;
    int fd = walk_way(path, way, nullptr);
    if (fd < 0) return -1;
    // The walk entered each directory by its name, and walked a link's
    // target in its place: replaying it gives the names of the real path.
    std::vector<std::string> names;
    // With /a/l linking to ../b, the steps are a, the link l, "..", b: a is added, l is not, ".."
    // drops a, and the result is /b.
    for (const WayStep& step : way) {
        if (step.link) {
            if (!step.target.empty() && step.target[0] == '/') names.clear();
        } else if (step.name == "..") {
            // At the root ".." stays at the root, so an empty list is left alone.
            if (!names.empty()) names.pop_back();
        } else {
            names.push_back(step.name);
        }
    }
    real = join_host(names);
    return fd;
}

int open_without_links(const std::string& path, int flags, std::string& why) {
    std::vector<std::string> names = split_path(path, false);
    if (path.empty() || path[0] != '/' || names.empty()) {
        why = printable(path) + " is not an absolute path of a file";
        return -1;
    }
    UniqueFd cur(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string at;
    for (size_t i = 0; i < names.size() && cur.get() >= 0; ++i) {
        const bool last = i + 1 == names.size();
        const int how = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = names[i] == "." || names[i] == ".." ? (errno = EINVAL, -1) : open_at(cur.get(), names[i].c_str(), how);
        at += "/" + names[i];
        if (fd < 0) {
            const int e = errno;
            struct stat st;
            // ENOTDIR can also mean a plain file in the middle of the path, so the entry itself is
            // examined before it is called a link.
            if ((e == ELOOP || e == ENOTDIR) && fstatat(cur.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                why = printable(at) + " is a symbolic link";
            else
                why = printable(at) + ": " + errno_text(e);
            errno = e;
            return -1;
        }
        if (last) return fd;
        cur = UniqueFd(fd);
    }
    // Reached only when the root could not be opened.
    why = "/: " + errno_text(errno);
    return -1;
}

}  // namespace pcemu
