// somtool: makes sample SOM files with given network settings, and shows the
// network settings of SOM files, so a site can be set up for TarnsetR and
// checked afterwards without a hex dump.
//
//   somtool make FILE [--type CODE] [--dir TEXT] [--size BYTES] [--seed N]
//   somtool show FILE...
//   somtool example DIR
//   somtool --help
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Layout shared by make and show: the type code takes bytes 12 and 13, the directory bytes 14 to
// 79, and the rest of the 162 is filler after the signature. Moving an offset changes both what is
// written and what is read back.
constexpr size_t HEADER = 162;
constexpr size_t TYPE_OFS = 12;
constexpr size_t DIR_OFS = 14;
constexpr size_t DIR_SIZE = 66;

// Only a label for show's output. Codes without a case, such as 5, 9 or a negative one, get the
// default text, and make still accepts them.
const char* type_name(int code) {
    switch (code) {
    case 0: return "none";
    case 1: return "Novell";
    case 2: return "3Com 3+";
    case 3: return "IBM PC LAN";
    case 4: return "other network";
    case 6: return "AT&T StarGROUP";
    case 7: return "Banyan";
    case 8: return "MS LAN Manager";
    case 10: return "DEC Pathworks";
    default: return "not a known code";
    }
}

const char USAGE[] =
    "usage: somtool make FILE [--type CODE] [--dir TEXT] [--size BYTES] [--seed N]\n"
    "       somtool show FILE...\n"
    "       somtool example DIR\n";

int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

int help() {
    std::fputs(USAGE, stdout);
    std::fputs("\n"
               "Make and show sample SOM files for TarnsetR.\n"
               "  make     write FILE: a 162-byte header holding network type CODE (default 1)\n"
               "           and directory TEXT (default F:\\VELMORA\\NET\\; cut at 66 bytes, NUL\n"
               "           after it when shorter), the rest pseudo-random from the seed N;\n"
               "           BYTES (default 512) may be below 162 to make a file too short\n"
               "  show     print the network type code and directory of each FILE\n"
               "  example  make the example site in DIR: VELMRUN.SOM, ACCOUNTS.SOM,\n"
               "           payroll.som and branch/BRANCH.SOM, with different settings\n"
               "Exit status: 0 done; 1 a file could not be made or read; 2 bad usage.\n"
               "See somtool(1).\n",
               stdout);
    return 0;
}

// The bytes of a sample file: a recognisable header around the two network
// fields, and a body of pseudo-random bytes, so that any byte the updater
// should not touch can be checked.
// A file shorter than the header gets the first bytes of a whole header.
std::vector<uint8_t> sample(int type, const std::string& dir, size_t size, uint32_t seed) {
    // Never smaller than the header, so the writes at fixed offsets below stay in bounds even for
    // size 0. The final resize cuts the surplus: size 100 builds 162 bytes and keeps 100.
    std::vector<uint8_t> bytes(std::max(size, HEADER));
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. Size only decides how
    // far the sequence goes, so a longer file starts with the same filler as a shorter one.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    const char sig[] = "VELMORA SOM";
    // Leaves out the string's NUL: the 11 characters fill bytes 0 to 10, and 0x1A takes byte 11,
    // just before the type code.
    std::memcpy(bytes.data(), sig, sizeof sig - 1);
    bytes[11] = 0x1A;
    // Low byte first, as show reads it: 10 is stored as 0A 00, and -1 as FF FF.
    bytes[TYPE_OFS] = static_cast<uint8_t>(type & 0xFF);
    bytes[TYPE_OFS + 1] = static_cast<uint8_t>((type >> 8) & 0xFF);
    size_t n = std::min(dir.size(), DIR_SIZE);
    std::memcpy(&bytes[DIR_OFS], dir.data(), n);
    // The default directory has 15 characters, so its NUL lands at byte 29 and filler follows it.
    // A directory of 66 bytes or more fills the field and has no NUL.
    if (n < DIR_SIZE) bytes[DIR_OFS + n] = 0;
    bytes.resize(size);
    return bytes;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered data, so the test below also catches a write that fails only at
    // that point.
    f.close();
    if (!f) {
        std::fprintf(stderr, "somtool: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int make(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string path = argv[2];
    long type = 1;
    std::string dir = "F:\\VELMORA\\NET\\";
    long size = 512;
    long seed = 1;
    // Options come as name and value pairs, and a repeated option overrides the earlier one.
    for (int i = 3; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return usage();
        const char* val = argv[++i];
        char* end = nullptr;
        // Base 0 takes decimal, 0x hex and leading-zero octal, so 010 means 8.
        if (opt == "--type") type = std::strtol(val, &end, 0);
        else if (opt == "--dir") dir = val;
        else if (opt == "--size") size = std::strtol(val, &end, 0);
        else if (opt == "--seed") seed = std::strtol(val, &end, 0);
        else return usage();
        // For --dir, end stays null and the check is skipped. For numbers it rejects trailing text
        // such as 12x, and an empty value.
        if (end && (*end || end == val)) return usage();
    }
    // Checked before the narrowing casts. The type range covers signed and unsigned 16-bit forms,
    // so -1 and 65535 write the same two bytes.
    if (size < 0 || size > (1L << 30) || type < -32768 || type > 65535) return usage();
    return write_file(path, sample(static_cast<int>(type), dir, static_cast<size_t>(size),
                                   static_cast<uint32_t>(seed)))
               ? 0
               : 1;
}

int show(int argc, char** argv) {
    if (argc < 3) return usage();
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        uint8_t h[HEADER];
        // A short or unreadable file sets the exit status to 1, but the remaining files are still
        // shown.
        if (!f.read(reinterpret_cast<char*>(h), HEADER)) {
            std::printf("%s: not a SOM file (shorter than %zu bytes or unreadable)\n", argv[i], HEADER);
            status = 1;
            continue;
        }
        // The cast makes the code signed, so a file made with type 65535 shows as -1.
        int16_t code = static_cast<int16_t>(h[TYPE_OFS] | (h[TYPE_OFS + 1] << 8));
        std::string dir;
        // Ends at the first NUL or after 66 bytes, which covers a full field without a terminator.
        for (size_t k = 0; k < DIR_SIZE && h[DIR_OFS + k]; ++k) dir.push_back(static_cast<char>(h[DIR_OFS + k]));
        std::printf("%s: network type %d (%s), directory \"%s\"\n", argv[i], code, type_name(code),
                    dir.c_str());
    }
    return status;
}

int example(int argc, char** argv) {
    if (argc != 3) return usage();
    std::string d = argv[2];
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
    };
    std::string branch = d + "/branch";
    // The parent must come first, since mkdir creates one level only. Accepting EEXIST lets the
    // command run again over an existing site.
    for (const std::string& dir : {d, branch})
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "somtool: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
            return 1;
        }
    uint32_t seed = 1;
    // Each file takes the next seed, so their filler differs: 1 to 3 here, then 4 for BRANCH.SOM.
    for (const auto& s : files)
        if (!write_file(d + "/" + s.name, sample(s.type, s.dir, s.size, seed++))) return 1;
    if (!write_file(branch + "/BRANCH.SOM", sample(8, "H:\\LANMAN\\", 1024, seed++))) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return help();
    if (cmd == "make") return make(argc, argv);
    if (cmd == "show") return show(argc, argv);
    if (cmd == "example") return example(argc, argv);
    return usage();
}
