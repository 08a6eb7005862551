// Device errors and the critical-error hook, injected faults, memory,
// Ctrl-Break, standard output and process exit.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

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

using pcemu::DosCall;
using pcemu::FaultKind;

// What the critical-error handler saw, and how it answers.
struct HookLog {
    std::vector<unsigned> ax;
    std::vector<int> answers;           // one per call; 0 once they run out
    std::function<void()> on_call;      // run inside the handler
};
HookLog* hook_log = nullptr;

int test_handler(unsigned, unsigned ax, void*) {
    hook_log->ax.push_back(ax);
    if (hook_log->on_call) hook_log->on_call();
    size_t i = hook_log->ax.size() - 1;
    return i < hook_log->answers.size() ? hook_log->answers[i] : 0;
}

// Drive A: is a directory that does not exist yet (an empty floppy drive),
// drive D: a temporary directory holding one SOM file and the current one.
class DosErrors : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;
    HookLog log;
    std::string floppy;

    void SetUp() override {
        hook_log = &log;
        floppy = tmp / "floppy";
        pcemu::PlatformOptions o;
        o.drives[0] = floppy;
        o.drives[3] = tmp / "d";
        tmp.mkdir("d");
        fixtures::write_file(tmp / "d/one.som", {1, 2, 3, 4});
        pcemu::setup_dos_view(o, tmp / "d");
        dos_set_crit_handler(test_handler);
    }
    void TearDown() override { hook_log = nullptr; }

    void insert_disk() {
        tmp.mkdir("floppy");
        fixtures::write_file(floppy + "/disk.som", {9});
    }
};

TEST_F(DosErrors, MissingDriveDirectoryIsADriveNotReady) {
    FINDBLOCK b;
    unsigned mode;
    std::string s;
    EXPECT_NE(dos_findfirst("A:\\*.som", 0, &b), 0);
    EXPECT_EQ(dos_stat("A:\\X", mode), -1);
    EXPECT_LT(dos_open("a:disk.som", DOS_O_RDWR), 0);
    EXPECT_FALSE(dos_getcurdir(1, s));
    ASSERT_EQ(log.ax.size(), 4u);
    for (unsigned ax : log.ax) EXPECT_EQ(ax, 0u);   // a disk, drive 0 = A, answered Ignore
    // Calls on other drives do not touch the missing one.
    EXPECT_EQ(dos_findfirst("D:\\*.som", 0, &b), 0);
    EXPECT_EQ(log.ax.size(), 4u);
}

TEST_F(DosErrors, RetryRepeatsTheWholeCall) {
    log.answers = {1, 1};
    // The disk goes in while the second box is up.
    log.on_call = [&] {
        if (log.ax.size() == 2) insert_disk();
    };
    FINDBLOCK b;
    ASSERT_EQ(dos_findfirst("A:\\*.SOM", 0, &b), 0);
    EXPECT_EQ(b.name, "disk.som");
    EXPECT_EQ(log.ax.size(), 2u);
    EXPECT_EQ(pcemu::call_count(DosCall::FindFirst), 3);
}

