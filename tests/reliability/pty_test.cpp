// The real program in a pseudo-terminal: killed at any moment of an update
// it leaves every SOM file with its old header or its new one in full; on
// every way out it hands the terminal back with the modes it found; and
// names that hold control bytes reach the terminal as glyphs only.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/run/printable.h"
#include "reliability.h"
#include "ptydriver.h"

namespace {

using kit::PtyOptions;
using kit::Pty;
using rel::Bytes;

using rel::FORM_KEYS;
using rel::FORM_TITLE;
using rel::LIST_PROMPT;

std::vector<std::string> command(const fixtures::TempDir& root, std::vector<std::string> more = {}) {
    std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + root.path()};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

PtyOptions in(const std::string& cwd, const std::string& state = "") {
    PtyOptions o;
    o.cwd = cwd;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    if (!state.empty()) o.env.push_back("XDG_STATE_HOME=" + state);
    return o;
}

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }
bool killed_by(const Pty& p, int sig) { return WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == sig; }

// Up to the form, then the keys that fill it in.
void to_the_form(Pty& p) {
    ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT)) << p.screen_text();
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
}

// ------------------------------------------------------------ kills

constexpr int NFILES = 300;

struct Many {
    fixtures::TempDir root;
    std::string data = root.mkdir("DATA");
    std::vector<std::string> paths;
    std::vector<Bytes> old;

    Many() {
        for (int i = 0; i < NFILES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/S%03d.SOM", i);
            paths.push_back(data + name);
            size_t size = 162 + static_cast<size_t>((i * 37) % 700);
            fixtures::write_som(paths.back(), 1 + i % 8, "E:\\AN\\OLD\\CONTROL\\DIRECTORY\\", size, static_cast<uint32_t>(i));
            old.push_back(fixtures::read_file(paths.back()));
        }
    }
    void reset() const {
        for (int i = 0; i < NFILES; ++i) fixtures::write_file(paths[i], old[i]);
    }
    bool done(int i) const { return fixtures::read_file(paths[i]) == rel::updated(old[i]); }
    int count_done() const {
        int n = 0;
        for (int i = 0; i < NFILES; ++i) n += done(i) ? 1 : 0;
        return n;
    }
};

int kill_and_check(const Many& m, const std::function<void(Pty&)>& when, const std::string& state);

// Start a run, fill in the form, save; `when` decides the moment of the kill.
// Returns the number of files updated afterwards, -1 when a file holds
// anything but its old bytes or its new ones.  Then tarnsetr --undo must
// put every file back byte for byte from the run's journal.
int kill_run(const Many& m, const std::function<void(Pty&)>& when) {
    m.reset();
    fixtures::TempDir state;
    int updated = kill_and_check(m, when, state.path());
    if (updated < 0) return updated;
    Pty u({TARNSETR_BINARY, "--undo"}, in(m.data, state.path()));
    EXPECT_TRUE(u.wait_exit());
    if (exited_with(u, 1) && updated == 0) {
        // Killed before the journal was written: nothing had changed.
        EXPECT_NE(u.error_output().find("no undo journal"), std::string::npos) << u.error_output();
    } else {
        EXPECT_TRUE(exited_with(u, 0)) << u.status() << u.error_output();
    }
    for (int i = 0; i < NFILES; ++i)
        if (fixtures::read_file(m.paths[i]) != m.old[i]) {
            ADD_FAILURE() << m.paths[i] << " is not its old self after the undo";
            return -1;
        }
    return updated;
}

int kill_and_check(const Many& m, const std::function<void(Pty&)>& when, const std::string& state) {
    Pty p(command(m.root), in(m.data, state));
    to_the_form(p);
    if (::testing::Test::HasFatalFailure()) return -1;
    p.send(FORM_KEYS);
    when(p);
    p.signal(SIGKILL);
    EXPECT_TRUE(p.wait_exit());
    int updated = 0;
    for (int i = 0; i < NFILES; ++i) {
        Bytes now = fixtures::read_file(m.paths[i]);
        if (now == rel::updated(m.old[i])) {
            ++updated;
        } else if (now != m.old[i]) {
            ADD_FAILURE() << m.paths[i] << " is neither its old self nor updated in full";
            return -1;
        }
    }
    return updated;
}

// Wait until the file of that place in the list holds its new header.
void until_done(Pty& p, const Many& m, int i) {
    EXPECT_TRUE(p.wait_for([&] { return m.done(i) || p.exited(); }, 60000));
}

