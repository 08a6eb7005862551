// The run's record of files: one record per file (device and inode),
// however often and by whichever path it is opened, in the order first
// opened, and each record staying where it is while others are added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run/ledger.h"

namespace {

using pcemu::FileRecord;

// Enough files that the record index grows several times; the same inode
// on two devices is two files, and a second open by another path finds the
// record of the first.
TEST(Ledger, OneRecordPerDeviceAndInode) {
    pcemu::ledger_reset();
    constexpr int N = 5000;
    std::vector<FileRecord*> first;
    for (int i = 0; i < N; ++i) {
        const dev_t dev = i % 2 ? 7 : 9;
        const ino_t ino = static_cast<ino_t>(i / 2 + 1);
        first.push_back(&pcemu::ledger_opened("/h/" + std::to_string(i), "C:\\F" + std::to_string(i), dev, ino, i));
    }
    ASSERT_EQ(pcemu::ledger_files().size(), static_cast<size_t>(N));
    for (int i = N - 1; i >= 0; --i) {
        const dev_t dev = i % 2 ? 7 : 9;
        FileRecord& again = pcemu::ledger_opened("/other", "C:\\OTHER", dev, static_cast<ino_t>(i / 2 + 1), 0);
        ASSERT_EQ(&again, first[static_cast<size_t>(i)]) << "file " << i;
        EXPECT_EQ(again.host_path(), "/h/" + std::to_string(i));
        EXPECT_EQ(again.size, i);
    }
    EXPECT_EQ(pcemu::ledger_files().size(), static_cast<size_t>(N));
    EXPECT_EQ(&pcemu::ledger_files()[N - 1], first.back());
    pcemu::ledger_reset();
    EXPECT_TRUE(pcemu::ledger_files().empty());
    FileRecord& fresh = pcemu::ledger_opened("/new", "C:\\NEW", 7, 1, 3);
    EXPECT_EQ(fresh.host_path(), "/new");
    EXPECT_EQ(pcemu::ledger_files().size(), 1u);
    pcemu::ledger_reset();
}

}  // namespace
