// Whole runs of the real binary in a pseudo-terminal on a directory mounted
// from a real server on the loopback address, once for every kind of share
// (our own sshd and sshfs; our own smbd and smbnetfs): the list, the form
// and the save, with the bytes checked on the server's side of the mount;
// the connection lost (sshfs killed, so the mount stays and every call on it
// fails with ENOTCONN; smbd stopped, so every call fails with EIO) and the
// box answered.
//
// A test that holds on every share is a TEST_P of ShareSite: its share is
// sh (share::Share), served from sh.server and seen at sh.mnt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "share/share.h"
#include "share/steering.h"
#include "som.h"
#include "ptydriver.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kit::PtyOptions;
using kit::Pty;

const char* const LIST_PROMPT = " Press any key to continue, Esc to exit ";
const char* const FORM_TITLE = " Velmora Runtime Personal Signature ";
const char* const BOX = " Drive N is not ready : E)xit or R)etry? ";
// Ctrl+Backspace, 3, Down, Ctrl+Backspace, F:\NET, F2 as an xterm sends them.
const std::string FORM_KEYS = std::string("\x08") + "3" + "\x1b[B" + "\x08" + "F:\\NET" + "\x1bOQ";

// The header the form's keys leave: code 3, "F:\NET\" and its NUL, every
// other byte as it was.
Bytes updated(const Bytes& b) { return kit::som::updated(b, 3, "F:\\NET\\"); }

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }

// A site on the server: N files in SITE with their own settings and sizes.
// Drive N: is the mount point; the run starts inside the share (in SITE) or
// elsewhere with N:\SITE as its argument.
struct ShareSite : ::testing::TestWithParam<std::string> {
    std::unique_ptr<share::Share> owned = share::make_share(GetParam());
    share::Share& sh = *owned;
    std::string home = sh.tmp.mkdir("home");   // a directory off the share
    std::vector<std::string> names;
    std::vector<Bytes> old;

    void SetUp() override {
        std::string why = sh.why_not();
        if (!sh.skip.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }
    void make_site(int n) {
        std::filesystem::create_directories(sh.server + "/SITE");
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "S%03d.SOM", i);
            names.push_back(name);
            fixtures::write_som(server(i), 1 + i % 8, "E:\\AN\\OLD\\CONTROL\\DIRECTORY\\", 162 + (i * 53) % 900,
                                static_cast<uint32_t>(i + 3));
            old.push_back(fixtures::read_file(server(i)));
        }
    }
    std::string server(int i) const { return sh.server + "/SITE/" + names[i]; }
    bool is_new(int i) const { return fixtures::read_file(server(i)) == updated(old[i]); }

    PtyOptions in(const std::string& cwd) const {
        PtyOptions o;
        o.cwd = cwd;
        o.env = {"ASAN_OPTIONS=detect_leaks=0"};
        return o;
    }
    // The run started inside the share (in SITE) or elsewhere with N:\SITE
    // as its argument.  held: a shell in that directory waits for a line on
    // the terminal before it becomes the program, so that the connection can
    // be lost after the start-up directory was entered and before the
    // program's first call.
    std::unique_ptr<Pty> start(bool inside, bool held = false) const {
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "N:=" + sh.mnt};
        if (!inside) argv.push_back("N:\\SITE");
        if (held) argv.insert(argv.begin(), {"/bin/sh", "-c", "echo held; read line; exec \"$0\" \"$@\""});
        return std::make_unique<Pty>(argv, in(inside ? sh.mnt + "/SITE" : home));
    }
    // A run started inside the share goes from the list to the form; the
    // connection is lost there, and F2 meets the dead mount: the box for
    // drive N.
    void lose_connection_at_the_form(Pty& p) {
        ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT)) << p.screen_text();
        p.send("\r");
        ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
        sh.lose_connection();
        p.send(FORM_KEYS);
        ASSERT_TRUE(p.wait_text(17, 12, BOX)) << p.screen_text();
    }
    // Every file on the server holds its old header or its new one in full,
    // the updated ones first in the list; returns how many are new.
    int old_or_new() const {
        int updated_files = 0;
        bool prefix = true;
        for (size_t i = 0; i < names.size(); ++i) {
            Bytes now = fixtures::read_file(server(static_cast<int>(i)));
            bool up = now == updated(old[i]);
            EXPECT_TRUE(up || now == old[i]) << names[i] << " is neither old nor new in full";
            if (up && !prefix) ADD_FAILURE() << names[i] << " updated after a file left old";
            prefix = prefix && up;
            updated_files += up ? 1 : 0;
        }
        return updated_files;
    }
};

