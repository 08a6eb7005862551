// The command-line interface of the tarnsetr binary: what it answers before
// it opens the terminal, and what it does when there is no terminal.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tools/process.h"

using tooltest::describe;
using tooltest::run;

namespace {

bool has_escape(const std::string& s) { return s.find('\x1b') != std::string::npos; }

}  // namespace

TEST(CommandLine, HelpNamesEveryOptionAndExitCode) {
    auto r = run({TARNSETR_BINARY, "--help"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_escape(r.out)) << "the help must not draw on the terminal";
    EXPECT_EQ(r.out.rfind("Usage: tarnsetr", 0), 0u) << r.out;
    for (const char* word : {"--drive X:=DIR", "'-b&w'", "-D", "--help", "--version", "DIRECTORY",
                             "quote", "man tarnsetr"})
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

TEST(CommandLine, VersionNamesTheProgram) {
    auto r = run({TARNSETR_BINARY, "--version"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("tarnsetr ") + TARNSETR_VERSION + "\n");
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
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{TARNSETR_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        for (const char* term : {"dumb", "xterm-256color"}) {
            tooltest::Options o;
            o.env["TERM"] = term;
            auto r = run(argv, o);
            EXPECT_EQ(r.status, 0) << term << " " << describe(r);
            EXPECT_EQ(r.err, "") << term;
            EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << term << " " << r.out;
        }
    }
    tooltest::Options no_term;
    no_term.env["TERM"] = std::nullopt;
    auto r = run({TARNSETR_BINARY, "--help"}, no_term);
    EXPECT_EQ(r.status, 0) << describe(r);
}

// A malformed --drive is refused with one line on standard error before
// anything else happens.
TEST(CommandLine, MalformedDriveIsOneLineOnStderr) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drive", "C=/x"}, {"--drive", "1:=/x"}, {"--drive", "C:/x"},
          {"--drive=C:="}, {"--drive"}, {"--help", "--drive", "C=/x"}}) {
        std::vector<std::string> argv{TARNSETR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv);
        std::string shown = args.back();
        EXPECT_EQ(r.status, 1) << shown << " " << describe(r);
        EXPECT_EQ(r.out, "") << shown;
        ASSERT_FALSE(r.err.empty()) << shown;
        EXPECT_EQ(r.err.rfind("tarnsetr: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_FALSE(has_escape(r.err));
    }
}

// Without a terminal the program says so and stops before it searches or
// touches any file.
TEST(CommandLine, NoTerminalStopsBeforeAnyFile) {
    fixtures::TempDir tmp;
    fixtures::write_som(tmp / "VELMRUN.SOM", 1, "F:\\NET\\", 300);
    auto before = fixtures::read_file(tmp / "VELMRUN.SOM");
    tooltest::Options o;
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
