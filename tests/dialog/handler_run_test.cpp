// Device errors met by a whole run: the box comes from inside the failing
// DOS call, and its answer decides how the run goes on.
#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/frontends/headless.h"
#include "support/runs.h"

namespace keys = pcemu::keys;

namespace {

// Runs the program on a headless PC with a fault planted on its first DOS open, and checks the
// screen, the exit code and the number of opens. The fault and the keys must be set up before
// site.run, which uses both. A keys::act entry runs its check when its turn in the queue comes, so
// it sees the screen in the middle of the run.
const char* const DRIVE_C = " Drive C is not ready : E)xit or R)etry? ";

TEST(HandlerRun, ExitAnswerEndsTheRunFromInsideTheCall) {
    fixtures::Site site;
    site.som("A.SOM", 3, "F:\\NET\\");
    pcemu::HeadlessPC pc;
    pcemu::inject_fault(pcemu::DosCall::Open, 1, pcemu::FaultKind::DeviceError);
    bool boxed = false;
    // The box has to be looked at while it waits for an answer, as the exit wipes it. The flag
    // makes the test fail if this step is never reached.
    pc.push_keys({keys::chr('x'), keys::act([&] {
                      boxed = pc.text(17, 12, 41) == DRIVE_C && pc.ch(14, 10) == 201 &&
                              pc.text(1, 25, 25) == " Press Enter to continue ";
                  }),
                  keys::chr('e'), keys::ENTER});
    EXPECT_EQ(site.run(pc, {}), 2);
    EXPECT_TRUE(boxed);
    EXPECT_EQ(pc.text(1, 2, 20), " TarnsetR canceled  ");
    EXPECT_FALSE(pc.cursor_hidden());
}

TEST(HandlerRun, RetryAnswerRepeatsTheCallAndTheRunGoesOn) {
    fixtures::Site site;
    site.som("A.SOM", 3, "F:\\NET\\");
    pcemu::HeadlessPC pc;
    pcemu::inject_fault(pcemu::DosCall::Open, 1, pcemu::FaultKind::DeviceError);
    int opens_before_retry = -1;
    // The count is taken between the letter and Enter: still 1, so typing R alone does not repeat
    // the open.
    pc.push_keys({keys::chr('x'), keys::chr('r'),
                  keys::act([&] { opens_before_retry = pcemu::call_count(pcemu::DosCall::Open); }),
                  keys::ENTER, keys::F2});
    site.run(pc, {});
    EXPECT_EQ(opens_before_retry, 1);
    EXPECT_GT(pcemu::call_count(pcemu::DosCall::Open), 1);
    // The settings were written: the run got past the failed open.
    EXPECT_EQ(pc.exit_code, 0);
}

TEST(HandlerRun, DeviceThatIsNotADiskCancels) {
    fixtures::Site site;
    site.som("A.SOM");
    pcemu::HeadlessPC pc;
    pcemu::inject_fault(pcemu::DosCall::Open, 1, pcemu::FaultKind::NotDisk);
    pc.push_keys({keys::chr('x')});
    EXPECT_EQ(site.run(pc, {}), 1);
    // The x was the one key read, so no answer was asked for.
    EXPECT_EQ(pc.keys_read, 1);
    EXPECT_EQ(pc.text(1, 2, 15), "  Device Error ");
    EXPECT_EQ(pc.text(1, 3, 20), "  TarnsetR canceled ");
}

}  // namespace
