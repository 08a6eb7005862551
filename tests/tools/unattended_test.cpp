// Unattended runs of the real binary, standard input /dev/null and output a
// pipe: the settings typed on the form from the command line, the form's
// own checks deciding, --check writing nothing, and the report in text and
// as JSON read back by a real JSON parser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/cli_support.h"

using clitest::lines;
using clitest::python_json;
using clitest::snapshot;
using kit::describe;

namespace {

using Bytes = std::vector<uint8_t>;

// A site in a fresh temporary directory, drive C: of every run.
struct Site {
    fixtures::TempDir tmp;
    std::string root = std::filesystem::canonical(tmp.path()).string();

    kit::Result run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--drive", "C:=" + root});
        return clitest::tarnsetr(root, args);
    }
    std::string operator/(const std::string& rel) const { return root + "/" + rel; }
};

// The header as a save of code and dir leaves it: bytes 12-13 and the
// directory text with its NUL, every other byte as it was.
Bytes saved(Bytes b, int code, const std::string& dir) {
    b[12] = static_cast<uint8_t>(code & 0xFF);
    b[13] = static_cast<uint8_t>((code >> 8) & 0xFF);
    for (size_t i = 0; i < dir.size(); ++i) b[14 + i] = static_cast<uint8_t>(dir[i]);
    b[14 + dir.size()] = 0;
    return b;
}

const std::vector<std::string> EXAMPLE_FILES = {"branch/BRANCH.SOM", "ACCOUNTS.SOM", "VELMRUN.SOM", "payroll.som"};

TEST(Unattended, SetBothFieldsOnTheExampleSite) {
    Site s;
    clitest::example_site(s.root);
    std::vector<Bytes> before;
    for (const auto& f : EXAMPLE_FILES) before.push_back(fixtures::read_file(s / f));

    auto r = s.run({"--network-type=7", "--control-dir=G:\\PW", "branch"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < EXAMPLE_FILES.size(); ++i)
        EXPECT_EQ(fixtures::read_file(s / EXAMPLE_FILES[i]), saved(before[i], 10, "G:\\PW\\")) << EXAMPLE_FILES[i];

    // One line per file in list order, each saying whether the save changed
    // it; comparing the files with the form is for an audit only.
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], s / "branch/BRANCH.SOM" +
                          ": changed: choice 6, MS LAN Manager (stored code 8), directory \"H:\\LANMAN\\\" -> choice 7, DEC Pathworks (stored code 10), directory "
                          "\"G:\\PW\\\"");
    EXPECT_EQ(out[1], s / "ACCOUNTS.SOM" +
                          ": changed: type field empty, None (stored code 0), directory \"\" -> choice 7, DEC Pathworks (stored code 10), directory \"G:\\PW\\\"");
    EXPECT_EQ(out[2], s / "VELMRUN.SOM" +
                          ": changed: choice 1, Novell (stored code 1), directory \"F:\\VELMORA\\NET\\\" -> choice 7, DEC Pathworks (stored code 10), directory "
                          "\"G:\\PW\\\"");
    EXPECT_EQ(out[3], s / "payroll.som" +
                          ": changed: choice 7, DEC Pathworks (stored code 10), directory \"G:\\PATHWRKS\\CTL\\\" -> choice 7, DEC Pathworks (stored code 10), directory "
                          "\"G:\\PW\\\"");
    const std::string summary = "4 files: 4 changed, 0 unchanged; undo journal ";
    ASSERT_EQ(out[4].rfind(summary, 0), 0u) << out[4];
    const std::string journal = out[4].substr(summary.size());
    EXPECT_TRUE(std::filesystem::is_regular_file(journal)) << journal;

    // The same save again changes nothing: every file unchanged, not one
    // written (modification times too), no journal kept.
    const auto after_first = snapshot(s.root);
    auto again = s.run({"--network-type=7", "--control-dir=G:\\PW", "branch"});
    ASSERT_EQ(again.status, 0) << describe(again);
    auto out2 = lines(again.out);
    ASSERT_EQ(out2.size(), 5u) << again.out;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(out2[i], s / EXAMPLE_FILES[i] + ": unchanged: choice 7, DEC Pathworks (stored code 10), directory \"G:\\PW\\\"");
    EXPECT_EQ(out2[4], "4 files: 0 changed, 4 unchanged; no undo journal");
    EXPECT_EQ(snapshot(s.root), after_first);
}

