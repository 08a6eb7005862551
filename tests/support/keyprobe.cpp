// keyprobe: the terminal front end on its own, for the terminal tests.
//
//   keyprobe keys N [intr]   show each key as "ch scan" (decimal), one per row
//                            from row 2, the count on row 1 ("keys: n"); ends
//                            with code 0 after N keys.  Ctrl-C is an ordinary
//                            key unless "intr" is given.
//   keyprobe chars           all 256 codes on rows 1-8 (32 a row, bright white
//                            on blue), a row of attribute samples on row 10,
//                            the cursor shown at column 10, row 20; ends with
//                            code 0 after one key.
//   keyprobe chars then      the same, then after one key "Z" in place of the
//                            first code, and ends after another.
//   keyprobe leave           "bye" on row 3, a line to standard output, the
//                            cursor hidden at column 6, row 3; after one key
//                            ends with code 3.
//   keyprobe beep            sounds one tone, shows "beeped", ends after a key.
//   keyprobe crash           shows "crash", and after one key reads memory it
//                            may not touch (a real SIGSEGV).
//   keyprobe overflow        shows "crash", and after one key overflows the
//                            stack (a SIGSEGV with no stack left to handle it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/terminal/terminal.h"

#include <sys/mman.h>

namespace {

void text_at(int col, int row, uint8_t attr, const std::string& s) {
    con_set_attr(attr);
    con_place_cursor(col, row);
    con_write_string(s.c_str());
}

// Deeper and deeper until the stack runs out; the frame cannot be folded
// away because its bytes are used after the call.
int descend(int depth) {
    if (depth < 0) return 0;   // never: the stack runs out long before
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    return descend(depth + 1) + frame[(depth + 1) % 512];
}

pcemu::KeyEvent key() {
    uint8_t ch = 0, scan = 0;
    bios_read_key(ch, scan);
    return {ch, scan};
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "keys";
    pcemu::Adapter adapter = pcemu::Adapter::Colour;
    std::string error;
    auto fe = pcemu::open_terminal(adapter, error);
    if (!fe) {
        std::fprintf(stderr, "keyprobe: %s\n", error.c_str());
        return 1;
    }
    pcemu::attach(fe.get(), adapter);
    pcemu::Frontend& f = pcemu::frontend();
    text_at(60, 1, 7, adapter == pcemu::Adapter::Monochrome ? "mono" : "colour");

    if (mode == "keys") {
        int n = argc > 2 ? std::atoi(argv[2]) : 1;
        bool intr = argc > 3 && std::strcmp(argv[3], "intr") == 0;
        f.set_interrupt_key(intr);
        text_at(1, 1, 7, "keys: 0");
        for (int i = 1; i <= n; ++i) {
            pcemu::KeyEvent k = key();
            char line[32];
            std::snprintf(line, sizeof line, "%d %d   ", k.ch, k.scan);
            text_at(1, 2 + (i - 1) % 23, 7, line);
            std::snprintf(line, sizeof line, "keys: %d", i);
            text_at(1, 1, 7, line);
        }
        f.end(0, pcemu::video());
    }
    if (mode == "chars") {
        for (int code = 0; code < 256; ++code) {
            con_set_attr(0x1F);
            con_place_cursor(1 + code % 32, 1 + code / 32);
            con_put_char(code);
        }
        const uint8_t samples[] = {0x01, 0x1F, 0x17, 0x71, 0x74, 0x4F, 0x07, 0x70, 0x02, 0x0A, 0x00, 0x0F};
        for (size_t i = 0; i < sizeof samples; ++i) {
            con_set_attr(samples[i]);
            con_place_cursor(1 + static_cast<int>(i) * 2, 10);
            con_put_char('A' + static_cast<int>(i));
        }
        bios_cursor_shape(6, 7);
        con_place_cursor(10, 20);
        key();
        if (argc > 2 && std::strcmp(argv[2], "then") == 0) {
            text_at(1, 1, 0x1F, "Z");
            con_place_cursor(10, 20);
            key();
        }
        f.end(0, pcemu::video());
    }
    if (mode == "leave") {
        con_set_attr(7);
        con_clear_screen();
        text_at(2, 3, 0x4F, " bye ");
        bios_cursor_shape(0x26, 7);
        f.write_stdout("\n");
        key();
        f.end(3, pcemu::video());
    }
    if (mode == "beep") {
        outp(0x43, 0xB6);
        outp(0x42, 0x32);
        outp(0x42, 0x05);
        uint8_t v = inp(0x61);
        outp(0x61, v | 3);
        outp(0x61, v);
        text_at(1, 1, 7, "beeped");
        key();
        f.end(0, pcemu::video());
    }
    if (mode == "overflow") {
        text_at(1, 1, 7, "crash");
        key();
        std::printf("%d", descend(0));
    }
    if (mode == "crash") {
        text_at(1, 1, 7, "crash");
        key();
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) {
            volatile const char* p = static_cast<const char*>(page);
            std::printf("%d", *p);
        }
    }
    f.end(2, pcemu::video());
}
