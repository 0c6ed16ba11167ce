// Helpers of the shot and view tests: PNG decoding, and the shared test
// support (images, EXEs, folders, processes) under the names they use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace views_test {

using test_support::make_exe;
using test_support::make_image;
using test_support::numbered_lines;
using test_support::read_text;
using test_support::run;
using test_support::spawn;
using test_support::TempDir;
using test_support::wait_for;
using test_support::write_file;

struct Png {
    bool ok = false;
    int width = 0, height = 0;
    bool palette_type = false;       // 4-bit palette PNG
    int palette_size = 0;
    uint8_t palette[16][3] = {};
    std::vector<uint8_t> pixels;      // palette indices, row-major
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Png read_png(const std::filesystem::path& path);

}  // namespace views_test
