// The banked two-colour driver: Hercules (four banks at B000h) and CGA (two
// banks at B800h), one bit per pixel, scan lines interleaved over the banks.
#include "display/display.hpp"

#include "display/frame.hpp"
#include "display/registers.hpp"
#include "platform/pc.hpp"

namespace {

constexpr uint16_t hercules_segment = hercules::frame_segment;
constexpr uint16_t cga_segment = cga::frame_segment;
constexpr uint16_t bytes_per_line = frame_bytes_per_line;


inline uint16_t frame_base(uint8_t bank_count)
{
    return bank_count == 4 ? hercules_segment : cga_segment;
}

// Two colours: only whether each colour is zero counts.
inline uint8_t two_colour_byte(uint8_t d, uint8_t background, uint8_t foreground)
{
    if (background != 0)
        return static_cast<uint8_t>(~d);
    return foreground != 0 ? d : 0x00;
}

// All 16 rows of a cell whose row 0 lies in bank 0, unrolled: row r lies
// r mod banks banks and r div banks lines on from the first, a fixed step
// from its offset. Rows in order, one store each. The colours are
// lit-on-dark (flips 0) or dark-on-lit (flips all ones), applied to four
// rows at a time.
[[gnu::always_inline]] inline void plot_whole_cell(uint16_t base, uint16_t offset,
                                                   const uint8_t* bits, uint32_t flips,
                                                   uint8_t banks)
{
#pragma GCC unroll 4
    for (uint8_t q = 0; q < 16; q += 4) {
        uint32_t four = (bits[q] | bits[q + 1] << 8 | bits[q + 2] << 16 |
                         static_cast<uint32_t>(bits[q + 3]) << 24) ^ flips;
#pragma GCC unroll 4
        for (uint8_t r = q; r < q + 4; r++) {
            uint16_t step =
                static_cast<uint16_t>((r % banks) * bank_bytes + (r / banks) * bytes_per_line);
            pc::vram_write_at(base, offset, step, static_cast<uint8_t>(four));
            four >>= 8;
        }
    }
}

}  // namespace

[[gnu::cold]] void init_hercules()
{
    pc::out8(hercules::configuration, hercules::graphics_allowed_page_two);
    // The screen is off while the timing is reprogrammed.
    pc::out8(hercules::mode_control, hercules::graphics_screen_off);
    for (uint8_t reg = 0; reg < hercules::crtc_registers; ++reg) {
        pc::out8(hercules::crtc_index, reg);
        pc::out8(hercules::crtc_data, hercules::crtc_table[reg]);
    }
    // Both pages, 32 KiB, by word stores.
    pc::vram_fill(hercules_segment, 0, 0x4000, 0x0000);
    pc::out8(hercules::mode_control, hercules::graphics_screen_on);
    // The card's own set-up sequence ends so; nothing after it depends on it.
    pc::out8(hercules::light_pen_set, 0x38);
}

[[gnu::cold]] void init_cga()
{
    pc::VideoRegs regs = {0x00, display_driver.graphics_mode, 0x00, 0x00};
    pc::video_call(regs);
    pc::out8(cga::colour_select, 0x07);   // lit pixels in light grey
}

// Any cell inside the frame. The bank layout is worked out once per cell:
// scan line n is byte n mod banks x 2000h + n div banks x 80 of the frame,
// so from one row to the next the address moves on by a bank, and back to
// bank 0 one line further down after the last bank. Every store goes
// through the frame's segment, to the byte that bank segment frame +
// bank x 200h, offset line x 80 + x div 8 names.
[[gnu::noinline, gnu::cold]] static void plot_stepping(int16_t x, int16_t y, const CellColumn& column,
                                                       uint8_t background, uint8_t foreground,
                                                       uint8_t banks)
{
    uint16_t base = frame_base(banks);
    uint16_t n = static_cast<uint16_t>(y);
    uint16_t frame_end = static_cast<uint16_t>(banks * bank_bytes);
    uint16_t offset = static_cast<uint16_t>((n % banks) * bank_bytes +
                                            (n / banks) * bytes_per_line +
                                            (static_cast<uint16_t>(x) >> 3));
    // two_colour_byte as a mask and a flip, the same for every row.
    uint8_t flip = two_colour_byte(0x00, background, foreground);
    uint8_t keep = static_cast<uint8_t>(two_colour_byte(0xFF, background, foreground) ^ flip);
    // The first row, then each further row one bank on.
    pc::vram_write(base, offset, static_cast<uint8_t>((column.row[0] & keep) ^ flip));
    for (uint8_t r = 1; r < 16; r++) {
        offset = static_cast<uint16_t>(offset + bank_bytes);
        if (offset >= frame_end)
            offset = static_cast<uint16_t>(offset - frame_end + bytes_per_line);
        pc::vram_write(base, offset, static_cast<uint8_t>((column.row[r] & keep) ^ flip));
    }
}

// A cell outside the frame is not drawn; one inside goes to plot_whole_cell
// when it can, else to plot_stepping.
CELL_CALL void plot_banked(int16_t x, int16_t y, const CellColumn& column,
                           uint8_t background, uint8_t foreground)
{
    if (!cell_in_frame(x, y))
        return;
    uint8_t banks = display_driver.bank_count;
    // The usual cell: row 0 in bank 0 (text rows start at y = 16 x row),
    // and one colour lit.
    if (background != 0 || foreground != 0) {
        uint32_t flips = background != 0 ? 0xFFFFFFFFu : 0u;
        uint16_t byte = static_cast<uint16_t>(x) >> 3;
        uint16_t line = static_cast<uint16_t>(y);
        if (banks == 4 && (line & 3) == 0) {
            plot_whole_cell(hercules_segment,
                            static_cast<uint16_t>((line >> 2) * bytes_per_line + byte),
                            column.row, flips, 4);
            return;
        }
        if (banks == 2 && (line & 1) == 0) {
            plot_whole_cell(cga_segment,
                            static_cast<uint16_t>((line >> 1) * bytes_per_line + byte),
                            column.row, flips, 2);
            return;
        }
    }
    plot_stepping(x, y, column, background, foreground, banks);
}
