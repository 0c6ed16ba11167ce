// Small helpers the host-tool tests share: the fonts, loaded once, and
// whole files as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/font/font.hpp"

namespace tool_test {

// Unifont's first plane from its .hex file.
inline const quire::WideFont& unifont() {
    static quire::WideFont font;
    static bool loaded = [] {
        std::string error;
        bool ok = quire::load_hex_font(quire::default_font_path(), font, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }();
    (void)loaded;
    return font;
}

// The same with the upper planes from the outline font, as pack uses it.
inline const quire::WideFont& unifont_all_planes() {
    static quire::WideFont font;
    static bool loaded = [] {
        std::string error;
        bool ok = quire::load_hex_font(quire::default_font_path(), font, error) &&
                  quire::attach_outline_font(font, quire::default_upper_font_path(), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }();
    (void)loaded;
    return font;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace tool_test