TEST(Unattended, SetReportsAsOneJsonDocument) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    Site s;
    clitest::example_site(s.root);
    // Only the directory field: the type stays what the form showed (7,
    // the last file's DEC Pathworks).
    auto r = s.run({"--json", "--control-dir=h:\\new", "branch"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    auto p = python_json(r.out,
                         "[d['mode'], d['status'], d['message'], len(d['files']), d['counts'], d['skipped'],"
                         " d['journal'].endswith('.journal')] +"
                         " [(f['path'], f['dos_path'], f['before'], f['after'], f['changed'], f['differs_from_form'])"
                         "  for f in d['files']]");
    ASSERT_EQ(p.status, 0) << describe(p) << r.out;
    auto v = lines(p.out);
    ASSERT_EQ(v.size(), 11u) << p.out;
    EXPECT_EQ(v[0], "set");
    EXPECT_EQ(v[1], "0");
    EXPECT_EQ(v[2], "null");
    EXPECT_EQ(v[3], "4");
    EXPECT_EQ(v[4], R"({"files": 4, "changed": 4, "unchanged": 0})");
    EXPECT_EQ(v[5], "[]");
    EXPECT_EQ(v[6], "true");
    const std::string after = R"({"choice": 7, "label": "DEC Pathworks", "code": 10, "control_dir": "h:\\new\\"})";
    EXPECT_EQ(v[7], "[\"" + s / "branch/BRANCH.SOM" + R"(", "C:\\branch\\BRANCH.SOM", )" +
                        R"({"choice": 6, "label": "MS LAN Manager", "code": 8, "control_dir": "H:\\LANMAN\\"}, )" +
                        after + ", true, true]");
    EXPECT_EQ(v[8], "[\"" + s / "ACCOUNTS.SOM" + R"(", "C:\\ACCOUNTS.SOM", )" +
                        R"({"choice": null, "label": "None", "code": 0, "control_dir": ""}, )" + after +
                        ", true, true]");
    EXPECT_EQ(v[10], "[\"" + s / "payroll.som" + R"(", "C:\\payroll.som", )" +
                         R"({"choice": 7, "label": "DEC Pathworks", "code": 10, "control_dir": "G:\\PATHWRKS\\CTL\\"}, )" +
                         after + ", true, false]");
}

// Each check of the form, failed through the options: the form's message
// on standard error with the option that holds the faulty field, exit 1,
// and not one file touched.
TEST(Unattended, FieldErrorsEndWithTheFormsMessageAndNothingWritten) {
    const std::string too_long = "F:" + std::string("\\ABCDEFGH") + "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"
                                 "\\ABCDEFGH\\ABCDEFGH";   // 65 characters, no room for the backslash added
    ASSERT_EQ(too_long.size(), 65u);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--network-type="}, "Field may not be blank (--network-type='')"},
        {{"--network-type=0"}, "Choose a number from 1 to 9 (--network-type='0')"},
        {{"--network-type=x"}, "Choose a number from 1 to 9 (--network-type='x')"},
        {{"--network-type=\xc3\xa9"}, "Choose a number from 1 to 9 (--network-type='\xc3\xa9')"},
        {{"--network-type=12"}, "the field takes at most 1 character (--network-type='12')"},
        {{"--network-type=3", "--control-dir="}, "Field may not be blank (--control-dir='')"},
        {{"--control-dir=NET"}, "Missing drive specification (--control-dir='NET')"},
        {{"--control-dir= F:\\NET"}, "Missing drive specification (--control-dir=' F:\\NET')"},
        {{"--control-dir=F:\\NE T"}, "Invalid directory name (--control-dir='F:\\NE T')"},
        {{"--control-dir=F:\\ABCDEFGHI"}, "Invalid directory name (--control-dir='F:\\ABCDEFGHI')"},
        {{"--control-dir=F:\\A.B"}, "Invalid directory name (--control-dir='F:\\A.B')"},
        {{"--control-dir=F:\\caf\xc3\xa9"}, "Invalid directory name (--control-dir='F:\\caf\xc3\xa9')"},
        {{"--control-dir=" + too_long}, "Directory name too long (--control-dir='" + too_long + "')"},
        {{"--control-dir=" + too_long + "X"},
         "the field takes at most 65 characters (--control-dir='" + too_long + "X')"},
        {{"--check", "--network-type=0", "--control-dir=F:\\NET"}, "Choose a number from 1 to 9 (--network-type='0')"},
    };
    Site s;
    fixtures::write_som(s / "A.SOM", 3, "F:\\NET\\");
    fixtures::write_som(s / "B.SOM", 8, "F:\\LM\\");
    const auto before = snapshot(s.root);
    for (const auto& c : cases) {
        auto r = s.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back() << " " << describe(r);
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, "tarnsetr: " + c.err + "\n");
    }
    EXPECT_EQ(snapshot(s.root), before);

    // A field not given keeps what the form showed; when that fails, the
    // message says so.
    Site blank;
    fixtures::write_som(blank / "A.SOM", 0, "");
    auto r = blank.run({"--control-dir=F:\\NET"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "tarnsetr: Field may not be blank (--network-type not given; the form showed '')\n");

    // The JSON document tells the same failure.
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    auto j = s.run({"--json", "--network-type=0"});
    EXPECT_EQ(j.status, 1);
    auto p = python_json(j.out, "[d['mode'], d['status'], d['message'], d['counts'], d['journal'],"
                                " [(f['after'], f['changed']) for f in d['files']]]");
    ASSERT_EQ(p.status, 0) << describe(p) << j.out;
    EXPECT_EQ(p.out, "set\n1\nChoose a number from 1 to 9 (--network-type='0')\n"
                     "{\"files\": 2, \"changed\": 0, \"unchanged\": 2}\nnull\n[[null, false], [null, false]]\n");
    EXPECT_EQ(snapshot(s.root), before);
}

