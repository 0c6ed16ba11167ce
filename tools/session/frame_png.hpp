// A frame of the emulated screen as PNG bytes, as `quire shot` writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/emu/machine.hpp"

namespace quire {

// An 8-bit palette PNG whose index is the colour number (lit Hercules
// pixels white); empty when the frame is no graphics picture.
std::vector<uint8_t> frame_png(const emu::Frame& frame, emu::Adapter adapter);

// The frame enlarged by whole pixels: each pixel `scale` times across and
// down; with `aspect`, as a monitor shows it, 640 × 480 × scale whatever
// the adapter, each row repeated as the nearest source row falls (CGA's
// 200 rows 2.4 times on average, EGA's 350 about 1.37 times). A text-mode
// frame comes back as it is.
emu::Frame enlarged_frame(const emu::Frame& frame, int scale, bool aspect);

}  // namespace quire
