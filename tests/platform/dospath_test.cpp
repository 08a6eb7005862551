// Path text on its own: letter case, host paths, DOS paths and wildcards,
// with no file system behind them.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/dos/dospath.h"

namespace {

using Parts = std::vector<std::string>;

// Three functions must agree on what a letter is: ascii_folded over whole strings, ascii_iequal
// over pairs and ascii_letter on single bytes. A wider idea of a letter in one of them would let
// two spellings match in one place and differ in another.
TEST(DosPathText, LetterCaseFoldsOnlyAToZ) {
    // Bytes outside A-Z stay, whatever the locale: code page 437's 0x80
    // (C cedilla) and UTF-8's 0xC3 0x89 (E acute) are not letters here.
    EXPECT_EQ(pcemu::ascii_folded("ABC.Som[@]"), "abc.som[@]");
    // Z is the one byte that changes here; the three before it come back as they went in.
    EXPECT_EQ(pcemu::ascii_folded("\x80\xc3\x89Z"), "\x80\xc3\x89z");
    struct Case {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"VELMRUN.SOM", "velmrun.som", true},
        {"a", "A", true},
        {"@", "`", false},          // 0x40 and 0x60 differ by 32 but are no letters
        {"[", "{", false},
        {"\xc3\x89", "\xc3\xa9", false},   // E acute and e acute: not ASCII letters
        {"abc", "abcd", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pcemu::ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Both ends of each range count as letters. The cast matters in the next loop: where char is
    // signed, 0x80 would otherwise be passed as -128 rather than 128.
    for (char c : std::string("AZaz")) EXPECT_TRUE(pcemu::ascii_letter(static_cast<unsigned char>(c))) << c;
    // The first four probes sit right beside the ranges: @ before A, [ after Z, ` before a and {
    // after z, so a bound that is off by one shows here.
    for (char c : std::string("@[`{0 \x80")) EXPECT_FALSE(pcemu::ascii_letter(static_cast<unsigned char>(c))) << c;
}

// Paths are handled as lists of components, with the root as the empty list, and the text form is
// rebuilt from the list.
TEST(DosPathText, HostPathsSplitNormaliseAndJoin) {
    struct Case {
        const char* path;
        // The raw split drops empty components but keeps . and .. as they stand; the normal form
        // resolves them. So /srv/./site/../data splits into five parts and normalises to srv,
        // data.
        Parts split, normal;
    } cases[] = {
        {"/", {}, {}},
        {"", {}, {}},
        {"//srv///site/", {"srv", "site"}, {"srv", "site"}},
        {"/srv/./site/../data", {"srv", ".", "site", "..", "data"}, {"srv", "data"}},
        {"/../../etc", {"..", "..", "etc"}, {"etc"}},   // never above the root
        {"a\\b/c", {"a\\b", "c"}, {"a\\b", "c"}},        // a backslash is a host name's own
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcemu::split_path(c.path, false), c.split) << c.path;
        EXPECT_EQ(pcemu::normal_components(c.path), c.normal) << c.path;
    }
    // With true the backslash separates as well as the slash, and a doubled one leaves no empty
    // component. The drive is not treated specially: C: is simply the first part.
    EXPECT_EQ(pcemu::split_path("C:\\DATA/sub\\\\x", true), (Parts{"C:", "DATA", "sub", "x"}));

    EXPECT_EQ(pcemu::join_host({}), "/");
    EXPECT_EQ(pcemu::join_host({"srv", "site"}), "/srv/site");
    // A root of / already ends in the separator, so joining with another one would give //etc;
    // child has the same case to handle.
    EXPECT_EQ(pcemu::host_path("/", {}), "/");
    EXPECT_EQ(pcemu::host_path("/", {"etc"}), "/etc");
    EXPECT_EQ(pcemu::host_path("/srv", {}), "/srv");
    EXPECT_EQ(pcemu::host_path("/srv", {"a", "b"}), "/srv/a/b");
    EXPECT_EQ(pcemu::child("/", "x"), "/x");
    EXPECT_EQ(pcemu::child("/srv", "x"), "/srv/x");

    // A relative dir is taken from base, so site/../data from /srv becomes /srv/data. No value
    // comes back unless the result is anchored at the root, and an empty dir is refused even with
    // a good base rather than read as the base itself.
    struct Abs {
        const char *dir, *base;
        std::optional<std::string> out;
    } abs[] = {
        {"/srv//site/", "", "/srv/site"},
        {"site/../data", "/srv", "/srv/data"},
        {"..", "/", "/"},
        {"site", "", std::nullopt},          // relative with no base
        {"site", "rel", std::nullopt},       // relative base
        {"", "/srv", std::nullopt},
    };
    for (const auto& c : abs) EXPECT_EQ(pcemu::absolute_normal(c.dir, c.base), c.out) << c.dir << " from " << c.base;

    // The prefix is the first argument. The empty list, which is the root, is a prefix of every
    // path, and a path is a prefix of itself.
    EXPECT_TRUE(pcemu::has_prefix({}, {"a"}));
    EXPECT_TRUE(pcemu::has_prefix({"srv", "site"}, {"srv", "site", "x"}));
    EXPECT_TRUE(pcemu::has_prefix({"srv"}, {"srv"}));
    // Compared as text, /srv/site would also be a prefix of /srv/site2.
    EXPECT_FALSE(pcemu::has_prefix({"srv", "site"}, {"srv", "site2"}));   // whole components only
    EXPECT_FALSE(pcemu::has_prefix({"srv", "site"}, {"srv"}));
}

// Parsing only takes the text apart: .. stays in comps, and rest is what follows the drive, with
// its separators untouched.
TEST(DosPathText, DosPathsParse) {
    struct Case {
        const char* text;
        int drive;
        bool absolute;
        Parts comps;
        const char* rest;
    } cases[] = {
        {"C:\\DATA\\X.SOM", 2, true, {"DATA", "X.SOM"}, "\\DATA\\X.SOM"},
        {"d:sub/x", 3, false, {"sub", "x"}, "sub/x"},
        {"z:", 25, false, {}, ""},
        {"\\", 7, true, {}, "\\"},
        {"SUB\\\\..\\.", 7, false, {"SUB", "..", "."}, "SUB\\\\..\\."},
        {"", 7, false, {}, ""},
        {"1:\\X", 7, false, {"1:", "X"}, "1:\\X"},   // no drive letter: a name
        {"@:X", 7, false, {"@:X"}, "@:X"},
    };
    for (const auto& c : cases) {
        // The 7 is the drive used when the text names none. No row names drive 7 (H:) itself, so a
        // default cannot pass for a parsed letter.
        pcemu::DosPath p = pcemu::parse_dos_path(c.text, 7);
        EXPECT_EQ(p.drive, c.drive) << c.text;
        EXPECT_EQ(p.absolute, c.absolute) << c.text;
        EXPECT_EQ(p.comps, c.comps) << c.text;
        EXPECT_EQ(p.rest, c.rest) << c.text;
    }
    // Drives count from 0 for A in either case, and -1 means no drive letter.
    for (auto [letter, drive] : {std::pair{'A', 0}, {'c', 2}, {'Z', 25}, {'z', 25}, {'@', -1}, {'[', -1},
                                 {'`', -1}, {'{', -1}, {'1', -1}})
        EXPECT_EQ(pcemu::drive_of_letter(letter), drive) << letter;
    struct Last {
        const char *full, *dir, *name;
    } last[] = {
        {"C:\\DATA\\X.SOM", "C:\\DATA\\", "X.SOM"},
        {"C:X.SOM", "C:", "X.SOM"},
        {"X.SOM", "", "X.SOM"},
        {"a/b\\c", "a/b\\", "c"},
        {"C:\\", "C:\\", ""},
    };
    for (const auto& c : last) {
        std::string dir, name;
        pcemu::split_last(c.full, dir, name);
        EXPECT_EQ(dir, c.dir) << c.full;
        EXPECT_EQ(name, c.name) << c.full;
    }
}

// The pattern must use up the whole name: A*B*C fails on "AxxBxxC x" because text is left after
// the C. A star may stand for nothing, which is why *.som takes .som.
TEST(DosPathText, WildcardsMatchAsDosDoes) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.som", "VELMRUN.SOM", true},
        {"*.SOM", "payroll.som", true},
        {"*.som", "X.SOMX", false},
        {"*.som", ".som", true},
        {"*.som", "som", false},
        {"*", "", true},
        {"", "", true},
        {"", "A", false},
        {"?.SOM", "A.SOM", true},
        {"?.SOM", ".SOM", false},    // ? is exactly one character
        {"A*B*C", "AxxBxxBxC", true},  // the star backtracks
        {"A*B*C", "AxxBxxC x", false},
        {"**.s*m", "x.som", true},
        {"\x80*", "\x80" "A", true},   // code page 437 bytes match themselves
        {"\x80*", "\x87" "A", false},  // and have no case
    };
    for (const auto& c : cases) EXPECT_EQ(pcemu::wild_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

}  // namespace
