// The bash completion (packaging/tarnsetr): what it offers for the word
// being typed, run in a real bash as completion runs it, and that it knows
// every option the program's help names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "support/fixtures.h"
#include "process.h"

using kit::describe;
using kit::run;

namespace {

const std::string COMPLETION = std::string(TARNSETR_SOURCE_DIR) + "/packaging/tarnsetr";

// The candidates, one a line, that the completion gives for LINE with the
// cursor at its end, in directory CWD.
std::string complete(const std::string& line, const std::string& cwd, const std::string& home = "/nonexistent") {
    kit::RunOptions o;
    o.cwd = cwd;
    o.env["HOME"] = home;
    o.env["XDG_STATE_HOME"] = std::nullopt;
    o.env["LINE"] = line;
    auto r = run({"bash", "--norc", "--noprofile", "-c",
                  "source \"$1\" || exit 9\n"
                  "[ \"$(complete -p tarnsetr)\" = 'complete -F _tarnsetr tarnsetr' ] || exit 8\n"
                  "COMP_LINE=$LINE; COMP_POINT=${#LINE}; COMPREPLY=()\n"
                  "_tarnsetr tarnsetr '' '' || exit 7\n"
                  "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done | LC_ALL=C sort",
                  "bash", COMPLETION},
                 o);
    EXPECT_EQ(r.status, 0) << line << " " << describe(r);
    EXPECT_EQ(r.err, "") << line;
    return r.out;
}

}  // namespace

TEST(Completion, OffersWhatTheWordCanBe) {
    fixtures::TempDir tmp;
    tmp.mkdir("site/branch");
    tmp.mkdir("sites");
    tmp.mkdir("with space");
    fixtures::write_som(tmp / "site/A.SOM", 1, "F:\\");
    tmp.mkdir("home/.local/state/tarnsetr");
    fixtures::write_file(tmp / "home/.local/state/tarnsetr/20261222-071500-1.journal", {});
    struct Case {
        std::string line, want;
    };
    const std::string home_journal = tmp / "home/.local/state/tarnsetr/20261222-071500-1.journal";
    const Case cases[] = {
        // Directories to search, never files.
        {"tarnsetr si", "site\nsites\n"},
        {"tarnsetr site/", "site/branch\n"},
        {"tarnsetr wi", "with space\n"},
        // Options, with the values they take.
        {"tarnsetr --n", "--network-type=\n"},
        {"tarnsetr --network-type=", "1\n2\n3\n4\n5\n6\n7\n8\n9\n"},
        {"tarnsetr --network-type=6", "6\n"},
        {"tarnsetr --control-dir=", ""},
        {"tarnsetr --ch", "--check\n"},
        {"tarnsetr --j", "--journals\n--json\n"},
        {"tarnsetr --ve", "--verbose\n--version\n"},
        // A drive mapping: the letter, then a host directory after ":=",
        // given from the last "=" or ":" on, as bash replaces only that part.
        {"tarnsetr --drive ", ""},
        {"tarnsetr --drive f", "f:=\n"},
        {"tarnsetr --drive F:=si", "site\nsites\n"},
        {"tarnsetr --drive=F:=site/", "site/branch\n"},
        {"tarnsetr --drive=f", "f:=\n"},
        // The DOS switches, with the shell's "&" escaped.
        {"tarnsetr -b", "-b\\&w\n"},
        {"tarnsetr -DC", "-DC\n-DCb\\&w\n"},
        // A journal: the saved ones, and files.
        {"tarnsetr --undo " + tmp.path() + "/home/", tmp.path() + "/home/.local\n" + home_journal + "\n"},
        {"tarnsetr --undo si", "site\nsites\n"},
        {"tarnsetr --undo --c", "--check\n--control-dir=\n"},
        {"tarnsetr --undo --j", "--journals\n--json\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.line, tmp.path(), tmp / "home"), c.want) << c.line;
}

// Every option the help names is offered after "--" (the completion also
// knows options the help of this build may not have yet).
TEST(Completion, KnowsEveryOptionOfTheHelp) {
    auto help = run({TARNSETR_BINARY, "--help"});
    ASSERT_EQ(help.status, 0) << describe(help);
    fixtures::TempDir tmp;
    const std::string offered = complete("tarnsetr --", tmp.path());
    std::istringstream in(help.out);
    std::string word;
    int options = 0;
    while (in >> word) {
        if (word.rfind("--", 0) != 0 || word == "--") continue;
        std::string name = word.substr(0, word.find_first_of(" ,.)]|"));
        bool takes_value = name.find('=') != std::string::npos;
        name = name.substr(0, name.find('='));
        ++options;
        EXPECT_TRUE(offered.find(name + "\n") != std::string::npos ||
                    (takes_value && offered.find(name + "=\n") != std::string::npos))
            << "the completion does not offer " << name << ":\n"
            << offered;
    }
    EXPECT_GE(options, 3);
}
