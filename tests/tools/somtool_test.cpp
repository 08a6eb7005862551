// somtool: the sample files it makes are SOM files as the program reads
// them, show reports what a header holds as the form shows it, and no file
// is ever replaced without --force.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/fixtures.h"
#include "process.h"

using kit::describe;
using kit::run;

namespace {

kit::RunOptions in_dir(const std::string& cwd) {
    kit::RunOptions o;
    o.cwd = cwd;
    return o;
}

std::string show_line(const std::string& path, const std::string& rest) { return path + ": " + rest + "\n"; }

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// make writes the two fields where the header keeps them; show reads them
// back as the form's choice with the stored code.  The header is parsed
// independently by the test fixtures.
TEST(Somtool, MakeAndShowRoundTrip) {
    fixtures::TempDir tmp;
    struct Case {
        std::string type, dir;
        size_t size;
        int code;
        std::string shown;
    };
    const std::string dir66(66, 'D');
    const Case cases[] = {
        {"1", "F:\\VELMORA\\NET\\", 512, 1, "choice 1, Novell (stored code 1), directory \"F:\\VELMORA\\NET\\\""},
        {"8", "H:\\LANMAN\\", 1024, 8, "choice 6, MS LAN Manager (stored code 8), directory \"H:\\LANMAN\\\""},
        {"4", "O:\\", 300, 4, "choice 8, Other (stored code 4), directory \"O:\\\""},
        {"0", "", 162, 0, "type field empty, None (stored code 0), directory \"\""},
        {"10", "g:\\pathwrks\\", 4096, 10, "choice 7, DEC Pathworks (stored code 10), directory \"g:\\pathwrks\\\""},
        // Codes the form's list does not know show as choice 9.
        {"5", "X:", 700, 5, "choice 9, None (stored code 5, not in the form's list), directory \"X:\""},
        {"0xFFFF", "A:\\", 200, -1, "choice 9, None (stored code -1, not in the form's list), directory \"A:\\\""},
        {"-32768", "B:\\", 200, -32768,
         "choice 9, None (stored code -32768, not in the form's list), directory \"B:\\\""},
        // 66 bytes fill the area: no NUL follows.
        {"6", dir66, 300, 6, "choice 4, AT&T StarGROUP (stored code 6), directory \"" + dir66 + "\""},
        // Bytes that would steer a terminal, and code page 437 letters, are
        // shown as the PC's screen shows them: ESC as an arrow, BEL as a bullet.
        {"2", "C:\x1b]0;x\x07\x82", 300, 2, "choice 2, 3Com 3+ (stored code 2), directory \"C:\xe2\x86\x90]0;x\xe2\x80\xa2\xc3\xa9\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = tmp / std::string("F").append(std::to_string(n++)).append(".SOM");
        auto r = run({SOMTOOL_BINARY, "make", path, "--type", c.type, "--dir", c.dir, "--size",
                      std::to_string(c.size), "--seed", std::to_string(n)});
        ASSERT_EQ(r.status, 0) << c.type << " " << describe(r);
        EXPECT_EQ(r.out + r.err, "");
        auto bytes = fixtures::read_file(path);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(static_cast<int16_t>(bytes[12] | (bytes[13] << 8)), c.code) << c.type;
        EXPECT_EQ(fixtures::som_dir(bytes), c.dir) << c.type;
        if (c.dir.size() < 66) {
            EXPECT_EQ(bytes[14 + c.dir.size()], 0) << c.type;
        }
        r = run({SOMTOOL_BINARY, "show", path});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, show_line(path, c.shown));
    }
}

// The bytes outside the two fields come from the seed: the same seed gives
// the same file, another seed another body, and the settings do not move
// them.
TEST(Somtool, BodyDependsOnlyOnTheSeed) {
    fixtures::TempDir tmp;
    auto make = [&](const std::string& name, const std::string& type, const std::string& dir,
                    const std::string& seed) {
        auto r = run({SOMTOOL_BINARY, "make", tmp / name, "--type", type, "--dir", dir, "--seed", seed});
        EXPECT_EQ(r.status, 0) << describe(r);
        return fixtures::read_file(tmp / name);
    };
    auto a = make("A.SOM", "1", "F:\\A\\", "7");
    auto b = make("B.SOM", "8", "H:\\LONGER\\PATH\\", "7");
    auto c = make("C.SOM", "1", "F:\\A\\", "8");
    ASSERT_EQ(a.size(), 512u);
    ASSERT_EQ(b.size(), 512u);
    int differ_ab = 0, differ_ac = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        bool in_fields = i >= 12 && i < 80;
        if (!in_fields && a[i] != b[i]) ++differ_ab;
        if (!in_fields && a[i] != c[i]) ++differ_ac;
    }
    EXPECT_EQ(differ_ab, 0);
    EXPECT_GT(differ_ac, 100);
}

