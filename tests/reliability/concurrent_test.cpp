// Runs whose lists share files, at once: the real binary, unattended and in
// a pseudo-terminal.  Two saves with different settings over one site never
// mix; a file another holds a lock on is waited for, saying so, and given up
// on after the wait limit (shortened here through its test hook) with
// nothing written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"
#include "ptydriver.h"
#include "som.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Site {
    fixtures::TempDir tmp;
    std::string dir = tmp.mkdir("site");
    std::string state = tmp.mkdir("state");
    std::vector<std::string> paths;
    std::vector<Bytes> old;

    // n files, the first half in site/one, the others in site/two (or all
    // in site when n is small).
    explicit Site(int n) {
        const bool halves = n >= 10;
        if (halves) {
            tmp.mkdir("site/one");
            tmp.mkdir("site/two");
        }
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%sF%03d.SOM", !halves ? "" : i < n / 2 ? "one/" : "two/", i);
            paths.push_back(dir + name);
            fixtures::write_som(paths.back(), 1 + i % 8, "E:\\AN\\OLD\\CONTROL\\DIRECTORY\\", 162 + (i * 37) % 700,
                                static_cast<uint32_t>(i + 11));
            old.push_back(fixtures::read_file(paths.back()));
        }
    }
    void reset() const {
        for (size_t i = 0; i < paths.size(); ++i) fixtures::write_file(paths[i], old[i]);
    }
    // The journal a save left in the state directory (the only one there).
    std::string only_journal() const {
        std::string journal;
        for (const auto& e : std::filesystem::directory_iterator(state + "/tarnsetr")) journal = e.path();
        return journal;
    }
    kit::RunOptions options(const std::string& log = "") const {
        kit::RunOptions o;
        o.cwd = tmp.path();
        o.env["XDG_STATE_HOME"] = state;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        if (!log.empty()) {
            o.capture = false;
            o.log = log;
        }
        return o;
    }
    std::vector<std::string> save(int choice, const std::string& dirtext,
                                  const std::vector<std::string>& dirs = {"C:\\site"}) const {
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + tmp.path(),
                                      "--network-type=" + std::to_string(choice), "--control-dir=" + dirtext};
        argv.insert(argv.end(), dirs.begin(), dirs.end());
        return argv;
    }
    // How many files hold this type code and directory text, with every
    // byte outside the settings' area (12-79) as it was.  The bytes after
    // the text's NUL are the program's to keep as it read them, so they may
    // be left from the other run.
    int holding(int code, const std::string& stored) const {
        int n = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            const Bytes b = fixtures::read_file(paths[i]);
            bool same_rest = b.size() == old[i].size();
            for (size_t k = 0; same_rest && k < b.size(); ++k) same_rest = (k >= 12 && k < 80) || b[k] == old[i][k];
            n += same_rest && kit::som::type_code(b, -1) == code && kit::som::dir_text(b) == stored;
        }
        return n;
    }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An open file description lock on a file's header, as another run holds it.
