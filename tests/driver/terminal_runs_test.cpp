// The real program in a pseudo-terminal: a whole save from the list to the
// files on disk, and the device-error box answered with Exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/fixtures.h"
#include "ptydriver.h"

using kit::PtyOptions;
using kit::Pty;

namespace {

// A process ended by a signal matches no code, since WEXITSTATUS has a meaning only when WIFEXITED
// holds.
bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }

}  // namespace

TEST(TerminalRun, ListFormAndSaveChangeTheFilesOnDisk) {
    fixtures::TempDir site;
    fixtures::write_som(site / "VELMRUN.SOM", 1, "F:\\VELMORA\\NET\\", 2048, 1);
    fixtures::write_som(site / "payroll.som", 10, "G:\\PATHWRKS\\CTL\\", 162, 2);
    // Read before the program starts, so the byte comparison at the end has the untouched file.
    const auto before = fixtures::read_file(site / "VELMRUN.SOM");
    PtyOptions o;
    o.cwd = site.path();
    Pty p({TARNSETR_BINARY, "--drive", "C:=" + site.path()}, o);
    ASSERT_TRUE(p.wait_contains("Press any key to continue, Esc to exit")) << p.screen_text();
    EXPECT_EQ(p.text(3, 7, 14), "C:\\VELMRUN.SOM");
    EXPECT_EQ(p.text(3, 8, 14), "C:\\payroll.som");
    p.send("\r");
    ASSERT_TRUE(p.wait_contains("Press Esc to exit")) << p.screen_text();
    // payroll.som, the last file found, holds DEC Pathworks: choice 7.
    EXPECT_EQ(p.text(21, 7, 1), "7");
    EXPECT_EQ(p.text(3, 14, 16), "G:\\PATHWRKS\\CTL\\");
    const std::string term = o.term;
    // The literal is split because a hex escape takes in every hex digit that follows: the 3 here,
    // and the f of the directory below, would become part of the escape.
    p.send("\x08" "3");                                   // Ctrl+Backspace, then choice 3
    p.send(kit::terminfo(term, "kcud1"));             // to the directory
    p.send("\x08" "f:\\lan");
    p.send(kit::terminfo(term, "kf2"));
    ASSERT_TRUE(p.wait_exit()) << p.screen_text();
    EXPECT_TRUE(exited_with(p, 0)) << p.screen_text();
    // One form changes both files, which began as types 1 and 10. The directory was typed without
    // a closing backslash and is stored with one.
    for (const char* name : {"VELMRUN.SOM", "payroll.som"}) {
        auto bytes = fixtures::read_file(site / name);
        EXPECT_EQ(fixtures::som_type(bytes), 3) << name;
        EXPECT_EQ(fixtures::som_dir(bytes), "f:\\lan\\") << name;
    }
    auto after = fixtures::read_file(site / "VELMRUN.SOM");
    // Stops the test on a size change, because the loop indexes both buffers by the size of one.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // Only bytes 12 to 21 may differ; a save must leave the rest of the file as it was.
        if (i < 12 || i >= 22) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
}

TEST(TerminalRun, DriveNotReadyBoxAndExit) {
    fixtures::TempDir site;
    PtyOptions o;
    o.cwd = site.path();
    // The floppy directory is never created under the site, which is what makes drive A: not
    // ready.
    Pty p({TARNSETR_BINARY, "--drive", "C:=" + site.path(), "--drive", "A:=" + site / "floppy", "A:\\"}, o);
    // The cursor moves to the answer cell at the end of the same update
    // that draws the box: wait for both.
    ASSERT_TRUE(p.wait_for([&] {
        return p.text(17, 12, 41) == " Drive A is not ready : E)xit or R)etry? " && p.cursor_col() == 58 &&
               p.cursor_row() == 12 && p.text(1, 25, 25) == " Press Enter to continue ";
    })) << p.screen_text();
    EXPECT_EQ(p.text(17, 12, 41), " Drive A is not ready : E)xit or R)etry? ");
    EXPECT_EQ(p.text(14, 10, 1), "╔");
    EXPECT_EQ(p.text(65, 14, 1), "╝");
    EXPECT_EQ(p.text(1, 25, 25), " Press Enter to continue ");
    // The question starts at column 17 and is 41 cells long, so the answer cell is 17 + 41 = 58.
    EXPECT_EQ(p.cursor_col(), 58);
    EXPECT_EQ(p.cursor_row(), 12);
    // X is neither answer: it is shown in upper case and the box stays up, so the e sent next
    // still reaches it.
    p.send("x\r");
    ASSERT_TRUE(p.wait_text(58, 12, "X")) << p.screen_text();
    p.send("e\r");
    ASSERT_TRUE(p.wait_exit()) << p.screen_text();
    EXPECT_TRUE(exited_with(p, 2));
    EXPECT_EQ(p.text(1, 2, 19), " TarnsetR canceled ");
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
}
