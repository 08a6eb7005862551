// The share harness: our own sshd and sshfs, our own smbd and smbnetfs, and
// the fault file system.
#include "share/share.h"

#include <arpa/inet.h>
#include <dirent.h>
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

// Looks in fixed directories, not in PATH, so the sbin programs are found even for a user whose
// PATH leaves them out. The first match wins; an empty result means not found.
std::string find_program(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (executable(p)) return p;
    }
    return "";
}

// A file that cannot be opened reads as empty. FaultFs::control relies on this for a reply file
// that does not exist yet.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the mode is set. The chmod makes the mode exact whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// Wait for cond, polling; bounded so that a broken helper cannot hang a test.
template <class Cond>
bool wait_until(Cond cond, int timeout_ms = 20000) {
    // The steady clock, so that a change of the system time neither shortens nor lengthens the
    // wait. The condition is tested before the deadline, so one that already holds returns at
    // once.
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
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then tells which. 0 is also the result when a call fails.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // From here on another process may take the port before the server binds it, which is why the
    // callers try up to five times.
    close(s);
    return port;
}

// Makes a real connection and drops it at once: true as soon as something listens on the port,
// whoever that is.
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

// A mount point has another device number than its parent directory, and the mount functions
// compare the two. 0 stands for a path that cannot be asked, such as a mount whose server has
// died.
dev_t device_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// "/tmp/a/mnt" gives "/tmp/a"; "/mnt" and a name without a slash give "/".
std::string parent_of(const std::string& dir) {
    size_t cut = dir.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? "/" : dir.substr(0, cut);
}

// The mounts this process has made, taken down lazily if the process is
// stopped by a signal before their objects go (a test run interrupted or
// timed out), so that no dead mount stays behind.
constexpr int MAX_MOUNTS = 16;
// Fixed arrays and not strings, because a signal handler reads them and must not allocate or meet
// a half-changed container. An empty first byte marks a free slot.
char g_mounts[MAX_MOUNTS][4096];

// Calls umount2 directly, since starting fusermount3 is not possible from a signal handler. With
// the default action restored, raise ends the process by the same signal, so whoever started it
// sees the true cause.
void unmount_all_and_die(int sig) {
    for (auto& m : g_mounts)
        if (m[0]) umount2(m, MNT_DETACH);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The first call installs the handlers. A directory already in the table is not entered twice, so
// mounting again at the same place uses no further slot. When the table is full or the path is too
// long, the mount is left out and depends on its object's destructor.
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
        // Strictly less, to leave room for the terminating zero that the copy takes along.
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

// Gives the reason why FUSE cannot be used, or an empty string when it can. The functions below
// and the constructors test it with empty().
std::string fuse_missing() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse on this machine";
    if (find_program("fusermount3").empty()) return "fusermount3 (package fuse3) is not installed";
    return "";
}

// The checks go from the general to the particular, and the first that fails gives the reason:
// FUSE, then root, then the programs.
std::string sshfs_missing() {
    std::string why = fuse_missing();
    if (!why.empty()) return why;
    if (geteuid() != 0) return "the sshd of the share tests runs as root, and this is not root";
    for (const char* p : {"sshd", "ssh-keygen", "ssh", "sshfs"})
        if (find_program(p).empty()) return std::string(p) + " is not installed (packages openssh-server, sshfs)";
    return "";
}

std::string smb_missing() {
    std::string why = fuse_missing();
    if (!why.empty()) return why;
    if (geteuid() != 0) return "the smbd of the share tests runs as root, and this is not root";
    for (const char* p : {"smbd", "smbnetfs"})
        if (find_program(p).empty()) return std::string(p) + " is not installed (packages samba, smbnetfs)";
    return "";
}

// ------------------------------------------------------------ processes

bool Process::start(const std::vector<std::string>& argv, const std::string& log,
                    const std::map<std::string, std::optional<std::string>>& env) {
    // An object can be started again, as remount() and SmbServer::start() do; the child from
    // before is stopped first.
    stop();
    kit::RunOptions o;
    o.env = env;
    // Output goes to the log file instead, from where the error messages below quote it.
    o.capture = false;
    o.log = log;
    // A group of its own lets the child be stopped together with the processes it forks.
    o.own_group = true;
    try {
        child_ = std::make_unique<kit::Child>(argv, o);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Returns the child's wait status, to be compared with 0 for success, or -1 when there is no child
// to wait for. The child is dropped afterwards, so a second call gives -1.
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
        // The fifth field of a mountinfo line is the mount point. The comparison is by text, so
        // dir must be spelled as the kernel spells it: absolute and without a trailing slash.
        f >> id >> parent >> devno >> root >> point;
        if (point == dir) return true;
    }
    return false;
}

