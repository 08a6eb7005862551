// somtool: makes sample SOM files with given network settings, and shows the
// network settings of SOM files, so a site can be set up for TarnsetR and
// checked afterwards without a hex dump.
//
//   somtool make FILE [--type CODE] [--dir TEXT] [--size BYTES] [--seed N] [--force]
//   somtool show FILE...
//   somtool example DIR [--force]
//   somtool --help
//
// It never replaces a file unless --force is given.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/run/printable.h"
#include "platform/run/settingtext.h"
#include "platform/somfacts.h"
#include "som.h"

namespace {

using kit::som::HEADER;

const char USAGE[] =
    "usage: somtool make FILE [--type CODE] [--dir TEXT] [--size BYTES] [--seed N]\n"
    "                         [--force]\n"
    "       somtool show FILE...\n"
    "       somtool example DIR [--force]\n"
    "       somtool --help\n";

// A command line that is not understood: the reason, then the usage.
int usage(const std::string& reason) {
    std::fprintf(stderr, "somtool: %s\n", reason.c_str());
    std::fputs(USAGE, stderr);
    return 2;
}

int help() {
    std::fputs(USAGE, stdout);
    std::fputs("\n"
               "Make and show sample SOM files for trying TarnsetR.\n"
               "  make     write FILE: a 162-byte header holding the stored network type\n"
               "           CODE (default 1, Novell) and directory TEXT (default\n"
               "           F:\\VELMORA\\NET\\; cut at 66 bytes, NUL after it when shorter),\n"
               "           the rest pseudo-random from the seed N; BYTES (default 512) may\n"
               "           be below 162 to make a file too short\n"
               "  show     print, for each FILE, the form's choice for its network type,\n"
               "           the code stored, and the directory\n"
               "  example  make the example site in DIR: VELMRUN.SOM, ACCOUNTS.SOM,\n"
               "           payroll.som and branch/BRANCH.SOM, with different settings\n"
               "  --force  replace files that exist; without it nothing is overwritten\n"
               "  --       ends the options (for a FILE whose name starts with -)\n",
               stdout);
    std::fputs("Stored codes of the form's choices 1-9:", stdout);
    for (const auto& n : pcemu::som::NETWORKS) std::printf(" %d", n.code);
    std::fputs(".\n"
               "Exit status: 0 done; 1 a file exists, or could not be made or read;\n"
               "2 a command line that is not understood.\n"
               "Manual: man -l docs/somtool.1 in the source tree.\n",
               stdout);
    return 0;
}

// The bytes of a sample file: a recognisable header around the two network
// fields, and a body of pseudo-random bytes, so that any byte the updater
// should not touch can be checked.
// A file shorter than the header gets the first bytes of a whole header.
std::vector<uint8_t> sample(int type, const std::string& dir, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(std::max(size, HEADER));
    kit::som::fill(bytes, seed);
    const char sig[] = "VELMORA SOM";
    std::memcpy(bytes.data(), sig, sizeof sig - 1);
    bytes[11] = 0x1A;
    kit::som::put_settings(bytes, type, dir);
    bytes.resize(size);
    return bytes;
}

int exists_message(const std::string& path) {
    std::fprintf(stderr, "somtool: %s exists; give --force to replace it\n", pcemu::printable(path).c_str());
    return 1;
}

// Writes a file.  Without force an existing file (or anything else by that
// name, a link included) is left alone and reported; a file this call made
// and could not finish is removed again.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, bool force) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return exists_message(path), false;
        std::fprintf(stderr, "somtool: cannot write %s: %s\n", pcemu::printable(path).c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        std::fprintf(stderr, "somtool: cannot write %s: %s\n", pcemu::printable(path).c_str(), std::strerror(err));
        if (!force) unlink(path.c_str());
        return false;
    }
    return true;
}

// The words after the command: options (each known to the command, with its
// value as the next word or after "=") and the other words in order.  "--"
// ends the options.
struct Words {
    std::vector<std::string> plain;
    std::vector<std::pair<std::string, std::string>> options;
    bool force = false;
};

