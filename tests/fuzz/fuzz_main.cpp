// The libFuzzer entry point; FUZZ_CHECK names the check this target runs.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem = fuzz::FUZZ_CHECK(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
