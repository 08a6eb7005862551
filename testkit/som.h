// The SOM file header as the tests, the benchmark and somtool handle it:
// sample bytes, the settings stored as a header holds them, the update rule.
// The layout is the platform's (platform/somfacts.h): 162 bytes at the
// start of the file; the stored network type code at 12-13 (little-endian);
// the network control directory text at 14-79, ended by a NUL when shorter
// than its 66 bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/somfacts.h"

namespace kit::som {

constexpr size_t HEADER = pcemu::som::HEADER_SIZE;
constexpr size_t TYPE_OFS = pcemu::som::TYPE_AT;
constexpr size_t DIR_OFS = pcemu::som::DIR_AT;
constexpr size_t DIR_SIZE = pcemu::som::DIR_SIZE;
constexpr size_t DIR_END = pcemu::som::DIR_END;

// Pseudo-random bytes from a seed (xorshift), the same on every machine, so
// that any byte an update should not touch can be checked.
template <class Bytes>
void fill(Bytes& bytes, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<typename Bytes::value_type>(x);
    }
}

// Stores a type code and a directory text as a header holds them: the text
// cut at 66 bytes, its NUL after it when shorter.  Bytes past the end of a
// short file are left out (the code only where both of its bytes fit).
template <class Bytes>
void put_settings(Bytes& bytes, int code, const std::string& dir) {
    using V = typename Bytes::value_type;
    if (bytes.size() >= DIR_OFS) {
        bytes[TYPE_OFS] = static_cast<V>(code & 0xFF);
        bytes[TYPE_OFS + 1] = static_cast<V>((code >> 8) & 0xFF);
    }
    size_t n = std::min(dir.size(), DIR_SIZE);
    for (size_t i = 0; i < n && DIR_OFS + i < bytes.size(); ++i) bytes[DIR_OFS + i] = static_cast<V>(dir[i]);
    if (n < DIR_SIZE && DIR_OFS + n < bytes.size()) bytes[DIR_OFS + n] = 0;
}

// The update rule: what a file holds after a save of this code and stored
// directory text.  The code and the text with its NUL replace what was
// there, every other byte (those after the NUL included) stays, the length
// is unchanged; a file shorter than the header is not written at all.
template <class Bytes>
Bytes updated(Bytes bytes, int code, const std::string& stored) {
    if (bytes.size() < HEADER) return bytes;
    put_settings(bytes, code, stored);
    return bytes;
}

// The stored type code (signed), or `none` for a file too short to hold one.
template <class Bytes>
int type_code(const Bytes& bytes, int none) {
    if (bytes.size() < DIR_OFS) return none;
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[TYPE_OFS]) |
                                (static_cast<uint8_t>(bytes[TYPE_OFS + 1]) << 8));
}

// The directory text, up to its NUL and at most `limit` bytes.
template <class Bytes>
std::string dir_text(const Bytes& bytes, size_t limit = DIR_SIZE) {
    std::string s;
    for (size_t i = DIR_OFS; i < DIR_OFS + limit && i < bytes.size() && bytes[i]; ++i)
        s.push_back(static_cast<char>(bytes[i]));
    return s;
}

}  // namespace kit::som
