// What the binary writes about hostile names, and the JSON document of a
// run refused before it starts: every output keeps different names apart,
// lets nothing out that a terminal would obey or hide, and every --json run
// prints one document a real JSON parser reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/fixtures.h"
#include "tools/cli_support.h"
#include "process.h"

using kit::describe;

namespace {

// The names: controls, the texts their escapes spell, format characters,
// a separator, a C1 control and a byte that is not UTF-8.
const std::vector<std::string> HOSTILE = {
    "a\x1b" "b", "a\\eb",         "a\\b",         "a\xe2\x80\xae" "b", "a\xe2\x80\x8b" "b", "a\xe2\x80\xa8" "b",
    "a\xff" "b", "a\\xffb",       "a\x7f" "b",    "a\xc2\x85" "b",     "a\\u{0085}b",       "a\tb",
    "a\nb",      "a\\nb",
};

std::string hex(const std::string& s) {
    static const char H[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string{H[c >> 4], H[c & 15]};
    return out;
}

// The first thing in text that a terminal obeys or does not show: a
// control other than the line end, DEL, a C1 control, a bidi or zero-width
// character, a separator, a byte order mark, or a byte that is not UTF-8.
// Empty when there is none.
std::string first_hidden(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\n') || b == 0x7F) return "byte " + hex(text.substr(i, 1));
            ++i;
            continue;
        }
        const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > text.size()) return "not UTF-8 at " + std::to_string(i);
        char32_t cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return "not UTF-8 at " + std::to_string(i);
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp <= 0x9F || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
            (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF)
            return "U+" + hex(std::string{static_cast<char>(cp >> 8), static_cast<char>(cp & 0xFF)});
        i += n;
    }
    return "";
}

