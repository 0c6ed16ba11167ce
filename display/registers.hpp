// The adapter registers the drivers write, by name. An indexed register is
// reached through its index port, with the value at the next port; the
// drivers write both in one 16-bit port write, index in the low byte.
#pragma once

#include <stdint.h>

// The banked frames: scan line n at bank n mod banks, line n div banks.
constexpr uint16_t bank_bytes = 0x2000;
constexpr uint16_t frame_bytes_per_line = 80;

namespace vga {

constexpr uint16_t planar_segment = 0xA000;   // the four planes, one byte = 8 pixels of each
constexpr uint16_t sequencer_index = 0x3C4;   // sequencer: index port, data at 3C5h
constexpr uint8_t map_mask = 0x02;            // sequencer 02h: the planes a write reaches
constexpr uint16_t graphics_index = 0x3CE;    // graphics controller: index port, data at 3CFh
constexpr uint8_t bit_mask = 0x08;            // graphics controller 08h: the bits a write changes, the rest from the latches
constexpr uint8_t all_planes = 0x0F;
constexpr uint8_t all_bits = 0xFF;

}  // namespace vga

namespace hercules {

constexpr uint16_t frame_segment = 0xB000;    // four banks of 2000h bytes, both pages
constexpr uint16_t crtc_index = 0x3B4;        // CRT controller: register number
constexpr uint16_t crtc_data = 0x3B5;         // CRT controller: value of that register
constexpr uint16_t mode_control = 0x3B8;      // text or graphics, screen on or off, display page
constexpr uint16_t light_pen_set = 0x3B9;     // a write sets the light-pen latch; nothing reads it back
constexpr uint16_t configuration = 0x3BF;     // configuration switch: graphics allowed, second page mapped

constexpr uint8_t graphics_allowed_page_two = 0x03;   // configuration: both allowed
constexpr uint8_t graphics_screen_off = 0x02;         // mode control: graphics, screen off
constexpr uint8_t graphics_screen_on = 0x0A;          // mode control: graphics, screen on, page 0
constexpr uint8_t crtc_registers = 12;                // R0 to R11 set the graphics timing

// CRT controller R0..R11 for 640x400 graphics: 40 character times of 16
// pixels, 100 rows of 4 scan lines (the scan line in the row picks the bank).
inline constexpr uint8_t crtc_table[crtc_registers] = {
    0x36, 0x28, 0x2D, 0x07, 0x72, 0x02, 0x64, 0x64, 0x02, 0x03, 0x06, 0x06,
};

}  // namespace hercules

namespace cga {

constexpr uint16_t frame_segment = 0xB800;    // two banks of 2000h bytes
constexpr uint16_t colour_select = 0x3D9;     // in 640x200 mode: low four bits, the colour of lit pixels

}  // namespace cga
