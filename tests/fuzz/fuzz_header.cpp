// libFuzzer target: SOM headers through read, show and save.
#include <cstdio>
#include <cstdlib>

#include "fuzz/cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error = fuzzcase::header_case(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "fuzz_header: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
