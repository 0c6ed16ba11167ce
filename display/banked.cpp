// The banked two-colour driver: Hercules (four banks at B000h) and CGA (two
// banks at B800h), one bit per pixel, scan lines interleaved over the banks.
#include "display/display.hpp"

#include "display/clip.hpp"
#include "platform/pc.hpp"

namespace {

constexpr uint16_t hercules_segment = 0xB000;
constexpr uint16_t cga_segment = 0xB800;
constexpr uint16_t bank_paragraphs = 0x200;   // 2000h bytes per bank
constexpr uint16_t bytes_per_line = 80;

constexpr uint16_t herc_config = 0x3BF;
constexpr uint16_t herc_mode = 0x3B8;
constexpr uint16_t herc_crtc_index = 0x3B4;
constexpr uint16_t herc_crtc_data = 0x3B5;
constexpr uint16_t herc_3b9 = 0x3B9;
constexpr uint16_t cga_colour_select = 0x3D9;

// CRT controller R0..R11 for 640x400 graphics: 40 character times of 16
// pixels, 100 rows of 4 scan lines (the scan line in the row picks the bank).
const uint8_t HerculesCrtcTable[12] = {
    0x36, 0x28, 0x2D, 0x07, 0x72, 0x02, 0x64, 0x64, 0x02, 0x03, 0x06, 0x06,
};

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

}  // namespace

void init_hercules()
{
    pc::out8(herc_config, 0x03);   // graphics allowed, second page enabled
    pc::out8(herc_mode, 0x02);     // graphics, screen off while reprogrammed
    for (uint8_t reg = 0; reg < 12; ++reg) {
        pc::out8(herc_crtc_index, reg);
        pc::out8(herc_crtc_data, HerculesCrtcTable[reg]);
    }
    for (uint16_t offset = 0; offset < 0x8000; ++offset)
        pc::vram_write(hercules_segment, offset, 0x00);
    pc::out8(herc_mode, 0x0A);     // graphics, screen on, page 0
    pc::out8(herc_3b9, 0x38);
}

void init_cga()
{
    pc::VideoRegs regs = {0x00, display_driver.graphics_mode, 0x00, 0x00};
    pc::video_call(regs);
    pc::out8(cga_colour_select, 0x07);   // lit pixels in light grey
}

void plot_banked(int16_t x, int16_t y, const CellColumn& column,
                 uint8_t background, uint8_t foreground)
{
    CellRows rows = rows_in_frame(x, y);
    uint8_t banks = display_driver.bank_count;
    uint16_t base = frame_base(banks);
    uint16_t byte_column = static_cast<uint16_t>(x >> 3);
    for (uint8_t r = rows.first; r < rows.end; ++r) {
        // Within the frame the scan line is never negative.
        uint16_t n = static_cast<uint16_t>(y + r);
        uint16_t bank = n % banks;
        uint16_t line = n / banks;
        pc::vram_write(static_cast<uint16_t>(base + bank * bank_paragraphs),
                       static_cast<uint16_t>(line * bytes_per_line + byte_column),
                       two_colour_byte(column.row[r], background, foreground));
    }
}
