#include "platform/run/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dos/doscall.h"
#include "platform/run/fdwrite.h"
#include "platform/run/filelocks.h"
#include "platform/run/flush.h"
#include "platform/dos/hostpath.h"
#include "platform/dos/hostfs.h"
#include "platform/run/journal.h"
#include "platform/run/journals.h"
#include "platform/run/journaltext.h"
#include "platform/run/ledger.h"
#include "platform/run/printable.h"
#include "platform/run/settingtext.h"
#include "platform/run/report.h"

namespace pcemu {

using namespace journaltext;
using FileKey = std::pair<dev_t, ino_t>;

namespace {

struct Shape {
    off_t size = 0;
    uint64_t hash = 0;
};

// What made it that file when it was saved: its ident line.
struct Ident {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    Shape shape;
    std::string real;   // its path with no symbolic link in it
};

struct UndoRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    std::optional<Ident> ident;   // from its ident line, where the journal has one
    std::string path;
    size_t offset = 0;
    Bytes old, now;          // the bytes before the run, and what it wrote
    bool unchanged = false;  // the run found them already in place
    bool from_write = false; // from a write line: what a write really did
};

struct ParsedJournal {
    std::vector<UndoRecord> files;   // in the order first named
    bool complete = false;
};

// One journal line read field after field: blanks are passed over before
// each field, a word runs to the next blank, a number is a whole word of
// decimal digits; a field that is missing or no such number fails the
// line, and every field after it.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}
    Fields& operator>>(std::string& out) {
        std::string_view w;
        if (take(w)) out.assign(w);
        return *this;
    }
    template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
    Fields& operator>>(T& out) {
        std::string_view w;
        if (take(w)) {
            const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
            if (r.ec != std::errc() || r.ptr != w.data() + w.size()) ok_ = false;
        }
        return *this;
    }
    explicit operator bool() const { return ok_; }
    // What follows the last field read, the blank before the next included.
    std::string rest() const { return std::string(rest_); }

private:
    static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    bool take(std::string_view& w) {
        if (!ok_) return false;
        size_t from = 0;
        while (from < rest_.size() && blank(rest_[from])) ++from;
        size_t to = from;
        while (to < rest_.size() && !blank(rest_[to])) ++to;
        if (from == to) {
            ok_ = false;
            return false;
        }
        w = rest_.substr(from, to - from);
        rest_.remove_prefix(to);
        return true;
    }
    std::string_view rest_;
    bool ok_ = true;
};

// "ident DEV INO UID GID MODE SIZE HASH REALPATH" after its kind.
bool parse_ident(Fields& ls, std::map<FileKey, Ident>& idents) {
    unsigned long long dev = 0, ino = 0, uid = 0, gid = 0;
    long long size = -1;
    std::string mode, h, rest;
    if (!(ls >> dev >> ino >> uid >> gid >> mode >> size >> h) || size < 0 || h.size() != 16) return false;
    if (mode.empty() || mode.find_first_not_of("01234567") != std::string::npos || mode.size() > 7) return false;
    auto b = unhex(h);
    rest = ls.rest();
    if (!b || rest.size() < 3 || rest[0] != ' ' || rest[1] != '/') return false;
    auto real = unescape_path(rest.substr(1));
    if (!real) return false;
    Ident id;
    id.uid = static_cast<uid_t>(uid);
    id.gid = static_cast<gid_t>(gid);
    id.mode = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
    id.shape.size = static_cast<off_t>(size);
    for (uint8_t byte : *b) id.shape.hash = (id.shape.hash << 8) | byte;
    id.real = *real;
    idents[{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}] = id;
    return true;
}

// What the parse of a journal carries from line to line.
struct JournalParse {
    ParsedJournal& out;
    std::map<FileKey, size_t> index{};   // a file's place in out.files
    std::map<FileKey, Ident> idents{};
    size_t set_at = 0;   // the settings the run stores, and where (its "new" line)
    Bytes set{};
};

// "new AT HEX": the settings the run stores, and where.
bool parse_new(Fields& ls, JournalParse& jp) {
    std::string h;
    if (!(ls >> jp.set_at >> h)) return false;
    auto b = unhex(h);
    if (!b) return false;
    jp.set = *b;
    return true;
}

