// Runs every committed seed and every input a fuzzer once failed on
// (regressions/<target>/) through the fuzz checks, in the normal build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"

namespace fs = std::filesystem;

namespace {

using Check = std::string (*)(const uint8_t*, size_t);

// A target may lack either folder, and a missing one is skipped, so a target without regressions
// still replays its seeds. The result is sorted because directory iteration comes in no specified
// order.
std::vector<fs::path> inputs(const std::string& target) {
    std::vector<fs::path> out;
    for (const char* kind : {"seeds", "regressions"}) {
        fs::path dir = fs::path(QUIRE_FUZZ_DIR) / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A check returns an empty string when it finds nothing wrong, so a failure prints its message
// beside the file name. The minimum counts both folders together and keeps an empty or misplaced
// seed folder from passing with nothing replayed.
void replay(const std::string& target, Check check, size_t at_least) {
    auto files = inputs(target);
    EXPECT_GE(files.size(), at_least) << "seeds missing for " << target;
    for (const auto& f : files) {
        std::vector<uint8_t> data = fuzz::read_bytes(f.string());
        EXPECT_EQ(check(data.data(), data.size()), "") << f;
    }
}

TEST(FuzzReplay, Viewer) { replay("viewer", fuzz::check_viewer, 20); }
TEST(FuzzReplay, Pack) { replay("pack", fuzz::check_pack, 5); }
TEST(FuzzReplay, Readers) { replay("readers", fuzz::check_readers, 10); }

// The key bytes the seeds are written in.
TEST(FuzzKeys, ListedKeysAndAscii) {
    // Two bytes may share a key: 00h and F7h both give 3B00h. The bytes 'a' and FFh keep their own
    // value in the low half.
    const std::pair<uint8_t, uint16_t> cases[] = {
        {0xF0, 0x4700}, {0xF3, 0x4F00}, {0xF6, 0x011B}, {0xF7, 0x3B00}, {0x00, 0x3B00}, {'a', 0x2061}, {0xFF, 0x20FF},
    };
    for (auto [byte, key] : cases) EXPECT_EQ(fuzz::key_code(byte), key) << int(byte);
}

}  // namespace
