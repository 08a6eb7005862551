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
#include <cerrno>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/cp437.h"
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
        pcemu::note_searched(hp, dst);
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
        // front of them: the pattern up to its last separator, split as an
        // open of a returned name splits its path.
        std::string pattern_dir, pattern_name;
        pcemu::split_last(text, pattern_dir, pattern_name);
        if (!pcemu::hold_search(pattern_dir, std::move(held), hp, dst, std::move(names),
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
