// Every way out of a run on the terminal leaves one line on standard error
// that says what the screen said, with the host path and the system's
// reason where a host call failed, while the last screen shows the
// program's own text above the shell prompt.  And a save on the form ends
// with the summary of the report, printed once the terminal is handed back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/fixtures.h"
#include "support/otheruser.h"
#include "ptydriver.h"
#include "tools/cli_support.h"

using kit::Pty;

namespace {

constexpr const char* ANY_KEY = " Press any key to continue, Esc to exit ";

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int exit_code(const Pty& p) { return WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : -1; }

struct Way {
    const char* name;
    std::function<void(const std::string& site)> setup;
    std::vector<std::string> args;   // after --drive C:=SITE
    // Waits for the first screen, then acts (keys, changes to the site).
    std::function<bool(Pty&, const std::string& site)> act;
    int code;
    std::string row2, row3;                                  // the screen left behind
    std::function<std::string(const std::string& site)> err;   // standard error, exactly
};

bool at_list(Pty& p) { return p.wait_text(1, 25, ANY_KEY); }

TEST(ExitLines, EveryWayOutSaysOnStandardErrorWhatTheScreenSaid) {
    const Way ways[] = {
        {"Esc confirmed at the list",
         [](const std::string& s) { fixtures::write_som(s + "/A.SOM", 1, "F:\\NET\\"); },
         {},
         [](Pty& p, const std::string&) {
             if (!at_list(p)) return false;
             p.send("\x1b");
             if (!p.wait_contains("Do you wish to exit ? [Y/N]")) return false;
             p.send("y\r");
             return true;
         },
         1, "", " TarnsetR canceled ",
         [](const std::string&) { return std::string("tarnsetr: canceled, nothing written\n"); }},
        {"no SOM file", [](const std::string&) {}, {},
         [](Pty& p, const std::string&) {
             if (!p.wait_contains("Cannot locate SOM file")) return false;
             p.send("\x1b");
             return true;
         },
         1, "", " TarnsetR canceled ",
         [](const std::string&) { return std::string("tarnsetr: Cannot locate SOM file\n"); }},
        {"a directory that does not exist", [](const std::string& s) { fixtures::write_som(s + "/A.SOM", 1, "F:\\NET\\"); },
         {"NOSUCH"}, [](Pty&, const std::string&) { return true; }, 1, "Directory \"NOSUCH\" does not exist.",
         " TarnsetR canceled ",
         [](const std::string& s) {
             return "tarnsetr: Directory \"NOSUCH\" does not exist. (" + s + "/NOSUCH: no such file or directory)\n";
         }},
        {"a read-only file",
         [](const std::string& s) {
             fixtures::write_som(s + "/A.SOM", 1, "F:\\NET\\");
             chmod((s + "/A.SOM").c_str(), 0444);
         },
         {},
         [](Pty& p, const std::string&) {
             if (!at_list(p)) return false;
             p.send(" ");
             return true;
         },
         1, "Cannot open file C:\\A.SOM", " TarnsetR canceled ",
         [](const std::string& s) {
             return "tarnsetr: Cannot open file C:\\A.SOM (" + s + "/A.SOM: read-only: the owner has no write permission)\n";
         }},
        {"a short file", [](const std::string& s) { fixtures::write_file(s + "/A.SOM", std::vector<uint8_t>(100, 7)); },
         {},
         [](Pty& p, const std::string&) {
             if (!at_list(p)) return false;
             p.send(" ");
             return true;
         },
         1, "Cannot read file C:\\A.SOM", " TarnsetR canceled ",
         [](const std::string& s) {
             return "tarnsetr: Cannot read file C:\\A.SOM (" + s + "/A.SOM: 100 bytes, shorter than the 162-byte header)\n";
         }},
        {"a file gone since it was listed",
         [](const std::string& s) {
             fixtures::write_som(s + "/A.SOM", 1, "F:\\NET\\");
             fixtures::write_som(s + "/B.SOM", 1, "F:\\NET\\");
         },
         {},
         [](Pty& p, const std::string& s) {
             if (!at_list(p)) return false;
             unlink((s + "/B.SOM").c_str());
             p.send(" ");
             return true;
         },
         1, "Cannot open file C:\\B.SOM", " TarnsetR canceled ",
         [](const std::string& s) {
             return "tarnsetr: Cannot open file C:\\B.SOM (" + s + "/B.SOM: no such file or directory)\n";
         }},
        {"Exit after a device error", [](const std::string& s) { fixtures::write_som(s + "/A.SOM", 1, "F:\\NET\\"); },
         {"--drive", "D:=/nonexistent/tarnsetr-drive", "D:\\"},
         [](Pty& p, const std::string&) {
             if (!p.wait_contains("Drive D is not ready : E)xit or R)etry?")) return false;
             p.send("e\r");
             return true;
         },
         2, "TarnsetR canceled", "",
         [](const std::string&) {
             return std::string("tarnsetr: Drive D is not ready (/nonexistent/tarnsetr-drive: no such file or directory)\n");
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        fixtures::TempDir tmp;
        const std::string site = std::filesystem::canonical(tmp.path()).string();
        w.setup(site);
        const auto before = clitest::snapshot(site);
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + site};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        kit::PtyOptions o;
        o.cwd = site;
        Pty p(argv, o);
        ASSERT_TRUE(w.act(p, site)) << p.screen_text() << p.error_output();
        ASSERT_TRUE(p.wait_exit()) << p.screen_text();
        EXPECT_EQ(exit_code(p), w.code);
        EXPECT_EQ(trimmed(p.text(2, 2, 79)), w.row2) << p.screen_text();
        EXPECT_EQ(trimmed(p.text(2, 3, 79)), trimmed(w.row3)) << p.screen_text();
        EXPECT_EQ(p.error_output(), w.err(site));
        // Nothing was written on any of these ways out (a removed file is
        // the test's own doing).
        auto after = clitest::snapshot(site);
        for (const auto& [name, entry] : after) {
            auto it = before.find(name);
            ASSERT_NE(it, before.end()) << name;
            EXPECT_EQ(entry, it->second) << name;
        }
    }
}

// A file its owner may not read cannot be opened: refused with the
// system's reason.  Root opens any file, so as root the run is made as the
// user nobody (with setpriv), over a site and a journal directory of its
// own.
TEST(ExitLines, PermissionDeniedNamesTheReason) {
    fixtures::TempDir tmp, state;
    const std::string site = std::filesystem::canonical(tmp.path()).string();
    fixtures::write_som(site + "/A.SOM", 1, "F:\\NET\\");
    chmod((site + "/A.SOM").c_str(), 0200);
    std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + site};
    kit::PtyOptions o;
    o.cwd = site;
    std::optional<fixtures::ForNobody> nobody;
    if (geteuid() == 0) {
        if (!nobody.emplace().why_not().empty()) GTEST_SKIP() << "run as root: " << nobody->why_not();
        for (const std::string& p : {site, site + "/A.SOM", state.path()})
            ASSERT_EQ(chown(p.c_str(), fixtures::NOBODY, fixtures::NOBODY), 0) << p;
        chmod(site.c_str(), 0755);
        argv.erase(argv.begin());
        auto run_as = nobody->argv({"XDG_STATE_HOME=" + state.path()});
        argv.insert(argv.begin(), run_as.begin(), run_as.end());
    }
    Pty p(argv, o);
    ASSERT_TRUE(at_list(p)) << p.screen_text() << p.error_output();
    p.send(" ");
    ASSERT_TRUE(p.wait_exit()) << p.screen_text();
    EXPECT_EQ(exit_code(p), 1);
    EXPECT_EQ(trimmed(p.text(2, 2, 79)), "Cannot open file C:\\A.SOM");
    EXPECT_EQ(p.error_output(),
              "tarnsetr: Cannot open file C:\\A.SOM (" + site + "/A.SOM: permission denied)\n");
}

// After F2 on the form the summary of the report follows the restored
// terminal (after the last screen is painted back); --verbose adds a line
// for every file before it.  Entries the search passed over are named on
// standard error.
TEST(ExitLines, SaveOnTheFormEndsWithTheSummary) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "summary only");
        fixtures::TempDir tmp;
        const std::string site = std::filesystem::canonical(tmp.path()).string();
        fixtures::write_som(site + "/A.SOM", 3, "F:\\NET\\");
        fixtures::write_som(site + "/B.SOM", 2, "G:\\PW\\");
        ASSERT_EQ(symlink("A.SOM", (site + "/link.som").c_str()), 0);
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + site};
        if (verbose) argv.push_back("--verbose");
        kit::PtyOptions o;
        o.cwd = site;
        o.cols = 200;   // the summary with its journal path on one row
        Pty p(argv, o);
        ASSERT_TRUE(p.wait_text(61, 25, ANY_KEY)) << p.screen_text();   // centred, 60 columns in
        p.send(" ");
        ASSERT_TRUE(p.wait_contains("Type of network: 2")) << p.screen_text();
        ASSERT_TRUE(p.wait_for([&] { return p.cursor_visible() && p.cursor_row() == 7; }));
        p.send(kit::terminfo(o.term, "kf2"));   // saves B's settings into both
        ASSERT_TRUE(p.wait_exit()) << p.screen_text();
        EXPECT_EQ(exit_code(p), 0);
        EXPECT_EQ(p.error_output(), "tarnsetr: not listed: " + site + "/link.som (a symbolic link)\n");

        const std::string& out = p.output();
        const std::string summary = "2 files: 1 changed, 1 unchanged; undo journal ";
        const size_t at = out.find(summary);
        ASSERT_NE(at, std::string::npos) << p.screen_text();
        // The terminal was handed back first: curses left its screen and the
        // last screen was painted back before the summary.
        const std::string rmcup = kit::terminfo(o.term, "rmcup");
        ASSERT_FALSE(rmcup.empty());
        const size_t left = out.rfind(rmcup);
        ASSERT_NE(left, std::string::npos);
        EXPECT_LT(left, at);
        EXPECT_EQ(out.find('\x1b', at), std::string::npos) << "nothing drawn after the summary";
        std::string tail = out.substr(at);
        EXPECT_NE(tail.find(".journal\r\n"), std::string::npos) << tail;
        const std::string a_line = site + "/A.SOM: changed: choice 3, IBM PC LAN (stored code 3), directory "
                                          "\"F:\\NET\\\" -> choice 2, 3Com 3+ (stored code 2), directory \"G:\\PW\\\"\r\n";
        const std::string b_line = site + "/B.SOM: unchanged: choice 2, 3Com 3+ (stored code 2), directory "
                                          "\"G:\\PW\\\"\r\n";
        if (verbose) {
            size_t a = out.find(a_line), b = out.find(b_line);
            ASSERT_NE(a, std::string::npos) << out.substr(left);
            ASSERT_NE(b, std::string::npos) << out.substr(left);
            EXPECT_GT(a, left);
            EXPECT_LT(a, b);
            EXPECT_LT(b, at);
        } else {
            EXPECT_EQ(out.find(a_line), std::string::npos);
        }
        EXPECT_EQ(fixtures::som_type(fixtures::read_file(site + "/A.SOM")), 2);
    }
}

}  // namespace
