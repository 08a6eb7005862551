// The whole program on a terminal: tarnsetr run in a pseudo-terminal in a
// directory of sample SOM files, its screens read back from the emulated
// terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/fixtures.h"
#include "ptydriver.h"

using kit::PtyOptions;
using kit::Pty;

namespace {

bool exited_with(const Pty& p, int code) { return WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code; }
bool killed_by(const Pty& p, int sig) { return WIFSIGNALED(p.status()) && WTERMSIG(p.status()) == sig; }

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

constexpr const char* LISTING = "The following is a listing of SOM files to be updated.";
constexpr const char* ANY_KEY = " Press any key to continue, Esc to exit ";

// tarnsetr in a fresh directory holding one sample SOM file.
struct ProgramRun {
    fixtures::TempDir dir;
    std::unique_ptr<Pty> pty;

    explicit ProgramRun(PtyOptions o = {}, const std::vector<std::string>& names = {"A.SOM"},
                        const std::string& netdir = "F:\\NET") {
        for (const auto& n : names) fixtures::write_som(dir / n, 2, netdir);
        o.cwd = dir.path();
        pty = std::make_unique<Pty>(std::vector<std::string>{TARNSETR_BINARY}, o);
    }
    Pty& p() { return *pty; }
    // Wait for the list screen with its prompt, and for the output to stop:
    // the program waits for a key there, so what is on the screen then is
    // the whole list screen, whatever pieces curses sent it in.
    ::testing::AssertionResult listed() {
        if (pty->wait_text(1, 25, ANY_KEY)) {
            pty->settle(30);
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << pty->screen_text() << pty->error_output();
    }
    void modes_restored() {
        EXPECT_EQ(kit::modes_text(pty->modes()), kit::modes_text(pty->modes_at_start()));
        EXPECT_TRUE(pty->cursor_visible());
    }
};

}  // namespace

TEST(TerminalProgram, ListScreenGlyphsAndColours) {
    ProgramRun r;
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    ASSERT_EQ(p.text(5, 3, 54), LISTING);
    // The shaded background: ░ blue on black.
    for (auto [col, row] : {std::pair{1, 1}, {80, 1}, {40, 10}, {1, 24}}) {
        SCOPED_TRACE(testing::Message() << col << "," << row);
        EXPECT_EQ(p.cell(col, row).ch, U'\u2591');
        EXPECT_EQ(p.cell(col, row).fg.index, 4);
        EXPECT_EQ(p.cell(col, row).bg.index, 0);
    }
    // The double frame: bright white on blue.
    for (auto [col, row, glyph] : {std::tuple{3, 2, U'\u2554'}, {4, 2, U'\u2550'}, {3, 3, U'\u2551'},
                                   {78, 2, U'\u2557'}, {3, 5, U'\u255A'}}) {
        SCOPED_TRACE(testing::Message() << col << "," << row);
        EXPECT_EQ(p.cell(col, row).ch, glyph);
        EXPECT_EQ(p.cell(col, row).fg.index, 15);
        EXPECT_EQ(p.cell(col, row).bg.index, 4);
    }
    // Text in the box: light grey on blue.
    EXPECT_EQ(p.cell(5, 3).fg.index, 7);
    EXPECT_EQ(p.cell(5, 3).bg.index, 4);
    // The found file and the prompt: blue on light grey.
    EXPECT_EQ(trimmed(p.text(3, 7, 70)).substr(0, 3), "C:\\");
    EXPECT_NE(p.text(3, 7, 70).find("A.SOM"), std::string::npos);
    for (int col : {3, 2}) {
        int row = col == 3 ? 7 : 25;
        EXPECT_EQ(p.cell(col, row).fg.index, 4) << row;
        EXPECT_EQ(p.cell(col, row).bg.index, 7) << row;
    }
    EXPECT_FALSE(p.cursor_visible());
    EXPECT_EQ(p.bells(), 0);
}

// A terminal without colours, and NO_COLOR: the monochrome adapter's
// mapping shows as bold and reverse video.
TEST(TerminalProgram, MonochromeTerminals) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "vt100" : "NO_COLOR");
        PtyOptions o;
        if (variant == 0) o.term = "vt100";
        else o.env.push_back("NO_COLOR=1");
        ProgramRun r(o);
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        kit::Cell frame = p.cell(3, 2), fill = p.cell(1, 1), line = p.cell(3, 7), prompt = p.cell(2, 25);
        EXPECT_EQ(frame.ch, U'\u2554');
        EXPECT_TRUE(frame.bold);
        EXPECT_FALSE(frame.reverse);
        EXPECT_FALSE(fill.bold || fill.reverse);   // the plain fill, no shading
        EXPECT_TRUE(line.reverse);
        EXPECT_TRUE(prompt.reverse);
        EXPECT_FALSE(p.cell(5, 3).reverse || p.cell(5, 3).bold);
        EXPECT_TRUE(frame.fg.is_default && frame.bg.is_default);
        EXPECT_TRUE(line.fg.is_default && line.bg.is_default);
        // The cancel message left behind, repainted in the attribute found
        // at start-up, as the monochrome exit does.
        p.send("\x1b");
        ASSERT_TRUE(p.wait_contains("Do you wish to exit")) << p.screen_text();
        p.send("y\r");
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.text(2, 3, 19), " TarnsetR canceled ");
        EXPECT_FALSE(p.cell(3, 3).bold || p.cell(3, 3).reverse);
        EXPECT_EQ(p.output().find("$<"), std::string::npos);   // no padding marks sent as text
        r.modes_restored();
    }
}

