// The program's screens on terminals of every size that can show them: the
// first row of every screen is only the background fill (so 24 rows do),
// and each screen of a whole run, read back cell by cell from a
// pseudo-terminal of 80x24, 80x25 and 120x40, is the headless PC's screen
// at its place: rows 2-25 on a 24-row terminal, centred on a larger one.
// The report goes to standard output while the screen stays on the
// terminal, and the lines after the screen is handed back stand on their
// own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/frontends/screens.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/style.h"
#include "ptydriver.h"
#include "support/runs.h"

namespace {

using kit::Pty;
using kit::PtyOptions;
using pcemu::COLS;
using pcemu::ROWS;
using pcemu::Video;
namespace keys = pcemu::keys;

int exit_code(const Pty& p) { return WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : -1; }

// A terminal size and where the PC's first cell lands on it (counted from
// 0; row -1: the PC's first row is not shown).
struct Size {
    int cols, rows, col_offset, row_offset;
};
constexpr Size SIZES[] = {{80, 24, 0, -1}, {80, 25, 0, 0}, {120, 40, 20, 7}};
std::string name_of(const Size& s) { return std::to_string(s.cols) + "x" + std::to_string(s.rows); }

// A cell as the test compares it: the glyph, the colours (-1: the
// terminal's default) and the attributes.
struct Look {
    char32_t ch;
    int fg, bg;
    bool bold, reverse, underline;
    bool operator==(const Look&) const = default;
};

std::string text_of(const Look& l) {
    std::ostringstream s;
    s << "'" << kit::utf8(l.ch) << "' " << l.fg << "/" << l.bg << (l.bold ? " bold" : "") << (l.reverse ? " reverse" : "")
      << (l.underline ? " underline" : "");
    return s.str();
}

Look shown(const kit::Cell& c) {
    return Look{c.ch == 0 ? U' ' : c.ch, c.fg.is_default ? -1 : c.fg.index, c.bg.is_default ? -1 : c.bg.index,
                c.bold, c.reverse, c.underline};
}

// A PC cell on a 256-colour terminal: on the live screen, and on the last
// screen, where the console's light grey on black is the default colours.
Look expected(uint8_t ch, uint8_t attr, bool last) {
    pcemu::TerminalColours colours;
    colours.colours = 256;
    const pcemu::Style st = pcemu::style_of(attr, colours);
    const char32_t glyph = st.invisible || ch == 0 ? U' ' : pcemu::cp437_glyph(ch);
    if (last && (attr & 0x7F) == 0x07) return Look{glyph, -1, -1, false, false, false};
    return Look{glyph, st.coloured ? st.fg : -1, st.coloured ? st.bg : -1, st.bold, st.reverse, st.underline};
}

// The first difference between the terminal and the PC's screen at its
// place, the rest of the terminal blank in its default colours; "" when
// there is none.  Only the PC's rows before `pc_rows` are compared, and
// the terminal's rows under them are left out.
std::string difference(const Pty& p, const Video& v, const Size& s, bool last, int pc_rows = ROWS) {
    const Look blank{U' ', -1, -1, false, false, false};
    const int term_rows = std::min(s.rows, pc_rows + s.row_offset);
    for (int row = 0; row < term_rows; ++row) {
        for (int col = 0; col < s.cols; ++col) {
            const int pc_row = row - s.row_offset, pc_col = col - s.col_offset;
            const bool on_pc = pc_row >= 0 && pc_row < ROWS && pc_col >= 0 && pc_col < COLS;
            const Look want = on_pc ? expected(v.ch_at(pc_col, pc_row), v.attr_at(pc_col, pc_row), last) : blank;
            const Look got = shown(p.cell(col + 1, row + 1));
            if (!(got == want))
                return "terminal column " + std::to_string(col + 1) + ", row " + std::to_string(row + 1) + ": " +
                       text_of(got) + ", not " + text_of(want);
        }
    }
    if (!last && !v.cursor_hidden() && v.row + s.row_offset >= 0) {
        const int want_col = v.col + s.col_offset + 1, want_row = v.row + s.row_offset + 1;
        if (!p.cursor_visible() || p.cursor_col() != want_col || p.cursor_row() != want_row)
            return "the cursor at " + std::to_string(p.cursor_col()) + "," + std::to_string(p.cursor_row()) +
                   (p.cursor_visible() ? "" : " (hidden)") + ", not " + std::to_string(want_col) + "," +
                   std::to_string(want_row);
    }
    return "";
}

// One step of a run: the screen it starts from (named), then its keys, as
// the headless PC takes them and as an xterm sends them.
struct Step {
    std::string screen;
    std::vector<pcemu::Key> keys;
    std::string bytes;
};

const std::string TERM = "xterm-256color";
const std::string DOWN = kit::terminfo(TERM, "kcud1"), F2 = kit::terminfo(TERM, "kf2");

// The keys of several parts as one list.
std::vector<pcemu::Key> join(std::initializer_list<std::vector<pcemu::Key>> parts) {
    std::vector<pcemu::Key> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A run's site: the same files every time it is made, drive C:.
struct RunSite {
    fixtures::Site site;
    fixtures::TempDir state;   // the undo journal's place
    explicit RunSite(const std::function<void(const fixtures::Site&)>& make) { make(site); }
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> out{TARNSETR_BINARY, "--drive", "C:=" + site.root};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    PtyOptions options(const Size& s) const {
        PtyOptions o;
        o.cols = s.cols;
        o.rows = s.rows;
        o.term = TERM;
        o.cwd = site.root;
        o.env = {"XDG_STATE_HOME=" + state.path(), "ASAN_OPTIONS=detect_leaks=0"};
        return o;
    }
};

// The headless PC's screen before each step, and the screen it ended on.
std::vector<Video> headless_screens(const std::function<void(const fixtures::Site&)>& make,
                                    const std::vector<std::string>& args, const std::vector<Step>& steps,
                                    int want_code) {
    RunSite r(make);
    pcemu::HeadlessPC pc;
    std::vector<Video> screens;
    for (const auto& step : steps) {
        pc.push_key(keys::act([&] { screens.push_back(pc.screen()); }));
        pc.push_keys(step.keys);
    }
    EXPECT_EQ(r.site.run(pc, args), want_code) << pc.err;
    screens.push_back(pc.screen());
    return screens;
}

// The run on the terminal, each screen waited for at its place before the
// step's keys go.  Returns the number of screens that matched.
size_t run_on_terminal(Pty& p, const Size& s, const std::vector<Step>& steps, const std::vector<Video>& screens) {
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!p.wait_for([&] { return difference(p, screens[i], s, false).empty(); })) {
            ADD_FAILURE() << steps[i].screen << ": " << difference(p, screens[i], s, false) << "\n" << p.screen_text();
            return i;
        }
        p.send(steps[i].bytes);
    }
    EXPECT_TRUE(p.wait_exit()) << p.screen_text();
    return steps.size();
}

