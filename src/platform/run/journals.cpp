#include "platform/run/journals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "platform/dos/doscall.h"
#include "platform/dos/dospath.h"
#include "platform/run/fdwrite.h"
#include "platform/run/journaltext.h"
#include "platform/run/printable.h"
#include "platform/run/settingtext.h"
#include "platform/run/report.h"
#include "platform/run/statedir.h"
#include "platform/run/undo.h"

namespace pcemu {

using namespace journaltext;

namespace {

// What the listing and the choice of a journal need to know of one.
struct Summary {
    std::string path;
    std::string begun;                                 // its first time stamp
    std::optional<size_t> set_at;                      // the "new" line: where and what the save wrote
    Bytes set;
    std::vector<std::string> files;                    // the host paths of its files
    std::vector<std::string> reals;                    // and their real paths at the save ("" unknown)
    std::string undoes;                                // an undo's journal: the journal it undid
    bool finished = false;                             // "complete"
    bool ended = false;                                // "complete" or "ended N": the run reached its end
    bool partly_undone = false;                        // an undo of it that did not reach its end names it
    std::string undone_by;                             // the undo's journal that undid this one (and
                                                       // that was not undone itself)
};

// Where word n of a line begins (words are parted by one space); npos
// when the line has fewer.
size_t word_start(const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    return at;
}

std::string word(const std::string& line, int n) {
    const size_t at = word_start(line, n);
    return at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
}

// The lines about the run as a whole; its files are read as the undo
// reads them.  False for a file that is no journal.
bool summarize(const std::string& text, Summary& s) {
    std::string unused;
    if (!journal_file_paths(text, s.path, s.files, s.reals, unused)) return false;
    // From the second line on (the first is the journal's own, checked
    // there); a last line cut short (the run was killed while writing it) is
    // left out.
    size_t start = text.find('\n') + 1, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::string kind = word(line, 0);
        if (kind == "begun" && s.begun.empty()) s.begun = word(line, 1);
        else if (kind == "complete") s.finished = s.ended = true;
        else if (kind == "ended") s.ended = true;
        else if (kind == "undo" && line.size() > 5) s.undoes = unescape_path(line.substr(5)).value_or("");
        else if (kind == "new" && !s.set_at) {
            auto b = unhex(word(line, 2));
            if (b) {
                s.set_at = std::strtoul(word(line, 1).c_str(), nullptr, 10);
                s.set = *b;
            }
        }
    }
    return true;
}

// Which directories a site has: each as given and with links resolved.  A
// journal's file lies in it when its path as recorded, or its real path at
// the save, is directly in one of them.  The file's directory is not
// resolved now: a directory swapped for a link to this site since (by
// whoever owns it) would lend this site a journal of another.
class Site {
public:
    explicit Site(const std::vector<std::string>& dirs) {
        for (const auto& d : dirs) {
            dirs_.insert(join_host(normal_components(d)));
            if (auto r = real(d)) dirs_.insert(*r);
        }
    }
    bool holds(const std::string& file) const {
        const size_t slash = file.rfind('/');
        const std::string parent = slash == 0 || slash == std::string::npos ? "/" : file.substr(0, slash);
        return dirs_.count(join_host(normal_components(parent))) != 0;
    }
    bool holds_all(const Summary& s) const {
        if (s.files.empty()) return false;
        for (size_t i = 0; i < s.files.size(); ++i)
            if (!holds(s.files[i]) && (s.reals[i].empty() || !holds(s.reals[i]))) return false;
        return true;
    }

private:
    static std::optional<std::string> real(const std::string& p) {
        char buf[PATH_MAX];
        if (!realpath(p.c_str(), buf)) return std::nullopt;
        return std::string(buf);
    }
    std::set<std::string> dirs_;
};

// Marks each journal with the undo that undid it.  An undo undone in turn
// (the save redone by naming the undo's journal) undoes nothing any more.
// An undo is newer than what it undid, so going from the newest, each
// undo's own state is settled before it counts.  An undo that did not reach
// its end (killed between two files) leaves what it undid partly undone:
// to be taken again, not passed for the save before it.
void mark_undone(std::vector<Summary>& out, const std::string& dir) {
    char buf[PATH_MAX];
    const std::string real_dir = realpath(dir.c_str(), buf) ? buf : dir;
    std::map<std::string, size_t> by_name;
    for (size_t i = 0; i < out.size(); ++i) by_name[out[i].path.substr(dir.size() + 1)] = i;
    std::vector<std::vector<size_t>> undoers(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string& u = out[i].undoes;
        const size_t slash = u.rfind('/');
        if (u.empty() || slash == std::string::npos) continue;
        const std::string parent = u.substr(0, slash + 1);
        const bool here = parent == dir + "/" || (realpath(parent.c_str(), buf) && real_dir == buf);
        auto it = by_name.find(u.substr(slash + 1));
        if (here && it != by_name.end() && it->second != i) undoers[it->second].push_back(i);
    }
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t u : undoers[i]) {
            if (!out[u].undone_by.empty() || !out[i].undone_by.empty()) continue;
            if (out[u].ended) out[i].undone_by = out[u].path;
            else out[i].partly_undone = true;
        }
}

