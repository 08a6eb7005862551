#include "platform/run/flush.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/run/printable.h"

namespace pcemu {
namespace {

// File system types (statfs f_type) of network shares and FUSE.
constexpr unsigned long FUSE_MAGIC = 0x65735546, CIFS_MAGIC = 0xFF534D42, SMB2_MAGIC = 0xFE534D42,
                        SMB_MAGIC = 0x517B, NFS_MAGIC = 0x6969;

unsigned long fs_type(int fd) {
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return 0;
    return static_cast<unsigned long>(sf.f_type) & 0xFFFFFFFFul;
}

}  // namespace

// Every network share gets a new device number each mount, and FUSE (sshfs)
// numbers files in the order it meets them.
bool numbers_change_on_mount(int fd) {
    const unsigned long t = fs_type(fd);
    return t == FUSE_MAGIC || t == CIFS_MAGIC || t == SMB2_MAGIC || t == SMB_MAGIC || t == NFS_MAGIC;
}

namespace {

struct Flush {
    struct Device {
        int fd = -1;
        int dup_errno = 0;  // why no descriptor could be kept for the flush
        std::string path;   // a file written there, to name it
    };
    std::map<dev_t, Device> devices;
    std::map<dev_t, bool> per_file;   // whether a file system is flushed file by file, asked once
    int fault = 0;
};

Flush& flush_state() {
    static Flush f;
    return f;
}

long g_write_calls = 0;

}  // namespace

int write_span(int fd, off_t offset, const uint8_t* old, const uint8_t* now, size_t count) {
    size_t done = 0;
    int e = 0;
    while (done < count) {
        ++g_write_calls;
        ssize_t n = pwrite(fd, now + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!e) return 0;
    // Stopped short: the bytes that went out are put back as they were.
    size_t back = 0;
    while (back < done) {
        ++g_write_calls;
        ssize_t n = pwrite(fd, old + back, done - back, offset + static_cast<off_t>(back));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        back += static_cast<size_t>(n);
    }
    return e;
}

long file_write_calls() { return g_write_calls; }

namespace {

bool flushed_per_file(int fd, dev_t dev) {
    auto& known = flush_state().per_file;
    auto it = known.find(dev);
    if (it != known.end()) return it->second;
    const unsigned long type = fs_type(fd);
    return known[dev] = type == FUSE_MAGIC || type == CIFS_MAGIC || type == SMB2_MAGIC;
}

}  // namespace

int flush_after_write(int fd, dev_t dev, const std::string& path) {
    if (flushed_per_file(fd, dev)) {
        int r;
        do r = fdatasync(fd);
        while (r < 0 && errno == EINTR);
        return r < 0 ? errno : 0;
    }
    auto& devs = flush_state().devices;
    if (devs.count(dev)) return 0;
    Flush::Device d;
    d.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d.fd < 0) d.dup_errno = errno;   // told when the flush is due, as its reason
    d.path = path;
    devs[dev] = d;
    return 0;
}

bool flush_written(std::string& reason) {
    Flush& f = flush_state();
    bool ok = true;
    for (auto& [dev, d] : f.devices) {
        int e = 0;
        if (f.fault) {
            e = f.fault;
            f.fault = 0;
        } else if (d.fd < 0 || syncfs(d.fd) != 0) {
            e = d.fd < 0 ? d.dup_errno : errno;
        }
        if (e && ok) {
            reason = "syncfs on the file system of " + printable(d.path) + ": " + std::strerror(e);
            ok = false;
        }
    }
    flush_reset();
    return ok;
}

void inject_flush_fault(int err) { flush_state().fault = err; }

void flush_reset() {
    for (auto& [dev, d] : flush_state().devices)
        if (d.fd >= 0) ::close(d.fd);
    flush_state().devices.clear();
    flush_state().per_file.clear();
}

bool flush_pending() { return !flush_state().devices.empty(); }

}  // namespace pcemu