TEST_P(ShareSite, WholeRunListsShowsAndSavesEveryFileOnTheServer) {
    make_site(3);
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "started inside the share" : "started elsewhere");
        for (size_t i = 0; i < names.size(); ++i) fixtures::write_file(server(static_cast<int>(i)), old[i]);
        auto p = start(inside);
        ASSERT_TRUE(p->wait_text(1, 25, LIST_PROMPT)) << p->screen_text();
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(p->text(3, 7 + static_cast<int>(i), 16), "N:\\SITE\\" + names[i]);
        p->send("\r");
        // The form shows the last file's settings: type code 3 is choice 3.
        ASSERT_TRUE(p->wait_text(3, 14, "E:\\AN\\OLD\\CONTROL\\DIRECTORY\\ ")) << p->screen_text();
        EXPECT_EQ(p->text(21, 7, 1), "3");
        p->send(FORM_KEYS);
        ASSERT_TRUE(p->wait_exit()) << p->screen_text();
        EXPECT_TRUE(exited_with(*p, 0)) << p->status() << "\n" << p->screen_text();
        for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(is_new(static_cast<int>(i))) << names[i];
    }
}

// The connection lost while the form is up: F2 meets the dead mount, the
// box names drive N, and Exit ends the run with code 2 and nothing written.
TEST_P(ShareSite, ConnectionLostAtTheFormThenExitLeavesEveryFileOld) {
    make_site(3);
    auto p = start(true);
    ASSERT_NO_FATAL_FAILURE(lose_connection_at_the_form(*p));
    p->send("e\r");
    ASSERT_TRUE(p->wait_exit()) << p->screen_text();
    EXPECT_TRUE(exited_with(*p, 2)) << p->status();
    EXPECT_EQ(old_or_new(), 0);
}

// The connection lost in the middle of the update of many files, the box:
// Exit ends with code 2, the files written before the loss new in full,
// the rest old in full; Retry once the share is mounted again completes the
// update of every file.  When nobody can answer the box (the terminal goes
// away, or a second request to stop comes), it is answered Exit.
TEST_P(ShareSite, ConnectionLostDuringTheUpdateExitOrRetry) {
    make_site(200);
    for (char answer : {'e', 'r', 'h', 's'}) {
        SCOPED_TRACE(std::string("answered ") + answer);
        for (size_t i = 0; i < names.size(); ++i) fixtures::write_file(server(static_cast<int>(i)), old[i]);
        auto p = start(false);
        ASSERT_TRUE(p->wait_text(1, 25, LIST_PROMPT)) << p->screen_text();
        p->send("\r");
        ASSERT_TRUE(p->wait_text(20, 2, FORM_TITLE)) << p->screen_text();
        p->send(FORM_KEYS);
        // Watch the server's side closely: the connection goes as soon as
        // the first file is new there.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!is_new(0) && std::chrono::steady_clock::now() < deadline) {
        }
        sh.lose_connection();
        ASSERT_TRUE(p->wait_text(17, 12, BOX)) << p->screen_text();
        int at_loss = old_or_new();
        std::printf("[ figures  ] connection lost after %d of 200 files\n", at_loss);
        if (answer == 'r') {
            ASSERT_TRUE(sh.reconnect()) << sh.error();
        }
        if (answer == 'h') {
            p->hangup();
        } else if (answer == 's') {
            // Two different signals: two of the same kind sent at once may
            // reach the process as one.
            p->signal(SIGTERM);
            p->signal(SIGHUP);
        } else {
            p->send(std::string(1, answer) + "\r");
        }
        ASSERT_TRUE(p->wait_exit()) << p->screen_text();
        if (answer != 'r') {
            EXPECT_TRUE(exited_with(*p, 2)) << p->status() << "\n" << p->error_output();
            // Ended the program's own way: the journal was completed as
            // ended and named.
            EXPECT_NE(p->error_output().find("tarnsetr: undo journal: "), std::string::npos) << p->error_output();
            int n = old_or_new();
            EXPECT_GE(n, 1);
            EXPECT_LT(n, 200);
            ASSERT_TRUE(sh.reconnect()) << sh.error();
        } else {
            EXPECT_TRUE(exited_with(*p, 0)) << p->status() << "\n" << p->screen_text();
            EXPECT_EQ(old_or_new(), 200);
        }
    }
}

