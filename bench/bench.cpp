// tarnsetr-bench: how TarnsetR compares with what a user would use instead.
//
//   tarnsetr-bench --tarnsetr BIN --somtool BIN --refupdate BIN [--callmodel BIN] --peakrss BIN --work DIR [--quick] [--trace-bytes] [--only startup|save|sshfs]
//
// Makes its sample sites under DIR (which it empties again at the end),
// times every program, TarnsetR and its peers alike, as a whole job from
// exec to exit, the jobs of one measurement in turn over several rounds, and
// prints Markdown tables of the minimums, the medians and the ratios of the
// pairs measured side by side.
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "process.h"
#include "ptydriver.h"
#include "share/share.h"
#include "som.h"

namespace fs = std::filesystem;
using kit::Clock;
using kit::Pty;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A program run with its output to /dev/null (or captured): its wall time
// from start to exit and its resource use.
kit::Result run_plain(const std::vector<std::string>& argv, const std::string& cwd, bool capture = false) {
    kit::RunOptions o;
    o.cwd = cwd;
    o.capture = capture;
    return kit::run(argv, o);
}

// ------------------------------------------------------------ snapshots

// One screen cell as the terminal shows it.
struct Look {
    std::string glyph;     // UTF-8; an empty cell is a blank
    int fg = -1, bg = -1;  // -1 default colour, 0-255 palette index, 0x1000000|rgb
    unsigned flags = 0;    // 1 bold, 2 underline, 4 blink, 8 reverse
    bool operator==(const Look&) const = default;
};

struct Snapshot {
    int cols = 0, rows = 0;
    std::vector<Look> cells;   // row-major
    int cursor_col = 1, cursor_row = 1;   // 1-based
    const Look& at(int col, int row) const { return cells[static_cast<size_t>((row - 1) * cols + (col - 1))]; }
};

int colour_code(const kit::Colour& c) {
    if (c.is_default) return -1;
    if (c.indexed) return c.index;
    return 0x1000000 | (c.r << 16) | (c.g << 8) | c.b;
}

// Every cell and the cursor, to see which cells a step changed.
Snapshot snapshot(const Pty& p) {
    Snapshot s;
    s.cols = p.cols();
    s.rows = p.rows();
    s.cells.reserve(static_cast<size_t>(s.cols * s.rows));
    for (int row = 1; row <= s.rows; ++row) {
        for (int col = 1; col <= s.cols; ++col) {
            kit::Cell c = p.cell(col, row);
            Look l;
            l.glyph = c.ch ? kit::utf8(c.ch) : std::string(" ");
            l.fg = colour_code(c.fg);
            l.bg = colour_code(c.bg);
            l.flags = (c.bold ? 1u : 0u) | (c.underline ? 2u : 0u) | (c.blink ? 4u : 0u) | (c.reverse ? 8u : 0u);
            s.cells.push_back(std::move(l));
        }
    }
    s.cursor_col = p.cursor_col();
    s.cursor_row = p.cursor_row();
    return s;
}

// ------------------------------------------------------------ settings

struct Config {
    std::string tarnsetr, somtool, refupdate, callmodel, peakrss, work;
    bool quick = false;
    bool trace_bytes = false;   // only the terminal bytes, each step's bytes shown
    std::string only;           // "startup", "save" or "sshfs": those figures alone, for trying a change
    std::string dialog, whiptail, find;   // empty: not available
};

Config cfg;
std::vector<std::string> notes;

constexpr int TIMEOUT_MS = 600000;
const std::string SITE_DIR = "F:\\NETWORK\\CTL1\\";   // 16 characters
constexpr int SITE_TYPE = 1;

// The settings an update writes, in turn, so that every update (TarnsetR's
// or a reference's) changes every header: the choice typed on the form,
// the code it stores, and a directory of the same length each time.
struct Setting {
    char choice;
    int code;
    std::string dir;
};
const Setting SETTINGS[3] = {{'1', 1, SITE_DIR}, {'3', 3, "G:\\NETWORK\\CTL2\\"}, {'4', 6, "H:\\NETWORK\\CTL3\\"}};
std::map<std::string, int> site_holds;   // the setting each site holds now (0 when made)
int next_setting(const std::string& site) { return site_holds[site] = (site_holds[site] + 1) % 3; }

