// Whole runs of the program's spine: the command line, the search, the list
// screen, the header reads and the two ways out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "support/runs.h"

using fixtures::Site;
using pcemu::HeadlessPC;
namespace keys = pcemu::keys;

namespace {

// What a run showed and held at the list screen, before it was cancelled
// there with Esc and a confirmed Yes.
struct AtList {
    // -2 is none of the exit codes expected here, so a run that never took place cannot look like
    // a result.
    int code = -2;
    bool reached = false;
    std::vector<std::string> found;   // SOMFILES[1..SOM_CNT]
    std::vector<std::string> shown;   // the list lines on the screen
    int16_t bw = -1;
    std::string row2, row3, row25;
};

// The first queue entry is a check and not a key. It runs when the program first asks for input,
// which is at the list screen, and copies the program's globals and the screen there. If the run
// ends before it reads a key, reached stays false and the Esc, y, Enter behind it are left unused.
AtList run_to_list(const Site& site, std::vector<std::string> args, const std::string& cwd = "DATA",
                   std::vector<std::string> drives = {}) {
    AtList r;
    HeadlessPC pc;
    pc.push_key(keys::act([&] {
        r.reached = true;
        // SOMFILES is counted from 1, so index SOM_CNT is the last valid entry.
        for (int32_t i = 1; i <= SOM_CNT; ++i) r.found.push_back(SOMFILES[i]);
        r.shown = fixtures::list_lines(pc);
        r.bw = USEBW;
        r.row25 = fixtures::trimmed_row(pc, 25);
    }));
    pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    r.code = site.run(pc, args, cwd, drives);
    // Rows 2 and 3 are read after the run because they carry the exit's message and cancel line,
    // whereas row 25 was taken at the list.
    r.row2 = fixtures::trimmed_row(pc, 2);
    r.row3 = fixtures::trimmed_row(pc, 3);
    return r;
}

// A site with C:\DATA\VELMRUN.SOM, C:\DATA\SUB\INNER.SOM and C:\ROOT.SOM.
struct SiteFixture : ::testing::Test {
    Site site;
    // Each directory holds one file with its own name, so the paths found tell which directories
    // were searched and in what order.
    void SetUp() override {
        site.dir("DATA/SUB");
        site.som("DATA/VELMRUN.SOM");
        site.som("DATA/SUB/INNER.SOM");
        site.som("ROOT.SOM");
    }
};

using Lines = std::vector<std::string>;

}  // namespace

// ------------------------------------------------------------ command line

struct CommandLineCase {
    std::vector<std::string> args;
    int16_t bw;
    Lines found;
};

// GoogleTest calls this to describe a failing case; without it the struct would be printed as raw
// bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << "args:";
    for (const auto& a : c.args) *os << " " << a;
}

class CommandLine : public SiteFixture, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, SelectsBlackAndWhiteAndTheDirectoriesSearched) {
    const auto& c = GetParam();
    AtList r = run_to_list(site, c.args);
    ASSERT_TRUE(r.reached) << "row 2: " << r.row2;
    EXPECT_EQ(r.bw, c.bw);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.code, 1);
}

const Lines CWD_ONLY{"C:\\DATA\\VELMRUN.SOM"};
// Directories named on the command line are searched first and the current directory comes last,
// even when it is not named.
const Lines SUB_THEN_CWD{"C:\\DATA\\SUB\\INNER.SOM", "C:\\DATA\\VELMRUN.SOM"};

