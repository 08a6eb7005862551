// DOS files on the host file system: name resolution, file status, the
// directory search, and handle-based input and output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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

// Drive D: is a temporary directory, and the current directory is its root
// unless a test moves it.
class DosFiles : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;

    void SetUp() override { at(tmp.path()); }

    void at(const std::string& cwd) {
        pcemu::PlatformOptions o;
        o.drives[3] = tmp.path();
        pcemu::setup_dos_view(o, cwd);
    }
    void file(const std::string& rel, const std::string& content = "x") {
        fixtures::write_file(tmp / rel, std::vector<uint8_t>(content.begin(), content.end()));
    }
    // What a file opened by its DOS name holds, or "<fail>".
    std::string contents(const char* path) {
        int h = dos_open(path, DOS_O_RDWR);
        if (h < 0) return "<fail>";
        char buf[64];
        int n = dos_read(h, buf, sizeof buf);
        dos_close(h);
        return n < 0 ? "<read fail>" : std::string(buf, static_cast<size_t>(n));
    }
    std::string status(const char* path) {
        unsigned mode = 0;
        if (dos_stat(path, mode) != 0) return "fail";
        return mode == DOS_S_IFDIR ? "dir" : mode == DOS_S_IFREG ? "file" : "mode " + std::to_string(mode);
    }
    std::vector<std::string> find(const char* pattern) {
        FINDBLOCK b;
        std::vector<std::string> names;
        for (int r = dos_findfirst(pattern, 0, &b); r == 0; r = dos_findnext(&b)) names.push_back(b.name);
        return names;
    }
};

TEST_F(DosFiles, NamesResolveExactlyThenIgnoringCase) {
    tmp.mkdir("Data/Sub");
    file("Data/Sub/File.SOM", "plain");
    file("abc", "lower");
    file("ABC", "upper");
    file("aBc", "mixed");
    file("caf\xC3\xA9.som", "accent");
    EXPECT_EQ(contents("D:\\DATA\\SUB\\FILE.SOM"), "plain");
    EXPECT_EQ(contents("d:/data/sub/file.som"), "plain");
    EXPECT_EQ(contents("Data\\\\Sub\\.\\File.SOM"), "plain");
    // An exact spelling wins; otherwise the byte-wise smallest host name.
    EXPECT_EQ(contents("abc"), "lower");
    EXPECT_EQ(contents("ABC"), "upper");
    EXPECT_EQ(contents("aBc"), "mixed");
    EXPECT_EQ(contents("Abc"), "upper");
    EXPECT_EQ(contents("abC"), "upper");
    tmp.mkdir("v");
    for (const char* name : {"v/xyz", "v/Xyz", "v/xYz", "v/XYZ", "v/xyZ", "v/XyZ"}) file(name, name + 2);
    EXPECT_EQ(contents("v\\XYz"), "XYZ");
    // Only ASCII letters fold: é (130) is not É (144).
    EXPECT_EQ(contents("CAF\x82.SOM"), "accent");
    EXPECT_EQ(contents("CAF\x90.SOM"), "<fail>");
}

TEST_F(DosFiles, DotDotStaysOnItsDrive) {
    tmp.mkdir("Data/Sub");
    tmp.mkdir("Other");
    file("top", "top");
    at(tmp / "Data/Sub");
    EXPECT_EQ(contents("..\\..\\top"), "top");
    EXPECT_EQ(status("..\\..\\Other"), "dir");
    EXPECT_EQ(status("..\\.."), "dir");
    EXPECT_EQ(status("..\\..\\.."), "fail");
    EXPECT_EQ(contents("..\\..\\..\\top"), "<fail>");
    EXPECT_EQ(status("D:\\..\\Other"), "fail");
    EXPECT_EQ(status("\\Data\\..\\..\\Data"), "fail");
    EXPECT_EQ(status("D:\\Data\\Sub\\..\\..\\Other"), "dir");
}

TEST_F(DosFiles, StatusOfRootsDrivesAndSeparators) {
    tmp.mkdir("Data");
    file("Data/f.som");
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"D:", "fail"},         {"D:\\", "fail"},      {"\\", "fail"},      {"/", "fail"},
        {"d:/", "fail"},        {"", "fail"},          {"Data\\", "fail"},  {"Data/", "fail"},
        {"D:\\Data\\", "fail"}, {"D:\\Data", "dir"},   {"data", "dir"},     {"D:Data", "dir"},
        {".", "dir"},           {"Data\\F.SOM", "file"}, {"Data\\f.som\\x", "fail"},
        {"Data\\none", "fail"}, {"Q:\\Data", "fail"},  {"C:\\", "fail"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(status(path), want) << path;
}

