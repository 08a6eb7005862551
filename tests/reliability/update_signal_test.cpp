// A signal that would end the process, arriving while the update runs: the
// real binary over 2,000 files in a pseudo-terminal.  The first is held
// until the update has finished and the run ends with its own exit code; a
// second stops the update before its next file.  The moment is made
// certain, not guessed: the process is stopped (SIGSTOP) once the first
// file holds its new header, the signal is sent while it stands still.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "reliability.h"
#include "support/runs.h"
#include "process.h"
#include "ptydriver.h"

namespace {

using kit::PtyOptions;
using kit::Pty;
using rel::Bytes;

using rel::FORM_KEYS;
using rel::FORM_TITLE;
using rel::LIST_PROMPT;

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }

constexpr int NFILES = 2000;

struct ManySite {
    fixtures::TempDir root;
    std::string data = root.mkdir("DATA");
    std::vector<std::string> paths;
    std::vector<Bytes> old;

    ManySite() {
        for (int i = 0; i < NFILES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/S%04d.SOM", i);   // list order is name order
            paths.push_back(data + name);
            fixtures::write_som(paths.back(), 1 + i % 8, "E:\\OLD\\", 162 + static_cast<size_t>(i % 300),
                                static_cast<uint32_t>(i));
            old.push_back(fixtures::read_file(paths.back()));
        }
    }
    bool done(int i) const { return fixtures::read_file(paths[i]) == rel::updated(old[i]); }
};

// The state letter of /proc/PID/stat ('T' stopped, 'Z' ended), 0 when gone.
char proc_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

// Whether a signal waits to be delivered to the process.
bool signal_pending(pid_t pid, int sig) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool pending = false;
    while (std::getline(f, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ULL << (sig - 1))) pending = true;
        }
    }
    return pending;
}

// Stop the process and wait until it stands still; false when it ended
// first.
::testing::AssertionResult stopped(pid_t pid) {
    kill(pid, SIGSTOP);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        char st = proc_state(pid);
        if (st == 'T' || st == 't') return ::testing::AssertionSuccess();
        if (st == 0 || st == 'Z' || st == 'X')
            return ::testing::AssertionFailure() << "the run ended before it could be stopped";
        if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "never stopped";
        std::this_thread::yield();
    }
}

// Up to the form (every header read), the form keys, and the process
// stopped once the update has reached a file: that file in list order holds
// its new header.
void into_the_update(Pty& p, const ManySite& s, int file) {
    ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT, 120000)) << p.screen_text();
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE, 120000)) << p.screen_text();
    p.send(FORM_KEYS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!s.done(file)) ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the update never began";
    ASSERT_TRUE(stopped(p.pid()));
    ASSERT_FALSE(s.done(NFILES - 1)) << "the update was over before the signal";
}

PtyOptions in(const std::string& cwd) {
    PtyOptions o;
    o.cwd = cwd;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return o;
}

std::vector<std::string> command(const ManySite& s) {
    return {TARNSETR_BINARY, "--drive", "C:=" + s.root.path()};
}

}  // namespace

