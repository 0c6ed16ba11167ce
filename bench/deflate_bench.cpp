// The trailer's deflate choices on the files named: for zlib's level 6 and
// igzip's levels 0 to 3 (through the trailer's own igzip_deflated), the
// stream's size and the median time of 11 runs, each stream checked to
// inflate with zlib to the file again.
//
//     build/bench/deflate_bench FILE...
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/trailer/record.hpp"

namespace {

std::vector<uint8_t> by_zlib(const std::vector<uint8_t>& in) {
    uLongf size = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), 6) != Z_OK) return {};
    out.resize(size);
    return out;
}

bool inflates_to(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> back(in.size() + 1);
    uLongf size = uLongf(back.size());
    return uncompress(back.data(), &size, packed.data(), uLong(packed.size())) == Z_OK && size == in.size() &&
           std::equal(in.begin(), in.end(), back.begin());
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("| file | bytes | zlib 6 | igzip 0 | igzip 1 | igzip 2 | igzip 3 |\n|---|---|---|---|---|---|---|\n");
    for (int a = 1; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::printf("| %s | %zu", argv[a], in.size());
        for (int method = -1; method <= 3; ++method) {
            std::vector<double> ms;
            std::vector<uint8_t> packed;
            for (int run = 0; run < 11; ++run) {
                auto start = std::chrono::steady_clock::now();
                packed = method < 0 ? by_zlib(in) : quire::igzip_deflated(in, uint32_t(method));
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(ms.begin(), ms.end());
            if (!inflates_to(packed, in)) {
                std::printf(" | FAILED");
                continue;
            }
            std::printf(" | %zu, %.2f ms", packed.size(), ms[5]);
        }
        std::printf(" |\n");
    }
}