// The letters of b&w may be in either case, but the rest of the -D form is exact: a capital D,
// then C, and nothing after the w. So -DCb&wx and -Db&w leave USEBW at 0, and neither is an error.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    ::testing::Values(CommandLineCase{{}, 0, CWD_ONLY}, CommandLineCase{{"-b&w"}, 1, CWD_ONLY},
                      CommandLineCase{{"-B&W"}, 1, CWD_ONLY},
                      CommandLineCase{{"-b&W", "SUB"}, 1, SUB_THEN_CWD},
                      // Only the first argument selects black and white.
                      CommandLineCase{{"SUB", "-b&w"}, 0, SUB_THEN_CWD},
                      // The sole -D form: only the current directory.
                      CommandLineCase{{"-DCb&w"}, 1, CWD_ONLY}, CommandLineCase{{"-DCB&W"}, 1, CWD_ONLY},
                      CommandLineCase{{"-DC"}, 0, CWD_ONLY}, CommandLineCase{{"-D"}, 0, CWD_ONLY},
                      CommandLineCase{{"-DCb&wx"}, 0, CWD_ONLY}, CommandLineCase{{"-Db&w"}, 0, CWD_ONLY},
                      // Small d is just another option; -D with more arguments is skipped.
                      CommandLineCase{{"-dCb&w"}, 0, CWD_ONLY},
                      CommandLineCase{{"-DCb&w", "SUB"}, 0, SUB_THEN_CWD},
                      // After "--" a word with two dashes is the program's: skipped like "-x".
                      CommandLineCase{{"-x", "SUB", "--", "--y"}, 0, SUB_THEN_CWD}));

// With two arguments the sole -D form no longer applies, so -DC is skipped as an option and b&w is
// taken for a directory. The run ends before it asks for a key.
TEST_F(SiteFixture, DashDWithABlankIsTwoArgumentsAndBwIsSearched) {
    AtList r = run_to_list(site, {"-DC", "b&w"});
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.row2, " Directory \"b&w\" does not exist.");
    EXPECT_EQ(r.row3, "  TarnsetR canceled");
}

// ------------------------------------------------------------------ search

struct SearchCase {
    std::string name;
    std::vector<std::string> args;
    // The directory is relative to the root of C:, so an empty string starts the run at the root
    // itself.
    std::string cwd;
    Lines found;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public SiteFixture, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, CollectsFullPathsInOrderWithoutDuplicates) {
    const auto& c = GetParam();
    AtList r = run_to_list(site, c.args, c.cwd);
    ASSERT_TRUE(r.reached) << "row 2: " << r.row2;
    EXPECT_EQ(r.found, c.found);
    // The lists here are short enough to fit on the screen, so the lines shown must match the
    // table entry for entry.
    EXPECT_EQ(r.shown, c.found);
}

