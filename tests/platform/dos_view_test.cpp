// The DOS view's configuration: platform options, drives and the current
// directory, host paths on the command line, and code page 437 names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/frontends/headless.h"
#include "platform/pc.h"
#include "support/fixtures.h"

namespace {

struct Parsed {
    bool ok;
    pcemu::PlatformOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnsetr");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = pcemu::parse_platform_options(static_cast<int>(argv.size()), argv.data(), p.options, p.error);
    return p;
}

// Set up the DOS view as tarnsetr ARGS would from the host directory cwd.
void view(const std::vector<std::string>& args, const std::string& cwd) {
    Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    pcemu::setup_dos_view(p.options, cwd);
}

std::string cwd_text() {
    std::string s;
    return dos_getcwd(s) ? s : "<fail>";
}

std::string curdir(int drive) {
    std::string s;
    return dos_getcurdir(drive, s) ? s : "<fail>";
}

TEST(DosView, CurrentDirectoryIsOnTheDriveWithTheLongestPrefix) {
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;
    tmp.mkdir("Data/Sub");
    std::string t = tmp.path();

    view({"--drive", "D:=" + t}, t + "/Data/Sub");
    EXPECT_EQ(cwd_text(), "D:\\Data\\Sub");
    EXPECT_EQ(curdir(4), "Data\\Sub");
    EXPECT_EQ(curdir(0), "Data\\Sub");   // 0: the current drive
    EXPECT_EQ(curdir(3), "");            // C: is the host root, at its root
    EXPECT_EQ(curdir(5), "<fail>");      // no drive E:
    EXPECT_EQ(curdir(27), "<fail>");

    view({"--drive", "D:=" + t, "--drive", "E:=" + t + "/Data"}, t + "/Data/Sub");
    EXPECT_EQ(cwd_text(), "E:\\Sub");
    view({"--drive", "D:=" + t}, t);
    EXPECT_EQ(cwd_text(), "D:\\");
    EXPECT_EQ(curdir(4), "");
    // A prefix counts by whole components only.
    tmp.mkdir("Database");
    view({"--drive", "D:=" + t + "/Data"}, t + "/Database");
    std::string expect = "C:";
    for (char c : t + "/Database") expect += c == '/' ? '\\' : c;
    EXPECT_EQ(cwd_text(), expect);
}

TEST(DosView, CurrentDirectoryThroughALinkedDrive) {
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;
    tmp.mkdir("real/x");
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
    // getcwd reports the physical path; the drive was named through the link.
    view({"--drive", "D:=" + tmp / "link"}, tmp / "real/x");
    EXPECT_EQ(cwd_text(), "D:\\x");
}

TEST(DosView, CurrentDirectoryThatCannotBeTold) {
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;
    tmp.mkdir("a");
    tmp.mkdir("b/\xE2\x98\xBA");   // a name with no code page 437 form
    fixtures::write_file(tmp / "b/\xE2\x98\xBA/f", {1, 2, 3});
    fixtures::write_file(tmp / "a/f", {1});
    unsigned mode = 0;

    // Outside every drive: no current directory, relative names find nothing
    // (the program says so itself).
    view({"--drive", "C:=" + tmp / "a"}, tmp / "b");
    EXPECT_EQ(cwd_text(), "<fail>");
    EXPECT_EQ(curdir(3), "<fail>");
    EXPECT_EQ(dos_stat("f", mode), -1);
    EXPECT_EQ(dos_stat("C:\\f", mode), 0);
    EXPECT_FALSE(pcemu::current_directory_refusal());
    EXPECT_EQ(dos_stat("f", mode), -1);
    ASSERT_TRUE(pcemu::last_host_failure());
    EXPECT_EQ(pcemu::last_host_failure()->host_path, tmp / "b");
    EXPECT_EQ(pcemu::last_host_failure()->reason, "on no drive: no drive's host directory holds it");

    view({}, "");   // removed
    EXPECT_EQ(cwd_text(), "<fail>");
    EXPECT_FALSE(pcemu::current_directory_refusal());

    // On a drive, but a name DOS cannot take: it cannot be told, relative
    // names find nothing, and the process entry is told why.
    tmp.mkdir("b/real\\site");
    tmp.mkdir("b/real/site");
    fixtures::write_file(tmp / "b/real/site/f", {1});
    // The directory as the message shows it (a backslash doubled), and why.
    const struct {
        std::string dir, shown, why;
    } unusable[] = {
        {"b/\xE2\x98\xBA", "b/\xE2\x98\xBA", "\xE2\x98\xBA is a name DOS cannot show: not code page 437"},
        {"b/real\\site", "b/real\\\\site",
         "real\\\\site is a name DOS cannot show: holds \\\\, a character DOS forbids in a name"},
    };
    for (const auto& [dir, shown, why] : unusable) {
        view({"--drive", "D:=" + tmp.path()}, tmp / dir);
        EXPECT_EQ(cwd_text(), "<fail>") << dir;
        EXPECT_EQ(dos_stat("f", mode), -1) << dir;
        EXPECT_EQ(pcemu::current_directory_refusal(),
                  "the current directory " + tmp / shown + " cannot be used: " + why);
    }
    view({"--drive", "D:=" + tmp.path()}, tmp / "b");
    EXPECT_FALSE(pcemu::current_directory_refusal());
}

TEST(DosView, HostPathArguments) {
    pcemu::HeadlessPC pc;
    view({"--drive", "D:=/srv/site"}, "/");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/site/data/", "D:\\data"},
        {"/srv/site", "D:\\"},
        {"/srv/site/", "D:\\"},
        {"/srv/sitex/a", "C:\\srv\\sitex\\a"},
        {"/", "C:\\"},
        {"//srv/./site/../site/a//b", "D:\\a\\b"},
        {"site2/", "site2"},
        {"a//b/", "a\\b"},
        {"./sub/../x", ".\\sub\\..\\x"},
        {"/srv/site/caf\xC3\xA9", "D:\\caf\x82"},
        {"-x/y", "-x/y"},
        {"C:\\DATA", "C:\\DATA"},
        {"plain", "plain"},
        {"-b&w", "-b&w"},
    };
    for (const auto& [arg, dos] : cases) EXPECT_EQ(pcemu::host_arg_to_dos(arg).value_or("(refused)"), dos) << arg;
}