TEST_F(DosErrors, AbortEndsTheProcessWithCodeTwo) {
    int h = dos_open("one.som", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    void* block = dos_alloc(100);
    ASSERT_NE(block, nullptr);
    log.answers = {2};
    unsigned mode;
    try {
        dos_stat("A:\\X", mode);
        FAIL() << "the process went on";
    } catch (const pcemu::ProcessExit& e) {
        EXPECT_EQ(e.code, 2);
    }
    EXPECT_EQ(pc.exit_code, 2);
    // The process is gone: its files are closed, its memory is free (the
    // leak checker would see it otherwise) and the hook is no longer set.
    char c;
    EXPECT_EQ(dos_read(h, &c, 1), -1);
    EXPECT_EQ(dos_stat("A:\\X", mode), -1);
    EXPECT_EQ(log.ax.size(), 1u);
}

TEST_F(DosErrors, HandlerIsNotEnteredAgainFromItself) {
    unsigned inner_result = 0;
    log.answers = {0};
    log.on_call = [&] {
        unsigned mode;
        inner_result = static_cast<unsigned>(dos_stat("A:\\Y", mode));
    };
    unsigned mode;
    EXPECT_EQ(dos_stat("A:\\X", mode), -1);
    EXPECT_EQ(log.ax.size(), 1u);
    EXPECT_EQ(inner_result, static_cast<unsigned>(-1));
}

TEST_F(DosErrors, WithoutAHandlerADeviceErrorIsAFailure) {
    dos_set_crit_handler(nullptr);
    FINDBLOCK b;
    EXPECT_NE(dos_findfirst("A:\\*.som", 0, &b), 0);
    EXPECT_TRUE(log.ax.empty());
}

TEST_F(DosErrors, InjectedFaults) {
    char buf[8];
    int h = dos_open("one.som", DOS_O_RDWR);
    ASSERT_GE(h, 0);

    // An ordinary failure, once, on the second read from now.
    pcemu::inject_fault(DosCall::Read, 2);
    EXPECT_EQ(dos_read(h, buf, 1), 1);
    EXPECT_EQ(dos_read(h, buf, 1), -1);
    EXPECT_EQ(dos_read(h, buf, 1), 1);
    EXPECT_TRUE(log.ax.empty());

    // A device error on the file's drive: the box, Retry, a second attempt.
    log.answers = {1};
    pcemu::inject_fault(DosCall::Write, 1, FaultKind::DeviceError);
    int writes = pcemu::call_count(DosCall::Write);
    EXPECT_EQ(dos_seek(h, 0), 0);
    EXPECT_EQ(dos_write(h, "AB", 2), 2);
    EXPECT_EQ(pcemu::call_count(DosCall::Write), writes + 2);
    ASSERT_EQ(log.ax.size(), 1u);
    EXPECT_EQ(log.ax[0], 3u);   // drive D:
    dos_close(h);
    EXPECT_EQ(fixtures::read_file(tmp / "d/one.som"), (std::vector<uint8_t>{'A', 'B', 3, 4}));

    // A device that is not a disk.
    pcemu::inject_fault(DosCall::Open, 1, FaultKind::NotDisk);
    EXPECT_LT(dos_open("one.som", DOS_O_RDWR), 0);
    ASSERT_EQ(log.ax.size(), 2u);
    EXPECT_EQ(log.ax[1], 0x8000u | 3u);

    // Each kind of call is counted and can fail.
    FINDBLOCK b;
    std::string s;
    unsigned mode;
    pcemu::clear_faults();
    for (DosCall c : {DosCall::FindFirst, DosCall::FindNext, DosCall::Stat, DosCall::GetCwd,
                      DosCall::GetCurDir, DosCall::Seek})
        pcemu::inject_fault(c, 1);
    EXPECT_NE(dos_findfirst("*.som", 0, &b), 0);
    EXPECT_EQ(dos_findfirst("*.som", 0, &b), 0);
    EXPECT_NE(dos_findnext(&b), 0);
    EXPECT_EQ(dos_stat("one.som", mode), -1);
    EXPECT_EQ(dos_stat("one.som", mode), 0);
    EXPECT_FALSE(dos_getcwd(s));
    EXPECT_TRUE(dos_getcwd(s));
    EXPECT_FALSE(dos_getcurdir(4, s));
    EXPECT_TRUE(dos_getcurdir(4, s));
    EXPECT_EQ(pcemu::call_count(DosCall::FindFirst), 2);
    EXPECT_EQ(pcemu::call_count(DosCall::Stat), 2);
    EXPECT_EQ(pcemu::call_count(DosCall::Open), 0);
}

TEST_F(DosErrors, MemoryBlocks) {
    char* copy = dos_strdup("C:\\DATA\\ONE.SOM");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "C:\\DATA\\ONE.SOM");
    dos_free(copy);
    pcemu::inject_fault(DosCall::Alloc, 2);
    void* a = dos_alloc(10);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(dos_strdup("x"), nullptr);
    EXPECT_NE(dos_alloc(0), nullptr);
    // Left for the process end to reclaim; the leak checker holds it to that.
}

// Thousands of blocks (as the search of a big site takes) released in an
// order unlike the one they were taken in, each twice, and one that is
// not DOS's: each is released exactly once, the others refused (the
// sanitizers catch a block released twice or never).
TEST_F(DosErrors, ManyBlocksReleasedInAnyOrder) {
    std::vector<void*> taken;
    // Small ones (carved out of chunks) and larger ones (of the heap), mixed.
    for (int i = 0; i < 5000; ++i) taken.push_back(dos_alloc(static_cast<size_t>(i % 7 ? i % 40 + 1 : 300 + i % 50)));
    for (size_t step : {size_t{7}, size_t{3}, size_t{1}})
        for (size_t i = 0; i < taken.size(); i += step) {
            dos_free(taken[i]);
            dos_free(taken[i]);
            taken[i] = nullptr;
        }
    int not_ours = 0;
    dos_free(&not_ours);
}

// Blocks of every small size, over more than one chunk: each starts on a
// paragraph, none overlaps another (each keeps the bytes written into it),
// and a release of a block's inside or of one released already changes
// nothing.
TEST_F(DosErrors, SmallBlocksAreParagraphsOfTheirOwn) {
    std::vector<std::pair<uint8_t*, size_t>> taken;
    for (size_t i = 0; i < 20000; ++i) {
        const size_t size = i % 257;
        auto* b = static_cast<uint8_t*>(dos_alloc(size));
        ASSERT_NE(b, nullptr) << i;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << i;
        std::memset(b, static_cast<int>(i % 251), size);
        taken.emplace_back(b, size);
    }
    for (size_t i = 0; i < taken.size(); i += 3) {
        if (taken[i].second > 1) dos_free(taken[i].first + 1);
        dos_free(taken[i].first);
        dos_free(taken[i].first);
    }
    for (size_t i = 0; i < taken.size(); ++i)
        for (size_t k = 0; k < taken[i].second; ++k)
            ASSERT_EQ(taken[i].first[k], static_cast<uint8_t>(i % 251)) << i << " byte " << k;
}

TEST_F(DosErrors, BreakOutputAndExit) {
    pc.interrupts = true;
    EXPECT_EQ(dos_get_break(), 1);
    dos_set_break(0);
    EXPECT_FALSE(pc.interrupts);
    EXPECT_EQ(dos_get_break(), 0);
    dos_set_break(1);
    EXPECT_TRUE(pc.interrupts);

    dos_puts("");
    dos_puts("hello");
    EXPECT_EQ(pc.out, "\nhello\n");

    int h = dos_open("one.som", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    try {
        dos_exit(3);
    } catch (const pcemu::ProcessExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(pc.exit_code, 3);
    char c;
    EXPECT_EQ(dos_read(h, &c, 1), -1);
}

}  // namespace