struct HeldLock {
    int fd;
    explicit HeldLock(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 162;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0) << path;
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

bool wait_until(const std::function<bool()>& cond, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Two saves at once over one site of 300 files with different settings,
// listing its two directories in opposite orders, round after round: both
// exit 0, and every file holds one run's whole settings, the same run's in
// all files.
TEST(TwoRuns, AtOnceOverOneSiteLeaveEveryFileWithOneRunsWholeSettings) {
    constexpr int FILES = 300, ROUNDS = 12;
    Site s(FILES);
    const std::string log_a = s.tmp / "a.log", log_b = s.tmp / "b.log";
    int a_last = 0, waited = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        s.reset();
        std::remove(log_a.c_str());
        std::remove(log_b.c_str());
        // The two lists in opposite orders: unlocked, the runs' updates
        // would cross, each writing the half the other wrote first.
        kit::Child a(s.save(3, "F:\\NET", {"C:\\site\\one", "C:\\site\\two"}), s.options(log_a));
        kit::Child b(s.save(5, "G:\\OTHER\\CONTROL", {"C:\\site\\two", "C:\\site\\one"}), s.options(log_b));
        const int code_a = a.finish().status, code_b = b.finish().status;
        EXPECT_EQ(code_a, 0) << slurp(log_a);
        EXPECT_EQ(code_b, 0) << slurp(log_b);
        const int as_a = s.holding(3, "F:\\NET\\"), as_b = s.holding(7, "G:\\OTHER\\CONTROL\\");
        ASSERT_TRUE((as_a == FILES && as_b == 0) || (as_b == FILES && as_a == 0))
            << as_a << " files hold the first run's settings, " << as_b << " the second's";
        a_last += as_a == FILES;
        waited += slurp(log_a).find("tarnsetr: waiting for ") != std::string::npos ||
                  slurp(log_b).find("tarnsetr: waiting for ") != std::string::npos;
    }
    std::printf("[ figures  ] %d rounds of two runs over %d files: the first run's settings last in %d, "
                "one run waited for the other in %d\n",
                ROUNDS, FILES, a_last, waited);
}

// A locked file: the unattended run waits, saying so on standard error;
// released meanwhile, the run completes; held past the limit, the run gives
// up through the program's cancel path and writes nothing at all.
TEST(TwoRuns, ALockedFileIsWaitedForAndGivenUpOnWithNothingWritten) {
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "released while it waits" : "held past the limit");
        Site s(3);
        HeldLock other(s.paths[1]);
        const std::string log = s.tmp / "run.log";
        kit::RunOptions o = s.options(log);
        o.env["TARNSETR_TEST_LOCK_WAIT_MS"] = released ? "60000" : "400";
        kit::Child run(s.save(3, "F:\\NET"), o);
        const std::string waiting = "tarnsetr: waiting for " + s.paths[1] + ": another run holds a lock on it";
        ASSERT_TRUE(wait_until([&] { return slurp(log).find(waiting) != std::string::npos || !run.running(); }, 60))
            << slurp(log);
        if (released) other.release();
        const int code = run.finish().status;
        const std::string err = slurp(log);
        EXPECT_NE(err.find(waiting), std::string::npos) << err;
        if (released) {
            EXPECT_EQ(code, 0) << err;
            EXPECT_EQ(s.holding(3, "F:\\NET\\"), 3) << err;
        } else {
            EXPECT_EQ(code, 1) << err;
            EXPECT_NE(err.find("tarnsetr: Insufficient space to copy file C:\\site\\F000.SOM (" + s.paths[1] +
                               ": another run held a lock on it for 400 ms; gave up; nothing was written)"),
                      std::string::npos)
                << err;
            for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fixtures::read_file(s.paths[i]), s.old[i]) << s.paths[i];
        }
    }
}

// A run that waited: what it writes and what its journal records come
// from the files as the other run left them, not as it read them before
// the wait.  Here the other run is the test, which holds a lock on one file
// and changes every file to its settings before letting go; the waiting
// run's settings share the original's directory names, so a write made
// from the bytes read before the wait would leave a mixture.  Its journal
// then gives back the other run's settings.
TEST(TwoRuns, TheRunThatWaitedStartsFromWhatTheOtherLeft) {
    Site s(3);
    for (size_t i = 0; i < 3; ++i) {
        s.old[i] = kit::som::updated(s.old[i], 1, "E:\\XY\\");
        fixtures::write_file(s.paths[i], s.old[i]);
    }
    HeldLock other(s.paths[2]);
    const std::string log = s.tmp / "run.log";
    kit::Child run(s.save(3, "G:\\XY"), s.options(log));
    ASSERT_TRUE(wait_until([&] { return slurp(log).find("tarnsetr: waiting for ") != std::string::npos || !run.running(); }, 60))
        << slurp(log);
    std::vector<Bytes> theirs;
    for (size_t i = 0; i < 3; ++i) {
        theirs.push_back(kit::som::updated(s.old[i], 2, "F:\\AB\\"));
        fixtures::write_file(s.paths[i], theirs.back());
    }
    other.release();
    ASSERT_EQ(run.finish().status, 0) << slurp(log);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(fixtures::read_file(s.paths[i]), kit::som::updated(theirs[i], 3, "G:\\XY\\")) << s.paths[i];
    const std::string journal = s.only_journal();
    kit::Result undo = kit::run({TARNSETR_BINARY, "--undo", journal}, s.options());
    EXPECT_EQ(undo.status, 0) << kit::describe(undo);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fixtures::read_file(s.paths[i]), theirs[i]) << s.paths[i];
}

