// The process's signals, from one table.
//
// A Quit signal is only noted by its handler: the front end acts on it at
// its next safe point (a key wait, a screen change, a clock read, a tone),
// where the terminal can be handed back in full, the last screen repainted
// under the shell's prompt.  A second one that arrives before that point, or
// one that arrives while no front end holds the terminal, ends the process
// from the handler, after the handler's own restore: bytes prepared in
// advance and the modes as found, written with async-signal-safe calls only.
// A Crash signal takes that restore at once, then goes on to the action that
// was in place before ours (a sanitizer's report, or the default action).
//
// The update (from the first write to a SOM file until the process ends) is
// one change to the site: a Quit signal that arrives during it is held, and
// the program ends the normal way with the update's own exit status; a
// second one makes the update stop before its next file.
#include "platform/signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/run/ledger.h"

namespace pcemu {
namespace {

enum class SignalKind {
    Quit,      // a request from outside to end (SIGTERM, SIGHUP, ...)
    Crash,     // a fault of the process itself (SIGSEGV, SIGABRT, ...)
    Ignore,    // SIGXFSZ: a write past the file-size limit fails as a write
    Resize,    // SIGWINCH
    Suspend,   // SIGTSTP
};

struct SignalEntry {
    int sig;
    const char* name;
    SignalKind kind;
};

// Every named signal the process handles; the real-time signals, whose
// default action also ends the process, are Quit signals too.
constexpr SignalEntry TABLE[] = {
    {SIGHUP, "SIGHUP", SignalKind::Quit},
    {SIGINT, "SIGINT", SignalKind::Quit},
    {SIGQUIT, "SIGQUIT", SignalKind::Quit},
    {SIGTERM, "SIGTERM", SignalKind::Quit},
    {SIGUSR1, "SIGUSR1", SignalKind::Quit},
    {SIGUSR2, "SIGUSR2", SignalKind::Quit},
    {SIGALRM, "SIGALRM", SignalKind::Quit},
    {SIGPIPE, "SIGPIPE", SignalKind::Quit},
    {SIGXCPU, "SIGXCPU", SignalKind::Quit},
    {SIGVTALRM, "SIGVTALRM", SignalKind::Quit},
    {SIGPROF, "SIGPROF", SignalKind::Quit},
    {SIGIO, "SIGIO", SignalKind::Quit},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", SignalKind::Quit},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", SignalKind::Quit},
#endif
    {SIGSEGV, "SIGSEGV", SignalKind::Crash},
    {SIGBUS, "SIGBUS", SignalKind::Crash},
    {SIGILL, "SIGILL", SignalKind::Crash},
    {SIGFPE, "SIGFPE", SignalKind::Crash},
    {SIGABRT, "SIGABRT", SignalKind::Crash},
    {SIGSYS, "SIGSYS", SignalKind::Crash},
    {SIGTRAP, "SIGTRAP", SignalKind::Crash},
    {SIGXFSZ, "SIGXFSZ", SignalKind::Ignore},
    {SIGWINCH, "SIGWINCH", SignalKind::Resize},
    {SIGTSTP, "SIGTSTP", SignalKind::Suspend},
};

constexpr int NO_KIND = -1;

// The kind of each signal number, read by the handler.
std::array<int, NSIG> g_kind = [] {
    std::array<int, NSIG> k{};
    k.fill(NO_KIND);
    for (const auto& e : TABLE) k[static_cast<size_t>(e.sig)] = static_cast<int>(e.kind);
    return k;
}();

bool is_realtime(int sig) { return sig >= SIGRTMIN && sig <= SIGRTMAX; }

// Every signal the handler is installed for, in table order, then the
// real-time ones.
template <class Fn>
void for_each_caught(Fn&& fn) {
    for (const auto& e : TABLE)
        if (e.kind != SignalKind::Ignore) fn(e.sig, e.kind);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fn(sig, SignalKind::Quit);
}

// ---- state shared with the handler

volatile sig_atomic_t g_owned = 0;     // a front end holds the terminal
volatile sig_atomic_t g_pending = 0;   // a Quit signal to act on at the next safe point
volatile sig_atomic_t g_update = 0;    // the update has begun
volatile sig_atomic_t g_held = 0;      // the first Quit signal during the update
volatile sig_atomic_t g_stop = 0;      // the second one
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_suspend = 0;

char g_restore[512];
size_t g_restore_len = 0;
termios g_modes{};
int g_screen_fd = STDOUT_FILENO;
int g_wake[2] = {-1, -1};
void (*g_quit_now)(int) = nullptr;
void (*g_signal_end)(int) = nullptr;   // see set_signal_end

struct sigaction g_previous[NSIG];
bool g_caught[NSIG] = {};
sigset_t g_quit_set;   // the signals whose handlers must not interleave

// The handler's restore; once only.
void emergency_restore() {
    if (!g_owned) return;
    g_owned = 0;
    size_t done = 0;
    for (int tries = 0; done < g_restore_len && tries < 100; ++tries) {
        ssize_t n = write(g_screen_fd, g_restore + done, g_restore_len - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &g_modes);
}

void wake() {
    if (g_wake[1] >= 0) {
        ssize_t r = write(g_wake[1], "x", 1);
        (void)r;
    }
}

// The default action of the signal, from a handler or from anywhere else.
[[noreturn]] void die(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);   // not reached: the default action of every caught signal ends the process
}

void on_quit(int sig) {
    if (g_update) {
        if (!g_held) g_held = sig;
        else if (!g_stop) g_stop = sig;
        wake();
        return;
    }
    if (!g_owned || g_pending) {
        // No front end to act on it, or it has not reached a safe point
        // since the last one: end now.
        emergency_restore();
        die(sig);
    }
    g_pending = sig;
    wake();
}

void on_crash(int sig, const siginfo_t* info) {
    emergency_restore();
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault the kernel raised comes back as soon as the faulting
    // instruction runs again, now to the previous action with its true
    // address and context; any other is raised again here and delivered
    // to it when this handler returns.
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
    bool sent = info == nullptr || info->si_code <= 0;
    if (!fault || sent) raise(sig);
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    // (The real-time signals' kinds are filled in by catch_signals:
    // SIGRTMIN is a library call, not one a handler may make.)
    int kind = sig > 0 && sig < NSIG ? g_kind[static_cast<size_t>(sig)] : NO_KIND;
    switch (kind) {
    case static_cast<int>(SignalKind::Crash):
        on_crash(sig, info);
        break;
    case static_cast<int>(SignalKind::Resize):
        g_resized = 1;
        wake();
        break;
    case static_cast<int>(SignalKind::Suspend):
        g_suspend = 1;
        wake();
        break;
    default:
        on_quit(sig);
        break;
    }
    errno = saved_errno;
}

// Our handler for the signal; the action it replaces into `old` when asked.
bool install(int sig, SignalKind kind, struct sigaction* old = nullptr) {
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_mask = g_quit_set;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | (kind == SignalKind::Crash ? SA_ONSTACK : 0);
    return sigaction(sig, &sa, old) == 0;
}

// A stack for the crash handler, so that a stack overflow still gets the
// terminal back; one that is already set up (a sanitizer's) is kept.
void ensure_alternate_stack() {
    alignas(16) static char stack[64 * 1024];
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    stack_t ours{};
    ours.ss_sp = stack;
    ours.ss_size = sizeof stack;
    sigaltstack(&ours, nullptr);
}

int count_written() {
    int n = 0;
    for (const auto& f : ledger_files()) n += f.written ? 1 : 0;
    return n;
}

}  // namespace

