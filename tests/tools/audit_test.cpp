// Whole runs of the binary: a check only reads (read-only files, another
// user's site), and ends as the save would where the save would be
// refused; a report that cannot be written and a current directory that
// cannot be named are said on standard error.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/cli_support.h"

namespace {

const std::string SETPRIV = "/usr/bin/setpriv";

kit::Result run_env(const std::string& cwd, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> argv{TARNSETR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    kit::RunOptions o;
    o.cwd = cwd;
    o.env = env;
    return kit::run(argv, o);
}

struct Site {
    fixtures::TempDir tmp;
    std::string root = std::filesystem::canonical(tmp.path()).string();
    std::string site = root + "/site", state = root + "/state";
    Site() {
        std::filesystem::create_directory(site);
        std::filesystem::create_directory(state);
        chmod(state.c_str(), 0700);
    }
};

// A file its owner may not write is audited; a check with settings is
// refused with the very line the save is refused with, and neither writes.
TEST(Audit, AReadOnlyFileIsAuditedAndCheckedAsTheSaveWouldEnd) {
    Site s;
    fixtures::write_som(s.site + "/RO.SOM", 1, "F:\\NET\\");
    chmod((s.site + "/RO.SOM").c_str(), 0444);
    const auto before = clitest::snapshot(s.site);
    const std::map<std::string, std::optional<std::string>> env{{"XDG_STATE_HOME", s.state}};

    kit::Result audit = run_env(s.site, {"--check"}, env);
    EXPECT_EQ(audit.status, 0) << kit::describe(audit);
    EXPECT_NE(audit.out.find(s.site + "/RO.SOM: choice 1, Novell (stored code 1), directory \"F:\\NET\\\""), std::string::npos) << audit.out;

    kit::Result check = run_env(s.site, {"--check", "--network-type=3"}, env);
    kit::Result save = run_env(s.site, {"--network-type=3"}, env);
    EXPECT_EQ(save.status, 1) << kit::describe(save);
    EXPECT_EQ(check.status, save.status) << kit::describe(check);
    EXPECT_EQ(check.err, save.err);
    EXPECT_EQ(clitest::snapshot(s.site), before);
}

// A read-only bind mount of a site: audited; the check with settings ends
// as the save does on it, and nothing changes.
TEST(Audit, ASiteOnAReadOnlyMountIsAudited) {
    Site s;
    clitest::example_site(s.site);
    const std::string ro = s.root + "/ro";
    std::filesystem::create_directory(ro);
    struct Mounted {
        std::string at;
        bool ok = false;
        ~Mounted() {
            if (ok) umount2(at.c_str(), MNT_DETACH);
        }
    } m{ro};
    m.ok = mount(s.site.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!m.ok) GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    if (mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot make the bind mount read-only: " << std::strerror(errno);
    const auto before = clitest::snapshot(s.site);
    const std::map<std::string, std::optional<std::string>> env{{"XDG_STATE_HOME", s.state}};
    kit::Result audit = run_env(ro, {"--check"}, env);
    EXPECT_EQ(audit.status, 0) << kit::describe(audit);
    EXPECT_EQ(clitest::lines(audit.out).size(), 4u) << audit.out;
    kit::Result check = run_env(ro, {"--check", "--network-type=3"}, env);
    kit::Result save = run_env(ro, {"--network-type=3"}, env);
    EXPECT_NE(save.status, 0) << kit::describe(save);
    EXPECT_EQ(check.status, save.status) << kit::describe(check);
    EXPECT_EQ(check.err, save.err);
    EXPECT_EQ(clitest::snapshot(s.site), before);
}

// The user nobody audits a site of root's that it may only read, with no
// place for a journal; a check with settings fails there as the save does.
TEST(Audit, SomeoneWhoMayOnlyReadTheSiteCanAuditIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
    if (access(SETPRIV.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << SETPRIV << " to run as the user nobody";
    const std::vector<std::string> as_nobody{SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {"test", "-x", TARNSETR_BINARY});
    if (kit::run(probe).status != 0)
        GTEST_SKIP() << "the user nobody cannot reach " << TARNSETR_BINARY << " (a directory on the way is closed)";
    Site s;
    chmod(s.root.c_str(), 0755);
    clitest::example_site(s.site);
    const auto before = clitest::snapshot(s.root);
    auto run_as_nobody = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = as_nobody;
        argv.insert(argv.end(), {"/usr/bin/env", "-u", "XDG_STATE_HOME", "HOME=/nonexistent", TARNSETR_BINARY});
        argv.insert(argv.end(), args.begin(), args.end());
        kit::RunOptions o;
        o.cwd = s.site;
        return kit::run(argv, o);
    };
    kit::Result audit = run_as_nobody({"--check"});
    EXPECT_EQ(audit.status, 0) << kit::describe(audit);
    EXPECT_EQ(clitest::lines(audit.out).size(), 4u) << audit.out;
    EXPECT_EQ(audit.err, "");
    kit::Result json = run_as_nobody({"--check", "--json"});
    EXPECT_EQ(json.status, 0) << kit::describe(json);
    kit::Result check = run_as_nobody({"--check", "--network-type=3"});
    kit::Result save = run_as_nobody({"--network-type=3"});
    EXPECT_EQ(save.status, 1) << kit::describe(save);
    EXPECT_EQ(check.status, save.status) << kit::describe(check);
    EXPECT_EQ(check.err, save.err);
    EXPECT_EQ(clitest::snapshot(s.root), before);
}

// No place for the journal: the check says what the save says and makes
// nothing; an audit needs none.
TEST(Audit, ACheckWithSettingsEndsAsTheSaveWhenNoJournalCanBeKept) {
    struct Case {
        const char* what;
        std::function<std::map<std::string, std::optional<std::string>>(const Site&)> env;
    } cases[] = {
        {"neither HOME nor XDG_STATE_HOME", [](const Site&) {
             return std::map<std::string, std::optional<std::string>>{{"HOME", std::nullopt},
                                                                       {"XDG_STATE_HOME", std::nullopt}};
         }},
        {"XDG_STATE_HOME a file", [](const Site& s) {
             fixtures::write_file(s.root + "/file", {1});
             return std::map<std::string, std::optional<std::string>>{{"XDG_STATE_HOME", s.root + "/file"}};
         }},
        {"XDG_STATE_HOME writable by others", [](const Site& s) {
             chmod(s.state.c_str(), 0777);
             return std::map<std::string, std::optional<std::string>>{{"XDG_STATE_HOME", s.state}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        clitest::example_site(s.site);
        const auto env = c.env(s);
        const auto before = clitest::snapshot(s.root);
        kit::Result save = run_env(s.site, {"--network-type=3"}, env);
        kit::Result check = run_env(s.site, {"--check", "--network-type=3"}, env);
        kit::Result audit = run_env(s.site, {"--check"}, env);
        EXPECT_EQ(save.status, 1) << kit::describe(save);
        EXPECT_EQ(check.status, 1) << kit::describe(check);
        EXPECT_EQ(check.err, save.err);
        EXPECT_NE(check.err.find("XDG_STATE_HOME"), std::string::npos) << check.err;
        EXPECT_EQ(audit.status, 0) << kit::describe(audit);
        EXPECT_EQ(clitest::snapshot(s.root), before);
    }
}

// A report that does not get out: a full disk, and a pipe whose reader
// has gone while SIGPIPE is ignored.  After a save the line names the
// journal, which is there and undoes the save.
TEST(Report, OneThatCannotBeWrittenIsAWriteError) {
    Site s;
    clitest::example_site(s.site);
    const std::string closed_pipe =
        "import os, signal, sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "signal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
        "os.dup2(w, 1)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    kit::RunOptions o;
    o.cwd = s.site;
    o.env["XDG_STATE_HOME"] = s.state;
    auto full = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TARNSETR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return kit::run(argv, o);
    };
    for (const auto& args : {std::vector<std::string>{"--check"}, {"--check", "--json"}}) {
        kit::Result r = full(args);
        EXPECT_EQ(r.status, 1) << kit::describe(r);
        EXPECT_EQ(r.err, "tarnsetr: write error: no space left on device\n");
    }
    kit::Result piped = kit::run({"python3", "-c", closed_pipe, TARNSETR_BINARY, "--check"}, o);
    EXPECT_EQ(piped.status, 1) << kit::describe(piped);
    EXPECT_EQ(piped.err, "tarnsetr: write error: broken pipe\n");

    const auto before = clitest::snapshot(s.site);
    kit::Result save = full({"--network-type=3"});
    EXPECT_EQ(save.status, 1) << kit::describe(save);
    const std::string key = "tarnsetr: write error: no space left on device; undo journal: ";
    ASSERT_EQ(save.err.rfind(key, 0), 0u) << save.err;
    const std::string journal = save.err.substr(key.size(), save.err.size() - key.size() - 1);
    EXPECT_EQ(journal.rfind(s.state + "/tarnsetr/", 0), 0u) << journal;
    EXPECT_NE(clitest::snapshot(s.site), before) << "the save itself was made";
    // The undo's report lost: its check, and the undo itself, whose line
    // names the journal it kept (the one that can redo the save).
    const auto saved = clitest::snapshot(s.site);
    kit::Result check = full({"--undo", "--check", journal});
    EXPECT_EQ(check.status, 1) << kit::describe(check);
    EXPECT_EQ(check.err, "tarnsetr: write error: no space left on device\n");
    EXPECT_EQ(clitest::snapshot(s.site), saved);
    kit::Result undo = full({"--undo", journal});
    EXPECT_EQ(undo.status, 1) << kit::describe(undo);
    ASSERT_EQ(undo.err.rfind(key, 0), 0u) << undo.err;
    const std::string own = undo.err.substr(key.size(), undo.err.size() - key.size() - 1);
    EXPECT_TRUE(own != journal && std::filesystem::exists(own)) << undo.err;
    auto contents = [](const clitest::Tree& t) {
        std::map<std::string, std::string> out;
        for (const auto& [name, e] : t) out[name] = e.content;
        return out;
    };
    EXPECT_EQ(contents(clitest::snapshot(s.site)), contents(before));
    // The same with the undo's JSON document lost.
    kit::Result doc = full({"--undo", "--check", "--json", journal});
    EXPECT_EQ(doc.status, 1) << kit::describe(doc);
    EXPECT_EQ(doc.err, "tarnsetr: write error: no space left on device\n");
    kit::Result redo = kit::run({TARNSETR_BINARY, "--undo", own}, o);
    EXPECT_EQ(redo.status, 0) << kit::describe(redo);
    EXPECT_EQ(contents(clitest::snapshot(s.site)), contents(saved));
}

// A current directory that cannot be named (removed, or deeper than
// PATH_MAX): one line on standard error, whatever the run.
TEST(CurrentDirectory, OneThatCannotBeNamedIsSaidSo) {
    const std::string removed =
        "import os, sys\n"
        "os.mkdir('gone'); os.chdir('gone'); os.rmdir('../gone')\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    const std::string deep =
        "import os, sys\n"
        "for i in range(24):\n"
        "    os.mkdir('d' * 200); os.chdir('d' * 200)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    struct Case {
        const char* what;
        const std::string& script;
        std::string line;
    } cases[] = {
        {"removed", removed, "tarnsetr: the current directory cannot be named: it was removed (no such file or directory)\n"},
        {"deeper than PATH_MAX", deep,
         "tarnsetr: the current directory cannot be named: its path is longer than the system allows (file name too "
         "long)\n"},
    };
    for (const auto& c : cases)
        for (const auto& args : {std::vector<std::string>{"--check"}, {"--network-type=3"}, {"--journals"}, {"--undo"}}) {
            SCOPED_TRACE(std::string(c.what) + " " + args[0]);
            fixtures::TempDir tmp, state;
            kit::RunOptions o;
            o.cwd = tmp.path();
            o.env["XDG_STATE_HOME"] = state.path();
            std::vector<std::string> argv{"python3", "-c", c.script, TARNSETR_BINARY};
            argv.insert(argv.end(), args.begin(), args.end());
            kit::Result r = kit::run(argv, o);
            EXPECT_EQ(r.status, 1) << kit::describe(r);
            EXPECT_EQ(r.err, c.line);
            EXPECT_EQ(r.out, "");
            // Python's rmtree works from directory descriptors, so it can
            // remove a tree whose paths are longer than PATH_MAX.
            kit::run({"python3", "-c", "import shutil, sys; shutil.rmtree(sys.argv[1], ignore_errors=True)",
                      tmp / std::string(200, 'd')});
        }
}

}  // namespace