// The connection lost during the search, the header reads or the update,
// the share mounted again at the same place, R answered: the run goes on
// and every file ends with the new settings, whether the run was started
// inside the share or elsewhere.
TEST_P(ShareSite, ConnectionLostAndMountedAgainRetryCompletesTheRun) {
    make_site(3);
    enum Phase { Search, HeaderReads, Update };
    const char* const phase_names[] = {"the search", "the header reads", "the update"};
    for (Phase phase : {Search, HeaderReads, Update}) {
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string("lost during ") + phase_names[phase] +
                         (inside ? ", started inside the share" : ", started elsewhere"));
            for (size_t i = 0; i < names.size(); ++i) fixtures::write_file(server(static_cast<int>(i)), old[i]);
            auto p = start(inside, phase == Search);
            if (phase == Search) {
                ASSERT_TRUE(p->wait_contains("held"));
                sh.lose_connection();
                p->send("\n");
            } else {
                ASSERT_TRUE(p->wait_text(1, 25, LIST_PROMPT)) << p->screen_text();
                if (phase == HeaderReads) sh.lose_connection();
                p->send("\r");
                if (phase == Update) {
                    ASSERT_TRUE(p->wait_text(20, 2, FORM_TITLE)) << p->screen_text();
                    sh.lose_connection();
                    p->send(FORM_KEYS);
                }
            }
            ASSERT_TRUE(p->wait_text(17, 12, BOX)) << p->screen_text() << p->status() << p->error_output();
            ASSERT_TRUE(p->wait_for([&] { return p->cursor_col() == 58 && p->cursor_row() == 12; }));
            ASSERT_TRUE(sh.reconnect()) << sh.error();
            p->send("r\r");
            if (phase == Search) {
                ASSERT_TRUE(p->wait_text(1, 25, LIST_PROMPT)) << p->screen_text();
                p->send("\r");
            }
            if (phase != Update) {
                ASSERT_TRUE(p->wait_text(20, 2, FORM_TITLE)) << p->screen_text();
                p->send(FORM_KEYS);
            }
            ASSERT_TRUE(p->wait_exit()) << p->screen_text();
            EXPECT_TRUE(exited_with(*p, 0)) << p->status() << "\n" << p->screen_text() << p->error_output();
            EXPECT_EQ(old_or_new(), 3);
        }
    }
}

// While the share was away, its directory was swapped on the server for a
// symbolic link to another directory holding files of the same names: after
// the share is mounted again and R answered, the directory searched is not
// taken for the one the link leads to.  The run ends with the program's
// message, and no file on either side is written.
// Not on SMB: there the server follows the link itself and shows a
// directory, and smbnetfs numbers what it shows by path, so the client has
// nothing to tell the two directories apart by.
TEST_P(ShareSite, DirectorySwappedForALinkWhileTheShareWasAwayIsRefused) {
    if (sh.kind == "smb")
        GTEST_SKIP() << "an SMB server follows a link on its side and shows a directory: the client "
                        "cannot see the swap";
    make_site(3);
    auto p = start(true);
    ASSERT_NO_FATAL_FAILURE(lose_connection_at_the_form(*p));
    std::filesystem::rename(sh.server + "/SITE", sh.server + "/SITE.OLD");
    std::filesystem::create_directories(sh.server + "/OTHER");
    for (size_t i = 0; i < names.size(); ++i)
        fixtures::write_file(sh.server + "/OTHER/" + names[i], old[i]);
    std::filesystem::create_directory_symlink("OTHER", sh.server + "/SITE");
    ASSERT_TRUE(sh.reconnect()) << sh.error();
    p->send("r\r");
    ASSERT_TRUE(p->wait_exit()) << p->screen_text();
    EXPECT_TRUE(exited_with(*p, 1)) << p->status() << "\n" << p->screen_text();
    EXPECT_EQ(p->text(2, 2, 33), "Cannot open file N:\\SITE\\S000.SOM") << p->screen_text();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(fixtures::read_file(sh.server + "/OTHER/" + names[i]), old[i]) << names[i];
        EXPECT_EQ(fixtures::read_file(sh.server + "/SITE.OLD/" + names[i]), old[i]) << names[i];
    }
}

