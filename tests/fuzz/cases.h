// One case of each input campaign, shared by the libFuzzer targets and the
// randomised tests: arbitrary keys into the form, arbitrary terminal bytes
// into the key decoder, arbitrary headers through read, show and save.
// Each returns "" when every property held, else what went wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "forms/ROUTEKEY.h"
#include "platform/frontends/headless.h"
#include "platform/terminal/keydecode.h"
#include "som.h"
#include "support/fixtures.h"
#include "support/runs.h"

namespace fuzzcase {

using Bytes = std::vector<uint8_t>;
namespace keys = pcemu::keys;

// Keys that leave the current field empty wherever its cursor stands: to
// the end of the field, then erase it.
inline void clear_field(std::vector<pcemu::Key>& ks, int width) {
    for (int i = 0; i <= width; ++i) ks.push_back(keys::RIGHT);
    ks.push_back(keys::CTRL_BACKSPACE);
}

// ------------------------------------------------------------ form keys

// Two SOM files in C:\DATA, made once per process.
struct FormSite {
    fixtures::Site site;
    Bytes a, b;
    FormSite() {
        site.dir("DATA");
        site.som("DATA/A.SOM", 1, "E:\\OLD\\A\\", 300, 1);
        site.som("DATA/B.SOM", 8, "E:\\OLD\\B\\", 162, 2);
        a = fixtures::read_file(site.host("DATA/A.SOM"));
        b = fixtures::read_file(site.host("DATA/B.SOM"));
    }
    void reset() const {
        fixtures::write_file(site.host("DATA/A.SOM"), a);
        fixtures::write_file(site.host("DATA/B.SOM"), b);
    }
};

inline FormSite& form_site() {
    static FormSite s;
    return s;
}

// The keys the bytes stand for, two bytes a key.  Esc always comes with the
// answer n and Enter, so the run goes on; F2 sometimes does too.
inline std::vector<pcemu::Key> keys_of(const uint8_t* data, size_t size) {
    static const pcemu::Key moves[] = {keys::UP, keys::DOWN, keys::LEFT, keys::RIGHT, keys::ENTER,
                                       keys::BACKSPACE, keys::CTRL_BACKSPACE, keys::F3, keys::TAB};
    std::vector<pcemu::Key> ks;
    for (size_t i = 0; i + 1 < size && ks.size() < 600; i += 2) {
        uint8_t v = data[i + 1];
        switch (data[i] % 10) {
        case 0: case 1: case 2:
            ks.push_back(keys::chr(static_cast<unsigned char>(32 + v % 95)));
            break;
        case 3:
            ks.push_back(keys::chr(static_cast<unsigned char>(128 | v)));
            break;
        case 4:
            if (v % 32 == 27) {
                ks.insert(ks.end(), {keys::ESC, keys::chr('n'), keys::ENTER});
            } else {
                ks.push_back(pcemu::Key{static_cast<uint8_t>(v % 2 ? 127 : v % 32), 0, {}});
            }
            break;
        case 5:
            ks.push_back(pcemu::Key{0, v, {}});   // any extended key, scan 0 (Ctrl-Break) included
            break;
        case 6:
            if (v % 4 == 0) {
                ks.push_back(keys::F2);
                if (v % 8) ks.insert(ks.end(), {keys::chr('n'), keys::ENTER});
            } else {
                ks.push_back(keys::chr(static_cast<unsigned char>('0' + v % 10)));
            }
            break;
        case 7:
            ks.insert(ks.end(), {keys::ESC, keys::chr('n'), keys::ENTER});
            break;
        default:
            ks.push_back(moves[v % (sizeof moves / sizeof moves[0])]);
            break;
        }
    }
    return ks;
}

// How many form cases ran their whole script (the rest ended at a random F2
// that found both fields valid).
inline long& form_runs_completed() {
    static long n = 0;
    return n;
}

// Whole run: the list, the form under the keys, then Esc answered no, valid
// fields and F2.  After every key nothing outside the two fields and row 25
// differs from what the form drew.  A random F2 may save valid fields and
// end the run; then every file must hold one and the same update.
inline std::string form_keys_case(const uint8_t* data, size_t size) {
    FormSite& fs = form_site();
    fs.reset();
    std::string error;
    auto fail = [&error](const std::string& what) {
        if (error.empty()) error = what;
    };
    pcemu::HeadlessPC pc;
    std::vector<uint8_t> drawn;
    auto outside_fields_same = [&](const char* when) {
        const auto& cells = pc.screen().cells;
        for (int row = 1; row <= 24; ++row)
            for (int col = 1; col <= 80; ++col) {
                bool field = (row == 7 && col == 21) || (row == 14 && col >= 3 && col <= 67);
                size_t i = static_cast<size_t>(((row - 1) * 80 + col - 1) * 2);
                if (!field && (cells[i] != drawn[i] || cells[i + 1] != drawn[i + 1]))
                    return fail(std::string(when) + ": cell " + std::to_string(col) + "," + std::to_string(row) +
                                " changed");
            }
    };
    pc.push_key(keys::ENTER);
    pc.push_key(keys::act([&] { drawn.assign(pc.screen().cells.begin(), pc.screen().cells.end()); }));
    // Both fields emptied first, so that a random F2 seldom finds them valid.
    std::vector<pcemu::Key> start;
    clear_field(start, 1);
    start.push_back(keys::DOWN);
    clear_field(start, 65);
    start.push_back(keys::UP);
    pc.push_keys(start);
    for (const auto& k : keys_of(data, size)) {
        pc.push_key(k);
        pc.push_key(keys::act([&] { outside_fields_same("after a key"); }));
    }
    bool asked = false;
    pc.push_key(keys::ESC);
    pc.push_key(keys::act([&] { asked = pc.text(1, 25, 20) == "Do you wish to exit "; }));
    pc.push_keys({keys::chr('n'), keys::ENTER});
    pc.push_key(keys::act([&] {
        // From whichever field is current: the type field first.
        std::vector<pcemu::Key> ks;
        if (CURFIELD == 1) ks.push_back(keys::UP);
        clear_field(ks, 1);
        ks.push_back(keys::chr('3'));
        ks.push_back(keys::DOWN);
        clear_field(ks, 65);
        for (const auto& k : keys::text("F:\\NET")) ks.push_back(k);
        ks.push_back(keys::F2);
        pc.push_keys(ks);
    }));
    int code = fs.site.run(pc, {}, "DATA");
    Bytes a = fixtures::read_file(fs.site.host("DATA/A.SOM"));
    Bytes b = fixtures::read_file(fs.site.host("DATA/B.SOM"));
    if (drawn.empty()) return "the form was never shown";
    if (pc.keys_left() == 0) {
        // The whole script ran: Esc was answered, the final F2 saved.
        ++form_runs_completed();
        if (code != 0) fail("exit code " + std::to_string(code) + " after the final F2");
        if (!asked) fail("Esc did not ask for confirmation");
        if (a != kit::som::updated(fs.a, 3, "F:\\NET\\") || b != kit::som::updated(fs.b, 3, "F:\\NET\\")) fail("files not updated as typed");
    } else if (code == 0) {
        // A random F2 found both fields valid: one update for both files.
        if (a.size() != fs.a.size() || b.size() != fs.b.size()) fail("a length changed");
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            bool outside = i < kit::som::TYPE_OFS || i >= kit::som::DIR_END;
            if (outside && (a[i] != fs.a[i] || b[i] != fs.b[i])) fail("a byte outside 12-79 changed");
        }
        if (kit::som::type_code(a, 0) != kit::som::type_code(b, 0)) fail("the files got different codes");
    } else if (code == 1) {
        if (a != fs.a || b != fs.b) fail("a cancelled run wrote");
    } else {
        fail("exit code " + std::to_string(code));
    }
    return error;
}

