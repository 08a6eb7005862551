// The directory search.  It returns regular files only, never a name that
// begins with ".", in the byte order of the host names.  It keeps the
// directory open: a file it returned is opened from there by its exact host
// name, never by taking its DOS path apart again.  Two names that the
// program could not tell apart (they differ only in letter case) make the
// search fail rather than let one of them go unseen.  Entries that match
// but are not returned are told with the reason.
#include "platform/dossearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cp437.h"
#include "platform/drivetable.h"
#include "platform/foldednames.h"
#include "platform/hostcause.h"
#include "platform/pc.h"

// What a find block has still to return.
struct FINDSTATE {
    int drive = 0;
    std::vector<std::string> pending;   // code page 437 names
    size_t next = 0;
};

namespace pcemu {

// How one step of a host path was reached from the root: a directory
// entered by its name, or a symbolic link read (and its target walked in
// its place).
struct WayStep {
    std::string name;
    bool link = false;
    std::string target;   // of a link
    bool operator==(const WayStep&) const = default;
};
using Way = std::vector<WayStep>;

// A directory the search read, with the names it returned.
struct SearchedDir {
    std::shared_ptr<UniqueFd> fd;
    std::string host;    // host path, as it was searched
    dev_t dev = 0;
    ino_t ino = 0;
    Way way;             // how the host path was walked when it was searched
    FoldedNames names;
};

namespace {

struct Search {
    FINDBLOCK default_dta;
    void* dta = nullptr;
    // The identity of every directory searched, by host path: a file found
    // there is opened only from that same directory, never from whatever
    // was put in its place afterwards.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> searched;
    // Every directory searched, and by the folded DOS text of the directory
    // the program builds the found paths on (completed as the program
    // completes them) the directories searched under that text.
    std::vector<std::unique_ptr<SearchedDir>> held;
    std::unordered_map<std::string, std::vector<SearchedDir*>> by_text;
    std::vector<SkippedEntry> skipped;
    std::unordered_set<std::string> skipped_paths;   // each entry is told once
};

Search& search() {
    static Search s;
    return s;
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

// Walk an absolute host path from the root one name at a time without
// following any link blindly: each directory is entered with O_NOFOLLOW,
// each link is read and its target walked in its place (at most 40 links),
// and every step is noted in `way`.  With `expect`, every step must be
// reached as it was then: a directory where there was a directory, the
// same link to the same target where there was a link.  The descriptor of
// the directory reached, or -1 with errno set (ENOTDIR or ELOOP when the
// path is reached another way, else the host's error).
int walk_way(const std::string& path, Way& way, const Way* expect) {
    way.clear();
    std::vector<std::string> todo = split_path(path, false);
    std::reverse(todo.begin(), todo.end());   // the next name at the back
    // The names on the way are only passed through (O_PATH: search
    // permission is all they need); the directory reached is opened for
    // reading at the end.
    auto root = [] {
        int fd;
        do fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd;
    };
    UniqueFd cur(root());
    if (cur.get() < 0) return -1;
    auto as_expected = [&] { return !expect || (way.size() <= expect->size() && way.back() == (*expect)[way.size() - 1]); };
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        int fd;
        do fd = ::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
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
    int fd;
    do fd = ::openat(cur.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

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
    Search& s = search();
    for (auto& h : s.held)
        if (h->dev == odev && h->ino == oino) {
            h->dev = st.st_dev;
            h->ino = st.st_ino;
        }
    for (auto& [path, id] : s.searched)
        if (id.first == odev && id.second == oino) id = {st.st_dev, st.st_ino};
    return ok();
}

// Keep a searched directory and the names it returned.  Another directory
// searched under the same text that holds a name the program would take for
// one of these makes the search fail: one of the two files would go unseen.
bool hold_search(const std::string& key, UniqueFd&& fd, const std::string& host, const struct stat& st,
                 FoldedNames&& names, Way&& way) {
    Search& s = search();
    auto& under = s.by_text[key];
    SearchedDir* same = nullptr;
    for (SearchedDir* r : under) {
        if (r->dev == st.st_dev && r->ino == st.st_ino) {
            same = r;
            continue;
        }
        for (const auto& name : names.all()) {
            const std::string* there = r->names.find(name);
            if (!there) continue;
            note_host_failure(host, child(r->host, *there) + " and " + child(host, name) +
                                        " differ only in letter case");
            return false;
        }
    }
    if (same) {
        same->host = host;
        same->names = std::move(names);
        same->way = std::move(way);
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

int block_drive(const FINDBLOCK& b) { return b.state ? b.state->drive : drive_table().current; }

}  // namespace

// ------------------------------------------------------------ held directories

Outcome check_held(SearchedDir& r, int drive) {
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0) return host_errno(r.host, errno, drive, DOS_CE_READ_FAULT);
    if (st.st_dev != r.dev || st.st_ino != r.ino) return reopen_stale(r, drive);
    return ok();
}

int held_fd(const SearchedDir& r) { return r.fd->get(); }
const std::string& held_host(const SearchedDir& r) { return r.host; }

std::optional<Outcome> find_returned(const char* path, int drive, FileDir& dir, std::string& name) {
    Search& s = search();
    if (s.by_text.empty()) return std::nullopt;
    std::string dtext, ntext;
    split_last(complete_path(path ? path : ""), dtext, ntext);
    auto it = s.by_text.find(ascii_folded(dtext));
    if (it == s.by_text.end()) return std::nullopt;
    const std::string wanted = cp437_to_utf8(ntext);
    for (SearchedDir* r : it->second) {
        const std::string* n = r->names.find(wanted);
        if (!n) continue;
        if (Outcome o = check_held(*r, drive); o.kind != Outcome::Ok) return o;
        dir.fd = r->fd->get();
        dir.host = r->host;
        dir.searched = r;
        name = *n;
        return ok();
    }
    return std::nullopt;
}

bool replaced_since_searched(const std::string& host, const struct stat& st) {
    const auto& searched = search().searched;
    auto it = searched.find(host);
    return it != searched.end() && (it->second.first != st.st_dev || it->second.second != st.st_ino);
}

void search_setup_reset() {
    Search& s = search();
    s.skipped.clear();
    s.skipped_paths.clear();
    s.held.clear();
    s.by_text.clear();
}

void search_end() {
    Search& s = search();
    s.searched.clear();
    s.by_text.clear();
    s.held.clear();
    s.default_dta = FINDBLOCK{};
    s.dta = &s.default_dta;
}

const std::vector<SkippedEntry>& skipped_entries() { return search().skipped; }

}  // namespace pcemu

using pcemu::DosCall;
using pcemu::Outcome;

// ------------------------------------------------------------ the search

void* dos_getdta() {
    auto& s = pcemu::search();
    if (!s.dta) s.dta = &s.default_dta;
    return s.dta;
}

void dos_setdta(void* area) { pcemu::search().dta = area; }

int dos_findfirst(const char* pattern, int /*attrib: ordinary files only*/, FINDBLOCK* block) {
    if (!block) return DOS_ENMFILE;
    dos_setdta(block);
    const std::string text = pattern ? pattern : "";
    pcemu::DosPath p = pcemu::parse_dos(pattern);
    auto& s = pcemu::search();
    const size_t skipped_before = s.skipped.size();
    // What a failed search reports: no more files only when the directory
    // was read to its end; path not found when it is not there; access
    // denied when it could not be read, when it holds names the program
    // could not tell apart (or the call was made to fail).
    int error = DOS_EACCES;
    bool done = pcemu::run_call(DosCall::FindFirst, p.drive, [&]() -> Outcome {
        *block = FINDBLOCK{};
        error = DOS_EACCES;
        // A repeated attempt tells its own skipped entries.
        while (s.skipped.size() > skipped_before) {
            s.skipped_paths.erase(s.skipped.back().host_path);
            s.skipped.pop_back();
        }
        // The last component is the wildcard; the rest names the directory.
        size_t cut = p.rest.find_last_of("\\/");
        pcemu::DosPath dir = p;
        std::string wild;
        if (cut == std::string::npos) {
            wild = p.rest;
            dir.rest.clear();
        } else {
            wild = p.rest.substr(cut + 1);
            dir.rest = p.rest.substr(0, cut + 1);
        }
        dir.comps = pcemu::split_path(dir.rest, true);
        std::vector<std::string> host;
        pcemu::Twins twins;
        Outcome o = pcemu::resolve(dir, host, &twins);
        if (o.kind != Outcome::Ok) {
            // Not found only when a name is not there; a directory on the
            // way that could not be looked at is a search that failed.
            bool missing = o.err == 0 || o.err == ENOENT || o.err == ENOTDIR;
            error = missing ? DOS_ENOPATH : DOS_EACCES;
            return o;
        }
        // A directory named in a letter case that two host directories
        // match: the files of the one not taken would go unseen.
        if (!twins.first.empty()) {
            pcemu::note_host_failure(twins.dir, twins.first + " and " + twins.second + " differ only in letter case");
            return pcemu::fail();
        }
        if (wild.empty()) {
            error = DOS_ENMFILE;
            return pcemu::fail();
        }
        std::string hp = pcemu::host_path(pcemu::drive_table().drives[p.drive].dir, host);
        // The directory is held open: the files returned are opened from it.
        // It is reached one name at a time, and how each was reached is
        // kept, to know it again should a network share have to be mounted
        // again under it.
        pcemu::Way way;
        int raw = pcemu::walk_way(hp, way, nullptr);
        if (raw < 0) {
            if (errno == ENOENT || errno == ENOTDIR) error = DOS_ENOPATH;
            return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
        }
        pcemu::UniqueFd held(raw);
        struct stat dst;
        if (fstat(held.get(), &dst) != 0) return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
        int rd = fcntl(held.get(), F_DUPFD_CLOEXEC, 0);
        if (rd < 0) return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
        pcemu::DirPtr dp(fdopendir(rd));
        if (!dp) {
            int e = errno;
            ::close(rd);
            return pcemu::host_errno(hp, e, p.drive, DOS_CE_READ_FAULT);
        }
        int dfd = dirfd(dp.get());
        s.searched[hp] = {dst.st_dev, dst.st_ino};
        // An entry that matches the pattern but is not returned is told,
        // once, with the reason.
        auto skip = [&](const char* name, std::string why) {
            std::string path = pcemu::child(hp, name);
            if (s.skipped_paths.insert(path).second) s.skipped.push_back(pcemu::SkippedEntry{path, std::move(why)});
        };
        struct Found {
            std::string host, name;
        };
        std::vector<Found> found;
        std::string wild_host;   // the pattern as host bytes, for names with no code page 437 form
        for (;;) {
            errno = 0;
            dirent* ent = readdir(dp.get());
            if (!ent) {
                if (errno != 0) return pcemu::host_errno(hp, errno, p.drive, DOS_CE_READ_FAULT);
                break;
            }
            if (ent->d_name[0] == '.') continue;
            std::string name, why;
            const bool visible = pcemu::dos_name(ent->d_name, name, &why);
            // A name with no code page 437 form has no DOS spelling to match:
            // its host bytes are matched instead, to tell it skipped.
            if (!name.empty()) {
                if (!pcemu::wild_match(wild, name)) continue;
            } else {
                if (wild_host.empty()) wild_host = pcemu::cp437_to_utf8(wild);
                if (!pcemu::wild_match(wild_host, ent->d_name)) continue;
            }
            if (!visible) {
                skip(ent->d_name, std::move(why));
                continue;
            }
            // The directory entry tells the kind of file on most file
            // systems; only where it does not is the file itself asked.
            // (Open checks the file again whatever the search said.)
            if (ent->d_type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    int e = errno;
                    if (pcemu::is_device_errno(e))
                        return pcemu::host_errno(pcemu::child(hp, ent->d_name), e, p.drive, DOS_CE_READ_FAULT);
                    skip(ent->d_name, pcemu::errno_text(e));
                    continue;
                }
                if (!S_ISREG(st.st_mode)) {
                    skip(ent->d_name, pcemu::kind_text(st.st_mode));
                    continue;
                }
            } else if (ent->d_type != DT_REG) {
                skip(ent->d_name, pcemu::kind_text_of_entry(ent->d_type));
                continue;
            }
            found.push_back(Found{ent->d_name, std::move(name)});
        }
        if (found.empty()) {
            error = DOS_ENMFILE;
            return pcemu::fail();
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.host < b.host; });
        auto state = std::make_shared<FINDSTATE>();
        state->drive = p.drive;
        state->pending.reserve(found.size());
        for (const auto& f : found) state->pending.push_back(f.name);
        // Two names the program could not tell apart: whichever it kept,
        // the other file would silently miss the update.
        pcemu::FoldedNames names(found.size());
        for (auto& f : found) {
            if (const std::string* twin = names.insert(std::move(f.host))) {
                pcemu::note_host_failure(hp, pcemu::child(hp, *twin) + " and " + pcemu::child(hp, f.host) +
                                                 " differ only in letter case");
                return pcemu::fail();
            }
        }
        // The names are kept under the directory text the program puts in
        // front of them: the pattern up to its last separator.
        size_t tcut = text.find_last_of("\\/");
        std::string pattern_dir = tcut != std::string::npos ? text.substr(0, tcut + 1)
                                  : text.size() >= 2 && pcemu::is_ascii_letter(text[0]) && text[1] == ':'
                                      ? text.substr(0, 2)
                                      : std::string();
        if (!pcemu::hold_search(pcemu::found_dir_key(pattern_dir), std::move(held), hp, dst, std::move(names),
                                std::move(way)))
            return pcemu::fail();
        block->name = state->pending[0];
        state->next = 1;
        block->state = std::move(state);
        return pcemu::ok();
    });
    return done ? 0 : error;
}

int dos_findnext(FINDBLOCK* block) {
    int error = DOS_EACCES;
    bool done = pcemu::run_call(DosCall::FindNext, pcemu::block_drive(*block), [&]() -> Outcome {
        error = DOS_EACCES;
        FINDSTATE* s = block->state.get();
        if (!s || s->next >= s->pending.size()) {
            error = DOS_ENMFILE;
            return pcemu::fail();
        }
        block->name = s->pending[s->next++];
        return pcemu::ok();
    });
    return done ? 0 : error;
}
