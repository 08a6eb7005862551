// Signals and terminals that cannot show the screen, through the real
// binary (and the key probe, for a real crash) in a pseudo-terminal: every
// signal that ends the process hands the terminal back and leaves a
// truthful wait status, SIGXFSZ is ignored, a terminal too small for the
// screen can cancel the run.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <sys/wait.h>

#include "platform/signals.h"
#include "support/fixtures.h"
#include "tools/cli_support.h"
#include "ptydriver.h"

using kit::PtyOptions;
using kit::Pty;

namespace {

constexpr const char* LISTING = "The following is a listing of SOM files to be updated.";
constexpr const char* ANY_KEY = " Press any key to continue, Esc to exit ";
constexpr const char* FORM_TITLE = " Velmora Runtime Personal Signature ";
// The form keys as an xterm sends them: erase the type, 3, Down, erase the
// directory, F:\NET, F2.
const std::string FORM_KEYS = std::string("\x08") + "3" + "\x1b[B" + "\x08" + "F:\\NET" + "\x1bOQ";

// The sanitizers' own handlers for the fault signals step aside, so that
// the default action shows in the wait status.
const char* const PLAIN_FAULTS =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:use_sigaltstack=0:detect_leaks=0";

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }
bool killed_by(const Pty& p, int sig) { return WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == sig; }

// tarnsetr in a fresh directory holding one sample SOM file.
struct SignalRun {
    fixtures::TempDir dir;
    std::vector<uint8_t> before;
    std::unique_ptr<Pty> pty;

    explicit SignalRun(PtyOptions o = {}, std::vector<std::string> argv = {TARNSETR_BINARY}) {
        fixtures::write_som(dir / "A.SOM", 2, "F:\\NET");
        before = fixtures::read_file(dir / "A.SOM");
        o.cwd = dir.path();
        pty = std::make_unique<Pty>(argv, o);
    }
    Pty& p() { return *pty; }
    ::testing::AssertionResult listed() {
        if (pty->wait_text(1, 25, ANY_KEY)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << pty->screen_text() << pty->error_output();
    }
    bool untouched() const { return fixtures::read_file(dir / "A.SOM") == before; }
    // The terminal as the program found it: its modes, the cursor on, its
    // own screen rather than the alternate one.
    void handed_back() {
        EXPECT_EQ(kit::modes_text(pty->modes()), kit::modes_text(pty->modes_at_start()));
        EXPECT_TRUE(pty->cursor_visible());
        EXPECT_FALSE(pty->alt_screen());
    }
};

// The screen's rows joined with blanks, for text that may wrap.
std::string flowed(const Pty& p) {
    std::string out;
    for (int row = 1; row <= p.rows(); ++row) {
        std::string r = p.row_text(row);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        if (r.empty()) continue;
        if (!out.empty()) out += ' ';
        out += r;
    }
    return out;
}

// No core files from the signals that dump one.
void no_core_dumps() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

// Every signal whose default action ends the process: the terminal is
// handed back and the wait status says which signal ended it.  A request
// to end (SIGTERM and its kind) is acted on at a safe point, where the last
// screen is repainted under the shell's prompt; a crash signal takes the
// restore at once.
TEST(Signals, EveryEndingSignalHandsTheTerminalBack) {
    no_core_dumps();
    struct Case {
        int sig;
        bool repainted;
    };
    std::vector<Case> cases = {
        {SIGHUP, true},   {SIGINT, true},    {SIGQUIT, true},   {SIGTERM, true},   {SIGUSR1, true},
        {SIGUSR2, true},  {SIGALRM, true},   {SIGPIPE, true},   {SIGXCPU, true},   {SIGVTALRM, true},
        {SIGPROF, true},  {SIGIO, true},     {SIGPWR, true},    {SIGSTKFLT, true}, {SIGRTMIN, true},
        {SIGRTMAX, true}, {SIGSEGV, false},  {SIGBUS, false},   {SIGILL, false},   {SIGFPE, false},
        {SIGABRT, false}, {SIGSYS, false},   {SIGTRAP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        PtyOptions o;
        o.env = {PLAIN_FAULTS};
        SignalRun r(o);
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        ASSERT_TRUE(p.alt_screen());
        p.signal(c.sig);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(killed_by(p, c.sig)) << p.status();
        r.handed_back();
        EXPECT_TRUE(r.untouched());
        if (c.repainted) {
            // Repainted, then moved up a row: the prompt's line under the
            // last one, which holds text.
            EXPECT_EQ(p.text(5, 2, 54), LISTING);
            EXPECT_EQ(p.text(1, 24, 40), ANY_KEY);
            EXPECT_EQ(p.cursor_row(), 25);
            EXPECT_EQ(p.cursor_col(), 1);
        }
    }
}

// A --json run on the form ended by a signal, at the list or on the form,
// still prints its one document (the status a shell shows, the message of
// the line on standard error) before it ends by that signal.
TEST(Signals, AJsonRunEndedBySignalPrintsItsDocument) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    const struct {
        int sig;
        bool on_form;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGUSR1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        fixtures::TempDir out;
        PtyOptions o;
        o.stdout_path = out / "report.json";
        SignalRun r(o, {TARNSETR_BINARY, "--json"});
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        if (c.on_form) {
            p.send("\r");
            ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
        }
        p.signal(c.sig);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(killed_by(p, c.sig)) << p.status();
        r.handed_back();
        EXPECT_TRUE(r.untouched());
        const std::string err = p.error_output();
        EXPECT_EQ(err, "tarnsetr: ended by " + pcemu::signal_name(c.sig) + ", nothing written\n");
        const auto json = fixtures::read_file(o.stdout_path);
        auto d = clitest::python_json(std::string(json.begin(), json.end()),
                                      "[d['mode'], d['status'], d['refused'], 'tarnsetr: ' + d['message'] + '\\n']");
        ASSERT_EQ(d.status, 0) << kit::describe(d);
        EXPECT_EQ(d.out, "interactive\n" + std::to_string(128 + c.sig) + "\nfalse\n" + err + "\n");
    }
}

// SIGXFSZ is ignored: sent from outside it changes nothing, and under a
// real file-size limit the header write fails as a write, through the
// program's own message and exit code, with nothing written.
TEST(Signals, FileSizeLimitIsAFailedWrite) {
    {
        SignalRun r;
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        p.signal(SIGXFSZ);
        p.send("\r");   // a process that SIGXFSZ had ended could not show the form
        ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
    }
    PtyOptions o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};   // a leak report could not be written either
    SignalRun r(o, {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", TARNSETR_BINARY});
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    p.send("\r");
    ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
    p.send(FORM_KEYS);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 1)) << p.status();
    EXPECT_NE(p.row_text(2).find("Insufficient space to copy file"), std::string::npos) << p.screen_text();
    EXPECT_EQ(p.text(2, 3, 19), " TarnsetR canceled ");
    EXPECT_TRUE(r.untouched());
    r.handed_back();
}