// The undo takes the same locks before it writes anything: with one file
// held by another past the limit, nothing is restored.
TEST(TwoRuns, AnUndoWaitsForTheSameLocksAndGivesUpWithNothingRestored) {
    Site s(3);
    ASSERT_EQ(kit::run(s.save(3, "F:\\NET"), s.options()).status, 0);
    const std::string journal = s.only_journal();
    HeldLock other(s.paths[1]);
    kit::RunOptions o = s.options();
    o.env["TARNSETR_TEST_LOCK_WAIT_MS"] = "300";
    kit::Result undo = kit::run({TARNSETR_BINARY, "--undo", journal}, o);
    EXPECT_EQ(undo.status, 1) << kit::describe(undo);
    EXPECT_NE(undo.err.find("tarnsetr: waiting for " + s.paths[1] + ": another run holds a lock on it"), std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("tarnsetr: " + s.paths[1] + ": another run held a lock on it for 300 ms; gave up; "
                            "nothing was restored"),
              std::string::npos)
        << undo.err;
    EXPECT_EQ(s.holding(3, "F:\\NET\\"), 3);
}

// Two undos of one journal at once (a playbook run twice): both look at the
// files, then wait for a lock held by another.  The one that locks second
// finds under its locks the old settings the first put back, which is what
// a second undo run after the first finds: every file already holds its
// old settings, exit 0, no file is called changed, and it keeps no journal
// (the first undo's journal alone marks the save undone).
TEST(TwoRuns, TwoUndosOfOneJournalAtOnceBothSucceed) {
    Site s(3);
    ASSERT_EQ(kit::run(s.save(3, "F:\\NET"), s.options()).status, 0);
    const std::string journal = s.only_journal();
    HeldLock other(s.paths[1]);
    const std::string log1 = s.tmp / "one.log", log2 = s.tmp / "two.log";
    kit::Child one({TARNSETR_BINARY, "--undo", journal}, s.options(log1));
    kit::Child two({TARNSETR_BINARY, "--undo", journal}, s.options(log2));
    auto waiting = [&](const std::string& log) { return slurp(log).find("tarnsetr: waiting for ") != std::string::npos; };
    ASSERT_TRUE(wait_until([&] { return (waiting(log1) || !one.running()) && (waiting(log2) || !two.running()); }, 60))
        << slurp(log1) << slurp(log2);
    other.release();
    EXPECT_EQ(one.finish().status, 0) << slurp(log1);
    EXPECT_EQ(two.finish().status, 0) << slurp(log2);
    for (const auto& log : {log1, log2}) EXPECT_EQ(slurp(log).find("changed"), std::string::npos) << slurp(log);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fixtures::read_file(s.paths[i]), s.old[i]) << s.paths[i];
    size_t journals = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(s.state + "/tarnsetr")) ++journals;
    EXPECT_EQ(journals, 2u) << "the save's and one undo's";
}

