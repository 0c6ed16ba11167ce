// Frames as the host shows them: the palette of each adapter, PNG bytes
// whose palette indices are the colour numbers, and the BIOS clock.
#include "tools/session/frame_output.hpp"

#include "tests/support/support.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>

using emu::Adapter;

namespace {

// ok turns true only after the last row is read, so a file that breaks off leaves it false even if
// some fields are already filled. pixels holds one byte a pixel, row after row.
struct Png {
    bool ok = false;
    int colour_type = -1, bit_depth = 0;
    png_uint_32 width = 0, height = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> pixels;
};

// The read position for read_bytes. It borrows the vector, which must outlive the decoding.
struct Reading {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// libpng expects all of length or an error, as the callback returns no count. png_error does not
// return: it jumps back to the setjmp in read_png.
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* r = static_cast<Reading*>(png_get_io_ptr(png));
    if (r->at + length > r->bytes->size()) png_error(png, "past the end");
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
}

Png read_png(const std::vector<uint8_t>& bytes) {
    Png out;
    Reading reading{&bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 on the first pass and another value when libpng reports an error, so both
    // ways lead to the destroy call below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reading, read_bytes);
        png_read_info(png, info);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        out.colour_type = png_get_color_type(png, info);
        out.bit_depth = png_get_bit_depth(png, info);
        png_colorp colours = nullptr;
        int n = 0;
        // The colours belong to libpng and go with the info struct, so they are copied out before
        // it is destroyed.
        if (png_get_PLTE(png, info, &colours, &n)) out.palette.assign(colours, colours + n);
        png_set_packing(png);   // a byte a pixel, whatever the depth
        // Makes the unpacking take effect for the rows; without it they would not fit the
        // byte-a-pixel layout below. bit_depth was read earlier, so it still tells the depth
        // stored in the file.
        png_read_update_info(png, info);
        out.pixels.resize(size_t(out.width) * out.height);
        for (png_uint_32 y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + y * out.width, nullptr);
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

TEST(FramePng, PaletteIndicesAreColourNumbers) {
    emu::Frame frame;
    frame.graphics = true;
    frame.width = 15;   // odd: each row ends in half a byte
    frame.height = 3;
    // 5 and 16 share no factor, so the 45 pixels run through all 16 colours: 0, 5, 10, 15, 4 and
    // so on. A row is 15 * 4 = 60 bits, padded to 8 bytes, and a row that started in the half byte
    // left over would shift the colours.
    for (int i = 0; i < 45; ++i) frame.pixels.push_back(uint8_t((i * 5) % 16));
    const Png png = read_png(quire::frame_png(frame, Adapter::vga));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bit_depth, 4);
    EXPECT_EQ(png.width, 15u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.pixels, frame.pixels);
    ASSERT_EQ(png.palette.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(png.palette[i].red, format::standard_colours[i].r) << i;
        EXPECT_EQ(png.palette[i].green, format::standard_colours[i].g) << i;
        EXPECT_EQ(png.palette[i].blue, format::standard_colours[i].b) << i;
    }
    EXPECT_EQ(png.palette[6].green, 0x55);   // brown, not dark yellow
    EXPECT_EQ(png.palette[9].blue, 0xFF);
}

TEST(FramePng, HerculesFrameFromTheMachineShowsLitAsWhite) {
    emu::Machine m(test_support::config_for(Adapter::hercules));
    const uint8_t table[12] = {0x36, 0x28, 0x2D, 0x07, 0x72, 0x02, 0x64, 0x64, 0x02, 0x03, 0x06, 0x06};
    m.out8(0x3BF, 0x03);
    // One word write sets both index and value: the register number goes in the low byte to 3B4h,
    // its value in the high byte to 3B5h. Registers 1, 6 and 9 give the size checked below: 40
    // characters of 16 pixels make 640, and 100 rows of 3 + 1 scan lines make 400.
    for (int r = 0; r < 12; ++r) m.out16(0x3B4, uint16_t(table[r] << 8 | r));
    m.out8(0x3B8, 0x0A);
    for (uint16_t off = 0; off < 0x8000; ++off) m.vram_write(0xB000, off, 0);
    m.vram_write(0xB000, 0x2000, 0xC0);   // scan line 1, pixels 0 and 1
    const Png png = read_png(quire::frame_png(m.frame(), Adapter::hercules));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
    EXPECT_EQ(png.pixels[640 + 0], 1);
    EXPECT_EQ(png.pixels[640 + 1], 1);
    EXPECT_EQ(png.pixels[640 + 2], 0);
    EXPECT_EQ(png.pixels[0], 0);
    EXPECT_EQ(png.palette[1].red, 0xFF);
    EXPECT_EQ(png.palette[1].blue, 0xFF);
}

TEST(FramePng, NoPictureGivesNoBytes) {
    emu::Machine m(test_support::config_for(Adapter::vga));   // text mode: no picture
    EXPECT_TRUE(quire::frame_png(m.frame(), Adapter::vga).empty());

    // A frame of one pixel that is refused first for its colour, 16 being one past the last, and
    // then for its pixel count alone, since 3 is a valid colour.
    emu::Frame f;
    f.graphics = true;
    f.width = f.height = 1;
    f.pixels = {16};   // no colour number
    EXPECT_TRUE(quire::frame_png(f, Adapter::vga).empty());
    f.pixels = {3, 3};   // more pixels than the size
    EXPECT_TRUE(quire::frame_png(f, Adapter::vga).empty());
}

// Only Hercules' lit colour differs from the standard colours.
TEST(FramePalette, EachAdapterShowsTheStandardColoursButHerculesLit) {
    for (Adapter a : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(a));
        const quire::FramePalette palette = quire::frame_palette(a);
        for (int i = 0; i < 16; ++i) {
            const quire::Rgb want = a == Adapter::hercules && i == 1 ? quire::Rgb{0xFF, 0xFF, 0xFF}
                                                                     : format::standard_colours[i];
            EXPECT_EQ(quire::xrgb(palette[size_t(i)]), quire::xrgb(want)) << i;
        }
    }
    // Both sides of the loop go through xrgb, so swapped channels would cancel out there. This
    // fixed value, pure red, pins red to the top byte.
    EXPECT_EQ(quire::xrgb(format::standard_colours[4]), 0xAA0000u);
}

// 1193182 / 65536 Hz: a tick every 54.925 ms, 18 whole ticks in a second,
// 65,543 in an hour.
TEST(BiosClock, TicksInRealTime) {
    EXPECT_EQ(quire::bios_ticks_in(0), 0u);
    EXPECT_EQ(quire::bios_ticks_in(54.9), 0u);
    EXPECT_EQ(quire::bios_ticks_in(55), 1u);
    EXPECT_EQ(quire::bios_ticks_in(110), 2u);
    EXPECT_EQ(quire::bios_ticks_in(1000), 18u);
    // A long span shows a rounded tick length that short ones hide: at 55 ms a tick, an hour would
    // give 65454.
    EXPECT_EQ(quire::bios_ticks_in(3600.0 * 1000), 65543u);
    EXPECT_NEAR(quire::bios_tick_ms, 54.9254, 0.0001);
}

}  // namespace