// A file's line up to its path.  "file DEV INO OLDHEX": the run would
// store the settings over these bytes.
bool parse_file(Fields& ls, const JournalParse& jp, UndoRecord& r, unsigned long long& dev,
                unsigned long long& ino) {
    std::string oldhex;
    if (!(ls >> dev >> ino >> oldhex)) return false;
    auto o = unhex(oldhex);
    if (!o || o->size() != jp.set.size()) return false;
    r.offset = jp.set_at;
    r.old = *o;
    r.now = jp.set;
    return true;
}

// "same DEV INO": the file held the settings already.
bool parse_same(Fields& ls, const JournalParse& jp, UndoRecord& r, unsigned long long& dev,
                unsigned long long& ino) {
    if (!(ls >> dev >> ino)) return false;
    r.offset = jp.set_at;
    r.old = r.now = jp.set;
    r.unchanged = true;
    return true;
}

// "write DEV INO AT OLDHEX NEWHEX": what one write really found and made.
bool parse_write(Fields& ls, const JournalParse&, UndoRecord& r, unsigned long long& dev,
                 unsigned long long& ino) {
    std::string oldhex, newhex;
    if (!(ls >> dev >> ino >> r.offset >> oldhex >> newhex)) return false;
    auto o = unhex(oldhex), w = unhex(newhex);
    if (!o || !w || o->size() != w->size()) return false;
    r.old = *o;
    r.now = *w;
    r.from_write = true;
    return true;
}

// A file's record kept in the order its file was first named.  A later
// line for a file: a write line says what one write really found and
// made, so it replaces the record's prediction; after an earlier write
// line of the same span, the bytes before the run stay those of the first
// and the last write's are kept.
void keep_record(JournalParse& jp, UndoRecord&& r) {
    if (auto s = jp.idents.find({r.dev, r.ino}); s != jp.idents.end()) r.ident = s->second;
    auto it = jp.index.find({r.dev, r.ino});
    if (it == jp.index.end()) {
        jp.index[{r.dev, r.ino}] = jp.out.files.size();
        jp.out.files.push_back(std::move(r));
        return;
    }
    UndoRecord& first = jp.out.files[it->second];
    if (first.from_write && r.from_write && first.offset == r.offset && first.old.size() == r.old.size()) {
        first.now = r.now;
        first.unchanged = first.old == first.now;
    } else {
        first = std::move(r);
    }
}

using FileLineParser = bool (*)(Fields&, const JournalParse&, UndoRecord&, unsigned long long&,
                                unsigned long long&);

// A line naming a file: its kind's fields, then " PATH" to the line's end.
bool parse_file_line(FileLineParser parse, Fields& ls, JournalParse& jp) {
    UndoRecord r;
    unsigned long long dev = 0, ino = 0;
    if (!parse(ls, jp, r, dev, ino)) return false;
    const std::string rest = ls.rest();
    if (rest.size() < 2 || rest[0] != ' ') return false;
    auto p = unescape_path(rest.substr(1));
    if (!p) return false;
    r.path = *p;
    r.dev = static_cast<dev_t>(dev);
    r.ino = static_cast<ino_t>(ino);
    keep_record(jp, std::move(r));
    return true;
}

// One line of a journal after its first; false when it is not a journal line.
bool parse_line(std::string_view line, JournalParse& jp) {
    static const std::map<std::string, FileLineParser> file_lines = {
        {"file", parse_file}, {"same", parse_same}, {"write", parse_write}};
    Fields ls(line);
    std::string kind;
    ls >> kind;
    // "shape" is an older journal's: its files are not undone (no ident).
    if (kind == "begun" || kind == "ended" || kind == "undo" || kind == "shape") return true;
    if (kind == "complete") {
        jp.out.complete = true;
        return true;
    }
    if (kind == "ident") return parse_ident(ls, jp.idents);
    if (kind == "new") return parse_new(ls, jp);
    auto it = file_lines.find(kind);
    return it != file_lines.end() && parse_file_line(it->second, ls, jp);
}