std::string signal_name(int sig) {
    for (const auto& e : TABLE)
        if (e.sig == sig) return e.name;
    if (is_realtime(sig)) return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    return "signal " + std::to_string(sig);
}

void prepare_signals() {
    for (const auto& e : TABLE)
        if (e.kind == SignalKind::Ignore) signal(e.sig, SIG_IGN);
    g_pending = 0;
    g_update = 0;
    g_held = 0;
    g_stop = 0;
}

bool catch_signals(void (*quit_now)(int), bool terminal, std::string& error) {
    if (g_wake[0] < 0) {
        if (pipe(g_wake) != 0) {
            error = std::string("cannot set up the key wait: ") + std::strerror(errno);
            return false;
        }
        for (int fd : g_wake) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    g_quit_now = quit_now;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) g_kind[static_cast<size_t>(sig)] = static_cast<int>(SignalKind::Quit);
    sigemptyset(&g_quit_set);
    for_each_caught([](int sig, SignalKind kind) {
        if (kind != SignalKind::Crash) sigaddset(&g_quit_set, sig);
    });
    ensure_alternate_stack();
    // One call a signal sets our handler and gives the one it replaces.  An
    // ignored signal (as under nohup) gets its SIG_IGN back; every signal is
    // blocked meanwhile, so one that comes in between is still ignored (a
    // pending signal whose action is SIG_IGN is discarded).
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    for_each_caught([terminal](int sig, SignalKind kind) {
        if (g_caught[sig]) return;
        // Without a terminal, a resize means nothing and Ctrl-Z stops the
        // process as it would any other.
        if (!terminal && (kind == SignalKind::Resize || kind == SignalKind::Suspend)) return;
        struct sigaction old {};
        if (!install(sig, kind, &old)) return;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) {
            sigaction(sig, &old, nullptr);
            return;
        }
        g_previous[sig] = old;
        g_caught[sig] = true;
    });
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return true;
}

