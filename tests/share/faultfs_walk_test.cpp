// The fault walk on a real file system: the site lies on faultfs (FUSE),
// and run by run the n-th operation of one kind fails once with one errno,
// for every n up to the number of such operations a clean run makes, so the
// errors come back from the kernel through the real system calls.  Each run
// must end as the platform promises for that errno:
//
//   a device error (EIO, ENOTCONN, ESTALE, ETIMEDOUT) that reaches a call
//       brings up the box for drive C; R is answered and the run completes
//       with every file new (exit 0);
//   an ordinary failure (ENOSPC, EACCES, EROFS) that reaches a call ends
//       the run with the program's message naming the file or directory
//       (exit 1), never with the box;
//   a failure no call sees (a release, a close whose result is not read, a
//       lookup the kernel repeats) lets the run complete (exit 0);
//
// and in every run every SOM file holds its old bytes or exactly the new
// settings, the new ones first in the list: never a torn header.  Short
// reads and writes are carried on; delays change nothing.
//
// FAULTFS_TRACE=1 makes faultfs log every operation it serves, shown with a
// run that ended without the program's message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <set>
#include <sstream>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/frontends/headless.h"
#include "platform/run/journal.h"
#include "platform/run/undo.h"
#include "share/share.h"
#include "som.h"
#include "support/runs.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace keys = pcemu::keys;

const char* const FILES[3] = {"A.SOM", "B.SOM", "C.SOM"};
const char* const KINDS[] = {"lookup", "readdir", "open", "read", "write", "flush", "fsync", "release"};
const std::string BOX = " Drive C is not ready : E)xit or R)etry? ";

Bytes updated(const Bytes& b) { return kit::som::updated(b, 3, "F:\\NET\\"); }

std::vector<pcemu::Key> form_keys() {
    std::vector<pcemu::Key> ks{keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE};
    for (const auto& k : keys::text("F:\\NET")) ks.push_back(k);
    ks.push_back(keys::F2);
    return ks;
}

std::map<std::string, long> parse_counts(const std::string& line) {
    std::map<std::string, long> out;
    std::istringstream in(line);
    std::string word;
    in >> word;   // "counts"
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
    }
    return out;
}

// Three SOM files in DATA of the source directory, the source mirrored by
// faultfs, and the run made with the mount as drive C: from C:\DATA.
struct FaultSite {
    fixtures::TempDir tmp;
    std::string src = tmp.mkdir("src");
    std::string mnt = tmp.mkdir("mnt");
    Bytes original[3];
    share::FaultFs fs{src, mnt, tmp / "control"};

