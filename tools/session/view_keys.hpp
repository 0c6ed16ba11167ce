// The window side of quire view that needs no window: the keyboard mapped
// to BIOS key values, and the emulated screen scaled into window pixels.
#pragma once

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/emu/machine.hpp"

namespace quire {

// BIOS value (scan code high, ASCII low) of a key without text: Esc, Enter,
// Tab, Backspace, the cursor block, F1-F10, and the numeric keypad's
// navigation keys while Num Lock is off. Keys that give text come through
// bios_keys_for_text instead.
std::optional<uint16_t> bios_key_for(SDL_Scancode scancode, uint16_t modifiers);

// One BIOS value per printable ASCII character of the UTF-8 text; other
// characters have no key on the PC keyboard and are dropped.
std::vector<uint16_t> bios_keys_for_text(const char* utf8);

struct ViewGeometry {
    emu::Adapter adapter = emu::Adapter::vga;
    int source_width = 640;
    int source_height = 480;
    int scale = 1;
    int width = 640;     // window pixels
    int height = 480;
};

// Columns are repeated `scale` times. Rows: VGA's 480 by `scale`, CGA's 200
// by twice `scale`, EGA's 350 and Hercules' 400 stretched to 480 × scale so
// that the picture keeps the 4:3 of the monitor.
ViewGeometry view_geometry(emu::Adapter adapter, int scale);
// Window row y shows source row y × source_height / height.
inline int source_row(const ViewGeometry& g, int y) { return y * g.source_height / g.height; }

// The largest scale from 1 to `largest` whose window fits in width ×
// height (1 when none does).
int fitting_scale(emu::Adapter adapter, int width, int height, int largest = 3);

// XRGB8888 pixels of `frame` at the window's size (in frame_palette), all colours inverted while the bell flashes. A
// text-mode frame shows black.
void scale_frame(const emu::Frame& frame, const ViewGeometry& geometry, bool inverted, std::vector<uint32_t>& out);

}  // namespace quire