void two_files(const fixtures::Site& s) {
    s.som("VELMRUN.SOM", 1, "F:\\VELMORA\\NET\\", 2048, 1);
    s.som("payroll.som", 10, "G:\\PATHWRKS\\CTL\\", 162, 2);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A headless PC that checks, at every change of the screen and every key
// wait, that the first row holds only the background fill.
class FirstRowWatch final : public pcemu::HeadlessPC {
public:
    using HeadlessPC::HeadlessPC;
    void changed(const Video& v) override { check(v); }
    pcemu::KeyEvent read_key(const Video& v) override {
        check(v);
        return HeadlessPC::read_key(v);
    }
    std::string first_fault;   // the first row as it was when it held more than the fill

private:
    void check(const Video& v) {
        if (first_fault.empty() && !pcemu::first_row_is_fill(v)) first_fault = pcemu::cells(v, 1, 1, COLS);
    }
};

}  // namespace

// The predicate the 24-row terminal rests on: blanks and shades only, in
// any attribute (a screen being cleared or filled cell by cell holds two).
TEST(TerminalSizes, FirstRowIsFillWhenItHoldsBlanksAndShadesOnly) {
    const struct {
        const char* name;
        std::function<void(Video&)> draw;
        bool fill;
    } cases[] = {
        {"power-on blanks", [](Video&) {}, true},
        {"the light shade, half drawn over blanks", [](Video& v) { for (int c = 0; c < 40; ++c) v.cells[c * 2] = 176, v.cells[c * 2 + 1] = 1; }, true},
        {"NULs and the PC's other blank", [](Video& v) { v.cells[0] = 0, v.cells[2] = 255; }, true},
        {"a letter in the last column", [](Video& v) { v.cells[79 * 2] = 'x'; }, false},
        {"a frame corner in the first", [](Video& v) { v.cells[0] = 201; }, false},
        {"the full block", [](Video& v) { v.cells[40 * 2] = 219; }, false},
        {"something on the second row only", [](Video& v) { v.cells[(COLS + 5) * 2] = 'x'; }, true},
    };
    for (const auto& c : cases) {
        Video v;
        for (int i = 0; i < COLS * ROWS; ++i) v.cells[i * 2] = ' ', v.cells[i * 2 + 1] = 7;
        c.draw(v);
        EXPECT_EQ(pcemu::first_row_is_fill(v), c.fill) << c.name;
    }
}

