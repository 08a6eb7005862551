/*
 * Runs another program with a chosen environment, directory and output, and gathers its status,
 * output and resource usage. Constructing a Child forks and starts the program; finish then drains
 * the pipes and reaps it, while running only checks on it and stop kills it. These share pid_,
 * which is positive until the process has been reaped and -1 afterwards, so later calls leave the
 * old number alone. The destructor stops a child that was never finished.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kit {

namespace {

std::vector<std::string> child_environment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        // The split is at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one
        // is dropped.
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The options come after the inherited variables so that they win; a name without a value is
    // removed.
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The result points into the strings of words, which must stay alive and unchanged while it is
// used. The closing null is the end mark exec needs.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (auto& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const RunOptions& options) : group_(options.own_group) {
    if (argv.empty()) throw std::invalid_argument("run: no program");
    // All of this is built before the fork, so the child need not allocate memory, which could
    // hang if another thread held the allocator's lock.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = child_environment(options);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envs);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    // Noted before the fork: if the caller dies before the child has asked for its death signal,
    // that signal never comes, and the changed parent id is the only sign.
    pid_t parent = getpid();
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (group_) {
            setpgid(0, 0);
            // Gone with the caller, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
        }
        int in = open("/dev/null", O_RDWR);
        int sink = options.capture ? -1
                   : options.log.empty() ? in
                                         : open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Failures in setting up descriptors or directory end with 126, a failed exec with 127.
        // _exit leaves the caller's copied stdio buffers unwritten.
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
        if (options.capture ? dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0
                            : sink < 0 || dup2(sink, 1) < 0 || dup2(sink, 2) < 0)
            _exit(126);
        close_range(3, ~0U, 0);   // nothing of the caller stays open in it
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execvpe(argp[0], argp.data(), envp.data());
        const char msg[] = "exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first.
    if (group_) setpgid(pid_, pid_);
    if (options.capture) {
        // While the parent held a write end, reading would never reach end of file.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
}

Child::~Child() {
    stop();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

Result Child::finish() {
    Result r;
    // Both pipes are watched together, since a child blocked on one full pipe would never close
    // the other. poll ignores negative descriptors, so a closed or absent pipe drops out.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = (out_ >= 0) + (err_ >= 0);
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // The loop closed them at their end; -1 keeps the destructor from closing them again.
    out_ = err_ = -1;
    if (pid_ > 0) {
        while (wait4(pid_, &r.wait_status, 0, &r.usage) < 0 && errno == EINTR) {
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (group_) kill(-pid_, SIGKILL);   // whatever it left behind in its group
        pid_ = -1;
    }
    // A child ended by a signal gives -1; wait_status still tells which.
    r.status = WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
    return r;
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int st;
    // WNOHANG gives 0 while the child still runs. Once it has ended, this call reaps it and its
    // exit status is not kept.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        if (group_) kill(-pid_, SIGKILL);   // whatever it left behind in its group
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::stop() {
    if (pid_ <= 0) return;
    if (group_) kill(-pid_, SIGKILL);
    // The child is also signalled by itself, which covers one without a group of its own.
    kill(pid_, SIGKILL);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

Result run(const std::vector<std::string>& argv, const RunOptions& options) { return Child(argv, options).finish(); }

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test includes the end of the string so that a trailing empty entry counts: "/bin:" tries
    // "/bin", then ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry is the current directory.
        std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string describe(const Result& r) {
    return "exit status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "\n--- stderr:\n" + r.err;
}

}  // namespace kit
