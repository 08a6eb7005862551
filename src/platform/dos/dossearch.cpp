// The directory search.  It returns regular files only, never a name that
// begins with ".", in the byte order of the host names.  The directory
// searched stays held open with the names it returned (helddirs.h).  Two
// names that the program could not tell apart (they differ only in letter
// case) make the search fail rather than let one of them go unseen.
// Entries that match but are not returned are told with the reason.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/doscall.h"
#include "platform/dos/dosname.h"
#include "platform/dos/dosreset.h"
#include "platform/dos/drivetable.h"
#include "platform/dos/foldednames.h"
#include "platform/dos/helddirs.h"
#include "platform/dos/hostcause.h"
#include "platform/pc.h"

// What a find block has still to return.
struct FINDSTATE {
    int drive = 0;
    std::vector<std::string> pending;   // code page 437 names
    size_t next = 0;
};

namespace pcemu {
namespace {

struct Search {
    FINDBLOCK default_dta;
    void* dta = nullptr;
    std::vector<SkippedEntry> skipped;
    std::unordered_set<std::string> skipped_paths;   // each entry is told once
};

Search& search() {
    static Search s;
    return s;
}

int block_drive(const FINDBLOCK& b) { return b.state ? b.state->drive : drive_table().current; }

}  // namespace

void search_setup_reset() {
    search().skipped.clear();
    search().skipped_paths.clear();
}

void search_end() {
    search().default_dta = FINDBLOCK{};
    search().dta = &search().default_dta;
}

const std::vector<SkippedEntry>& skipped_entries() { return search().skipped; }

namespace {

// --------------------------------------------------- the steps of a search

// A search's pattern cut in two: the directory it names, and the wildcard,
// its last component.
struct Pattern {
    DosPath dir;
    std::string wild;
};

Pattern split_pattern(const DosPath& p) {
    const size_t cut = p.rest.find_last_of("\\/");
    Pattern pat{p, {}};
    if (cut == std::string::npos) {
        pat.wild = p.rest;
        pat.dir.rest.clear();
    } else {
        pat.wild = p.rest.substr(cut + 1);
        pat.dir.rest = p.rest.substr(0, cut + 1);
    }
    pat.dir.comps = split_path(pat.dir.rest, true);
    return pat;
}

// The host path of the directory a pattern names.  A directory named in a
// letter case that two host directories match fails the search: the files
// of the one not taken would go unseen.
Outcome resolve_searched(const DosPath& dir, std::string& host, int& error) {
    std::vector<std::string> comps;
    Twins twins;
    Outcome o = resolve(dir, comps, &twins);
    if (o.kind != Outcome::Ok) {
        // Not found only when a name is not there; a directory on the way
        // that could not be looked at is a search that failed.
        const bool missing = o.err == 0 || o.err == ENOENT || o.err == ENOTDIR;
        error = missing ? DOS_ENOPATH : DOS_EACCES;
        return o;
    }
    if (!twins.first.empty()) {
        note_host_failure(twins.dir, twins.first + " and " + twins.second + " differ only in letter case");
        return fail();
    }
    host = host_path(drive_table().drives[dir.drive].dir, comps);
    return ok();
}

// The searched directory, open: the descriptor held with the names it
// returns, a reader of its entries, and how it was reached.
struct OpenDir {
    std::string host;
    int drive = 0;
    UniqueFd held;
    DirPtr reader;
    struct stat st {};
    Way way;
};

// The directory is held open: the files returned are opened from it.  It
// is reached one name at a time, and how each was reached is kept, to know
// it again should a network share have to be mounted again under it.
Outcome open_searched(OpenDir& d, int& error) {
    const int raw = walk_way(d.host, d.way, nullptr);
    if (raw < 0) {
        if (errno == ENOENT || errno == ENOTDIR) error = DOS_ENOPATH;
        return host_errno(d.host, errno, d.drive, DOS_CE_READ_FAULT);
    }
    d.held = UniqueFd(raw);
    if (fstat(d.held.get(), &d.st) != 0) return host_errno(d.host, errno, d.drive, DOS_CE_READ_FAULT);
    const int rd = fcntl(d.held.get(), F_DUPFD_CLOEXEC, 0);
    if (rd < 0) return host_errno(d.host, errno, d.drive, DOS_CE_READ_FAULT);
    d.reader = DirPtr(fdopendir(rd));
    if (!d.reader) {
        const int e = errno;
        ::close(rd);
        return host_errno(d.host, e, d.drive, DOS_CE_READ_FAULT);
    }
    note_searched(d.host, d.st);
    return ok();
}

// An entry that matches the pattern but is not returned is told, once, with
// the reason.
void tell_skipped(const OpenDir& d, const char* name, std::string why) {
    auto& s = search();
    std::string path = child(d.host, name);
    if (s.skipped_paths.insert(path).second) s.skipped.push_back(SkippedEntry{path, std::move(why)});
}

// A repeated attempt tells its own skipped entries: those told since
// `count` are taken back.
void take_back_skipped(size_t count) {
    auto& s = search();
    while (s.skipped.size() > count) {
        s.skipped_paths.erase(s.skipped.back().host_path);
        s.skipped.pop_back();
    }
}

struct Found {
    std::string host, name;   // the host name, and its code page 437 form
};

// A name's first eight bytes (zeros past its end) as one number that
// orders as the bytes do.
uint64_t head_of(const std::string& name) {
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return head;
}

// The places of the names found in the order of their host names: the
// places are sorted, rather than the pairs of strings swapped about (or
// copied into a second list).  Most names differ in their first eight
// bytes, so those are compared as a number first, and the names
// themselves only where they are the same.
std::vector<uint32_t> by_host_name(const std::vector<Found>& found) {
    struct Key {
        uint64_t head;
        uint32_t place;
    };
    std::vector<Key> keys(found.size());
    for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = {head_of(found[i].host), i};
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.head != b.head) return a.head < b.head;
        return found[a.place].host < found[b.place].host;
    });
    std::vector<uint32_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].place;
    return order;
}

