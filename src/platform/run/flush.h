// The platform's writes to files, and the one flush of everything a run
// wrote: writes are not flushed one by one; before the run reports
// success, one syncfs per file system written to makes everything durable
// (or, where syncfs does not reach the server, each file is flushed as it
// is written).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pcemu {

// ------------------------------------------------------------ host writes

// Write `now` over bytes [offset, offset + count) of the open file fd, in
// one piece within the file.  `old` are the bytes there before, put back
// when the write stops short, so the bytes end either all old or all new.
// 0 on success, else the errno of the failure.
int write_span(int fd, off_t offset, const uint8_t* old, const uint8_t* now, size_t count);

// Test hook: write(2) calls the platform made to files since the run began.
long file_write_calls();

// ------------------------------------------------------------ the flush

// The file at path on device dev was just written through fd.  Where one
// syncfs does not carry the data to the server's storage, the file is
// flushed now (fdatasync): FUSE (sshfs answers syncfs without a word to its
// server, while fsync sends the server an fsync) and SMB (whose fsync asks
// the server to flush).  Anywhere else the flush at the end covers its file
// system.  0, or the errno of a flush that failed.
int flush_after_write(int fd, dev_t dev, const std::string& path);

// Make everything written durable: one syncfs per file system written to.
// False with the reason on failure.
bool flush_written(std::string& reason);

// Test hook: make the next flush fail with this errno.
void inject_flush_fault(int err);

// Forget the run's written files and descriptors (a new run begins).
void flush_reset();

// Whether anything written still waits for the flush.
bool flush_pending();

// True for a file system whose files may come back with other device and
// inode numbers when it is mounted again: network shares and FUSE.
bool numbers_change_on_mount(int fd);

}  // namespace pcemu