bool parse_journal_text(const std::string& text, const std::string& path, ParsedJournal& out, std::string& error) {
    // The text line by line; `whole` says the line's newline was written.
    size_t at = 0;
    auto next_line = [&](std::string_view& line, bool& whole) {
        if (at >= text.size()) return false;
        const size_t nl = text.find('\n', at);
        whole = nl != std::string::npos;
        const size_t end = whole ? nl : text.size();
        line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    bool whole = false;
    if (!next_line(line, whole) || line != MAGIC) {
        error = printable(path) + " is not an undo journal of tarnsetr";
        return false;
    }
    JournalParse jp{out};
    for (int lineno = 2; next_line(line, whole); ++lineno) {
        if (!whole) break;   // cut short by a crash
        if (!parse_line(line, jp)) {
            error = printable(path) + ", line " + std::to_string(lineno) + ": not a journal line";
            return false;
        }
    }
    return true;
}

bool parse_journal(const std::string& path, ParsedJournal& out, std::string& error) {
    std::string text;
    return read_journal_text(AT_FDCWD, path, path, text, error) && parse_journal_text(text, path, out, error);
}

// What a header holds, in words, for a skipped file.
std::string settings_text(const uint8_t* hdr) {
    const char* dir = reinterpret_cast<const char*>(hdr + som::DIR_AT);
    return setting_words(som::type_code_of(hdr), std::string(dir, strnlen(dir, som::DIR_SIZE)));
}

// What this undo tells besides its text lines: with --json the lines on
// standard output give way to one document, which needs the first
// failure's words and the files skipped.
struct UndoOutput {
    bool json = false;
    int write_error = 0;   // the first write of the text report that failed
    std::string first_error;
    std::vector<SkippedEntry> skipped;
};

UndoOutput& output() {
    static UndoOutput o;
    return o;
}

void out_line(const std::string& s) {
    if (output().json) return;
    const int e = write_all(STDOUT_FILENO, s + "\n");
    if (e && !output().write_error) output().write_error = e;
}
void err_line(const std::string& s) {
    if (output().first_error.empty()) output().first_error = s;
    std::fflush(stdout);
    std::fputs(("tarnsetr: " + s + "\n").c_str(), stderr);
}

// A file of the journal left as it is, and why.
void skip_file(const std::string& path, const std::string& why) {
    err_line("skipped " + printable(path) + ": " + why);
    output().skipped.push_back(SkippedEntry{path, why});
}

const int OPEN_FLAGS = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The mode bits an undo holds to the record: who may read and write the
// file, and the set-id and sticky bits.  Not the execute bits: an SMB server
// shows the DOS archive, system and hidden attributes through them, and sets
// the archive bit itself when a file is written.
constexpr mode_t COMPARED_MODE = 07666;

std::string mode_text(mode_t m) {
    char b[16];
    std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
    return b;
}

// Why the file reached at a record's real path is not to be written: it is
// not the file that run wrote (on a share mounted again, where the numbers
// change, the same length and header outside the settings), its owner,
// group or mode are not those it had, or it is not a file a save would
// write.  Empty when it may be written.
std::string refusal(const UndoRecord& r, int fd, const struct stat& st, const uint8_t* hdr, bool whole) {
    const Ident& id = *r.ident;
    const bool same = (st.st_dev == r.dev && st.st_ino == r.ino) ||
                      (whole && st.st_size == id.shape.size && shape_hash(hdr) == id.shape.hash &&
                       numbers_change_on_mount(fd));
    if (!S_ISREG(st.st_mode) || !same) return "it is no longer the file that run wrote (another file has its name)";
    auto was = [](const std::string& what, unsigned long now, unsigned long then) {
        return "its " + what + " is now " + std::to_string(now) + ", not " + std::to_string(then) +
               " as when it was saved";
    };
    if (st.st_uid != id.uid) return was("owner", st.st_uid, id.uid);
    if (st.st_gid != id.gid) return was("group", st.st_gid, id.gid);
    if ((st.st_mode & COMPARED_MODE) != (id.mode & COMPARED_MODE))
        return "its mode is now " + mode_text(st.st_mode) + ", not " + mode_text(id.mode) + " as when it was saved";
    if (st.st_nlink != 1) return "it now has more than one name (a hard link)";
    if (!(st.st_mode & S_IWUSR)) return "it is read-only (its owner has no write permission)";
    // Both names: the path the journal shows and the real path written.
    auto som_name = [](const std::string& p) { return p.size() >= 4 && strcasecmp(p.c_str() + p.size() - 4, ".som") == 0; };
    if (!som_name(r.path) || !som_name(id.real)) return "it is not a SOM file";
    if (!whole || r.offset + r.old.size() > HEADER_SIZE) return "its header cannot be read in full";
    return "";
}

// A file to put back: its record, its descriptor and what it is now.
struct Target {
    const UndoRecord* rec;
    FileRecord* seen;   // its line in the report
    UniqueFd fd;
    Bytes cur;          // its bytes over the span as they are now
    FileRecord as_now;  // for the undo's own journal
};

struct Counts {
    int already = 0, skipped = 0, restored = 0;
};

// Every recorded file reached by its real path, a name at a time without
// following a link, and looked at: the ones to put back, each still open.
std::vector<Target> look_at_files(const ParsedJournal& pj, Counts& n) {
    std::vector<Target> todo;
    for (const UndoRecord& r : pj.files) {
        if (r.unchanged) {
            ++n.already;
            continue;
        }
        std::string why;
        UniqueFd fd(open_without_links(r.ident->real, OPEN_FLAGS, why));
        struct stat st;
        uint8_t hdr[HEADER_SIZE] = {};
        if (fd.get() < 0) {
            why = "cannot open it: " + why;
        } else if (fstat(fd.get(), &st) != 0) {
            why = "cannot open it: " + errtext(errno);
        } else {
            const bool whole = S_ISREG(st.st_mode) &&
                               pread(fd.get(), hdr, sizeof hdr, 0) == static_cast<ssize_t>(sizeof hdr);
            why = refusal(r, fd.get(), st, hdr, whole);
        }
        if (why.empty()) {
            Bytes cur(hdr + r.offset, hdr + r.offset + r.old.size());
            // The report's line: the header as found, then with the old
            // bytes back.
            auto seen = [&] {
                FileRecord& line = ledger_opened(r.path, "", st.st_dev, st.st_ino, st.st_size);
                ledger_read(line, 0, hdr, HEADER_SIZE);
                ledger_write(line, static_cast<long>(r.offset), r.old.data(), r.old.size());
                return &line;
            };
            if (cur == r.old) {
                seen();
                ++n.already;
                continue;
            }
            if (cur == r.now) {
                Target t{&r, seen(), std::move(fd), std::move(cur),
                         ledger_unlisted(r.path, st.st_dev, st.st_ino, st.st_size)};
                FileRecord& fr = t.as_now;
                fr.set_before(hdr);
                fr.identified = true;
                fr.set_owner(st.st_uid, st.st_gid, st.st_mode);
                fr.set_real(r.ident->real);
                todo.push_back(std::move(t));
                continue;
            }
            why = "it holds " + settings_text(hdr) + ", not what that run wrote";
        }
        skip_file(r.path, why);
        ++n.skipped;
    }
    return todo;
}

// Under the locks each file is read again: one that another run (an undo
// of the same journal) put back meanwhile already holds its old bytes, as
// it would for an undo run after that one; one changed otherwise since it
// was looked at is skipped.  The undo's journal records every change that
// remains.
std::string recheck_locked(std::vector<Target>& todo, std::vector<bool>& go, Counts& n, const std::string& journal) {
    std::string text = journal_head() + "undo " + escape_path(journal) + "\n";
    const auto& locked = locked_files();
    for (size_t i = 0; i < todo.size(); ++i) {
        const Target& t = todo[i];
        const UndoRecord& r = *t.rec;
        Bytes now(t.cur.size());
        const bool read = pread(locked[i].fd.get(), now.data(), now.size(), static_cast<off_t>(r.offset)) ==
                          static_cast<ssize_t>(now.size());
        go[i] = read && now == t.cur;
        if (read && now == r.old) {
            Header before = t.seen->before();
            std::copy(now.begin(), now.end(), before.begin() + static_cast<long>(r.offset));
            t.seen->set_before(before.data());
            ++n.already;
            continue;
        }
        if (!go[i]) {
            skip_file(r.path, "it changed while the undo ran");
            t.seen->have_after = false;
            ++n.skipped;
            continue;
        }
        text += record_write(t.as_now, static_cast<long>(r.offset), r.now.data(), r.old.data(), r.old.size());
    }
    return text;
}

// The old bytes written back into every file still to be restored, each
// through the descriptor its lock is held on.
void write_back(const std::vector<Target>& todo, const std::vector<bool>& go, Counts& n) {
    const auto& locked = locked_files();
    for (size_t i = 0; i < todo.size(); ++i) {
        if (!go[i]) continue;
        const UndoRecord& r = *todo[i].rec;
        const Bytes& cur = todo[i].cur;
        const int fd = locked[i].fd.get();
        // Only the bytes that differ are written.
        size_t a = 0, b = r.old.size();
        while (a < b && r.old[a] == cur[a]) ++a;
        while (b > a && r.old[b - 1] == cur[b - 1]) --b;
        int e = write_span(fd, static_cast<off_t>(r.offset + a), cur.data() + a, r.old.data() + a, b - a);
        if (!e) e = flush_after_write(fd, todo[i].as_now.dev(), r.path);
        if (e) {
            skip_file(r.path, "it could not be written: " + errtext(e));
            todo[i].seen->have_after = false;
            ++n.skipped;
        } else {
            todo[i].seen->written = true;
            out_line("restored " + printable(r.path));
            ++n.restored;
        }
    }
}

// The journal to undo read, and this undo's own journal prepared: path is
// the journal named (empty: the site's newest).  False, with the reason
// told, when there is nothing to undo from.
bool open_journal(std::string& path, const std::vector<std::string>& site, const std::set<std::string>& passed,
                  ParsedJournal& pj, bool& partly_undone) {
    std::string error;
    partly_undone = false;
    if ((path.empty() && !newest_site_journal(site, passed, path, partly_undone, error)) ||
        !parse_journal(path, pj, error)) {
        err_line(error);
        return false;
    }
    for (const UndoRecord& r : pj.files) {
        if (!r.unchanged && !r.ident) {
            err_line(printable(path) + " was kept by an older tarnsetr, which did not record who owns its files "
                     "and their real paths: it is not undone; nothing was restored");
            return false;
        }
    }
    if (!journal_prepare(error)) {
        err_line(error);
        return false;
    }
    return true;
}

// With --check: what the undo would do, and nothing written.
int tell_check(const std::vector<Target>& todo, const Counts& n) {
    for (const Target& t : todo) out_line("would restore " + printable(t.rec->path));
    out_line(std::to_string(todo.size()) + " would be restored, " + std::to_string(n.already) +
             " already hold their old settings, " + std::to_string(n.skipped) + " skipped; check, nothing written");
    return n.skipped ? 1 : 0;
}

// Every file to put back locked, read again and journaled like a save:
// every change recorded and flushed before the first file is touched.
// The undo's own journal names the journal undone by its real path: that
// marks that one undone, wherever this undo was started from.  False,
// with the reason told, when nothing may be restored.
bool lock_and_journal(std::vector<Target>& todo, std::vector<bool>& go, Counts& n, const std::string& path) {
    if (todo.empty()) return true;
    char real[PATH_MAX];
    const std::string undone = realpath(path.c_str(), real) ? real : path;
    std::vector<LockedFile> files;
    std::vector<LockTarget> targets;
    for (Target& t : todo) {
        files.push_back({t.rec->ident->real, t.rec->path});
        targets.push_back(LockTarget{std::move(t.fd), t.rec->path});
    }
    LockFailure lf;
    std::string error;
    // The directories first, as a save takes them, then the files.
    if (!lock_directories(files, false, lf) || !lock_targets(std::move(targets), lf)) {
        error = printable(lf.path) + ": " + (lf.err ? errtext(lf.err) : lf.reason);
    } else {
        const std::string text = recheck_locked(todo, go, n, undone);
        // Nothing left to write (another undo put it all back meanwhile):
        // no journal, as for an undo that finds nothing to restore.
        if (std::find(go.begin(), go.end(), true) == go.end() || journal_record(text, error)) return true;
    }
    err_line(error + "; nothing was restored");
    release_locks();
    journal_close();
    return false;
}

// After the writes: everything written flushed, the locks let go, the
// undo's own journal marked complete or ended, and the summary told.
int finish_undo(const Counts& n, std::string& own) {
    std::string error;
    int code = n.skipped ? 1 : 0;
    if (n.restored && !flush_written(error)) {
        err_line("the restored files could not be flushed to stable storage (" + error +
                 "); undo journal: " + printable(journal_path()));
        code = 1;
    }
    release_locks();
    own = journal_path();
    if (!own.empty()) {
        std::string end = code == 0 ? "complete " + utc_now(false) + "\n"
                                    : "ended " + std::to_string(code) + " " + utc_now(false) + "\n";
        if (!journal_record(end, error)) err_line(error);
    }
    std::string summary = std::to_string(n.restored) + " restored, " + std::to_string(n.already) +
                          " already held their old settings, " + std::to_string(n.skipped) + " skipped";
    if (!own.empty()) summary += "; this undo's journal: " + printable(own);
    out_line(summary);
    journal_close();
    return code;
}

// The undo itself: every file is looked at and kept open, then all of
// them are locked, read again and journaled, and only then written.  path
// is the journal named (empty: the site's newest); own is set to this
// undo's own journal when it kept one.
int undo_from(std::string& path, const std::vector<std::string>& site, bool check, std::string& own) {
    const bool chosen = path.empty();
    std::set<std::string> passed;
    ParsedJournal pj;
    Counts n;
    std::vector<Target> todo;
    for (;;) {
        pj = ParsedJournal{};
        bool partly_undone = false;
        if (!open_journal(path, site, passed, pj, partly_undone)) return 1;
        out_line("Undoing " + printable(path) + (pj.complete ? "" : " (that run did not finish)"));
        n = Counts{};
        allow_descriptors(pj.files.size());
        todo = look_at_files(pj, n);
        // A save killed before it wrote (or while it wrote its journal)
        // changed nothing, and one whose undo was killed after its last
        // file has nothing left: taken by itself it would be taken again by
        // every --undo, and the save before it never.
        if (!chosen || (pj.complete && !partly_undone) || !todo.empty() || n.skipped) break;
        out_line("nothing of it to undo: every file holds its old settings; taking the save before it");
        passed.insert(path);
        path.clear();
        ledger_reset();
    }
    if (check) return tell_check(todo, n);
    std::vector<bool> go(todo.size(), false);
    if (!lock_and_journal(todo, go, n, path)) return 1;
    write_back(todo, go, n);
    return finish_undo(n, own);
}

}  // namespace

