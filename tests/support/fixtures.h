// Test fixtures: temporary directories and sample SOM files on the real file
// system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Make a subdirectory (and its parents) and return its path.
    std::string mkdir(const std::string& rel) const;

private:
    std::string path_;
};

// The bytes of a sample SOM file: header with the given network type code
// and directory text (written with its NUL when shorter than 66 bytes),
// every other byte pseudo-random from the seed.
std::vector<uint8_t> som_bytes(int type, const std::string& dir, size_t size = 512, uint32_t seed = 1);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_som(const std::string& path, int type, const std::string& dir, size_t size = 512, uint32_t seed = 1);
std::vector<uint8_t> read_file(const std::string& path);
// Network type code and directory text (up to its NUL, at most 66 bytes) of a file.
int som_type(const std::vector<uint8_t>& bytes);
std::string som_dir(const std::vector<uint8_t>& bytes);

}  // namespace fixtures
