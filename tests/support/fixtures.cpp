/*
 * Creates and removes scratch directories on disk, and builds, writes and reads back the sample
 * SOM files that go in them. write_som passes the result of som_bytes to write_file; the bytes
 * from read_file can go to som_type and som_dir to get the settings out again. A static
 * initializer also gives the test process a default XDG_STATE_HOME.
 */
#include "support/fixtures.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "som.h"

namespace fixtures {

namespace {
// The undo journals of the tests' runs stay in the build tree, never in the
// home directory of whoever runs the tests.  A test may point elsewhere.
const bool g_state_home = [] {
    // The final 0 keeps a value that is already in the environment.
    setenv("XDG_STATE_HOME", TARNSETR_BUILD_DIR "/tests/state", 0);
    return true;
}();
}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarnsetr-test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Errors go to ec because an exception leaving a destructor would end the test program.
    std::error_code ec;
    // Give back write permission first, so read-only test files and
    // directories do not stay behind.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows a symlink, so without this check a link could alter a file
        // outside the directory.
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::mkdir(const std::string& rel) const {
    std::string p = path_ + "/" + rel;
    std::filesystem::create_directories(p);
    return p;
}

std::vector<uint8_t> som_bytes(int type, const std::string& dir, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Fill first: the settings must overwrite the pseudo-random bytes, not the reverse.
    kit::som::fill(bytes, seed);
    kit::som::put_settings(bytes, type, dir);
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_som(const std::string& path, int type, const std::string& dir, size_t size, uint32_t seed) {
    write_file(path, som_bytes(type, dir, size, seed));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an exception.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int som_type(const std::vector<uint8_t>& bytes) { return kit::som::type_code(bytes, -99999); }

std::string som_dir(const std::vector<uint8_t>& bytes) { return kit::som::dir_text(bytes); }

}  // namespace fixtures
