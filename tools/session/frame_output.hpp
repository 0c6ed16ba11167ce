// A frame of the emulated screen as the host shows it, for `quire shot`,
// `quire view` and the `quire web` page alike: the colours each adapter's
// monitor gives the colour numbers, the frame as PNG bytes, and the BIOS
// clock that a window or page keeps in real time.
//
// Only frame_png needs libpng; the rest is in this header, so that the
// WebAssembly module uses it without the PNG library.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/colours.hpp"
#include "format/page.hpp"
#include "platform/emu/machine.hpp"

namespace quire {

// The viewer's screens are the frames the emulated adapters scan.
static_assert(emu::frame_width == format::screen_width &&
              emu::frame_height(emu::Adapter::hercules) == format::hercules_height &&
              emu::frame_height(emu::Adapter::cga) == format::cga_height &&
              emu::frame_height(emu::Adapter::ega) == format::ega_height &&
              emu::frame_height(emu::Adapter::vga) == format::vga_height);

using Rgb = format::Rgb;
using FramePalette = std::array<Rgb, format::colour_count>;

// The colour of lit pixels on a Hercules monitor as the host shows it.
constexpr Rgb hercules_lit = {0xFF, 0xFF, 0xFF};

// The RGB of each colour number in a frame of `adapter`: the standard
// colours; on Hercules (whose frame holds 0 dark, 1 lit) 1 is hercules_lit.
constexpr FramePalette frame_palette(emu::Adapter adapter) {
    FramePalette palette = {};
    for (int i = 0; i < format::colour_count; ++i) palette[size_t(i)] = format::standard_colours[i];
    if (adapter == emu::Adapter::hercules) palette[1] = hercules_lit;
    return palette;
}

// 00RRGGBBh, as SDL's XRGB8888 and the tests compare pixels.
constexpr uint32_t xrgb(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// An 8-bit palette PNG whose index is the colour number, in the palette of
// frame_palette(adapter); empty when the frame is no graphics picture.
std::vector<uint8_t> frame_png(const emu::Frame& frame, emu::Adapter adapter);

// The frame enlarged by whole pixels: each pixel `scale` times across and
// down; with `aspect`, as a monitor shows it, 640 × 480 × scale whatever
// the adapter, each row repeated as the nearest source row falls (CGA's
// 200 rows 2.4 times on average, EGA's 350 about 1.37 times). A text-mode
// frame comes back as it is.
emu::Frame enlarged_frame(const emu::Frame& frame, int scale, bool aspect);

// The BIOS clock ticks at 1193182 / 65536 Hz (about 18.2 a second).
constexpr double bios_ticks_per_second = 1193182.0 / 65536.0;
constexpr double bios_tick_ms = 1000.0 / bios_ticks_per_second;   // about 54.93

// Whole ticks in `milliseconds` of real time.
constexpr uint32_t bios_ticks_in(double milliseconds) {
    return uint32_t(milliseconds * 1193182.0 / 65536000.0);
}

}  // namespace quire
