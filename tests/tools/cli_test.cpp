// The command-line interface of the tarnsetr binary: what it answers before
// it opens the terminal, and what it does when there is no terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/frontends/headless.h"
#include "support/fixtures.h"
#include "tools/cli_support.h"
#include "process.h"

using kit::describe;
using kit::run;

namespace {

bool has_escape(const std::string& s) { return s.find('\x1b') != std::string::npos; }

}  // namespace

TEST(CommandLine, HelpNamesEveryOptionAndExitCode) {
    auto r = run({TARNSETR_BINARY, "--help"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_escape(r.out)) << "the help must not draw on the terminal";
    EXPECT_EQ(r.out.rfind("Usage: tarnsetr", 0), 0u) << r.out;
    for (const char* word : {"--drive X:=DIR", "'-b&w'", "-D", "--help", "--version", "DIRECTORY", "quote",
                             "man tarnsetr", "--network-type=N", "--control-dir=TEXT", "--check", "--json",
                             "--verbose", "--undo [JOURNAL]", "--undo [--check] [--json] [JOURNAL]",
                             "--journals [--json]", "\n  --  "})
        EXPECT_NE(r.out.find(word), std::string::npos) << "help lacks " << word << ":\n" << r.out;
    // Each exit code with what it means.
    for (const char* code : {"0 settings saved", "1 cancelled", "2 aborted after a device error"})
        EXPECT_NE(r.out.find(code), std::string::npos) << "help lacks exit code " << code << ":\n" << r.out;
    // It fits an 80-column terminal.
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
        start = end + 1;
    }
}

TEST(CommandLine, VersionNamesTheProgramItsCopyrightAndLicence) {
    auto r = run({TARNSETR_BINARY, "--version"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("tarnsetr ") + TARNSETR_VERSION +
                         "\n"
                         "Copyright (C) 2026 The TarnsetR authors.\n"
                         "License MIT: <https://opensource.org/licenses/MIT>.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n");
}

// --help and --version are answered wherever they stand and whatever the
// terminal, without looking at the directories named with them.
TEST(CommandLine, HelpAndVersionAmongOtherArguments) {
    fixtures::TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        std::string starts;
    };
    const Case cases[] = {
        {{"-b&w", "/no/such/dir", "--help"}, "Usage: tarnsetr"},
        {{"--drive", "F:=" + tmp.path(), "--version", "F:\\"}, "tarnsetr "},
        {{"-DCb&w", "--help"}, "Usage: tarnsetr"},
        // The first of the two wins.
        {{"--help", "--version"}, "Usage: tarnsetr"},
        {{"--version", "--check", "--help"}, "tarnsetr "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{TARNSETR_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        for (const char* term : {"dumb", "xterm-256color"}) {
            kit::RunOptions o;
            o.env["TERM"] = term;
            auto r = run(argv, o);
            EXPECT_EQ(r.status, 0) << term << " " << describe(r);
            EXPECT_EQ(r.err, "") << term;
            EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << term << " " << r.out;
        }
    }
    kit::RunOptions no_term;
    no_term.env["TERM"] = std::nullopt;
    auto r = run({TARNSETR_BINARY, "--help"}, no_term);
    EXPECT_EQ(r.status, 0) << describe(r);
}

// A malformed value or an unknown option is refused before anything else
// happens: the reason, then where to look, on standard error.
TEST(CommandLine, BadOptionsAreRefusedWithTheReasonAndTheHelpHint) {
    const struct {
        std::vector<std::string> args;
        std::string first_line;   // "" for any line naming --drive
    } cases[] = {
        {{"--drive", "C=/x"}, ""},
        {{"--drive", "1:=/x"}, ""},
        {{"--drive", "C:/x"}, ""},
        {{"--drive=C:="}, ""},
        {{"--drive"}, ""},
        {{"--help", "--drive", "C=/x"}, ""},
        {{"--dry-run", "-n", "--check"}, "tarnsetr: unknown option '--dry-run'"},
        {{"--check", "--verbose=2"}, "tarnsetr: unknown option '--verbose=2'"},
        {{"--\x1b]0;x\x07"}, "tarnsetr: unknown option '--\\e]0;x\\x07'"},
        {{"--control-dir"}, "tarnsetr: --control-dir needs a value"},
        {{"--control-dir=F:\\N\tET"}, "tarnsetr: --control-dir='F:\\\\N\\tET': a control character cannot be typed"},
        {{"--control-dir=F:\\\xe2\x82\xac"},
         "tarnsetr: --control-dir='F:\\\\\xe2\x82\xac': a character the PC's code page 437 does not have"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{TARNSETR_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv);
        std::string shown = c.args.back();
        EXPECT_EQ(r.status, 1) << shown << " " << describe(r);
        EXPECT_EQ(r.out, "") << shown;
        auto lines = clitest::lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        if (c.first_line.empty()) EXPECT_EQ(lines[0].rfind("tarnsetr: --drive", 0), 0u) << r.err;
        else EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(lines[1], "Try 'tarnsetr --help' for more information.");
        EXPECT_FALSE(has_escape(r.err));
    }
}

// The binary and the tests' in-process runner start a run through the same
// boot: a run refused before the program starts ends alike in both, with
// the same line on standard error, and the program is never reached.  (The
// values typed into the form and a current directory on no drive are the
// binary's own checks: in-process, the program meets the latter itself.)
TEST(CommandLine, TheInProcessRunnerRefusesAsTheBinaryDoes) {
    fixtures::TempDir tmp;
    const std::string site = std::filesystem::canonical(tmp.path()).string();
    tmp.mkdir("\xe2\x82\xac");   // a name code page 437 cannot show
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string cwd;
    } cases[] = {
        {"unknown option", {"--dry-run"}, site},
        {"malformed drive", {"--drive", "C=/x"}, site},
        {"argument with no DOS name", {"sub/\xe2\x82\xac"}, site},
        {"current directory with no DOS name", {}, site + "/\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--drive", "C:=" + site};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> argv{TARNSETR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        kit::RunOptions o;
        o.cwd = c.cwd;
        auto r = run(argv, o);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err.rfind("tarnsetr: ", 0), 0u) << r.err;

        pcemu::HeadlessPC pc;
        EXPECT_EQ(pcemu::run_headless(pc, args, c.cwd), r.status);
        EXPECT_EQ(pc.err, r.err);
        EXPECT_EQ(pc.out, "");
        EXPECT_EQ(pc.keys_read, 0);
    }
}

// An unknown option stops the run before any directory is searched or any
// file touched: the directory that does not exist is never looked at.
TEST(CommandLine, UnknownOptionSearchesAndWritesNothing) {
    fixtures::TempDir tmp;
    clitest::example_site(tmp.path());
    const auto before = clitest::snapshot(tmp.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run", "-n", "--check"},
          {"--network-type=7", "/no/such/dir", "--dryrun"},
          {"--check", "--json", "--no-such"}}) {
        auto r = clitest::tarnsetr(tmp.path(), args);
        EXPECT_EQ(r.status, 1) << describe(r);
        // With --json the refusal is a document on standard output.
        const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
        EXPECT_EQ(r.out.empty(), !json) << r.out;
        EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("tarnsetr: unknown option '--", 0), 0u) << r.err;
    }
    EXPECT_EQ(clitest::snapshot(tmp.path()), before);
}