void unmount(const std::string& dir) {
    if (!is_mounted(dir)) return;
    // The regular way first. If the mount is still there, for instance because it is busy, it is
    // detached lazily.
    run_to_end({find_program("fusermount3"), "-u", "-q", dir});
    if (is_mounted(dir)) umount2(dir.c_str(), MNT_DETACH);
    wait_until([&] { return !is_mounted(dir); }, 5000);
    // Forgotten only once it has left the mount table; until then the signal handler must still
    // know it.
    if (!is_mounted(dir)) forget_mount(dir);
}

// ------------------------------------------------------------ sshd

SshServer::SshServer(const std::string& dir) : dir_(dir) {
    error_ = sshfs_missing();
    if (!error_.empty()) return;
    const std::string keygen = find_program("ssh-keygen");
    // Two key pairs: host_key identifies the server to the client through known_hosts, and
    // user_key the client to the server through authorized_keys.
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
    // port_ stays 0 until a server of ours accepts connections, so it serves both as the loop's
    // condition and as the sign of failure after it.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        int port = free_port();
        if (port == 0) continue;
        std::ostringstream cfg;
        // Listens on the loopback address alone and lets in nothing but the key made above.
        // StrictModes is off because sshd would otherwise check the owner and modes of the scratch
        // directories that lead to the key file. internal-sftp needs no separate server program.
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
        // With -D sshd stays in the foreground, so running() tells about the server itself; with
        // -e its messages go to the log.
        sshd_.start({sshd, "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log");
        // The wait also ends when sshd dies, so a port taken meanwhile costs no ten seconds.
        // running() is asked again because the connection may have been accepted by the process
        // that took the port.
        if (wait_until([&] { return accepts(port) || !sshd_.running(); }, 10000) && sshd_.running()) port_ = port;
        else sshd_.stop();
    }
    if (port_ == 0) {
        error_ = "sshd did not start: " + slurp(dir_ + "/sshd.log");
        return;
    }
    std::string host_pub = slurp(dir_ + "/host_key.pub");
    // Written once the port is settled, as the entry carries it in the form [host]:port. Strict
    // checking in the client configuration refuses a server without such an entry.
    put(dir_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + host_pub);
    client_config_ = dir_ + "/ssh_config";
    // A configuration of its own keeps the user's ssh settings out. BatchMode makes ssh fail where
    // it would ask a question, so a test does not hang at a prompt.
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
    // Beside the mount point and not in it, where the mount would cover it.
    log_ = parent_of(mnt_) + "/sshfs.log";
}

SshfsMount::~SshfsMount() {
    // Unmounted while sshfs still runs and can answer; the process is stopped afterwards.
    unmount(mnt_);
    sshfs_.stop();
}

bool SshfsMount::mount() {
    if (!server_.ok()) {
        error_ = server_.error();
        return false;
    }
    // The -f keeps sshfs in the foreground as our child, which running() and stop() depend on.
    std::vector<std::string> argv{find_program("sshfs"), "-f", "-F", server_.client_config(), "-p",
                                  std::to_string(server_.port())};
    for (const auto& o : options_) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    argv.push_back("127.0.0.1:" + remote_);
    argv.push_back(mnt_);
    // Taken before sshfs starts, to compare with the device of the mount point while waiting.
    const dev_t parent = device_of(parent_of(mnt_));
    // Entered before the start, so that a signal arriving while sshfs comes up still finds the
    // directory in the table.
    remember_mount(mnt_);
    if (!sshfs_.start(argv, log_)) {
        error_ = "sshfs could not be started";
        return false;
    }
    bool up = wait_until([&] {
        // A dead sshfs ends the wait early; the test after the loop tells that from success.
        if (!sshfs_.running()) return true;
        dev_t d = device_of(mnt_);
        // Being in the mount table is not enough: the stat behind device_of must also get an
        // answer through the mount, and from another device than the parent's.
        return is_mounted(mnt_) && d != 0 && d != parent;
    });
    if (!up || !sshfs_.running()) {
        error_ = "sshfs did not mount " + mnt_ + ": " + slurp(log_);
        sshfs_.stop();
        unmount(mnt_);
        return false;
    }
    // Clears what an earlier attempt left, so that error() is empty after a successful remount.
    error_.clear();
    return true;
}

