// Shared by the reliability tests: the standard run, the bytes an update
// must leave, and snapshots of a whole directory tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "support/fixtures.h"
#include "som.h"

namespace rel {

using Bytes = std::vector<uint8_t>;
namespace keys = pcemu::keys;

// The settings the standard run types: choice 3 (code 3) and F:\NET, stored
// with a closing backslash.
constexpr int NEWCODE = 3;
inline const std::string NEWDIR = "F:\\NET\\";

// The form keys of the standard run: erase the type field and type 3, go to
// the directory field, erase it, type F:\NET, save.
inline std::vector<pcemu::Key> form_keys() {
    std::vector<pcemu::Key> ks{keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE};
    for (const auto& k : keys::text("F:\\NET")) ks.push_back(k);
    ks.push_back(keys::F2);
    return ks;
}

// The texts the runs in a pseudo-terminal wait for, and the standard form
// keys as an xterm sends them: Ctrl+Backspace is byte 8 when the erase
// character is 127, Down and F2 are escape sequences.
inline const char* const LIST_PROMPT = " Press any key to continue, Esc to exit ";
inline const char* const FORM_TITLE = " Velmora Runtime Personal Signature ";
inline const std::string FORM_KEYS = std::string("\x08") + "3" + "\x1b[B" + "\x08" + "F:\\NET" + "\x1bOQ";

// What a file holds after the standard run's save.
inline Bytes updated(const Bytes& b, int code = NEWCODE, const std::string& stored = NEWDIR) {
    return kit::som::updated(b, code, stored);
}

// What one entry of a tree is, without following links.
struct Entry {
    char kind = '?';        // f file, d directory, l link, p FIFO, c/b device, s socket
    mode_t mode = 0;
    off_t size = 0;
    std::string content;    // file bytes, or the link target
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

inline Entry entry_of(const std::string& path) {
    Entry e;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return e;
    e.mode = st.st_mode;
    e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    if (S_ISREG(st.st_mode)) {
        e.kind = 'f';
        if (st.st_size > 0) {
            Bytes b = fixtures::read_file(path);
            e.content.assign(b.begin(), b.end());
        }
    } else if (S_ISDIR(st.st_mode)) {
        e.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = 'l';
        std::vector<char> buf(4096);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n > 0) e.content.assign(buf.data(), static_cast<size_t>(n));
    } else if (S_ISFIFO(st.st_mode)) {
        e.kind = 'p';
    } else if (S_ISCHR(st.st_mode)) {
        e.kind = 'c';
        e.content = std::to_string(st.st_rdev);
    } else if (S_ISBLK(st.st_mode)) {
        e.kind = 'b';
        e.content = std::to_string(st.st_rdev);
    } else if (S_ISSOCK(st.st_mode)) {
        e.kind = 's';
    }
    return e;
}

// Every entry below root (root itself included as ""), links not followed.
inline Tree snapshot(const std::string& root) {
    Tree t;
    t[""] = entry_of(root);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string p = it->path().string();
        t[p.substr(root.size())] = entry_of(p);
    }
    return t;
}

// Entries that differ between two snapshots, by name.
inline std::vector<std::string> changed(const Tree& a, const Tree& b) {
    std::vector<std::string> out;
    for (const auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end() || !(it->second == v)) out.push_back(k);
    }
    for (const auto& [k, v] : b)
        if (!a.count(k)) out.push_back(k);
    return out;
}

// A count that a campaign may raise: the environment variable when set,
// otherwise the bounded number the suite runs.
inline long scaled(const char* var, long dflt) {
    const char* v = std::getenv(var);
    if (v && *v) {
        long n = std::strtol(v, nullptr, 10);
        if (n > 0) return n;
    }
    return dflt;
}

}  // namespace rel