// A file shorter than the header is made as asked, and show reports it.
TEST(Somtool, ShortFilesAndUnreadableOnes) {
    fixtures::TempDir tmp;
    for (size_t size : {0, 10, 100, 161}) {
        std::string path = tmp / std::string("S").append(std::to_string(size)).append(".SOM");
        auto r = run({SOMTOOL_BINARY, "make", path, "--size", std::to_string(size)});
        ASSERT_EQ(r.status, 0) << size << " " << describe(r);
        EXPECT_EQ(fixtures::read_file(path).size(), size);
        r = run({SOMTOOL_BINARY, "show", path});
        EXPECT_EQ(r.status, 1) << size;
        EXPECT_NE(r.out.find("not a SOM file"), std::string::npos) << r.out;
    }
    fixtures::write_som(tmp / "GOOD.SOM", 3, "C:\\LAN\\");
    auto r = run({SOMTOOL_BINARY, "show", tmp / "GOOD.SOM", tmp / "MISSING.SOM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(show_line(tmp / "GOOD.SOM", "choice 3, IBM PC LAN (stored code 3), directory \"C:\\LAN\\\""),
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(tmp / "MISSING.SOM"), std::string::npos);
}

// An existing file, or a link by that name, is never replaced or written
// through without --force; with it the file is made anew.
TEST(Somtool, MakeReplacesOnlyWithForce) {
    fixtures::TempDir tmp;
    const std::string path = tmp / "SITE.SOM";
    fixtures::write_som(path, 8, "H:\\LANMAN\\", 4096, 3);
    const auto before = fixtures::read_file(path);
    const std::string target = tmp / "target";
    fixtures::write_som(target, 1, "T:\\", 300);
    const auto target_before = fixtures::read_file(target);
    ASSERT_EQ(symlink(target.c_str(), (tmp / "LINK.SOM").c_str()), 0);

    for (const std::string& name : {path, tmp / "LINK.SOM"}) {
        auto r = run({SOMTOOL_BINARY, "make", name, "--type", "1"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "somtool: " + name + " exists; give --force to replace it\n");
    }
    EXPECT_EQ(fixtures::read_file(path), before);
    EXPECT_EQ(fixtures::read_file(target), target_before);

    // --force may stand before or after the file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"make", path, "--type", "1", "--force"},
                                                 {"make", "--force", path, "--type=1"}}) {
        std::vector<std::string> argv{SOMTOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv);
        ASSERT_EQ(r.status, 0) << describe(r);
        auto after = fixtures::read_file(path);
        EXPECT_EQ(after.size(), 512u);
        EXPECT_EQ(fixtures::som_type(after), 1);
    }
}