// --check writes nothing (contents and modification times), tells what a
// save would change, and marks the files whose settings differ from the
// form's; without the setting options it is an audit of the site.
TEST(Unattended, CheckWritesNothingAndNamesTheFilesThatDiffer) {
    Site s;
    clitest::example_site(s.root);
    const auto before = snapshot(s.root);

    auto audit = s.run({"--check", "branch"});
    ASSERT_EQ(audit.status, 0) << describe(audit);
    EXPECT_EQ(audit.err, "");
    EXPECT_EQ(audit.out, s / "branch/BRANCH.SOM" + ": choice 6, MS LAN Manager (stored code 8), directory \"H:\\LANMAN\\\" [differs from the form]\n" +
                             s / "ACCOUNTS.SOM" + ": type field empty, None (stored code 0), directory \"\" [differs from the form]\n" +
                             s / "VELMRUN.SOM" + ": choice 1, Novell (stored code 1), directory \"F:\\VELMORA\\NET\\\" [differs from the form]\n" +
                             s / "payroll.som" + ": choice 7, DEC Pathworks (stored code 10), directory \"G:\\PATHWRKS\\CTL\\\"\n" +
                             "4 files: 3 differ from the form's settings (the last file's); audit, nothing written\n");

    // A DOS path that says more than the host path ("." in it) is shown
    // beside it.
    auto dotted = s.run({"--check", "."});
    ASSERT_EQ(dotted.status, 0) << describe(dotted);
    EXPECT_EQ(lines(dotted.out).at(0), s / "ACCOUNTS.SOM" + " (C:\\.\\ACCOUNTS.SOM): type field empty, None (stored code 0), directory \"\" [differs from the form]");

    auto check = s.run({"--check", "--network-type=7", "--control-dir=G:\\PATHWRKS\\CTL"});
    ASSERT_EQ(check.status, 0) << describe(check);
    EXPECT_EQ(check.out,
              s / "ACCOUNTS.SOM" + ": would change: type field empty, None (stored code 0), directory \"\" -> choice 7, DEC Pathworks (stored code 10), directory " +
                  "\"G:\\PATHWRKS\\CTL\\\"\n" + s / "VELMRUN.SOM" +
                  ": would change: choice 1, Novell (stored code 1), directory \"F:\\VELMORA\\NET\\\" -> choice 7, DEC Pathworks (stored code 10), directory " +
                  "\"G:\\PATHWRKS\\CTL\\\"\n" + s / "payroll.som" +
                  ": unchanged: choice 7, DEC Pathworks (stored code 10), directory \"G:\\PATHWRKS\\CTL\\\"\n" +
                  "3 files: 2 would change, 1 unchanged; check, nothing written\n");

    if (kit::have_program("python3")) {
        auto j = s.run({"--check", "--json", "--network-type=1"});
        ASSERT_EQ(j.status, 0) << describe(j);
        auto p = python_json(j.out, "[d['mode'], d['status'], d['journal'], d['counts'],"
                                    " [(f['after']['choice'], f['changed'], f['differs_from_form']) for f in d['files']]]");
        ASSERT_EQ(p.status, 0) << describe(p) << j.out;
        EXPECT_EQ(p.out, "check\n0\nnull\n{\"files\": 3, \"changed\": 3, \"unchanged\": 0}\n"
                         "[[1, true, true], [1, true, true], [1, true, false]]\n");
        auto a = s.run({"--check", "--json"});
        p = python_json(a.out, "[d['mode'], [f['after'] for f in d['files']]]");
        EXPECT_EQ(p.out, "audit\n[null, null, null]\n") << describe(p);
    }
    EXPECT_EQ(snapshot(s.root), before);
}

