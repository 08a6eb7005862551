#include "platform/run/statedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/dos/dospath.h"
#include "platform/run/journaltext.h"
#include "platform/run/printable.h"

namespace pcemu {

const char* const STATE_DIR_ADVICE = "; set XDG_STATE_HOME to a directory of your own that only you can write";

namespace {

using journaltext::errtext;

// One directory on the way down, opened from the one above it.  A strict
// one must be the caller's own and writable by nobody else, and is never
// reached through a symbolic link.
struct Step {
    std::string name;
    bool strict;
};

std::string refused(const std::string& dir, const std::string& why) {
    return "the undo journal's directory " + printable(dir) + " cannot be used: " + why + STATE_DIR_ADVICE;
}

std::string cannot_make(const std::string& dir, int e) {
    return "cannot make the undo journal's directory " + printable(dir) + ": " + errtext(e) + STATE_DIR_ADVICE;
}

std::optional<std::string> untrusted(const struct stat& st) {
    if (st.st_uid != geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("others can write in it (mode ") + mode + ")";
    }
    return std::nullopt;
}

enum class Went { Ok, Missing, Failed };

// Opens step s in parent (made there when missing and use is Make).
Went go_down(int parent, const std::string& path, const Step& s, StateDirUse use, StateDir& out, UniqueFd& fd,
             std::string& error) {
    // A step on the way needs only search permission (a home under a
    // 0711 directory); the checked ones are the caller's own and are read.
    const int flags = (s.strict ? O_RDONLY | O_NOFOLLOW : O_PATH) | O_DIRECTORY | O_CLOEXEC;
    int raw = open_at(parent, s.name.c_str(), flags);
    if (raw < 0 && errno == ENOENT) {
        if (use == StateDirUse::Read) {
            out.missing = true;
            error = "no undo journal: " + printable(path) + " does not exist";
            return Went::Failed;
        }
        if (use == StateDirUse::Probe) return Went::Missing;
        if (mkdirat(parent, s.name.c_str(), 0700) == 0) out.created.push_back(path);
        else if (errno != EEXIST) {
            error = cannot_make(path, errno);
            return Went::Failed;
        }
        raw = open_at(parent, s.name.c_str(), flags);
    }
    if (raw < 0) {
        const int e = errno;
        struct stat st;
        if (fstatat(parent, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            error = refused(path, "it is a symbolic link");
        else
            error = cannot_make(path, e);
        return Went::Failed;
    }
    fd = UniqueFd(raw);
    struct stat st;
    if (fstat(raw, &st) != 0) {
        error = cannot_make(path, errno);
        return Went::Failed;
    }
    if (s.strict)
        if (auto why = untrusted(st)) {
            error = refused(path, *why);
            return Went::Failed;
        }
    return Went::Ok;
}

// Where the walk starts and the steps from there: from the root along
// XDG_STATE_HOME, or from HOME (which must be the caller's own).
bool plan(std::string& start, std::vector<Step>& steps, std::string& error) {
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
        start.assign(1, '/');   // (the literal form trips a false -Wrestrict of GCC 12 at -O3)
        auto comps = normal_components(x);
        for (size_t i = 0; i < comps.size(); ++i) steps.push_back({comps[i], i + 1 == comps.size()});
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        start = home;
        steps = {{".local", false}, {"state", true}};
    } else {
        error = "cannot tell where to keep the undo journal: neither XDG_STATE_HOME nor HOME is an absolute path";
        return false;
    }
    steps.push_back({"tarnsetr", true});
    return true;
}

}  // namespace

std::string state_dir_path(std::string& error) {
    std::string path;
    std::vector<Step> steps;
    if (!plan(path, steps, error)) return "";
    for (const Step& s : steps) path = child(path, s.name);
    return path;
}

bool open_state_dir(StateDirUse use, StateDir& out, std::string& error) {
    out = StateDir{};
    out.path = state_dir_path(error);
    std::string path;
    std::vector<Step> steps;
    if (!plan(path, steps, error)) return false;
    const bool from_home = path != "/";
    UniqueFd cur(open_at(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.get() < 0) {
        error = cannot_make(path, errno);
        return false;
    }
    if (from_home) {
        struct stat st {};
        if (fstat(cur.get(), &st) != 0 || st.st_uid != geteuid()) {
            error = "HOME (" + printable(path) + ") belongs to another user (uid " + std::to_string(st.st_uid) +
                    "): no directory is made in it" + STATE_DIR_ADVICE;
            return false;
        }
    }
    for (const Step& s : steps) {
        const std::string next = child(path, s.name);
        UniqueFd fd;
        Went w = go_down(cur.get(), next, s, use, out, fd, error);
        if (w == Went::Failed) return false;
        if (w == Went::Missing) {
            // A check: the save would make it here.
            if (faccessat(cur.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
                error = cannot_make(next, errno);
                return false;
            }
            return true;
        }
        cur = std::move(fd);
        path = next;
    }
    if (use == StateDirUse::Probe) {
        if (faccessat(cur.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
            error = "cannot create an undo journal in " + printable(path) + ": " + errtext(errno) + STATE_DIR_ADVICE;
            return false;
        }
        return true;
    }
    out.path = path;
    out.fd = std::move(cur);
    return true;
}

}  // namespace pcemu
