// Writing a whole buffer to a descriptor, through interrupted and partial
// writes.
#pragma once

#include <cstddef>
#include <string>

namespace pcemu {

// Writes all of [data, data + size) to fd.  0 when all went out, else the
// errno of the write that failed (ENOSPC for one that wrote nothing).
int write_all(int fd, const char* data, size_t size);
inline int write_all(int fd, const std::string& text) { return write_all(fd, text.data(), text.size()); }

}  // namespace pcemu