// Esc confirmed at the list screen: the cancel message stays readable on
// row 3 above the shell's prompt, the terminal is as it was found.
TEST(TerminalProgram, CancelLeavesItsMessage) {
    ProgramRun r;
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    p.send("\x1b");
    ASSERT_TRUE(p.wait_contains("Do you wish to exit")) << p.screen_text();
    p.send("y");
    p.send("\r");
    ASSERT_TRUE(p.wait_exit());
    EXPECT_TRUE(exited_with(p, 1));
    EXPECT_EQ(p.text(2, 3, 19), " TarnsetR canceled ");
    EXPECT_EQ(p.cell(3, 3).fg.index, 15);   // bright white on red
    EXPECT_EQ(p.cell(3, 3).bg.index, 1);
    EXPECT_EQ(trimmed(p.row_text(2)), "");
    EXPECT_EQ(trimmed(p.row_text(7)), "");   // the rest cleared
    EXPECT_EQ(p.cursor_row(), 4);            // after the empty line on standard output
    EXPECT_EQ(p.cursor_col(), 1);
    r.modes_restored();
}

// The form driven with each terminal's own keys; F2 saves and the normal
// exit leaves a cleared screen.
TEST(TerminalProgram, FormKeysAndSaveOnEachTerminal) {
    for (const char* term : {"xterm-256color", "linux", "rxvt-unicode", "tmux-256color"}) {
        SCOPED_TRACE(term);
        PtyOptions o;
        o.term = term;
        ProgramRun r(o);
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        p.send(" ");
        ASSERT_TRUE(p.wait_contains("Type of network: 2")) << p.screen_text();
        ASSERT_TRUE(p.wait_for([&] { return p.cursor_visible() && p.cursor_row() == 7; })) << p.screen_text();
        p.send(kit::terminfo(term, "kcud1"));   // Down: the directory field
        ASSERT_TRUE(p.wait_for([&] { return p.cursor_row() == 14; })) << p.screen_text();
        p.send(kit::terminfo(term, "kpp"));      // Page Up: refused with the tone...
        ASSERT_TRUE(p.wait_for([&] { return p.bells() == 1; })) << p.screen_text();
        p.send("\x08");                              // ...which ends; Ctrl+Backspace: erase the field
        ASSERT_TRUE(p.wait_for([&] { return trimmed(p.text(3, 14, 70)).empty(); })) << p.screen_text();
        p.send("g:\\net2");
        ASSERT_TRUE(p.wait_text(3, 14, "g:\\net2")) << p.screen_text();
        p.send(kit::terminfo(term, "kf2"));      // F2: save
        ASSERT_TRUE(p.wait_exit()) << p.screen_text();
        EXPECT_TRUE(exited_with(p, 0)) << p.status();
        std::vector<uint8_t> bytes = fixtures::read_file(r.dir / "A.SOM");
        EXPECT_EQ(fixtures::som_dir(bytes), "g:\\net2\\");
        EXPECT_EQ(fixtures::som_type(bytes), 2);
        // The cleared screen, and on it the summary of the save, which may
        // run on over a few rows (the journal's path is long); the cursor
        // under it.
        EXPECT_EQ(p.row_text(1).rfind("1 file: 1 changed, 0 unchanged; undo journal ", 0), 0u) << p.row_text(1);
        const int below = p.cursor_row();
        EXPECT_GE(below, 2);
        EXPECT_LE(below, 4);
        for (int row = below; row <= 25; ++row) EXPECT_EQ(trimmed(p.row_text(row)), "") << row;
        EXPECT_EQ(p.cursor_col(), 1);
        r.modes_restored();
    }
}

