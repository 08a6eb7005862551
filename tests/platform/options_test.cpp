// The platform's options: what is taken out of the command line, what is
// refused, and what reaches the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/options.h"

namespace {

// What one call of the parser gave back, kept together so that a test can look at the result, the
// options and the error after the argument strings are gone.
struct Parsed {
    bool ok;
    pcemu::PlatformOptions options;
    std::string error;
    // Has meaning only after a refusal; parse() gives it no starting value.
    pcemu::OptionError kind;
};

// Takes its own copy of the words, since the parser wants a program name in front and pointers to
// writable characters.
Parsed parse(std::vector<std::string> args) {
    // Must come before the pointers are gathered: inserting moves the strings, and pointers taken
    // earlier could be left dangling.
    args.insert(args.begin(), "tarnsetr");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = pcemu::parse_platform_options(static_cast<int>(argv.size()), argv.data(), p.options, p.error, &p.kind);
    return p;
}

using Words = std::vector<std::string>;

// Platform options are removed and the other words keep their order. Single-dash words such as
// -b&w pass through, and a value may follow an equals sign or stand as the next word.
TEST(PlatformOptions, TakenOutWhereverTheyStandUntilTheDoubleDash) {
    std::string here = std::filesystem::current_path().string();
    Parsed p = parse({"-b&w", "--drive", "d:=/srv//site/./x/../", "-DCb&w", "--drive=E:=rel/dir/", "C:\\DATA",
                      "--network-type", "7", "--control-dir=G:\\PW", "--check", "--json", "--verbose", "--",
                      "--help", "--drive", "F:=/x", "--", "-n"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.drives[3], "/srv/site");
    // A relative directory is made absolute from the current one; at the root, plain joining would
    // give //rel/dir.
    EXPECT_EQ(p.options.drives[4], here == "/" ? "/rel/dir" : here + "/rel/dir");
    // C:\DATA is an ordinary word and maps no drive.
    EXPECT_FALSE(p.options.drives[2]);
    EXPECT_FALSE(p.options.drives[5]) << "a --drive after -- is the program's";
    // The first -- is dropped, while the second, coming after it, is a word like the others.
    EXPECT_EQ(p.options.words, (Words{"-b&w", "-DCb&w", "C:\\DATA", "--help", "--drive", "F:=/x", "--", "-n"}));
    EXPECT_FALSE(p.options.help);
    EXPECT_EQ(p.options.network_type, "7");
    EXPECT_EQ(p.options.control_dir, "G:\\PW");
    EXPECT_TRUE(p.options.check && p.options.json && p.options.verbose);
    EXPECT_TRUE(p.options.unattended());

    // The later mapping of a drive replaces the earlier, and the letter's case makes no second
    // drive.
    Parsed twice = parse({"--drive", "C:=/a", "--drive", "c:=/b"});
    ASSERT_TRUE(twice.ok);
    EXPECT_EQ(twice.options.drives[2], "/b");

    // An empty value is a value: the form decides what it makes of it.
    Parsed empty = parse({"--network-type=", "--control-dir", ""});
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.options.network_type, "");
    EXPECT_EQ(empty.options.control_dir, "");
    EXPECT_FALSE(parse({"dir"}).options.unattended());
}

// The two flags are never both set, and a word between them changes nothing: --version, x, --help
// leaves help false.
TEST(PlatformOptions, FirstOfHelpAndVersionWins) {
    const struct {
        Words args;
        bool help, version;
    } cases[] = {
        {{"--help", "--version"}, true, false},
        {{"--version", "x", "--help"}, false, true},
        {{"--help", "--help"}, true, false},
        {{"--", "--help"}, false, false},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.help, c.help) << c.args.front();
        EXPECT_EQ(p.options.version, c.version) << c.args.front();
    }
}

// Unknown covers a flag given a value it does not take, so --check=yes is quoted whole. Malformed
// is a known option whose value is absent or badly formed.
TEST(PlatformOptions, UnknownAndMalformedAreRefusedWithOneLine) {
    const struct {
        Words args;
        pcemu::OptionError kind;
        // Empty means that the exact wording is left open and the message need only mention
        // --drive.
        std::string error;
    } cases[] = {
        {{"--dry-run", "-n"}, pcemu::OptionError::Unknown, "unknown option '--dry-run'"},
        {{"dir", "--check=yes"}, pcemu::OptionError::Unknown, "unknown option '--check=yes'"},
        {{"--help=1"}, pcemu::OptionError::Unknown, "unknown option '--help=1'"},
        {{"---"}, pcemu::OptionError::Unknown, "unknown option '---'"},
        {{"--\x1b[2J"}, pcemu::OptionError::Unknown, "unknown option '--\\e[2J'"},
        {{"--network-type"}, pcemu::OptionError::Malformed, "--network-type needs a value"},
        {{"--control-dir"}, pcemu::OptionError::Malformed, "--control-dir needs a value"},
        {{"--drive", "C=/x"}, pcemu::OptionError::Malformed, ""},
        {{"--drive", "1:=/x"}, pcemu::OptionError::Malformed, ""},
        {{"--drive"}, pcemu::OptionError::Malformed, ""},
        {{"--drive", "C:="}, pcemu::OptionError::Malformed, ""},
        {{"--drive=C:"}, pcemu::OptionError::Malformed, ""},
        {{"--drive="}, pcemu::OptionError::Malformed, ""},
        {{"--drive", ":=/x"}, pcemu::OptionError::Malformed, ""},
        {{"dir", "--drive", "CD:=/x"}, pcemu::OptionError::Malformed, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args.back();
        EXPECT_EQ(p.kind, c.kind) << c.args.back();
        if (!c.error.empty()) EXPECT_EQ(p.error, c.error);
        else EXPECT_NE(p.error.find("--drive"), std::string::npos) << p.error;
        // Holds for the row with an escape character too, whose message shows it as \e.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

}  // namespace
