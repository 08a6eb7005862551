// The terminal front end in a pseudo-terminal, driven through the key probe
// program: keys as each terminal type sends them, glyphs and colours,
// monochrome terminals, signals, resizing, and the terminal handed back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "ptydriver.h"

using kit::PtyOptions;
using kit::Pty;

namespace {

std::string probe() { return KEYPROBE_BINARY; }

using kit::terminfo;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The screen's rows joined with blanks, for text that may wrap.
std::string flowed(const Pty& p) {
    std::string out;
    for (int row = 1; row <= p.rows(); ++row) {
        std::string r = trimmed(p.row_text(row));
        size_t start = r.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (!out.empty()) out += ' ';
        out += r.substr(start);
    }
    return out;
}

std::string shown_key(const Pty& p, int n) { return trimmed(p.text(1, 1 + n, 10)); }

// Send one key and wait until the probe has shown it: the count on row 1 and
// the key's own line.  Both may come in one update, and curses sends row 1
// first, so the count alone can be on the screen before the line below it.
void key(Pty& p, const std::string& bytes, int count) {
    p.send(bytes);
    const std::string shown = "keys: " + std::to_string(count);
    ASSERT_TRUE(p.wait_for([&] {
        return p.text(1, 1, static_cast<int>(shown.size())) == shown && !shown_key(p, count).empty();
    })) << p.screen_text();
}

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }
bool killed_by(const Pty& p, int sig) { return WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == sig; }

}  // namespace

// The keys each terminal type sends, through the terminal into the BIOS.
TEST(Terminal, KeysOfEachTerminalType) {
    for (const char* term : {"xterm-256color", "screen-256color", "tmux-256color", "linux",
                             "rxvt-unicode", "vt220"}) {
        SCOPED_TRACE(term);
        std::string kbs = terminfo(term, "kbs");
        ASSERT_EQ(kbs.size(), 1u);
        PtyOptions o;
        o.term = term;
        o.erase = static_cast<unsigned char>(kbs[0]);   // stty erase as the terminal's key sends it
        Pty p({probe(), "keys", "9"}, o);
        ASSERT_TRUE(p.wait_text(1, 1, "keys: 0")) << p.screen_text();
        key(p, terminfo(term, "kf2"), 1);
        key(p, terminfo(term, "kcud1"), 2);
        key(p, "\x1b", 3);   // Esc alone
        key(p, kbs, 4);
        key(p, std::string(1, kbs[0] == 127 ? 8 : 127), 5);   // Ctrl+Backspace
        key(p, terminfo(term, "kf3") + terminfo(term, "kcuu1"), 7);
        key(p, "\xc3\xa9", 8);   // é in UTF-8
        p.send("\x03");         // Ctrl-C, an ordinary key while the interrupt key is off
        ASSERT_TRUE(p.wait_exit());   // after the ninth key; its last screen stays
        EXPECT_EQ(p.text(1, 1, 7), "keys: 9");
        const char* expected[] = {"0 60", "0 80", "27 1", "8 14", "127 14", "0 61", "0 72", "130 0", "3 46"};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(shown_key(p, i + 1), expected[i]) << "key " << i + 1;
        EXPECT_TRUE(exited_with(p, 0));
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    }
}

// Every code page 437 code shows as its glyph; nothing reaches the terminal
// as a control character (code 7 rings no bell, code 27 starts no sequence).
TEST(Terminal, GlyphsAndColoursInUtf8) {
    Pty p({probe(), "chars"});
    ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        kit::Cell c = p.cell(1 + code % 32, 1 + code / 32);
        char32_t want = code == 0 ? U' ' : pcemu::cp437_glyph(static_cast<unsigned char>(code));
        EXPECT_EQ(c.ch == 0 ? U' ' : c.ch, want);
        EXPECT_EQ(c.fg.index, 15);   // bright white...
        EXPECT_EQ(c.bg.index, 4);    // ...on blue (curses colour 4)
    }
    EXPECT_EQ(p.cell(28, 1).ch, U'\u2190');   // code 27: ←
    EXPECT_EQ(p.bells(), 0);
    // Attribute samples: PC colours in the terminal's order.
    const struct {
        int fg, bg;
    } samples[] = {{4, 0}, {15, 4}, {7, 4}, {4, 7}, {1, 7}, {15, 1}, {7, 0}, {0, 7}, {2, 0}, {10, 0}, {0, 0}, {15, 0}};
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        kit::Cell c = p.cell(1 + i * 2, 10);
        EXPECT_EQ(c.ch, static_cast<char32_t>('A' + i));
        EXPECT_EQ(c.fg.index, samples[i].fg);
        EXPECT_EQ(c.bg.index, samples[i].bg);
        EXPECT_FALSE(c.reverse);
    }
    // The cursor is shown where the BIOS put it.
    EXPECT_TRUE(p.wait_for([&] { return p.cursor_visible() && p.cursor_col() == 10 && p.cursor_row() == 20; }));
    p.send("x");
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 0));
}