// More files than the process may hold descriptors (its hard limit): the
// run goes on under its directories' locks, and two such runs at once over
// one site, listing its directories in opposite orders, still leave every
// file with one run's whole settings.
TEST(TwoRuns, MoreFilesThanDescriptorsAreSavedUnderTheDirectoryLocks) {
    if (!kit::have_program("prlimit")) GTEST_SKIP() << "prlimit is not installed (package util-linux)";
    constexpr int FILES = 120, ROUNDS = 4;
    Site s(FILES);
    auto limited = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"prlimit", "--nofile=64:64", "--"});
        return argv;
    };
    kit::Result one = kit::run(limited(s.save(3, "F:\\NET", {"C:\\site\\one", "C:\\site\\two"})), s.options());
    ASSERT_EQ(one.status, 0) << kit::describe(one).substr(0, 2000);
    EXPECT_EQ(s.holding(3, "F:\\NET\\"), FILES);
    const std::string log_a = s.tmp / "a.log", log_b = s.tmp / "b.log";
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        s.reset();
        kit::Child a(limited(s.save(3, "F:\\NET", {"C:\\site\\one", "C:\\site\\two"})), s.options(log_a));
        kit::Child b(limited(s.save(5, "G:\\OTHER\\CONTROL", {"C:\\site\\two", "C:\\site\\one"})), s.options(log_b));
        EXPECT_EQ(a.finish().status, 0) << slurp(log_a).substr(0, 2000);
        EXPECT_EQ(b.finish().status, 0) << slurp(log_b).substr(0, 2000);
        const int as_a = s.holding(3, "F:\\NET\\"), as_b = s.holding(7, "G:\\OTHER\\CONTROL\\");
        ASSERT_TRUE((as_a == FILES && as_b == 0) || (as_b == FILES && as_a == 0))
            << as_a << " files hold the first run's settings, " << as_b << " the second's";
    }
}

// Files that fit the descriptor limit once each, with the program's own
// kept descriptors counted once: each gets its own lock, with no note of
// going on under the directories' locks.  (A file held by another makes
// the run lock its files in order at the update, where the limit is
// weighed.)
TEST(TwoRuns, FilesThatFitTheDescriptorsAreEachLocked) {
    if (!kit::have_program("prlimit")) GTEST_SKIP() << "prlimit is not installed (package util-linux)";
    constexpr int FILES = 120;
    Site s(FILES);
    HeldLock other(s.paths[FILES - 1]);
    const std::string log = s.tmp / "run.log";
    std::vector<std::string> argv = s.save(3, "F:\\NET", {"C:\\site\\one", "C:\\site\\two"});
    argv.insert(argv.begin(), {"prlimit", "--nofile=400:400", "--"});
    kit::Child run(argv, s.options(log));
    ASSERT_TRUE(wait_until([&] { return slurp(log).find("tarnsetr: waiting for ") != std::string::npos || !run.running(); }, 60))
        << slurp(log);
    other.release();
    ASSERT_EQ(run.finish().status, 0) << slurp(log);
    EXPECT_EQ(slurp(log).find("more files than open descriptors allow"), std::string::npos) << slurp(log);
    EXPECT_EQ(s.holding(3, "F:\\NET\\"), FILES);
}

// An exclusive lock on a whole directory, as another run holds it.
struct HeldDirLock {
    int fd;
    explicit HeldDirLock(const std::string& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << dir;
    }
    ~HeldDirLock() {
        if (fd >= 0) close(fd);
    }
};

// A directory another run holds locked, with no file in it locked: the save
// and the undo each wait for it, saying so, and give up after the limit
// with nothing written.
TEST(TwoRuns, ALockedDirectoryIsWaitedForAndGivenUpOnWithNothingWritten) {
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "save");
        Site s(3);
        std::vector<std::string> argv = s.save(3, "F:\\NET");
        std::vector<Bytes> before = s.old;
        if (undo) {
            ASSERT_EQ(kit::run(argv, s.options()).status, 0);
            argv = {TARNSETR_BINARY, "--undo", s.only_journal()};
            before.clear();
            for (const auto& p : s.paths) before.push_back(fixtures::read_file(p));
        }
        HeldDirLock other(s.dir);
        kit::RunOptions o = s.options();
        o.env["TARNSETR_TEST_LOCK_WAIT_MS"] = "400";
        kit::Result r = kit::run(argv, o);
        EXPECT_EQ(r.status, 1) << kit::describe(r);
        EXPECT_NE(r.err.find("tarnsetr: waiting for " + s.dir + ": another run holds a lock on it"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(s.dir + ": another run held a lock on it for 400 ms; gave up; nothing was"),
                  std::string::npos)
            << r.err;
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fixtures::read_file(s.paths[i]), before[i]) << s.paths[i];
    }
}

