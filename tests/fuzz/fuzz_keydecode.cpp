// libFuzzer target: terminal bytes into the key decoder.
#include <cstdio>
#include <cstdlib>

#include "fuzz/cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error = fuzzcase::decoder_case(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "fuzz_keydecode: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