// A save on the share, the share mounted again (as after a reboot of the
// machine the administrator works on), then the undo: the files are the
// same files on the server, though the mount gives them another device
// number and, through FUSE, other inode numbers, and they get their old bytes
// back; a file replaced on the server since by another is still skipped.
TEST_P(ShareSite, UndoAfterTheShareWasMountedAgainRestoresEveryFile) {
    make_site(3);
    fixtures::TempDir state;
    std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "N:=" + sh.mnt, "N:\\SITE"};
    PtyOptions o = in(home);
    o.env.push_back("XDG_STATE_HOME=" + state.path());
    {
        Pty p(argv, o);
        ASSERT_TRUE(p.wait_text(1, 25, LIST_PROMPT)) << p.screen_text();
        p.send("\r");
        ASSERT_TRUE(p.wait_text(20, 2, FORM_TITLE)) << p.screen_text();
        p.send(FORM_KEYS);
        ASSERT_TRUE(p.wait_exit()) << p.screen_text();
        ASSERT_TRUE(exited_with(p, 0)) << p.status() << p.error_output();
    }
    for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(is_new(static_cast<int>(i))) << names[i];
    auto numbers = [&] {
        std::vector<std::pair<dev_t, ino_t>> out;
        for (size_t i = 0; i < names.size(); ++i) {
            struct stat st{};
            EXPECT_EQ(stat((sh.mnt + "/SITE/" + names[i]).c_str(), &st), 0) << names[i];
            out.emplace_back(st.st_dev, st.st_ino);
        }
        return out;
    };
    const auto before = numbers();
    // The share mounted again with another FUSE file system mounted in
    // between, and other names looked up first on it, so that the client
    // numbers every file anew (sshfs and smbnetfs number them in the order
    // they meet them; the device number may come back, as the kernel hands
    // out the lowest one free).
    for (const char* pad : {"PAD1", "PAD2", "PAD3", "PAD4"}) std::filesystem::create_directory(sh.server + "/" + pad);
    sh.unmount();
    share::FaultFs another(sh.tmp.mkdir("other-server"), sh.tmp.mkdir("other"), sh.tmp / "other-control");
    ASSERT_TRUE(another.ok()) << another.error();
    ASSERT_TRUE(sh.mount()) << sh.error();
    for (const char* pad : {"PAD1", "PAD2", "PAD3", "PAD4"}) {
        struct stat st{};
        ASSERT_EQ(stat((sh.mnt + "/" + pad).c_str(), &st), 0) << pad;
    }
    const auto after = numbers();
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(before[i], after[i]) << names[i] << " kept its numbers";
        std::printf("[ figures  ] %s: device %lu inode %lu, then device %lu inode %lu\n", names[i].c_str(),
                    static_cast<unsigned long>(before[i].first), static_cast<unsigned long>(before[i].second),
                    static_cast<unsigned long>(after[i].first), static_cast<unsigned long>(after[i].second));
    }

    // Meanwhile S001 was replaced on the server by another file that holds
    // the same settings: that one is not the file the run wrote.
    Bytes other = updated(old[1]);
    other[100] ^= 0xFF;
    fixtures::write_file(server(1), other);

    kit::RunOptions ro;
    ro.cwd = home;
    ro.env["XDG_STATE_HOME"] = state.path();
    ro.env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The save's own command line with --undo: the newest journal of that site.
    kit::Result r = kit::run({TARNSETR_BINARY, "--drive", "N:=" + sh.mnt, "N:\\SITE", "--undo"}, ro);
    EXPECT_EQ(r.status, 1) << kit::describe(r);
    EXPECT_EQ(fixtures::read_file(server(0)), old[0]) << kit::describe(r);
    EXPECT_EQ(fixtures::read_file(server(1)), other) << kit::describe(r);
    EXPECT_EQ(fixtures::read_file(server(2)), old[2]) << kit::describe(r);
    EXPECT_NE(r.err.find("tarnsetr: skipped " + sh.mnt + "/SITE/" + names[1] +
                         ": it is no longer the file that run wrote"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 restored, 0 already held their old settings, 1 skipped"), std::string::npos) << r.out;
}

// An audit on the share, with and without settings: every file's
// settings reported, the server's bytes untouched.
TEST_P(ShareSite, AuditReportsEveryFileAndWritesNothing) {
    make_site(3);
    kit::RunOptions ro;
    ro.cwd = home;
    ro.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const struct {
        std::vector<std::string> settings;
        std::string summary;
    } audits[] = {
        {{}, "3 files: 2 differ from the form's settings (the last file's); audit, nothing written\n"},
        {{"--network-type=3", "--control-dir=F:\\NET"}, "3 files: 3 would change, 0 unchanged; check, nothing written\n"},
    };
    for (const auto& a : audits) {
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "N:=" + sh.mnt, "--check"};
        argv.insert(argv.end(), a.settings.begin(), a.settings.end());
        argv.push_back("N:\\SITE");
        kit::Result r = kit::run(argv, ro);
        EXPECT_EQ(r.status, 0) << kit::describe(r);
        EXPECT_NE(r.out.find(sh.mnt + "/SITE/S001.SOM: "), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.size() >= a.summary.size() && r.out.ends_with(a.summary)) << r.out;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(fixtures::read_file(server(static_cast<int>(i))), old[i]) << names[i];
    }
}

