// A program run in a pseudo-terminal, shown on a libvterm screen.
#include "ptydriver.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

// Starts a program on the slave side of a pseudo-terminal and keeps a libvterm screen in step with
// what it writes. The constructor forks the child, then builds the screen. From there pump moves
// bytes from the master into output_ and libvterm, whose callbacks update the cursor, bell and
// alternate-screen fields, and then calls reap to notice the end. The waits, settle and send are
// loops around pump, so cell, text and the other screen readers show the state as of the last
// pump.
extern char** environ;

namespace kit {

struct PtyCallbacks {
    static int movecursor(VTermPos, VTermPos, int visible, void* user) {
        static_cast<Pty*>(user)->cursor_visible_ = visible != 0;
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Pty*>(user)->cursor_visible_ = val->boolean;
        if (prop == VTERM_PROP_ALTSCREEN) static_cast<Pty*>(user)->alt_screen_ = val->boolean;
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<Pty*>(user)->bells_;
        return 1;
    }
    // Answers of the terminal (cursor reports and the like) go back to the program.
    static void output(const char* s, size_t len, void* user) {
        Pty* p = static_cast<Pty*>(user);
        size_t done = 0;
        // The master is non-blocking, so a write may take part of the answer; one that takes
        // nothing ends the loop. Pumping here would re-enter vterm_input_write, which is what
        // calls this.
        while (done < len) {
            ssize_t n = write(p->master_, s + done, len - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
};

namespace {

VTermScreenCallbacks screen_callbacks() {
    VTermScreenCallbacks cb{};
    cb.movecursor = PtyCallbacks::movecursor;
    cb.settermprop = PtyCallbacks::settermprop;
    cb.bell = PtyCallbacks::bell;
    return cb;
}

// Default is a flag beside the colour, with separate bits for foreground and background, so it can
// be set together with an index or RGB values.
Colour colour_of(const VTermColor& c, bool is_fg) {
    Colour out;
    out.is_default = is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.indexed = true;
        out.index = c.indexed.idx;
    } else {
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The environment: the test's own, with the terminal's settings and the
// variables the options give replaced.
std::vector<std::string> child_environment(const PtyOptions& options) {
    // The comparison includes the equals sign: an entry FOO=1 drops an inherited FOO=2 but keeps
    // FOOBAR=3. An entry without one matches nothing.
    auto given = [&](const std::string& s) {
        for (const auto& e : options.env) {
            size_t eq = e.find('=');
            if (eq != std::string::npos && starts_with(s, e.substr(0, eq + 1).c_str())) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        // LC_ and TERMINFO have no equals sign here, to catch LC_CTYPE or TERMINFO_DIRS as well.
        // An empty locale thus leaves LC_ALL unset, not inherited.
        if (starts_with(s, "TERM=") || starts_with(s, "LANG=") || starts_with(s, "LC_") ||
            starts_with(s, "NO_COLOR=") || starts_with(s, "LINES=") || starts_with(s, "COLUMNS=") ||
            starts_with(s, "TERMINFO") || starts_with(s, "COLORTERM=") || starts_with(s, "DIALOGRC=") ||
            given(s))
            continue;
        env.push_back(s);
    }
    env.push_back("TERM=" + options.term);
    if (!options.locale.empty()) {
        env.push_back("LANG=" + options.locale);
        env.push_back("LC_ALL=" + options.locale);
    }
    for (const auto& e : options.env) env.push_back(e);
    return env;
}

}  // namespace

// The lead byte marks the length and the later bytes carry six bits each. U+00E9 gives C3 A9: E9
// shifted right by 6 is 3, and its low six bits are 29 (hex).
std::string utf8(char32_t cp) {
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

Pty::Pty(const std::vector<std::string>& argv, const PtyOptions& options)
    : cols_(options.cols), rows_(options.rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ws.ws_row = static_cast<unsigned short>(options.rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    termios t{};
    tcgetattr(slave_, &t);
    // Set before start_modes_ is taken, so the modes a test later compares against already hold
    // this erase character.
    t.c_cc[VERASE] = options.erase;
    tcsetattr(slave_, TCSANOW, &t);
    tcgetattr(master_, &start_modes_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    char err_template[] = "/tmp/pty-stderr-XXXXXX";
    int err_fd = mkstemp(err_template);
    if (err_fd < 0) throw std::runtime_error("mkstemp failed");
    err_path_ = err_template;

    // The string lists are complete before addresses are taken, since a growing vector would move
    // its strings. Both pointer lists are ready before the fork, so the child need not allocate.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    int out_fd = -1;
    if (!options.stdout_path.empty()) {
        out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out_fd < 0) throw std::runtime_error("cannot make " + options.stdout_path + ": " + std::strerror(errno));
    }

    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Shared, as fork would give the child a private copy of a plain member and its store would
    // stay unseen here. It starts as zero, which exec_started takes as not yet set.
    void* stamp = mmap(nullptr, sizeof(Clock::rep), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (stamp == MAP_FAILED) throw std::runtime_error("mmap failed");
    exec_stamp_ = static_cast<Clock::rep*>(stamp);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The new session must come first: TIOCSCTTY needs a session leader that has no
        // controlling terminal yet.
        setsid();
        if (options.controlling) ioctl(slave_, TIOCSCTTY, 0);
        // Blocked and ignored signals stay so across exec, so the program would otherwise inherit
        // whatever the test runner had set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGWINCH, SIGPIPE})
            std::signal(sig, SIG_DFL);
        if (options.stdin_null) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        } else {
            dup2(slave_, 0);
        }
        dup2(out_fd >= 0 ? out_fd : slave_, 1);
        dup2(options.stderr_terminal ? slave_ : err_fd, 2);
        close_range(3, ~0U, 0);   // nothing of the caller stays open in it
        // Status 126 means the directory could not be entered, 127 that execve failed. _exit keeps
        // the child from running the parent's exit handlers and flushing its copied stdio buffers.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        __atomic_store_n(exec_stamp_, Clock::now().time_since_epoch().count(), __ATOMIC_RELEASE);
        // execve does not search PATH, so argv[0] must be a path; a relative one is taken from
        // options.cwd when that is given.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(err_fd);
    if (out_fd >= 0) close(out_fd);
    // Nothing has reaped the child yet, so pid_ still names it even if it has already ended. On
    // failure this is -1 and pump looks by the clock.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, PtyCallbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = screen_callbacks();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

Pty::~Pty() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (exec_stamp_) munmap(exec_stamp_, sizeof(Clock::rep));
    if (vt_) vterm_free(vt_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (!err_path_.empty()) unlink(err_path_.c_str());
}

Clock::time_point Pty::exec_started() const {
    const Clock::rep stamp = __atomic_load_n(exec_stamp_, __ATOMIC_ACQUIRE);
    return stamp != 0 ? Clock::time_point(Clock::duration(stamp)) : started_;
}

// The one place that sets exited_, together with the status, usage and end time. ended_ is the
// moment the end was noticed here, so it lags while nobody pumps.
void Pty::reap(bool block) {
    if (exited_ || pid_ <= 0) return;
    int st = 0;
    rusage ru{};
    if (wait4(pid_, &st, block ? 0 : WNOHANG, &ru) == pid_) {
        ended_ = Clock::now();
        exited_ = true;
        status_ = st;
        usage_ = ru;
    }
}

// Waits up to timeout_ms for output or the program's end, reads what came
// and feeds it to the screen.
void Pty::pump(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // A reaped program's descriptor would stay readable and make poll return at once, so it is
    // left out. After hangup master_ is -1, which poll skips.
    nfds_t nfds = pidfd_ >= 0 && !exited_ ? 2 : 1;
    // Without a process descriptor the end of the program is seen by
    // looking every millisecond.
    if (pidfd_ < 0 && !exited_ && timeout_ms > 1) timeout_ms = 1;
    if (poll(fds, nfds, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
        char buf[16384];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, static_cast<size_t>(n));
            vterm_input_write(vt_, buf, static_cast<size_t>(n));
        }
        vterm_screen_flush_damage(screen_);
    }
    // The program can write and end between the last read above and this call, so wait_for and
    // settle pump once more after they see exited_.
    reap(false);
}

void Pty::send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The program's input queue is full. Pumping drains its output meanwhile; a program
            // blocked on writing would otherwise never get to read, and both sides would stall.
            pump(10);
        } else {
            throw std::runtime_error(std::string("write to the terminal: ") + std::strerror(errno));
        }
    }
    pump(0);
}

void Pty::resize(int cols, int rows) {
    // cell checks its arguments against cols_ and rows_, so they change together with libvterm's
    // grid. No pump runs before the ioctl, so the redraw after SIGWINCH is read at the new size.
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);   // the kernel tells the program (SIGWINCH)
}

// The -1 keeps the destructor from closing a side twice. wait_exit still works afterwards, as the
// end is seen through the process, not the terminal.
void Pty::hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
}

// Until reap sets exited_ the ended child still holds its pid, so the signal cannot reach an
// unrelated process.
void Pty::signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

// The condition is tested at least once, even with a timeout of 0, and a last time on the final
// output when the program has ended.
bool Pty::wait_for(const std::function<bool()>& cond, int timeout_ms, Clock::time_point* when) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto held = [&] {
        if (!cond()) return false;
        if (when) *when = Clock::now();
        return true;
    };
    for (;;) {
        pump(0);
        if (held()) return true;
        if (exited_) {
            pump(0);   // the last of its output
            return held();
        }
        auto now = Clock::now();
        if (now >= deadline) return false;
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // The cast rounds down: with 0.4 ms to go left is 0, and the added 1 keeps the loop from
        // spinning. The cap of 200 gets conditions that do not depend on terminal output tested
        // again.
        pump(std::min(left + 1, 200));
    }
}

// Growth of output_ starts a new quiet period; a whole period without growth ends the call. The
// inner clock check is needed because pump can return early with nothing read.
void Pty::settle(int quiet_ms) {
    for (;;) {
        size_t before = output_.size();
        auto t0 = Clock::now();
        while (output_.size() == before && Clock::now() - t0 < std::chrono::milliseconds(quiet_ms)) {
            pump(quiet_ms);
            if (exited_) {
                pump(0);
                return;
            }
        }
        if (output_.size() == before) return;
    }
}

void Pty::terminate() {
    if (exited_ || pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(3000)) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

bool Pty::wait_text(int col, int row, const std::string& s, int timeout_ms) {
    return wait_for(
        [&] {
            // Columns as glyphs, not bytes.
            size_t glyphs = 0;
            // Bytes of the form 10xxxxxx continue a character and are not counted: C3 A9 is one
            // glyph, so one cell is compared.
            for (unsigned char c : s)
                if ((c & 0xC0) != 0x80) ++glyphs;
            return text(col, row, static_cast<int>(glyphs)) == s;
        },
        timeout_ms);
}

bool Pty::wait_contains(const std::string& s, int timeout_ms) {
    // Searches the joined rows, so a text may span two of them if it holds the padding blanks and
    // the newline; screen_contains looks within single rows.
    return wait_for([&] { return screen_text().find(s) != std::string::npos; }, timeout_ms);
}

bool Pty::wait_exit(int timeout_ms, Clock::time_point* when) {
    bool ok = wait_for([&] { return exited_; }, timeout_ms);
    if (ok && when) *when = ended_;
    return ok;
}

Cell Pty::cell(int col, int row) const {
    Cell out;
    // Outside the screen ch stays 0, which text turns into a blank: on 80 columns text(79, 1, 4)
    // gives two cells and two blanks, not the start of row 2.
    if (col < 1 || col > cols_ || row < 1 || row > rows_) return out;
    VTermScreenCell c{};
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(screen_, pos, &c);
    out.ch = c.chars[0];
    out.fg = colour_of(c.fg, true);
    out.bg = colour_of(c.bg, false);
    out.bold = c.attrs.bold;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    out.blink = c.attrs.blink;
    return out;
}

std::string Pty::text(int col, int row, int len) const {
    std::string out;
    for (int i = 0; i < len; ++i) {
        char32_t ch = cell(col + i, row).ch;
        out += utf8(ch == 0 ? U' ' : ch);
    }
    return out;
}

std::string Pty::row_text(int row) const { return text(1, row, cols_); }

std::string Pty::screen_text() const {
    std::string out;
    for (int row = 1; row <= rows_; ++row) out += row_text(row) + "\n";
    return out;
}

bool Pty::screen_contains(const std::string& s) const {
    for (int row = 1; row <= rows_; ++row)
        if (row_text(row).find(s) != std::string::npos) return true;
    return false;
}

int Pty::cursor_col() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int Pty::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

std::string Pty::error_output() const {
    std::string out;
    // Opened by name on each call with its own file position, so it can be read while the program
    // still runs.
    if (FILE* f = std::fopen(err_path_.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Read through the master side: it reports the slave's modes, and it stays
// usable when the kernel hangs the slave up after the program's exit.
termios Pty::modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

std::string modes_text(const termios& t) {
    char buf[64];
    // At most 35 characters: four values of up to eight hex digits and three colons. The control
    // characters follow one by one.
    std::snprintf(buf, sizeof buf, "%x:%x:%x:%x", static_cast<unsigned>(t.c_iflag),
                  static_cast<unsigned>(t.c_oflag), static_cast<unsigned>(t.c_cflag),
                  static_cast<unsigned>(t.c_lflag));
    std::string out = buf;
    for (int i = 0; i < NCCS; ++i) {
        std::snprintf(buf, sizeof buf, ":%x", static_cast<unsigned>(t.c_cc[i]));
        out += buf;
    }
    return out;
}

}  // namespace kit
