// The network settings form on the screen: layout, the settings shown from
// a header, and the checks of F2.
#include <cstring>

#include "forms/formtest.h"
#include "network/SOMHDR.h"
#include "support/fixtures.h"

namespace {

namespace keys = pcemu::keys;

// Runs the form against a header built in memory: show() fills the program's global SOMHDR and
// draws the form, a test then feeds keys through route(), and the results are read back from
// screen cells and the program's globals. Screen positions are 1-based, column before row. A test
// may call show() repeatedly to start over with fresh settings.
class NetForm : public formtest::Program {
protected:
    // Show the form for a header with these settings.
    void show(int type, const std::string& dir) {
        // The header has to be in SOMHDR before NETSIGSCRN runs, because the form takes the values
        // it shows from there.
        const auto bytes = fixtures::som_bytes(type, dir, SOMHDRSIZE, 7);
        std::memcpy(SOMHDR, bytes.data(), SOMHDRSIZE);
        NETSIGSCRN(CTLSIG1);
    }
    std::string typefield() { return pc.text(21, 7, 1); }
    // The field covers columns 3 to 67, so column 68 is the first cell beyond it.
    std::string dirfield() { return pc.text(3, 14, 65); }
};

// ---------------------------------------------------------------- layout

struct Look {
    bool mono;
    uint8_t shadech, shade, frame, label, field, prompt;
};

// Combines the form fixture with a Look parameter, so one test body checks both displays.
class Layout : public NetForm, public ::testing::WithParamInterface<Look> {};

TEST_P(Layout, EveryCellOfTheForm) {
    const Look l = GetParam();
    // Set before show(), since the attributes are expected to differ from the moment the form is
    // drawn.
    USEBW = l.mono ? 1 : 0;
    show(0, "");

    // The screen as it should be, built up cell by cell.
    uint8_t want[25][80][2];
    // Takes the same 1-based column and row as the screen readers and converts them to array
    // indexes, so (1, 1) lands in want[0][0].
    auto set = [&](int col, int row, uint8_t ch, uint8_t attr) {
        want[row - 1][col - 1][0] = ch;
        want[row - 1][col - 1][1] = attr;
    };
    // The cast keeps box characters such as 0xCD as byte values where char is signed. There is no
    // wrapping, so a string must fit between col and column 80.
    auto text = [&](int col, int row, const std::string& s, uint8_t attr) {
        for (size_t i = 0; i < s.size(); ++i) set(col + static_cast<int>(i), row, static_cast<uint8_t>(s[i]), attr);
    };
    // The array starts uninitialised. This fills rows 1 to 24 and the 80-character prompt fills
    // row 25, so no cell is compared before it has a value.
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 80; ++col) set(col, row, l.shadech, l.shade);
    // A frame is 1 + 76 + 1 = 78 cells wide, which leaves the background visible in columns 79 and
    // 80. It also blanks its interior, so it must be laid down before the labels and fields inside
    // it.
    auto frame = [&](int top, int bottom) {
        text(1, top, std::string(1, '\xC9').append(76, '\xCD').append("\xBB"), l.frame);
        for (int row = top + 1; row < bottom; ++row) text(1, row, std::string(1, '\xBA').append(76, ' ').append("\xBA"), l.frame);
        text(1, bottom, std::string(1, '\xC8').append(76, '\xCD').append("\xBC"), l.frame);
    };
    frame(6, 15);
    frame(18, 22);
    // The inner box is 1 + 72 + 1 = 74 cells wide from column 3, so its right edge falls in column
    // 76, where the loop below puts the side bars.
    text(3, 8, std::string(1, '\xDA').append(72, '\xC4').append("\xBF"), l.frame);
    for (int row = 9; row <= 11; ++row) {
        set(3, row, 0xB3, l.frame);
        set(76, row, 0xB3, l.frame);
    }
    text(3, 12, std::string(1, '\xC0').append(72, '\xC4').append("\xD9"), l.frame);
    text(20, 2, " Velmora Runtime Personal Signature ", l.label);
    text(1, 5, " Please enter the following information:", l.label);
    // The label is 19 characters from column 2, ending in column 20 directly before the type
    // field.
    text(2, 7, "  Type of network: ", l.label);
    text(21, 7, " ", l.field);
    text(4, 9, "    1 = Novell                 2 = 3Com 3+        3 = IBM PC LAN", l.label);
    text(4, 10, "    4 = AT&T StarGROUP         5 = Banyan         6 = MS LAN Manager", l.label);
    text(4, 11, "    7 = DEC Pathworks          8 = Other          9 = None", l.label);
    text(2, 13, " Directory for network control file:", l.label);
    // The single cell left of the directory field has the label attribute, not that of the frame
    // around it.
    text(2, 14, " ", l.label);
    text(3, 14, std::string(65, ' '), l.field);
    // Starting with a std::string makes each + append; adding a char to a bare literal would move
    // a pointer instead.
    text(3, 19, std::string(" [") + '\x18' + "] = Previous Field" + std::string(19, ' ') +
                    "[F2] = Save Signature and CONTINUE",
         l.label);
    text(3, 20, std::string(" [") + '\x19' + "] = Next Field", l.label);
    text(3, 21, std::string(" [Ctrl") + '\x11' + '\xC4' + "] = Erase Field", l.label);
    text(1, 25, " Press Esc to exit " + std::string(61, ' '), l.prompt);