bool split(int argc, char** argv, const std::vector<std::string>& valued, Words& w, std::string& error) {
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (options_end || a == "-" || a.empty() || a[0] != '-') {
            w.plain.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a == "--force") {
            w.force = true;
            continue;
        }
        std::string name = a.substr(0, a.find('='));
        if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
            error = "unknown option " + pcemu::printable(a);
            return false;
        }
        if (name.size() < a.size()) {
            w.options.emplace_back(name, a.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            w.options.emplace_back(name, argv[++i]);
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

// A whole decimal (or 0x hexadecimal) number within [low, high].
bool number(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end || v < low || v > high) return false;
    out = v;
    return true;
}

int make(int argc, char** argv) {
    Words w;
    std::string error;
    if (!split(argc, argv, {"--type", "--dir", "--size", "--seed"}, w, error)) return usage(error);
    if (w.plain.size() != 1) return usage(w.plain.empty() ? "make needs a FILE" : "make makes one FILE");
    long type = 1;
    std::string dir = "F:\\VELMORA\\NET\\";
    long size = 512;
    long seed = 1;
    for (const auto& [name, value] : w.options) {
        bool ok = true;
        if (name == "--type") ok = number(value, -32768, 65535, type);
        else if (name == "--dir") dir = value;
        else if (name == "--size") ok = number(value, 0, 1L << 30, size);
        else if (name == "--seed") ok = number(value, 0, 0xFFFFFFFFL, seed);
        if (!ok) return usage("bad value for " + name + ": " + pcemu::printable(value));
    }
    return write_file(w.plain[0], sample(static_cast<int>(type), dir, static_cast<size_t>(size),
                                         static_cast<uint32_t>(seed)),
                      w.force)
               ? 0
               : 1;
}

int show(int argc, char** argv) {
    Words w;
    std::string error;
    if (!split(argc, argv, {}, w, error)) return usage(error);
    if (w.force) return usage("show writes nothing: --force has no meaning there");
    if (w.plain.empty()) return usage("show needs a FILE");
    int status = 0;
    for (const std::string& path : w.plain) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> h(HEADER);
        if (!f.read(reinterpret_cast<char*>(h.data()), HEADER)) {
            std::printf("%s: not a SOM file (shorter than %zu bytes or unreadable)\n", pcemu::printable(path).c_str(), HEADER);
            status = 1;
            continue;
        }
        int code = kit::som::type_code(h, 0);
        std::string dir = kit::som::dir_text(h);
        std::printf("%s: %s\n", pcemu::printable(path).c_str(), pcemu::setting_words(code, dir).c_str());
    }
    return status;
}

int example(int argc, char** argv) {
    Words w;
    std::string error;
    if (!split(argc, argv, {}, w, error)) return usage(error);
    if (w.plain.size() != 1) return usage("example needs one DIR");
    const std::string d = w.plain[0];
    struct Sample {
        const char* name;
        int type;
        const char* dir;
        size_t size;
    };
    const Sample files[] = {
        {"VELMRUN.SOM", 1, "F:\\VELMORA\\NET\\", 2048},
        {"ACCOUNTS.SOM", 0, "", 700},
        {"payroll.som", 10, "G:\\PATHWRKS\\CTL\\", 162},
        {"branch/BRANCH.SOM", 8, "H:\\LANMAN\\", 1024},
    };
    // Without --force an existing site is left whole: nothing is written if
    // any of its files is there.
    if (!w.force)
        for (const auto& s : files) {
            struct stat st;
            std::string path = d + "/" + s.name;
            if (lstat(path.c_str(), &st) == 0) return exists_message(path);
        }
    for (const std::string& dir : {d, d + "/branch"})
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "somtool: cannot make %s: %s\n", pcemu::printable(dir).c_str(), std::strerror(errno));
            return 1;
        }
    uint32_t seed = 1;
    for (const auto& s : files)
        if (!write_file(d + "/" + s.name, sample(s.type, s.dir, s.size, seed++), w.force)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --help before a "--" is answered whatever else the line holds.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
    if (argc < 2) return usage("no command");
    std::string cmd = argv[1];
    if (cmd == "help") return help();
    if (cmd == "make") return make(argc, argv);
    if (cmd == "show") return show(argc, argv);
    if (cmd == "example") return example(argc, argv);
    return usage("unknown command " + pcemu::printable(cmd));
}