// Duplicates are judged by the text of the path. "c:\data" is found first and keeps its spelling,
// so the current directory's copy is dropped, while "." gives C:\DATA\.\VELMRUN.SOM, a different
// text, and the file is listed twice. "\A" is cut to the root and finds ROOT.SOM. A bare "C:"
// stands for the current directory, which then adds nothing new.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Search,
    ::testing::Values(
        SearchCase{"NoArguments", {}, "DATA", {"C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"SameDirectory", {"C:\\DATA"}, "DATA", {"C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"SameDirectoryOtherCase", {"c:\\data"}, "DATA", {"c:\\data\\VELMRUN.SOM"}},
        SearchCase{"Dot", {"."}, "DATA", {"C:\\DATA\\.\\VELMRUN.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"DriveRoot", {"C:\\"}, "DATA", {"C:\\ROOT.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"Root", {"\\"}, "DATA", {"C:\\ROOT.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"RootCut", {"\\A"}, "DATA", {"C:\\ROOT.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"Relative", {"SUB"}, "DATA", {"C:\\DATA\\SUB\\INNER.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"RelativeFromRoot", {"DATA"}, "", {"C:\\DATA\\VELMRUN.SOM", "C:\\ROOT.SOM"}},
        SearchCase{"DriveOnlyIsCurrentDirectory", {"C:"}, "DATA/SUB", {"C:\\DATA\\SUB\\INNER.SOM"}},
        SearchCase{"DriveOnlyAtRoot", {"c:"}, "", {"c:\\ROOT.SOM"}},
        SearchCase{"HostPathArgument", {"SUB/"}, "DATA", {"C:\\DATA\\SUB\\INNER.SOM", "C:\\DATA\\VELMRUN.SOM"}},
        SearchCase{"OptionsSkipped", {"-q", "SUB", "-z"}, "DATA",
                   {"C:\\DATA\\SUB\\INNER.SOM", "C:\\DATA\\VELMRUN.SOM"}}),
    [](const auto& test) { return test.param.name; });

struct RejectCase {
    std::string name;
    std::string arg;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public SiteFixture, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejected, EndsTheRunNamingTheArgumentAsTyped) {
    // SUB is valid and comes first, so one good directory does not save the run from a bad one
    // after it.
    AtList r = run_to_list(site, {"SUB", GetParam().arg});
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.row2, " Directory \"" + GetParam().arg + "\" does not exist.");
    EXPECT_EQ(r.row3, "  TarnsetR canceled");
}

// The longer "C:\DATA\" is refused for its trailing backslash although the directory exists, and
// VELMRUN.SOM exists but is a file. The message repeats the argument with its backslash and
// spelling untouched.
INSTANTIATE_TEST_SUITE_P(Arguments, Rejected,
                         ::testing::Values(RejectCase{"Nothing", "XYZ"}, RejectCase{"TrailingBackslash", "C:\\DATA\\"},
                                           RejectCase{"AFile", "VELMRUN.SOM"}, RejectCase{"UnmappedDrive", "Q:"},
                                           RejectCase{"NotADrive", "1:"}, RejectCase{"ShortName", "AB"}),
                         [](const auto& test) { return test.param.name; });

TEST_F(SiteFixture, ShortArgumentEndingInBackslashLosesIt) {
    site.dir("DATA/AB");
    site.som("DATA/AB/X.SOM");
    AtList r = run_to_list(site, {"AB\\"});
    ASSERT_TRUE(r.reached) << r.row2;
    EXPECT_EQ(r.found, (Lines{"C:\\DATA\\AB\\X.SOM", "C:\\DATA\\VELMRUN.SOM"}));
}

TEST_F(SiteFixture, OtherDriveKeepsItsRelativePath) {
    site.dir("A/SUB");
    site.som("A/SUB/X.SOM");
    // The last argument maps drive A: to a host directory. A path on another drive is not expanded
    // to a full one: it stays A:SUB\X.SOM, where SUB on the current drive would become
    // C:\DATA\SUB.
    AtList r = run_to_list(site, {"A:SUB"}, "DATA", {"A:=" + site.host("A")});
    ASSERT_TRUE(r.reached) << r.row2;
    EXPECT_EQ(r.found, (Lines{"A:SUB\\X.SOM", "C:\\DATA\\VELMRUN.SOM"}));
}

TEST_F(SiteFixture, DuplicatesInAnyCaseAreDroppedButDistinctNamesKept) {
    site.dir("DATA/X");
    // Names that a bit-20h comparison would wrongly take for one another.
    for (const char* n : {"A@.SOM", "A`.SOM", "A^.SOM", "A~.SOM", "A[.SOM", "A{.SOM"}) site.som(std::string("DATA/X/") + n);
    // The same directory is given four times in different spellings. Its six files must appear
    // once each, in the spelling that came first, and VELMRUN.SOM makes seven.
    AtList r = run_to_list(site, {"X", "x", "C:\\DATA\\X", "c:\\DATA\\x"});
    ASSERT_TRUE(r.reached) << r.row2;
    EXPECT_EQ(r.found, (Lines{"C:\\DATA\\X\\A@.SOM", "C:\\DATA\\X\\A[.SOM", "C:\\DATA\\X\\A^.SOM", "C:\\DATA\\X\\A`.SOM",
                              "C:\\DATA\\X\\A{.SOM", "C:\\DATA\\X\\A~.SOM", "C:\\DATA\\VELMRUN.SOM"}));
}

TEST(PathCompare, FoldsOnlyLettersAndComparesWholeTexts) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"C:\\DATA\\X.SOM", "c:\\data\\x.som", true}, {"C:\\A@.SOM", "C:\\A`.SOM", false},
        {"C:\\A^.SOM", "C:\\A~.SOM", false},         {"C:\\A[.SOM", "C:\\A{.SOM", false},
        {"C:\\A.SOM", "C:\\A.SOMX", false},          {"C:\\A.SOMX", "C:\\A.SOM", false},
        {"", "", true},                              {"", "X", false},
    };
    // Only zero or not zero is checked, not the sign. The .SOM and .SOMX pair is tried both ways
    // round, so a comparison that stops at the end of either text would fail.
    for (const auto& c : cases) EXPECT_EQ(LCASECMP(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
}

TEST(Search, EighteenFilesAreAllKeptAndSeventeenListed) {
    Site site;
    site.dir("DATA");
    for (int i = 1; i <= 18; ++i) {
        char name[32];
        // The number is padded to two digits so that name order is number order and F18 is the
        // last entry.
        std::snprintf(name, sizeof name, "DATA/F%02d.SOM", i);
        site.som(name);
    }
    AtList r = run_to_list(site, {});
    ASSERT_TRUE(r.reached);
    ASSERT_EQ(r.found.size(), 18u);
    EXPECT_EQ(r.found.back(), "C:\\DATA\\F18.SOM");
    // The list starts at row 7, so 17 lines end at row 23. The eighteenth file is missing from the
    // screen only, not from the table.
    ASSERT_EQ(r.shown.size(), 17u);
    EXPECT_EQ(r.shown.back(), "C:\\DATA\\F17.SOM");
}

TEST(Search, TableGrowsPastFiftyFiles) {
    Site site;
    site.dir("DATA");
    for (int i = 0; i < 120; ++i) site.som("DATA/F" + std::to_string(1000 + i) + ".SOM");
    // The first argument adds 120 paths and "." adds another 120. The current directory then
    // repeats the first 120, which are dropped, so the total is 240 and not 360.
    AtList r = run_to_list(site, {"C:\\DATA", "."});
    ASSERT_TRUE(r.reached);
    EXPECT_EQ(r.found.size(), 240u);   // "." names the same files by another path
}

TEST(Search, LongPathIsKeptWholeAndListedWithinItsLine) {
    Site site;
    std::string deep = "DATA";
    // The full DOS path comes to 150 characters. A list line runs from column 3 to column 80,
    // which is 78 characters, so the path must be shortened on the screen while the table keeps
    // all of it.
    for (int i = 0; i < 12; ++i) deep += "/DIRECTORY" + std::to_string(i);
    site.dir(deep);
    site.som(deep + "/LAST.SOM");
    AtList r = run_to_list(site, {}, deep);
    ASSERT_TRUE(r.reached) << r.row2;
    ASSERT_EQ(r.found.size(), 1u);
    std::string dos = "C:\\" + deep + "\\LAST.SOM";
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_EQ(r.found[0], dos);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0].size(), 78u);
    // Whatever is cut from a long path, the file name at its end has to stay visible.
    EXPECT_EQ(r.shown[0].substr(r.shown[0].size() - 8), "LAST.SOM");
}

