// Whatever others have put into a searched directory, a whole run lists
// only the ordinary SOM files in it, never follows a link, never waits on a
// FIFO or a device, and writes nothing but SOM headers: every entry of the
// site and of a directory outside it is the same before and after, bytes,
// mode and link target, except the headers the update rewrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/run/printable.h"
#include "reliability.h"
#include "support/runs.h"

namespace {

using rel::Bytes;
namespace keys = pcemu::keys;

// A site whose C:\DATA holds GOOD.SOM and whatever a case adds, and a
// directory outside the site that links may point into.
struct Hostile {
    fixtures::Site site;
    fixtures::TempDir outside;
    std::string victim = outside / "VICTIM.SOM";   // a SOM file nobody asked us to touch

    Hostile() {
        site.dir("DATA");
        site.som("DATA/GOOD.SOM", 1, "E:\\OLD\\NET\\", 300, 5);
        fixtures::write_som(victim, 2, "Z:\\VICTIM\\", 300, 6);
    }
    std::string data(const std::string& name) const { return site.host("DATA/" + name); }
};

struct Outcome {
    int exit = -2;
    rel::Tree site_before, site_after, outside_before, outside_after;
    std::vector<std::string> listed;
    pcemu::HeadlessPC* pc = nullptr;
};

// Run the standard keys from C:\DATA (with the given arguments); the list is
// read when the list screen waits for its key; `during` runs when the form
// waits for its first key.
void run(const Hostile& h, Outcome& o, pcemu::HeadlessPC& pc, std::vector<std::string> args = {},
         const std::string& cwd = "DATA", std::function<void()> at_list = {}, std::function<void()> at_form = {}) {
    o.site_before = rel::snapshot(h.site.root);
    o.outside_before = rel::snapshot(h.outside.path());
    o.pc = &pc;
    pc.push_key(keys::act([&] {
        o.listed = fixtures::list_lines(pc);
        if (at_list) at_list();
    }));
    pc.push_key(keys::ENTER);
    pc.push_key(keys::act([&] {
        if (at_form) at_form();
    }));
    pc.push_keys(rel::form_keys());
    o.exit = h.site.run(pc, std::move(args), cwd);
    o.site_after = rel::snapshot(h.site.root);
    o.outside_after = rel::snapshot(h.outside.path());
}

// The entries of the site that changed are exactly the SOM files named, each
// rewritten by the update rule (same length, same mode); the outside
// directory is untouched.
void expect_only_updated(const Outcome& o, const std::vector<std::string>& rels) {
    EXPECT_TRUE(rel::changed(o.outside_before, o.outside_after).empty()) << "something outside the site changed";
    std::vector<std::string> want;
    for (const auto& r : rels) want.push_back("/" + r);
    std::sort(want.begin(), want.end());
    auto got = rel::changed(o.site_before, o.site_after);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (const auto& w : want) {
        const auto& b = o.site_before.at(w);
        const auto& a = o.site_after.at(w);
        EXPECT_EQ(a.mode, b.mode) << w;
        EXPECT_EQ(Bytes(a.content.begin(), a.content.end()), rel::updated(Bytes(b.content.begin(), b.content.end())))
            << w;
    }
}

std::string message(const pcemu::HeadlessPC& pc, size_t len) { return pc.text(2, 2, static_cast<int>(len)); }

// What the run noted as the host cause of its failure ("" when none).
std::string noted(const std::string& path) {
    const auto& f = pcemu::last_host_failure();
    if (!f) return "";
    return f->host_path == path ? f->reason : "at " + f->host_path + ": " + f->reason;
}

// The entries the search left out, relative to C:\DATA, with the reasons.
std::vector<std::pair<std::string, std::string>> skipped_in(const Hostile& h) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string prefix = h.data("");
    for (const auto& e : pcemu::skipped_entries())
        out.emplace_back(e.host_path.rfind(prefix, 0) == 0 ? e.host_path.substr(prefix.size()) : e.host_path,
                         e.reason);
    std::sort(out.begin(), out.end());
    return out;
}

