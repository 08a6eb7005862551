// Path text, with no file system behind it: ASCII letter case, host paths
// taken apart and put together, DOS paths parsed, DOS wildcards.  Every
// function here is pure: the same text gives the same answer on any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace pcemu {

// ------------------------------------------------------------ letter case

// Only the letters A-Z and a-z have a case here (ascii.h): folding them
// alone gives the same result on the host's UTF-8 bytes as on code page 437.
std::string ascii_folded(std::string s);                    // A-Z to a-z
bool ascii_iequal(std::string_view a, std::string_view b);  // equal but for the case of A-Z

// ------------------------------------------------------------ host paths

// The non-empty components of a path separated by "/" (and by "\" too
// when dos_separators); "." and ".." are kept as they are.
std::vector<std::string> split_path(std::string_view path, bool dos_separators);
// The components of a host path after lexical normalisation: "." dropped,
// ".." taking one back, never above the root.
std::vector<std::string> normal_components(std::string_view path);
// "/" and the components, "/" for none.
std::string join_host(const std::vector<std::string>& comps);
// The host path of components below a directory.
std::string host_path(const std::string& root, const std::vector<std::string>& comps);
// The host path of one name in a directory.
std::string child(const std::string& dir, const std::string& name);
// An absolute, lexically normal form of dir, a relative one taken from base;
// nothing for an empty dir or a relative one without an absolute base.
std::optional<std::string> absolute_normal(const std::string& dir, const std::string& base);
// Whether path begins with every component of prefix.
bool has_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path);

// ------------------------------------------------------------ DOS paths

inline bool is_dos_sep(char c) { return c == '\\' || c == '/'; }   // "\" or "/"
// The drives A: to Z:.
constexpr int NDRIVES = 26;
// The drive of a drive letter in either case (0 = A:), or -1.
int drive_of_letter(char c);
// The drive a DOS path names ("X:" in front, else default_drive) and the
// text after it.
std::pair<int, std::string_view> split_drive(std::string_view text, int default_drive);

// A DOS path taken apart: an optional drive "X:", then components.
struct DosPath {
    int drive = 0;                    // 0 = A:
    bool absolute = false;            // the rest begins with a separator
    std::vector<std::string> comps;   // code page 437, empty ones dropped
    std::string rest;                 // the text after the drive
};
// With no drive in the text, the path is on default_drive.
DosPath parse_dos_path(std::string_view text, int default_drive);

// A DOS path as the directory text in front of its last name (up to and
// with the last separator, or just "X:") and that name.
void split_last(const std::string& full, std::string& dir, std::string& name);
// The same as two views into full, copying nothing.
std::pair<std::string_view, std::string_view> split_last_view(std::string_view full);

// DOS wildcards over a name: * any run, ? one character, letters in either
// case.
bool wild_match(std::string_view pattern, std::string_view name);

}  // namespace pcemu
