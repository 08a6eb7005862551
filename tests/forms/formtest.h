// Shared set-up of the form tests: a freshly started program on the
// headless PC, with its screen buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "forms/DRAWSIG.h"
#include "forms/NEWSCRN.h"
#include "forms/ROUTEKEY.h"
#include "network/NEWSIG.h"
#include "platform/frontends/headless.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

namespace formtest {

class Program : public ::testing::Test {
protected:
    pcemu::HeadlessPC pc;

    void SetUp() override {
        PROGINIT();
        SETBUFFER();
    }
    void TearDown() override {
        if (SCREENBUF) FREEBUFFER();
    }

    // A cell of the screen buffer (not of the screen).
    static uint8_t bufch(int col, int row) { return SCREENBUF[((row - 1) * 80 + col - 1) * 2]; }
    static uint8_t bufattr(int col, int row) { return SCREENBUF[((row - 1) * 80 + col - 1) * 2 + 1]; }

    // Push the keys and route them one by one until the script is used up;
    // the result of the last ROUTEKEY.
    int16_t route(const std::vector<pcemu::Key>& ks) {
        pc.push_keys(ks);
        int16_t result = 1;
        while (pc.keys_left() > 0) result = ROUTEKEY();
        return result;
    }
};

}  // namespace formtest
