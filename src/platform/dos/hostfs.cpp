#include "platform/dos/hostfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

namespace pcemu {

std::string kind_text(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "not a regular file: a directory";
    if (S_ISFIFO(mode)) return "not a regular file: a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file: a device";
    if (S_ISSOCK(mode)) return "not a regular file: a socket";
    return "not a regular file";
}

std::string kind_text_of_entry(unsigned char type) {
    switch (type) {
    case DT_LNK: return kind_text(S_IFLNK);
    case DT_DIR: return kind_text(S_IFDIR);
    case DT_FIFO: return kind_text(S_IFIFO);
    case DT_CHR: return kind_text(S_IFCHR);
    case DT_BLK: return kind_text(S_IFBLK);
    case DT_SOCK: return kind_text(S_IFSOCK);
    default: return "not a regular file";
    }
}

// Its status alone may come from the kernel's cache after a FUSE share's
// connection is gone; the file system's own figures are asked of the file
// system every time.
int open_at(int dir, const char* name, int flags) {
    int fd;
    do fd = ::openat(dir, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int dead_errno(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return errno;
    return 0;
}

}  // namespace pcemu