// On the terminal the wait is shown on row 25 in the style of the
// program's messages, and the row is put back when the lock comes.
TEST(TwoRuns, OnTheTerminalTheWaitIsShownOnRow25) {
    Site s(2);
    HeldLock other(s.paths[0]);
    kit::PtyOptions o;
    o.cwd = s.tmp.path();
    o.env = {"ASAN_OPTIONS=detect_leaks=0", "XDG_STATE_HOME=" + s.state};
    kit::Pty p({TARNSETR_BINARY, "--drive", "C:=" + s.tmp.path(), "C:\\site"}, o);
    ASSERT_TRUE(p.wait_text(1, 25, " Press any key to continue, Esc to exit ")) << p.screen_text();
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, " Velmora Runtime Personal Signature ")) << p.screen_text();
    // Ctrl+Backspace, 3, Down, Ctrl+Backspace, F:\NET, F2 as an xterm sends them.
    p.send(std::string("\x08") + "3" + "\x1b[B" + "\x08" + "F:\\NET" + "\x1bOQ");
    const std::string notice = " Waiting for another run to release C:\\site\\F000.SOM ";
    ASSERT_TRUE(p.wait_text(80 - static_cast<int>(notice.size()), 25, notice)) << p.screen_text();
    EXPECT_EQ(fixtures::read_file(s.paths[0]), s.old[0]);
    other.release();
    ASSERT_TRUE(p.wait_exit()) << p.screen_text();
    EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << p.status() << p.error_output();
    EXPECT_EQ(s.holding(3, "F:\\NET\\"), 2);
}


// A request to end while the form's save waits for a lock is held as during
// any update; a second one ends the wait at once, long before its limit,
// through the cancel path: nothing written, the terminal handed back.
TEST(TwoRuns, ASecondSignalEndsTheWaitWithNothingWrittenAndTheTerminalBack) {
    Site s(2);
    HeldLock other(s.paths[0]);
    kit::PtyOptions o;
    o.cwd = s.tmp.path();
    o.env = {"ASAN_OPTIONS=detect_leaks=0", "XDG_STATE_HOME=" + s.state, "TARNSETR_TEST_LOCK_WAIT_MS=600000"};
    kit::Pty p({TARNSETR_BINARY, "--drive", "C:=" + s.tmp.path(), "C:\\site"}, o);
    ASSERT_TRUE(p.wait_text(1, 25, " Press any key to continue, Esc to exit ")) << p.screen_text();
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, " Velmora Runtime Personal Signature ")) << p.screen_text();
    p.send(std::string("\x08") + "3" + "\x1b[B" + "\x08" + "F:\\NET" + "\x1bOQ");
    ASSERT_TRUE(p.wait_contains(" Waiting for another run to release C:\\site\\F000.SOM ")) << p.screen_text();
    p.signal(SIGTERM);
    p.settle(200);   // two signals, not one pending twice
    ASSERT_FALSE(p.exited()) << "the first is held";
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit()) << p.screen_text();
    EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 1) << p.status() << p.error_output();
    EXPECT_NE(p.error_output().find("a second signal stopped the wait for another run's lock on it; nothing was written"),
              std::string::npos)
        << p.error_output();
    EXPECT_FALSE(p.alt_screen());
    EXPECT_EQ(p.modes().c_lflag, p.modes_at_start().c_lflag);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(fixtures::read_file(s.paths[i]), s.old[i]) << s.paths[i];
    EXPECT_FALSE(std::filesystem::exists(s.state + "/tarnsetr") && !std::filesystem::is_empty(s.state + "/tarnsetr"));
}

}  // namespace
