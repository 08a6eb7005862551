// The key strings of real terminfo entries, loaded for the key decoder.
#include <gtest/gtest.h>

#include <string>

#include "keys/keytest.h"
#include "platform/terminal/terminfo.h"

// After the program's headers: the terminfo header's capability macros
// (columns, lines...) would clash with names in them.
#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

using namespace keytest;

namespace {

// The key capabilities of a terminfo entry and the key each one is.
const struct {
    const char* cap;
    KeyEvent key;
} KEY_CAPS[] = {
    {"kf1", F(1)},   {"kf2", F(2)},     {"kf3", F(3)},     {"kf4", F(4)},     {"kf5", F(5)},
    {"kf6", F(6)},   {"kf7", F(7)},     {"kf8", F(8)},     {"kf9", F(9)},     {"kf10", F(10)},
    {"kcuu1", UP},   {"kcud1", DOWN},   {"kcub1", LEFT},   {"kcuf1", RIGHT},  {"khome", HOME},
    {"kend", END},   {"kich1", INS},    {"kdch1", DEL},    {"kpp", PGUP},     {"knp", PGDN},
};

const char* TERMS[] = {"xterm-256color", "screen-256color", "tmux-256color", "linux",
                       "rxvt-unicode",   "vt220",           "xterm",         "screen", "vt100"};

// Sets up a terminal type's terminfo entry for the time of a test.
class TermEntry {
public:
    explicit TermEntry(const char* name) {
        int fd = open("/dev/null", O_WRONLY);
        int err = 0;
        ok_ = setupterm(name, fd, &err) == OK;
        close(fd);
    }
    ~TermEntry() {
        if (ok_) del_curterm(cur_term);
    }
    bool ok() const { return ok_; }
    static std::string get(const char* cap) {
        const char* s = tigetstr(cap);
        if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
        return s;
    }

private:
    bool ok_ = false;
};

}  // namespace

TEST(KeyDecode, TerminfoKeysOfEachTerminal) {
    for (const char* term : TERMS) {
        SCOPED_TRACE(term);
        TermEntry entry(term);
        ASSERT_TRUE(entry.ok()) << "no terminfo entry";
        KeyConfig with_entry;
        pcemu::add_terminfo_keys(with_entry);
        EXPECT_GE(with_entry.sequences.size(), 14u);
        for (const auto& kc : KEY_CAPS) {
            std::string seq = TermEntry::get(kc.cap);
            if (seq.empty()) continue;
            SCOPED_TRACE(std::string(kc.cap) + " = " + escaped(seq));
            EXPECT_EQ(decode(seq, with_entry), show(kc.key));
            // The VT100's F5-F10 are keypad keys in application mode: known
            // as function keys only from its entry.
            if (std::string(term) != "vt100" || kc.key.scan < 63) {
                EXPECT_EQ(decode(seq), show(kc.key));
            }
            // Two in a row come apart, and a letter after one is a letter.
            EXPECT_EQ(decode(seq + seq + "x", with_entry), show({kc.key, kc.key, KeyEvent{'x', 0x2D}}));
        }
        // Backspace is the erase character; on these terminals the key
        // sends the entry's kbs.
        std::string kbs = TermEntry::get("kbs");
        ASSERT_EQ(kbs.size(), 1u);
        KeyConfig cfg = with_entry;
        cfg.erase = static_cast<unsigned char>(kbs[0]);
        EXPECT_EQ(decode(kbs, cfg), show(BACKSPACE));
        EXPECT_EQ(decode(std::string(1, kbs[0] == 127 ? 8 : 127), cfg), show(CTRL_BACKSPACE));
    }
}

