// The planar sixteen-colour driver (EGA mode 10h, VGA mode 12h): four planes
// at A000h, a cell filled in two colours through the latches, the bit mask
// and the map mask, whole bytes only.
#include "display/display.hpp"

#include "display/frame.hpp"
#include "display/registers.hpp"
#include "platform/pc.hpp"

namespace {

constexpr uint16_t planar_segment = vga::planar_segment;
constexpr uint16_t bytes_per_line = frame_bytes_per_line;

// Index in the low byte, value in the high byte: one port write each. The
// word is put together byte by byte, which the compiler does with two
// moves (the value straight into AH) where shifting it in takes three.
inline uint16_t index_and_value(uint8_t index, uint8_t value)
{
    union {
        uint16_t word;
        uint8_t byte[2];   // low byte first
    } pair;
    pair.byte[0] = index;
    pair.byte[1] = value;
    return pair.word;
}

inline void set_map_mask(uint8_t planes)
{
    pc::out16(vga::sequencer_index, index_and_value(vga::map_mask, planes));
}

inline void set_bit_mask(uint8_t bits)
{
    pc::out16(vga::graphics_index, index_and_value(vga::bit_mask, bits));
}

}  // namespace

[[gnu::cold]] void init_planar()
{
    // The mode set clears all four planes and leaves map mask 0Fh, bit mask
    // FFh and write mode 0, which plot_planar relies on.
    pc::VideoRegs regs = {0x00, display_driver.graphics_mode, 0x00, 0x00};
    pc::video_call(regs);
}

// Expects map mask 0Fh and bit mask FFh on entry and leaves them so. A cell
// outside the frame is not drawn and makes no access at all. Every access
// is made from the cell's first byte with the row's fixed displacement,
// the rows unrolled.
CELL_CALL void plot_planar(int16_t x, int16_t y, const CellColumn& column,
                           uint8_t background, uint8_t foreground)
{
    if (!cell_in_frame(x, y))
        return;
    uint16_t a = static_cast<uint16_t>(static_cast<uint16_t>(y) * bytes_per_line +
                                       (static_cast<uint16_t>(x) >> 3));

    // All planes enabled, every bit from the processor: colour 0.
#pragma GCC unroll 16
    for (uint8_t r = 0; r < 16; r++)
        pc::vram_write_at(planar_segment, a, r * bytes_per_line, 0x00);

    if (background != 0) {
        set_map_mask(background);
#pragma GCC unroll 16
        for (uint8_t r = 0; r < 16; r++)
            pc::vram_write_at(planar_segment, a, r * bytes_per_line, 0xFF);
    }

    // Per row: clear the foreground pixels in every plane, then set them in
    // the foreground's planes; the latches keep the background pixels.
    const uint16_t foreground_planes = index_and_value(vga::map_mask, foreground);
#pragma GCC unroll 16
    for (uint8_t r = 0; r < 16; r++) {
        uint16_t step = r * bytes_per_line;
        set_bit_mask(column.row[r]);
        set_map_mask(vga::all_planes);
        (void)pc::vram_read_at(planar_segment, a, step);
        pc::vram_write_at(planar_segment, a, step, 0x00);
        pc::out16(vga::sequencer_index, foreground_planes);
        (void)pc::vram_read_at(planar_segment, a, step);
        pc::vram_write_at(planar_segment, a, step, 0xFF);
    }

    set_map_mask(vga::all_planes);
    set_bit_mask(vga::all_bits);
}