void progress(const std::string& s) {
    std::fprintf(stderr, "bench: %s\n", s.c_str());
    std::fflush(stderr);
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fmt(const char* f, double v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string ms(double s) { return fmt(s < 0.1 ? "%.2f ms" : "%.0f ms", s * 1000); }
std::string secs_or_ms(double s) { return s >= 1 ? fmt("%.2f s", s) : ms(s); }
std::string ratio(double a, double b) { return b > 0 ? fmt("%.2fx", a / b) : "n/a"; }
std::string yesno(bool b) { return b ? "yes" : "**no**"; }
std::string count(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// ------------------------------------------------------------ sample sites

std::string som_template;   // one sample SOM file, made by somtool

// The sites made so far, removed again however the benchmark ends.
struct Sites {
    std::vector<std::string> dirs;
    ~Sites() {
        for (auto& d : dirs) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }
} sites;

void make_template() {
    std::string path = cfg.work + "/template.som";
    kit::Result r = run_plain({cfg.somtool, "make", path, "--type", std::to_string(SITE_TYPE), "--dir", SITE_DIR,
                            "--size", "512"},
                           "");
    if (r.status != 0) throw std::runtime_error("somtool make failed");
    std::ifstream in(path, std::ios::binary);
    som_template.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(path);
    if (som_template.size() != 512) throw std::runtime_error("somtool made a file of the wrong size");
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Fills dir with nsom SOM files and nother empty files of another kind.
void fill_site(const std::string& dir, size_t nsom, size_t nother) {
    char buf[32];
    for (size_t i = 1; i <= nsom; ++i) {
        std::snprintf(buf, sizeof buf, "/F%07zu.SOM", i);
        write_file(dir + buf, som_template);
    }
    for (size_t i = 1; i <= nother; ++i) {
        std::snprintf(buf, sizeof buf, "/N%07zu.DAT", i);
        write_file(dir + buf, "");
    }
}

// A site of the benchmark's own, removed again at the end.
std::string make_site(const std::string& name, size_t nsom, size_t nother) {
    std::string dir = cfg.work + "/" + name;
    fs::create_directories(dir);
    sites.dirs.push_back(dir);
    fill_site(dir, nsom, nother);
    return dir;
}

// ------------------------------------------------------------ screens

std::string screen_dump(const Pty& p) {
    std::string out;
    for (int row = 1; row <= 25; ++row) out += p.row_text(row) + "\n";
    return out + "cursor at column " + std::to_string(p.cursor_col()) + ", row " + std::to_string(p.cursor_row()) +
           (p.exited() ? "; the program has ended with status " + std::to_string(p.status()) : "");
}

bool list_ready(const Pty& p) { return p.row_text(25).find("Press any key to continue") != std::string::npos; }
bool form_ready(const Pty& p) {
    return p.row_text(2).find("Personal Signature") != std::string::npos &&
           p.row_text(25).find("Press Esc to exit") != std::string::npos && p.cursor_row() == 7;
}

const std::string KEY_ENTER = "\r", KEY_F2 = "\x1bOQ", KEY_DOWN = "\x1b[B", KEY_UP = "\x1b[A",
                  KEY_ERASE_FIELD = "\x08";

// ------------------------------------------------------------ terminal bytes

// The fewest bytes that could bring a terminal from one screen to the
// next: for each run of consecutive changed cells of one look, one cursor
// move and one full colour change, then the characters; and one more cursor
// move when the cursor ends up anywhere but just after the last cell written.
std::string cup(int col, int row) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

std::string sgr(const Look& l) {
    auto colour = [](int c, bool fg) -> std::string {
        if (c < 0) return fg ? "39" : "49";
        if (c & 0x1000000)
            return std::string(fg ? "38" : "48") + ";2;" + std::to_string((c >> 16) & 255) + ";" +
                   std::to_string((c >> 8) & 255) + ";" + std::to_string(c & 255);
        if (c < 8) return std::to_string((fg ? 30 : 40) + c);
        if (c < 16) return std::to_string((fg ? 90 : 100) + c - 8);
        return std::string(fg ? "38" : "48") + ";5;" + std::to_string(c);
    };
    std::string s = "\x1b[" + colour(l.fg, true) + ";" + colour(l.bg, false);
    if (l.flags & 1) s += ";1";
    if (l.flags & 2) s += ";4";
    if (l.flags & 4) s += ";5";
    if (l.flags & 8) s += ";7";
    return s + "m";
}

std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) out += "\\e";
        else if (c < 32 || c == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
        else out += static_cast<char>(c);
    }
    return out;
}

struct Minimum {
    size_t cells = 0, runs = 0, bytes = 0;
};

Minimum minimum_bytes(const Snapshot& before, const Snapshot& after) {
    Minimum m;
    const int n = after.cols * after.rows;
    int last = -2;   // index of the last changed cell
    const Look* run_look = nullptr;
    for (int i = 0; i < n; ++i) {
        const Look& b = before.cells[static_cast<size_t>(i)];
        const Look& a = after.cells[static_cast<size_t>(i)];
        if (a == b) continue;
        ++m.cells;
        bool same_look = run_look && run_look->fg == a.fg && run_look->bg == a.bg && run_look->flags == a.flags;
        if (last != i - 1 || !same_look) {
            ++m.runs;
            m.bytes += cup(i % after.cols + 1, i / after.cols + 1).size() + sgr(a).size();
            run_look = &a;
        }
        m.bytes += a.glyph.size();
        last = i;
    }
    bool cursor_moved = after.cursor_col != before.cursor_col || after.cursor_row != before.cursor_row;
    bool after_last = last >= 0 && last % after.cols + 2 == after.cursor_col && last / after.cols + 1 == after.cursor_row;
    if ((m.cells > 0 || cursor_moved) && !after_last) m.bytes += cup(after.cursor_col, after.cursor_row).size();
    return m;
}

struct ByteStep {
    std::string name;
    double goal;   // ratio to the minimum
    std::vector<double> sent, minimum;
    size_t cells = 0;
};

void measure_terminal_bytes(const std::string& site, int reps, std::vector<ByteStep>& steps) {
    steps = {{"List screen (from start)", 1.5, {}, {}, 0},
             {"Form (Enter on the list)", 1.5, {}, {}, 0},
             {"Field change: Down to the directory field (cursor only)", 2.0, {}, {}, 0},
             {"Field change: Ctrl+Backspace erasing the 16-char directory", 2.0, {}, {}, 0},
             {"Typed character", 2.0, {}, {}, 0},
             {"Error message (F2, blank type field)", 2.0, {}, {}, 0}};
    for (int r = 0; r < reps; ++r) {
        kit::PtyOptions o;
        o.cwd = site;
        Pty p({cfg.tarnsetr}, o);
        // --trace-bytes shows the bytes of every step (of the first run).
        const bool trace = r == 0 && cfg.trace_bytes;
        Snapshot prev = snapshot(p);
        size_t sent0 = 0;
        auto step = [&](size_t idx, const std::string& keys, const std::function<bool()>& cond) {
            if (!keys.empty()) p.send(keys);
            if (!p.wait_for(cond, 30000))
                throw std::runtime_error("terminal bytes: step \"" + steps[idx].name + "\" never came; the screen:\n" +
                                         screen_dump(p));
            p.settle(120);
            Snapshot now = snapshot(p);
            Minimum m = minimum_bytes(prev, now);
            steps[idx].sent.push_back(static_cast<double>(p.bytes() - sent0));
            steps[idx].minimum.push_back(static_cast<double>(m.bytes));
            steps[idx].cells = m.cells;
            if (trace)
                std::fprintf(stderr, "--- %s: %zu bytes, minimum %zu\n%s\n", steps[idx].name.c_str(),
                             p.bytes() - sent0, m.bytes, visible(p.output().substr(sent0)).c_str());
            prev = std::move(now);
            sent0 = p.bytes();
        };
        auto unmeasured = [&](const std::string& keys, const std::function<bool()>& cond) {
            p.send(keys);
            if (!p.wait_for(cond, 30000)) throw std::runtime_error("terminal bytes: a key had no effect");
            p.settle(120);
            prev = snapshot(p);
            sent0 = p.bytes();
        };
        auto cell_is = [&](int col, int row, const std::string& g) {
            Snapshot s = snapshot(p);
            return s.at(col, row).glyph == g;
        };
        auto cells_blank = [&](int col, int row, int len) {
            Snapshot s = snapshot(p);
            for (int c = col; c < col + len; ++c)
                if (s.at(c, row).glyph != " ") return false;
            return true;
        };
        step(0, "", [&] { return list_ready(p); });
        step(1, KEY_ENTER, [&] { return form_ready(p); });
        step(2, KEY_DOWN, [&] { return p.cursor_row() == 14; });
        step(3, KEY_ERASE_FIELD, [&] { return cells_blank(3, 14, 16); });
        step(4, "X", [&] { return cell_is(3, 14, "X"); });
        unmeasured(KEY_UP, [&] { return p.cursor_row() == 7; });
        unmeasured(KEY_ERASE_FIELD, [&] { return cells_blank(21, 7, 1); });
        step(5, KEY_F2, [&] { return p.row_text(25).find("Field may not be blank") != std::string::npos; });
        p.terminate();
    }
}

// ------------------------------------------------------------ whole jobs

// One timed run of a program, from its exec to its exit, and its peak
// resident size.
struct Sample {
    double seconds = 0;
    long maxrss_kb = 0;
};

struct Job {
    std::string name;
    std::function<Sample()> run;
    int rounds = 1 << 30;   // at most this many runs (the slow references at the largest size)
};

// The runs of one job.
struct Series {
    std::string name;
    std::vector<Sample> runs;
    std::vector<double> times() const {
        std::vector<double> t;
        for (const auto& s : runs) t.push_back(s.seconds);
        return t;
    }
    double min() const {
        std::vector<double> t = times();
        return t.empty() ? NAN : *std::min_element(t.begin(), t.end());
    }
    double med() const { return median(times()); }
    double rss_kb() const {
        std::vector<double> r;
        for (const auto& s : runs) r.push_back(static_cast<double>(s.maxrss_kb));
        return median(r);
    }
};

// Every job once a round, in turn, for the given rounds; every other round
// in the reverse order, so that no job gains from always going first.  One
// unrecorded run of each comes first (a warm cache for all alike).
std::vector<Series> alternate(const std::vector<Job>& jobs, int rounds, bool warm_up = true) {
    std::vector<Series> out;
    for (const auto& j : jobs) out.push_back({j.name, {}});
    if (warm_up)
        for (const auto& j : jobs)
            if (j.rounds >= rounds) j.run();
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < jobs.size(); ++k) {
            size_t i = r % 2 ? jobs.size() - 1 - k : k;
            if (r < jobs[i].rounds) out[i].runs.push_back(jobs[i].run());
        }
    }
    return out;
}

