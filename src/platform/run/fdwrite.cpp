/*
 * Calls write() until the whole buffer is out, moving the start forward by what each call took.
 */
#include "platform/run/fdwrite.h"

#include <unistd.h>

#include <cerrno>

namespace pcemu {

int write_all(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno, and retrying it could loop forever.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace pcemu