// SIGTERM during the update: held; every file is written, the run ends
// with exit code 0 and says on standard error what happened.
TEST(UpdateSignal, OneSignalIsHeldUntilTheUpdateHasFinished) {
    ManySite s;
    Pty p(command(s), in(s.data));
    into_the_update(p, s, 0);
    p.signal(SIGTERM);
    kill(p.pid(), SIGCONT);
    ASSERT_TRUE(p.wait_exit(120000));
    EXPECT_TRUE(exited_with(p, 0)) << p.status();
    for (int i = 0; i < NFILES; ++i) ASSERT_TRUE(s.done(i)) << s.paths[i];
    std::string err = p.error_output();
    EXPECT_NE(err.find("tarnsetr: SIGTERM arrived during the update and was held until it had finished\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    EXPECT_FALSE(p.alt_screen());
}

// A second SIGTERM: the file in progress is completed, no further file is
// started, the run takes the cancel path; every file before the stop holds
// its new header, every one after it its old one, none anything between,
// and standard error says how many were written.
TEST(UpdateSignal, ASecondSignalStopsBeforeTheNextFile) {
    ManySite s;
    Pty p(command(s), in(s.data));
    into_the_update(p, s, 99);
    const pid_t pid = p.pid();
    p.signal(SIGTERM);
    // The two must reach the process one after the other (a second SIGTERM
    // sent while the first is pending would merge with it): let the process
    // run an instant at a time until it has taken the first.
    while (signal_pending(pid, SIGTERM)) {
        kill(pid, SIGCONT);
        ASSERT_TRUE(stopped(pid));
    }
    p.signal(SIGTERM);
    kill(pid, SIGCONT);
    ASSERT_TRUE(p.wait_exit(120000));
    EXPECT_TRUE(exited_with(p, 1)) << p.status();

    int written = 0;
    while (written < NFILES && s.done(written)) ++written;
    EXPECT_GE(written, 100);
    EXPECT_LT(written, NFILES);
    for (int i = written; i < NFILES; ++i)
        ASSERT_EQ(fixtures::read_file(s.paths[i]), s.old[i]) << s.paths[i] << " is not as it was";
    std::string err = p.error_output();
    EXPECT_NE(err.find("tarnsetr: SIGTERM arrived during the update and was held; a second signal, SIGTERM, "
                       "stopped it before the next file: " +
                       std::to_string(written) + " of " + std::to_string(NFILES) + " files were written\n"),
              std::string::npos)
        << err;
    EXPECT_NE(p.screen_text().find(" TarnsetR canceled "), std::string::npos) << p.screen_text();
    std::printf("[ figures  ] files written before the stop: %d of %d\n", written, NFILES);
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    EXPECT_FALSE(p.alt_screen());
}

// The headless runner ignores SIGXFSZ too: under a file-size limit of 0 the
// update's write fails as a write (exit code 1) and the process lives on.
TEST(UpdateSignal, HeadlessRunUnderAFileSizeLimit) {
    fixtures::Site site;
    site.dir("DATA");
    site.som("DATA/A.SOM");
    const Bytes before = fixtures::read_file(site.host("DATA/A.SOM"));
    auto limited_run = [&] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        pcemu::HeadlessPC pc;
        pc.push_key(rel::keys::ENTER);
        pc.push_keys(rel::form_keys());
        int code = site.run(pc, {}, "DATA");
        _exit(code == 1 && pc.row_text(2).find("Insufficient space") != std::string::npos ? 42 : 43);
    };
    EXPECT_EXIT(limited_run(), ::testing::ExitedWithCode(42), "");
    EXPECT_EQ(fixtures::read_file(site.host("DATA/A.SOM")), before);
}

// With no terminal (the settings given as options, standard input from
// /dev/null, as under cron) a SIGTERM during the update is held the same
// way: every file is written and the run ends with its own exit code.
TEST(UpdateSignal, UnattendedRunHoldsItToo) {
    ManySite s;
    kit::RunOptions o;
    o.cwd = s.data;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    kit::Child child({TARNSETR_BINARY, "--drive", "C:=" + s.root.path(), "--network-type=3", "--control-dir=F:\\NET"},
                     o);
    const pid_t pid = child.pid();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!s.done(0)) ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the update never began";
    ASSERT_TRUE(stopped(pid));
    ASSERT_FALSE(s.done(NFILES - 1)) << "the update was over before the signal";
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    kit::Result r = child.finish();
    const std::string& err = r.err;
    const int status = r.wait_status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    for (int i = 0; i < NFILES; ++i) ASSERT_TRUE(s.done(i)) << s.paths[i];
    EXPECT_NE(err.find("tarnsetr: SIGTERM arrived during the update and was held until it had finished\n"),
              std::string::npos)
        << err;
}