    int wrong = 0;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            if (pc.ch(col, row) != want[row - 1][col - 1][0] || pc.attr(col, row) != want[row - 1][col - 1][1]) {
                // Mismatches are all counted but only the first five are printed, so a shifted row
                // does not flood the log.
                if (++wrong <= 5)
                    ADD_FAILURE() << "col " << col << " row " << row << ": got " << int(pc.ch(col, row)) << "/"
                                  << int(pc.attr(col, row)) << ", want " << int(want[row - 1][col - 1][0]) << "/"
                                  << int(want[row - 1][col - 1][1]);
            }
    EXPECT_EQ(wrong, 0);

    // The form's state, and the cursor in the empty type field.
    EXPECT_EQ(CURSIG, NETSIG);
    EXPECT_EQ(NUMFIELDS, 2);
    EXPECT_EQ(FIELDLIST[0], 2);
    EXPECT_EQ(FIELDLIST[1], 7);
    EXPECT_EQ(SIGTYPE, 3);
    EXPECT_EQ(CURFIELD, 0);
    EXPECT_EQ(ESCOK, 1);
    EXPECT_EQ(GOTOCURSE, 1);
    EXPECT_EQ(pc.cursor_col(), 21);
    EXPECT_EQ(pc.cursor_row(), 7);
    EXPECT_FALSE(pc.cursor_hidden());
}

// The values follow the member order of Look. The mono background expects character 0, not a
// space, so the two must stay distinct although both may look blank. The lambda gives each case a
// readable, unique name.
INSTANTIATE_TEST_SUITE_P(Display, Layout,
                         ::testing::Values(Look{false, 176, 0x01, 0x1F, 0x17, 0x71, 0x71},
                                           Look{true, 0, 0x02, 0x0A, 0x02, 0x70, 0x70}),
                         [](const auto& test) { return test.param.mono ? "Mono" : "Colour"; });

TEST(NetTables, CodesAndNameCharacters) {
    const int16_t codes[9] = {1, 2, 3, 6, 7, 8, 10, 4, 0};
    // The index is the choice minus one: choice 7 is stored as 10, choice 8 as 4 and choice 9 as
    // 0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(NETCODES[i], codes[i]) << "choice " << i + 1;
    EXPECT_STREQ(NODECHARS, "!@#$%^&()-_{}~`'");
}

// ---------------------------------------------------------- shown values