// The list screen, the program's first picture, and the form drawn over it
// (only the cells that change handed to curses) look cell for cell as
// curses draws them afresh (a window-size signal makes it redraw the whole
// screen): on colour, 8-colour, monochrome and non-UTF-8 terminals, and
// centred on a larger one.  (Outside UTF-8, on a terminal that repeats a
// character (its "rep"), the form is left out: curses' full redraw repeats
// the shading up to the next-to-last column, and libvterm 0.1.4, the
// terminal of these tests, then puts the next character on the next row
// instead of in the last column, which it leaves blank.)
TEST(TerminalProgram, FirstPictureAndTheNextAsCursesDrawsThem) {
    struct Look {
        char32_t ch;
        int fg, bg;
        bool bold, reverse, underline;
        bool operator==(const Look&) const = default;
    };
    auto screen = [](const Pty& p) {
        std::vector<Look> out;
        for (int row = 1; row <= p.rows(); ++row)
            for (int col = 1; col <= p.cols(); ++col) {
                kit::Cell c = p.cell(col, row);
                out.push_back({c.ch == 0 ? U' ' : c.ch, c.fg.is_default ? -1 : c.fg.index,
                               c.bg.is_default ? -1 : c.bg.index, c.bold, c.reverse, c.underline});
            }
        return out;
    };
    // Every cell as shown, then as shown once curses has drawn it all again.
    auto same_after_redraw = [&](Pty& p) {
        p.settle(50);
        const std::vector<Look> before = screen(p);
        const size_t sent = p.bytes();
        p.signal(SIGWINCH);
        ASSERT_TRUE(p.wait_for([&] { return p.bytes() > sent; })) << p.screen_text();
        p.settle(100);
        const std::vector<Look> after = screen(p);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(before[i] == after[i])
                << "column " << i % static_cast<size_t>(p.cols()) + 1 << ", row " << i / static_cast<size_t>(p.cols()) + 1
                << ": U+" << std::hex << static_cast<uint32_t>(before[i].ch) << " then U+"
                << static_cast<uint32_t>(after[i].ch) << std::dec << ", colours " << before[i].fg << "/"
                << before[i].bg << " then " << after[i].fg << "/" << after[i].bg;
    };
    PtyOptions colour, eight, mono, vt220, narrow, narrow_screen, large, linux, ansi, short24;
    eight.term = "xterm";
    linux.term = "linux";   // bright colours as bold, which its entry allows with colours
    ansi.term = "ansi";     // wraps at its last column at once
    mono.env.push_back("NO_COLOR=1");
    vt220.term = "vt220";
    narrow.locale = "C";
    narrow_screen.locale = "C";
    narrow_screen.term = "screen";   // no "rep"
    large.cols = 100;
    large.rows = 30;
    short24.rows = 24;
    const std::pair<const char*, PtyOptions> terminals[] = {{"xterm-256color", colour}, {"xterm", eight},
                                                            {"NO_COLOR", mono},         {"vt220", vt220},
                                                            {"C locale", narrow},       {"C locale, screen", narrow_screen},
                                                            {"100x30", large},
                                                            {"linux", linux},           {"ansi", ansi},
                                                            {"80x24", short24}};
    for (const auto& [name, o] : terminals) {
        const bool utf8 = o.locale != "C";
        SCOPED_TRACE(name);
        ProgramRun r(o);
        Pty& p = r.p();
        ASSERT_TRUE(p.wait_contains(ANY_KEY)) << p.screen_text();
        p.settle(50);
        const size_t list_bytes = p.bytes();
        same_after_redraw(p);
        // The list went out once: curses knew what the terminal showed and
        // did not send it all again.
        EXPECT_LT(list_bytes, (p.bytes() - list_bytes) * 3 / 2);
        p.send(" ");
        ASSERT_TRUE(p.wait_contains("Type of network: 2")) << p.screen_text();
        if (utf8 || kit::terminfo(o.term, "rep").empty()) same_after_redraw(p);
    }
}