// Every journal in the journal directory, newest first, each marked with
// the undo that undid it.  A journal file that is not a regular file of the
// caller's own refuses the whole directory; a file that is no journal is
// passed over.
bool all_journals(std::vector<Summary>& out, std::string& dir, std::string& error) {
    StateDir place;
    if (!open_state_dir(StateDirUse::Read, place, error)) {
        dir = place.path;
        return place.missing;   // no directory yet: no journal either
    }
    dir = place.path;
    DirPtr d(fdopendir(dup(place.fd.get())));
    if (!d) {
        error = "no undo journal: cannot read " + printable(dir) + ": " + errtext(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n.size() > 8 && n[0] != '.' && n.compare(n.size() - 8, 8, ".journal") == 0) names.push_back(n);
    }
    std::sort(names.rbegin(), names.rend());
    for (const auto& n : names) {
        Summary s;
        s.path = dir + "/" + n;
        std::string text;
        if (!read_journal_text(place.fd.get(), n, s.path, text, error)) {
            error += STATE_DIR_ADVICE;
            return false;
        }
        if (summarize(text, s)) out.push_back(std::move(s));
    }
    mark_undone(out, dir);
    return true;
}

std::string site_text(const std::vector<std::string>& site) {
    std::string out;
    for (const auto& d : site) out += (out.empty() ? "" : ", ") + printable(d);
    return out;
}

// What a save wrote, in words (the type code and directory text in the
// usual place; else the bytes).
std::string settings_words(const Summary& s, bool json) {
    if (!s.set_at) return json ? "null" : "no settings";
    if (*s.set_at == SETTINGS_AT && s.set.size() >= 2) {
        const int code = static_cast<int16_t>(s.set[0] | (s.set[1] << 8));   // signed, as the header holds it
        std::string dir(s.set.begin() + 2, s.set.end());
        dir = dir.substr(0, strnlen(dir.c_str(), dir.size()));
        return json ? setting_json(code, dir) : setting_words(code, dir);
    }
    const std::string bytes = hex(s.set.data(), s.set.size());
    if (json) return "{\"offset\": " + std::to_string(*s.set_at) + ", \"bytes\": \"" + bytes + "\"}";
    return "bytes " + bytes + " at offset " + std::to_string(*s.set_at);
}

std::string text_line(const Summary& s) {
    std::string what = s.undoes.empty() ? settings_words(s, false) : "undo of " + printable(s.undoes);
    std::string state = !s.undone_by.empty() ? "undone" : "not undone";
    if (!s.finished) state += ", the run did not finish";
    return (s.begun.empty() ? "?" : printable(s.begun)) + "  " + std::to_string(s.files.size()) +
           (s.files.size() == 1 ? " file  " : " files  ") + what + "  " + state + "  " + printable(s.path) + "\n";
}