// The first screen goes out painted by the front end itself; curses then
// knows what the terminal shows, so that a cell changed next goes out on
// its own, not its whole row again.
TEST(Terminal, CursesGoesOnFromTheFirstScreen) {
    PtyOptions colour, mono;
    mono.env.push_back("NO_COLOR=1");
    for (const PtyOptions& o : {colour, mono}) {
        SCOPED_TRACE(o.env.empty() ? "colour" : "NO_COLOR");
        Pty p({probe(), "chars", "then"}, o);
        ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
        p.settle(50);
        const size_t first = p.bytes();
        p.send("x");
        ASSERT_TRUE(p.wait_for([&] { return p.cell(1, 1).ch == U'Z'; })) << p.screen_text();
        p.settle(50);
        // The cell, its attributes and the cursor's moves; its row again
        // would be 32 glyphs more.
        EXPECT_LT(p.bytes() - first, 48u);
        EXPECT_EQ(p.cell(2, 1).ch, pcemu::cp437_glyph(1));
        p.send("x");
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(exited_with(p, 0));
    }
}

// An 8-colour terminal shows the bright colours bold.
TEST(Terminal, EightColourTerminalShowsBrightAsBold) {
    PtyOptions o;
    o.term = "xterm";
    Pty p({probe(), "chars"}, o);
    ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
    kit::Cell frame = p.cell(3, 10);   // 0x1F
    EXPECT_EQ(frame.fg.index, 7);
    EXPECT_EQ(frame.bg.index, 4);
    EXPECT_TRUE(frame.bold);
    EXPECT_FALSE(p.cell(1, 10).bold);      // 0x01
}

// Outside a UTF-8 locale: lines from the terminal's line-drawing set,
// accented letters as plain ones, and still no control characters.
TEST(Terminal, GlyphsWithoutUtf8) {
    PtyOptions o;
    o.locale = "C";
    Pty p({probe(), "chars"}, o);
    ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
    auto at = [&](int code) { return p.cell(1 + code % 32, 1 + code / 32).ch; };
    EXPECT_EQ(at(196), U'\u2500');   // ─
    EXPECT_EQ(at(205), U'\u2500');   // ═ as a single line
    EXPECT_EQ(at(186), U'\u2502');   // ║
    EXPECT_EQ(at(201), U'\u250C');   // ╔
    EXPECT_EQ(at(130), U'e');        // é
    EXPECT_EQ(at(65), U'A');
    for (int code = 1; code < 255; ++code) {
        if (code == 32) continue;
        SCOPED_TRACE(code);
        char32_t ch = at(code);
        EXPECT_TRUE(ch > 32 && ch != 127) << static_cast<unsigned>(ch);
    }
    EXPECT_EQ(p.bells(), 0);
}

// No colours (terminfo says so, or NO_COLOR): a monochrome adapter, its
// attributes as reverse video, bold and underline.
TEST(Terminal, MonochromeTerminals) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "vt220" : "NO_COLOR");
        PtyOptions o;
        if (variant == 0) o.term = "vt220";
        else o.env.push_back("NO_COLOR=1");
        Pty p({probe(), "chars"}, o);
        ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
        EXPECT_EQ(trimmed(p.text(60, 1, 8)), "mono");
        auto sample = [&](int i) { return p.cell(1 + i * 2, 10); };
        EXPECT_TRUE(sample(7).reverse);     // 0x70
        EXPECT_FALSE(sample(7).bold);
        EXPECT_TRUE(sample(9).bold);        // 0x0A
        EXPECT_FALSE(sample(9).reverse);
        EXPECT_FALSE(sample(6).bold);       // 0x07
        EXPECT_FALSE(sample(6).reverse);
        EXPECT_TRUE(sample(0).underline);   // 0x01
        EXPECT_EQ(sample(10).ch == 0 ? U' ' : sample(10).ch, U' ');   // 0x00: not shown
        EXPECT_TRUE(sample(1).reverse && sample(1).bold);   // 0x1F
        for (int i = 0; i < 12; ++i) {
            EXPECT_TRUE(sample(i).fg.is_default) << i;
            EXPECT_TRUE(sample(i).bg.is_default) << i;
        }
    }
}

