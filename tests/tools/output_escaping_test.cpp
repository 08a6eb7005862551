// What the binary writes about hostile names, and the JSON document of a
// run refused before it starts: every output keeps different names apart,
// lets nothing out that a terminal would obey or hide, and every --json run
// prints one document a real JSON parser reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// The journal listing names the journal directory and each journal by
// their host paths: in text escaped, in JSON with the bytes beside a name
// that is not UTF-8.  A real U+FFFD stands beside the byte that JSON text
// alone would show as one.
TEST(HostileNames, TheJournalListingKeepsThemApart) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fixtures::TempDir tmp;
    const std::string root = std::filesystem::canonical(tmp.path()).string();
    const std::string site = tmp.mkdir("site");
    std::vector<std::string> names = HOSTILE;
    names.push_back("a\xef\xbf\xbd" "b");
    std::set<std::string> texts;
    for (const auto& n : names) {
        SCOPED_TRACE(hex(n));
        const std::string state = root + "/" + n;
        std::filesystem::create_directory(state);
        fixtures::write_som(site + "/A.SOM", 1, "F:\\NET\\");   // each save changes it
        kit::RunOptions o;
        o.cwd = site;
        o.env["XDG_STATE_HOME"] = state;
        auto save = kit::run({TARNSETR_BINARY, "--drive", "C:=" + root, "--network-type=3"}, o);
        ASSERT_EQ(save.status, 0) << describe(save);
        auto text = kit::run({TARNSETR_BINARY, "--drive", "C:=" + root, "--journals"}, o);
        ASSERT_EQ(text.status, 0) << describe(text);
        EXPECT_EQ(first_hidden(text.out), "") << text.out;
        ASSERT_EQ(clitest::lines(text.out).size(), 1u) << text.out;
        texts.insert(text.out.substr(text.out.rfind("  ")));   // the journal's path

        auto json = kit::run({TARNSETR_BINARY, "--drive", "C:=" + root, "--journals", "--json"}, o);
        ASSERT_EQ(json.status, 0) << describe(json);
        EXPECT_EQ(first_hidden(json.out), "");
        // The directory's and the journal's bytes, and the settings in the
        // words of the report's documents.
        auto p = clitest::python_json(
            json.out,
            "[(lambda e, k: e[k + '_bytes'] if k + '_bytes' in e else e[k].encode().hex())(o, k) for o, k in "
            "((d, 'journal_directory'), (d['journals'][0], 'path'))] + [d['journals'][0]['settings']]");
        ASSERT_EQ(p.status, 0) << describe(p) << json.out;
        const auto got = clitest::lines(p.out);
        ASSERT_EQ(got.size(), 3u) << p.out;
        EXPECT_EQ(got[0], hex(state + "/tarnsetr"));
        EXPECT_EQ(got[1].rfind(hex(state + "/tarnsetr/"), 0), 0u) << got[1];
        EXPECT_EQ(got[2], R"({"choice": 3, "label": "IBM PC LAN", "code": 3, "control_dir": "F:\\NET\\"})");
    }
    EXPECT_EQ(texts.size(), names.size());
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

// --undo and --json without a journal named, and --journals, read the
// site from the command line and the current directory: every way either
// ends before it lists or undoes anything prints one document, in the
// mode of what was asked, with the message of the first standard-error
// line.  A refusal has the fields of every refusal; a listing that cannot
// be made has the listing's.
TEST(JsonRefusals, UndoAndJournalsPrintOneDocumentOnEveryWayOut) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    fixtures::TempDir tmp;
    const std::string root = std::filesystem::canonical(tmp.path()).string();
    const std::string site = tmp.mkdir("site"), state = tmp.mkdir("state"), real = tmp.mkdir("real");
    fixtures::write_som(site + "/A.SOM", 1, "F:\\NET\\");
    std::filesystem::create_directory_symlink(real, root + "/linked");
    // Runs the binary in a current directory removed under it.
    const std::string removed_cwd =
        "import os, sys\nos.mkdir('gone'); os.chdir('gone'); os.rmdir('../gone')\nos.execv(sys.argv[1], sys.argv[1:])\n";
    const std::string refusal_keys = "['counts', 'files', 'journal', 'message', 'mode', 'refused', 'skipped', 'status']";
    const std::string listing_keys = "['journal_directory', 'journals', 'message', 'mode', 'refused', 'status']";
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool removed;              // the current directory removed
        std::string xdg;           // XDG_STATE_HOME
        std::string mode, keys;    // as Python prints them
        bool refused;
    } cases[] = {
        {"an undo's site argument DOS cannot name", {"sub/\xe2\x82\xac", "--undo", "--json"}, false, state, "undo",
         refusal_keys, true},
        {"the same, checked", {"sub/\xe2\x82\xac", "--undo", "--check", "--json"}, false, state, "undo-check",
         refusal_keys, true},
        {"a listing's site argument DOS cannot name", {"sub/\xe2\x82\xac", "--journals", "--json"}, false, state,
         "journals", refusal_keys, true},
        {"an undo in a removed directory", {"--undo", "--json"}, true, state, "undo", refusal_keys, true},
        {"a listing in a removed directory", {"--journals", "--json"}, true, state, "journals", refusal_keys, true},
        {"--undo with --journals", {"--undo", "--journals", "--json"}, false, state, "null", refusal_keys, true},
        {"no undo journal of the site", {"--undo", "--json"}, false, state, "undo", "", false},
        {"a journal directory that is a link", {"--journals", "--json"}, false, root + "/linked", "journals",
         listing_keys, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + root};
        if (c.removed) argv.insert(argv.begin(), {"python3", "-c", removed_cwd});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        kit::RunOptions o;
        o.cwd = site;
        o.env["XDG_STATE_HOME"] = c.xdg;
        auto r = kit::run(argv, o);
        EXPECT_EQ(r.status, 1) << describe(r);
        ASSERT_EQ(r.err.rfind("tarnsetr: ", 0), 0u) << r.err;
        const std::string message = clitest::lines(r.err).at(0).substr(10);
        // json.load reads exactly one document: anything after it fails.
        auto p = clitest::python_json(r.out, "[d['mode'], d['status'], d['refused'], d['message'], sorted(d)]");
        ASSERT_EQ(p.status, 0) << describe(p) << r.out;
        const auto got = clitest::lines(p.out);
        ASSERT_EQ(got.size(), 5u) << p.out;
        EXPECT_EQ(got[0], c.mode);
        EXPECT_EQ(got[1], "1");
        EXPECT_EQ(got[2], c.refused ? "true" : "false");
        EXPECT_EQ(got[3], message);
        if (!c.keys.empty()) {
            std::string keys = c.keys;
            std::replace(keys.begin(), keys.end(), '\'', '"');
            EXPECT_EQ(got[4], keys);
        }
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