// Whether an entry is a regular file.  The directory entry tells the kind
// of file on most file systems; only where it does not is the file itself
// asked (open checks the file again whatever the search said).  An entry
// that is not, or cannot be asked, is told skipped; a device error ends
// the search.
Outcome regular_file(const OpenDir& d, const dirent& ent, bool& regular) {
    regular = false;
    if (ent.d_type != DT_UNKNOWN) {
        if (ent.d_type == DT_REG) regular = true;
        else tell_skipped(d, ent.d_name, kind_text_of_entry(ent.d_type));
        return ok();
    }
    struct stat st;
    if (fstatat(dirfd(d.reader.get()), ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        if (is_device_errno(e)) return host_errno(child(d.host, ent.d_name), e, d.drive, DOS_CE_READ_FAULT);
        tell_skipped(d, ent.d_name, errno_text(e));
    } else if (!S_ISREG(st.st_mode)) {
        tell_skipped(d, ent.d_name, kind_text(st.st_mode));
    } else {
        regular = true;
    }
    return ok();
}

// The regular files of the directory that match the wildcard, never a name
// that begins with "."; the other matches told skipped.
Outcome read_matches(const OpenDir& d, const std::string& wild, std::vector<Found>& found) {
    std::string wild_host;   // the pattern as host bytes, for names with no code page 437 form
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(d.reader.get());
        if (!ent) {
            if (errno != 0) return host_errno(d.host, errno, d.drive, DOS_CE_READ_FAULT);
            return ok();
        }
        if (ent->d_name[0] == '.') continue;
        std::string name, why;
        const bool visible = dos_name(ent->d_name, name, &why);
        // A name with no code page 437 form has no DOS spelling to match:
        // its host bytes are matched instead, to tell it skipped.
        if (!name.empty()) {
            if (!wild_match(wild, name)) continue;
        } else {
            if (wild_host.empty()) wild_host = cp437_to_utf8(wild);
            if (!wild_match(wild_host, ent->d_name)) continue;
        }
        if (!visible) {
            tell_skipped(d, ent->d_name, std::move(why));
            continue;
        }
        bool regular = false;
        if (Outcome o = regular_file(d, *ent, regular); o.kind != Outcome::Ok) return o;
        if (regular) found.push_back(Found{ent->d_name, std::move(name)});
    }
}