TEST_F(DosFiles, LinksDevicesAndPipes) {
    tmp.mkdir("real");
    file("real/a.som", "linked");
    file("target.som", "target");
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "target.som").c_str(), (tmp / "filelink.som").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "pipe.som").c_str(), 0644), 0);

    // A named link to a directory is that directory; through it, files open.
    EXPECT_EQ(status("DIRLINK"), "dir");
    EXPECT_EQ(contents("dirlink\\a.som"), "linked");
    EXPECT_EQ(find("dirlink\\*.som"), std::vector<std::string>{"a.som"});
    // A link as the file itself, a pipe (which must not block) and a device
    // are never opened.
    EXPECT_EQ(status("filelink.som"), "fail");
    EXPECT_EQ(contents("filelink.som"), "<fail>");
    EXPECT_EQ(contents("dirlink"), "<fail>");
    EXPECT_EQ(status("pipe.som"), "fail");
    EXPECT_EQ(contents("pipe.som"), "<fail>");
    EXPECT_EQ(contents("real"), "<fail>");
    EXPECT_EQ(contents("C:\\dev\\null"), "<fail>");
    EXPECT_EQ(contents("C:\\DEV\\NULL"), "<fail>");
}

TEST_F(DosFiles, ReadOnlyFileIsNotOpenedForWriting) {
    file("ro.som", "data");
    ASSERT_EQ(chmod((tmp / "ro.som").c_str(), 0444), 0);
    // Even for root, who could write it.
    EXPECT_LT(dos_open("ro.som", DOS_O_RDWR), 0);
    int h = dos_open("ro.som", 0);
    ASSERT_GE(h, 0);
    char c;
    EXPECT_EQ(dos_read(h, &c, 1), 1);
    dos_close(h);
}

TEST_F(DosFiles, SearchReturnsVisibleRegularFilesInHostOrder) {
    tmp.mkdir("dir.som");
    for (const char* name : {"b.som", "A.SOM", "c.SoM", ".hidden.som", "other.txt", "x.somx", "som",
                             "\xE2\x98\xBA.som", "esc\x1B.som", "back\\slash.som", "caf\xC3\xA9.som", "Z.SOM",
                             "a.b.som"})
        file(name);
    ASSERT_EQ(symlink((tmp / "b.som").c_str(), (tmp / "link.som").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "fifo.som").c_str(), 0644), 0);
    const std::vector<std::string> want = {"A.SOM", "Z.SOM", "a.b.som", "b.som", "c.SoM", "caf\x82.som"};
    EXPECT_EQ(find("D:\\*.som"), want);
    EXPECT_EQ(find("*.SOM"), want);
    EXPECT_EQ(find("\\*.som"), want);
    EXPECT_EQ(find("D:*.som"), want);
    EXPECT_EQ(find("D:\\?.som"), (std::vector<std::string>{"A.SOM", "Z.SOM", "b.som", "c.SoM"}));
    EXPECT_EQ(find("D:\\caf\x82*"), std::vector<std::string>{"caf\x82.som"});
    EXPECT_EQ(find("D:\\none\\*.som"), std::vector<std::string>{});
    EXPECT_EQ(find("D:\\dir.som\\*.som"), std::vector<std::string>{});
    EXPECT_EQ(find("D:\\b.som\\*.som"), std::vector<std::string>{});
    EXPECT_EQ(find("D:\\"), std::vector<std::string>{});
}

// The host order is the order of the names' bytes, past their first eight
// as within them: names alike up to there, a name that is the start of
// another, a byte past ASCII against an ASCII one.
TEST_F(DosFiles, SearchOrdersNamesByAllTheirBytes) {
    for (const char* name : {"longname2.som", "longname10.som", "longname1.som", "longnam.som", "caf\xC3\xA9s.som",
                             "cafes.som", "longname1.somx"})
        file(name);
    EXPECT_EQ(find("D:\\*.som"), (std::vector<std::string>{"cafes.som", "caf\x82s.som", "longnam.som",
                                                            "longname1.som", "longname10.som", "longname2.som"}));
}