const std::string FORBIDDEN = ", a character DOS forbids in a name";
const std::string NOT_437 = "a name DOS cannot show: not code page 437";
std::string holds(const std::string& shown) { return "a name DOS cannot show: holds " + shown + FORBIDDEN; }

TEST(Hostile, EntriesThatAreNoOrdinarySomFile) {
    using Skips = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::function<void(Hostile&)> make;
        int exit;
        std::string msg;                    // expected on row 2 when the run is cancelled
        std::vector<std::string> listed;    // list lines after GOOD.SOM's
        std::vector<std::string> updated;   // site entries rewritten
        Skips skipped;                      // entries left out, with the reason told
        std::string note;                   // host cause of the failure, on the case's file
    } cases[] = {
        {"link to a file outside", [](Hostile& h) { ASSERT_EQ(symlink(h.victim.c_str(), h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"X.SOM", "a symbolic link"}}, ""},
        {"dangling link", [](Hostile& h) { ASSERT_EQ(symlink("/nonexistent/Y.SOM", h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"X.SOM", "a symbolic link"}}, ""},
        {"link to a directory", [](Hostile& h) { ASSERT_EQ(symlink(h.outside.path().c_str(), h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"X.SOM", "a symbolic link"}}, ""},
        {"FIFO", [](Hostile& h) { ASSERT_EQ(mkfifo(h.data("X.SOM").c_str(), 0666), 0); }, 0, "", {}, {"DATA/GOOD.SOM"},
         {{"X.SOM", "not a regular file: a FIFO"}}, ""},
        {"directory", [](Hostile& h) { h.site.dir("DATA/X.SOM"); }, 0, "", {}, {"DATA/GOOD.SOM"},
         {{"X.SOM", "not a regular file: a directory"}}, ""},
        {"empty file", [](Hostile& h) { fixtures::write_file(h.data("X.SOM"), {}); }, 1, "Cannot read file C:\\DATA\\X.SOM ",
         {"C:\\DATA\\X.SOM"}, {}, {}, ""},
        {"161 bytes", [](Hostile& h) { fixtures::write_som(h.data("X.SOM"), 3, "C:\\", 161); }, 1,
         "Cannot read file C:\\DATA\\X.SOM ", {"C:\\DATA\\X.SOM"}, {}, {}, ""},
        {"exactly 162 bytes", [](Hostile& h) { fixtures::write_som(h.data("X.SOM"), 3, "C:\\", 162); }, 0, "",
         {"C:\\DATA\\X.SOM"}, {"DATA/GOOD.SOM", "DATA/X.SOM"}, {}, ""},
        {"no write permission", [](Hostile& h) {
             fixtures::write_som(h.data("X.SOM"), 3, "C:\\");
             ASSERT_EQ(chmod(h.data("X.SOM").c_str(), 0444), 0);
         },
         1, "Cannot open file C:\\DATA\\X.SOM ", {"C:\\DATA\\X.SOM"}, {}, {},
         "read-only: the owner has no write permission"},
        // Another name of a file nobody asked us to touch (a root-only
        // one, say), made where the search looks.
        {"hard link to a file outside", [](Hostile& h) {
             ASSERT_EQ(chmod(h.victim.c_str(), 0600), 0);
             ASSERT_EQ(link(h.victim.c_str(), h.data("X.SOM").c_str()), 0);
         },
         1, "Cannot open file C:\\DATA\\X.SOM ", {"C:\\DATA\\X.SOM"}, {}, {},
         "more than one hard link (2): another name may belong to someone else"},
        {"name with ESC", [](Hostile& h) { fixtures::write_som(h.data("A\x1b[2J.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}, {{"A\x1b[2J.SOM", holds("\\e")}}, ""},
        {"name with other control bytes", [](Hostile& h) { fixtures::write_som(h.data("B\x07\x08\x7f\x01.SOM"), 3, "C:\\"); },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"B\x07\x08\x7f\x01.SOM", holds("\\x07")}}, ""},
        {"name with DEL", [](Hostile& h) { fixtures::write_som(h.data("C\x7f.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}, {{"C\x7f.SOM", holds("\\x7f")}}, ""},
        // Joined to its directory with "\" and taken apart again, this
        // name would lead out of C:\DATA to C:\VICTIM\SECRET.SOM.
        {"name with backslashes and ..", [](Hostile& h) {
             h.site.dir("VICTIM");
             h.site.som("VICTIM/SECRET.SOM", 5, "Q:\\SECRET\\", 300, 8);
             fixtures::write_som(h.data("X\\..\\..\\VICTIM\\SECRET.SOM"), 3, "C:\\");
         },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"X\\..\\..\\VICTIM\\SECRET.SOM", holds("\\\\")}}, ""},
        // ... or through a link in the directory to one outside.
        {"name with a backslash after a link's name", [](Hostile& h) {
             ASSERT_EQ(symlink(h.outside.path().c_str(), h.data("LNK").c_str()), 0);
             fixtures::write_som(h.outside / "OTHER.SOM", 5, "Q:\\OTHER\\", 300, 8);
             fixtures::write_som(h.data("LNK\\OTHER.SOM"), 3, "C:\\");
         },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"LNK\\OTHER.SOM", holds("\\\\")}}, ""},
        {"names with the other characters DOS forbids", [](Hostile& h) {
             for (const char* n : {"A<B.SOM", "A>B.SOM", "A:B.SOM", "A\"B.SOM", "A|B.SOM", "A?B.SOM", "A*B.SOM"})
                 fixtures::write_som(h.data(n), 3, "C:\\");
         },
         0, "", {}, {"DATA/GOOD.SOM"},
         {{"A\"B.SOM", holds("\"")}, {"A*B.SOM", holds("*")}, {"A:B.SOM", holds(":")}, {"A<B.SOM", holds("<")},
          {"A>B.SOM", holds(">")}, {"A?B.SOM", holds("?")}, {"A|B.SOM", holds("|")}},
         ""},
        {"name of invalid UTF-8", [](Hostile& h) { fixtures::write_som(h.data("\xff\xfe.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}, {{"\xff\xfe.SOM", NOT_437}}, ""},
        {"name of a character outside code page 437", [](Hostile& h) { fixtures::write_som(h.data("\xe2\x82\xac.SOM"), 3, "C:\\"); },
         0, "", {}, {"DATA/GOOD.SOM"}, {{"\xe2\x82\xac.SOM", NOT_437}}, ""},
        {"hidden dot name", [](Hostile& h) { fixtures::write_som(h.data(".X.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}, {}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        c.make(h);
        pcemu::HeadlessPC pc;
        Outcome o;
        run(h, o, pc);
        EXPECT_EQ(o.exit, c.exit);
        // Sorted by host name: the case's file may come before GOOD.SOM.
        std::vector<std::string> want = c.listed;
        want.push_back("C:\\DATA\\GOOD.SOM");
        std::sort(want.begin(), want.end());
        auto listed = o.listed;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, want);
        if (c.exit == 1) {
            EXPECT_EQ(message(pc, c.msg.size()), c.msg);
            EXPECT_EQ(noted(h.data("X.SOM")), c.note);
        }
        // Nothing is left out without a word.
        EXPECT_EQ(skipped_in(h), c.skipped);
        expect_only_updated(o, c.updated);
    }
}

// A device node named like a SOM file: never opened, never listed.  Making
// one needs the right to; without it there is nothing to test.
TEST(Hostile, DeviceNodeNamedLikeASomFile) {
    Hostile h;
    if (mknod(h.data("X.SOM").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod not permitted here";
    pcemu::HeadlessPC pc;
    Outcome o;
    run(h, o, pc);
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.listed, std::vector<std::string>{"C:\\DATA\\GOOD.SOM"});
    expect_only_updated(o, {"DATA/GOOD.SOM"});
}

// Searched from the deepest of 100 nested directories: the list line fits
// its row, and the update reaches the file.
TEST(Hostile, HundredComponentsDeep) {
    Hostile h;
    std::string rel = "DATA";
    std::string dos = "C:\\DATA";
    for (int i = 0; i < 100; ++i) {
        char c[8];
        std::snprintf(c, sizeof c, "D%02d", i);
        rel += std::string("/") + c;
        dos += std::string("\\") + c;
    }
    h.site.dir(rel);
    h.site.som(rel + "/DEEP.SOM", 2, "E:\\X\\", 200, 9);
    pcemu::HeadlessPC pc;
    Outcome o;
    run(h, o, pc, {}, rel);
    EXPECT_EQ(o.exit, 0);
    ASSERT_EQ(o.listed.size(), 1u);
    const std::string full = dos + "\\DEEP.SOM";
    EXPECT_LE(o.listed[0].size(), 78u);
    EXPECT_EQ(o.listed[0].substr(0, 10), full.substr(0, 10));
    EXPECT_EQ(o.listed[0].substr(o.listed[0].size() - 12), full.substr(full.size() - 12));
    expect_only_updated(o, {rel + "/DEEP.SOM"});
}

// A listed SOM file replaced by a link after the search: the open refuses
// the link, the run is cancelled naming the file, and neither the link nor
// what it points at is written.
TEST(Hostile, LinkSwappedInForAListedFile) {
    struct Case {
        const char* name;
        bool at_form;                       // swapped while the form is up (else at the list)
        std::vector<std::string> updated;
    } cases[] = {
        {"between the list and the header reads", false, {}},
        {"between the form and the save", true, {"DATA/A.SOM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        h.site.som("DATA/A.SOM", 4, "E:\\A\\", 300, 1);
        h.site.som("DATA/B.SOM", 4, "E:\\B\\", 300, 2);
        auto swap = [&] {
            ASSERT_EQ(unlink(h.data("B.SOM").c_str()), 0);
            ASSERT_EQ(symlink(h.victim.c_str(), h.data("B.SOM").c_str()), 0);
        };
        pcemu::HeadlessPC pc;
        Outcome o;
        rel::Tree victim_before = rel::snapshot(h.outside.path());
        Bytes a_before = fixtures::read_file(h.data("A.SOM"));
        run(h, o, pc, {}, "DATA", c.at_form ? std::function<void()>{} : swap,
            c.at_form ? swap : std::function<void()>{});
        EXPECT_EQ(o.exit, 1);
        const std::string want = "Cannot open file C:\\DATA\\B.SOM ";
        EXPECT_EQ(message(pc, want.size()), want);
        EXPECT_TRUE(rel::changed(victim_before, rel::snapshot(h.outside.path())).empty()) << "the link was followed";
        EXPECT_EQ(o.site_after.at("/DATA/B.SOM").kind, 'l');
        EXPECT_EQ(o.site_after.at("/DATA/B.SOM").content, h.victim);
        Bytes a_now = fixtures::read_file(h.data("A.SOM"));
        EXPECT_EQ(a_now, c.at_form ? rel::updated(a_before) : a_before);
        EXPECT_EQ(fixtures::read_file(h.data("GOOD.SOM")),
                  Bytes(o.site_before.at("/DATA/GOOD.SOM").content.begin(), o.site_before.at("/DATA/GOOD.SOM").content.end()))
            << "GOOD.SOM comes after B.SOM in the list";
    }
}

// A listed SOM file renamed away and another regular file put at its name
// while the form is up: the update writes only what the name names now,
// never the file it read before (whose descriptor may still be open).
TEST(Hostile, ListedFileRenamedAwayAndReplacedBeforeTheSave) {
    Hostile h;
    h.site.som("DATA/B.SOM", 4, "E:\\B\\", 300, 2);
    const Bytes b_before = fixtures::read_file(h.data("B.SOM"));
    Bytes replacement;
    auto replace = [&] {
        ASSERT_EQ(rename(h.data("B.SOM").c_str(), h.data("B.OLD").c_str()), 0);
        fixtures::write_som(h.data("B.SOM"), 7, "Y:\\NEW\\", 300, 9);
        replacement = fixtures::read_file(h.data("B.SOM"));
    };
    pcemu::HeadlessPC pc;
    Outcome o;
    run(h, o, pc, {}, "DATA", {}, replace);
    EXPECT_EQ(o.exit, 0) << pc.err;
    EXPECT_EQ(fixtures::read_file(h.data("B.OLD")), b_before) << "the file renamed away was written";
    EXPECT_EQ(fixtures::read_file(h.data("B.SOM")), rel::updated(replacement)) << "the file at the name";
}

// A searched directory replaced by a link to another one that holds a file
// of the same name: the file found is opened only from the directory that
// was searched, so the other one is never read or written.
TEST(Hostile, DirectorySwappedForALinkAfterTheSearch) {
    struct Case {
        const char* name;
        bool at_form;   // swapped while the form is up (else at the list)
    } cases[] = {{"between the list and the header reads", false}, {"between the form and the save", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        h.site.dir("DATA/SUB");
        h.site.som("DATA/SUB/A.SOM", 4, "E:\\A\\", 300, 1);
        fixtures::write_som(h.outside / "A.SOM", 2, "Z:\\OTHER\\", 300, 7);
        auto swap = [&] {
            ASSERT_EQ(rename(h.data("SUB").c_str(), h.data("SUB.OLD").c_str()), 0);
            ASSERT_EQ(symlink(h.outside.path().c_str(), h.data("SUB").c_str()), 0);
        };
        pcemu::HeadlessPC pc;
        Outcome o;
        run(h, o, pc, {"SUB"}, "DATA", c.at_form ? std::function<void()>{} : swap,
            c.at_form ? swap : std::function<void()>{});
        EXPECT_EQ(o.exit, 1);
        const std::string want = "Cannot open file C:\\DATA\\SUB\\A.SOM ";
        EXPECT_EQ(message(pc, want.size()), want);
        EXPECT_TRUE(rel::changed(o.outside_before, o.outside_after).empty()) << "the other directory was written";
        EXPECT_EQ(fixtures::read_file(h.data("SUB.OLD/A.SOM")),
                  Bytes(o.site_before.at("/DATA/SUB/A.SOM").content.begin(),
                        o.site_before.at("/DATA/SUB/A.SOM").content.end()));
    }
}

// The same attack through letter case: the search found 'F:\SITE1' as the
// host's site1; a user who can write the drive's directory then makes a
// link SITE1, spelled exactly as the argument, to another directory.  The
// files found are still opened from site1, the directory searched, so the
// update reaches them and nothing in the other directory.
TEST(Hostile, LetterCaseLinkMadeAfterTheSearch) {
    struct Case {
        const char* name;
        bool at_form;   // made while the form is up (else at the list)
    } cases[] = {{"between the list and the header reads", false}, {"between the form and the save", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        h.site.dir("DIR/site1");
        h.site.som("DIR/site1/A.SOM", 4, "E:\\A\\", 300, 1);
        fixtures::write_som(h.outside / "A.SOM", 2, "Z:\\OTHER\\", 300, 7);
        auto link = [&] { ASSERT_EQ(symlink(h.outside.path().c_str(), h.site.host("DIR/SITE1").c_str()), 0); };
        pcemu::HeadlessPC pc;
        Outcome o;
        o.site_before = rel::snapshot(h.site.root);
        o.outside_before = rel::snapshot(h.outside.path());
        pc.push_key(keys::act([&] {
            o.listed = fixtures::list_lines(pc);
            if (!c.at_form) link();
        }));
        pc.push_key(keys::ENTER);
        pc.push_key(keys::act([&] {
            if (c.at_form) link();
        }));
        pc.push_keys(rel::form_keys());
        o.exit = h.site.run(pc, {"F:\\SITE1"}, "DATA", {"F:=" + h.site.host("DIR")});
        EXPECT_EQ(o.exit, 0);
        EXPECT_EQ(o.listed, (std::vector<std::string>{"F:\\SITE1\\A.SOM", "C:\\DATA\\GOOD.SOM"}));
        EXPECT_TRUE(rel::changed(o.outside_before, rel::snapshot(h.outside.path())).empty())
            << "the link's directory was written";
        auto before = [&](const std::string& r) {
            const auto& e = o.site_before.at(r);
            return Bytes(e.content.begin(), e.content.end());
        };
        EXPECT_EQ(fixtures::read_file(h.site.host("DIR/site1/A.SOM")), rel::updated(before("/DIR/site1/A.SOM")));
        EXPECT_EQ(fixtures::read_file(h.data("GOOD.SOM")), rel::updated(before("/DATA/GOOD.SOM")));
        auto changed = rel::changed(o.site_before, rel::snapshot(h.site.root));
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, (std::vector<std::string>{"/DATA/GOOD.SOM", "/DIR/SITE1", "/DIR/site1/A.SOM"}));
    }
}

// Two files the program could not tell apart, since their paths differ only
// in letter case: whichever it kept, the other would silently miss the
// update.  The search stops the run before anything is written and names
// both.  The same file reached under two spellings (through ".") is no
// such case: it is listed twice and updated.
TEST(Hostile, FilesThatDifferOnlyInLetterCase) {
    struct Case {
        const char* name;
        std::function<void(Hostile&)> make;
        std::vector<std::string> args;
        std::string msg;                     // "" when the run goes through
        std::string dir, first, second;      // the host cause: where, and the two paths (site-relative)
    } cases[] = {
        {"X.SOM and x.som in one directory",
         [](Hostile& h) {
             h.site.som("DATA/X.SOM", 4, "E:\\X\\");
             h.site.som("DATA/x.som", 4, "E:\\x\\");
         },
         {}, "Cannot search directory C:\\DATA ", "DATA", "DATA/X.SOM", "DATA/x.som"},
        {"directories A and a both given",
         [](Hostile& h) {
             h.site.dir("DATA/A");
             h.site.dir("DATA/a");
             h.site.som("DATA/A/S.SOM", 4, "E:\\A\\");
             h.site.som("DATA/a/S.SOM", 4, "E:\\a\\");
         },
         {"A", "a"}, "Cannot search directory a ", "DATA/a", "DATA/A/S.SOM", "DATA/a/S.SOM"},
        {"a directory named in a letter case that two match",
         [](Hostile& h) {
             h.site.dir("DATA/Sub");
             h.site.dir("DATA/sub");
             h.site.som("DATA/Sub/S.SOM", 4, "E:\\A\\");
             h.site.som("DATA/sub/T.SOM", 4, "E:\\B\\");
         },
         {"SUB"}, "Cannot search directory SUB ", "DATA", "DATA/Sub", "DATA/sub"},
        {"the same file through .", [](Hostile&) {}, {"."}, "", "", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        c.make(h);
        pcemu::HeadlessPC pc;
        Outcome o;
        run(h, o, pc, c.args);
        if (c.msg.empty()) {
            EXPECT_EQ(o.exit, 0);
            EXPECT_EQ(o.listed, (std::vector<std::string>{"C:\\DATA\\.\\GOOD.SOM", "C:\\DATA\\GOOD.SOM"}));
            expect_only_updated(o, {"DATA/GOOD.SOM"});
            continue;
        }
        EXPECT_EQ(o.exit, 1);
        EXPECT_EQ(message(pc, c.msg.size()), c.msg);
        EXPECT_TRUE(o.listed.empty()) << "the form was reached";
        EXPECT_EQ(noted(h.site.host(c.dir)),
                  h.site.host(c.first) + " and " + h.site.host(c.second) + " differ only in letter case");
        expect_only_updated(o, {});
    }
}

// A current directory whose name DOS cannot take as one name would be taken
// apart in every path built on it ('real\site' would search real/site) or
// could not be spelled at all: the run is refused before anything is shown
// or searched, with one line on standard error.
TEST(Hostile, CurrentDirectoryThatDosCannotName) {
    struct Case {
        const char* name;
        std::string dir;     // below DATA
        std::string shown;   // the name as the message shows it
        std::string why;
    } cases[] = {
        {"a backslash", "real\\site", "real\\\\site", holds("\\\\")},
        {"a character outside code page 437", "caf\xe2\x98\xba", "caf\xe2\x98\xba", NOT_437},
        {"an escape sequence", "x\x1b]0;T\x07", "x\\e]0;T\\x07", holds("\\e")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hostile h;
        h.site.dir("DATA/" + c.dir);
        h.site.som("DATA/" + c.dir + "/HERE.SOM", 4, "E:\\H\\");
        h.site.dir("DATA/real/site");
        h.site.som("DATA/real/site/THERE.SOM", 4, "E:\\T\\");
        pcemu::HeadlessPC pc;
        Outcome o;
        run(h, o, pc, {}, "DATA/" + c.dir);
        EXPECT_EQ(o.exit, 1);
        EXPECT_EQ(pc.err, "tarnsetr: the current directory " + pcemu::printable(h.data(c.dir)) +
                              " cannot be used: " + c.shown + " is " + c.why + "\n");
        EXPECT_EQ(pc.keys_read, 0);
        EXPECT_EQ(fixtures::trimmed_row(pc, 2), "") << "the screen was used";
        expect_only_updated(o, {});
    }
}

// A directory argument given as a host path, one of whose directories
// someone named x\..\..\VICTIM: as DOS separators those backslashes would
// lead the search out of the path given and into a directory nobody named.
TEST(Hostile, HostArgumentThroughADirectoryNamedWithBackslashes) {
    Hostile h;
    h.site.dir("DATA/sites/x\\..\\..\\VICTIM");
    h.site.dir("VICTIM");
    h.site.som("VICTIM/SECRET.SOM", 2, "Z:\\SECRET\\");
    pcemu::HeadlessPC pc;
    Outcome o;
    run(h, o, pc, {h.data("sites/x\\..\\..\\VICTIM") + "/"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(pc.err, "tarnsetr: " + h.data("sites/x\\\\..\\\\..\\\\VICTIM") +
                          "/: x\\\\..\\\\..\\\\VICTIM is a name DOS cannot show: holds \\\\, a character DOS "
                          "forbids in a name\n");
    EXPECT_EQ(pc.keys_read, 0);
    expect_only_updated(o, {});
}

// A directory of 100,000 entries among which a few SOM files: the search
// finds exactly those, in any letter case, and no near miss.
TEST(Hostile, HundredThousandFiles) {
    // On a memory file system when there is one: making and removing the
    // entries is the slow part, and the search is the same on any.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string saved = tmpdir ? tmpdir : "";
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    Hostile h;
    if (tmpdir) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    std::string big = h.site.dir("BIG");
    for (int i = 0; i < 100000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%06d.DAT", i);
        int fd = ::open((big + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    for (const char* miss : {"X.SOMX", "X.SO", "SOM", "X_SOM", "XSOM.DAT"}) fixtures::write_file(big + "/" + miss, {1, 2, 3});
    const std::vector<std::string> soms{"F004711.SOM", "F050000.SOM", "F099999.SOM", "lower.som", "Mixed.Som"};
    for (size_t i = 0; i < soms.size(); ++i)
        fixtures::write_som(big + "/" + soms[i], 1, "E:\\OLD\\", 200, static_cast<uint32_t>(i));
    pcemu::HeadlessPC pc;
    Outcome o;
    run(h, o, pc, {}, "BIG");
    EXPECT_EQ(o.exit, 0);
    std::vector<std::string> want;
    std::vector<std::string> updated;
    for (const auto& s : soms) {
        want.push_back("C:\\BIG\\" + s);
        updated.push_back("BIG/" + s);
    }
    auto listed = o.listed;
    std::sort(listed.begin(), listed.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    expect_only_updated(o, updated);
    std::error_code ec;
    std::filesystem::remove_all(big, ec);
}

}  // namespace