// Two names on the server's disk that differ only in letter case: an SMB
// server matches names without regard to case, yet lists both and opens
// each by its own name; sshfs shows both as they are.  On every share the
// search refuses the pair, as on a local disk, and writes nothing; a file
// whose name differs from the name asked for only in case is still found.
TEST_P(ShareSite, NamesDifferingOnlyInCaseAreRefusedAndNothingIsWritten) {
    std::filesystem::create_directories(sh.server + "/SITE");
    const std::string upper = sh.server + "/SITE/T.SOM", lower = sh.server + "/SITE/t.som";
    fixtures::write_som(upper, 1, "F:\\UPPER\\", 300, 1);
    fixtures::write_som(lower, 2, "F:\\LOWER\\", 400, 2);
    const Bytes upper_old = fixtures::read_file(upper), lower_old = fixtures::read_file(lower);
    kit::RunOptions ro;
    ro.cwd = home;
    ro.env["ASAN_OPTIONS"] = "detect_leaks=0";
    kit::Result r = kit::run({TARNSETR_BINARY, "--drive", "N:=" + sh.mnt, "--network-type=3", "N:\\SITE"}, ro);
    EXPECT_EQ(r.status, 1) << kit::describe(r);
    EXPECT_NE(r.err.find("T.SOM and " + sh.mnt + "/SITE/t.som differ only in letter case"), std::string::npos)
        << r.err;
    EXPECT_EQ(fixtures::read_file(upper), upper_old);
    EXPECT_EQ(fixtures::read_file(lower), lower_old);

    // Removed through the mount: sshfs keeps its listings for a while.
    ASSERT_TRUE(std::filesystem::remove(sh.mnt + "/SITE/t.som"));
    ASSERT_TRUE(std::filesystem::exists(upper));
    r = kit::run({TARNSETR_BINARY, "--drive", "N:=" + sh.mnt, "--network-type=3", "n:\\site"}, ro);
    EXPECT_EQ(r.status, 0) << kit::describe(r);
    EXPECT_EQ(fixtures::som_type(fixtures::read_file(upper)), 3) << kit::describe(r);
}