// ------------------------------------------------------------ list screen

TEST_F(SiteFixture, ListScreenLayout) {
    HeadlessPC pc;
    // The flag catches a run that never asks for a key, in which none of the checks inside would
    // run and the test would pass empty. The screen is examined there because the exit clears it.
    bool checked = false;
    pc.push_key(keys::act([&] {
        checked = true;
        EXPECT_EQ(pc.ch(1, 1), 176);
        EXPECT_EQ(pc.attr(1, 1), 1);
        // 201 and 188 are the upper left and lower right corners of a double-line box in the PC
        // character set, so the heading's box spans columns 3 to 78 and rows 2 to 5.
        EXPECT_EQ(pc.ch(3, 2), 201);
        EXPECT_EQ(pc.ch(78, 5), 188);
        EXPECT_EQ(pc.attr(3, 2), 31);
        EXPECT_EQ(pc.text(4, 3, 56), " The following is a listing of SOM files to be updated. ");
        EXPECT_EQ(pc.attr(4, 3), 23);
        EXPECT_EQ(pc.text(3, 7, 19), "C:\\DATA\\VELMRUN.SOM");
        EXPECT_EQ(pc.attr(3, 7), 113);
        EXPECT_EQ(pc.text(1, 25, 41), " Press any key to continue, Esc to exit  ");
        EXPECT_EQ(pc.attr(80, 25), 113);
    }));
    pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_TRUE(checked);
}