TEST(Kill, DuringTheUpdateEveryFileIsOldOrNewInFull) {
    Many m;
    // A clean run first: the time from the keys to the end sets the scale
    // of the timed kills.
    auto t0 = std::chrono::steady_clock::now();
    {
        m.reset();
        Pty p(command(m.root), in(m.data));
        to_the_form(p);
        t0 = std::chrono::steady_clock::now();
        p.send(FORM_KEYS);
        ASSERT_TRUE(p.wait_exit(120000));
        EXPECT_TRUE(exited_with(p, 0));
        EXPECT_EQ(m.count_done(), NFILES);
    }
    const double clean_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    int kills = 0;
    std::string landed;
    // Kills placed by the files already written: at once, after the first,
    // and at points through the list.
    for (int after : {-1, 0, 1, 9, 149, 298}) {
        SCOPED_TRACE("after file " + std::to_string(after));
        int n = kill_run(m, [&](Pty& p) {
            if (after >= 0) until_done(p, m, after);
        });
        EXPECT_GE(n, 0);
        if (after >= 0) {
            EXPECT_GE(n, after + 1);
        }
        landed.append(" ").append(std::to_string(n));
        ++kills;
    }
    // Kills placed by time, as fractions of a clean run, from a fixed seed
    // (more with TARNSETR_KILLS).
    std::mt19937 rng(20240611);
    const long timed = rel::scaled("TARNSETR_KILLS", 4);
    for (long i = 0; i < timed; ++i) {
        double frac = std::uniform_real_distribution<double>(0.0, 0.8)(rng);
        SCOPED_TRACE("at " + std::to_string(frac) + " of a clean run");
        int n = kill_run(m, [&](Pty&) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(frac * clean_ms));
        });
        EXPECT_GE(n, 0);
        landed.append(" ").append(std::to_string(n));
        ++kills;
    }
    std::printf("[ figures  ] kills survived: %d (clean run %.0f ms); files updated at each kill:%s\n", kills,
                clean_ms, landed.c_str());
}

// ------------------------------------------------------------ the journal

// A run that ends before its update, however it ends (refused, a signal,
// SIGKILL), leaves no journal behind: the journal is made at the first
// write.
TEST(JournalPlace, ARunEndedBeforeTheUpdateLeavesNoJournal) {
    fixtures::TempDir root, state;
    std::string data = root.mkdir("DATA");
    fixtures::write_som(data + "/A.SOM", 1, "E:\\OLD\\");
    auto journals = [&] {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(state / "tarnsetr", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    };
    for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        Pty p(command(root), in(data, state.path()));
        to_the_form(p);
        p.signal(sig);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(killed_by(p, sig)) << p.status();
        EXPECT_EQ(journals(), 0u);
    }
    PtyOptions o = in(data, state.path());
    o.stdin_null = true;   // refused: standard input is not a terminal
    Pty p(command(root), o);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 1)) << p.status();
    EXPECT_EQ(journals(), 0u);
}

// No place for the undo journal: one line on standard error and exit 1
// before the screen is touched.
TEST(JournalPlace, NoPlaceForTheJournalStopsBeforeTheScreen) {
    fixtures::TempDir root;
    std::string data = root.mkdir("DATA");
    fixtures::write_som(data + "/A.SOM", 1, "E:\\OLD\\");
    fixtures::write_file(root / "state", {1});
    Pty p(command(root), in(data, root / "state"));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 1)) << p.status();
    EXPECT_EQ(p.output(), "") << "nothing reached the terminal";
    EXPECT_EQ(p.error_output(), "tarnsetr: cannot make the undo journal's directory " + root.path() +
                                    "/state: Not a directory; set XDG_STATE_HOME to a directory of your own that only "
                                    "you can write\n");
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
}

// Under a file size limit (SIGXFSZ ignored, so the limit shows as failed
// writes) nothing can be journaled, so no header is touched: the save
// fails at the first file with the program's message and the real reason.
TEST(JournalPlace, AFileSizeLimitFailsTheSaveWithNothingWritten) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    for (const char* limit : {"30", "0"}) {
        SCOPED_TRACE(std::string("fsize ") + limit);
        fixtures::TempDir root, state;
        std::string data = root.mkdir("DATA");
        std::vector<Bytes> before;
        for (const char* name : {"/A.SOM", "/B.SOM"}) {
            fixtures::write_som(data + name, 1, "E:\\OLD\\CONTROL\\DIRECTORY\\");
            before.push_back(fixtures::read_file(data + name));
        }
        std::vector<std::string> argv{"/bin/sh", "-c", std::string("trap '' XFSZ; exec /usr/bin/prlimit --fsize=") + limit +
                                                           " \"$0\" \"$@\"",
                                      TARNSETR_BINARY, "--drive", "C:=" + root.path()};
        Pty p(argv, in(data, state.path()));
        to_the_form(p);
        p.send(FORM_KEYS);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(exited_with(p, 1)) << p.status();
        EXPECT_NE(p.screen_text().find("Insufficient space to copy file C:\\DATA\\A.SOM"), std::string::npos)
            << p.screen_text();
        // (Standard error goes to a file here, under the same limit: the
        // reason is cut short, so only the journal's absence is checked.)
        EXPECT_EQ(std::filesystem::exists(state / "tarnsetr") && !std::filesystem::is_empty(state / "tarnsetr"), false)
            << "the journal that could not be written is removed";
        EXPECT_EQ(fixtures::read_file(data + "/A.SOM"), before[0]);
        EXPECT_EQ(fixtures::read_file(data + "/B.SOM"), before[1]);
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    }
}