// What an OFD lock on the header bytes does through the mount, as a run
// would take it: another process of this machine is refused the same
// bytes; the server's own file system never sees the lock; on SMB another
// spelling of the name is another inode, whose lock does not meet it.
TEST_P(ShareSite, OfdLockThroughTheMountHoldsOnThisMachineOnly) {
    make_site(1);
    const std::string path = sh.mnt + "/SITE/" + names[0];
    std::vector<int> held;   // the descriptors of the locks granted, closed at the end
    auto try_lock = [&held](const std::string& file) {
        int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return errno;
        struct flock lk{};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        lk.l_len = 80;
        int e = fcntl(fd, F_OFD_SETLK, &lk) == 0 ? 0 : errno;
        if (e == 0) held.push_back(fd);
        else close(fd);
        return e;
    };
    ASSERT_EQ(try_lock(path), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(try_lock(path) == EAGAIN ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process got the bytes";
    EXPECT_EQ(try_lock(server(0)), 0) << "the server's side saw the lock";
    if (sh.kind == "smb") {
        EXPECT_EQ(try_lock(sh.mnt + "/SITE/s000.som"), 0) << "another spelling met the lock";
    }
    for (int fd : held) close(fd);
}

INSTANTIATE_TEST_SUITE_P(On, ShareSite, ::testing::ValuesIn(share::share_kinds()), share::kind_name);

}  // namespace

namespace {

// The user's site swapped for a link to the victim's on the share, after
// root's save: the undo does not follow it into the victim's file (sshfs
// and smbnetfs number files as they meet them, so numbers alone cannot tell
// the files apart there).
TEST_P(ShareSite, ASiteSwappedForALinkDoesNotLeadTheUndo) {
    if (sh.kind == "smb")
        GTEST_SKIP() << "through smbnetfs the client cannot make a link, and a site swapped on the server "
                        "is shown as the directory it leads to, with the same owner, mode and inode "
                        "numbers (given by path): the undo cannot tell the files apart there";
    share::expect_undo_not_steered(sh.server, sh.mnt, home);
}

// The locks between runs on a share, on a file's header and on its whole
// directory: neither sshfs nor smbnetfs keeps locks of its own, so the
// kernel keeps them for the mount.  A run on the same mount waits for
// another's lock and gives up; a run through a second mount of the same
// server directory does not see it (measured, and told in the figures).
TEST_P(ShareSite, ALockHoldsBetweenRunsOnTheSameMountOnly) {
    make_site(2);
    const std::string second = sh.second_mount();
    ASSERT_FALSE(second.empty()) << sh.error();
    for (bool on_dir : {false, true}) {
        SCOPED_TRACE(on_dir ? "the directory locked" : "a file locked");
        fixtures::TempDir state;
        int fd = -1;
        if (on_dir) {
            fd = open((sh.mnt + "/SITE").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        } else {
            fd = open((sh.mnt + "/SITE/" + names[0]).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 162;
            ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0) << std::strerror(errno);
        }
        auto save_on = [&](const std::string& mnt) {
            kit::RunOptions ro;
            ro.cwd = home;
            ro.env["XDG_STATE_HOME"] = state.path();
            ro.env["ASAN_OPTIONS"] = "detect_leaks=0";
            ro.env["TARNSETR_TEST_LOCK_WAIT_MS"] = "300";
            return kit::run({TARNSETR_BINARY, "--drive", "N:=" + mnt, "--network-type=3", "--control-dir=F:\\NET",
                             "N:\\SITE"},
                            ro);
        };
        kit::Result same = save_on(sh.mnt);
        EXPECT_EQ(same.status, 1) << kit::describe(same);
        EXPECT_NE(same.err.find("another run held a lock on it for 300 ms"), std::string::npos) << same.err;
        EXPECT_EQ(fixtures::read_file(server(0)), old[0]);
        EXPECT_EQ(fixtures::read_file(server(1)), old[1]);
        kit::Result other = save_on(second);
        const std::string through_second = other.err.find("waiting for") == std::string::npos
                                               ? "did not wait (exit " + std::to_string(other.status) + ")"
                                               : std::string("waited");
        std::printf("[ figures  ] a lock on %s held through one %s mount: a run on the same mount %s; a run "
                    "through a second mount of the same directory %s\n",
                    on_dir ? "the directory" : "a file", sh.kind.c_str(),
                    same.status == 1 ? "waited and gave up" : "did not wait", through_second.c_str());
        close(fd);
        // The run through the second mount saved: the next case starts from the old files.
        for (int i = 0; i < 2; ++i) fixtures::write_file(server(i), old[static_cast<size_t>(i)]);
    }
}

}  // namespace