// Every screen of the program, in colour, monochrome and black and white,
// leaves its first row as the background fill, at every change.
TEST(TerminalSizes, EveryScreenLeavesItsFirstRowAsFill) {
    using K = std::vector<pcemu::Key>;
    const struct {
        const char* name;
        pcemu::Adapter adapter;
        std::vector<std::string> args;
        K keys;
        int code;
        std::string cwd = "";
    } runs[] = {
        {"save, with an error and the confirmation", pcemu::Adapter::Colour, {},
         join({{keys::ENTER, keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE},
               keys::text("NET"),
               {keys::F2, keys::ESC, keys::chr('n'), keys::ENTER, keys::CTRL_BACKSPACE},
               keys::text("F:\\NET"),
               {keys::F2}}),
         0},
        {"monochrome, Esc confirmed at the list", pcemu::Adapter::Monochrome, {}, {keys::ESC, keys::chr('y'), keys::ENTER}, 1},
        {"black and white, save", pcemu::Adapter::Colour, {"-b&w"}, {keys::ENTER, keys::F2}, 0},
        {"no SOM file", pcemu::Adapter::Colour, {}, {keys::ESC}, 1, "EMPTY"},
        {"the device-error box, Retry then Exit", pcemu::Adapter::Colour, {"A:\\"},
         {keys::chr('r'), keys::ENTER, keys::chr('e'), keys::ENTER}, 2},
        {"a cancel message over several rows", pcemu::Adapter::Colour,
         {"NOSUCH\\A-VERY-LONG-DIRECTORY-NAME\\AND-ANOTHER-ONE\\AND-A-THIRD-ONE-TOO\\DEEP"}, {}, 1},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        fixtures::Site site;
        two_files(site);
        site.dir("EMPTY");
        FirstRowWatch pc(r.adapter);
        pc.push_keys(r.keys);
        const std::string floppy = site.root + "/floppy";   // never made: drive A: is not ready
        EXPECT_EQ(site.run(pc, r.args, r.cwd, {"A:=" + floppy}), r.code) << pc.err;
        EXPECT_EQ(pc.first_fault, "") << "the first row held more than the fill";
        EXPECT_EQ(pc.keys_left(), 0u);
    }
}