// A host name under key, null when there is none (json_name: with its
// bytes beside it when it is not UTF-8).
std::string json_path(const std::string& key, const std::string& path) {
    return path.empty() ? json_string(key) + ": null" : json_name(key, path);
}

std::string json_entry(const Summary& s) {
    // Built by appending to a string, not from the literal "{" + ...,
    // which trips a false -Wrestrict of GCC 12 at -O3.
    std::string out(1, '{');
    return out + json_name("path", s.path) + ", \"time\": " + (s.begun.empty() ? "null" : json_string(s.begun)) +
           ", \"files\": " + std::to_string(s.files.size()) + ", \"kind\": \"" + (s.undoes.empty() ? "save" : "undo") +
           "\", \"settings\": " + settings_words(s, true) + ", " + json_path("undoes", s.undoes) +
           ", \"finished\": " + (s.finished ? "true" : "false") + ", \"undone\": " +
           (s.undone_by.empty() ? "false" : "true") + ", " + json_path("undone_by", s.undone_by) + "}";
}

// The listing's document: the head of every document, the journal
// directory and the journals (entries: the members of the array).
std::string json_document(int status, const std::string& message, const std::string& dir, const std::string& entries) {
    return json_document_head(RunMode::Journals, status, message, false) + "  " +
           json_path("journal_directory", dir) + ",\n  \"journals\": [" + entries +
           (entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

int write_listing(const std::string& out) {
    if (int e = write_all(STDOUT_FILENO, out)) {
        write_all(STDERR_FILENO, "tarnsetr: write error: " + errno_text(e) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace

bool read_journal_text(int dir, const std::string& name, const std::string& shown, std::string& text,
                       std::string& error) {
    UniqueFd fd(open_at(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno == ELOOP ? printable(shown) + " is a symbolic link, not an undo journal"
                               : "cannot open the undo journal " + printable(shown) + ": " + errtext(errno);
        return false;
    }
    // A journal says which files to write: only one that is the caller's
    // own and that nobody else may change is followed.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        error = printable(shown) + " is not an undo journal of yours that only you can change" +
                (S_ISREG(st.st_mode) ? "" : " (" + kind_text(st.st_mode) + ")");
        return false;
    }
    text.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the undo journal " + printable(shown) + ": " + errtext(errno);
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool newest_site_journal(const std::vector<std::string>& site, const std::set<std::string>& passed, std::string& path,
                         bool& partly_undone, std::string& error) {
    std::vector<Summary> all;
    std::string dir;
    if (!all_journals(all, dir, error)) return false;
    Site here(site);
    for (const Summary& s : all)
        if (s.undoes.empty() && s.undone_by.empty() && !passed.count(s.path) && here.holds_all(s)) {
            path = s.path;
            partly_undone = s.partly_undone;
            return true;
        }
    error = "no undo journal of this site is left to undo in " + printable(dir) + " (the site: " + site_text(site) +
            "; an undo's own journal is undone only when named; tarnsetr --journals lists them)";
    return false;
}

int run_journals(const std::vector<std::string>& site, bool json) {
    std::vector<Summary> all;
    std::string dir, error;
    if (!all_journals(all, dir, error)) {
        write_all(STDERR_FILENO, "tarnsetr: " + error + "\n");
        if (json) write_listing(json_document(1, error.substr(0, error.find('\n')), dir, ""));
        return 1;
    }
    Site here(site);
    std::string out;
    bool any = false;
    for (const Summary& s : all) {
        if (!here.holds_all(s)) continue;
        out += json ? std::string(any ? ",\n    " : "\n    ") + json_entry(s) : text_line(s);
        any = true;
    }
    if (json) out = json_document(0, "", dir, out);
    else if (!any) write_all(STDERR_FILENO, "tarnsetr: no undo journal of this site in " + printable(dir) + "\n");
    return write_listing(out);
}

}  // namespace pcemu
