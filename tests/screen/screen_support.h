// A headless PC with the screen layer freshly set up, for the screen tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "dialog/NEWCOM.h"
#include "driver/TARNSET.h"
#include "platform/frontends/headless.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"

namespace screentest {

// What the buffer holds at a 1-based cell, without showing it.
inline uint8_t bufch(int col, int row) { return STARTPTR[((row - 1) * 80 + col - 1) * 2]; }
inline uint8_t bufattr(int col, int row) { return STARTPTR[((row - 1) * 80 + col - 1) * 2 + 1]; }

// How the program runs on a given display.
enum class Display { Colour, BlackWhite, Mono };

inline const char* display_name(Display d) {
    return d == Display::Colour ? "Colour" : d == Display::BlackWhite ? "BlackWhite" : "Mono";
}

struct Machine {
    std::unique_ptr<pcemu::HeadlessPC> pc;
    explicit Machine(Display d = Display::Colour) {
        pc = std::make_unique<pcemu::HeadlessPC>(d == Display::Mono ? pcemu::Adapter::Monochrome
                                                                     : pcemu::Adapter::Colour);
        PROGINIT();
        ONMONO = ISMONO();
        USEBW = d == Display::BlackWhite ? 1 : 0;
        SETWINDOW();
        SETBUFFER();
    }
    ~Machine() { FREEBUFFER(); }
};

}  // namespace screentest
