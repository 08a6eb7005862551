#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/cp437.h"
#include "platform/run/printable.h"

namespace {

// Names that a terminal would obey or show wrongly, beside the texts that
// their escapes spell: every one must come out different.
const std::vector<std::string> HOSTILE = {
    "\x1b", "\\e",  "\\",        "\\\\",        "\xe2\x80\xae", "\\u{202E}",     "\xe2\x80\x8b", "\xe2\x80\xa8",
    "\xff", "\\xff", "\x7f",      "\\x7f",       "\xc2\x85",     "\\u{0085}",     "\\xc2\\x85",   "\xc2",
    "\t",   "\\t",  "\n",        "\\n",         "\r",           "\x07",          "\xef\xbb\xbf", "\xf3\xa0\x81\x81",
};

TEST(Printable, EachKindOfCharacterHasItsForm) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"xterm-256color", "xterm-256color"},
        {"F:\\NE T", "F:\\\\NE T"},                        // the backslash doubled
        {"\x1b]0;owned\x07", "\\e]0;owned\\x07"},
        {"a\nb\tc\rd\x01\x7f", "a\\nb\\tc\\rd\\x01\\x7f"},
        {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},   // UTF-8 kept
        {"\xc2\x9b" "31m", "\\u{009B}31m"},                  // a C1 control: one character
        {"\xe2\x80\xae" "txt.som", "\\u{202E}txt.som"},      // right-to-left override
        {"a\xe2\x80\x8b" "b\xe2\x81\xa6" "c", "a\\u{200B}b\\u{2066}c"},   // zero width, an isolate
        {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xc2\xad", "\\u{2028}\\u{2029}\\u{FEFF}\\u{00AD}"},
        {"\xf3\xa0\x81\x81", "\\u{E0041}"},                  // a tag character
        {"bad\xff\xc3", "bad\\xff\\xc3"},                    // not UTF-8, cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                 // a surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},                          // an overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(pcemu::printable(c.in), c.out) << c.out;
}

// Reads the escaped form back; the escapes are the only use of a backslash.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        const char k = s.at(++i);
        if (k == '\\') out += '\\';
        else if (k == 'e') out += '\x1b';
        else if (k == 't') out += '\t';
        else if (k == 'n') out += '\n';
        else if (k == 'r') out += '\r';
        else if (k == 'x') out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)), i += 2;
        else if (k == 'u' && s.at(i + 1) == '{') {
            const size_t end = s.find('}', i);
            pcemu::append_utf8(out, static_cast<char32_t>(std::stoul(s.substr(i + 2, end - i - 2), nullptr, 16)));
            i = end;
        } else ADD_FAILURE() << "unknown escape in " << s;
    }
    return out;
}

// Nothing a terminal obeys gets out, and the text read back is the name:
// two different names never look alike.
TEST(Printable, NoHiddenCharacterGetsOutAndEveryNameReadsBack) {
    std::vector<std::string> names = HOSTILE;
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        std::string s(rng() % 8, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 4 ? rng() % 256 : "\\\xc2\x85\xe2\x80\xae"[rng() % 6]);
        names.push_back(s);
    }
    std::set<std::string> shown;
    for (const auto& name : names) {
        const std::string out = pcemu::printable(name);
        shown.insert(out);
        EXPECT_EQ(unescape(out), name) << out;
        EXPECT_TRUE(pcemu::valid_utf8(out)) << out;
        for (size_t i = 0; i < out.size();) {
            const pcemu::Utf8Char u = pcemu::utf8_char(std::string_view(out).substr(i));
            EXPECT_FALSE(pcemu::hidden_character(u.cp)) << out;
            i += u.length;
        }
    }
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(shown.size(), distinct.size());
}

// Code page 437 text as the PC's screen shows it: each byte its glyph, so
// control codes are harmless and the backslash stays the path separator.
TEST(Printable, DosTextIsTheScreensGlyphs) {
    EXPECT_EQ(pcemu::dos_text("F:\\NET\\"), "F:\\NET\\");
    EXPECT_EQ(pcemu::dos_text("\x1b[2J\x07\x7f"), "\xe2\x86\x90[2J\xe2\x80\xa2\xe2\x8c\x82");
    EXPECT_EQ(pcemu::dos_text(std::string("A\0B\x82\xff", 5)), "A B\xc3\xa9\xc2\xa0");
    std::set<std::string> all;
    for (int b = 1; b < 256; ++b) {
        const std::string g = pcemu::dos_text(std::string(1, static_cast<char>(b)));
        all.insert(g);
        const pcemu::Utf8Char u = pcemu::utf8_char(g);
        EXPECT_TRUE(u.valid && u.length == g.size() && !pcemu::hidden_character(u.cp)) << b;
    }
    EXPECT_EQ(all.size(), 255u) << "one glyph for each byte";
}

}  // namespace
