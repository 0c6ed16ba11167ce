// Frame decoding: the visible picture from display memory and the register
// state, as the adapter's raster would scan it.
#include "platform/emu/state.hpp"

#include <cstring>

namespace emu {

namespace {

Frame blank(int width, int height) {
    Frame f;
    f.graphics = true;
    f.width = width;
    f.height = height;
    f.pixels.assign(size_t(width) * size_t(height), 0);
    return f;
}

// Eight pixels of one display byte, bit 7 leftmost, as eight bytes of 0 or
// 1 in pixel order: one look-up instead of a loop over the bits.
struct PixelSpread {
    uint8_t pixels[256][8];
};

constexpr PixelSpread make_pixel_spread() {
    PixelSpread s = {};
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < 8; ++b) s.pixels[v][b] = uint8_t(v >> (7 - b) & 1);
    return s;
}

constexpr PixelSpread pixel_spread = make_pixel_spread();

uint64_t spread(uint8_t bits) {
    uint64_t v;
    std::memcpy(&v, pixel_spread.pixels[bits], 8);
    return v;
}

// A byte of a two-colour frame: lit pixels take `lit`, the others 0.
void put_byte(Frame& f, int y, int column, uint8_t bits, uint8_t lit) {
    const uint64_t v = spread(bits) * lit;   // lit <= 15: no byte carries into the next
    std::memcpy(f.pixels.data() + size_t(y) * size_t(f.width) + size_t(column) * 8, &v, 8);
}

// The Hercules card in graphics mode: the CRT controller's memory address
// counts characters of two bytes, R1 of them to a row; the row address
// (scan line within the character row) picks one of four 8 KiB banks.
Frame hercules_frame(const Machine::State& s) {
    if (!(s.mode_control & 0x02) || !(s.config_switch & 0x01)) return Frame{};
    const int chars = s.crtc[1];
    const int rows = s.crtc[6] & 0x7F;
    const int row_lines = (s.crtc[9] & 0x1F) + 1;
    Frame f = blank(chars * 16, rows * row_lines);
    if (!(s.mode_control & 0x08)) return f;   // video off: dark
    const uint32_t page = (s.mode_control & 0x80) && (s.config_switch & 0x02) ? hercules_page1 : hercules_base;
    const uint32_t start = uint32_t(s.crtc[12] & 0x3F) << 8 | s.crtc[13];
    for (int y = 0; y < f.height; ++y) {
        const uint32_t ma = start + uint32_t(y / row_lines) * uint32_t(chars);
        const uint32_t bank = uint32_t(y % row_lines & 3) << 13;
        for (int c = 0; c < chars * 2; ++c) {
            const uint32_t addr = (((ma + uint32_t(c / 2)) * 2 + uint32_t(c & 1)) & 0x1FFF) | bank;
            put_byte(f, y, c, s.mem[page + addr], 1);
        }
    }
    return f;
}

// 640x200 two colours: even scan lines in the first 8 KiB, odd in the second.
Frame cga_frame(const Machine::State& s) {
    Frame f = blank(frame_width, frame_height(Adapter::cga));
    const uint8_t lit = s.colour_select & 0x0F;
    for (int y = 0; y < f.height; ++y)
        for (int c = 0; c < 80; ++c)
            put_byte(f, y, c, s.mem[cga_base + uint32_t(y & 1) * 0x2000 + uint32_t(y >> 1) * 80 + uint32_t(c)], lit);
    return f;
}

// Plane p holds bit p of each pixel's colour number.
Frame planar_frame(const Machine::State& s, int height) {
    Frame f = blank(frame_width, height);
    for (int y = 0; y < height; ++y)
        for (int c = 0; c < 80; ++c) {
            const size_t off = size_t(y) * 80 + size_t(c);
            uint8_t* row = f.pixels.data() + off * 8;
            const uint32_t four = s.planes[off];
            const uint64_t v = spread(uint8_t(four)) | spread(uint8_t(four >> 8)) << 1 |
                               spread(uint8_t(four >> 16)) << 2 | spread(uint8_t(four >> 24)) << 3;
            std::memcpy(row, &v, 8);
        }
    return f;
}

}  // namespace

Frame Machine::frame() const {
    const State& s = *s_;
    if (s.config.adapter == Adapter::hercules) return hercules_frame(s);
    switch (s.shown()) {
    case Shown::cga640: return cga_frame(s);
    case Shown::planar350: return planar_frame(s, frame_height(Adapter::ega));
    case Shown::planar480: return planar_frame(s, frame_height(Adapter::vga));
    case Shown::text: break;
    }
    return Frame{};
}

}  // namespace emu