// Two names the program could not tell apart: whichever it kept, the other
// file would silently miss the update.  The host names are copied into `names`.
bool no_twins(const std::string& dir, const std::vector<Found>& found, const std::vector<uint32_t>& order,
              FoldedNames& names) {
    for (const uint32_t i : order) {
        const Found& f = found[i];
        if (const auto twin = names.insert(f.host)) {
            note_host_failure(dir, child(dir, std::string(*twin)) + " and " + child(dir, f.host) +
                                       " differ only in letter case");
            return false;
        }
    }
    return true;
}

// One attempt of a first search: the pattern split, the directory opened
// and read, the names checked and held with it, the first name returned.
// `error` is what a failure reports: no more files only when the directory
// was read to its end; path not found when it is not there; access denied
// when it could not be read, when it holds names the program could not tell
// apart (or the call was made to fail).
Outcome find_first(const std::string& text, const DosPath& p, FINDBLOCK& block, int& error) {
    const Pattern pat = split_pattern(p);
    OpenDir d;
    d.drive = p.drive;
    if (Outcome o = resolve_searched(pat.dir, d.host, error); o.kind != Outcome::Ok) return o;
    if (pat.wild.empty()) {
        error = DOS_ENMFILE;
        return fail();
    }
    if (Outcome o = open_searched(d, error); o.kind != Outcome::Ok) return o;
    std::vector<Found> found;
    if (Outcome o = read_matches(d, pat.wild, found); o.kind != Outcome::Ok) return o;
    if (found.empty()) {
        error = DOS_ENMFILE;
        return fail();
    }
    const std::vector<uint32_t> order = by_host_name(found);
    size_t bytes = 0;
    for (const auto& f : found) bytes += f.host.size();
    FoldedNames names(found.size(), bytes);
    if (!no_twins(d.host, found, order, names)) return fail();
    auto state = std::make_shared<FINDSTATE>();
    state->drive = p.drive;
    state->pending.reserve(found.size());
    for (const uint32_t i : order) state->pending.push_back(std::move(found[i].name));
    // The names are kept under the directory text the program puts in front
    // of them: the pattern up to its last separator, split as an open of a
    // returned name splits its path.
    std::string pattern_dir, pattern_name;
    split_last(text, pattern_dir, pattern_name);
    if (!hold_search(pattern_dir, std::move(d.held), d.host, d.st, std::move(names), std::move(d.way))) return fail();
    block.name = state->pending[0];
    state->next = 1;
    block.state = std::move(state);
    return ok();
}

}  // namespace
}  // namespace pcemu

// ------------------------------------------------------------ the search

using pcemu::DosCall;
using pcemu::Outcome;
using pcemu::search;

void* dos_getdta() {
    auto& s = search();
    if (!s.dta) s.dta = &s.default_dta;
    return s.dta;
}

void dos_setdta(void* area) { search().dta = area; }

int dos_findfirst(const char* pattern, int /*attrib: ordinary files only*/, FINDBLOCK* block) {
    if (!block) return DOS_ENMFILE;
    dos_setdta(block);
    const std::string text = pattern ? pattern : "";
    const pcemu::DosPath p = pcemu::parse_dos(pattern);
    const size_t skipped_before = search().skipped.size();
    int error = DOS_EACCES;
    const bool done = pcemu::run_call(DosCall::FindFirst, p.drive, [&]() -> Outcome {
        *block = FINDBLOCK{};
        error = DOS_EACCES;
        pcemu::take_back_skipped(skipped_before);
        return pcemu::find_first(text, p, *block, error);
    });
    return done ? 0 : error;
}

int dos_findnext(FINDBLOCK* block) {
    int error = DOS_EACCES;
    const bool done = pcemu::run_call(DosCall::FindNext, pcemu::block_drive(*block), [&]() -> Outcome {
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