// Stops the client process and leaves sshd running. Nothing is unmounted here; that is left to
// remount(), unmount() or the destructor.
void SshfsMount::lose_connection() { sshfs_.stop(); }

bool SshfsMount::remount() {
    // The old process and its mount must both be gone before mount() uses the same directory
    // again.
    sshfs_.stop();
    unmount(mnt_);
    return mount();
}

// ------------------------------------------------------------ smbd

// Every directory smbd keeps state, sockets or its pid in, each under its
// own scratch directory: nothing of the system's samba is used or touched.
const std::pair<const char*, const char*> SMBD_DIRS[] = {
    {"private dir", "private"}, {"lock directory", "lock"},  {"state directory", "state"}, {"cache directory", "cache"},
    {"ncalrpc dir", "ncalrpc"}, {"binddns dir", "binddns"}, {"pid directory", "lock"},
};

SmbServer::SmbServer(std::string dir, std::string served) : dir_(std::move(dir)), served_(std::move(served)) {
    error_ = smb_missing();
    if (!error_.empty()) return;
    // "lock" stands twice in the table; the second mkdir finds it there and fails, which changes
    // nothing.
    for (const auto& [setting, sub] : SMBD_DIRS) mkdir((dir_ + "/" + sub).c_str(), 0700);
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        // start() reads port_ for its configuration, so the port is set first and put back to 0 if
        // smbd does not come up.
        port_ = free_port();
        if (port_ != 0 && !start()) port_ = 0;
    }
    if (port_ == 0) error_ = "smbd did not start: " + slurp(dir_ + "/smbd.log");
}

// Can be called again after a stop: port_ is kept, so the server returns at the address that is
// part of the client's path.
bool SmbServer::start() {
    std::ostringstream cfg;
    // "Bad User" turns an unknown user name into a guest login. Together with "guest ok" and
    // "force user" in the share, the client needs no account, and files are reached as root.
    cfg << "[global]\n"
        << "  workgroup = TEST\n"
        << "  server role = standalone server\n"
        << "  interfaces = 127.0.0.1\n"
        << "  bind interfaces only = yes\n"
        << "  smb ports = " << port_ << "\n"
        << "  disable netbios = yes\n"
        << "  load printers = no\n"
        << "  printcap name = /dev/null\n"
        << "  disable spoolss = yes\n"
        << "  map to guest = Bad User\n";
    for (const auto& [setting, sub] : SMBD_DIRS) cfg << "  " << setting << " = " << dir_ << "/" << sub << "\n";
    cfg << "  log file = " << dir_ << "/smbd.log\n"
        << "  max log size = 0\n"
        << "[site]\n"
        << "  path = " << served_ << "\n"
        << "  read only = no\n"
        << "  guest ok = yes\n"
        << "  force user = root\n"
        << "  case sensitive = no\n";
    put(dir_ + "/smb.conf", cfg.str());
    // In the foreground and in our process group, so that stopping the group
    // stops every smbd it forked for a connection.
    smbd_.start({find_program("smbd"), "--foreground", "--no-process-group", "-s", dir_ + "/smb.conf"},
                dir_ + "/smbd.log");
    // As for sshd: an early end when smbd dies, and a second look in case another process answered
    // on the port.
    if (wait_until([&] { return accepts(port_) || !smbd_.running(); }, 10000) && smbd_.running()) return true;
    smbd_.stop();
    return false;
}

// ------------------------------------------------------------ smbnetfs

SmbnetfsMount::SmbnetfsMount(const SmbServer& server, std::string mountpoint, std::string home)
    : server_(server), mnt_(std::move(mountpoint)), home_(std::move(home)) {
    log_ = parent_of(mnt_) + "/smbnetfs.log";
}

