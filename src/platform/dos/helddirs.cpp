// The directories the search holds open (helddirs.h).
#include "platform/dos/helddirs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/cp437.h"
#include "platform/dos/dosreset.h"
#include "platform/dos/drivetable.h"
#include "platform/dos/hostcause.h"

namespace pcemu {

// A directory the search read, with the names it returned.
struct SearchedDir {
    std::shared_ptr<UniqueFd> fd;
    std::string host;    // host path, as it was searched
    dev_t dev = 0;
    ino_t ino = 0;
    Way way;             // how the host path was walked when it was searched
    FoldedNames names;
    // The names opened since the directory at the host path was last made
    // sure to be this one (check_held): the path is looked at again when a
    // name is opened a second time, that is once each time the program
    // goes over its files, and at the first open after the search.
    bool checked = false;
    std::vector<bool> opened;
    // The names opened at least once in this run: a name's first open has
    // no descriptor kept from an earlier one to match.
    std::vector<bool> ever_opened;
    // The name after the one opened last: the program opens its files in
    // the order the search returned them, so that is mostly the next one
    // asked for, found without the index.
    size_t next = 0;
    size_t find(std::string_view wanted) {
        const size_t i = next < names.size() && ascii_iequal(names.name(next), wanted) ? next : names.find_index(wanted);
        if (i != FoldedNames::NONE) next = i + 1;
        return i;
    }
    // Whether names[i] is opened for the first time in this run.
    bool first_open(size_t i) {
        if (ever_opened.size() != names.size()) ever_opened.assign(names.size(), false);
        const bool first = !ever_opened[i];
        ever_opened[i] = true;
        return first;
    }
    // Whether the open of names[i] is to look at the host path first.
    bool check_due(size_t i) {
        if (opened.size() != names.size()) opened.assign(names.size(), false);
        const bool due = !checked || opened[i];
        if (due) std::fill(opened.begin(), opened.end(), false);
        opened[i] = true;
        return due;
    }
};

namespace {

struct Held {
    // The identity of every directory searched, by host path: a file found
    // there is opened only from that same directory, never from whatever
    // was put in its place afterwards.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> searched;
    // Every directory searched, and by the folded DOS text of the directory
    // the program builds the found paths on (completed as the program
    // completes them) the directories searched under that text.
    std::vector<std::unique_ptr<SearchedDir>> held;
    std::unordered_map<std::string, std::vector<SearchedDir*>> by_text;
    // The directory text of the last path looked up, as completed, and the
    // directories under it: the files of one directory come one after the
    // other, so its text is folded and looked up once, not for every file.
    // (Elements of an unordered_map stay where they are as it grows.)
    std::string last_text;
    const std::vector<SearchedDir*>* last_under = nullptr;
    void forget_last() {
        last_text.clear();
        last_under = nullptr;
    }
};

Held& held_dirs() {
    static Held h;
    return h;
}

// A path completed as the program completes a found path before it keeps
// it: a leading backslash gets the start-up drive in front, a path without
// a drive gets the start-up directory in front, X:REL stays as it is.
std::string complete_path(const std::string& p) {
    if (!p.empty() && p[0] == '\\') return std::string(1, static_cast<char>('A' + drive_table().current)) + ":" + p;
    if (p.size() >= 2 && p[1] == ':') return p;
    std::string cwd;
    if (!current_text(cwd)) return p;   // the program cannot have completed it
    return cwd.back() == '\\' ? cwd + p : cwd + "\\" + p;
}

// The folded directory text under which the names a search returns are
// opened: the program puts each found name after the pattern's directory
// text and completes the result.  A found name holds no separator and no
// colon, so any name gives the same directory text.
std::string found_dir_key(const std::string& pattern_dir) {
    std::string dir, name;
    split_last(complete_path(pattern_dir + "N"), dir, name);
    return ascii_folded(dir);
}

}  // namespace

int walk_way(const std::string& path, Way& way, const Way* expect) {
    way.clear();
    std::vector<std::string> todo = split_path(path, false);
    std::reverse(todo.begin(), todo.end());   // the next name at the back
    // The names on the way are only passed through (O_PATH: search
    // permission is all they need); the directory reached is opened for
    // reading at the end.
    auto root = [] { return open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC); };
    UniqueFd cur(root());
    if (cur.get() < 0) return -1;
    auto as_expected = [&] { return !expect || (way.size() <= expect->size() && way.back() == (*expect)[way.size() - 1]); };
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        int fd = open_at(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            UniqueFd next(fd);
            way.push_back(WayStep{name, false, {}});
            if (!as_expected()) {
                errno = ENOTDIR;
                return -1;
            }
            cur = std::move(next);
            continue;
        }
        int e = errno;
        if (e != ELOOP && e != ENOTDIR) return -1;
        char buf[PATH_MAX];
        ssize_t n = readlinkat(cur.get(), name.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
            errno = ENOTDIR;   // not a directory and not a link
            return -1;
        }
        if (++links > 40) {
            errno = ELOOP;
            return -1;
        }
        std::string target(buf, static_cast<size_t>(n));
        way.push_back(WayStep{name, true, target});
        if (!as_expected()) {
            errno = ELOOP;
            return -1;
        }
        auto parts = split_path(target, false);
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
        if (!target.empty() && target[0] == '/') {
            cur = UniqueFd(root());
            if (cur.get() < 0) return -1;
        }
    }
    if (expect && way.size() != expect->size()) {
        errno = ENOTDIR;
        return -1;
    }
    int fd = open_at(cur.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

namespace {

// A searched directory whose path now leads to another directory: when
// the held descriptor died with its file system's connection (a network
// share that went away and was mounted again), the directory is opened
// again by its host path, but only when the path is reached exactly the
// way it was when it was searched, so that a directory another user swapped
// for a link is still refused.  Anything else is a replaced directory.
Outcome reopen_stale(SearchedDir& r, int drive) {
    if (!is_device_errno(dead_errno(r.fd->get())) || r.way.empty()) {
        note_host_failure(r.host, "the directory was replaced since it was searched");
        return fail();
    }
    struct stat st;
    Way way;
    int raw = walk_way(r.host, way, &r.way);
    if (raw < 0) {
        int e = errno;
        if (is_device_errno(e)) return host_errno(r.host, e, drive, DOS_CE_READ_FAULT);
        note_host_failure(r.host, "after the share came back, its path is not reached the way it was when searched: " +
                                      errno_text(e));
        return fail();
    }
    UniqueFd fresh(raw);
    if (fstat(fresh.get(), &st) != 0) return host_errno(r.host, errno, drive, DOS_CE_READ_FAULT);
    const dev_t odev = r.dev;
    const ino_t oino = r.ino;
    *r.fd = std::move(fresh);   // every record sharing the descriptor takes the new one
    Held& s = held_dirs();
    for (auto& h : s.held)
        if (h->dev == odev && h->ino == oino) {
            h->dev = st.st_dev;
            h->ino = st.st_ino;
        }
    for (auto& [path, id] : s.searched)
        if (id.first == odev && id.second == oino) id = {st.st_dev, st.st_ino};
    return ok();
}

}  // namespace

void note_searched(const std::string& host, const struct stat& st) {
    held_dirs().searched[host] = {st.st_dev, st.st_ino};
}

bool hold_search(const std::string& pattern_dir, UniqueFd&& fd, const std::string& host, const struct stat& st,
                 FoldedNames&& names, Way&& way) {
    Held& s = held_dirs();
    auto& under = s.by_text[found_dir_key(pattern_dir)];
    SearchedDir* same = nullptr;
    for (SearchedDir* r : under) {
        if (r->dev == st.st_dev && r->ino == st.st_ino) {
            same = r;
            continue;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string_view name = names.name(i);
            const auto there = r->names.find(name);
            if (!there) continue;
            note_host_failure(host, child(r->host, std::string(*there)) + " and " + child(host, std::string(name)) +
                                        " differ only in letter case");
            return false;
        }
    }
    if (same) {
        same->host = host;
        same->names = std::move(names);
        same->way = std::move(way);
        same->checked = false;
        same->opened.clear();
        return true;
    }
    auto r = std::make_unique<SearchedDir>();
    for (const auto& h : s.held)
        if (h->dev == st.st_dev && h->ino == st.st_ino) r->fd = h->fd;
    if (!r->fd) r->fd = std::make_shared<UniqueFd>(std::move(fd));
    r->host = host;
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    r->names = std::move(names);
    r->way = std::move(way);
    under.push_back(r.get());
    s.held.push_back(std::move(r));
    return true;
}

Outcome check_held(SearchedDir& r, int drive) {
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return host_errno(r.host, errno, drive, DOS_CE_READ_FAULT);
    if (st.st_dev != r.dev || st.st_ino != r.ino) return reopen_stale(r, drive);
    r.checked = true;
    return ok();
}

int held_fd(const SearchedDir& r) { return r.fd->get(); }
const std::string& held_host(const SearchedDir& r) { return r.host; }

namespace {

// The directories searched under the directory text of a completed path
// (up to its last separator, or "X:"), or nothing.
const std::vector<SearchedDir*>* searched_under(Held& s, std::string_view dtext) {
    if (s.last_under && dtext == s.last_text) return s.last_under;
    auto it = s.by_text.find(ascii_folded(std::string(dtext)));
    if (it == s.by_text.end()) return nullptr;
    s.last_text.assign(dtext);
    s.last_under = &it->second;
    return s.last_under;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<Outcome> find_returned(const char* path, int drive, FileDir& dir, std::string& name) {
    Held& s = held_dirs();
    if (s.by_text.empty()) return std::nullopt;
    const std::string_view text = path ? path : "";
    // A path with its drive is complete already, as the program keeps a found path.
    const bool complete = text.size() >= 2 && text[1] == ':' && text[0] != '\\';
    const std::string completed = complete ? std::string() : complete_path(std::string(text));
    const auto [dtext, ntext] = split_last_view(complete ? text : std::string_view(completed));
    const std::vector<SearchedDir*>* under = searched_under(s, dtext);
    if (!under) return std::nullopt;
    // A name in plain ASCII is spelled the same in code page 437 and UTF-8.
    const std::string wanted = is_ascii(ntext) ? std::string(ntext) : cp437_to_utf8(std::string(ntext));
    for (SearchedDir* r : *under) {
        const size_t at = r->find(wanted);
        if (at == FoldedNames::NONE) continue;
        if (r->check_due(at)) {
            if (Outcome o = check_held(*r, drive); o.kind != Outcome::Ok) {
                r->checked = false;   // looked at again by the next open
                return o;
            }
        }
        dir.fd = r->fd->get();
        dir.host = &r->host;
        dir.searched = r;
        dir.first_open = r->first_open(at);
        name = r->names.name(at);
        return ok();
    }
    return std::nullopt;
}

bool replaced_since_searched(const std::string& host, const struct stat& st) {
    const auto& searched = held_dirs().searched;
    auto it = searched.find(host);
    return it != searched.end() && (it->second.first != st.st_dev || it->second.second != st.st_ino);
}

void held_setup_reset() {
    Held& s = held_dirs();
    s.forget_last();
    s.held.clear();
    s.by_text.clear();
}

void held_end() {
    Held& s = held_dirs();
    s.forget_last();
    s.searched.clear();
    s.by_text.clear();
    s.held.clear();
}

}  // namespace pcemu
