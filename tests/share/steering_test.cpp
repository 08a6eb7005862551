// The undo cannot be steered by a site swapped for a symbolic link, on a
// local disk (the same check runs on the sshfs share in sshfs_test.cpp).
#include <gtest/gtest.h>

#include "share/steering.h"
#include "support/fixtures.h"

TEST(Steering, ASiteSwappedForALinkOnALocalDiskDoesNotLeadTheUndo) {
    fixtures::TempDir tmp;
    const std::string site = tmp.mkdir("site");
    share::expect_undo_not_steered(site, site, tmp.mkdir("scratch"));
}
