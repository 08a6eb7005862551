// The benchmark's pseudo-terminal runner.
#include "ptyrun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

namespace bench {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

namespace {

// Encodes one code point in one to four bytes, without checking that it is a valid character. For
// example 0x2500 falls in the three-byte range: 0xE0 | 2, 0x80 | 0x14 and 0x80 | 0 give E2 94 80.
std::string utf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Folds a cell's colour into one comparable number: -1 for the default, the palette index as it
// is, or RGB with bit 24 set. That bit keeps the kinds apart: index 5 gives 5, while RGB (0, 0, 5)
// gives 0x1000005.
int colour_code(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return 0x1000000 | (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue;
}

// Copies this process's environment without the variables that steer terminal output, then adds
// its own, so that the caller's terminal and locale don't change what the program draws. "LC_" and
// "TERMINFO" are matched as prefixes without "=", so LC_CTYPE and TERMINFO_DIRS go too.
std::vector<std::string> child_environment(const Options& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        auto starts = [&](const char* p) { return s.rfind(p, 0) == 0; };
        if (starts("TERM=") || starts("LANG=") || starts("LC_") || starts("NO_COLOR=") ||
            starts("LINES=") || starts("COLUMNS=") || starts("TERMINFO") || starts("COLORTERM=") ||
            starts("DIALOGRC="))
            continue;
        env.push_back(s);
    }
    env.push_back("TERM=" + o.term);
    env.push_back("LANG=" + o.locale);
    env.push_back("LC_ALL=" + o.locale);
    return env;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null is the end mark exec needs.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

struct PtyRunCallbacks {
    // The terminal's answers to queries go back to the program.
    static void output(const char* s, size_t len, void* user) {
        auto* p = static_cast<PtyRun*>(user);
        size_t done = 0;
        while (done < len) {
            ssize_t n = write(p->master_, s + done, len - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
};

PtyRun::PtyRun(const std::vector<std::string>& argv, const Options& o) : cols_(o.cols), rows_(o.rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(o.cols);
    ws.ws_row = static_cast<unsigned short>(o.rows);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Set before the fork, so the program finds its erase character in place from its first look
    // at the terminal.
    termios t{};
    tcgetattr(slave, &t);
    t.c_cc[VERASE] = o.erase;
    tcsetattr(slave, TCSANOW, &t);
    // Lets pump read until nothing is left without blocking, and lets send see a full terminal as
    // EAGAIN.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, PtyRunCallbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // The strings and pointer arrays are built before the fork, so the child has only system calls
    // left to make before its exec.
    std::vector<std::string> env = child_environment(o);
    std::vector<std::string> args = argv;
    std::vector<char*> envp = pointers(env), argp = pointers(args);

    // Taken before the fork, so a time measured from here includes the fork and the exec.
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only a session leader can take a controlling terminal, so setsid has to come before
        // TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        // A blocked-signal mask survives exec; emptying it keeps the program from inheriting this
        // process's mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(slave, 0);
        dup2(slave, 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        // The directory changes before the exec, so a relative program path is resolved from
        // o.cwd. execve does not search PATH, unlike the execvp in run_plain.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // While this process held the slave open, the master would not report a hangup when the
    // program's side closes.
    close(slave);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

PtyRun::~PtyRun() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (vt_) vterm_free(vt_);
    if (master_ >= 0) close(master_);
}

// Collects the program's end once, with its time, status and resource use. Without block, wait4
// returns 0 for a program still running and nothing changes.
void PtyRun::reap(bool block) {
    if (exited_ || pid_ <= 0) return;
    int st = 0;
    rusage ru{};
    pid_t r = wait4(pid_, &st, block ? 0 : WNOHANG, &ru);
    if (r == pid_) {
        ended_ = Clock::now();
        exited_ = true;
        status_ = st;
        usage_ = ru;
    }
}

void PtyRun::pump(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // The process descriptor stays readable after the exit, so it is left out from then on;
    // otherwise each poll would return at once.
    int nfds = pidfd_ >= 0 && !exited_ ? 2 : 1;
    // Without a process descriptor the end of the program is seen by
    // looking every millisecond.
    if (pidfd_ < 0 && !exited_ && timeout_ms > 1) timeout_ms = 1;
    int r = poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (r > 0 && (fds[0].revents & POLLIN)) {
        char buf[16384];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            bytes_ += static_cast<size_t>(n);
            if (keep_) output_.append(buf, static_cast<size_t>(n));
            vterm_input_write(vt_, buf, static_cast<size_t>(n));
        }
        vterm_screen_flush_damage(screen_);
    }
    // A readable process descriptor means the program has ended, so the blocking wait returns
    // promptly.
    if (nfds == 2 && r > 0 && (fds[1].revents & POLLIN)) reap(true);
    else if (pidfd_ < 0) reap(false);
    if (r > 0 && !(fds[0].revents & POLLIN) && (fds[0].revents & (POLLHUP | POLLERR)) && !exited_) {
        // The terminal's other side is gone: the program is ending.
        reap(true);
    }
}

void PtyRun::send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) pump(5);
        else throw std::runtime_error(std::string("write to the terminal: ") + std::strerror(errno));
    }
}

bool PtyRun::wait(const std::function<bool()>& cond, int timeout_ms, Clock::time_point* when) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cond()) {
            if (when) *when = Clock::now();
            return true;
        }
        if (exited_) {
            // Output written just before the exit may still be in the terminal, so it is read
            // before the condition gets its last test.
            pump(0);
            if (cond()) {
                if (when) *when = Clock::now();
                return true;
            }
            return false;
        }
        auto now = Clock::now();
        if (now >= deadline) return false;
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // The cast rounds down, so 0.4 ms left would give a timeout of 0 and a busy loop; the
        // added 1 prevents that. The cap of 200 has the condition tested again even when the
        // program is silent.
        pump(std::min(left + 1, 200));
    }
}