void terminal_taken(const std::string& restore, const termios& modes, int screen_fd) {
    g_restore_len = std::min(restore.size(), sizeof g_restore);
    std::memcpy(g_restore, restore.data(), g_restore_len);
    g_modes = modes;
    g_screen_fd = screen_fd;
    // The bytes are in place before a handler can see that they are.
    std::atomic_signal_fence(std::memory_order_release);
    g_owned = 1;
}

void terminal_released() { g_owned = 0; }

void release_signals() {
    g_owned = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_caught[sig]) continue;
        sigaction(sig, &g_previous[sig], nullptr);
        g_caught[sig] = false;
    }
}

int signal_wake_fd() { return g_wake[0]; }

void drain_signal_wake() {
    char buf[64];
    if (g_wake[0] >= 0)
        while (read(g_wake[0], buf, sizeof buf) > 0) {
        }
}

int pending_quit() { return g_pending; }

bool take_resize() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

bool take_suspend() {
    if (!g_suspend) return false;
    g_suspend = 0;
    return true;
}

void suspend_process() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);
    // Continued.
    if (g_caught[SIGTSTP]) install(SIGTSTP, SignalKind::Suspend);
}

void end_by_signal(int sig) {
    if (auto hook = g_signal_end) {
        g_signal_end = nullptr;
        hook(sig);
    }
    die(sig);
}

void set_signal_end(void (*hook)(int)) { g_signal_end = hook; }

void begin_update() {
    if (g_update) return;
    sigset_t old;
    sigprocmask(SIG_BLOCK, &g_quit_set, &old);
    int pending = g_pending;
    if (!pending) g_update = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pending) {
        // It came before the first byte was written: it ends the process
        // as it would have anywhere else.
        if (g_quit_now) g_quit_now(pending);
        die(pending);
    }
}

bool update_begun() { return g_update != 0; }
int held_signal() { return g_held; }
bool stop_requested() { return g_stop != 0; }

std::string update_signal_report() {
    if (!g_held) return "";
    std::string held = signal_name(g_held);
    if (!g_stop)
        return "tarnsetr: " + held + " arrived during the update and was held until it had finished\n";
    const int written = count_written();
    const int total = static_cast<int>(ledger_files().size());
    return "tarnsetr: " + held + " arrived during the update and was held; a second signal, " +
           signal_name(g_stop) + ", stopped it before the next file: " + std::to_string(written) + " of " +
           std::to_string(total) + " files were written\n";
}

}  // namespace pcemu