TEST_F(NetForm, SettingsShownFromTheHeader) {
    // At 66 characters it is one longer than the field, so the form has to stop at 65 by itself.
    const std::string full(66, 'A');   // no NUL in the whole area
    struct Case {
        int type;
        std::string dir;
        char typech;
        std::string dirtext;
        int typecursor;
    } cases[] = {
        {0, "", ' ', "", 21},
        {1, "C:\\NET\\", '1', "C:\\NET\\", 22},
        {2, "c:\\x", '2', "c:\\x", 22},
        {3, "", '3', "", 22},
        {6, "", '4', "", 22},
        {7, "", '5', "", 22},
        {8, "", '6', "", 22},
        {10, "", '7', "", 22},
        {4, "", '8', "", 22},
        {5, "", '9', "", 22},
        {9, "", '9', "", 22},
        {11, "", '9', "", 22},
        {-1, "", '9', "", 22},
        {256, "", '9', "", 22},
        {0, full, ' ', std::string(65, 'A'), 21},
        {0, std::string(65, 'B'), ' ', std::string(65, 'B'), 21},
    };
    // Codes missing from NETCODES show as choice 9, while 0 shows a blank although it is the code
    // of choice 9. Code 256 proves that both bytes count: its low byte alone is 0 and would show a
    // blank.
    for (const auto& c : cases) {
        show(c.type, c.dir);
        const std::string where = "type " + std::to_string(c.type) + " dir " + c.dir;
        EXPECT_EQ(typefield(), std::string(1, c.typech)) << where;
        EXPECT_EQ(dirfield(), c.dirtext + std::string(65 - c.dirtext.size(), ' ')) << where;
        EXPECT_EQ(pc.ch(68, 14), ' ') << where;
        EXPECT_EQ(pc.attr(68, 14), 0x1F) << where << ": nothing beyond the field";
        EXPECT_EQ(pc.cursor_col(), c.typecursor) << where;
        EXPECT_EQ(pc.cursor_row(), 7) << where;
        // Moving down to the directory puts the cursor just after its last character. For a full
        // field that is 3 + 65 = 68, one column past the field.
        route({keys::DOWN});
        EXPECT_EQ(pc.cursor_col(), 3 + static_cast<int>(c.dirtext.size())) << where;
        EXPECT_EQ(pc.cursor_row(), 14) << where;
    }
}

// ------------------------------------------------------------- the checks

std::string dirof(int components, bool backslash) {
    // The length is 2 + 9 per component, plus 1 for a closing backslash. Seven components without
    // it give 65, which fills the field and leaves no room for the backslash; six with it give 57,
    // so seven more characters make 64 and still fit.
    std::string d = "C:";
    for (int i = 0; i < components; ++i) d += "\\ABCDEFGH";
    return backslash ? d + "\\" : d;
}