std::string SmbnetfsMount::root() const {
    // smbnetfs reaches a host at HOST:PORT when the name says so.
    return mnt_ + "/127.0.0.1:" + std::to_string(server_.port()) + "/site";
}

bool SmbnetfsMount::mount() {
    if (!server_.ok()) {
        error_ = server_.error();
        return false;
    }
    // smbnetfs reads HOME/.smb/smbnetfs.conf, which must be its owner's
    // alone, and libsmbclient the smb.conf beside it: its caches stay here.
    const std::string smb = home_ + "/.smb";
    mkdir(smb.c_str(), 0700);
    put(smb + "/smbnetfs.conf", "auth \"guest\" \"\"\n", 0600);
    put(smb + "/smb.conf", "[global]\n  cache directory = " + smb + "\n  lock directory = " + smb +
                               "\n  state directory = " + smb + "\n  private dir = " + smb + "\n");
    const dev_t parent = device_of(parent_of(mnt_));
    remember_mount(mnt_);
    // Foreground, so that it stays in our process group; no browsing of
    // the machine's networks for other hosts.
    if (!smbnetfs_.start({find_program("smbnetfs"), mnt_, "-f", "-o", "smb_query_browsers=false"}, log_,
                         {{"HOME", home_}})) {
        error_ = "smbnetfs could not be started";
        return false;
    }
    struct stat st;
    bool up = wait_until([&] {
        if (!smbnetfs_.running()) return true;
        dev_t d = device_of(mnt_);
        // smbnetfs can be mounted without having reached the server. The stat of the share's own
        // directory goes further and shows that smbd answers.
        return is_mounted(mnt_) && d != 0 && d != parent && stat(root().c_str(), &st) == 0;
    });
    if (!up || !smbnetfs_.running()) {
        error_ = "smbnetfs did not mount " + root() + ": " + slurp(log_);
        unmount();
        return false;
    }
    error_.clear();
    return true;
}

void SmbnetfsMount::unmount() {
    // The process goes first here, then its mount. The qualified name is needed because the member
    // function hides the free one.
    smbnetfs_.stop();
    share::unmount(mnt_);
}

// ------------------------------------------------------------ shares by kind

namespace {

// Reads the directory to its end. readdir returns null both at the end and on an error, so errno
// is cleared before and looked at after, and its verdict is kept before closedir can change it.
bool lists(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    errno = 0;
    while (readdir(d)) {
    }
    bool ok = errno == 0;
    closedir(d);
    return ok;
}

class SshfsShare : public Share {
public:
    SshfsShare() : Share("sshfs") {
        skip = sshfs_missing();
        mnt = mountpoint_;
    }
    // Not a mere question: when nothing is missing, it makes the mount. A server or mount that
    // fails is returned as the reason but not stored in skip, unlike in SmbShare.
    std::string why_not() override {
        if (!skip.empty()) return skip;
        if (!sshd_.ok()) return sshd_.error();
        return mount() ? "" : error();
    }
    void lose_connection() override { sshfs_.lose_connection(); }
    bool reconnect() override { return sshfs_.remount(); }
    void unmount() override {
        // Stops sshfs through lose_connection() and then clears the mount, so the directory is
        // free for a later mount().
        sshfs_.lose_connection();
        share::unmount(mountpoint_);
    }
    bool mount() override { return sshfs_.mount(); }
    // A failure of the second mount takes precedence over the state of the first.
    std::string error() const override { return second_error_.empty() ? sshfs_.error() : second_error_; }
    std::string second_mount() override {
        second_ = std::make_unique<SshfsMount>(sshd_, server, tmp.mkdir("second"));
        if (second_->mount()) return second_->mountpoint();
        second_error_ = second_->error();
        return "";
    }

private:
    // The order of these members matters: sshfs_ refers to sshd_ and uses mountpoint_, so it is
    // built after them. Destruction runs backwards, so the mounts go while the server still runs.
    std::string mountpoint_ = tmp.mkdir("mnt");
    SshServer sshd_{tmp.mkdir("ssh")};
    SshfsMount sshfs_{sshd_, server, mountpoint_};
    std::unique_ptr<SshfsMount> second_;
    std::string second_error_;
};

class SmbShare : public Share {
public:
    SmbShare() : Share("smb") {
        skip = smb_missing();
        // The share's directory lies below the mount point and its name contains the port, so
        // client_ and smbd_ must be complete by now, as members are before the constructor's body.
        mnt = client_.root();
    }
    // A server or mount that cannot come up here is a reason to skip, as
    // a missing package is: smbd and smbnetfs are not ours to mend.
    std::string why_not() override {
        // The first reason found is stored in skip, so later calls return it without trying again.
        if (skip.empty() && !smbd_.ok()) skip = smbd_.error();
        if (skip.empty() && !mount()) skip = error();
        return skip;
    }
    // Here the server goes and the client stays mounted, the reverse of the sshfs share.
    void lose_connection() override { smbd_.stop(); }
    bool reconnect() override {
        if (!smbd_.start()) {
            error_ = "smbd did not start again: " + slurp(tmp.path() + "/smb/smbd.log");
            return false;
        }
        // smbnetfs connects again at the next call that reaches the server;
        // a directory's attributes may still come from the kernel's cache,
        // its entries never do.
        if (!wait_until([&] { return lists(mnt); })) {
            error_ = "the share did not answer again at " + mnt;
            return false;
        }
        error_.clear();
        return true;
    }
    void unmount() override { client_.unmount(); }
    bool mount() override {
        error_.clear();
        return client_.mount();
    }
    std::string error() const override { return error_.empty() ? client_.error() : error_; }
    std::string second_mount() override {
        second_ = std::make_unique<SmbnetfsMount>(smbd_, tmp.mkdir("second"), tmp.mkdir("second-home"));
        if (second_->mount()) return second_->root();
        error_ = second_->error();
        return "";
    }

private:
    // smbd_ comes first because client_ keeps a reference to it and asks it for the port; it is
    // also the last of the two to be destroyed.
    SmbServer smbd_{tmp.mkdir("smb"), server};
    SmbnetfsMount client_{smbd_, tmp.mkdir("mnt"), tmp.mkdir("home")};
    std::unique_ptr<SmbnetfsMount> second_;
    std::string error_;
};

}  // namespace

