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

TEST(Hostile, EntriesThatAreNoOrdinarySomFile) {
    struct Case {
        const char* name;
        std::function<void(Hostile&)> make;
        int exit;
        std::string msg;                    // expected on row 2 when the run is cancelled
        std::vector<std::string> listed;    // list lines after GOOD.SOM's
        std::vector<std::string> updated;   // site entries rewritten
    } cases[] = {
        {"link to a file outside", [](Hostile& h) { ASSERT_EQ(symlink(h.victim.c_str(), h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}},
        {"dangling link", [](Hostile& h) { ASSERT_EQ(symlink("/nonexistent/Y.SOM", h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}},
        {"link to a directory", [](Hostile& h) { ASSERT_EQ(symlink(h.outside.path().c_str(), h.data("X.SOM").c_str()), 0); },
         0, "", {}, {"DATA/GOOD.SOM"}},
        {"FIFO", [](Hostile& h) { ASSERT_EQ(mkfifo(h.data("X.SOM").c_str(), 0666), 0); }, 0, "", {}, {"DATA/GOOD.SOM"}},
        {"directory", [](Hostile& h) { h.site.dir("DATA/X.SOM"); }, 0, "", {}, {"DATA/GOOD.SOM"}},
        {"empty file", [](Hostile& h) { fixtures::write_file(h.data("X.SOM"), {}); }, 1, "Cannot read file C:\\DATA\\X.SOM ",
         {"C:\\DATA\\X.SOM"}, {}},
        {"161 bytes", [](Hostile& h) { fixtures::write_som(h.data("X.SOM"), 3, "C:\\", 161); }, 1,
         "Cannot read file C:\\DATA\\X.SOM ", {"C:\\DATA\\X.SOM"}, {}},
        {"exactly 162 bytes", [](Hostile& h) { fixtures::write_som(h.data("X.SOM"), 3, "C:\\", 162); }, 0, "",
         {"C:\\DATA\\X.SOM"}, {"DATA/GOOD.SOM", "DATA/X.SOM"}},
        {"no write permission", [](Hostile& h) {
             fixtures::write_som(h.data("X.SOM"), 3, "C:\\");
             ASSERT_EQ(chmod(h.data("X.SOM").c_str(), 0444), 0);
         },
         1, "Cannot open file C:\\DATA\\X.SOM ", {"C:\\DATA\\X.SOM"}, {}},
        {"name with ESC", [](Hostile& h) { fixtures::write_som(h.data("A\x1b[2J.SOM"), 3, "C:\\"); }, 0, "",
         {"C:\\DATA\\A\x1b[2J.SOM"}, {"DATA/A\x1b[2J.SOM", "DATA/GOOD.SOM"}},
        {"name with other control bytes", [](Hostile& h) { fixtures::write_som(h.data("B\x07\x08\x7f\x01.SOM"), 3, "C:\\"); },
         0, "", {"C:\\DATA\\B\x07\x08\x7f\x01.SOM"}, {"DATA/B\x07\x08\x7f\x01.SOM", "DATA/GOOD.SOM"}},
        {"name of invalid UTF-8", [](Hostile& h) { fixtures::write_som(h.data("\xff\xfe.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}},
        {"name of a character outside code page 437", [](Hostile& h) { fixtures::write_som(h.data("\xe2\x82\xac.SOM"), 3, "C:\\"); },
         0, "", {}, {"DATA/GOOD.SOM"}},
        {"hidden dot name", [](Hostile& h) { fixtures::write_som(h.data(".X.SOM"), 3, "C:\\"); }, 0, "", {},
         {"DATA/GOOD.SOM"}},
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
        }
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