// Through the text report (the audit's "not listed" lines), standard error
// (a directory argument DOS cannot name) and the JSON document: one line
// for each name, all different, none carrying a hidden character, and the
// JSON giving back every name's bytes.
TEST(HostileNames, EveryOutputKeepsThemApartAndHarmless) {
    fixtures::TempDir tmp;
    const std::string site = std::filesystem::canonical(tmp.path()).string();
    fixtures::write_som(site + "/GOOD.SOM", 1, "F:\\NET\\");
    for (const auto& n : HOSTILE) {
        fixtures::write_som(site + "/" + n + ".som", 1, "F:\\NET\\");
        tmp.mkdir("dirs/" + n);
    }

    auto text = clitest::tarnsetr(site, {"--drive", "C:=" + site, "--check"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_EQ(first_hidden(text.out), "") << text.out;
    std::set<std::string> not_listed;
    for (const auto& line : clitest::lines(text.out))
        // The name alone: the reasons differ more than the names may.
        if (line.rfind("not listed: ", 0) == 0) not_listed.insert(line.substr(0, line.rfind(" (")));
    EXPECT_EQ(not_listed.size(), HOSTILE.size()) << text.out;

    std::set<std::string> errors;
    for (const auto& n : HOSTILE) {
        auto r = clitest::tarnsetr(site, {"--drive", "C:=" + site, "--check", site + "/dirs/" + n + "/"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(first_hidden(r.err), "") << r.err;
        EXPECT_EQ(clitest::lines(r.err).size(), 1u) << r.err;
        errors.insert(r.err.substr(0, r.err.find("/: ")));
    }
    EXPECT_EQ(errors.size(), HOSTILE.size());

    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    auto json = clitest::tarnsetr(site, {"--drive", "C:=" + site, "--check", "--json"});
    ASSERT_EQ(json.status, 0) << describe(json);
    EXPECT_EQ(first_hidden(json.out), "");
    // Each skipped name's bytes: from path_bytes when there is one, else the
    // path itself, which is then the exact name.
    auto p = clitest::python_json(
        json.out, "sorted((e['path_bytes'] if 'path_bytes' in e else e['path'].encode().hex()) for e in d['skipped'])");
    ASSERT_EQ(p.status, 0) << describe(p) << json.out;
    std::vector<std::string> want;
    for (const auto& n : HOSTILE) want.push_back(hex(site + "/" + n + ".som"));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(clitest::lines(p.out), want) << json.out;
}

// A --json run refused before the program starts still prints one
// document: no file, "refused" true, exit status 1 and the message of the
// standard-error line; the mode when the options could be read.
TEST(JsonRefusals, EveryRefusalPrintsOneDocument) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fixtures::TempDir tmp, elsewhere;
    const std::string site = std::filesystem::canonical(tmp.path()).string();
    fixtures::write_som(site + "/A.SOM", 1, "F:\\NET\\");
    const std::string odd = tmp.mkdir("real\\site");
    fixtures::write_file(site + "/file", {1});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string cwd, mode;   // mode as Python prints it
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"unknown option", {"--json", "--dry-run"}, site, "null", {}},
        {"unknown option before --json", {"--dry-run", "--json"}, site, "null", {}},
        {"malformed --drive", {"--json", "--drive", "C=/x"}, site, "null", {}},
        {"--undo with two words", {"--json", "--undo", "a", "b"}, site, "null", {}},
        {"a value the form cannot take", {"--json", "--control-dir=F:\\\xe2\x82\xac"}, site, "set", {}},
        {"an argument DOS cannot name", {"--json", "--check", "sub/\xe2\x82\xac"}, site, "audit", {}},
        {"current directory DOS cannot name", {"--json", "--check", "--network-type=1"}, odd, "check", {}},
        {"current directory on no drive", {"--json", "--drive", "C:=" + site, "--check"},
         std::filesystem::canonical(elsewhere.path()).string(), "audit", {}},
        {"no place for the undo journal", {"--json", "--network-type=1"}, site, "set",
         {{"XDG_STATE_HOME", site + "/file/state"}, {"HOME", site + "/file"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + site};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        kit::RunOptions o;
        o.cwd = c.cwd;
        o.env = c.env;
        auto r = kit::run(argv, o);
        EXPECT_EQ(r.status, 1) << describe(r);
        ASSERT_EQ(r.err.rfind("tarnsetr: ", 0), 0u) << r.err;
        const std::string message = clitest::lines(r.err).at(0).substr(10);
        auto p = clitest::python_json(r.out, "[d['mode'], d['status'], d['refused'], d['message'], d['files'],"
                                             " d['skipped'], d['counts'], d['journal']]");
        ASSERT_EQ(p.status, 0) << describe(p) << r.out;
        EXPECT_EQ(p.out, c.mode + "\n1\ntrue\n" + message + "\n[]\n[]\n" +
                             "{\"files\": 0, \"changed\": 0, \"unchanged\": 0}\nnull\n");
    }
}

// --json given as the value of another option asks for nothing; --help and
// --version answer in text whatever else is asked.
TEST(JsonRefusals, OnlyAnOptionAsksForJson) {
    fixtures::TempDir tmp;
    auto value = clitest::tarnsetr(tmp.path(), {"--control-dir", "--json", "--dry-run"});
    EXPECT_EQ(value.status, 1) << describe(value);
    EXPECT_EQ(value.out, "");
    EXPECT_EQ(value.err.rfind("tarnsetr: unknown option '--dry-run'", 0), 0u) << value.err;
    auto after = clitest::tarnsetr(tmp.path(), {"--dry-run", "--", "--json"});
    EXPECT_EQ(after.out, "") << "a word after -- is the program's";
    for (const char* word : {"--help", "--version"}) {
        auto r = clitest::tarnsetr(tmp.path(), {"--json", word});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
    }
}

// With no terminal at all, the run on the form is refused; with --json
// that refusal is a document too.
TEST(JsonRefusals, NoTerminalIsADocumentToo) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "this process has a controlling terminal, which the form would use";
    }
    fixtures::TempDir tmp;
    fixtures::write_som(tmp / "A.SOM", 1, "F:\\NET\\");
    kit::RunOptions o;
    o.cwd = tmp.path();
    o.env["TERM"] = "xterm";
    auto r = kit::run({TARNSETR_BINARY, "--json", "--drive", "C:=" + tmp.path()}, o);
    EXPECT_EQ(r.status, 1) << describe(r);
    auto p = clitest::python_json(r.out, "[d['mode'], d['refused'], d['message']]");
    ASSERT_EQ(p.status, 0) << describe(p) << r.out;
    EXPECT_EQ(clitest::lines(p.out).at(0), "interactive");
    EXPECT_EQ(clitest::lines(p.out).at(1), "true");
    EXPECT_EQ("tarnsetr: " + clitest::lines(p.out).at(2) + "\n", r.err);
}

}  // namespace