// A real fault, a bad read or a stack overflow: the terminal comes back,
// and the fault still reaches what was in place before: the sanitizer's
// report when it handles faults, the default action (killed by SIGSEGV)
// when it does not.
TEST(Signals, RealCrashHandsTheTerminalBack) {
    no_core_dumps();
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    const bool sanitizer = true;
#else
    const bool sanitizer = false;
#endif
#else
    const bool sanitizer = false;
#endif
    const struct {
        const char* mode;
        bool plain;
        const char* report;
    } cases[] = {{"crash", false, "AddressSanitizer: SEGV"},
                 {"crash", true, nullptr},
                 {"overflow", false, "AddressSanitizer: stack-overflow"},
                 {"overflow", true, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.plain ? ", default action" : ", sanitizer's handler if any"));
        PtyOptions o;
        if (c.plain) o.env = {PLAIN_FAULTS};
        Pty p({KEYPROBE_BINARY, c.mode}, o);
        ASSERT_TRUE(p.wait_text(1, 1, "crash")) << p.screen_text();
        ASSERT_TRUE(p.alt_screen());
        p.send("x");
        ASSERT_TRUE(p.wait_exit());
        if (sanitizer && c.report) {
            EXPECT_NE(p.error_output().find(c.report), std::string::npos) << p.error_output();
            EXPECT_TRUE(WIFEXITED(p.status())) << p.status();
        } else {
            EXPECT_TRUE(killed_by(p, SIGSEGV)) << p.status();
        }
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
        EXPECT_TRUE(p.cursor_visible());
        EXPECT_FALSE(p.alt_screen());
    }
}