// The median, over the rounds both ran in, of a's time over b's.
double pair_ratio(const Series& a, const Series& b) {
    std::vector<double> q;
    for (size_t i = 0; i < std::min(a.runs.size(), b.runs.size()); ++i)
        if (b.runs[i].seconds > 0) q.push_back(a.runs[i].seconds / b.runs[i].seconds);
    return median(q);
}

// A program run from exec to exit, its output thrown away; any other exit
// code than the one expected stops the benchmark.  Every run starts with
// nothing left to write back on any file system (a sync, not timed), so
// that no job's syncfs pays for what ran before it, another job's or
// another program's on this shared machine.
Sample whole_run(const std::vector<std::string>& argv, const std::string& cwd, int expect = 0) {
    ::sync();
    kit::Result r = run_plain(argv, cwd);
    if (r.status != expect)
        throw std::runtime_error(argv[0] + " in " + cwd + " ended with " + std::to_string(r.status) + ", not " +
                                 std::to_string(expect));
    return {r.seconds, r.usage.ru_maxrss};
}

// The undo journals of the runs so far, removed between runs (not timed)
// so that the largest sites do not fill the disk with them.
void clear_journals() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cfg.work + "/state/tarnsetr", ec)) fs::remove(e.path(), ec);
}

// The command line of TarnsetR's unattended save of these settings.
std::vector<std::string> save_command(const Setting& st) {
    return {cfg.tarnsetr, std::string("--network-type=") + st.choice, "--control-dir=" + st.dir};
}

// TarnsetR's whole unattended save: the search, the list, the header reads,
// the form, the update, the flush and the report.  `again` saves the
// settings the site already holds; otherwise the next ones in turn.
Job tarnsetr_save(const std::string& site, bool again = false) {
    return {"TarnsetR", [site, again] {
                int set = again ? site_holds[site] : next_setting(site);
                const Setting& st = SETTINGS[set];
                Sample s = whole_run(save_command(st), site);
                clear_journals();
                return s;
            }};
}

// The C loop: --syncfs (one syncfs at the end), --read (only the header
// reads), or no option (fdatasync per file).
Job loop(const std::string& name, const std::string& site, const std::string& mode) {
    return {name, [site, mode] {
                std::vector<std::string> argv{cfg.refupdate};
                if (!mode.empty()) argv.push_back(mode);
                argv.push_back(site);
                if (mode != "--read") {
                    int set = next_setting(site);
                    argv.insert(argv.end(), {std::to_string(SETTINGS[set].code), SETTINGS[set].dir});
                }
                return whole_run(argv, "");
            }};
}

// TarnsetR's own system calls for an unattended save (or, without write,
// an identical one) made by a minimal C program (callmodel.c, variant 6):
// what the save's checks cost before any of the program's own work.
Job model(const std::string& site, bool write) {
    return {"call model", [site, write] {
                const Setting& st = SETTINGS[write ? next_setting(site) : site_holds[site]];
                return whole_run({cfg.callmodel, "6", site, write ? "1" : "0", std::to_string(st.code), st.dir}, "");
            }};
}