// Keys on the form send what changed and no more: the cursor is not hidden
// and shown again around the change, which a terminal shows as a flicker.
TEST(TerminalProgram, FormKeysSendNoCursorFlicker) {
    ProgramRun r;
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    p.send(" ");
    ASSERT_TRUE(p.wait_for([&] { return p.cursor_visible() && p.cursor_row() == 7; })) << p.screen_text();
    p.settle(50);
    const std::string hide = kit::terminfo("xterm-256color", "civis");
    ASSERT_FALSE(hide.empty());
    struct Step {
        const char* name;
        std::string keys;
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"Down", kit::terminfo("xterm-256color", "kcud1"), [&] { return p.cursor_row() == 14; }},
        {"Ctrl+Backspace", "\x08", [&] { return trimmed(p.text(3, 14, 70)).empty(); }},
        {"a typed character", "X", [&] { return p.text(3, 14, 1) == "X"; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t from = p.bytes();
        p.send(step.keys);
        ASSERT_TRUE(p.wait_for(step.done)) << p.screen_text();
        p.settle(50);
        std::string sent = p.output().substr(from);
        for (size_t at = sent.find('\x1b'); at != std::string::npos; at = sent.find('\x1b', at))
            sent.replace(at, 1, "\\e");
        EXPECT_EQ(p.output().find(hide, from), std::string::npos) << sent;
        EXPECT_TRUE(p.cursor_visible());
    }
}

// SIGTERM and SIGHUP end the program with the terminal handed back and the
// last screen still on it.
TEST(TerminalProgram, SignalsAtTheListScreen) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ProgramRun r;
        ASSERT_TRUE(r.listed());
        Pty& p = r.p();
        p.signal(sig);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_TRUE(killed_by(p, sig)) << p.status();
        // Moved up a row for the fresh line under the last screen.
        EXPECT_EQ(p.text(5, 2, 54), LISTING);
        EXPECT_EQ(p.text(1, 24, 40), ANY_KEY);
        r.modes_restored();
    }
}

// Too small a window gets the notice; back at 80x25 the screen comes back
// whole, the found-file list included (it lives only on the screen).
TEST(TerminalProgram, ResizeAndBack) {
    ProgramRun r;
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    p.resize(70, 20);
    // The notice is read whole: the terminal may see its rows in more than one read.
    ASSERT_TRUE(p.wait_for([&] {
        return p.screen_contains("TarnsetR needs a terminal of at least 80 columns and 24 rows") &&
               p.screen_contains("70x20");
    })) << p.screen_text();
    EXPECT_EQ(p.screen_text().find(LISTING), std::string::npos);
    p.resize(80, 25);
    ASSERT_TRUE(p.wait_for([&] {
        return p.text(5, 3, 54) == LISTING && p.text(1, 25, 40) == ANY_KEY &&
               p.text(3, 7, 70).find("A.SOM") != std::string::npos;
    })) << p.screen_text();
    EXPECT_EQ(p.cell(1, 1).ch, U'\u2591');
    p.send("\x1b");
    ASSERT_TRUE(p.wait_contains("Do you wish to exit")) << p.screen_text();
}

// File names holding ESC and BEL are no DOS names: they are not listed and
// none of their bytes reaches the terminal.  The same bytes in a header's
// directory text reach it as the glyphs of those codes, each in a cell of
// its own in the field's colours.
TEST(TerminalProgram, ControlBytesFromOutsideShowAsGlyphsOnly) {
    ProgramRun r({}, {"\x1b[31m.som", "\x07x.som", "A.SOM"}, "E:\\\x1b[31m\x07\\");
    ASSERT_TRUE(r.listed());
    Pty& p = r.p();
    EXPECT_NE(p.text(3, 7, 76).find("\\A.SOM"), std::string::npos) << p.screen_text();
    EXPECT_EQ(p.screen_text().find(".som"), std::string::npos) << p.screen_text();
    p.send("\r");
    ASSERT_TRUE(p.wait_contains("Directory for network control file:")) << p.screen_text();
    std::string screen = p.screen_text();
    EXPECT_NE(screen.find("E:\\\xe2\x86\x90[31m\xe2\x80\xa2\\"), std::string::npos) << screen;   // E:\←[31m•\ .
    bool found = false;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 78; ++col)
            if (p.cell(col, row).ch == U'\u2190') {
                found = true;
                EXPECT_EQ(p.cell(col + 1, row).ch, U'[');
                EXPECT_EQ(p.cell(col, row).fg.index, p.cell(col - 1, row).fg.index);
                EXPECT_EQ(p.cell(col, row).bg.index, p.cell(col - 1, row).bg.index);
            }
    EXPECT_TRUE(found);
    // The bytes sent: neither the names' nor the header's control bytes.
    const std::string& out = p.output();
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(p.bells(), 0);
}