    FaultSite() {
        std::filesystem::create_directories(src + "/DATA");
        const int types[] = {1, 8, 10};
        const char* dirs[] = {"E:\\OLD\\CONTROL\\DIRECTORY\\", "G:\\LONGER\\PATH\\TO\\THE\\NET\\", "H:\\N\\"};
        const size_t sizes[] = {162, 400, 1000};
        for (int i = 0; i < 3; ++i) {
            fixtures::write_som(host(i), types[i], dirs[i], sizes[i], static_cast<uint32_t>(7 + i));
            original[i] = fixtures::read_file(host(i));
        }
    }
    std::string host(int i) const { return src + "/DATA/" + FILES[i]; }
    void reset() {
        for (int i = 0; i < 3; ++i) fixtures::write_file(host(i), original[i]);
        fs.control("reset");
        if (std::getenv("FAULTFS_TRACE")) fs.control("trace on");
    }
    // The kernel releases a closed file after close() has returned: wait
    // until every file opened has been released, so that each run's
    // operations are all counted before the next run.
    void settle() {
        for (int i = 0; i < 2000; ++i) {
            if (parse_counts(fs.counts())["open_files"] == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "faultfs still has files open: " << fs.counts();
    }
    int run(pcemu::HeadlessPC& pc) const { return pcemu::run_headless(pc, {"--drive", "C:=" + mnt}, mnt + "/DATA"); }
    // Old or new in full, the new ones first; how many are new.
    int old_or_new() const {
        int n = 0;
        bool prefix = true;
        for (int i = 0; i < 3; ++i) {
            Bytes now = fixtures::read_file(host(i));
            bool up = now == updated(original[i]);
            EXPECT_TRUE(up || now == original[i]) << FILES[i] << " is neither old nor new in full";
            if (up && !prefix) ADD_FAILURE() << FILES[i] << " updated after a file left old";
            prefix = prefix && up;
            n += up ? 1 : 0;
        }
        return n;
    }
};

// How one run ended.
struct Ending {
    int code = -1;
    int boxes = 0;
    std::string row2;
    std::string screen;
    int updated = 0;
};

// The standard run, with a check before every key (and once at the end)
// that answers R whenever the box is up.
Ending standard_run(FaultSite& site) {
    pcemu::HeadlessPC pc;
    Ending e;
    auto answer = keys::act([&] {
        if (pc.text(17, 12, 41) == BOX && pc.cursor_col() == 58) {
            ++e.boxes;
            pc.push_next({keys::chr('r'), keys::ENTER});
        }
    });
    std::vector<pcemu::Key> ks{keys::ENTER};
    for (const auto& k : form_keys()) ks.push_back(k);
    ks.push_back(keys::ESC);   // ends a "Cannot locate" screen; never read otherwise
    for (const auto& k : ks) {
        pc.push_key(answer);
        pc.push_key(k);
    }
    pc.push_key(answer);
    e.code = site.run(pc);
    site.settle();
    e.row2 = fixtures::trimmed_row(pc, 2);
    for (int r = 1; r <= 25; ++r) e.screen += fixtures::trimmed_row(pc, r) + "\n";
    e.updated = site.old_or_new();
    return e;
}

bool is_program_message(const std::string& row2) {
    for (const char* m : {" Cannot open file C:\\DATA\\", " Cannot read file C:\\DATA\\",
                          " Insufficient space to copy file C:\\DATA\\", " Cannot search directory C:\\DATA",
                          " Directory \"C:\\DATA\" does not exist.", " Cannot read the current directory"})
        if (row2.rfind(m, 0) == 0) return true;
    return false;
}

struct Walk : ::testing::TestWithParam<const char*> {};

TEST_P(Walk, EveryOperationFailingOnceEndsAsThePlatformPromises) {
    const std::string err = GetParam();
    const bool device = err == "EIO" || err == "ENOTCONN" || err == "ESTALE" || err == "ETIMEDOUT";
    FaultSite site;
    if (!site.fs.ok()) {
        if (!share::fuse_missing().empty()) GTEST_SKIP() << site.fs.error();
        FAIL() << site.fs.error();
    }
    site.reset();
    Ending clean = standard_run(site);
    ASSERT_EQ(clean.code, 0);
    ASSERT_EQ(clean.updated, 3);
    auto total = parse_counts(site.fs.counts());
    std::map<std::string, std::map<std::string, int>> seen;   // kind -> ending -> runs
    int runs = 0;
    for (const char* kind : KINDS) {
        for (long n = 1; n <= total[kind]; ++n) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(n) + " " + err);
            site.reset();
            ASSERT_EQ(site.fs.control(std::string("fail ") + kind + " " + std::to_string(n) + " " + err).rfind("ok", 0), 0u);
            Ending e = standard_run(site);
            auto after = parse_counts(site.fs.counts());
            ASSERT_EQ(after["hits"], 1) << "the fault was met";
            ++runs;
            if (e.boxes > 0) {
                EXPECT_TRUE(device) << "an ordinary failure brought up the box";
                EXPECT_EQ(e.code, 0);
                EXPECT_EQ(e.updated, 3);
                ++seen[kind]["box"];
            } else if (e.code == 1) {
                EXPECT_FALSE(device) << "a device error ended the run with: " << e.row2;
                EXPECT_TRUE(is_program_message(e.row2)) << e.screen << (std::getenv("FAULTFS_TRACE") ? site.fs.log() : "");
                ++seen[kind]["message"];
            } else {
                EXPECT_EQ(e.code, 0) << e.row2;
                EXPECT_EQ(e.updated, 3);
                ++seen[kind]["completed"];
            }
        }
    }
    // The walk met the kernel's errors where the program makes its calls:
    // name lookups, directory reads, opens, reads and writes each reached
    // the program at least once, as the box or as its message.
    std::string figures;
    for (const char* kind : KINDS) {
        auto& s = seen[kind];
        figures += std::string(kind) + " " + std::to_string(total[kind]) + " (box " + std::to_string(s["box"]) +
                   ", message " + std::to_string(s["message"]) + ", completed " + std::to_string(s["completed"]) +
                   ") ";
    }
    for (const char* kind : {"lookup", "readdir", "open", "read", "write", "fsync"}) {
        // The kernel repeats an open that met ESTALE, with a fresh lookup.
        if (err == "ESTALE" && std::string(kind) == "open") continue;
        EXPECT_GT(seen[kind][device ? "box" : "message"], 0) << kind << ": " << figures;
    }
    std::printf("[ figures  ] faultfs walk %s: %d runs: %s\n", err.c_str(), runs, figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Errno, Walk,
                         ::testing::Values("EIO", "ENOTCONN", "ESTALE", "ETIMEDOUT", "ENOSPC", "EACCES", "EROFS"),
                         [](const auto& test) { return std::string(test.param); });

// The errors of a share's connection are device errors too: a read that
// meets one gives the box, and Retry completes the run.
TEST(FaultFsConnection, ErrorsOfAConnectionGiveTheBox) {
    FaultSite site;
    if (!site.fs.ok()) {
        if (!share::fuse_missing().empty()) GTEST_SKIP() << site.fs.error();
        FAIL() << site.fs.error();
    }
    for (const char* err : {"ECONNABORTED", "ECONNRESET", "ENETDOWN", "ENETUNREACH", "EHOSTUNREACH", "EHOSTDOWN"}) {
        SCOPED_TRACE(err);
        site.reset();
        ASSERT_EQ(site.fs.control(std::string("fail read 2 ") + err).rfind("ok", 0), 0u);
        Ending e = standard_run(site);
        EXPECT_EQ(e.boxes, 1);
        EXPECT_EQ(e.code, 0) << e.row2;
        EXPECT_EQ(e.updated, 3);
    }
}

// Where the program's own message is known, it is the one shown: the file
// or the directory of the call that met the error.
TEST(FaultFsMessages, AnOrdinaryFailureNamesTheFileOrDirectoryOfTheCall) {
    FaultSite site;
    if (!site.fs.ok()) {
        if (!share::fuse_missing().empty()) GTEST_SKIP() << site.fs.error();
        FAIL() << site.fs.error();
    }
    const struct {
        const char* fault;
        const char* message;
    } cases[] = {
        {"fail lookup 7 EROFS", " Cannot search directory C:\\DATA"},   // the mount's root, asked by the search
        {"fail readdir 1 EACCES", " Cannot search directory C:\\DATA"},
        {"fail open 2 EACCES", " Cannot open file C:\\DATA\\B.SOM"},
        {"fail read 3 EROFS", " Cannot read file C:\\DATA\\C.SOM"},
        {"fail write 1 ENOSPC", " Insufficient space to copy file C:\\DATA\\A.SOM"},
        {"fail fsync 2 ENOSPC", " Insufficient space to copy file C:\\DATA\\B.SOM"},   // the flush of each file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        site.reset();
        ASSERT_EQ(site.fs.control(c.fault).rfind("ok", 0), 0u);
        Ending e = standard_run(site);
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.boxes, 0);
        EXPECT_EQ(e.row2, c.message);
    }
}