const std::vector<std::string>& share_kinds() {
    static const std::vector<std::string> kinds{"sshfs", "smb"};
    return kinds;
}

// A name other than "smb" gives the sshfs share.
std::unique_ptr<Share> make_share(const std::string& kind) {
    if (kind == "smb") return std::make_unique<SmbShare>();
    return std::make_unique<SshfsShare>();
}

// ------------------------------------------------------------ faultfs

FaultFs::FaultFs(std::string source, std::string mountpoint, std::string control)
    : source_(std::move(source)), mnt_(std::move(mountpoint)), control_(std::move(control)) {
    error_ = fuse_missing();
    if (!error_.empty()) return;
    log_ = control_ + ".log";
    // The control file exists, empty, before faultfs is started with its path.
    put(control_, "");
    const dev_t parent = device_of(parent_of(mnt_));
    remember_mount(mnt_);
    // The result is not looked at: if the start failed, running() is false, the wait ends at once
    // and the error is set below.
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
    // Unmounted first, while faultfs can still answer, then stopped.
    unmount(mnt_);
    fs_.stop();
}

std::string FaultFs::control(const std::string& line) {
    // faultfs answers each command with one line in the reply file once the
    // command is in force.
    std::string reply = control_ + ".reply";
    // The reply file grows with each answer, so its length before the command marks where the new
    // answer begins. It must be measured before the command is written, or a quick answer would be
    // counted as old.
    size_t before = slurp(reply).size();
    {
        // The inner block closes the stream, which writes the line out before the waiting starts.
        std::ofstream out(control_, std::ios::app);
        out << line << "\n";
    }
    std::string r;
    wait_until([&] {
        r = slurp(reply);
        // Waits for the newline too, so that a half-written answer is not taken. With 10 bytes
        // before and "ok" and a newline added, the size is 13 and the result is "ok".
        return r.size() > before && r.back() == '\n';
    }, 10000);
    // This text does not begin with "ok", so a caller that checks for that prefix sees the timeout
    // as a failure.
    if (r.size() <= before) return "no answer from faultfs";
    r = r.substr(before);
    r.pop_back();
    return r;
}

std::string FaultFs::counts() { return control("counts"); }

std::string FaultFs::log() const { return slurp(log_); }

}  // namespace share
