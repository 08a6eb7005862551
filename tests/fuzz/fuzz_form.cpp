// libFuzzer target: keys into the network settings form.
#include <cstdio>
#include <cstdlib>

#include "fuzz/cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error = fuzzcase::form_keys_case(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "fuzz_form: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