// On a FUSE file system the one flush at the end (syncfs) never reaches
// the file system's server: each file written is flushed on its own, and
// that flush is an operation the server serves.
TEST(FaultFsFlush, EachFileWrittenIsFlushedThroughTheFileSystem) {
    FaultSite site;
    if (!site.fs.ok()) {
        if (!share::fuse_missing().empty()) GTEST_SKIP() << site.fs.error();
        FAIL() << site.fs.error();
    }
    site.reset();
    Ending e = standard_run(site);
    ASSERT_EQ(e.code, 0);
    auto c = parse_counts(site.fs.counts());
    EXPECT_EQ(c["write"], 3);
    EXPECT_EQ(c["fsync"], 3);

    // The undo keeps the same rule.
    site.fs.control("reset");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int undone = pcemu::run_undo({pcemu::journal_path(), {}});
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(undone, 0) << out;
    site.settle();
    c = parse_counts(site.fs.counts());
    EXPECT_EQ(c["write"], 3) << out;
    EXPECT_EQ(c["fsync"], 3) << out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fixtures::read_file(site.host(i)), site.original[i]) << FILES[i];
}

// A short read or write is carried on to the end of the header: the run
// completes with every file new.  A delay in any kind of operation changes
// nothing.
TEST(FaultFsShort, ShortTransfersAreCarriedOnAndDelaysChangeNothing) {
    FaultSite site;
    if (!site.fs.ok()) {
        if (!share::fuse_missing().empty()) GTEST_SKIP() << site.fs.error();
        FAIL() << site.fs.error();
    }
    site.reset();
    ASSERT_EQ(standard_run(site).code, 0);
    auto total = parse_counts(site.fs.counts());
    for (const char* kind : {"read", "write"}) {
        for (long n = 1; n <= total[kind]; ++n) {
            SCOPED_TRACE(std::string("short ") + kind + " #" + std::to_string(n));
            site.reset();
            site.fs.control(std::string("short ") + kind + " " + std::to_string(n));
            Ending e = standard_run(site);
            EXPECT_EQ(parse_counts(site.fs.counts())["hits"], 1);
            EXPECT_EQ(e.boxes, 0);
            EXPECT_EQ(e.code, 0) << e.row2;
            EXPECT_EQ(e.updated, 3);
        }
    }
    for (const char* kind : KINDS) {
        if (total[kind] == 0) continue;
        SCOPED_TRACE(std::string("delay ") + kind);
        site.reset();
        site.fs.control(std::string("delay ") + kind + " " + std::to_string((total[kind] + 1) / 2) + " 200");
        Ending e = standard_run(site);
        EXPECT_EQ(parse_counts(site.fs.counts())["hits"], 1);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.boxes, 0);
        EXPECT_EQ(e.updated, 3);
    }
}

}  // namespace
