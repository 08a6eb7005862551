// tarnsetr-bench: how TarnsetR compares with what a user would use instead.
//
//   tarnsetr-bench --tarnsetr BIN --somtool BIN --refupdate BIN --work DIR [--quick] [--trace-bytes] [--only startup|search]
//
// Makes its sample sites under DIR (which it empties again at the end),
// runs each measurement several times, and prints a Markdown table of the
// medians, each next to its reference measured in the same run.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "process.h"
#include "ptydriver.h"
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
    std::string tarnsetr, somtool, refupdate, work;
    bool quick = false;
    bool trace_bytes = false;   // only the terminal bytes, each step's bytes shown
    std::string only;           // "startup" or "search": that one figure, for trying a change
    std::string dialog;   // empty: not available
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

// A directory of nsom SOM files and nother empty files of another kind,
// the SOM files spread evenly among the others.
std::string make_site(const std::string& name, size_t nsom, size_t nother) {
    std::string dir = cfg.work + "/" + name;
    fs::create_directories(dir);
    sites.dirs.push_back(dir);
    char buf[32];
    for (size_t i = 1; i <= nsom; ++i) {
        std::snprintf(buf, sizeof buf, "/F%07zu.SOM", i);
        write_file(dir + buf, som_template);
    }
    for (size_t i = 1; i <= nother; ++i) {
        std::snprintf(buf, sizeof buf, "/N%07zu.DAT", i);
        write_file(dir + buf, "");
    }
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

// ------------------------------------------------------------ timings

// Start to the list screen's prompt; the program is then sent away.
double time_to_list(const std::string& site) {
    kit::PtyOptions o;
    o.cwd = site;
    Pty p({cfg.tarnsetr}, o);
    Clock::time_point when;
    if (!p.wait_for([&] { return list_ready(p); }, TIMEOUT_MS, &when))
        throw std::runtime_error("the list screen never came in " + site);
    p.terminate();
    return seconds(when - p.started());
}

double time_dialog() {
    kit::PtyOptions o;
    o.cwd = cfg.work;
    Pty p({cfg.dialog, "--msgbox", "hello", "5", "20"}, o);
    Clock::time_point when;
    if (!p.wait_for([&] { return p.screen_contains("hello") && p.screen_contains("OK"); }, 30000, &when))
        throw std::runtime_error("dialog showed no box");
    p.terminate();
    return seconds(when - p.started());
}

double time_find(const std::string& site) {
    kit::Result r = run_plain({"find", site, "-maxdepth", "1", "-iname", "*.som"}, "");
    if (r.status != 0) throw std::runtime_error("find failed");
    return r.seconds;
}

struct UpdateRun {
    double seconds = 0;   // F2 to the end of the process
    long maxrss_kb = 0;
};

// A whole run that types setting `set` into the form and saves: F2 to the
// end of the process (the flush included).
UpdateRun time_update(const std::string& site, int set) {
    const Setting& st = SETTINGS[set];
    kit::PtyOptions o;
    o.cwd = site;
    Pty p({cfg.tarnsetr}, o);
    if (!p.wait_for([&] { return list_ready(p); }, TIMEOUT_MS)) throw std::runtime_error("no list screen in " + site);
    p.settle(30);
    p.send(KEY_ENTER);
    if (!p.wait_for([&] { return form_ready(p); }, TIMEOUT_MS)) throw std::runtime_error("no form in " + site);
    p.send(KEY_ERASE_FIELD + std::string(1, st.choice) + KEY_DOWN + KEY_ERASE_FIELD + st.dir);
    if (!p.wait_for([&] { return p.row_text(14).find(st.dir) != std::string::npos && p.cursor_row() == 14; }, 30000))
        throw std::runtime_error("the form did not take the settings in " + site + ":\n" + screen_dump(p));
    p.settle(50);
    Clock::time_point t0 = Clock::now(), t1;
    p.send(KEY_F2);
    if (!p.wait_exit(TIMEOUT_MS, &t1)) throw std::runtime_error("the update did not end in " + site);
    if (!WIFEXITED(p.status()) || WEXITSTATUS(p.status()) != 0)
        throw std::runtime_error("the update in " + site + " did not end with exit code 0");
    site_holds[site] = set;
    return {seconds(t1 - t0), p.usage().ru_maxrss};
}

struct RefRun {
    double seconds = 0;
    long maxrss_kb = 0;
};

RefRun time_refupdate(const std::string& site, size_t expect, int set, bool one_syncfs) {
    std::vector<std::string> argv{cfg.refupdate};
    if (one_syncfs) argv.push_back("--syncfs");
    argv.insert(argv.end(), {site, std::to_string(SETTINGS[set].code), SETTINGS[set].dir});
    kit::Result r = run_plain(argv, "", true);
    double t = 0;
    size_t n = 0;
    if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %zu", &t, &n) != 2 || n != expect)
        throw std::runtime_error("refupdate failed in " + site);
    site_holds[site] = set;
    return {t, r.usage.ru_maxrss};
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

struct Pair {
    std::vector<double> prog, ref, ref2;
};

// ------------------------------------------------------------ the run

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
        else if (a == "--work") cfg.work = value();
        else if (a == "--quick") cfg.quick = true;
        else if (a == "--trace-bytes") cfg.trace_bytes = true;
        else if (a == "--only") cfg.only = value();
        else {
            std::fprintf(stderr, "usage: tarnsetr-bench --tarnsetr BIN --somtool BIN --refupdate BIN --work DIR [--quick] [--trace-bytes] [--only startup|search]\n");
            return 2;
        }
    }
    if (cfg.tarnsetr.empty() || cfg.somtool.empty() || cfg.refupdate.empty() || cfg.work.empty()) {
        std::fprintf(stderr, "tarnsetr-bench: --tarnsetr, --somtool, --refupdate and --work are needed\n");
        return 2;
    }
    auto total0 = Clock::now();
    try {
        // The programs run in the sites' directories.
        for (std::string* path : {&cfg.tarnsetr, &cfg.somtool, &cfg.refupdate})
            *path = fs::absolute(*path).string();
        fs::create_directories(cfg.work);
        cfg.work = fs::canonical(cfg.work).string();
        cfg.dialog = find_in_path("dialog");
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
        const int reps = cfg.quick ? 3 : 5;

        progress("making the sample sites");
        make_template();
        std::string d10 = make_site("s10", 10, 0);
        if (cfg.trace_bytes) {
            std::vector<ByteStep> steps;
            measure_terminal_bytes(d10, 1, steps);
            return 0;
        }
        if (cfg.only == "startup") {
            std::vector<double> t, d;
            time_to_list(d10);
            if (!cfg.dialog.empty()) time_dialog();
            for (int r = 0; r < 25; ++r) {
                t.push_back(time_to_list(d10));
                if (!cfg.dialog.empty()) d.push_back(time_dialog());
            }
            std::printf("start-up (10 files): median %s", ms(median(t)).c_str());
            if (!d.empty()) std::printf(", dialog %s, ratio %s", ms(median(d)).c_str(), ratio(median(t), median(d)).c_str());
            std::printf("\n");
            return 0;
        }
        if (cfg.only == "search") {
            std::string s10k = make_site("s10000", 10000, 0);
            std::vector<double> t, f;
            time_to_list(s10k);
            for (int r = 0; r < 9; ++r) {
                t.push_back(time_to_list(s10k));
                f.push_back(time_find(s10k));
            }
            std::printf("search (10,000 SOM files): median %s, find %s\n", ms(median(t)).c_str(), ms(median(f)).c_str());
            return 0;
        }
        std::string mixed = make_site("mixed", 10, big - 10);
        std::string s1k = make_site("s1000", 1000, 0);
        std::string s10k = make_site("s10000", 10000, 0);
        std::string sbig = make_site("sbig", big, 0);
        sync();
        for (auto& [dir, n] : std::vector<std::pair<std::string, size_t>>{{d10, 10}, {mixed, 10}, {s10k, 10000}}) {
            kit::Result f = run_plain({"find", dir, "-maxdepth", "1", "-iname", "*.som"}, "", true);
            size_t lines = static_cast<size_t>(std::count(f.out.begin(), f.out.end(), '\n'));
            if (lines != n) throw std::runtime_error("find sees " + std::to_string(lines) + " SOM files in " + dir);
        }
        const double setup_s = seconds(Clock::now() - total0);

        // -------------------------------------------------------- bytes
        progress("terminal bytes");
        std::vector<ByteStep> steps;
        measure_terminal_bytes(d10, reps, steps);

        // -------------------------------------------------------- start-up
        progress("start-up");
        Pair startup;
        time_to_list(d10);   // warm-up
        if (!cfg.dialog.empty()) time_dialog();
        // Start-up is short and the machine shared: three times the runs.
        for (int r = 0; r < 3 * reps; ++r) {
            startup.prog.push_back(time_to_list(d10));
            if (!cfg.dialog.empty()) startup.ref.push_back(time_dialog());
        }
        if (cfg.dialog.empty()) notes.push_back("dialog is not installed: the start-up reference was not measured.");

        // -------------------------------------------------------- search
        progress("search");
        std::map<std::string, Pair> search;
        auto time_search = [&](const std::string& key, const std::string& dir, int n) {
            time_to_list(dir);
            time_find(dir);
            for (int r = 0; r < n; ++r) {
                search[key].prog.push_back(time_to_list(dir));
                search[key].ref.push_back(time_find(dir));
            }
        };
        time_search("mixed", mixed, reps);
        time_search("1000", s1k, reps);
        time_search("10000", s10k, reps);
        time_search("big", sbig, reps);

        // -------------------------------------------------------- update
        progress("update");
        // Each of the three writes a setting the site does not hold yet, in
        // turn: TarnsetR, refupdate (fdatasync per file), refupdate --syncfs.
        std::map<std::string, Pair> update;
        std::map<std::string, std::vector<double>> rss, ref_rss;
        auto time_updates = [&](const std::string& key, const std::string& dir, size_t nfiles, int n) {
            for (int r = 0; r < n; ++r) {
                UpdateRun u = time_update(dir, next_setting(dir));
                update[key].prog.push_back(u.seconds);
                rss[key].push_back(static_cast<double>(u.maxrss_kb));
                RefRun f = time_refupdate(dir, nfiles, next_setting(dir), false);
                update[key].ref.push_back(f.seconds);
                ref_rss[key].push_back(static_cast<double>(f.maxrss_kb));
                RefRun g = time_refupdate(dir, nfiles, next_setting(dir), true);
                update[key].ref2.push_back(g.seconds);
            }
            check_site(dir, nfiles);
        };
        time_updates("10", d10, 10, reps);
        time_updates("1000", s1k, 1000, reps);
        // What one file costs all three, from the small site: the larger sites
        // get as many runs as fit in the time this benchmark allows itself.
        double per_file =
            (median(update["1000"].prog) + median(update["1000"].ref) + median(update["1000"].ref2)) / 1000;
        const double budget_s = cfg.quick ? 60 : 240;
        int reps10k = std::clamp(static_cast<int>(budget_s / 2 / (per_file * 10000 + 0.5)), 1, reps);
        if (reps10k < reps)
            notes.push_back("Update of 10,000 files: " + std::to_string(reps10k) + " runs each (time limit of the benchmark).");
        time_updates("10000", s10k, 10000, reps10k);
        per_file = (median(update["10000"].prog) + median(update["10000"].ref) + median(update["10000"].ref2)) / 10000;

        // A second save of the settings the site already holds, against
        // the search of the same site (start to the list).
        progress("second identical save");
        Pair resave;
        time_update(s10k, site_holds[s10k]);
        time_to_list(s10k);
        for (int r = 0; r < reps; ++r) {
            resave.prog.push_back(time_update(s10k, site_holds[s10k]).seconds);
            resave.ref.push_back(time_to_list(s10k));
        }
        check_site(s10k, 10000);
        double est_big = per_file * static_cast<double>(big) * 1.1 + 5;
        bool big_update = est_big <= budget_s;
        if (big_update) {
            time_updates("big", sbig, big, 1);
            notes.push_back("Update of " + count(big) + " files: one run each (time limit of the benchmark).");
        } else {
            notes.push_back("Update of " + count(big) + " files not run: it would take about " +
                            fmt("%.0f", est_big) + " s here.");
        }

        // -------------------------------------------------------- report
        auto now = std::time(nullptr);
        char date[64];
        std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
        std::string cpu = "unknown";
        {
            std::ifstream in("/proc/cpuinfo");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("model name", 0) == 0) {
                    cpu = line.substr(line.find(':') + 2);
                    break;
                }
        }
        std::string fstype = "";
        {
            std::ifstream in("/proc/mounts");
            std::string dev, mnt, type, rest;
            size_t best = 0;
            std::string work = fs::canonical(cfg.work).string();
            while (in >> dev >> mnt >> type && std::getline(in, rest))
                if (work.rfind(mnt, 0) == 0 && mnt.size() >= best) {
                    best = mnt.size();
                    fstype = type;
                }
        }

        std::printf("Machine: %ld CPUs (nproc), %s; files on %s; %s. Each figure is the median of %d runs unless noted.\n\n",
                    sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str(), fstype.c_str(), date, reps);

        std::printf("**Terminal bytes** (xterm-256color, UTF-8, 80x25; sent by TarnsetR vs. the minimum for the cells that changed)\n\n");
        std::printf("| Step | Cells changed | Bytes sent | Minimum | Ratio | Goal | Met |\n|---|---:|---:|---:|---:|---|---|\n");
        for (auto& s : steps) {
            double sent = median(s.sent), min = median(s.minimum);
            std::printf("| %s | %zu | %.0f | %.0f | %s | %s | %s |\n", s.name.c_str(), s.cells, sent, min,
                        ratio(sent, min).c_str(), fmt("<= %.1fx", s.goal).c_str(),
                        yesno(sent <= s.goal * min).c_str());
        }

        std::printf("\n**Start-up** (start to the first full screen in a pseudo-terminal)\n\n");
        std::printf("| Measure | TarnsetR | Reference | Ratio | Goal | Met |\n|---|---:|---:|---:|---|---|\n");
        if (!startup.ref.empty()) {
            double a = median(startup.prog), b = median(startup.ref);
            std::printf("| List screen of 10 files vs. `dialog --msgbox hello 5 20` | %s | %s | %s | <= 0.8x | %s |\n",
                        ms(a).c_str(), ms(b).c_str(), ratio(a, b).c_str(), yesno(a <= 0.8 * b).c_str());
        } else {
            std::printf("| List screen of 10 files (dialog not installed) | %s | - | - | <= 0.8x | not measured |\n",
                        ms(median(startup.prog)).c_str());
        }

        std::printf("\n**Search** (start to the list screen's prompt vs. `find DIR -maxdepth 1 -iname '*.som'` to /dev/null)\n\n");
        std::printf("| Directory | TarnsetR | find | Ratio | Goal | Met |\n|---|---:|---:|---:|---|---|\n");
        auto search_row = [&](const std::string& label, const std::string& key) {
            double a = median(search[key].prog), b = median(search[key].ref);
            std::printf("| %s | %s | %s | %s | <= 1.5x | %s |\n", label.c_str(), ms(a).c_str(), ms(b).c_str(),
                        ratio(a, b).c_str(), yesno(a <= 1.5 * b).c_str());
        };
        search_row(count(big) + " files, 10 of them SOM files", "mixed");
        search_row("10,000 SOM files", "10000");

        std::printf("\n**Update** (10,000 SOM files, F2 to the end of the process, its flush included, vs. `refupdate`: open, pread 162, pwrite 162, fdatasync, close per file; and `refupdate --syncfs`: the same loop with one syncfs after the last file)\n\n");
        std::printf("| Measure | TarnsetR | Reference | Ratio | Goal | Met |\n|---|---:|---:|---:|---|---|\n");
        {
            double a = median(update["10000"].prog), b = median(update["10000"].ref), c = median(update["10000"].ref2);
            std::printf("| Save vs. `refupdate` (fdatasync per file) | %s | %s | %s | <= 0.25x | %s |\n",
                        secs_or_ms(a).c_str(), secs_or_ms(b).c_str(), ratio(a, b).c_str(), yesno(a <= 0.25 * b).c_str());
            std::printf("| Save vs. `refupdate --syncfs` (one syncfs) | %s | %s | %s | <= 1.3x | %s |\n",
                        secs_or_ms(a).c_str(), secs_or_ms(c).c_str(), ratio(a, c).c_str(), yesno(a <= 1.3 * c).c_str());
            double r = median(resave.prog), f = median(resave.ref);
            std::printf("| Second identical save vs. the search of the same site | %s | %s | %s | <= 1.5x | %s |\n",
                        secs_or_ms(r).c_str(), secs_or_ms(f).c_str(), ratio(r, f).c_str(), yesno(r <= 1.5 * f).c_str());
        }

        std::printf("\n**Memory** (peak resident size of a whole run: list, form, F2, save)\n\n");
        std::printf("| Files | TarnsetR | refupdate |\n|---|---:|---:|\n");
        auto mem_row = [&](const std::string& label, const std::string& key) {
            if (!rss.count(key)) return;
            std::printf("| %s | %.1f MB | %.1f MB |\n", label.c_str(), median(rss[key]) / 1024,
                        median(ref_rss[key]) / 1024);
        };
        mem_row("10", "10");
        mem_row("1,000", "1000");
        mem_row("10,000", "10000");
        if (big_update) mem_row(count(big), "big");
        if (rss.count("10000")) {
            double per = (median(rss["10000"]) - median(rss["10"])) * 1024 / 9990;
            std::printf("\nTarnsetR's resident size grows by about %.0f bytes per file found.\n", per);
        }

        std::printf("\n**Growth** (time per file; marginal = extra time per extra file from the next smaller size)\n\n");
        std::printf("| SOM files | Search | per file | marginal | find | per file | Update | per file | marginal | refupdate | per file | refupdate --syncfs | per file |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        std::vector<std::pair<size_t, std::string>> sizes = {{1000, "1000"}, {10000, "10000"}, {big, "big"}};
        double prev_n = 0, prev_s = 0, prev_u = 0;
        std::vector<double> search_marg, update_marg, search_pf, update_pf;
        for (auto& [n, key] : sizes) {
            double s = median(search[key].prog), f = median(search[key].ref);
            double nn = static_cast<double>(n);
            bool has_u = update.count(key) > 0;
            double u = has_u ? median(update[key].prog) : NAN, ru = has_u ? median(update[key].ref) : NAN;
            double su = has_u ? median(update[key].ref2) : NAN;
            std::string sm = prev_n > 0 ? fmt("%.2f us", (s - prev_s) / (nn - prev_n) * 1e6) : "-";
            std::string um = prev_n > 0 && has_u ? fmt("%.3f ms", (u - prev_u) / (nn - prev_n) * 1e3) : "-";
            if (prev_n > 0) search_marg.push_back((s - prev_s) / (nn - prev_n));
            if (prev_n > 0 && has_u) update_marg.push_back((u - prev_u) / (nn - prev_n));
            search_pf.push_back(s / nn);
            if (has_u) update_pf.push_back(u / nn);
            std::printf("| %s | %s | %.2f us | %s | %s | %.2f us | %s | %s | %s | %s | %s | %s | %s |\n", count(n).c_str(),
                        ms(s).c_str(), s / nn * 1e6, sm.c_str(), ms(f).c_str(), f / nn * 1e6,
                        has_u ? secs_or_ms(u).c_str() : "not run", has_u ? fmt("%.3f ms", u / nn * 1e3).c_str() : "-",
                        um.c_str(), has_u ? secs_or_ms(ru).c_str() : "-",
                        has_u ? fmt("%.3f ms", ru / nn * 1e3).c_str() : "-", has_u ? secs_or_ms(su).c_str() : "-",
                        has_u ? fmt("%.3f ms", su / nn * 1e3).c_str() : "-");
            prev_n = nn;
            prev_s = s;
            prev_u = u;
        }
        std::printf("\nPer-file cost ratios between sizes (1 = linear):");
        for (size_t i = 1; i < search_pf.size(); ++i)
            std::printf(" search %s/%s files %.2f;", count(sizes[i].first).c_str(), count(sizes[i - 1].first).c_str(),
                        search_pf[i] / search_pf[i - 1]);
        for (size_t i = 1; i < update_pf.size(); ++i)
            std::printf(" update %s/%s files %.2f;", count(sizes[i].first).c_str(), count(sizes[i - 1].first).c_str(),
                        update_pf[i] / update_pf[i - 1]);
        if (search_marg.size() == 2)
            std::printf(" search marginal cost %s/%s files vs. %s/%s files %.2f;", count(sizes[2].first).c_str(),
                        count(sizes[1].first).c_str(), count(sizes[1].first).c_str(), count(sizes[0].first).c_str(),
                        search_marg[1] / search_marg[0]);
        if (update_marg.size() == 2)
            std::printf(" update marginal cost %.2f;", update_marg[1] / update_marg[0]);
        std::printf("\n");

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