// A whole save at each size: the list, the form, the form with an error
// message, the confirmation, the form again and the end, each the headless
// PC's screen cell by cell at its place and the cursor with it.  The
// report goes to a file meanwhile, so the end is the last screen alone.
TEST(TerminalSizes, EveryScreenOfASaveAtItsPlace) {
    const std::vector<Step> steps = {
        {"the list", {keys::ENTER}, "\r"},
        {"the form", join({{keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE}, keys::text("NET"), {keys::F2}}),
         "\x08" "3" + DOWN + "\x08" "NET" + F2},
        {"the form with an error message", {keys::ESC}, "\x1b"},
        {"the confirmation", {keys::chr('n'), keys::ENTER}, "n\r"},
        {"the form again", join({{keys::CTRL_BACKSPACE}, keys::text("F:\\NET"), {keys::F2}}), "\x08" "F:\\NET" + F2},
    };
    const std::vector<Video> screens = headless_screens(two_files, {}, steps, 0);
    ASSERT_EQ(screens.size(), steps.size() + 1);
    for (const Size& s : SIZES) {
        SCOPED_TRACE(name_of(s));
        RunSite r(two_files);
        PtyOptions o = r.options(s);
        o.stdout_path = r.state / "report.txt";
        Pty p(r.argv({}), o);
        ASSERT_EQ(run_on_terminal(p, s, steps, screens), steps.size());
        EXPECT_EQ(exit_code(p), 0) << p.error_output();
        EXPECT_EQ(difference(p, screens.back(), s, true), "") << "the end\n" << p.screen_text();
        EXPECT_TRUE(p.cursor_visible());
        EXPECT_EQ(p.cursor_row(), 1);
        EXPECT_EQ(p.cursor_col(), 1);
        const std::string report = read_text(o.stdout_path);
        EXPECT_EQ(report.rfind("2 files: 2 changed, 0 unchanged; undo journal ", 0), 0u) << report;
        EXPECT_EQ(fixtures::som_type(fixtures::read_file(r.site.host("payroll.som"))), 3);
    }
}

// The device-error box at each size, answered Exit: the box at its place,
// then the program's cancel line on the last screen and the line on
// standard error (the terminal here) under it, from column 1.
TEST(TerminalSizes, DeviceErrorBoxAndTheLinesAfterIt) {
    const std::vector<Step> steps = {{"the device-error box", {keys::chr('e'), keys::ENTER}, "e\r"}};
    const std::vector<std::string> args = {"--drive", "A:=/nonexistent/tarnsetr/floppy", "A:\\"};
    const std::vector<Video> screens = headless_screens(two_files, args, steps, 2);
    ASSERT_EQ(screens.size(), 2u);
    ASSERT_EQ(pcemu::cells(screens.back(), 2, 2, 18), "TarnsetR canceled ");
    for (const Size& s : SIZES) {
        SCOPED_TRACE(name_of(s));
        RunSite r(two_files);
        PtyOptions o = r.options(s);
        o.stderr_terminal = true;
        Pty p(r.argv(args), o);
        ASSERT_EQ(run_on_terminal(p, s, steps, screens), steps.size());
        EXPECT_EQ(exit_code(p), 2);
        // The last screen down to the cancel line on row 2, then the line
        // on standard error at the start of the next row.
        EXPECT_EQ(difference(p, screens.back(), s, true, 2), "") << p.screen_text();
        const int next = 2 + s.row_offset + 1;
        EXPECT_EQ(p.text(1, next, 31), "tarnsetr: Drive A is not ready ") << p.screen_text();
    }
}