// ------------------------------------------------------------ terminal

// Every way out leaves the terminal's modes as they were and the cursor on.
TEST(TerminalRestore, EveryWayOutGivesTheTerminalBack) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(Pty&)> drive;
        std::function<bool(const Pty&)> ended;
    } cases[] = {
        {"saved", {},
         [](Pty& p) {
             to_the_form(p);
             p.send(FORM_KEYS);
         },
         [](const Pty& p) { return exited_with(p, 0); }},
        {"cancelled", {},
         [](Pty& p) {
             to_the_form(p);
             p.send("\x1b");
             ASSERT_TRUE(p.wait_contains("Do you wish to exit ? [Y/N]")) << p.screen_text();
             p.send("y\r");
         },
         [](const Pty& p) { return exited_with(p, 1); }},
        {"device error, Exit", {"--drive", "D:=/nonexistent/tarnsetr/floppy", "D:\\"},
         [](Pty& p) {
             ASSERT_TRUE(p.wait_contains(" Drive D is not ready : E)xit or R)etry? ")) << p.screen_text();
             p.send("e\r");
         },
         [](const Pty& p) { return exited_with(p, 2); }},
        {"SIGTERM in the form", {},
         [](Pty& p) {
             to_the_form(p);
             p.signal(SIGTERM);
         },
         [](const Pty& p) { return killed_by(p, SIGTERM); }},
        {"SIGHUP at the list", {},
         [](Pty& p) {
             ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT)) << p.screen_text();
             p.signal(SIGHUP);
         },
         [](const Pty& p) { return killed_by(p, SIGHUP); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir root;
        std::string data = root.mkdir("DATA");
        fixtures::write_som(data + "/A.SOM", 1, "E:\\OLD\\");
        Bytes before = fixtures::read_file(data + "/A.SOM");
        Pty p(command(root, c.args), in(data));
        c.drive(p);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(c.ended(p)) << p.status();
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
        EXPECT_TRUE(p.cursor_visible());
        Bytes after = fixtures::read_file(data + "/A.SOM");
        EXPECT_EQ(after, std::string(c.name) == "saved" ? rel::updated(before) : before);
    }
}

// A name holding ESC, BEL and other control bytes is no DOS name: it is not
// listed, and none of its bytes reaches the terminal.  A header's directory
// text holding them is shown as their glyphs, and none of those bytes
// reaches the terminal as a control either.
TEST(TerminalRestore, ControlBytesFromOutsideReachTheTerminalAsGlyphsOnly) {
    fixtures::TempDir root;
    std::string data = root.mkdir("DATA");
    const std::string name = "A\x1b[2J\x07\x1b]0;X\x07.SOM";
    fixtures::write_som(data + "/" + name, 1, "E:\\OLD\\");
    const std::string netdir = "E:\\\x1b]0;Y\x07\x1b[5m\\";
    fixtures::write_som(data + "/B.SOM", 1, netdir);
    Bytes named_before = fixtures::read_file(data + "/" + name);
    Bytes before = fixtures::read_file(data + "/B.SOM");
    Pty p(command(root), in(data));
    ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT)) << p.screen_text();
    EXPECT_EQ(p.text(3, 7, 13), "C:\\DATA\\B.SOM");
    EXPECT_EQ(p.text(3, 8, 3), p.text(3, 9, 3)) << "a second line was listed";
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
    std::string shown;
    for (unsigned char c : netdir) shown += kit::utf8(pcemu::cp437_glyph(c));
    EXPECT_TRUE(p.wait_contains(shown)) << p.screen_text();
    p.send(FORM_KEYS);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 0));
    for (const char* raw : {"\x1b[2J\x07", "\x1b]0;X", "\x1b]0;Y", "\x1b[5m"})
        EXPECT_EQ(p.output().find(raw), std::string::npos) << pcemu::printable(raw);
    EXPECT_EQ(p.bells(), 0);
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    EXPECT_EQ(fixtures::read_file(data + "/B.SOM"), rel::updated(before));
    EXPECT_EQ(fixtures::read_file(data + "/" + name), named_before);
}

// A current directory DOS cannot name: one line on standard error and exit
// code 1 before the terminal is used at all.
TEST(TerminalRestore, CurrentDirectoryDosCannotNameIsRefusedBeforeTheScreen) {
    fixtures::TempDir root;
    std::string dir = root.mkdir("DATA/real\\site");
    fixtures::write_som(dir + "/A.SOM", 1, "E:\\OLD\\");
    Bytes before = fixtures::read_file(dir + "/A.SOM");
    Pty p(command(root), in(dir));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 1));
    EXPECT_EQ(p.error_output(), "tarnsetr: the current directory " + root.path() + "/DATA/real\\\\site" +
                                    " cannot be used: real\\\\site is a name DOS cannot show: holds \\\\, a "
                                    "character DOS forbids in a name\n");
    EXPECT_EQ(p.output(), "") << "the terminal was used";
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    EXPECT_EQ(fixtures::read_file(dir + "/A.SOM"), before);
}

}  // namespace
