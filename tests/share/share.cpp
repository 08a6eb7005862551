// The share harness: our own sshd and sshfs, and the fault file system.
#include "share/share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace share {
namespace {

bool executable(const std::string& p) { return access(p.c_str(), X_OK) == 0; }

std::string find_program(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (executable(p)) return p;
    }
    return "";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// Wait for cond, polling; bounded so that a broken helper cannot hang a test.
template <class Cond>
bool wait_until(Cond cond, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A port of 127.0.0.1 that nothing listens on now.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

dev_t device_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::string parent_of(const std::string& dir) {
    size_t cut = dir.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? "/" : dir.substr(0, cut);
}

// The mounts this process has made, taken down lazily if the process is
// stopped by a signal before their objects go (a test run interrupted or
// timed out), so that no dead mount stays behind.
constexpr int MAX_MOUNTS = 16;
char g_mounts[MAX_MOUNTS][4096];

void unmount_all_and_die(int sig) {
    for (auto& m : g_mounts)
        if (m[0]) umount2(m, MNT_DETACH);
    signal(sig, SIG_DFL);
    raise(sig);
}

void remember_mount(const std::string& dir) {
    static bool handlers = false;
    if (!handlers) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, unmount_all_and_die);
        handlers = true;
    }
    for (auto& m : g_mounts) {
        if (dir == m) return;
    }
    for (auto& m : g_mounts) {
        if (!m[0] && dir.size() < sizeof m) {
            std::memcpy(m, dir.c_str(), dir.size() + 1);
            return;
        }
    }
}

void forget_mount(const std::string& dir) {
    for (auto& m : g_mounts)
        if (dir == m) m[0] = '\0';
}

}  // namespace

std::string fuse_missing() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse on this machine";
    if (find_program("fusermount3").empty()) return "fusermount3 (package fuse3) is not installed";
    return "";
}

std::string sshfs_missing() {
    std::string why = fuse_missing();
    if (!why.empty()) return why;
    if (geteuid() != 0) return "the sshd of the share tests runs as root, and this is not root";
    for (const char* p : {"sshd", "ssh-keygen", "ssh", "sshfs"})
        if (find_program(p).empty()) return std::string(p) + " is not installed (packages openssh-server, sshfs)";
    return "";
}

// ------------------------------------------------------------ processes

