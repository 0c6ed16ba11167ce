// The planar sixteen-colour driver (EGA mode 10h, VGA mode 12h): four planes
// at A000h, a cell filled in two colours through the latches, the bit mask
// and the map mask, whole bytes only.
#include "display/display.hpp"

#include "display/clip.hpp"
#include "platform/pc.hpp"

namespace {

constexpr uint16_t planar_segment = 0xA000;
constexpr uint16_t bytes_per_line = 80;
constexpr uint16_t sequencer_index = 0x3C4;
constexpr uint16_t graphics_index = 0x3CE;

// Index in the low byte, value in the high byte: one port write each.
inline void set_map_mask(uint8_t planes)
{
    pc::out16(sequencer_index, static_cast<uint16_t>(planes << 8 | 0x02));
}

inline void set_bit_mask(uint8_t bits)
{
    pc::out16(graphics_index, static_cast<uint16_t>(bits << 8 | 0x08));
}

inline void load_latches(uint16_t offset)
{
    (void)pc::vram_read(planar_segment, offset);
}

inline void store(uint16_t offset, uint8_t value)
{
    pc::vram_write(planar_segment, offset, value);
}

}  // namespace

void init_planar()
{
    // The mode set clears all four planes and leaves map mask 0Fh, bit mask
    // FFh and write mode 0, which plot_planar relies on.
    pc::VideoRegs regs = {0x00, display_driver.graphics_mode, 0x00, 0x00};
    pc::video_call(regs);
}

// Expects map mask 0Fh and bit mask FFh on entry and leaves them so.
void plot_planar(int16_t x, int16_t y, const CellColumn& column,
                 uint8_t background, uint8_t foreground)
{
    CellRows rows = rows_in_frame(x, y);
    if (rows.first == rows.end)
        return;
    uint16_t cell = static_cast<uint16_t>(static_cast<uint16_t>(y) * bytes_per_line +
                                          (static_cast<uint16_t>(x) >> 3));
    uint16_t first = static_cast<uint16_t>(cell + rows.first * bytes_per_line);
    uint16_t end = static_cast<uint16_t>(cell + rows.end * bytes_per_line);

    // At least one row from here on: each pass is a do-while, with no test
    // before its first row.
    // All planes enabled, every bit from the processor: colour 0.
    uint16_t a = first;
    do {
        store(a, 0x00);
        a = static_cast<uint16_t>(a + bytes_per_line);
    } while (a != end);

    if (background != 0) {
        set_map_mask(background);
        a = first;
        do {
            store(a, 0xFF);
            a = static_cast<uint16_t>(a + bytes_per_line);
        } while (a != end);
    }

    // Per row: clear the foreground pixels in every plane, then set them in
    // the foreground's planes; the latches keep the background pixels.
    const uint8_t* bits = &column.row[rows.first];
    a = first;
    do {
        set_bit_mask(*bits++);
        set_map_mask(0x0F);
        load_latches(a);
        store(a, 0x00);
        set_map_mask(foreground);
        load_latches(a);
        store(a, 0xFF);
        a = static_cast<uint16_t>(a + bytes_per_line);
    } while (a != end);

    set_map_mask(0x0F);
    set_bit_mask(0xFF);
}