// Several cases break two rules at once, and the message shows which check ran first: "0" with
// "1:" reports the type, not the drive.
TEST_F(NetForm, ChecksOfF2InTheirOrder) {
    const std::string blank = " Field may not be blank ";
    const std::string choose = " Choose a number from 1 to 9 ";
    const std::string drive = "Missing drive specification ";
    const std::string name = "Invalid directory name";
    const std::string toolong = " Directory name too long ";
    struct Case {
        std::string type, dir;
        std::string message;   // empty: accepted
        int16_t field;         // field made current, or the choice when accepted
    } cases[] = {
        // a blank type field comes first
        {"", "", blank, 0},
        {"", "C:\\NET", blank, 0},
        {" ", "C:\\NET", blank, 0},
        // then a blank directory, unless the choice is exactly 9
        {"3", "", blank, 1},
        {"0", "", blank, 1},
        {"a", "", blank, 1},
        {"9", "", "", 9},
        // then the range of the type
        {"0", "C:", choose, 0},
        {"a", "C:", choose, 0},
        {"\xC8", "C:", choose, 0},
        {"0", "1:", choose, 0},
        // then the drive
        {"3", " C:\\NET", drive, 1},
        {"3", "C\\NET", drive, 1},
        {"3", "CC:", drive, 1},
        {"3", "1:\\NET", drive, 1},
        {"3", "\xC8\xC8", drive, 1},
        {"9", "NET", drive, 1},
        // then each component
        {"3", "C:\\ABCDEFGHI", name, 1},
        {"3", "C:\\OK\\A.B", name, 1},
        {"3", "C:\\A B", name, 1},
        {"3", "C:\\A:B", name, 1},
        {"3", "C:\\A*B", name, 1},
        {"3", "C:\\A\xC8", name, 1},
        {"9", "C:\\NET.DIR", name, 1},
        {"3", "C:ABCDEFGHI", name, 1},
        // then the room for the closing backslash
        {"3", dirof(7, false), toolong, 1},
        // accepted directories
        {"3", "C:", "", 3},
        {"1", "c:\\", "", 1},
        {"2", "C:\\ABCDEFGH", "", 2},
        {"4", "C:\\\\NET\\\\SUB\\\\", "", 4},
        {"5", "c:net", "", 5},
        {"6", "Z:\\!@#$%^&(\\)-_{}~`'", "", 6},
        {"7", "C:\\Ab09", "", 7},
        {"8", dirof(6, true) + "ABCDEFG", "", 8},
        {"9", dirof(6, true) + "ABCDEFG\\", "", 9},
        {"9", "C:\\NET", "", 9},
    };
    for (const auto& c : cases) {
        const std::string where = "type \"" + c.type + "\" dir \"" + c.dir + "\"";
        show(0, "");
        // Cleared for each case so that the check below sees only sounds from this case's keys.
        pc.tones.clear();
        std::vector<pcemu::Key> ks = keys::text(c.type);
        // ENTER moves from the type field to the directory field, where the remaining text goes.
        ks.push_back(keys::ENTER);
        for (const auto& k : keys::text(c.dir)) ks.push_back(k);
        ks.push_back(keys::F2);
        const int16_t result = route(ks);
        // F2 has the extended scan code 60, which the program keeps negated.
        EXPECT_EQ(FUNCKEY, -60) << where;
        EXPECT_TRUE(pc.tones.empty()) << where;
        // Whatever was typed stays.
        EXPECT_EQ(typefield(), c.type.empty() ? " " : c.type) << where;
        // The subtraction is unsigned, so a directory in the table must not exceed 65 characters.
        EXPECT_EQ(dirfield(), c.dir + std::string(65 - c.dir.size(), ' ')) << where;
        if (c.message.empty()) {
            EXPECT_EQ(result, 0) << where;
            EXPECT_EQ(NETCHOICE, c.field) << where;
            EXPECT_EQ(MSGONSCRN, 0) << where;
            continue;
        }
        // A result of 1 means the form is still active, as after ordinary typing; 0 means the
        // settings were accepted.
        EXPECT_EQ(result, 1) << where;
        const int len = static_cast<int>(c.message.size());
        // The message ends in column 79 whatever its length: 24 characters start in column 56.
        EXPECT_EQ(pc.text(80 - len, 25, len), c.message) << where;
        EXPECT_EQ(pc.attr(80 - len, 25), 0x74) << where;
        EXPECT_EQ(pc.ch(80, 25), ' ') << where;
        EXPECT_EQ(MSGONSCRN, 1) << where;
        EXPECT_EQ(CURFIELD, c.field) << where;
        const std::string& text = c.field == 0 ? c.type : c.dir;
        EXPECT_EQ(pc.cursor_row(), c.field == 0 ? 7 : 14) << where;
        // The cursor goes after the last nonblank character. For an empty or blank field
        // find_last_not_of gives npos, and adding 1 wraps to 0, the field's start; " C:\NET" gives
        // 3 + 7 = 10.
        EXPECT_EQ(pc.cursor_col(), (c.field == 0 ? 21 : 3) + static_cast<int>(text.find_last_not_of(' ') + 1))
            << where;
        EXPECT_FALSE(pc.cursor_hidden()) << where;
    }
}

// The blank directory makes field 1 current, so the text typed next lands there without a key to
// move.
TEST_F(NetForm, EditingGoesOnAfterAnError) {
    show(0, "");
    EXPECT_EQ(route({keys::chr('3'), keys::F2}), 1);
    EXPECT_EQ(CURFIELD, 1);
    // The next key clears the message and is handled as usual.
    EXPECT_EQ(route(keys::text("D:")), 1);
    // These are columns 56 to 79, exactly where the 24-character blank-field message stood.
    EXPECT_EQ(pc.text(56, 25, 24), std::string(24, ' '));
    EXPECT_EQ(route({keys::F2}), 0);
    EXPECT_EQ(NETCHOICE, 3);
}

TEST_F(NetForm, NodeNamesOnTheirOwn) {
    struct Case {
        const char* node;
        int16_t valid;
    } cases[] = {
        {"", 1},      {"A", 1},         {"ABCDEFGH", 1}, {"ABCDEFGHI", 0}, {"a1b2", 1}, {"!@#$%^&(", 1},
        {")-_{}~`'", 1}, {"A.B", 0},    {"A B", 0},      {"A:B", 0},       {"A+B", 0},  {"A*", 0},
        {"\x80", 0},  {"\xFF", 0},      {"A\\", 0},      {"A/B", 0},       {"\"", 0},
    };
    // A name is one component of up to eight characters, without drive or backslash. The empty
    // name is valid, in line with F2 accepting doubled backslashes. The 16 special characters are
    // split over two names because of the length limit.
    for (const auto& c : cases) EXPECT_EQ(VALIDNODE(c.node), c.valid) << '"' << c.node << '"';
}

}  // namespace
