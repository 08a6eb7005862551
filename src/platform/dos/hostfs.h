// Small pieces of the host file system the DOS view works with: owned
// descriptors and directory streams, the kind of a file in words, and
// whether a descriptor still reaches its file system.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace pcemu {

// A file descriptor closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() : fd_(-1) {}
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // The descriptor handed over to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// What a file that is not a regular file is, in words ("a symbolic link",
// "not a regular file: a FIFO").
std::string kind_text(mode_t mode);
// The same from a directory entry's type, known without asking the file.
std::string kind_text_of_entry(unsigned char type);

// Whether a descriptor still reaches its file system: 0, or the errno that
// says why not.
int dead_errno(int fd);

// openat(2), tried again when a signal interrupts it (a network share can
// keep an open waiting long enough for one to come); dir may be AT_FDCWD.
// The descriptor, or -1 with errno set.
int open_at(int dir, const char* name, int flags);

}  // namespace pcemu