TEST(Somtool, ExampleSite) {
    fixtures::TempDir tmp;
    const std::string site = tmp / "site";
    struct Want {
        const char* name;
        int type;
        const char* dir;
        size_t size;
    };
    const Want want[] = {{"VELMRUN.SOM", 1, "F:\\VELMORA\\NET\\", 2048},
                         {"ACCOUNTS.SOM", 0, "", 700},
                         {"payroll.som", 10, "G:\\PATHWRKS\\CTL\\", 162},
                         {"branch/BRANCH.SOM", 8, "H:\\LANMAN\\", 1024}};
    auto check_site = [&](const char* when) {
        for (const Want& w : want) {
            auto bytes = fixtures::read_file(site + "/" + w.name);
            EXPECT_EQ(bytes.size(), w.size) << when << " " << w.name;
            EXPECT_EQ(fixtures::som_type(bytes), w.type) << when << " " << w.name;
            EXPECT_EQ(fixtures::som_dir(bytes), w.dir) << when << " " << w.name;
        }
    };
    auto r = run({SOMTOOL_BINARY, "example", site});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out + r.err, "");
    check_site("made");

    // Over a site where only the last file is left as it was changed: nothing
    // is written, not even the files that are missing.
    unlink((site + "/VELMRUN.SOM").c_str());
    fixtures::write_som(site + "/branch/BRANCH.SOM", 1, "Z:\\CHANGED\\", 99);
    r = run({SOMTOOL_BINARY, "example", site});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "somtool: " + site + "/ACCOUNTS.SOM exists; give --force to replace it\n");
    EXPECT_FALSE(exists(site + "/VELMRUN.SOM"));
    EXPECT_EQ(fixtures::read_file(site + "/branch/BRANCH.SOM").size(), 99u);

    r = run({SOMTOOL_BINARY, "example", "--force", site});
    ASSERT_EQ(r.status, 0) << describe(r);
    check_site("made again with --force");

    // A place that cannot be a directory.
    fixtures::write_som(tmp / "file", 1, "");
    r = run({SOMTOOL_BINARY, "example", tmp / "file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("somtool: "), std::string::npos) << r.err;
}

// A command line that is not understood writes nothing and says why; --help
// anywhere before "--" prints the usage and does nothing else.
TEST(Somtool, UsageErrorsAndHelp) {
    fixtures::TempDir tmp;
    const std::string x = tmp / "X.SOM";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"frobnicate"}, {"make"}, {"make", x, "--type"}, {"make", x, "--type", "abc"},
          {"make", x, "--type", ""}, {"make", x, "--type", "65536"}, {"make", x, "--size", "-1"},
          {"make", x, "--size=12k"}, {"make", x, "--colour", "red"}, {"make", x, "-f"}, {"make", x, "--forced"},
          {"make", x, tmp / "Y.SOM"}, {"show"}, {"show", "--type", "1", x}, {"show", "--force", x}, {"example"},
          {"example", "a", "b"}, {"example", tmp.path(), "--verbose"}}) {
        std::vector<std::string> argv{SOMTOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv);
        std::string line;
        for (const auto& a : args) line += " " + a;
        EXPECT_EQ(r.status, 2) << line << " " << describe(r);
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err.rfind("somtool: ", 0), 0u) << line << " " << r.err;
        EXPECT_NE(r.err.find("\nusage: somtool"), std::string::npos) << line << " " << r.err;
    }
    EXPECT_FALSE(exists(x)) << "a refused make wrote a file";
    EXPECT_FALSE(exists(tmp / "Y.SOM"));
    EXPECT_FALSE(exists(tmp / "VELMRUN.SOM"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"make", "--help"}, {"make", x, "--type", "1", "--help"},
          {"example", x, "--help"}, {"frobnicate", "-h"}}) {
        std::vector<std::string> argv{SOMTOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv, in_dir(tmp.path()));
        EXPECT_EQ(r.status, 0) << args.back() << " " << describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: somtool", 0), 0u) << r.out;
        for (const char* word : {"make", "show", "example", "--type", "--dir", "--size", "--seed", "--force"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        // It fits an 80-column terminal.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_FALSE(exists(x));
    EXPECT_FALSE(exists(tmp / "--help")) << "--help was taken for a file name";

    // After "--" a name starting with "-" is a file.
    auto r = run({SOMTOOL_BINARY, "make", "--size", "200", "--", "--help"}, in_dir(tmp.path()));
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(fixtures::read_file(tmp / "--help").size(), 200u);
}

// somtool show and the program's own report name a setting in the same
// words: each line of an audit is somtool's line for that file (the audit
// adds only its mark for the files that differ from the form).
TEST(Somtool, ShowSpeaksAsTheReport) {
    fixtures::TempDir tmp;
    const std::string site = tmp.path();
    fixtures::write_som(site + "/A.SOM", 0, "");
    fixtures::write_som(site + "/B.SOM", 5, "C:\x1b[2J\\\x82");
    fixtures::write_som(site + "/C.SOM", 8, "H:\\LANMAN\\");
    auto audit = run({TARNSETR_BINARY, "--drive", "C:=" + site, "--check"}, in_dir(site));
    ASSERT_EQ(audit.status, 0) << describe(audit);
    for (const char* name : {"A.SOM", "B.SOM", "C.SOM"}) {
        auto shown = run({SOMTOOL_BINARY, "show", site + "/" + name});
        ASSERT_EQ(shown.status, 0) << describe(shown);
        // The audit's line for the file, in whatever order the search met them.
        const size_t at = audit.out.find(site + "/" + name + ": ");
        ASSERT_NE(at, std::string::npos) << audit.out;
        std::string line = audit.out.substr(at, audit.out.find('\n', at) - at);
        const std::string mark = " [differs from the form]";
        if (line.size() > mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0)
            line.resize(line.size() - mark.size());
        EXPECT_EQ(line + "\n", shown.out) << name;
    }
}