TEST_F(SiteFixture, ListScreenInBlackAndWhite) {
    HeadlessPC pc;
    bool checked = false;
    pc.push_key(keys::act([&] {
        checked = true;
        // In black and white the background character is 0 instead of the shading character 176.
        EXPECT_EQ(pc.ch(1, 1), 0);
        EXPECT_EQ(pc.attr(1, 1), 2);
        EXPECT_EQ(pc.attr(3, 2), 10);
        EXPECT_EQ(pc.attr(3, 7), 112);
        EXPECT_EQ(pc.attr(1, 25), 112);
    }));
    pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {"-b&w"}, "DATA"), 1);
    EXPECT_TRUE(checked);
    // The option changes attributes and characters only; the adapter stays in colour text mode 3.
    EXPECT_EQ(pcemu::video().mode, 3);
}

TEST_F(SiteFixture, MonochromeAdapterUsesModeSeven) {
    HeadlessPC pc(pcemu::Adapter::Monochrome);
    // The mode is sampled while the list is up. No option is given, so the adapter alone leads to
    // mode 7 and sets ONMONO.
    int mode = -1;
    pc.push_key(keys::act([&] { mode = pcemu::video().mode; }));
    pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(ONMONO, 1);
}

TEST(NoFile, OnlyEscIsAcceptedAndCancelsWithoutAQuestion) {
    Site site;
    site.dir("EMPTY");
    HeadlessPC pc;
    std::string row7, row25;
    // These keys go in ahead of the check, so the message and prompt it reads have already
    // outlasted y, Enter, F2 and a blank.
    pc.push_keys({keys::chr('y'), keys::ENTER, keys::F2, keys::chr(' ')});
    pc.push_key(keys::act([&] {
        row7 = pc.text(3, 7, 23);
        row25 = fixtures::trimmed_row(pc, 25);
    }));
    pc.push_key(keys::ESC);
    EXPECT_EQ(site.run(pc, {}, "EMPTY"), 1);
    EXPECT_EQ(row7, "Cannot locate SOM file ");
    EXPECT_EQ(row25, " Press Esc to exit");
    EXPECT_TRUE(pc.tones.empty());
    EXPECT_EQ(pc.keys_left(), 0u);
    // A blank row 2 means that no reason is given above the cancel line. This exit leaves one
    // newline in pc.out, where the normal exit leaves nothing.
    EXPECT_EQ(fixtures::trimmed_row(pc, 2), "");
    EXPECT_EQ(fixtures::trimmed_row(pc, 3), "  TarnsetR canceled");
    EXPECT_EQ(pc.out, "\n");
}