// Every entry that matches the pattern but is not returned is told once,
// with the reason; entries that do not match, and dot names, are not.
TEST_F(DosFiles, SearchTellsWhatItLeavesOut) {
    tmp.mkdir("dir.som");
    for (const char* name : {"ok.som", "\xE2\x98\xBA.som", "\xE2\x98\xBA.txt", "a\\b.som", "a\\b.txt", ".dot.som"})
        file(name);
    ASSERT_EQ(symlink("ok.som", (tmp / "link.som").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "fifo.som").c_str(), 0644), 0);
    // Searched twice under two spellings: each entry is told once.
    EXPECT_EQ(find("*.som"), std::vector<std::string>{"ok.som"});
    EXPECT_EQ(find("D:\\*.SOM"), std::vector<std::string>{"ok.som"});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : pcemu::skipped_entries()) got.emplace_back(e.host_path, e.reason);
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, std::string>> want = {
        {tmp / "a\\b.som", "a name DOS cannot show: holds \\\\, a character DOS forbids in a name"},
        {tmp / "dir.som", "not a regular file: a directory"},
        {tmp / "fifo.som", "not a regular file: a FIFO"},
        {tmp / "link.som", "a symbolic link"},
        {tmp / "\xE2\x98\xBA.som", "a name DOS cannot show: not code page 437"},
    };
    EXPECT_EQ(got, want);
}

// The host cause of each kind of failure: the host path and the reason.
TEST_F(DosFiles, FailuresTellTheirHostCause) {
    tmp.mkdir("real");
    file("f.som");
    file("ro.som");
    ASSERT_EQ(chmod((tmp / "ro.som").c_str(), 0444), 0);
    file("twice.som");
    ASSERT_EQ(link((tmp / "twice.som").c_str(), (tmp / "real/other").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "f.som").c_str(), (tmp / "filelink.som").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "pipe.som").c_str(), 0644), 0);
    auto open_rw = [](const char* p) { return [p] { return dos_open(p, DOS_O_RDWR) >= 0; }; };
    auto stat_of = [](const char* p) {
        return [p] {
            unsigned mode;
            return dos_stat(p, mode) == 0;
        };
    };
    auto search = [](const char* p) {
        return [p] {
            FINDBLOCK b;
            return dos_findfirst(p, 0, &b) == 0;
        };
    };
    const std::string t = tmp.path();
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::string path, reason;
    } cases[] = {
        {"open: missing", open_rw("none.som"), t + "/none.som", "no such file or directory"},
        {"open: a directory", open_rw("real"), t + "/real", "not a regular file: a directory"},
        {"open: a symbolic link", open_rw("filelink.som"), t + "/filelink.som", "a symbolic link"},
        {"open: a FIFO", open_rw("pipe.som"), t + "/pipe.som", "not a regular file: a FIFO"},
        {"open: read-only", open_rw("ro.som"), t + "/ro.som", "read-only: the owner has no write permission"},
        {"open: two hard links", open_rw("twice.som"), t + "/twice.som",
         "more than one hard link (2): another name may belong to someone else"},
        {"open: a file as a directory", open_rw("f.som\\x"), t + "/f.som/x", "not a directory"},
        {"open: a forbidden character", open_rw("a?b.som"), t + "/a?b.som",
         "a name DOS cannot show: holds ?, a character DOS forbids in a name"},
        {"open: a drive with no directory", open_rw("Q:\\X.SOM"), "", "no host directory is given for drive Q:"},
        {"status: a link to a file", stat_of("filelink.som"), t + "/filelink.som",
         "a symbolic link to something that is not a directory"},
        {"status: a FIFO", stat_of("pipe.som"), t + "/pipe.som", "not a regular file: a FIFO"},
        {"status: missing", stat_of("real\\none"), t + "/real/none", "no such file or directory"},
        {"search: missing directory", search("none\\*.som"), t + "/none", "no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
        const auto& f = pcemu::last_host_failure();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->host_path, c.path);
        EXPECT_EQ(f->reason, c.reason);
        // The next call that succeeds has nothing to tell.
        EXPECT_TRUE(stat_of("f.som")());
        EXPECT_FALSE(pcemu::last_host_failure());
    }
}