bool journal_file_paths(const std::string& text, const std::string& shown, std::vector<std::string>& paths,
                        std::vector<std::string>& reals, std::string& error) {
    ParsedJournal pj;
    if (!parse_journal_text(text, shown, pj, error)) return false;
    for (const UndoRecord& r : pj.files) {
        paths.push_back(r.path);
        reals.push_back(r.ident ? r.ident->real : std::string());
    }
    return true;
}

int run_undo(const UndoRequest& request) {
    output() = UndoOutput{};
    output().json = request.json;
    ledger_reset();
    const bool was_check = check_mode(), was_audit = audit_mode();
    set_check_mode(request.check, false);   // no journal of its own is made
    std::string path = request.journal, own;
    const int code = undo_from(path, request.site, request.check, own);
    set_check_mode(was_check, was_audit);
    if (request.json)
        if (const int e = undo_json_report(request.check, code, code ? output().first_error : std::string(),
                                           output().skipped, path, own);
            e && !output().write_error)
            output().write_error = e;
    // A report that did not get out fails the undo, as it fails a save; the
    // undo's own journal, which only the report named, is named here.
    if (const int e = output().write_error) {
        std::string line = "tarnsetr: write error: " + errno_text(e);
        if (!own.empty()) line += "; undo journal: " + printable(own);
        write_all(STDERR_FILENO, line + "\n");
        return 1;
    }
    return code;
}

}  // namespace pcemu