bool Process::start(const std::vector<std::string>& argv, const std::string& log) {
    stop();
    kit::RunOptions o;
    o.capture = false;
    o.log = log;
    o.own_group = true;
    try {
        child_ = std::make_unique<kit::Child>(argv, o);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int Process::wait() {
    if (!child_ || child_->pid() <= 0) return -1;
    int st = child_->finish().wait_status;
    child_.reset();
    return st;
}

int run_to_end(const std::vector<std::string>& argv, const std::string& log) {
    Process p;
    if (!p.start(argv, log)) return -1;
    return p.wait();
}

// ------------------------------------------------------------ mounts

bool is_mounted(const std::string& dir) {
    // A dead FUSE mount cannot be asked (ENOTCONN): the mount table can.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, devno, root, point;
        f >> id >> parent >> devno >> root >> point;
        if (point == dir) return true;
    }
    return false;
}

void unmount(const std::string& dir) {
    if (!is_mounted(dir)) return;
    run_to_end({find_program("fusermount3"), "-u", "-q", dir});
    if (is_mounted(dir)) umount2(dir.c_str(), MNT_DETACH);
    wait_until([&] { return !is_mounted(dir); }, 5000);
    if (!is_mounted(dir)) forget_mount(dir);
}

// ------------------------------------------------------------ sshd

SshServer::SshServer(const std::string& dir) : dir_(dir) {
    error_ = sshfs_missing();
    if (!error_.empty()) return;
    const std::string keygen = find_program("ssh-keygen");
    for (const char* key : {"host_key", "user_key"}) {
        std::string path = dir_ + "/" + key;
        if (run_to_end({keygen, "-q", "-t", "ed25519", "-N", "", "-C", "tarnsetr-test", "-f", path}) != 0) {
            error_ = "ssh-keygen failed for " + path;
            return;
        }
    }
    put(dir_ + "/authorized_keys", slurp(dir_ + "/user_key.pub"));
    // sshd as root needs its privilege separation directory; Debian makes it
    // when it starts its own service, which is not running here.
    mkdir("/run/sshd", 0755);
    const std::string sshd = find_program("sshd");
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        int port = free_port();
        if (port == 0) continue;
        std::ostringstream cfg;
        cfg << "Port " << port << "\n"
            << "ListenAddress 127.0.0.1\n"
            << "HostKey " << dir_ << "/host_key\n"
            << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
            << "PidFile none\n"
            << "StrictModes no\n"
            << "PubkeyAuthentication yes\n"
            << "PasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\n"
            << "PermitRootLogin prohibit-password\n"
            << "UsePAM no\n"
            << "UseDNS no\n"
            << "X11Forwarding no\n"
            << "AllowTcpForwarding no\n"
            << "PrintMotd no\n"
            << "Subsystem sftp internal-sftp\n"
            << "LogLevel ERROR\n";
        put(dir_ + "/sshd_config", cfg.str());
        sshd_.start({sshd, "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log");
        if (wait_until([&] { return accepts(port) || !sshd_.running(); }, 10000) && sshd_.running()) port_ = port;
        else sshd_.stop();
    }
    if (port_ == 0) {
        error_ = "sshd did not start: " + slurp(dir_ + "/sshd.log");
        return;
    }
    std::string host_pub = slurp(dir_ + "/host_key.pub");
    put(dir_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + host_pub);
    client_config_ = dir_ + "/ssh_config";
    put(client_config_, "Host *\n"
                        "  User root\n"
                        "  IdentityFile " + dir_ + "/user_key\n"
                        "  IdentitiesOnly yes\n"
                        "  UserKnownHostsFile " + dir_ + "/known_hosts\n"
                        "  GlobalKnownHostsFile /dev/null\n"
                        "  StrictHostKeyChecking yes\n"
                        "  BatchMode yes\n"
                        "  ConnectTimeout 10\n");
}

SshServer::~SshServer() { sshd_.stop(); }

// ------------------------------------------------------------ sshfs

SshfsMount::SshfsMount(const SshServer& server, std::string remote, std::string mountpoint,
                       std::vector<std::string> options)
    : server_(server), remote_(std::move(remote)), mnt_(std::move(mountpoint)), options_(std::move(options)) {
    log_ = parent_of(mnt_) + "/sshfs.log";
}

SshfsMount::~SshfsMount() {
    unmount(mnt_);
    sshfs_.stop();
}

bool SshfsMount::mount() {
    if (!server_.ok()) {
        error_ = server_.error();
        return false;
    }
    std::vector<std::string> argv{find_program("sshfs"), "-f", "-F", server_.client_config(), "-p",
                                  std::to_string(server_.port())};
    for (const auto& o : options_) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    argv.push_back("127.0.0.1:" + remote_);
    argv.push_back(mnt_);
    const dev_t parent = device_of(parent_of(mnt_));
    remember_mount(mnt_);
    if (!sshfs_.start(argv, log_)) {
        error_ = "sshfs could not be started";
        return false;
    }
    bool up = wait_until([&] {
        if (!sshfs_.running()) return true;
        dev_t d = device_of(mnt_);
        return is_mounted(mnt_) && d != 0 && d != parent;
    });
    if (!up || !sshfs_.running()) {
        error_ = "sshfs did not mount " + mnt_ + ": " + slurp(log_);
        sshfs_.stop();
        unmount(mnt_);
        return false;
    }
    error_.clear();
    return true;
}

void SshfsMount::lose_connection() { sshfs_.stop(); }

bool SshfsMount::remount() {
    sshfs_.stop();
    unmount(mnt_);
    return mount();
}

std::string Share::why_not() {
    if (!skip.empty()) return skip;
    if (!sshd.ok()) return sshd.error();
    if (!sshfs.mount()) return sshfs.error();
    return "";
}

// ------------------------------------------------------------ faultfs

FaultFs::FaultFs(std::string source, std::string mountpoint, std::string control)
    : source_(std::move(source)), mnt_(std::move(mountpoint)), control_(std::move(control)) {
    error_ = fuse_missing();
    if (!error_.empty()) return;
    log_ = control_ + ".log";
    put(control_, "");
    const dev_t parent = device_of(parent_of(mnt_));
    remember_mount(mnt_);
    fs_.start({FAULTFS_BINARY, source_, mnt_, control_}, log_);
    bool up = wait_until([&] {
        if (!fs_.running()) return true;
        dev_t d = device_of(mnt_);
        return is_mounted(mnt_) && d != 0 && d != parent;
    });
    if (!up || !fs_.running()) {
        error_ = "faultfs did not mount " + mnt_ + ": " + slurp(log_);
        fs_.stop();
        unmount(mnt_);
    }
}

FaultFs::~FaultFs() {
    unmount(mnt_);
    fs_.stop();
}

std::string FaultFs::control(const std::string& line) {
    // faultfs answers each command with one line in the reply file once the
    // command is in force.
    std::string reply = control_ + ".reply";
    size_t before = slurp(reply).size();
    {
        std::ofstream out(control_, std::ios::app);
        out << line << "\n";
    }
    std::string r;
    wait_until([&] {
        r = slurp(reply);
        return r.size() > before && r.back() == '\n';
    }, 10000);
    if (r.size() <= before) return "no answer from faultfs";
    r = r.substr(before);
    r.pop_back();
    return r;
}

std::string FaultFs::counts() { return control("counts"); }

std::string FaultFs::log() const { return slurp(log_); }

}  // namespace share
