// The run's record of files: one record per file (device and inode),
// however often and by whichever path it is opened, in the order first
// opened, and each record staying where it is while others are added.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

namespace {

// A record gives back exactly the paths it was opened by, whatever their
// shape, and the names of many files (more than one block of names).
TEST(Ledger, PathsComeBackAsOpened) {
    struct Case {
        std::string host, dos;
    } const cases[] = {
        {"/srv/site/F1.SOM", "C:\\SRV\\SITE\\F1.SOM"},   // the same name on both sides
        {"/srv/site/f2.som", "C:\\SRV\\SITE\\F2.SOM"},   // another spelling of it
        {"/F3.SOM", "C:\\F3.SOM"},                       // the root
        {"/srv/other/F1.SOM", "D:F1.SOM"},               // a drive's current directory
        {"/srv/other/F4.SOM", "F4.SOM"},                 // no directory in the DOS path
        {"/srv/other/F5.SOM", "C:/SRV/OTHER/F5.SOM"},    // other separators
        {"/srv/undo/F6.SOM", ""},                        // no DOS path (the undo's records)
    };
    pcemu::ledger_reset();
    ino_t ino = 1;
    for (const auto& c : cases) pcemu::ledger_opened(c.host, c.dos, 1, ino++, 0);
    const std::string long_name(200, 'n');
    for (int i = 0; i < 1000; ++i) pcemu::ledger_opened("/srv/many/" + long_name + std::to_string(i), "C:\\MANY\\N" + std::to_string(i), 1, ino++, 0);
    const auto& files = pcemu::ledger_files();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(files[i].host_path(), cases[i].host);
        EXPECT_EQ(files[i].dos_path(), cases[i].dos);
        EXPECT_EQ(files[i].real(), cases[i].host) << "no other real path was found";
    }
    for (int i = 0; i < 1000; ++i) {
        const FileRecord& r = files[std::size(cases) + static_cast<size_t>(i)];
        ASSERT_EQ(r.host_path(), "/srv/many/" + long_name + std::to_string(i));
        ASSERT_EQ(r.dos_path(), "C:\\MANY\\N" + std::to_string(i));
    }
    pcemu::ledger_reset();
}

// The real path where it is the host path, in another directory (a link on
// the way), or with another name.
TEST(Ledger, RealPathOnlyWhereItDiffers) {
    pcemu::ledger_reset();
    FileRecord& r = pcemu::ledger_opened("/link/site/F.SOM", "C:\\LINK\\SITE\\F.SOM", 1, 1, 0);
    for (const std::string real : {"/real/site/F.SOM", "/real/site/G.SOM", "/link/site/F.SOM", "/F.SOM"}) {
        r.set_real(real);
        EXPECT_EQ(r.real(), real);
        EXPECT_EQ(r.host_path(), "/link/site/F.SOM");
    }
    pcemu::ledger_reset();
}

// Files whose headers differ anywhere (in the settings or around them)
// each keep their own, and those that hold the same share it.
TEST(Ledger, EachFileKeepsItsOwnHeader) {
    pcemu::ledger_reset();
    constexpr int N = 600;
    auto header_of = [](int i) {
        pcemu::Header h{};
        for (size_t k = 0; k < h.size(); ++k) h[k] = static_cast<uint8_t>(k * 7);
        if (i % 3 == 1) h[pcemu::som::DIR_AT + 5] = static_cast<uint8_t>(i);   // in the settings
        if (i % 3 == 2) h[i % 2 ? 3 : 150] = static_cast<uint8_t>(i);          // around them
        return h;
    };
    for (int i = 0; i < N; ++i) {
        FileRecord& r = pcemu::ledger_opened("/s/F" + std::to_string(i), "", 1, static_cast<ino_t>(i + 1), 0);
        EXPECT_EQ(r.before_settings(), nullptr);
        const pcemu::Header h = header_of(i);
        pcemu::ledger_read(r, 0, h.data(), h.size());
    }
    for (int i = 0; i < N; ++i) {
        const FileRecord& r = pcemu::ledger_files()[static_cast<size_t>(i)];
        const pcemu::Header h = header_of(i);
        ASSERT_EQ(r.before(), h) << "file " << i;
        ASSERT_TRUE(std::equal(h.begin() + pcemu::som::SETTINGS_AT, h.begin() + pcemu::som::SETTINGS_END,
                               r.before_settings()))
            << "file " << i;
    }
    pcemu::ledger_reset();
}

}  // namespace