// The last screen, written once curses has let go, looks as the live screen
// did: every cell's glyph, colours, bold, reverse and underline, on
// colour, 8-colour, monochrome and non-UTF-8 terminals.  Only the console's
// own light grey on black becomes the terminal's default colours, and
// outside UTF-8 a line from the line-drawing set its ASCII stand-in.
TEST(Terminal, LastScreenLooksAsTheLiveScreen) {
    struct Look {
        char32_t ch;
        bool bold, reverse, underline;
        int fg, bg;   // -1: the terminal's default
        bool operator==(const Look&) const = default;
    };
    auto look = [](const kit::Cell& c, bool live) {
        int fg = c.fg.is_default ? -1 : c.fg.index, bg = c.bg.is_default ? -1 : c.bg.index;
        if (live && fg == 7 && bg == 0 && !c.bold) fg = bg = -1;   // the console's own attribute
        return Look{c.ch == 0 ? U' ' : c.ch, c.bold, c.reverse, c.underline, fg, bg};
    };
    PtyOptions colour, eight, mono, vt220, narrow;
    eight.term = "xterm";
    mono.env.push_back("NO_COLOR=1");
    vt220.term = "vt220";
    narrow.locale = "C";
    const std::pair<const char*, PtyOptions> terminals[] = {
        {"xterm-256color", colour}, {"xterm", eight}, {"NO_COLOR", mono}, {"vt220", vt220}, {"C locale", narrow}};
    for (const auto& [name, o] : terminals) {
        SCOPED_TRACE(name);
        const bool utf8 = o.locale != "C";
        Pty p({probe(), "chars"}, o);
        ASSERT_TRUE(p.wait_text(23, 10, "L")) << p.screen_text();
        ASSERT_TRUE(p.wait_for([&] { return p.cursor_col() == 10 && p.cursor_row() == 20; }));
        std::vector<Look> live;
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) live.push_back(look(p.cell(col, row), true));
        p.send("x");
        ASSERT_TRUE(p.wait_exit());
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                const Look& before = live[static_cast<size_t>((row - 1) * 80 + col - 1)];
                Look after = look(p.cell(col, row), false);
                if (!utf8 && before.ch >= 0x80) {
                    EXPECT_TRUE(after.ch > U' ' && after.ch < 0x7F) << "column " << col << ", row " << row;
                    after.ch = before.ch;
                }
                EXPECT_TRUE(after == before) << "column " << col << ", row " << row << ": U+" << std::hex
                                             << static_cast<uint32_t>(before.ch) << " shown as U+"
                                             << static_cast<uint32_t>(after.ch) << std::dec << ", colours "
                                             << before.fg << "/" << before.bg << " as " << after.fg << "/"
                                             << after.bg;
            }
        }
        // The cursor on a fresh line: column 1 under the last row drawn.
        EXPECT_EQ(p.cursor_col(), 1);
        EXPECT_EQ(p.cursor_row(), 11);
        EXPECT_TRUE(exited_with(p, 0));
    }
}

// The way out through end(): the terminal's modes as found, the cursor
// visible, the last screen left on the terminal's own screen with the
// cursor after it, and what went to standard output after that.
TEST(Terminal, EndLeavesTheLastScreen) {
    Pty p({probe(), "leave"});
    ASSERT_TRUE(p.wait_text(2, 3, " bye ")) << p.screen_text();
    EXPECT_TRUE(p.wait_for([&] { return !p.cursor_visible(); }));
    p.send("\r");
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 3));
    EXPECT_EQ(p.text(2, 3, 5), " bye ");
    EXPECT_EQ(p.cell(3, 3).fg.index, 15);
    EXPECT_EQ(p.cell(3, 3).bg.index, 1);
    EXPECT_EQ(trimmed(p.row_text(1)), "");   // the cleared rest stays clear
    EXPECT_TRUE(p.cell(1, 1).bg.is_default);
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(p.cursor_row(), 4);   // the line written to standard output came last
    EXPECT_EQ(p.cursor_col(), 1);
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
}