// Neither a device error nor an empty list can be answered from here: Exit
// (exit 2) and the cancel, each with its line.
TEST(Unattended, DeviceErrorExitsWith2AndAnEmptyListCancels) {
    Site s;
    fixtures::write_som(s / "A.SOM", 1, "F:\\NET\\");
    const auto before = snapshot(s.root);
    auto r = s.run({"--network-type=2", "--drive", "D:=/nonexistent/tarnsetr-drive", "D:\\"});
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarnsetr: Drive D is not ready (/nonexistent/tarnsetr-drive: no such file or directory)\n");
    EXPECT_EQ(snapshot(s.root), before);

    Site empty;
    auto e = empty.run({"--network-type=2"});
    EXPECT_EQ(e.status, 1) << describe(e);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "tarnsetr: Cannot locate SOM file\n");
}

// Every string of the document is escaped as JSON requires: quotes,
// backslashes and control bytes in a stored directory, code page 437 as
// UTF-8, and a skipped name holding a quote and a line break.
TEST(Unattended, JsonEscapesEveryString) {
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    Site s;
    Bytes b = fixtures::som_bytes(3, "");
    const std::string dir = "F:\\\"Q\"\\\x01\x1b\x7f\x82\xc4";
    for (size_t i = 0; i < dir.size(); ++i) b[14 + i] = static_cast<uint8_t>(dir[i]);
    b[14 + dir.size()] = 0;
    fixtures::write_file(s / "caf\xc3\xa9.som", b);
    ASSERT_EQ(symlink("caf\xc3\xa9.som", (s / "a\"b\nc.som").c_str()), 0);
    auto r = s.run({"--check", "--json"});
    ASSERT_EQ(r.status, 0) << describe(r);
    auto p = python_json(r.out, "[json.dumps(d['files'][0]['before']['control_dir']), d['files'][0]['path'] == '" +
                                    s.root + "/caf\\u00e9.som', json.dumps(d['files'][0]['dos_path']),"
                                    " [e['path'] for e in d['skipped']] == ['" + s.root + "/a\"b\\nc.som'],"
                                    " d['skipped'][0]['reason'].startswith('a name DOS cannot show')]");
    ASSERT_EQ(p.status, 0) << describe(p) << r.out;
    EXPECT_EQ(p.out, "\"F:\\\\\\\"Q\\\"\\\\\\u0001\\u001b\\u007f\\u00e9\\u2500\"\ntrue\n\"C:\\\\caf\\u00e9.som\"\ntrue\ntrue\n");

    // The text report shows the directory as the PC's screen does: the
    // control bytes as their glyphs, nothing a terminal would obey.
    auto text = s.run({"--check"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_EQ(lines(text.out).at(0),
              s / "caf\xc3\xa9.som" + ": choice 3, IBM PC LAN (stored code 3), directory \"F:\\\"Q\"\\\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82\xc3\xa9\xe2\x94\x80\"");
}

}  // namespace

// More directories than the usual soft limit of open descriptors allows
// (here 64; every directory searched is held open for the run): the limit
// is raised to what the system allows, and every file is checked.
TEST(Unattended, MoreDirectoriesThanTheSoftDescriptorLimit) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    Site s;
    std::vector<std::string> argv{"/usr/bin/prlimit", "--nofile=64:4096", TARNSETR_BINARY, "--drive",
                                  "C:=" + s.root, "--check"};
    constexpr int N = 100;
    for (int i = 0; i < N; ++i) {
        const std::string dir = std::string("D").append(std::to_string(i));
        std::filesystem::create_directory(s / dir);
        fixtures::write_som(s / (dir + "/A.SOM"), 1, "F:\\NET\\");
        argv.push_back(dir);
    }
    kit::RunOptions o;
    o.cwd = s.root;
    auto r = kit::run(argv, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find(std::to_string(N) + " files: 0 differ"), std::string::npos) << r.out;
}
