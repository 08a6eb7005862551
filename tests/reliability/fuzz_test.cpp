// The input campaigns with random inputs from fixed seeds: keys into the
// form, bytes into the key decoder, headers through read, show and save.
// TARNSETR_FUZZ_RUNS raises the number of inputs of each campaign.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/cases.h"
#include "reliability.h"

namespace {

using Input = std::vector<uint8_t>;

Input random_bytes(std::mt19937& rng, size_t min, size_t max) {
    Input in(std::uniform_int_distribution<size_t>(min, max)(rng));
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    return in;
}

// Terminal bytes: a mix of random bytes and the pieces escape sequences and
// UTF-8 characters are made of, so that whole and broken sequences come up.
Input terminal_bytes(std::mt19937& rng) {
    static const char* const pieces[] = {"\x1b", "[", "O", ";", "~", "1", "2", "5", "15", "0", "?", "M", "\x1b[",
                                         "\x1bO", "\x1b]", "\x07", "\x1b\\", "A", "P", "Q", "\xc3", "\xa9", "\xe2\x94",
                                         "\x80", "\xff", "\x7f", "\x08", "\r", "\x00", "x", "\x1bP", "\x9b"};
    Input in{static_cast<uint8_t>(rng())};
    size_t n = std::uniform_int_distribution<size_t>(0, 200)(rng);
    for (size_t i = 0; i < n; ++i) {
        if (rng() % 3 == 0) {
            in.push_back(static_cast<uint8_t>(rng()));
        } else {
            std::string p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            if (p.empty()) p.push_back('\0');
            in.insert(in.end(), p.begin(), p.end());
        }
    }
    return in;
}

template <class Make, class Case>
void campaign(const char* name, long runs, Make make, Case run_case) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed * 7919u);
        for (long i = 0; i < runs; ++i) {
            Input in = make(rng);
            std::string error = run_case(in.data(), in.size());
            if (!error.empty()) {
                std::string hex;
                for (uint8_t b : in) {
                    char h[4];
                    std::snprintf(h, sizeof h, "%02x", b);
                    hex += h;
                }
                FAIL() << name << " seed " << seed << " input " << i << ": " << error << "\n  bytes: " << hex;
            }
        }
    }
    std::printf("[ figures  ] %s: %ld inputs\n", name, 3 * runs);
}

TEST(Fuzz, KeysIntoTheFormWriteOnlyIntoItsFields) {
    const long runs = rel::scaled("TARNSETR_FUZZ_RUNS", 40);
    fuzzcase::form_runs_completed() = 0;
    campaign("form keys", runs, [](std::mt19937& rng) { return random_bytes(rng, 2, 500); },
             fuzzcase::form_keys_case);
    // Most runs get through all their keys to the final Esc and F2.
    std::printf("[ figures  ] form keys: %ld of %ld runs to the final F2\n", fuzzcase::form_runs_completed(), 3 * runs);
    EXPECT_GT(fuzzcase::form_runs_completed(), 3 * runs / 2);
}

TEST(Fuzz, TerminalBytesDecodeToValidKeysHoweverCut) {
    campaign("decoder", rel::scaled("TARNSETR_FUZZ_RUNS", 40) * 50, terminal_bytes, fuzzcase::decoder_case);
}

TEST(Fuzz, ArbitraryHeadersThroughReadShowAndSave) {
    campaign("headers", rel::scaled("TARNSETR_FUZZ_RUNS", 40) * 2,
             [](std::mt19937& rng) { return random_bytes(rng, 1, 3 * 162 + 10); }, fuzzcase::header_case);
}

}  // namespace