Job find_job(const std::string& site) {
    return {"find", [site] { return whole_run({cfg.find, site, "-maxdepth", "1", "-iname", "*.som"}, ""); }};
}

// The files' headers after an update: every one holds the site's settings.
void check_site(const std::string& site, size_t nsom) {
    const Setting& st = SETTINGS[site_holds[site]];
    const std::string want = kit::som::updated(som_template, st.code, st.dir);
    char buf[32];
    for (size_t i : {size_t{1}, nsom}) {
        std::snprintf(buf, sizeof buf, "/F%07zu.SOM", i);
        std::ifstream in(site + buf, std::ios::binary);
        std::string bytes(512, '\0');
        in.read(bytes.data(), 512);
        if (bytes != want) throw std::runtime_error(std::string("unexpected bytes in ") + site + buf);
    }
}

// Every reference sees the site the way TarnsetR does (the same SOM files).
void check_references(const std::string& site, size_t nsom) {
    kit::Result f = run_plain({cfg.find, site, "-maxdepth", "1", "-iname", "*.som"}, "", true);
    size_t lines = static_cast<size_t>(std::count(f.out.begin(), f.out.end(), '\n'));
    kit::Result r = run_plain({cfg.refupdate, "--read", site}, "", true);
    if (lines != nsom || r.status != 0 || r.out != std::to_string(nsom) + "\n")
        throw std::runtime_error("the references do not see " + std::to_string(nsom) + " SOM files in " + site);
}

// ------------------------------------------------------------ start-up and last key

// A terminal as a user has it: the program's standard error is the
// terminal too.  (Sent to a file, as the tests have it to read it back, a
// line on standard error costs a file write that a user's terminal does
// not: about 0.1x of the last key.)
kit::PtyOptions user_terminal(const std::string& cwd) {
    kit::PtyOptions o;
    o.cwd = cwd;
    o.stderr_terminal = true;
    return o;
}

// Exec to the list screen's prompt (10 SOM files); the program is then sent
// away.  Start-up is timed from the program's exec: the benchmark's own
// fork and the child's terminal set-up, the same for every program, are
// left out.
Sample first_screen(const std::string& site) {
    Pty p({cfg.tarnsetr}, user_terminal(site));
    Clock::time_point when;
    if (!p.wait_for([&] { return list_ready(p); }, TIMEOUT_MS, &when))
        throw std::runtime_error("the list screen never came in " + site);
    p.terminate();
    return {seconds(when - p.exec_started()), 0};
}

// A full-screen 25x80 message box of whiptail or dialog: shown when its text
// and its button are; `exit_key` then answers it.
bool box_ready(const Pty& p) {
    return p.screen_contains("hello") && (p.screen_contains("<Ok>") || p.screen_contains("OK  >"));
}

Sample box_first_screen(const std::string& prog) {
    Pty p({prog, "--msgbox", "hello", "25", "80"}, user_terminal(cfg.work));
    Clock::time_point when;
    if (!p.wait_for([&] { return box_ready(p); }, 30000, &when)) throw std::runtime_error(prog + " showed no box");
    p.terminate();
    return {seconds(when - p.exec_started()), 0};
}

// The last key's step: Enter, or, to time the process's end alone, SIGKILL
// at the same moment (nothing handed back, no last screen).
void end_it(Pty& p, bool kill) {
    if (kill) p.signal(SIGKILL);
    else p.send(KEY_ENTER);
}

// From the last key to the end of the process: Enter after Y to "Do you
// wish to exit ? [Y/N]" on TarnsetR's form (10 files), Enter on the box.
Sample tarnsetr_last_key(const std::string& site, bool kill) {
    Pty p({cfg.tarnsetr}, user_terminal(site));
    if (!p.wait_for([&] { return list_ready(p); }, TIMEOUT_MS)) throw std::runtime_error("no list screen in " + site);
    p.send(KEY_ENTER);
    if (!p.wait_for([&] { return form_ready(p); }, TIMEOUT_MS)) throw std::runtime_error("no form in " + site);
    p.send("\x1b");
    if (!p.wait_for([&] { return p.row_text(25).find("Do you wish to exit") != std::string::npos; }, 30000))
        throw std::runtime_error("Esc asked nothing in " + site + ":\n" + screen_dump(p));
    p.send("Y");
    p.settle(30);
    Clock::time_point t0 = Clock::now(), t1;
    end_it(p, kill);
    if (!p.wait_exit(30000, &t1))
        throw std::runtime_error(std::string(kill ? "SIGKILL" : "Y and Enter") + " did not end the program in " + site);
    return {seconds(t1 - t0), p.usage().ru_maxrss};
}

Sample box_last_key(const std::string& prog, bool kill) {
    Pty p({prog, "--msgbox", "hello", "25", "80"}, user_terminal(cfg.work));
    if (!p.wait_for([&] { return box_ready(p); }, 30000)) throw std::runtime_error(prog + " showed no box");
    p.settle(30);
    Clock::time_point t0 = Clock::now(), t1;
    end_it(p, kill);
    if (!p.wait_exit(30000, &t1))
        throw std::runtime_error(std::string(kill ? "SIGKILL" : "Enter") + " did not end " + prog);
    return {seconds(t1 - t0), p.usage().ru_maxrss};
}

// ------------------------------------------------------------ tables

std::string min_med(const Series& s) { return secs_or_ms(s.min()) + " / " + secs_or_ms(s.med()); }

// A row of a peer table: the program and its reference, min / median each,
// the median of the pairs' ratios and the ratio of the minimums, the goal.
// A goal is met only when both ratios meet it: on a shared machine one slow
// run of the reference (a syncfs that met another program's writes) can
// carry the median of a few pairs, never both.
void peer_row(const std::string& label, const Series& a, const Series& b, double goal) {
    double q = pair_ratio(a, b), m = a.min() / b.min();
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(), min_med(a).c_str(), min_med(b).c_str(),
                fmt("%.2fx", q).c_str(), ratio(a.min(), b.min()).c_str(),
                goal > 0 ? fmt("<= %.2fx", goal).c_str() : "-", goal > 0 ? yesno(q <= goal && m <= goal).c_str() : "-");
}