// A resize from 120x40 to 80x24 and back while the form is up: the form is
// drawn again at each new place, and what is typed meanwhile goes where
// the field is.
TEST(TerminalSizes, ResizeDuringTheForm) {
    const std::vector<Step> steps = {
        {"the list", {keys::ENTER}, "\r"},
        {"the form", {keys::CTRL_BACKSPACE, keys::chr('4')}, "\x08" "4"},
        {"the form typed into", {keys::ESC}, "\x1b"},
        {"the confirmation", {keys::chr('y'), keys::ENTER}, "y\r"},
    };
    const std::vector<Video> screens = headless_screens(two_files, {}, steps, 1);
    ASSERT_EQ(screens.size(), steps.size() + 1);
    const Size& small = SIZES[0];
    const Size& large = SIZES[2];
    RunSite r(two_files);
    Pty p(r.argv({}), r.options(large));
    auto at = [&](size_t screen, const Size& s) {
        if (p.wait_for([&] { return difference(p, screens[screen], s, false).empty(); })) return true;
        ADD_FAILURE() << steps[screen].screen << " at " << name_of(s) << ": " << difference(p, screens[screen], s, false)
                      << "\n" << p.screen_text();
        return false;
    };
    ASSERT_TRUE(at(0, large));
    p.send(steps[0].bytes);
    ASSERT_TRUE(at(1, large));
    p.resize(small.cols, small.rows);
    ASSERT_TRUE(at(1, small));
    p.send(steps[1].bytes);
    ASSERT_TRUE(at(2, small));
    p.resize(large.cols, large.rows);
    ASSERT_TRUE(at(2, large));
    p.send(steps[2].bytes);
    ASSERT_TRUE(at(3, large));
    p.send(steps[3].bytes);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(exit_code(p), 1);
    EXPECT_EQ(difference(p, screens.back(), large, true), "") << p.screen_text();
}

// The report redirected: with standard output a file, the screen and the
// keys go through the process's terminal (/dev/tty), or standard error when
// there is no such terminal, and the report alone goes to the file.  With
// no terminal at all the form is refused before anything is shown.
TEST(TerminalSizes, ReportRedirectedWhileTheFormIsOnTheTerminal) {
    const struct {
        const char* name;
        bool controlling, stderr_terminal;
        bool shown;
    } cases[] = {
        {"through /dev/tty", true, false, true},
        {"through standard error", false, true, true},
        {"no terminal but standard input", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSite r(two_files);
        PtyOptions o = r.options(SIZES[1]);
        o.stdout_path = r.state / "report.txt";
        o.controlling = c.controlling;
        o.stderr_terminal = c.stderr_terminal;
        const auto before = fixtures::read_file(r.site.host("VELMRUN.SOM"));
        Pty p(r.argv({"--verbose"}), o);
        if (!c.shown) {
            ASSERT_TRUE(p.wait_exit());
            EXPECT_EQ(exit_code(p), 1);
            EXPECT_EQ(p.error_output(),
                      "tarnsetr: standard output is not a terminal, and neither /dev/tty nor standard error is one\n");
            EXPECT_EQ(p.output(), "") << "nothing reached the terminal";
            EXPECT_EQ(read_text(o.stdout_path), "");
            EXPECT_EQ(fixtures::read_file(r.site.host("VELMRUN.SOM")), before);
            continue;
        }
        ASSERT_TRUE(p.wait_text(1, 25, " Press any key to continue, Esc to exit ")) << p.screen_text();
        p.send("\r");
        ASSERT_TRUE(p.wait_contains("Type of network: 7")) << p.screen_text();
        p.send(F2);
        ASSERT_TRUE(p.wait_exit()) << p.screen_text();
        EXPECT_EQ(exit_code(p), 0);
        EXPECT_EQ(kit::modes_text(p.modes()), kit::modes_text(p.modes_at_start()));
        const std::string report = read_text(o.stdout_path);
        const std::string lines[] = {r.site.root + "/VELMRUN.SOM: changed: ", r.site.root + "/payroll.som: unchanged: ",
                                     "2 files: 1 changed, 1 unchanged; undo journal "};
        size_t from = 0;
        for (const auto& line : lines) {
            const size_t at = report.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << report;
            EXPECT_TRUE(at == 0 || report[at - 1] == '\n') << line;
            from = at == std::string::npos ? from : at;
        }
        EXPECT_EQ(report.find('\x1b'), std::string::npos) << "nothing of the screen in the report";
        EXPECT_EQ(p.output().find("2 files:"), std::string::npos) << "the report reached the terminal";
        EXPECT_EQ(fixtures::som_type(fixtures::read_file(r.site.host("VELMRUN.SOM"))), 10);
    }
}
