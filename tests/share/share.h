// Real network shares for the tests: an sshd of our own on a free loopback
// port, with throwaway host and user keys in a scratch directory, a server
// directory mounted over it with sshfs; an smbd of our own on a free
// loopback port sharing a scratch directory, mounted with smbnetfs; and the
// fault file system (faultfs) mirroring a directory through FUSE.  Every process started here is ours,
// in its own process group, killed with the test process if that dies; every
// mount is taken down and every process stopped when its object goes, also
// when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "support/fixtures.h"

namespace share {

// Why a FUSE mount cannot be made on this machine ("" when it can): no
// /dev/fuse, no fusermount3.
std::string fuse_missing();
// The same for the sshfs share: FUSE, sshd, ssh-keygen and sshfs.
std::string sshfs_missing();
// The same for the SMB share: FUSE, smbd and smbnetfs.
std::string smb_missing();

// A program of ours running in the background in its own process group,
// its standard output and error in a log file.
class Process {
public:
    bool start(const std::vector<std::string>& argv, const std::string& log,
               const std::map<std::string, std::optional<std::string>>& env = {});
    bool running() { return child_ && child_->running(); }
    // SIGKILL to its whole group, then reap it.
    void stop() { child_.reset(); }
    // Wait for it to end by itself; its status as waitpid gives it.
    int wait();
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    std::unique_ptr<kit::Child> child_;
};

// Run a program to its end; its exit status as waitpid gives it.
int run_to_end(const std::vector<std::string>& argv, const std::string& log = "/dev/null");

// True while a file system other than its parent's is mounted on dir.
bool is_mounted(const std::string& dir);
// Take whatever is mounted on dir down: fusermount3 -u, and when something
// still uses it (a process's current directory), a lazy unmount.
void unmount(const std::string& dir);

// An sshd on a free port of 127.0.0.1 with its own configuration, host key
// and authorised user key, all under dir; never the system's sshd or keys.
class SshServer {
public:
    explicit SshServer(const std::string& dir);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // An ssh client configuration that reaches this server as root with the
    // throwaway key and trusts only its host key.
    const std::string& client_config() const { return client_config_; }

private:
    std::string dir_, client_config_, error_;
    int port_ = 0;
    Process sshd_;
};

// A server directory mounted over ssh with sshfs.
class SshfsMount {
public:
    SshfsMount(const SshServer& server, std::string remote, std::string mountpoint,
               std::vector<std::string> options = {});
    ~SshfsMount();
    SshfsMount(const SshfsMount&) = delete;
    SshfsMount& operator=(const SshfsMount&) = delete;
    // Mount (again): sshfs in the foreground, until the mount is there.
    bool mount();
    // The connection is lost: sshfs and its ssh are killed; the mount stays
    // and every call on it fails with ENOTCONN.
    void lose_connection();
    // The share comes back at the same place: the dead mount is taken down
    // (lazily, when the program still uses it) and mounted afresh.
    bool remount();
    const std::string& error() const { return error_; }
    const std::string& mountpoint() const { return mnt_; }

private:
    const SshServer& server_;
    std::string remote_, mnt_, log_, error_;
    std::vector<std::string> options_;
    Process sshfs_;
};

// The fault file system mirroring a directory at a mount point.  Faults are
// set by writing lines to its control file (see faultfs.c); the control
// file is outside the mount, so a program on the mount cannot meet it.
class FaultFs {
public:
    FaultFs(std::string source, std::string mountpoint, std::string control);
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Write one command line to the control file, wait until faultfs has
    // taken it, and return its answer ("ok ...", "error ...", "counts ...").
    std::string control(const std::string& line);
    // The operations of each kind faultfs has served since the last reset,
    // as it reports them ("lookup=12 readdir=2 ...").
    std::string counts();
    // What faultfs wrote to its standard error (the trace, with "trace on").
    std::string log() const;

private:
    std::string source_, mnt_, control_, log_, error_;
    Process fs_;
};

// An smbd on a free port of 127.0.0.1 with its own configuration, state and
// logs under dir, sharing the directory served as "site" to guests, with
// names matched without regard to case as Windows servers match them.
// Never the system's smbd or its configuration.
class SmbServer {
public:
    SmbServer(std::string dir, std::string served);
    ~SmbServer() { stop(); }
    SmbServer(const SmbServer&) = delete;
    SmbServer& operator=(const SmbServer&) = delete;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // smbd and every process it started are killed.
    void stop() { smbd_.stop(); }
    // smbd started again on the same port, until it accepts connections.
    bool start();

private:
    std::string dir_, served_, error_;
    int port_ = 0;
    Process smbd_;
};

// The share of an SmbServer mounted with smbnetfs, whose configuration
// lives in a HOME of its own (HOME/.smb).  smbnetfs shows every host under
// its mount point: the share is MOUNTPOINT/127.0.0.1:PORT/site.
class SmbnetfsMount {
public:
    SmbnetfsMount(const SmbServer& server, std::string mountpoint, std::string home);
    ~SmbnetfsMount() { unmount(); }
    SmbnetfsMount(const SmbnetfsMount&) = delete;
    SmbnetfsMount& operator=(const SmbnetfsMount&) = delete;
    // Mount (again), until the share answers through it.
    bool mount();
    // smbnetfs stopped and its mount taken down.
    void unmount();
    // Where the share's root is seen.
    std::string root() const;
    const std::string& error() const { return error_; }

private:
    const SmbServer& server_;
    std::string mnt_, home_, log_, error_;
    Process smbnetfs_;
};

// A network share of one kind for the whole-run tests: a scratch directory
// holding the server's side and the client's, with the server and the
// mount of its own.  Made by make_share; every kind does the same things.
class Share {
public:
    virtual ~Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    const std::string kind;                        // "sshfs", "smb"
    fixtures::TempDir tmp;
    const std::string server = tmp.mkdir("server");   // the directory served, as the server sees it
    std::string mnt;                               // the share's root as the client shows it (drive N:)
    std::string skip;                              // why this kind cannot be had here ("" when it can)

    // "" once served and mounted, else why not: a test skips when skip is
    // set then, and fails otherwise.
    virtual std::string why_not() = 0;
    // The share goes away while mounted: the mount stays and every call on
    // it fails (sshfs: ENOTCONN, its client killed; SMB: EIO, smbd stopped).
    virtual void lose_connection() = 0;
    // The share is back at the same place and answers again (sshfs:
    // mounted afresh; SMB: smbd started again, smbnetfs reconnects).
    virtual bool reconnect() = 0;
    // The client's mount taken down, and made again from scratch.
    virtual void unmount() = 0;
    virtual bool mount() = 0;
    // Why the last of these failed.
    virtual std::string error() const = 0;
    // A second client mount of the same server directory, kept as long as
    // the share: its root as the client shows it, or "" (error() says why).
    virtual std::string second_mount() = 0;

protected:
    explicit Share(std::string kind_name) : kind(std::move(kind_name)) {}
};

// The kinds of share the tests run on, each a make_share name.  A test
// that holds on every share is a value-parametrised test over them:
//   INSTANTIATE_TEST_SUITE_P(On, Suite, ::testing::ValuesIn(share::share_kinds()), share::kind_name);
// with make_share(GetParam()) in its fixture.
const std::vector<std::string>& share_kinds();
std::unique_ptr<Share> make_share(const std::string& kind);
// The test name suffix of a kind: the kind itself ("/sshfs", "/smb").
inline std::string kind_name(const ::testing::TestParamInfo<std::string>& kind) { return kind.param; }

}  // namespace share