// Returns once quiet_ms pass without a new byte, or when the program exits. Output restarts the
// period: with quiet_ms 50 and a last byte after 30 ms, it returns at about 80 ms. There is no
// overall limit.
void PtyRun::settle(int quiet_ms) {
    for (;;) {
        size_t before = bytes_;
        auto t0 = Clock::now();
        while (bytes_ == before && Clock::now() - t0 < std::chrono::milliseconds(quiet_ms)) {
            pump(quiet_ms);
            if (exited_) {
                pump(0);
                return;
            }
        }
        if (bytes_ == before) return;
    }
}

bool PtyRun::wait_exit(int timeout_ms, Clock::time_point* when) {
    bool ok = wait([&] { return exited_; }, timeout_ms);
    // Gives the time reap recorded, not the later moment at which wait saw the condition hold.
    if (ok && when) *when = ended_;
    return ok;
}

void PtyRun::terminate() {
    if (exited_ || pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting this way goes on reading the terminal, so a program that redraws on SIGTERM can
    // finish its output. SIGKILL follows after three seconds.
    if (!wait_exit(3000)) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

// Rows count from 1 here and from 0 in libvterm. An empty cell becomes a space, so later text
// keeps its place.
std::string PtyRun::row_text(int row) const {
    std::string out;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &c);
        out += c.chars[0] ? utf8(c.chars[0]) : std::string(" ");
    }
    return out;
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool PtyRun::screen_contains(const std::string& text) const {
    for (int row = 1; row <= rows_; ++row)
        if (row_text(row).find(text) != std::string::npos) return true;
    return false;
}

int PtyRun::cursor_col() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int PtyRun::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

Snapshot PtyRun::snapshot() const {
    Snapshot s;
    s.cols = cols_;
    s.rows = rows_;
    // Cells are stored row by row from 0: at 80 columns, row 2, column 5 is cell 165. The cursor
    // position in the same snapshot counts from 1.
    s.cells.reserve(static_cast<size_t>(cols_ * rows_));
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            VTermScreenCell c{};
            vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
            Look l;
            l.glyph = c.chars[0] ? utf8(c.chars[0]) : std::string(" ");
            l.fg = colour_code(c.fg, true);
            l.bg = colour_code(c.bg, false);
            // The attributes are packed as bits, so a bold, reversed cell gives 1 | 8 = 9.
            l.flags = (c.attrs.bold ? 1u : 0u) | (c.attrs.underline ? 2u : 0u) | (c.attrs.blink ? 4u : 0u) |
                      (c.attrs.reverse ? 8u : 0u);
            s.cells.push_back(std::move(l));
        }
    }
    s.cursor_col = cursor_col();
    s.cursor_row = cursor_row();
    return s;
}

PlainRun run_plain(const std::vector<std::string>& argv, const std::string& cwd, bool capture) {
    PlainRun out;
    int pipefd[2] = {-1, -1};
    if (capture && pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(capture ? pipefd[1] : null_fd, 1);
        dup2(null_fd, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argp[0], argp.data());
        _exit(127);
    }
    if (capture) {
        // The read below sees the end of the output only when no write end is open, this process's
        // own included.
        close(pipefd[1]);
        char buf[65536];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.out.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    // Waiting comes after reading, since a program that fills the pipe would block and never exit.
    // The status is kept in wait4's raw form.
    wait4(pid, &out.status, 0, &out.usage);
    out.seconds = seconds(Clock::now() - t0);
    return out;
}

}  // namespace bench
