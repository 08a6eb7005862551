// Whole runs that meet a device error: a drive whose host directory is not
// there (an unmounted disk), and errors of the medium injected into the
// header reads and the update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "som.h"
#include "support/runs.h"

using fixtures::Site;
using pcemu::HeadlessPC;
namespace keys = pcemu::keys;

namespace {

const std::string BOXMSG = " Drive A is not ready : E)xit or R)etry? ";

// Drive A: is mapped to a directory that does not exist yet.
struct NotReady : ::testing::Test {
    Site site;
    std::string floppy = site.host("FLOPPY");
    void SetUp() override { site.dir("DATA"); }
    int run(HeadlessPC& pc) const { return site.run(pc, {"A:\\"}, "DATA", {"A:=" + floppy}); }
    bool box_up(const HeadlessPC& pc) const { return pc.text(17, 12, 41) == BOXMSG; }
};

}  // namespace

TEST_F(NotReady, BoxLayout) {
    HeadlessPC pc;
    bool seen = false;
    pc.push_key(keys::act([&] {
        seen = true;
        // The box itself is drawn cell by cell in the dialogue tests; here
        // it only has to come up from inside the search's call.
        EXPECT_TRUE(box_up(pc));
        EXPECT_EQ(pc.ch(14, 10), 201);
        EXPECT_EQ(pc.ch(65, 14), 188);
        EXPECT_EQ(fixtures::trimmed_row(pc, 25), " Press Enter to continue");
        EXPECT_EQ(pc.cursor_col(), 58);
        EXPECT_EQ(pc.cursor_row(), 12);
        EXPECT_FALSE(pc.cursor_hidden());
    }));
    pc.push_keys({keys::chr('e'), keys::ENTER});
    EXPECT_EQ(run(pc), 2);
    EXPECT_TRUE(seen);
    EXPECT_EQ(fixtures::trimmed_row(pc, 2), " TarnsetR canceled");
}

TEST_F(NotReady, AnswersAreReadUntilEnterOnEOrR) {
    struct Case {
        const char* name;
        std::vector<pcemu::Key> keys;
        uint8_t shown;   // the answer cell before the last Enter
    };
    const std::vector<Case> cases = {
        {"X stays and does nothing", {keys::chr('x'), keys::ENTER}, 'X'},
        {"Enter on the blank does nothing", {keys::ENTER}, ' '},
        {"blank cannot clear an answer", {keys::chr('x'), keys::chr(' '), keys::ENTER}, 'X'},
        {"Esc, Backspace, function keys ignored",
         {keys::chr('q'), keys::ESC, keys::BACKSPACE, keys::F2, keys::DOWN, keys::ENTER},
         'Q'},
    };
    for (const auto& c : cases) {
        HeadlessPC pc;
        pc.push_keys(c.keys);
        uint8_t cell = 0;
        bool still_up = false;
        pc.push_key(keys::act([&] {
            cell = pc.ch(58, 12);
            still_up = box_up(pc);
        }));
        pc.push_keys({keys::chr('e'), keys::ENTER});
        EXPECT_EQ(run(pc), 2) << c.name;
        EXPECT_TRUE(still_up) << c.name;
        EXPECT_EQ(cell, c.shown) << c.name;
        EXPECT_TRUE(pc.tones.empty()) << c.name;
    }
}

TEST_F(NotReady, LastPrintableKeyCountsSoERRetries) {
    HeadlessPC pc;
    int boxes = 0;
    // Each time the box comes back, count it; give up on the third.
    std::function<void()> again = [&] {
        ++boxes;
        if (boxes < 3) {
            pc.push_keys({keys::chr('E'), keys::chr('R'), keys::ENTER, keys::act(again)});
        } else {
            pc.push_keys({keys::chr('E'), keys::ENTER});
        }
    };
    pc.push_key(keys::act(again));
    EXPECT_EQ(run(pc), 2);
    EXPECT_EQ(boxes, 3);
}