// A host path whose components DOS cannot name has no DOS form: a
// backslash in a directory name would otherwise become separators, and
// ".." among them would lead out of the directory given.
TEST(DosView, HostArgumentsWithNamesDosCannotShowAreRefused) {
    pcemu::PlatformOptions opts;
    pcemu::setup_dos_view(opts, "/");
    struct Case {
        std::string arg, reason;
    } cases[] = {
        {"/srv/sites/x\\..\\..\\etc/", "x\\\\..\\\\..\\\\etc is a name DOS cannot show: holds \\\\"},
        {"/srv/site/\xE2\x98\xBA/x", "\xE2\x98\xBA is a name DOS cannot show: not code page 437"},
        {"rel/a*b", "a*b is a name DOS cannot show: holds *"},
        {"/srv/\x1b[2J/x", "\\e[2J is a name DOS cannot show"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(pcemu::host_arg_to_dos(c.arg, &why)) << c.arg;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
}

TEST(CodePage437, NamesMapOneToOne) {
    for (int c = 1; c < 256; ++c) {
        std::string b(1, static_cast<char>(c)), back;
        std::string u = pcemu::cp437_to_utf8(b);
        ASSERT_TRUE(pcemu::utf8_to_cp437(u, back)) << c;
        EXPECT_EQ(back, b) << c;
    }
    std::string s;
    ASSERT_TRUE(pcemu::utf8_to_cp437("caf\xC3\xA9 \xE2\x96\xA0\xC2\xA0", s));
    EXPECT_EQ(s, "caf\x82 \xFE\xFF");
    EXPECT_EQ(pcemu::cp437_to_utf8("\x82\x1B"), "\xC3\xA9\x1B");
    const std::vector<std::string> invisible = {
        "\xE2\x98\xBA",        // U+263A: a glyph on screen, but no name character
        "\xFF", "a\xC3",       // not UTF-8, cut short
        "\xC0\xAF",            // overlong "/"
        "\xF0\x9F\x98\x80",    // beyond the code page
        "\xC2\x80",            // a C1 control
    };
    for (const auto& name : invisible) EXPECT_FALSE(pcemu::utf8_to_cp437(name, s)) << name;
}

TEST(CodePage437, ScreenGlyphs) {
    const std::vector<std::pair<int, char32_t>> cases = {
        {0, 0},        {1, 0x263A},   {2, 0x263B},   {7, 0x2022},   {13, 0x266A},  {27, 0x2190},
        {31, 0x25BC},  {32, ' '},     {65, 'A'},     {126, '~'},    {127, 0x2302}, {128, 0x00C7},
        {130, 0x00E9}, {176, 0x2591}, {186, 0x2551}, {201, 0x2554}, {219, 0x2588}, {254, 0x25A0},
        {255, 0x00A0},
    };
    for (const auto& [code, glyph] : cases)
        EXPECT_EQ(pcemu::cp437_glyph(static_cast<unsigned char>(code)), glyph) << code;
}

}  // namespace
