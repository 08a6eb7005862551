// somtool: the sample files it makes are SOM files as the program reads
// them, and show reports what a header holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/fixtures.h"
#include "tools/process.h"

using tooltest::describe;
using tooltest::run;

namespace {

std::string show_line(const std::string& path, const std::string& rest) { return path + ": " + rest + "\n"; }

}  // namespace

// make writes the two fields where the header keeps them; show reads them
// back.  The header is parsed independently by the test fixtures.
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
        {"1", "F:\\VELMORA\\NET\\", 512, 1, "network type 1 (Novell), directory \"F:\\VELMORA\\NET\\\""},
        {"0", "", 162, 0, "network type 0 (none), directory \"\""},
        {"10", "g:\\pathwrks\\", 4096, 10, "network type 10 (DEC Pathworks), directory \"g:\\pathwrks\\\""},
        {"5", "X:", 700, 5, "network type 5 (not a known code), directory \"X:\""},
        {"0xFFFF", "A:\\", 200, -1, "network type -1 (not a known code), directory \"A:\\\""},
        {"-32768", "B:\\", 200, -32768, "network type -32768 (not a known code), directory \"B:\\\""},
        // 66 bytes fill the area: no NUL follows.
        {"6", dir66, 300, 6, "network type 6 (AT&T StarGROUP), directory \"" + dir66 + "\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = tmp / ("F" + std::to_string(n++) + ".SOM");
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
        std::string path = tmp / ("S" + std::to_string(size) + ".SOM");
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
    EXPECT_EQ(r.out.rfind(show_line(tmp / "GOOD.SOM", "network type 3 (IBM PC LAN), directory \"C:\\LAN\\\""), 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(tmp / "MISSING.SOM"), std::string::npos);
}

TEST(Somtool, ExampleSite) {
    fixtures::TempDir tmp;
    std::string site = tmp / "site";
    for (int round = 0; round < 2; ++round) {   // a second run over an existing site
        auto r = run({SOMTOOL_BINARY, "example", site});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out + r.err, "");
    }
    struct Want {
        const char* name;
        int type;
        const char* dir;
        size_t size;
    };
    for (const Want& w : {Want{"VELMRUN.SOM", 1, "F:\\VELMORA\\NET\\", 2048}, Want{"ACCOUNTS.SOM", 0, "", 700},
                          Want{"payroll.som", 10, "G:\\PATHWRKS\\CTL\\", 162},
                          Want{"branch/BRANCH.SOM", 8, "H:\\LANMAN\\", 1024}}) {
        auto bytes = fixtures::read_file(site + "/" + w.name);
        EXPECT_EQ(bytes.size(), w.size) << w.name;
        EXPECT_EQ(fixtures::som_type(bytes), w.type) << w.name;
        EXPECT_EQ(fixtures::som_dir(bytes), w.dir) << w.name;
    }
    // A place that cannot be a directory.
    fixtures::write_som(tmp / "file", 1, "");
    auto r = run({SOMTOOL_BINARY, "example", tmp / "file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("somtool: "), std::string::npos) << r.err;
}

TEST(Somtool, UsageErrorsAndHelp) {
    fixtures::TempDir tmp;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"frobnicate"}, {"make"}, {"make", tmp / "X.SOM", "--type"},
          {"make", tmp / "X.SOM", "--type", "abc"}, {"make", tmp / "X.SOM", "--type", ""},
          {"make", tmp / "X.SOM", "--type", "65536"}, {"make", tmp / "X.SOM", "--size", "-1"},
          {"make", tmp / "X.SOM", "--colour", "red"}, {"show"}, {"example"}, {"example", "a", "b"}}) {
        std::vector<std::string> argv{SOMTOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: somtool", 0), 0u) << r.err;
    }
    struct stat st;
    EXPECT_NE(stat((tmp / "X.SOM").c_str(), &st), 0) << "a refused make wrote a file";
    auto r = run({SOMTOOL_BINARY, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* word : {"make", "show", "example", "--type", "--dir", "--size", "--seed"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}