// In a terminal smaller than 80x24 the notice says how to cancel; Esc and
// Ctrl-C do, any other key is still dropped.
TEST(Signals, SizeNoticeCancels) {
    for (const std::string key : {"\x1b", "\x03"}) {
        SCOPED_TRACE(key == "\x1b" ? "Esc" : "Ctrl-C");
        PtyOptions o;
        o.rows = 23;
        SignalRun r(o);
        Pty& p = r.p();
        ASSERT_TRUE(p.wait_for([&] {
            return flowed(p) == "TarnsetR needs a terminal of at least 80 columns and 24 rows (this one is "
                                "80x23). Enlarge it, or press Esc or Ctrl-C to cancel.";
        })) << p.screen_text();
        p.send("x\r ");
        p.send(key);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(exited_with(p, 1)) << p.status();
        std::string err = p.error_output();
        EXPECT_NE(err.find("tarnsetr: canceled: the terminal is 80x23; TarnsetR needs at least 80 columns and "
                           "24 rows\n"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(r.untouched());
        r.handed_back();
        EXPECT_EQ(p.screen_text().find("TarnsetR needs"), std::string::npos);   // the notice is gone
    }
}

// ---------------------------------------------------------------- the module
//
// Each case runs in a child process of its own (a death test), so that the
// handlers it installs stay there.

namespace {

// The handlers in, the terminal taken with nothing to write back.
void take_terminal(void (*quit_now)(int)) {
    pcemu::prepare_signals();
    std::string error;
    if (!pcemu::catch_signals(quit_now, true, error)) _exit(10);
    termios modes{};
    tcgetattr(STDIN_FILENO, &modes);
    pcemu::terminal_taken("", modes);
}

}  // namespace

// During the update: the first request to end is held, the second asks for
// the stop, a third changes nothing; the process lives on to say so.
TEST(SignalModule, HeldThenStopped) {
    auto run = [] {
        take_terminal(nullptr);
        pcemu::begin_update();
        raise(SIGTERM);
        if (pcemu::held_signal() != SIGTERM || pcemu::stop_requested()) _exit(11);
        raise(SIGUSR1);
        if (!pcemu::stop_requested()) _exit(12);
        raise(SIGHUP);
        if (pcemu::held_signal() != SIGTERM) _exit(13);
        std::fputs(pcemu::update_signal_report().c_str(), stderr);
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "^tarnsetr: SIGTERM arrived during the update and was held; a second signal, SIGUSR1, stopped it "
                "before the next file: 0 of 0 files were written\n$");
}

// Outside the update: a noted request waits for a safe point; one noted
// just before the first write ends the process there (through the front
// end's hand-back), as does a second one before a safe point, or one that
// comes once the terminal is handed back.
TEST(SignalModule, OutsideTheUpdate) {
    auto noted_then_update = [] {
        take_terminal([](int sig) { std::fprintf(stderr, "handed back for %d\n", sig); });
        raise(SIGTERM);
        if (pcemu::pending_quit() != SIGTERM) _exit(11);
        pcemu::begin_update();
        _exit(12);
    };
    EXPECT_EXIT(noted_then_update(), ::testing::KilledBySignal(SIGTERM), "^handed back for 15\n$");
    auto two_before_a_safe_point = [] {
        take_terminal(nullptr);
        raise(SIGTERM);
        raise(SIGHUP);
        _exit(12);
    };
    EXPECT_EXIT(two_before_a_safe_point(), ::testing::KilledBySignal(SIGHUP), "");
    auto after_the_hand_back = [] {
        take_terminal(nullptr);
        pcemu::terminal_released();
        raise(SIGUSR2);
        _exit(12);
    };
    EXPECT_EXIT(after_the_hand_back(), ::testing::KilledBySignal(SIGUSR2), "");
}

// Without a terminal (the unattended front end), Ctrl-Z and a resize keep
// their default actions: SIGTSTP stops the process as it would any other;
// a real-time signal is still a request to end.
TEST(SignalModule, WithoutATerminalCtrlZStops) {
    auto run = [] {
        pcemu::prepare_signals();
        std::string error;
        if (!pcemu::catch_signals(nullptr, false, error)) _exit(10);
        struct sigaction sa {};
        sigaction(SIGTSTP, nullptr, &sa);
        if (sa.sa_handler != SIG_DFL) _exit(11);
        sigaction(SIGWINCH, nullptr, &sa);
        if (sa.sa_handler != SIG_DFL) _exit(12);
        raise(SIGRTMIN + 1);
        _exit(13);
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGRTMIN + 1), "");
}

// A signal ignored when the program starts (as under nohup) stays ignored
// and is never taken for a request to end; the others are caught, and the
// signal mask is as it was.
TEST(SignalModule, IgnoredAtStartStaysIgnored) {
    auto run = [] {
        signal(SIGHUP, SIG_IGN);
        take_terminal(nullptr);
        struct sigaction sa {};
        sigaction(SIGHUP, nullptr, &sa);
        if ((sa.sa_flags & SA_SIGINFO) || sa.sa_handler != SIG_IGN) _exit(11);
        raise(SIGHUP);
        if (pcemu::pending_quit() != 0) _exit(12);
        sigset_t blocked;
        sigprocmask(SIG_SETMASK, nullptr, &blocked);
        if (sigismember(&blocked, SIGTERM)) _exit(13);
        raise(SIGTERM);
        if (pcemu::pending_quit() != SIGTERM) _exit(14);
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