void peer_header(const char* first, const char* prog, const char* ref) {
    std::printf("| %s | %s min / median | %s min / median | Ratio (median of pairs) | Ratio of minimums | Goal | Met |\n"
                "|---|---:|---:|---:|---:|---|---|\n",
                first, prog, ref);
}

std::string machine_line(int reps) {
    auto now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    std::string cpu = "unknown", fstype;
    std::ifstream cpus("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpus, line))
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    std::ifstream mounts("/proc/mounts");
    std::string dev, mnt, type, rest;
    size_t best = 0;
    while (mounts >> dev >> mnt >> type && std::getline(mounts, rest))
        if (cfg.work.rfind(mnt, 0) == 0 && mnt.size() >= best) {
            best = mnt.size();
            fstype = type;
        }
    return "Machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " + cpu + "; files on " +
           fstype + "; " + date + ". Every figure is from exec to exit unless noted, " + std::to_string(reps) +
           " runs each unless noted, the jobs of a row run in turn (alternating order).";
}

// ------------------------------------------------------------ the sections

struct Sizes {
    std::vector<size_t> counts;                  // 1,000, 10,000 and the largest
    std::map<size_t, std::string> site;          // SOM files -> the site's directory
};

struct SaveRow {
    size_t files;
    std::vector<Series> s;   // TarnsetR, one-syncfs loop, fdatasync loop
};

struct ResaveRow {
    size_t files;
    std::vector<Series> s;   // TarnsetR, read loop, find
};

// The slow fdatasync-per-file loop runs once at the largest size.
int slow_rounds(size_t n, int reps) { return n >= 100000 ? 1 : reps; }
int big_rounds(size_t n, int reps) { return n >= 100000 ? std::min(reps, 5) : reps; }

std::vector<SaveRow> measure_saves(const Sizes& sz, const std::string& s10, int reps) {
    std::vector<SaveRow> rows;
    for (size_t n : std::vector<size_t>{10}) {
        progress("save of 10 files");
        rows.push_back({n, alternate({tarnsetr_save(s10), loop("one-syncfs loop", s10, "--syncfs"),
                                      loop("fdatasync loop", s10, "")},
                                     reps)});
        check_site(s10, n);
    }
    for (size_t n : sz.counts) {
        const std::string& site = sz.site.at(n);
        progress("save of " + count(n) + " files");
        Job slow = loop("fdatasync loop", site, "");
        slow.rounds = slow_rounds(n, reps);
        std::vector<Job> jobs{tarnsetr_save(site), loop("one-syncfs loop", site, "--syncfs"), slow};
        if (!cfg.callmodel.empty()) jobs.push_back(model(site, true));
        rows.push_back({n, alternate(jobs, big_rounds(n, reps), n < 100000)});
        check_site(site, n);
    }
    return rows;
}

// The save's resident size as bench/peakrss.c measures it, the program's
// own with the address layout fixed: the peak, and the anonymous and
// file-backed parts at the exit; the median of each over the runs.
struct Memory {
    double peak_kb = 0, anon_kb = 0, file_kb = 0;
};

Memory fixed_layout_memory(const std::string& site, int runs) {
    std::vector<double> peak, anon, file;
    for (int r = 0; r < runs; ++r) {
        const Setting& st = SETTINGS[next_setting(site)];
        std::vector<std::string> argv = save_command(st);
        argv.insert(argv.begin(), cfg.peakrss);
        kit::Result res = run_plain(argv, site, true);
        clear_journals();
        std::istringstream figures(res.out);
        double p = 0, a = 0, f = 0;
        if (res.status != 0 || !(figures >> p >> a >> f))
            throw std::runtime_error("the measured save in " + site + " ended with " + std::to_string(res.status) +
                                     ": " + res.err);
        peak.push_back(p);
        anon.push_back(a);
        file.push_back(f);
    }
    return {median(peak), median(anon), median(file)};
}

// Nothing, with the reason in `why`, where peakrss cannot run (a system
// that refuses ptrace or a fixed layout).
std::vector<Memory> measure_memory(const Sizes& sz, const std::string& s10, std::string& why) {
    progress("memory");
    try {
        std::vector<Memory> rows{fixed_layout_memory(s10, 3)};
        for (size_t n : sz.counts) rows.push_back(fixed_layout_memory(sz.site.at(n), 3));
        return rows;
    } catch (const std::runtime_error& e) {
        why = e.what();
        return {};
    }
}

std::vector<ResaveRow> measure_resaves(const Sizes& sz, int reps) {
    std::vector<ResaveRow> rows;
    for (size_t n : sz.counts) {
        const std::string& site = sz.site.at(n);
        progress("identical second save of " + count(n) + " files");
        std::vector<Job> jobs{tarnsetr_save(site, true), loop("read loop", site, "--read"), find_job(site)};
        if (!cfg.callmodel.empty()) jobs.push_back(model(site, false));
        rows.push_back({n, alternate(jobs, big_rounds(n, reps))});
        check_site(site, n);
    }
    return rows;
}

void print_saves(const std::vector<SaveRow>& rows) {
    std::printf("\n**Save** (`tarnsetr --network-type=N --control-dir=DIR` in the site: search, header reads, form, "
                "update of every header, flush, report; vs. `refupdate --syncfs`: read the directory, open, read and "
                "write each header, one syncfs at the end; and `refupdate`: the same with fdatasync per file)\n\n");
    peer_header("SOM files", "TarnsetR", "one-syncfs loop");
    for (const auto& r : rows)
        if (r.files >= 1000) peer_row(count(r.files), r.s[0], r.s[1], 1.2);
    std::printf("\n| SOM files | TarnsetR median | fdatasync-per-file loop min / median | Ratio (median of pairs) | Runs of the loop |\n"
                "|---|---:|---:|---:|---:|\n");
    for (const auto& r : rows)
        if (r.files >= 1000)
            std::printf("| %s | %s | %s | %.2fx | %zu |\n", count(r.files).c_str(), secs_or_ms(r.s[0].med()).c_str(),
                        min_med(r.s[2]).c_str(), pair_ratio(r.s[0], r.s[2]), r.s[2].runs.size());
}

void print_resaves(const std::vector<ResaveRow>& rows) {
    std::printf("\n**Identical second save** (the settings every file already holds: nothing written; vs. "
                "`refupdate --read`: read the directory, open and read each header; and "
                "`find DIR -maxdepth 1 -iname '*.som'`)\n\n");
    peer_header("SOM files", "TarnsetR", "read loop");
    for (const auto& r : rows) peer_row(count(r.files), r.s[0], r.s[1], r.files == 10000 ? 1.5 : 0);
    std::printf("\n| SOM files | find min / median | TarnsetR vs. find (median of pairs) |\n|---|---:|---:|\n");
    for (const auto& r : rows)
        std::printf("| %s | %s | %.2fx |\n", count(r.files).c_str(), min_med(r.s[2]).c_str(), pair_ratio(r.s[0], r.s[2]));
}

// The floor of the checks: TarnsetR's system calls alone against the loops,
// and TarnsetR against them.
void print_floor(const std::vector<SaveRow>& saves, const std::vector<ResaveRow>& resaves) {
    if (cfg.callmodel.empty()) return;
    std::printf("\n**The floor of the checks** (`callmodel 6`: TarnsetR's system calls for the unattended save, or the "
                "identical one, made by a minimal C program with none of the program's own work; the median of pairs)\n\n"
                "| SOM files | Save: call model vs. one-syncfs loop | TarnsetR vs. call model | Identical save: call model "
                "vs. read loop | TarnsetR vs. call model |\n|---|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < resaves.size(); ++i) {
        const SaveRow& s = saves[i + 1];
        const ResaveRow& r = resaves[i];
        std::printf("| %s | %.2fx | %.2fx | %.2fx | %.2fx |\n", count(s.files).c_str(), pair_ratio(s.s[3], s.s[1]),
                    pair_ratio(s.s[0], s.s[3]), pair_ratio(r.s[3], r.s[1]), pair_ratio(r.s[0], r.s[3]));
    }
}

// Per file: the growth of the peak above the 10-file save, over the extra
// files; with the parts of the resident size at the exit, and the figure of
// the timed saves (each with a random layout, counted from the fork).
void print_memory(const std::vector<SaveRow>& rows, const std::vector<Memory>& fixed, const std::string& why) {
    if (fixed.empty()) {
        std::printf("\n**Memory** (not measured with bench/peakrss: %s; the median `ru_maxrss` of the timed saves, "
                    "each with a random layout, counted from the fork)\n\n| SOM files | TarnsetR | above the 10-file "
                    "run, per file |\n|---|---:|---:|\n",
                    why.c_str());
        const double base = rows.front().s[0].rss_kb();
        for (const SaveRow& r : rows)
            std::printf("| %s | %.1f MB | %s |\n", count(r.files).c_str(), r.s[0].rss_kb() / 1024,
                        r.files > 10 ? fmt("%.0f B", (r.s[0].rss_kb() - base) * 1024 / static_cast<double>(r.files - 10)).c_str()
                                     : "(the base)");
        return;
    }
    std::printf("\n**Memory** (the save's peak resident size, from its exec to its exit, with the address layout "
                "fixed as `setarch -R` fixes it (bench/peakrss.c), the median of 3 runs; the anonymous and the "
                "file-backed parts of the resident size at its exit; and the median `ru_maxrss` of the timed saves, "
                "each with a random layout)\n\n| SOM files | TarnsetR peak | above the 10-file run, per file | "
                "Goal | Met | anonymous, per file | file-backed | timed saves, per file | one-syncfs loop |\n"
                "|---|---:|---:|---|---|---:|---:|---:|---:|\n");
    auto per_file = [](double kb, double base_kb, size_t files) {
        return fmt("%.0f B", (kb - base_kb) * 1024 / static_cast<double>(files - 10));
    };
    const Memory& base = fixed.front();
    const double timed_base = rows.front().s[0].rss_kb();
    for (size_t i = 0; i < rows.size(); ++i) {
        const SaveRow& r = rows[i];
        const Memory& m = fixed[i];
        const bool above = r.files > 10;
        const double per = (m.peak_kb - base.peak_kb) * 1024 / static_cast<double>(r.files - 10);
        std::printf("| %s | %.1f MB | %s | %s | %s | %s | %.0f KB | %s | %.1f MB |\n", count(r.files).c_str(),
                    m.peak_kb / 1024, above ? per_file(m.peak_kb, base.peak_kb, r.files).c_str() : "(the base)",
                    above ? "<= 300 B" : "-", above ? yesno(per <= 300).c_str() : "-",
                    above ? per_file(m.anon_kb, base.anon_kb, r.files).c_str() : fmt("%.0f KB", m.anon_kb).c_str(),
                    m.file_kb, above ? per_file(r.s[0].rss_kb(), timed_base, r.files).c_str() : "(the base)",
                    r.s[1].rss_kb() / 1024);
    }
}

// Time per file at each size and the marginal cost (extra time per extra
// file from the next smaller size, which leaves the fixed start out).
void print_growth(const std::vector<SaveRow>& saves, const std::vector<ResaveRow>& resaves) {
    std::printf("\n**Growth** (medians; per file, and marginal: the extra time per extra file from the next smaller "
                "size)\n\n| SOM files | Save per file | marginal | one-syncfs loop marginal | Identical save per file | "
                "marginal | read loop marginal |\n|---|---:|---:|---:|---:|---:|---:|\n");
    auto us = [](double s) { return fmt("%.2f us", s * 1e6); };
    for (size_t i = 0; i < resaves.size(); ++i) {
        const SaveRow& s = saves[i + 1];
        const ResaveRow& r = resaves[i];
        double n = static_cast<double>(s.files);
        std::string m[4] = {"-", "-", "-", "-"};
        if (i > 0) {
            const SaveRow& ps = saves[i];
            const ResaveRow& pr = resaves[i - 1];
            double dn = n - static_cast<double>(ps.files);
            m[0] = us((s.s[0].med() - ps.s[0].med()) / dn);
            m[1] = us((s.s[1].med() - ps.s[1].med()) / dn);
            m[2] = us((r.s[0].med() - pr.s[0].med()) / dn);
            m[3] = us((r.s[1].med() - pr.s[1].med()) / dn);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", count(s.files).c_str(), us(s.s[0].med() / n).c_str(),
                    m[0].c_str(), m[1].c_str(), us(r.s[0].med() / n).c_str(), m[2].c_str(), m[3].c_str());
    }
}

struct Startup {
    std::vector<Series> first;    // TarnsetR, whiptail, dialog (those installed)
    std::vector<Series> last;
    std::vector<Series> killed;   // the same, killed where the last key goes
};

Startup measure_startup(const std::string& s10, int reps) {
    progress("start-up and last key");
    std::vector<Job> first{{"TarnsetR", [&] { return first_screen(s10); }}};
    // The last key and the kill in the same rounds, so that both meet the
    // machine as it is then.
    std::vector<Job> last{{"TarnsetR", [&] { return tarnsetr_last_key(s10, false); }},
                          {"TarnsetR", [&] { return tarnsetr_last_key(s10, true); }}};
    for (const std::string* prog : {&cfg.whiptail, &cfg.dialog}) {
        if (prog->empty()) continue;
        std::string p = *prog, name = fs::path(p).filename().string();
        first.push_back({name, [p] { return box_first_screen(p); }});
        last.push_back({name, [p] { return box_last_key(p, false); }});
        last.push_back({name, [p] { return box_last_key(p, true); }});
    }
    // Start-up is short and the machine shared: three times the runs.
    Startup st{alternate(first, 3 * reps), {}, {}};
    std::vector<Series> ends = alternate(last, 3 * reps);
    for (size_t i = 0; i < ends.size(); ++i) (i % 2 ? st.killed : st.last).push_back(ends[i]);
    return st;
}

// What a program does itself after the last key: the median, over the
// rounds, of its last key less its kill in the same round.
double own_part(const Series& key, const Series& killed) {
    std::vector<double> d;
    for (size_t i = 0; i < std::min(key.runs.size(), killed.runs.size()); ++i)
        d.push_back(key.runs[i].seconds - killed.runs[i].seconds);
    return median(d);
}

void print_startup(const Startup& st) {
    std::printf("\n**Start-up and last key** (in a pseudo-terminal: from the exec to the first full screen "
                "(TarnsetR's list of 10 files with its prompt; `whiptail`/`dialog --msgbox hello 25 80` with its "
                "button), and from the last key to the end of the process (Enter after Y to \"Do you wish to exit ? [Y/N]\" "
                "on TarnsetR's form; Enter on the box); in the same rounds, each program killed (SIGKILL) where its last key "
                "goes: the process's end alone, what the kernel does for any program, with nothing handed back)\n\n");
    peer_header("Measure", "TarnsetR", "Reference");
    for (size_t i = 1; i < st.first.size(); ++i) {
        bool w = st.first[i].name == "whiptail";
        peer_row("First screen vs. `" + st.first[i].name + "`", st.first[0], st.first[i], w ? 0.8 : 0);
    }
    for (size_t i = 1; i < st.last.size(); ++i) {
        bool w = st.last[i].name == "whiptail";
        peer_row("Last key to exit vs. `" + st.last[i].name + "`", st.last[0], st.last[i], w ? 1.0 : 0);
    }
    for (size_t i = 1; i < st.killed.size(); ++i)
        peer_row("The process's end alone (killed where the last key goes) vs. `" + st.killed[i].name + "`",
                 st.killed[0], st.killed[i], 0);
    for (size_t i = 1; i < st.last.size(); ++i) {
        double a = own_part(st.last[0], st.killed[0]), b = own_part(st.last[i], st.killed[i]);
        std::printf("| After the key, the process's end taken out (median of each round's last key less its kill) "
                    "vs. `%s` | %s | %s | %s | - | - | - |\n",
                    st.last[i].name.c_str(), ms(a).c_str(), ms(b).c_str(), ratio(a, b).c_str());
    }
    if (st.first.size() == 1) std::printf("| (neither whiptail nor dialog is installed) | | | | | | |\n");
}

// The save of 1,000 files over sshfs (our own sshd on the loopback address),
// against the fdatasync-per-file loop over the same mount.
void measure_sshfs(int reps) {
    progress("sshfs");
    std::printf("\n**sshfs** (1,000 SOM files on an sshfs mount of a directory of this machine, our own sshd on "
                "127.0.0.1; TarnsetR flushes each file there, as on every FUSE share)\n\n");
    std::string why = share::sshfs_missing();
    std::unique_ptr<share::SshServer> sshd;
    std::unique_ptr<share::SshfsMount> mount;
    if (why.empty()) {
        fs::create_directories(cfg.work + "/ssh");
        sshd = std::make_unique<share::SshServer>(cfg.work + "/ssh");
        if (!sshd->ok()) why = sshd->error();
    }
    if (why.empty()) {
        std::string server = cfg.work + "/server";
        fs::create_directories(server);
        fs::create_directories(cfg.work + "/mnt");
        fill_site(server, 1000, 0);
        sync();
        mount = std::make_unique<share::SshfsMount>(*sshd, server, cfg.work + "/mnt");
        if (!mount->mount()) why = mount->error();
    }
    if (!why.empty()) {
        std::printf("Not measured: %s.\n", why.c_str());
        notes.push_back("sshfs not measured: " + why);
        return;
    }
    const std::string site = cfg.work + "/mnt";
    check_references(site, 1000);
    peer_header("Measure", "TarnsetR", "fdatasync-per-file loop");
    std::vector<Series> s = alternate({tarnsetr_save(site), loop("fdatasync loop", site, "")}, reps);
    check_site(site, 1000);
    peer_row("Save of 1,000 files", s[0], s[1], 1.15);
}

void print_bytes(const std::vector<ByteStep>& steps) {
    std::printf("\n**Terminal bytes** (xterm-256color, UTF-8, 80x25; sent by TarnsetR vs. the minimum for the cells "
                "that changed; the median of the runs)\n\n");
    std::printf("| Step | Cells changed | Bytes sent | Minimum | Ratio | Goal | Met |\n|---|---:|---:|---:|---:|---|---|\n");
    for (auto& s : steps) {
        double sent = median(s.sent), min = median(s.minimum);
        std::printf("| %s | %zu | %.0f | %.0f | %s | %s | %s |\n", s.name.c_str(), s.cells, sent, min,
                    ratio(sent, min).c_str(), fmt("<= %.1fx", s.goal).c_str(), yesno(sent <= s.goal * min).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--tarnsetr") cfg.tarnsetr = value();
        else if (a == "--somtool") cfg.somtool = value();
        else if (a == "--refupdate") cfg.refupdate = value();
        else if (a == "--callmodel") cfg.callmodel = value();
        else if (a == "--peakrss") cfg.peakrss = value();
        else if (a == "--work") cfg.work = value();
        else if (a == "--quick") cfg.quick = true;
        else if (a == "--trace-bytes") cfg.trace_bytes = true;
        else if (a == "--only") cfg.only = value();
        else {
            std::fprintf(stderr, "usage: tarnsetr-bench --tarnsetr BIN --somtool BIN --refupdate BIN [--callmodel BIN] --peakrss BIN --work DIR [--quick] [--trace-bytes] [--only startup|save|sshfs]\n");
            return 2;
        }
    }
    if (cfg.tarnsetr.empty() || cfg.somtool.empty() || cfg.refupdate.empty() || cfg.peakrss.empty() || cfg.work.empty()) {
        std::fprintf(stderr, "tarnsetr-bench: --tarnsetr, --somtool, --refupdate, --peakrss and --work are needed\n");
        return 2;
    }
    // The programs run in the sites' directories: their paths must not be
    // relative to this one.
    for (std::string* program : {&cfg.tarnsetr, &cfg.somtool, &cfg.refupdate, &cfg.callmodel, &cfg.peakrss})
        if (!program->empty()) *program = fs::absolute(*program).string();
    auto total0 = Clock::now();
    try {
        // The programs run in the sites' directories.
        for (std::string* path : {&cfg.tarnsetr, &cfg.somtool, &cfg.refupdate})
            *path = fs::absolute(*path).string();
        fs::create_directories(cfg.work);
        cfg.work = fs::canonical(cfg.work).string();
        cfg.dialog = find_in_path("dialog");
        cfg.whiptail = find_in_path("whiptail");
        cfg.find = find_in_path("find");
        // TarnsetR's undo journals go with the sites, never into a home.
        fs::create_directories(cfg.work + "/state");
        setenv("XDG_STATE_HOME", (cfg.work + "/state").c_str(), 1);

        // Sizes: scaled down when the disk is short of room.
        size_t big = 100000;
        struct statvfs sv {};
        if (statvfs(cfg.work.c_str(), &sv) == 0) {
            double free_gb = static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize) / 1e9;
            if (free_gb < 2.0) {
                big = 20000;
                notes.push_back(fmt("Only %.1f GB free: the largest site has 20,000 files instead of 100,000.", free_gb));
            }
        }
        if (cfg.quick) big = std::min<size_t>(big, 20000);
        const int reps = cfg.quick ? 3 : 7;
        const bool all = cfg.only.empty();

        progress("making the sample sites");
        make_template();
        std::string s10 = make_site("s10", 10, 0);
        if (cfg.trace_bytes) {
            std::vector<ByteStep> steps;
            measure_terminal_bytes(s10, 1, steps);
            return 0;
        }
        Sizes sz;
        if (all || cfg.only == "save") {
            sz.counts = {1000, 10000, big};
            for (size_t n : sz.counts) sz.site[n] = make_site("s" + std::to_string(n), n, 0);
            sync();
            for (size_t n : sz.counts) check_references(sz.site[n], n);
        }
        const double setup_s = seconds(Clock::now() - total0);

        // Start-up first, before the saves: measured after them (and from
        // the fork, as it was then), every start took 0.3 to 0.6 ms longer,
        // TarnsetR's and its peers' alike, which brings every ratio nearer 1.
        // Printed in its place below.
        std::optional<Startup> startup;
        if (all || cfg.only == "startup") startup = measure_startup(s10, reps);

        std::printf("%s\n", machine_line(reps).c_str());
        if (all || cfg.only == "save") {
            std::vector<SaveRow> saves = measure_saves(sz, s10, reps);
            std::vector<ResaveRow> resaves = measure_resaves(sz, reps);
            std::string memory_why;
            std::vector<Memory> memory = measure_memory(sz, s10, memory_why);
            print_saves(saves);
            print_resaves(resaves);
            print_floor(saves, resaves);
            print_memory(saves, memory, memory_why);
            print_growth(saves, resaves);
            if (big >= 100000)
                notes.push_back("At 100,000 files: " + std::to_string(std::min(reps, 5)) +
                                " runs each, the fdatasync-per-file loop once; no unrecorded first run of the save.");
        }
        if (startup) {
            print_startup(*startup);
            if (cfg.whiptail.empty() || cfg.dialog.empty())
                notes.push_back("whiptail or dialog is not installed: its rows were not measured.");
        }
        if (all || cfg.only == "sshfs") measure_sshfs(reps);
        if (all) {
            progress("terminal bytes");
            std::vector<ByteStep> steps;
            measure_terminal_bytes(s10, reps, steps);
            print_bytes(steps);
        }

        notes.push_back(fmt("Setting up the sample sites took %.0f s; ", setup_s) +
                        fmt("the whole benchmark %.0f s.", seconds(Clock::now() - total0)));
        std::printf("\nNotes:\n");
        for (auto& n : notes) std::printf("- %s\n", n.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnsetr-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