// ------------------------------------------------------------ key decoder

// A key the keyboard BIOS could report: a character code, or no character
// and the scan code of a key (never both 0, which is Ctrl-Break, no key the
// terminal sends).
inline bool valid_key(const pcemu::KeyEvent& k) {
    if (k.ch == 0) return k.scan != 0 && k.scan <= 0xA6;
    if (k.ch >= 32 && k.ch <= 126 && k.scan != 0 && k.scan >= 0x80) return false;
    return true;
}

inline std::string decoder_case(const uint8_t* data, size_t size) {
    if (size == 0) return "";
    pcemu::KeyConfig config;
    config.erase = (data[0] & 1) ? 127 : 8;
    config.utf8 = (data[0] & 2) == 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<pcemu::KeyEvent> whole = pcemu::decode_keys(config, bytes);
    for (const auto& k : whole)
        if (!valid_key(k)) return "invalid key " + std::to_string(k.ch) + "," + std::to_string(k.scan);
    // The same bytes in pieces give the same keys, however they are cut.
    pcemu::KeyDecoder d(config);
    std::vector<pcemu::KeyEvent> pieces;
    size_t pos = 0, step = 1 + data[0] % 7;
    while (pos < bytes.size()) {
        size_t n = std::min(step, bytes.size() - pos);
        d.feed(bytes.substr(pos, n));
        while (d.has_key()) pieces.push_back(d.take());
        pos += n;
        step = 1 + (step * 5 + 3) % 11;
    }
    d.wait_over();
    while (d.has_key()) pieces.push_back(d.take());
    if (pieces.size() != whole.size()) return "pieces gave " + std::to_string(pieces.size()) + " keys, whole " +
                                              std::to_string(whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        if (pieces[i].ch != whole[i].ch || pieces[i].scan != whole[i].scan) return "pieces differ at key " + std::to_string(i);
    return "";
}

// ------------------------------------------------------------ headers

// Up to three SOM files in C:\DATA with the bytes given (the first byte
// chooses sizes and the keys); the form must show the last one's settings,
// and the save must follow the update rule on every file.
struct HeaderSite {
    fixtures::Site site;
    HeaderSite() { site.dir("DATA"); }
};

inline HeaderSite& header_site() {
    static HeaderSite s;
    return s;
}

inline std::string header_case(const uint8_t* data, size_t size) {
    if (size < 1) return "";
    HeaderSite& hs = header_site();
    const uint8_t ctl = data[0];
    const int nfiles = 1 + ctl % 3;
    const bool typed = (ctl & 4) != 0;   // a typed directory, else choice 9 and none
    std::vector<Bytes> before;
    size_t pos = 1;
    for (int i = 0; i < 3; ++i) {
        std::string path = hs.site.host("DATA/F" + std::to_string(i) + ".SOM");
        if (i >= nfiles) {
            std::remove(path.c_str());
            continue;
        }
        // Mostly whole headers with a tail; now and then a short file.
        size_t want = ((ctl >> 3) & 7) == i ? (pos < size ? data[pos] % 162 : 0) : 162 + (i * 41) % 100;
        Bytes b(want);
        for (size_t j = 0; j < want; ++j) b[j] = pos < size ? data[pos++] : static_cast<uint8_t>(j * 7 + i);
        fixtures::write_file(path, b);
        before.push_back(b);
    }
    pcemu::HeadlessPC pc;
    std::string shown_type, shown_dir;
    pc.push_key(keys::ENTER);
    pc.push_key(keys::act([&] {
        shown_type = pc.text(21, 7, 1);
        shown_dir = pc.text(3, 14, 65);
    }));
    std::vector<pcemu::Key> ks;   // the type field is current when the form comes up
    clear_field(ks, 1);
    ks.push_back(keys::chr(typed ? '7' : '9'));
    ks.push_back(keys::DOWN);
    clear_field(ks, 65);
    if (typed)
        for (const auto& k : keys::text("x:\\A\\B")) ks.push_back(k);
    ks.push_back(keys::F2);
    pc.push_keys(ks);
    int code = hs.site.run(pc, {}, "DATA");

    bool short_file = false;
    for (const auto& b : before) short_file = short_file || b.size() < kit::som::HEADER;
    for (int i = 0; i < nfiles; ++i) {
        Bytes now = fixtures::read_file(hs.site.host("DATA/F" + std::to_string(i) + ".SOM"));
        Bytes want = short_file ? before[i] : kit::som::updated(before[i], typed ? 10 : 0, typed ? "x:\\A\\B\\" : "");
        if (now != want) return "file " + std::to_string(i) + " is not as the update rule makes it";
    }
    if (short_file) return code == 1 ? "" : "a short file did not cancel the run";
    if (code != 0) return "exit code " + std::to_string(code);
    // What the form showed: the last file's directory up to its NUL (at most
    // 65 characters, blanks after) and its type as a choice.
    const Bytes& last = before.back();
    std::string dir = kit::som::dir_text(last, static_cast<size_t>(pcemu::som::DIR_FIELD.width));
    dir.resize(65, ' ');
    if (shown_dir != dir) return "the directory field does not show the stored text";
    const int shown = pcemu::som::choice_of(static_cast<int16_t>(kit::som::type_code(last, 0)));
    const char choice = shown == 0 ? ' ' : static_cast<char>('0' + shown);
    if (shown_type != std::string(1, choice)) return "the type field shows '" + shown_type + "'";
    return "";
}

}  // namespace fuzzcase
