/*
 * Prepares a directory from which the user nobody can run the program, and builds the command that
 * does so. The constructor stops at the first obstacle and records it in why_not_, so argv is
 * meant for use only while that is empty.
 */
#include "support/otheruser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fixtures {
namespace {

const char* const SETPRIV = "/usr/bin/setpriv";

// The first directory from path up to / that others may not search, or "".
std::string closed_ancestor(std::filesystem::path path) {
    for (; !path.empty(); path = path.parent_path()) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return path.string();
        // The parent of "/" is "/" itself, so without this break the loop would not end.
        if (path == path.root_path()) break;
    }
    return "";
}

}  // namespace

ForNobody::ForNobody() {
    if (access(SETPRIV, X_OK) != 0) {
        why_not_ = std::string("no ") + SETPRIV + " to run the program as another user";
        return;
    }
    // mkdtemp creates the directory with mode 0700; open it before closed_ancestor, which tests
    // this directory too.
    chmod(dir_.path().c_str(), 0755);
    std::string closed = closed_ancestor(dir_.path());
    if (!closed.empty()) {
        why_not_ = "user nobody cannot reach " + dir_.path() + " (" + closed + " is closed to others); set TMPDIR";
        return;
    }
    namespace fs = std::filesystem;
    binary_ = dir_ / "tarnsetr";
    suppressions_ = dir_ / "lsan.supp";
    std::error_code ec;
    fs::copy_file(TARNSETR_BINARY, binary_, ec);
    if (!ec) fs::copy_file(TARNSETR_SOURCE_DIR "/tests/lsan.supp", suppressions_, ec);
    if (ec) {
        why_not_ = "cannot copy the program for user nobody: " + ec.message();
        return;
    }
    // copy_file carries over the source's permissions, which may shut others out.
    chmod(binary_.c_str(), 0755);
    chmod(suppressions_.c_str(), 0644);
}

std::vector<std::string> ForNobody::argv(const std::vector<std::string>& env) const {
    const std::string id = std::to_string(NOBODY);
    std::vector<std::string> out{SETPRIV, "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/env",
                                 "LSAN_OPTIONS=suppressions=" + suppressions_ + ":print_suppressions=0"};
    // These follow LSAN_OPTIONS, so a caller's own value for it wins.
    out.insert(out.end(), env.begin(), env.end());
    out.push_back(binary_);
    return out;
}

}  // namespace fixtures
