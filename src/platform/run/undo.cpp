#include "platform/run/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/run/flush.h"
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

struct UndoRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    std::optional<Shape> shape;   // from its shape line, where the journal has one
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

bool parse_journal_text(const std::string& text, const std::string& path, ParsedJournal& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != MAGIC) {
        error = printable(path) + " is not an undo journal of tarnsetr";
        return false;
    }
    std::map<FileKey, size_t> index;
    std::map<FileKey, Shape> shapes;
    size_t set_at = 0;
    Bytes set;
    int lineno = 1;
    auto bad = [&] {
        error = printable(path) + ", line " + std::to_string(lineno) + ": not a journal line";
        return false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (in.eof() && !text.empty() && text.back() != '\n') break;   // cut short by a crash
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "begun" || kind == "ended" || kind == "undo") continue;
        if (kind == "complete") {
            out.complete = true;
            continue;
        }
        UndoRecord r;
        unsigned long long dev = 0, ino = 0;
        std::string oldhex, newhex;
        if (kind == "shape") {
            long long size = -1;
            std::string h, rest;
            if (!(ls >> dev >> ino >> size >> h) || size < 0 || h.size() != 16 || (ls >> rest)) return bad();
            auto b = unhex(h);
            if (!b) return bad();
            Shape s;
            s.size = static_cast<off_t>(size);
            for (uint8_t byte : *b) s.hash = (s.hash << 8) | byte;
            shapes[{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}] = s;
            continue;
        }
        if (kind == "new") {
            std::string h;
            if (!(ls >> set_at >> h)) return bad();
            auto b = unhex(h);
            if (!b) return bad();
            set = *b;
            continue;
        } else if (kind == "file") {
            if (!(ls >> dev >> ino >> oldhex)) return bad();
            auto o = unhex(oldhex);
            if (!o || o->size() != set.size()) return bad();
            r.offset = set_at;
            r.old = *o;
            r.now = set;
        } else if (kind == "same") {
            if (!(ls >> dev >> ino)) return bad();
            r.offset = set_at;
            r.old = r.now = set;
            r.unchanged = true;
        } else if (kind == "write") {
            if (!(ls >> dev >> ino >> r.offset >> oldhex >> newhex)) return bad();
            auto o = unhex(oldhex), w = unhex(newhex);
            if (!o || !w || o->size() != w->size()) return bad();
            r.old = *o;
            r.now = *w;
            r.from_write = true;
        } else {
            return bad();
        }
        std::string rest;
        std::getline(ls, rest);
        if (rest.size() < 2 || rest[0] != ' ') return bad();
        auto p = unescape_path(rest.substr(1));
        if (!p) return bad();
        r.path = *p;
        r.dev = static_cast<dev_t>(dev);
        r.ino = static_cast<ino_t>(ino);
        if (auto s = shapes.find({r.dev, r.ino}); s != shapes.end()) r.shape = s->second;
        auto it = index.find({r.dev, r.ino});
        if (it == index.end()) {
            index[{r.dev, r.ino}] = out.files.size();
            out.files.push_back(std::move(r));
        } else {
            // A later line for a file: a write line says what one write
            // really found and made, so it replaces the record's prediction;
            // after an earlier write line of the same span, the bytes before
            // the run stay those of the first and the last write's are kept.
            UndoRecord& first = out.files[it->second];
            if (first.from_write && kind == "write" && first.offset == r.offset && first.old.size() == r.old.size()) {
                first.now = r.now;
                first.unchanged = first.old == first.now;
            } else {
                first = std::move(r);
            }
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
    std::string first_error;
    std::vector<SkippedEntry> skipped;
};

UndoOutput& output() {
    static UndoOutput o;
    return o;
}