// After a bare --, every word is the program's: --help does not print the
// help, an unknown --word is not refused, and the run goes on (here as an
// audit, which the platform options before -- asked for).
TEST(CommandLine, DoubleDashHandsEveryLaterWordToTheProgram) {
    fixtures::TempDir tmp;
    clitest::example_site(tmp.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "--", "--help"}, {"--check", "--", "--dry-run", "--version"}}) {
        auto r = clitest::tarnsetr(tmp.path(), args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("3 files: "), std::string::npos) << r.out;
    }
    // A word after -- that names no directory is searched as one.
    auto r = clitest::tarnsetr(tmp.path(), {"--check", "--", "NOSUCH"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "tarnsetr: Directory \"NOSUCH\" does not exist. (" + tmp.path() +
                         "/NOSUCH: no such file or directory)\n");
}

// A current directory outside every drive is refused before the terminal
// is looked at, with the drives there are.
TEST(CommandLine, CurrentDirectoryOnNoDriveIsRefused) {
    fixtures::TempDir site, elsewhere;
    fixtures::write_som(site / "VELMRUN.SOM", 1, "F:\\NET\\");
    const std::string cwd = std::filesystem::canonical(elsewhere.path()).string();
    const std::string drive = std::filesystem::canonical(site.path()).string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drive", "C:=" + drive}, {"--drive", "C:=" + drive, "--check"}}) {
        auto r = clitest::tarnsetr(cwd, args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tarnsetr: the current directory " + cwd + " is on no drive; drive C: is " + drive +
                             " (change to a directory inside it, or map another drive with --drive)\n");
    }
    auto two = clitest::tarnsetr(cwd, {"--drive", "C:=" + drive, "--drive=F:=/srv/f", "--check"});
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("drive C: is " + drive + ", drive F: is /srv/f (change"), std::string::npos) << two.err;
}

// Without a terminal the program says so and stops before it searches or
// touches any file.
TEST(CommandLine, NoTerminalStopsBeforeAnyFile) {
    fixtures::TempDir tmp;
    fixtures::write_som(tmp / "VELMRUN.SOM", 1, "F:\\NET\\", 300);
    auto before = fixtures::read_file(tmp / "VELMRUN.SOM");
    kit::RunOptions o;
    o.cwd = tmp.path();
    o.env["TERM"] = "xterm";
    auto r = run({TARNSETR_BINARY, tmp.path()}, o);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tarnsetr: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_FALSE(has_escape(r.out + r.err));
    EXPECT_EQ(fixtures::read_file(tmp / "VELMRUN.SOM"), before);
}