// A path the search returned opens the very file returned, from the
// directory searched: not a name that matches it more exactly made since,
// nor whatever has since been put at the directory's name.
TEST_F(DosFiles, FoundFileOpensFromTheDirectorySearched) {
    tmp.mkdir("sub");
    file("sub/x.som", "found");
    ASSERT_EQ(find("SUB\\*.SOM"), std::vector<std::string>{"x.som"});
    file("sub/X.SOM", "later");
    EXPECT_EQ(contents("D:\\SUB\\X.SOM"), "found");
    EXPECT_EQ(contents("SUB\\x.som"), "found");
    // A path the search did not return is resolved as ever.
    EXPECT_EQ(contents("D:\\sub\\.\\X.SOM"), "later");
    // The directory put aside and another put in its place: refused.
    ASSERT_EQ(rename((tmp / "sub").c_str(), (tmp / "old").c_str()), 0);
    tmp.mkdir("SUB");
    file("SUB/x.som", "other");
    EXPECT_EQ(contents("D:\\SUB\\X.SOM"), "<fail>");
    ASSERT_TRUE(pcemu::last_host_failure());
    EXPECT_EQ(pcemu::last_host_failure()->reason, "no such file or directory");
    EXPECT_EQ(pcemu::last_host_failure()->host_path, tmp / "sub");
}

TEST_F(DosFiles, SearchBlockBecomesTheTransferArea) {
    file("one.som", "12345");
    FINDBLOCK b;
    void* before = dos_getdta();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(dos_findfirst("*.som", 0, &b), 0);
    EXPECT_EQ(dos_getdta(), &b);
    EXPECT_EQ(b.name, "one.som");
    EXPECT_NE(dos_findnext(&b), 0);
    EXPECT_NE(dos_findnext(&b), 0);
    dos_setdta(before);
    EXPECT_EQ(dos_getdta(), before);
    FINDBLOCK none;
    EXPECT_NE(dos_findfirst("*.xyz", 0, &none), 0);
    EXPECT_EQ(dos_getdta(), &none);
}

TEST_F(DosFiles, HeaderWriteChangesOnlyItsBytes) {
    std::vector<uint8_t> original = fixtures::som_bytes(1, "F:\\NET\\", 512, 7);
    fixtures::write_file(tmp / "v.som", original);
    int h = dos_open("V.SOM", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> hdr(162);
    EXPECT_EQ(dos_seek(h, 0), 0);
    ASSERT_EQ(dos_read(h, hdr.data(), 162), 162);
    for (size_t i = 0; i < 162; ++i) EXPECT_EQ(hdr[i], original[i]);
    hdr[12] = 8;
    hdr[14] = 'G';
    EXPECT_EQ(dos_seek(h, 0), 0);
    EXPECT_EQ(dos_write(h, hdr.data(), 162), 162);
    EXPECT_EQ(dos_write(h, hdr.data(), 0), 0);   // no bytes: the file is not cut
    dos_close(h);
    std::vector<uint8_t> now = fixtures::read_file(tmp / "v.som");
    ASSERT_EQ(now.size(), 512u);
    std::vector<uint8_t> expect = original;
    expect[12] = 8;
    expect[14] = 'G';
    EXPECT_EQ(now, expect);
}

TEST_F(DosFiles, ShortReadsBadHandlesAndProcessEnd) {
    file("short.som", "abc");
    int h = dos_open("short.som", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    char buf[162];
    EXPECT_EQ(dos_read(h, buf, 162), 3);
    EXPECT_EQ(dos_read(h, buf, 162), 0);
    EXPECT_EQ(dos_seek(h, 1), 1);
    EXPECT_EQ(dos_read(h, buf, 162), 2);
    EXPECT_EQ(dos_seek(h, -1), -1);
    int h2 = dos_open("short.som", DOS_O_RDWR);
    EXPECT_GE(h2, 0);
    EXPECT_NE(h2, h);
    dos_close(h);
    EXPECT_EQ(dos_read(h, buf, 1), -1);
    EXPECT_EQ(dos_write(h, buf, 1), -1);
    EXPECT_EQ(dos_seek(h, 0), -1);
    EXPECT_EQ(dos_read(-1, buf, 1), -1);
    // DOS closes whatever a program left open when it ends.
    pcemu::dos_process_end();
    EXPECT_EQ(dos_read(h2, buf, 1), -1);
    EXPECT_EQ(contents("short.som"), "abc");
}

}  // namespace