// Signals end the program with the terminal handed back as it was found.
TEST(Terminal, SignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        Pty p({probe(), "keys", "5", "intr"});
        ASSERT_TRUE(p.wait_text(1, 1, "keys: 0")) << p.screen_text();
        key(p, "a", 1);
        if (sig == SIGINT) p.send("\x03");   // Ctrl-C while it interrupts
        else p.signal(sig);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(killed_by(p, sig)) << p.status();
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
        EXPECT_TRUE(p.cursor_visible());
        EXPECT_EQ(p.text(1, 1, 7), "keys: 1");   // what the screen last showed
        EXPECT_EQ(shown_key(p, 1), "97 30");
    }
}

// A terminal too small for the screen gets a notice; back at full size the
// screen is drawn again whole.
TEST(Terminal, ResizeShowsANoticeAndRedraws) {
    Pty p({probe(), "keys", "1"});
    ASSERT_TRUE(p.wait_text(1, 1, "keys: 0")) << p.screen_text();
    p.resize(70, 20);
    EXPECT_TRUE(p.wait_for([&] {
        return flowed(p) == "TarnsetR needs a terminal of at least 80 columns and 25 rows (this one is 70x20). "
                            "Enlarge it, or press Esc or Ctrl-C to cancel.";
    })) << p.screen_text();
    p.resize(80, 25);
    ASSERT_TRUE(p.wait_text(60, 1, "colour")) << p.screen_text();
    EXPECT_EQ(p.text(1, 1, 7), "keys: 0");
    key(p, "z", 1);
    EXPECT_EQ(shown_key(p, 1), "122 44");
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
}

// 24 rows show the screen only while its first row is the background
// fill; the probe writes there, so the notice asks for the 25th row.
TEST(Terminal, StartedTooSmall) {
    PtyOptions o;
    o.cols = 100;
    o.rows = 24;
    Pty p({probe(), "keys", "1"}, o);
    EXPECT_TRUE(p.wait_for([&] {
        return flowed(p).find("at least 80 columns and 25 rows (this one is 100x24).") != std::string::npos;
    })) << p.screen_text();
    // Grown past 80x25: the screen centred, 10 columns and 2 rows in.
    p.resize(100, 30);
    ASSERT_TRUE(p.wait_text(11, 3, "keys: 0")) << p.screen_text();
}

TEST(Terminal, ToneIsTheBell) {
    Pty p({probe(), "beep"});
    ASSERT_TRUE(p.wait_text(1, 1, "beeped")) << p.screen_text();
    EXPECT_EQ(p.bells(), 1);
    p.send(" ");
    ASSERT_TRUE(p.wait_exit());
}

TEST(Terminal, NotATerminal) {
    for (const std::string& program : {probe(), std::string(TARNSETR_BINARY)}) {
        SCOPED_TRACE(program);
        PtyOptions o;
        o.stdin_null = true;
        Pty p({program}, o);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(exited_with(p, 1));
        std::string err = p.error_output();
        EXPECT_NE(err.find("standard input is not a terminal\n"), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(p.output(), "");   // nothing done to the terminal
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    }
}

// A terminal type that is not set, not known or cannot place the cursor: a
// one-line message, the type shown with its control bytes escaped, and the
// terminal left alone.
TEST(Terminal, UnknownTerminalType) {
    const struct {
        const char* term;
        const char* message;
    } cases[] = {{"", "tarnsetr: the terminal type is not set (TERM is empty)\n"},
                 {"no-such-terminal", "tarnsetr: the terminal type \"no-such-terminal\" is not known\n"},
                 {"dumb", "tarnsetr: the terminal type \"dumb\" cannot place the cursor, which the screen needs\n"},
                 {"x\x1b]0;title\x07\x1b[2J", "tarnsetr: the terminal type \"x\\e]0;title\\x07\\e[2J\" is not known\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        PtyOptions o;
        o.term = c.term;
        Pty p({TARNSETR_BINARY}, o);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(exited_with(p, 1));
        EXPECT_EQ(p.error_output(), c.message);
        EXPECT_EQ(p.output(), "");
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
    }
}
