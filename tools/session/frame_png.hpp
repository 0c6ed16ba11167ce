// A frame of the emulated screen as PNG bytes, as `quire shot` writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/emu/machine.hpp"

namespace quire {

// An 8-bit palette PNG whose index is the colour number (lit Hercules
// pixels white); empty when the frame is no graphics picture.
std::vector<uint8_t> frame_png(const emu::Frame& frame, emu::Adapter adapter);

}  // namespace quire