TEST_F(SiteFixture, EscAtTheListAsksAndNoGoesBackToPromptTwo) {
    HeadlessPC pc;
    std::string question, after_no;
    // The first Esc brings up the question, No puts prompt 2 in place of the list's own prompt 5,
    // and the second Esc must ask again. Only the capital Y after that ends the run.
    pc.push_keys({keys::ESC, keys::act([&] { question = fixtures::trimmed_row(pc, 25); }), keys::chr('n'),
                  keys::ENTER, keys::act([&] { after_no = fixtures::trimmed_row(pc, 25); }), keys::ESC,
                  keys::chr('Y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_EQ(question, "Do you wish to exit ? [Y/N]");
    EXPECT_EQ(after_no, " Press Enter to continue, Esc to exit");
}

// ------------------------------------------------------------ header reads

struct HeaderReadCase {
    std::string name;
    // The file has to be spoiled after the search has listed it and before its header is read. The
    // first request for a key, at the list, falls between the two.
    std::function<void(const Site&)> spoil;   // run when the list is on the screen
    std::string message;
};

void PrintTo(const HeaderReadCase& c, std::ostream* os) { *os << c.name; }

class HeaderRead : public ::testing::TestWithParam<HeaderReadCase> {};

// B.SOM is the second of three files. A, whose header was already read, and C, which comes after
// it, must both keep their bytes, which shows that updating does not begin until all headers have
// been read.
TEST_P(HeaderRead, EndsWithItsMessageBeforeAnythingIsWritten) {
    Site site;
    site.dir("DATA");
    site.som("DATA/A.SOM", 1, "F:\\A\\", 400, 1);
    site.som("DATA/B.SOM", 2, "F:\\B\\", 400, 2);
    site.som("DATA/C.SOM", 3, "F:\\C\\", 400, 3);
    HeadlessPC pc;
    pc.push_key(keys::act([&] { GetParam().spoil(site); }));
    // Past the list; should the form come up after all, try to save.
    pc.push_keys({keys::ENTER, keys::chr('1'), keys::DOWN, keys::CTRL_BACKSPACE});
    pc.push_keys(keys::text("F:\\NEW"));
    pc.push_key(keys::F2);
    std::vector<std::vector<uint8_t>> before;
    for (const char* n : {"DATA/A.SOM", "DATA/C.SOM"}) before.push_back(fixtures::read_file(site.host(n)));
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_EQ(fixtures::trimmed_row(pc, 2), " " + GetParam().message + "C:\\DATA\\B.SOM");
    EXPECT_EQ(fixtures::trimmed_row(pc, 3), "  TarnsetR canceled");
    EXPECT_EQ(fixtures::read_file(site.host("DATA/A.SOM")), before[0]);
    EXPECT_EQ(fixtures::read_file(site.host("DATA/C.SOM")), before[1]);
}

// A header is 162 bytes long, so 161 bytes and an empty file both open but cannot be read. A
// read-only file fails at the open, so it is turned away before the form and not at the first
// write.
INSTANTIATE_TEST_SUITE_P(
    Failures, HeaderRead,
    ::testing::Values(
        HeaderReadCase{"Short",
                       [](const Site& s) { fixtures::write_som(s.host("DATA/B.SOM"), 2, "F:\\B\\", 161); },
                       "Cannot read file "},
        HeaderReadCase{"Empty", [](const Site& s) { fixtures::write_file(s.host("DATA/B.SOM"), {}); },
                       "Cannot read file "},
        HeaderReadCase{"ReadOnly", [](const Site& s) { chmod(s.host("DATA/B.SOM").c_str(), 0444); },
                       "Cannot open file "},
        HeaderReadCase{"Missing", [](const Site& s) { unlink(s.host("DATA/B.SOM").c_str()); },
                       "Cannot open file "}),
    [](const auto& test) { return test.param.name; });

TEST(HeaderRead, ExactlyOneHeaderLongFileIsRead) {
    Site site;
    site.dir("DATA");
    // 162 bytes is the smallest length accepted, one more than the short file that is refused.
    // Reaching the form proves that the header was read.
    site.som("DATA/A.SOM", 1, "F:\\A\\", 162);
    HeadlessPC pc;
    bool form = false;
    pc.push_keys({keys::ENTER, keys::act([&] { form = pc.text(20, 2, 36) == " Velmora Runtime Personal Signature "; }),
                  keys::ESC, keys::chr('y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_TRUE(form);
}

// ------------------------------------------------------------------- exits

TEST_F(SiteFixture, CtrlBreakStateIsRestoredOnBothPaths) {
    for (bool initially : {true, false}) {
        for (bool save : {true, false}) {
            HeadlessPC pc;
            pc.interrupts = initially;
            // It starts as true so that only a check that really ran, with Ctrl-Break switched
            // off, can make it false.
            bool during = true;
            pc.push_key(keys::act([&] { during = pc.interrupts; }));
            pc.push_key(keys::ENTER);
            if (save) {
                // Enter has passed the list; these keys fill in the form and F2 saves, which ends
                // the run with 0. The other branch cancels from the form and ends with 1.
                pc.push_keys({keys::CTRL_BACKSPACE, keys::chr('9'), keys::F2});
            } else {
                pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
            }
            int code = site.run(pc, {}, "DATA");
            EXPECT_EQ(code, save ? 0 : 1);
            EXPECT_FALSE(during);
            // The state found at the start must come back, whichever it was, so simply switching
            // Ctrl-Break on at exit would fail half of the runs.
            EXPECT_EQ(pc.interrupts, initially);
            EXPECT_FALSE(pc.cursor_hidden());
        }
    }
}

TEST_F(SiteFixture, NormalExitLeavesAClearedScreen) {
    HeadlessPC pc;
    pc.push_keys({keys::ENTER, keys::CTRL_BACKSPACE, keys::chr('9'), keys::F2});
    EXPECT_EQ(site.run(pc, {}, "DATA"), 0);
    // Unlike a cancel, a normal exit writes no closing line: all 25 rows are blank and the cursor
    // is back in the top left corner.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(fixtures::trimmed_row(pc, row), "") << row;
    EXPECT_EQ(pc.cursor_col(), 1);
    EXPECT_EQ(pc.cursor_row(), 1);
    EXPECT_EQ(pc.out, "");
}

TEST_F(SiteFixture, BlackAndWhiteExitRepaintsInTheStartAttribute) {
    HeadlessPC pc;
    pcemu::video().attr = 0x1E;   // whatever the console was using before
    pc.push_keys({keys::ESC, keys::chr('y'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {"-b&w"}, "DATA"), 1);
    // Column 3 of row 3 lies inside the cancel line and column 80 of row 25 is the far corner, so
    // text and blank cells alike must be back in the attribute the console had before the run.
    EXPECT_EQ(pc.attr(3, 3), 0x1E);
    EXPECT_EQ(pc.attr(80, 25), 0x1E);
}

TEST(Exits, CurrentDirectoryThatCannotBeReadCancels) {
    // OUT lies beside the directory mapped to C:, so it has no DOS path. The run is started
    // through run_headless directly so that the drive and the host directory can be set apart.
    Site site;
    site.dir("OUT");
    HeadlessPC pc;
    pc.push_key(keys::ESC);
    // The current directory lies on no drive: C: is mapped elsewhere.
    int code = pcemu::run_headless(pc, {"--drive", "C:=" + site.dir("C")}, site.host("OUT"));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(fixtures::trimmed_row(pc, 2), " Cannot read the current directory");
    EXPECT_EQ(fixtures::trimmed_row(pc, 3), "  TarnsetR canceled");
}

TEST(Exits, LongCancelMessageKeepsTheWholePathReadable) {
    Site site;
    std::string deep = "DATA";
    for (int i = 0; i < 10; ++i) deep += "/DIRECTORY" + std::to_string(i);
    site.dir(deep);
    // 100 bytes are fewer than a header needs, so the read fails and its message has to carry the
    // long path.
    site.som(deep + "/X.SOM", 1, "F:\\", 100);
    HeadlessPC pc;
    pc.push_key(keys::ENTER);
    EXPECT_EQ(site.run(pc, {}, deep), 1);
    std::string path = "C:\\" + deep + "\\X.SOM";
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string msg = "Cannot read file " + path + " ";
    // The message has 141 characters here and row 2 holds 79 from column 2 on, so 62 run over into
    // row 3 and push the cancel line down to row 4. The assertion makes sure that the text really
    // is long enough to wrap.
    ASSERT_GT(msg.size(), 79u);
    // The message runs from column 2 of row 2 into row 3; the cancel line
    // stands below it.
    std::string shown = pc.row_text(2).substr(1) + pc.row_text(3);
    EXPECT_EQ(shown.substr(0, msg.size()), msg);
    EXPECT_EQ(fixtures::trimmed_row(pc, 4), "  TarnsetR canceled");
}
