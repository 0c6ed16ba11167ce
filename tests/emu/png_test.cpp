// PNG output: palette images whose indices are the colour numbers.
#include "helpers.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using emu::Adapter;

namespace {

// Writes frames with the emulator's PNG writer, reads the files back through libpng and compares
// size, palette and raw indices. The reader fills this result and reports failure through its
// flag, so tests check the flag before they look at pixels. Files go to the temporary directory
// and are removed right after reading, ahead of the checks on their content.
struct Png {
    bool ok = false;
    int colour_type = -1, bit_depth = 0;
    png_uint_32 width = 0, height = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> pixels;
};

Png read_png(const std::string& path) {
    Png out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero value. The block is then
    // skipped, and both paths meet at the clean-up below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.colour_type = png_get_color_type(png, info);
        out.bit_depth = png_get_bit_depth(png, info);
        png_colorp colours = nullptr;
        int n = 0;
        // The returned pointer refers to libpng's own storage, so the entries are copied before
        // the read structure is destroyed.
        if (png_get_PLTE(png, info, &colours, &n)) out.palette.assign(colours, colours + n);
        // One byte per pixel matches 8-bit palette images; no transformation is requested, so the
        // rows hold the indices as stored.
        out.pixels.resize(size_t(out.width) * out.height);
        for (png_uint_32 y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + y * out.width, nullptr);
        // Set only after the last row, so an error partway leaves it false.
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

// The prefix is fixed, so each test needs a name of its own to avoid sharing a file.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("quire-emu-") + name)).string();
}

TEST(Png, PaletteIndicesAreColourNumbers) {
    emu::Frame frame;
    frame.graphics = true;
    frame.width = 16;
    frame.height = 3;
    // 5 and 16 have no common factor, so each row of 16 pixels contains every index once: 0, 5,
    // 10, 15, 4 and so on.
    for (int i = 0; i < 48; ++i) frame.pixels.push_back(uint8_t((i * 5) % 16));
    const std::string path = temp_path("palette.png");
    ASSERT_TRUE(emu::write_png(frame, path, Adapter::vga));
    const Png png = read_png(path);
    std::remove(path.c_str());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.width, 16u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.pixels, frame.pixels);
    ASSERT_EQ(png.palette.size(), 16u);
    const emu::Rgb* std16 = emu::standard_palette();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(png.palette[i].red, std16[i].r) << i;
        EXPECT_EQ(png.palette[i].green, std16[i].g) << i;
        EXPECT_EQ(png.palette[i].blue, std16[i].b) << i;
    }
    EXPECT_EQ(png.palette[6].green, 0x55);   // brown, not dark yellow
    EXPECT_EQ(png.palette[9].blue, 0xFF);
}

TEST(Png, HerculesFrameFromTheMachineShowsLitAsWhite) {
    emu::Machine m(config_for(Adapter::hercules));
    const uint8_t table[12] = {0x36, 0x28, 0x2D, 0x07, 0x72, 0x02, 0x64, 0x64, 0x02, 0x03, 0x06, 0x06};
    m.out8(0x3BF, 0x03);
    // The low byte selects the register and the high byte is its value, so r = 0 sends 0x3600.
    for (int r = 0; r < 12; ++r) m.out16(0x3B4, uint16_t(table[r] << 8 | r));
    m.out8(0x3B8, 0x0A);
    for (uint16_t off = 0; off < 0x8000; ++off) m.vram_write(0xB000, off, 0);
    // 0xC0 has its top two bits set, and the leftmost pixel is the highest bit.
    m.vram_write(0xB000, 0x2000, 0xC0);   // scan line 1, pixels 0 and 1
    const std::string path = temp_path("hercules.png");
    ASSERT_TRUE(emu::write_png(m.frame(), path, Adapter::hercules));
    const Png png = read_png(path);
    std::remove(path.c_str());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
    EXPECT_EQ(png.pixels[640 + 0], 1);
    EXPECT_EQ(png.pixels[640 + 1], 1);
    EXPECT_EQ(png.pixels[640 + 2], 0);
    EXPECT_EQ(png.pixels[0], 0);
    // Index 1 must be white here, where the standard 16 colours have blue.
    EXPECT_EQ(png.palette[1].red, 0xFF);
    EXPECT_EQ(png.palette[1].blue, 0xFF);
}

TEST(Png, NothingToWriteLeavesNoFile) {
    const std::string path = temp_path("text.png");
    // A file left by an earlier run would make the existence check fail.
    std::remove(path.c_str());
    emu::Machine m(config_for(Adapter::vga));   // text mode: no picture
    EXPECT_FALSE(emu::write_png(m.frame(), path, Adapter::vga));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A valid one-pixel picture, so only the path can make the write fail.
    emu::Frame f;
    f.graphics = true;
    f.width = f.height = 1;
    f.pixels = {3};
    EXPECT_FALSE(emu::write_png(f, "/nonexistent-dir/x.png", Adapter::vga));
}

}  // namespace
