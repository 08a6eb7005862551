// How a DOS write reaches the host file: only the bytes that differ from
// what the last read on the handle returned, nothing at all when nothing
// differs, and never half: a write that stops short (here a file size
// limit) puts back what it wrote before it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/run/flush.h"
#include "platform/frontends/headless.h"
#include "platform/pc.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DosWrite : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    pcemu::HeadlessPC pc;
    std::string path = tmp / "v.som";
    Bytes original = fixtures::som_bytes(1, "E:\\OLD\\CONTROL\\DIRECTORY\\", 400, 5);

    void SetUp() override {
        pcemu::PlatformOptions o;
        o.drives[3] = tmp.path();
        pcemu::setup_dos_view(o, tmp.path());
        fixtures::write_file(path, original);
    }
    // Open, read the header, apply the change to the copy read.
    int open_and_read(Bytes& hdr) {
        int h = dos_open("D:\\V.SOM", DOS_O_RDWR);
        EXPECT_GE(h, 0);
        hdr.resize(162);
        EXPECT_EQ(dos_seek(h, 0), 0);
        EXPECT_EQ(dos_read(h, hdr.data(), 162), 162);
        return h;
    }
};

TEST_F(DosWrite, OnlyTheChangedBytesAreWrittenAndAChangeMadeMeanwhileElsewhereStays) {
    Bytes hdr;
    int h = open_and_read(hdr);
    hdr[12] = 3;
    hdr[14] = 'F';
    // Another program changes byte 100 between the read and the write.
    Bytes other = original;
    other[100] ^= 0xFF;
    fixtures::write_file(path, other);
    long writes0 = pcemu::file_write_calls();
    EXPECT_EQ(dos_seek(h, 0), 0);
    EXPECT_EQ(dos_write(h, hdr.data(), 162), 162);
    EXPECT_EQ(pcemu::file_write_calls() - writes0, 1);
    EXPECT_EQ(dos_seek(h, 0), 0);
    Bytes want = other;
    want[12] = 3;
    want[14] = 'F';
    EXPECT_EQ(fixtures::read_file(path), want);
    dos_close(h);
}

TEST_F(DosWrite, AWriteThatChangesNothingIsNotMade) {
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    Bytes hdr;
    int h = open_and_read(hdr);
    long writes0 = pcemu::file_write_calls();
    EXPECT_EQ(dos_seek(h, 0), 0);
    EXPECT_EQ(dos_write(h, hdr.data(), 162), 162);
    // The position moves on as if written: a read goes on after the header.
    uint8_t next;
    EXPECT_EQ(dos_read(h, &next, 1), 1);
    EXPECT_EQ(next, original[162]);
    dos_close(h);
    EXPECT_EQ(pcemu::file_write_calls(), writes0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(fixtures::read_file(path), original);
}

TEST_F(DosWrite, BytesNotReadBeforeAreWritten) {
    int h = dos_open("D:\\V.SOM", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    Bytes hdr(original.begin(), original.begin() + 162);   // the same bytes, but not read on this handle
    long writes0 = pcemu::file_write_calls();
    EXPECT_EQ(dos_write(h, hdr.data(), 162), 162);
    EXPECT_EQ(pcemu::file_write_calls() - writes0, 1);
    dos_close(h);
    EXPECT_EQ(fixtures::read_file(path), original);
}

// Under a file size limit of 30 bytes the write of bytes 12-40 can only
// reach byte 29: the bytes that went out are put back, the write fails.
TEST_F(DosWrite, AShortWriteLeavesTheOldBytesNotATornHeader) {
    Bytes hdr;
    int h = open_and_read(hdr);
    for (size_t i = 12; i <= 40; ++i) hdr[i] = static_cast<uint8_t>('a' + i % 26);
    struct sigaction ign {}, old_action {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 30;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    long writes0 = pcemu::file_write_calls();
    EXPECT_EQ(dos_seek(h, 0), 0);
    int r = dos_write(h, hdr.data(), 162);
    long writes = pcemu::file_write_calls() - writes0;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(writes, 3) << "18 bytes out, the rest refused, the 18 put back";
    EXPECT_EQ(fixtures::read_file(path), original);
    // Without the limit the same write goes through whole.
    EXPECT_EQ(dos_seek(h, 0), 0);
    EXPECT_EQ(dos_write(h, hdr.data(), 162), 162);
    Bytes want = original;
    std::copy(hdr.begin() + 12, hdr.begin() + 41, want.begin() + 12);
    EXPECT_EQ(fixtures::read_file(path), want);
    dos_close(h);
}

}  // namespace