TEST_F(NotReady, RetryAfterTheDiskIsBackGoesOnWithTheSearch) {
    HeadlessPC pc;
    std::vector<std::string> found;
    pc.push_key(keys::act([&] {
        ASSERT_TRUE(box_up(pc));
        std::filesystem::create_directories(floppy);
        fixtures::write_som(floppy + "/DISK.SOM", 2, "F:\\FLOPPY\\");
    }));
    pc.push_keys({keys::chr('r'), keys::ENTER});
    pc.push_key(keys::act([&] {
        // Back at the list prompt, drawn over the box screen.
        EXPECT_EQ(fixtures::trimmed_row(pc, 25), " Press any key to continue, Esc to exit");
    }));
    pc.push_keys({keys::ENTER, keys::CTRL_BACKSPACE, keys::chr('9'), keys::F2});
    EXPECT_EQ(run(pc), 0);
    auto bytes = fixtures::read_file(floppy + "/DISK.SOM");
    EXPECT_EQ(fixtures::som_type(bytes), 0);
}

TEST(DeviceError, NotADiskCancelsWithoutABox) {
    Site site;
    site.dir("DATA");
    site.som("DATA/A.SOM");
    HeadlessPC pc;
    pcemu::inject_fault(pcemu::DosCall::FindFirst, 1, pcemu::FaultKind::NotDisk);
    EXPECT_EQ(site.run(pc, {}, "DATA"), 1);
    EXPECT_EQ(fixtures::trimmed_row(pc, 2), "  Device Error");
    EXPECT_EQ(fixtures::trimmed_row(pc, 3), "  TarnsetR canceled");
    EXPECT_EQ(pc.keys_read, 0);
}

// A device error in the n-th call of a kind during the header reads or the
// update, answered with Retry: the run goes on and every file ends with the
// new settings, each header written whole.
TEST(DeviceError, RetryDuringHeaderReadsAndUpdateFinishesTheRun) {
    struct Case {
        pcemu::DosCall call;
        int nth;
    };
    // Three files: the reads open each once, then the last file again for
    // the form, then the update opens each once more.
    const Case cases[] = {
        {pcemu::DosCall::Open, 2}, {pcemu::DosCall::Read, 4}, {pcemu::DosCall::Open, 6},
        {pcemu::DosCall::Read, 7}, {pcemu::DosCall::Write, 1}, {pcemu::DosCall::Write, 3},
        {pcemu::DosCall::Seek, 8},
    };
    for (const auto& c : cases) {
        Site site;
        site.dir("DATA");
        std::vector<std::vector<uint8_t>> before;
        for (int i = 0; i < 3; ++i) {
            std::string name = "DATA/F" + std::to_string(i) + ".SOM";
            site.som(name, 1, "F:\\OLD\\DIRECTORY\\NAME\\", 300 + 10 * i, static_cast<uint32_t>(i + 7));
            before.push_back(fixtures::read_file(site.host(name)));
        }
        HeadlessPC pc;
        int boxes = 0;
        // Before every key, and once more at the end: if the box is up,
        // answer Retry.
        auto answer = keys::act([&] {
            if (pc.text(17, 12, 41) == " Drive C is not ready : E)xit or R)etry? " && pc.cursor_col() == 58) {
                ++boxes;
                pc.push_next({keys::chr('r'), keys::ENTER});
            }
        });
        pc.push_key(keys::act([&] { pcemu::inject_fault(c.call, c.nth, pcemu::FaultKind::DeviceError); }));
        std::vector<pcemu::Key> ks{keys::ENTER, keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE};
        for (auto& k : keys::text("G:\\NET")) ks.push_back(k);
        ks.push_back(keys::F2);
        for (auto& k : ks) {
            pc.push_key(answer);
            pc.push_key(k);
        }
        pc.push_key(answer);
        int code = site.run(pc, {}, "DATA");
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call) << " #" << c.nth);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(boxes, 1);
        for (int i = 0; i < 3; ++i) {
            auto after = fixtures::read_file(site.host("DATA/F" + std::to_string(i) + ".SOM"));
            ASSERT_EQ(after.size(), before[i].size());
            EXPECT_EQ(after, kit::som::updated(before[i], 3, "G:\\NET\\")) << "file " << i;
        }
    }
}