void out_line(const std::string& s) {
    if (output().json) return;
    std::fputs((s + "\n").c_str(), stdout);
    std::fflush(stdout);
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

// The undo itself: path is the journal named (empty: the site's newest);
// own is set to this undo's own journal when it kept one.
int undo_from(std::string& path, const std::vector<std::string>& site, bool check, std::string& own) {
    std::string error;
    if (path.empty() && !newest_site_journal(site, path, error)) {
        err_line(error);
        return 1;
    }
    ParsedJournal pj;
    if (!parse_journal(path, pj, error)) {
        err_line(error);
        return 1;
    }
    if (!journal_prepare(error)) {
        err_line(error);
        return 1;
    }
    out_line("Undoing " + printable(path) + (pj.complete ? "" : " (that run did not finish)"));

    // First every file is looked at, then the undo is journaled, then the
    // files are written.  No descriptor is kept from one step to the next:
    // a site of 100,000 files would need as many at once.
    struct Target {
        const UndoRecord* rec;
        FileRecord* seen;      // its line in the report
        Bytes cur;             // its bytes over the span as they are now
        dev_t dev;             // the file as it is now
        ino_t ino;
    };
    const int OPEN_FLAGS = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    std::vector<Target> todo;
    // The undo's own journal: each change as the file is now, so that this
    // undo can be undone by the numbers the file has now.
    // It names the journal undone by its real path: that marks that one
    // undone, wherever this undo was started from.
    char real[PATH_MAX];
    std::string text = journal_head() + "undo " + escape_path(realpath(path.c_str(), real) ? real : path) + "\n";
    int already = 0, skipped = 0, restored = 0;
    auto open_or_skip = [&](const std::string& file) {
        int fd = open_at(AT_FDCWD, file.c_str(), OPEN_FLAGS);
        if (fd < 0) {
            const int e = errno;
            skip_file(file, "cannot open it: " + errtext(e));
            ++skipped;
        }
        return fd;
    };
    for (const UndoRecord& r : pj.files) {
        if (r.unchanged) {
            ++already;
            continue;
        }
        int fd = open_or_skip(r.path);
        if (fd < 0) continue;
        struct stat st;
        uint8_t hdr[HEADER_SIZE] = {};
        std::string why;
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const bool whole = regular && pread(fd, hdr, sizeof hdr, 0) == static_cast<ssize_t>(sizeof hdr);
        // The same file: the same device and inode; or, on a share that
        // was mounted again since (which numbers its files anew), the same
        // length and the same header bytes outside those a run changes.
        const bool same = regular && ((st.st_dev == r.dev && st.st_ino == r.ino) ||
                                      (r.shape && whole && st.st_size == r.shape->size &&
                                       shape_hash(hdr) == r.shape->hash && numbers_change_on_mount(fd)));
        ::close(fd);
        if (!same)
            why = "it is no longer the file that run wrote (another file has its name)";
        else if (st.st_nlink != 1)
            why = "it now has more than one name (a hard link)";
        else if (!(st.st_mode & S_IWUSR))
            why = "it is read-only (its owner has no write permission)";
        else if (r.path.size() < 4 || strcasecmp(r.path.c_str() + r.path.size() - 4, ".som") != 0)
            why = "it is not a SOM file";
        else if (!whole || r.offset + r.old.size() > HEADER_SIZE)
            why = "its header cannot be read in full";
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
                ++already;
                continue;
            }
            if (cur == r.now) {
                FileRecord fr;
                fr.dev = st.st_dev;
                fr.ino = st.st_ino;
                fr.size = st.st_size;
                fr.host_path = r.path;
                fr.have_before = true;
                std::copy(hdr, hdr + HEADER_SIZE, fr.before.begin());
                text += record_write(fr, static_cast<long>(r.offset), r.now.data(), r.old.data(), r.old.size());
                todo.push_back(Target{&r, seen(), std::move(cur), st.st_dev, st.st_ino});
                continue;
            }
            why = "it holds " + settings_text(hdr) + ", not what that run wrote";
        }
        skip_file(r.path, why);
        ++skipped;
    }
    if (check) {
        for (const Target& t : todo) out_line("would restore " + printable(t.rec->path));
        out_line(std::to_string(todo.size()) + " would be restored, " + std::to_string(already) +
                 " already hold their old settings, " + std::to_string(skipped) + " skipped; check, nothing written");
        return skipped ? 1 : 0;
    }
    // The undo is journaled like a save: every change recorded and flushed
    // before the first file is touched.
    if (!todo.empty()) {
        if (!journal_record(text, error)) {
            err_line(error + "; nothing was restored");
            journal_close();
            return 1;
        }
    }
    for (const Target& t : todo) {
        const UndoRecord& r = *t.rec;
        const std::string shown = printable(r.path);
        // Opened again: still the file looked at, still holding what that
        // run wrote.
        int fd = open_or_skip(r.path);
        if (fd < 0) continue;
        struct stat st;
        Bytes now(t.cur.size());
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != t.dev || st.st_ino != t.ino ||
            st.st_nlink != 1 ||
            pread(fd, now.data(), now.size(), static_cast<off_t>(r.offset)) != static_cast<ssize_t>(now.size()) ||
            now != t.cur) {
            skip_file(r.path, "it changed while the undo ran");
            t.seen->have_after = false;
            ++skipped;
            ::close(fd);
            continue;
        }
        // Only the bytes that differ are written.
        size_t a = 0, b = r.old.size();
        while (a < b && r.old[a] == t.cur[a]) ++a;
        while (b > a && r.old[b - 1] == t.cur[b - 1]) --b;
        int e = write_span(fd, static_cast<off_t>(r.offset + a), t.cur.data() + a, r.old.data() + a, b - a);
        if (!e) e = flush_after_write(fd, st.st_dev, r.path);
        if (e) {
            skip_file(r.path, "it could not be written: " + errtext(e));
            t.seen->have_after = false;
            ++skipped;
        } else {
            t.seen->written = true;
            out_line("restored " + shown);
            ++restored;
        }
        ::close(fd);
    }
    int code = skipped ? 1 : 0;
    if (restored) {
        if (!flush_written(error)) {
            err_line("the restored files could not be flushed to stable storage (" + error +
                     "); undo journal: " + printable(journal_path()));
            code = 1;
        }
    }
    own = journal_path();
    if (!own.empty()) {
        std::string end = code == 0 ? "complete " + utc_now(false) + "\n"
                                    : "ended " + std::to_string(code) + " " + utc_now(false) + "\n";
        if (!journal_record(end, error)) err_line(error);
    }
    std::string summary = std::to_string(restored) + " restored, " + std::to_string(already) +
                          " already held their old settings, " + std::to_string(skipped) + " skipped";
    if (!own.empty()) summary += "; this undo's journal: " + printable(own);
    out_line(summary);
    journal_close();
    return code;
}

}  // namespace

bool journal_file_paths(const std::string& text, const std::string& shown, std::vector<std::string>& paths,
                        std::string& error) {
    ParsedJournal pj;
    if (!parse_journal_text(text, shown, pj, error)) return false;
    for (const UndoRecord& r : pj.files) paths.push_back(r.path);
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
        undo_json_report(request.check, code, code ? output().first_error : std::string(), output().skipped, path, own);
    return code;
}

}  // namespace pcemu
