#include "platform/run/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/doscall.h"
#include "platform/dos/dospath.h"
#include "platform/dos/drives.h"
#include "platform/run/fdwrite.h"
#include "platform/dos/hostcause.h"
#include "platform/run/journal.h"
#include "platform/run/ledger.h"
#include "platform/run/printable.h"
#include "platform/run/settingtext.h"
#include "platform/signals.h"
#include "platform/frontends/screens.h"
#include "platform/somfacts.h"

namespace pcemu {
namespace {

struct Report {
    ReportOptions options;
    Wait last_wait = Wait::None;
    char device_drive = 0;                // the drive of the last device-error box
    std::optional<std::string> failure;   // a run ended by its front end
    ReportSink sink = nullptr;
};

Report& report() {
    static Report r;
    return r;
}

// --------------------------------------------------------- the files

struct Setting {
    int16_t code = 0;
    std::string dir;   // code page 437, up to its NUL, at most 65 bytes
};

// The setting of the settings bytes (som::SETTINGS_AT on) of a header.
Setting setting_of(const uint8_t* settings) {
    const uint8_t* h = settings - som::SETTINGS_AT;   // indexed as the header is
    Setting s;
    s.code = som::type_code_of(h);
    // As the form's field shows it: up to the NUL, at most the field's width.
    const size_t end = som::DIR_AT + static_cast<size_t>(som::DIR_FIELD.width);
    for (size_t i = som::DIR_AT; i < end && h[i]; ++i) s.dir.push_back(static_cast<char>(h[i]));
    return s;
}

bool same(const Setting& a, const Setting& b) { return a.code == b.code && a.dir == b.dir; }

struct FileLine {
    const FileRecord* rec;
    const Setting* before = nullptr;   // null where not known
    const Setting* after = nullptr;
    bool changed = false;
    bool differs_from_form = false;
};

bool settings_differ(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, som::SETTINGS_SIZE) != 0; }

// A setting made from its bytes once while the files that follow hold the
// same: the record keeps one copy of each set of settings, so the same
// bytes are the same address.
class SettingOf {
public:
    const Setting& operator()(const uint8_t* settings) {
        if (settings != from_) {
            from_ = settings;
            made_ = setting_of(settings);
        }
        return made_;
    }

private:
    const uint8_t* from_ = nullptr;
    Setting made_;
};

// Calls fn with the line of each file, in the order first opened.  The
// lines are made one at a time: a report of a site of 100,000 files holds
// no copy of them all.
template <class Fn>
void each_line(bool with_after, Fn fn) {
    const auto& files = ledger_files();
    std::optional<Setting> form;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (it->have_before) {
            form = setting_of(it->before_settings());
            break;
        }
    SettingOf before_of, after_of;
    for (const auto& r : files) {
        FileLine l;
        l.rec = &r;
        if (r.have_before) {
            l.before = &before_of(r.before_settings());
            if (form) l.differs_from_form = !same(*l.before, *form);
        }
        if (with_after && r.have_before && r.have_after) {
            l.after = &after_of(ledger_after(r));
            l.changed = settings_differ(r.before_settings(), ledger_after(r));
        }
        fn(l);
    }
}

// A report on its way to standard output (or the test's sink), sent in
// pieces of at most 16 KiB as it is made (a longer text alone goes as one):
// the buffer is made that size once and never grows past it by doubling.
class Out {
public:
    explicit Out(ReportSink sink) : sink_(sink) { buf_.reserve(CHUNK); }
    ~Out() { flush(); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    Out& operator+=(std::string_view text) {
        if (buf_.size() + text.size() > CHUNK) flush();
        buf_ += text;
        return *this;
    }
    void flush() {
        if (buf_.empty()) return;
        if (sink_) sink_(STDOUT_FILENO, buf_);
        else if (!error_) error_ = write_all(STDOUT_FILENO, buf_);
        buf_.clear();
    }
    // The errno of the first write that failed (the rest is dropped), or 0.
    int error() const { return error_; }

private:
    int error_ = 0;
    static constexpr size_t CHUNK = 16 * 1024;
    ReportSink sink_;
    std::string buf_;
};

// The DOS path is worth showing when it says more than the host path with
// other separators: "." or "..", another drive root, another spelling.
bool dos_path_tells_more_slowly(const std::string& dos_path, const std::string& host_path) {
    std::string dos = cp437_to_utf8(dos_path);
    if (dos.size() < 2 || dos[1] != ':') return true;
    std::string tail = dos.substr(2);
    for (char& c : tail)
        if (c == '\\') c = '/';
    std::string root = drive_directory(drive_of_letter(dos[0]));
    if (root.empty()) return true;
    if (root == "/") root.clear();
    if (tail.empty() || tail[0] != '/') return true;
    return host_path != root + tail;
}

// Whether a DOS path in ASCII, X:\..., is the host path with the drive's
// directory for X: and other separators.
bool ascii_dos_path_is_host_path(const std::string& dos, const std::string& root, const std::string& host) {
    const size_t lead = root == "/" ? 0 : root.size();
    if (host.size() != lead + dos.size() - 2 || host.compare(0, lead, root, 0, lead) != 0) return false;
    for (size_t i = 2; i < dos.size(); ++i) {
        const char c = dos[i] == '\\' ? '/' : dos[i];
        if (static_cast<unsigned char>(c) >= 0x80 || host[lead + i - 2] != c) return false;
    }
    return true;
}

// The directory of each drive, asked once per report.
class DriveRoots {
public:
    const std::string& of(char letter) {
        const int d = drive_of_letter(letter);
        if (d < 0 || d >= static_cast<int>(roots_.size())) return none_;
        if (!roots_[d]) roots_[d] = drive_directory(d);
        return *roots_[d];
    }

private:
    std::array<std::optional<std::string>, 26> roots_{};
    std::string none_;
};

// The same, without building a string for a path that is the host path.
bool dos_path_tells_more(const std::string& d, const std::string& host_path, DriveRoots& roots) {
    if (d.size() >= 3 && d[1] == ':' && d[2] == '\\') {
        const std::string& root = roots.of(d[0]);
        if (!root.empty() && ascii_dos_path_is_host_path(d, root, host_path)) return false;
    }
    return dos_path_tells_more_slowly(d, host_path);
}

std::string journal() { return journal_path(); }

// ---------------------------------------------------------- text form

std::string setting_text(const Setting& s) { return setting_words(s.code, s.dir); }

// The words of the last setting asked for: the files of a site mostly
// hold the same settings, and an update writes the same into all.
class SettingWords {
public:
    const std::string& of(const Setting& s) {
        if (!last_ || !same(*last_, s)) {
            last_ = s;
            text_ = setting_text(s);
        }
        return text_;
    }

private:
    std::optional<Setting> last_;
    std::string text_;
};

void text_report(Out& out, bool with_after, bool per_file) {
    const RunMode mode = report().options.mode;
    size_t n = 0, changed = 0, differ = 0;
    DriveRoots roots;
    SettingWords was, now;
    std::string host, dos;   // each file's paths, made in the same buffers
    each_line(with_after, [&](const FileLine& l) {
        ++n;
        if (l.changed) ++changed;
        if (l.differs_from_form) ++differ;
        if (!per_file) return;
        host.assign(l.rec->host_dir()).append(l.rec->name());
        dos.assign(l.rec->dos_dir()).append(l.rec->dos_name());
        if (printable_as_is(host)) out += host;
        else out += printable(host);
        if (dos_path_tells_more(dos, host, roots)) out += " (" + dos_text(dos) + ")";
        out += ": ";
        if (!l.before) {
            out += "header not read";
        } else if (mode == RunMode::Audit) {
            out += was.of(*l.before);
        } else if (l.changed) {
            out += mode == RunMode::Check ? "would change: " : "changed: ";
            out += was.of(*l.before);
            out += " -> ";
            out += now.of(*l.after);
        } else {
            out += "unchanged: ";
            out += was.of(*l.before);
        }
        // Only an audit compares the files with the form; a save or a check
        // says of each file whether it changes.
        if (mode == RunMode::Audit && l.differs_from_form) out += " [differs from the form]";
        out += "\n";
    });
    if (per_file)
        for (const auto& s : skipped_entries()) out += "not listed: " + printable(s.host_path) + " (" + s.reason + ")\n";
    out += std::to_string(n) + (n == 1 ? " file: " : " files: ");
    if (mode == RunMode::Audit) {
        out += std::to_string(differ) + (differ == 1 ? " differs" : " differ") +
               " from the form's settings (the last file's); audit, nothing written";
    } else {
        out += std::to_string(changed) + (mode == RunMode::Check ? " would change, " : " changed, ") +
               std::to_string(n - changed) + " unchanged";
        if (mode == RunMode::Check) {
            out += "; check, nothing written";
        } else {
            std::string j = journal();
            out += j.empty() ? std::string("; no undo journal") : "; undo journal " + printable(j);
        }
    }
    out += "\n";
}

// ---------------------------------------------------------- JSON form

std::string json_setting(const Setting& s) { return setting_json(s.code, s.dir); }

// What heads a document, and what it says besides the files of the
// ledger: how the run ended, whether it was refused before the program
// started (then no file was looked at), the entries passed over, the
// journal kept and, for an undo, the journal it undid.
struct DocumentHead {
    std::optional<RunMode> mode;   // none when the command line could not be read
    int status = 0;
    std::string message;
    bool refused = false;
    const std::vector<SkippedEntry>* skipped = nullptr;   // none: an empty list
    std::string journal;                                  // empty: null
    const std::string* undoes = nullptr;                  // an undo's: the journal it undid
};

const char* mode_name(RunMode mode) {
    static const char* const MODES[] = {"interactive", "set", "check", "audit", "undo", "undo-check", "journals"};
    return MODES[static_cast<int>(mode)];
}

// The one writer of the JSON document of the files, for every way a run
// ends.
void json_report(Out& out, bool with_after, const DocumentHead& head) {
    out += json_document_head(head.mode, head.status, head.message, head.refused) + "  \"files\": [";
    size_t n = 0, changed = 0;
    if (!head.refused)
        each_line(with_after, [&](const FileLine& l) {
            if (l.changed) ++changed;
            out += std::string(n++ ? ",\n    {" : "\n    {") + json_name("path", l.rec->host_path()) +
                   ", \"dos_path\": " + json_string(cp437_to_utf8(l.rec->dos_path())) +
                   ", \"before\": " + (l.before ? json_setting(*l.before) : "null") +
                   ", \"after\": " + (l.after ? json_setting(*l.after) : "null") +
                   ", \"changed\": " + (l.changed ? "true" : "false") +
                   ", \"differs_from_form\": " + (l.differs_from_form ? "true" : "false") + "}";
        });
    out += n == 0 ? "],\n  \"skipped\": [" : "\n  ],\n  \"skipped\": [";
    static const std::vector<SkippedEntry> none;
    const auto& skipped = head.skipped ? *head.skipped : none;
    for (size_t i = 0; i < skipped.size(); ++i)
        out += std::string(i ? ",\n    " : "\n    ") + "{" + json_name("path", skipped[i].host_path) +
               ", \"reason\": " + json_string(skipped[i].reason) + "}";
    out += skipped.empty() ? "],\n" : "\n  ],\n";
    out += "  \"counts\": {\"files\": " + std::to_string(n) + ", \"changed\": " + std::to_string(changed) +
           ", \"unchanged\": " + std::to_string(n - changed) + "},\n";
    if (head.undoes)
        out += "  " + (head.undoes->empty() ? std::string("\"undoes\": null") : json_name("undoes", *head.undoes)) + ",\n";
    const std::string& j = head.journal;
    out += "  " + (j.empty() ? std::string("\"journal\": null") : json_name("journal", j)) + "\n}\n";
}

// ------------------------------------------------ the standard-error line

std::string host_cause() {
    const auto& f = last_host_failure();
    if (!f) return {};
    return " (" + printable(f->host_path) + ": " + f->reason + ")";
}

size_t files_written() {
    size_t n = 0;
    for (const auto& r : ledger_files())
        if (r.written) ++n;
    return n;
}

// After the cancel path: the message of rows 2 and on (a long one runs on
// over several rows), above the row that holds the " TarnsetR canceled "
// line; code page 437 as the screen holds it.  Nothing when row 2 holds
// the cancel line itself; nullopt when there is no cancel line at all.
std::optional<std::string> cancel_message(const Video& v) {
    for (int row = 2; row <= ROWS; ++row) {
        if (cells(v, 2, row, 19) != " TarnsetR canceled ") continue;
        if (row == 2) return std::string();
        std::string text = cells(v, 2, 2, COLS - 1);
        for (int r = 3; r < row; ++r) text += cells(v, 1, r, COLS);
        return text;
    }
    return std::nullopt;
}

// A read that stopped short of the header fails with no host error: the
// file the message names is too short.
std::string short_file_cause(const std::string& cp437_message) {
    for (const auto& r : ledger_files()) {
        if (r.have_before) continue;
        const std::string dos = r.dos_path(), host = r.host_path();
        if (dos.empty() || cp437_message.find(dos) == std::string::npos) continue;
        struct stat st;
        if (stat(host.c_str(), &st) != 0 || st.st_size >= static_cast<off_t>(HEADER_SIZE)) continue;
        return " (" + printable(host) + ": " + std::to_string(st.st_size) + " bytes, shorter than the " +
               std::to_string(HEADER_SIZE) + "-byte header)";
    }
    return {};
}

std::string device_message() {
    const char drive = report().device_drive;
    if (!drive) return "ended after a device error";
    std::string out = std::string("Drive ") + drive + " is not ready";
    std::string cause = host_cause();
    if (!cause.empty()) return out + cause;
    std::string dir = drive_directory(drive_of_letter(drive));
    if (dir.empty()) return out + " (no such drive)";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return out + " (" + printable(dir) + ": " + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return out + " (" + printable(dir) + ": not a directory)";
    return out + " (drive " + drive + ": is " + printable(dir) + ")";
}

std::string end_message(int code) {
    Report& r = report();
    if (r.failure) return *r.failure;
    if (code == 0) return {};
    if (code == 2) return device_message();
    const auto raw = cancel_message(video());
    // No cancel line: the front end ended the run itself (a signal, the
    // too-small notice) and has said why on its own.
    if (!raw) return {};
    const std::string message = screen_text(*raw);
    if (!message.empty()) {
        std::string cause = host_cause();
        if (cause.empty()) cause = short_file_cause(*raw);
        return message + cause;
    }
    if (r.last_wait == Wait::NoFile) return "Cannot locate SOM file";
    size_t written = files_written();
    if (written == 0) return "canceled, nothing written";
    return "canceled, " + std::to_string(written) + (written == 1 ? " file" : " files") + " written";
}


// ---------------------------------------------------- watching a run

class Watched final : public Frontend {
public:
    explicit Watched(std::unique_ptr<Frontend> inner) : inner_(std::move(inner)) {}
    void changed(const Video& v) override { inner_->changed(v); }
    KeyEvent read_key(const Video& v) override {
        note_key_wait(v);
        return inner_->read_key(v);
    }
    void speaker(bool on, double hz) override { inner_->speaker(on, hz); }
    int64_t time_of_day() override { return inner_->time_of_day(); }
    void write_stdout(const std::string& text) override { inner_->write_stdout(text); }
    void write_stderr(const std::string& text) override { inner_->write_stderr(text); }
    bool interrupt_key() override { return inner_->interrupt_key(); }
    void set_interrupt_key(bool on) override { inner_->set_interrupt_key(on); }
    [[noreturn]] void end(int code, const Video& v) override {
        inner_->end(code, v);
        std::abort();   // a front end's end() never comes back
    }

private:
    std::unique_ptr<Frontend> inner_;
};

// A --json run ended by a signal at a safe point (before the update
// began: the form, the list, the terminal gone): its document still goes
// out, with the status a shell shows for it, before the process ends by
// the signal.
void report_signal_end(int sig) {
    const size_t written = files_written();
    report().failure = "ended by " + signal_name(sig) + ", " +
                       (written == 0 ? std::string("nothing written")
                                     : std::to_string(written) + (written == 1 ? " file" : " files") + " written");
    report_after_end(128 + sig);
}

}  // namespace

void start_report(const ReportOptions& options) {
    Report& r = report();
    auto sink = r.sink;
    r = Report{};
    r.options = options;
    r.sink = sink;
    set_after_end(report_after_end);
    set_signal_end(options.json ? report_signal_end : nullptr);
}

std::string setting_json(int code, const std::string& cp437_dir) {
    const Choice c = choice_of(code);
    return std::string("{\"choice\": ") + (c.choice ? std::to_string(c.choice) : "null") +
           ", \"label\": " + json_string(c.label) + ", \"code\": " + std::to_string(code) +
           ", \"control_dir\": " + json_string(cp437_to_utf8(cp437_dir)) + "}";
}

std::string json_document_head(std::optional<RunMode> mode, int status, const std::string& message, bool refused) {
    return "{\n  \"mode\": " + (mode ? json_string(mode_name(*mode)) : std::string("null")) +
           ",\n  \"status\": " + std::to_string(status) +
           ",\n  \"message\": " + (message.empty() ? std::string("null") : json_string(message)) +
           ",\n  \"refused\": " + (refused ? "true" : "false") + ",\n";
}

int undo_json_report(bool check, int status, const std::string& message, const std::vector<SkippedEntry>& skipped,
                     const std::string& undoes, const std::string& own_journal) {
    Out out(report().sink);
    const RunMode mode = check ? RunMode::UndoCheck : RunMode::Undo;
    json_report(out, true, DocumentHead{mode, status, message, false, &skipped, own_journal, &undoes});
    out.flush();
    return out.error();
}

void set_report_sink(ReportSink sink) { report().sink = sink; }

void report_refusal(std::optional<RunMode> mode, int status, const std::string& message) {
    Out out(report().sink);
    DocumentHead head;
    head.mode = mode;
    head.status = status;
    head.message = message.substr(0, message.find('\n'));
    head.refused = true;
    json_report(out, false, head);
}

Wait note_key_wait(const Video& video) {
    Report& r = report();
    char drive = 0;
    r.last_wait = waiting_on(video, drive);
    if (r.last_wait == Wait::DeviceBox) r.device_drive = drive;
    return r.last_wait;
}

void note_run_failure(const std::string& message) { report().failure = message; }

std::unique_ptr<Frontend> watched(std::unique_ptr<Frontend> inner) {
    return std::make_unique<Watched>(std::move(inner));
}

int report_after_end(int code) {
    Report& r = report();
    const RunMode mode = r.options.mode;
    const std::string message = end_message(code);

    // JSON always; text after a save, or after a run that wrote files
    // before it failed; a run on the form reports only its summary.
    const bool with_after = mode != RunMode::Audit;
    const bool text = !r.options.json && (mode == RunMode::Interactive ? code == 0 : code == 0 || files_written() > 0);

    std::string err;
    if (!message.empty()) err += "tarnsetr: " + message + "\n";
    // After a run on the form nobody reads a report of what was passed
    // over, so the entries the search did not list are named here.
    if (mode == RunMode::Interactive && !r.options.json)
        for (const auto& s : skipped_entries())
            err += "tarnsetr: not listed: " + printable(s.host_path) + " (" + s.reason + ")\n";
    // A run that changed files and prints no report still names its journal.
    const std::string j = journal();
    if (!r.options.json && !text && !j.empty())
        err += "tarnsetr: undo journal: " + printable(j) + " (tarnsetr --undo " + printable(j) +
               " puts the old settings back)\n";

    if (r.sink) r.sink(STDERR_FILENO, err);
    else write_all(STDERR_FILENO, err);
    std::fflush(stdout);
    Out out(r.sink);
    if (r.options.json) {
        const std::string kept = mode == RunMode::Set || mode == RunMode::Interactive ? j : std::string();
        json_report(out, with_after, DocumentHead{mode, code, message, false, &skipped_entries(), kept});
    }
    else if (text) text_report(out, with_after, mode != RunMode::Interactive || r.options.verbose);
    out.flush();
    // A report that did not get out (a full disk, a pipe closed by a reader
    // while SIGPIPE is ignored) fails the run; the journal it would have
    // named is named here.
    if (const int e = out.error()) {
        std::string line = "tarnsetr: write error: " + errno_text(e);
        if (!j.empty()) line += "; undo journal: " + printable(j);
        write_all(STDERR_FILENO, line + "\n");
        return 1;
    }
    return code;
}

std::string screen_text(const std::string& cp437) {
    size_t a = 0, b = cp437.size();
    auto blank = [&](size_t i) { return cp437[i] == ' ' || cp437[i] == '\0'; };
    while (a < b && blank(a)) ++a;
    while (b > a && blank(b - 1)) --b;
    return dos_text(cp437.substr(a, b - a));
}

}  // namespace pcemu
