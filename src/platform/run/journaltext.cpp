/*
 * Formats what the ledger knows of a file, and raw header bytes, as lines of the undo journal, and
 * decodes the hexadecimal and escaped paths read back from it. The larger line builders are made
 * of small appenders that add to a caller's string, so a line needs few temporary strings. Fields
 * are parted by one blank and the path comes last, which lets a path keep its own blanks. Nothing
 * here opens or writes a file, and no state is kept between calls.
 */
#include "platform/run/journaltext.h"
#include "platform/somfacts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace pcemu::journaltext {

// The search for the NUL stops at DIR_SIZE, so a directory text that fills its field is not read
// past. In that case the 1 added for the NUL has nothing to count, and the minimum holds the
// result to DIR_END.
size_t settings_end(const uint8_t* hdr) {
    const char* dirtext = reinterpret_cast<const char*>(hdr + som::DIR_AT);
    const size_t len = strnlen(dirtext, som::DIR_SIZE);
    return std::min(som::DIR_END, som::DIR_AT + len + 1);
}

void append_hex(std::string& out, const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[at + 2 * i] = digits[p[i] >> 4];
        out[at + 2 * i + 1] = digits[p[i] & 15];
    }
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    append_hex(s, p, n);
    return s;
}

// An empty string gives an empty result, not nullopt. Upper-case digits are refused, as append_hex
// never writes them: "4f" gives 4 * 16 + 15 = 79, "4F" gives nullopt.
std::optional<Bytes> unhex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto val = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = val(s[i]), lo = val(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

void append_escaped(std::string& out, std::string_view p) {
    // Taken as unsigned, bytes from 0x80 up count as plain, so UTF-8 names stay readable. A
    // newline becomes \x0a and cannot end the line early; the backslash is escaped too, or
    // unescape_path would take it for the start of an escape.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\'; };
    size_t i = 0;
    while (i < p.size()) {
        size_t j = i;
        while (j < p.size() && plain(static_cast<unsigned char>(p[j]))) ++j;
        out.append(p.substr(i, j - i));   // a run of bytes written as they are
        if (j == p.size()) break;
        const unsigned char c = static_cast<unsigned char>(p[j]);
        out += "\\x";
        append_hex(out, &c, 1);
        i = j + 1;
    }
}

std::string escape_path(const std::string& p) {
    std::string s;
    append_escaped(s, p);
    return s;
}

std::optional<std::string> unescape_path(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        // An escape is four characters, the last at i + 3; one cut short by the end of the text
        // fails the whole path.
        if (i + 3 >= s.size()) return std::nullopt;
        if (s[i + 1] != 'x') return std::nullopt;
        auto b = unhex(s.substr(i + 2, 2));
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>((*b)[0]));
        // The loop's own step makes the fourth.
        i += 3;
    }
    return out;
}

std::string utc_now(bool compact) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return utc_time(ts, compact);
}

std::string utc_time(const timespec& ts, bool compact) {
    // The civil date and time of the seconds, worked out here: gmtime_r
    // would first read the local time zone's file, which UTC never needs.
    using namespace std::chrono;
    const sys_seconds at{seconds{ts.tv_sec}};
    // floor rounds towards the earlier day even before 1970, so the time of day is never negative:
    // second -1 is 23:59:59 on 1969-12-31.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, compact ? "%04d-%02u-%02uT%02ld%02ld%02lld" : "%04d-%02u-%02uT%02ld:%02ld:%02lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return buf;
}

std::string errtext(int e) { return std::strerror(e); }

uint64_t shape_hash(const uint8_t* hdr) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < HEADER_SIZE; ++i) {
        // From byte 11 the loop goes straight to byte 80, which is hashed in this same pass; that
        // needs SETTINGS_END to be below HEADER_SIZE.
        if (i == SETTINGS_AT) i = SETTINGS_END;
        h = (h ^ hdr[i]) * 0x100000001b3ull;
    }
    return h;
}

namespace {

// A shape hash in sixteen lower-case hexadecimal digits.
void append_hash(std::string& out, uint64_t h) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, h, 16);
    // to_chars writes no leading zeros, so 0x1f comes out as two digits and gets fourteen zeros
    // before it.
    out.append(16 - static_cast<size_t>(r.ptr - digits), '0');
    out.append(digits, r.ptr);
}

}  // namespace

std::string hash_text(const uint8_t* hdr) {
    std::string out;
    append_hash(out, shape_hash(hdr));
    return out;
}

std::string shape_line(dev_t dev, ino_t ino, off_t size, const uint8_t* hdr) {
    return "shape " + std::to_string(dev) + " " + std::to_string(ino) + " " + std::to_string(size) + " " +
           hash_text(hdr) + "\n";
}

namespace {

// A number in decimal (or base 8) and a blank after it.
void append_word(std::string& out, unsigned long long v, int base = 10) {
    // Enough for the largest 64-bit value, 20 digits in decimal or 22 in octal.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    out.append(buf, r.ptr);
    out.push_back(' ');
}

}  // namespace

void append_host_path(std::string& out, const FileRecord& rec) {
    append_escaped(out, rec.host_dir());
    append_escaped(out, rec.name());
}

void append_ident(std::string& out, const FileRecord& rec, uint64_t shape) {
    if (!rec.identified || !rec.have_before) return;
    out += "ident ";
    append_word(out, rec.dev());
    append_word(out, rec.ino);
    append_word(out, rec.uid());
    append_word(out, rec.gid());
    append_word(out, rec.mode(), 8);
    append_word(out, static_cast<unsigned long long>(rec.size));
    append_hash(out, shape);
    out.push_back(' ');
    if (rec.real_is_host()) append_host_path(out, rec);
    else append_escaped(out, rec.real());
    out.push_back('\n');
}

std::string ident_line(const FileRecord& rec) {
    std::string out;
    // The test is made here as well so that no header is put together and hashed for a record that
    // gets no line.
    if (rec.identified && rec.have_before) append_ident(out, rec, shape_hash(rec.before().data()));
    return out;
}

std::string record_write(const FileRecord& rec, long offset, const uint8_t* old, const uint8_t* now, size_t count) {
    return ident_line(rec) + "write " + std::to_string(rec.dev()) + " " + std::to_string(rec.ino) + " " +
           std::to_string(offset) + " " + hex(old, count) + " " + hex(now, count) + " " + escape_path(rec.host_path()) +
           "\n";
}

std::string journal_head() { return std::string(MAGIC) + "\nbegun " + utc_now(false) + " pid " + std::to_string(getpid()) + "\n"; }

}  // namespace pcemu::journaltext
