// A tiny hand-assembled DOS program that draws known pixels, so that the
// capture path and the colour mapping are proven without the viewer: it
// enters the adapter's graphics mode, draws a band of colours, waits for a
// key, draws the two bottom corners, waits for a second key, restores the
// start-up text mode and exits with (first key's scan code XOR second key's
// ASCII code) as its status.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/emu/machine.hpp"

namespace dosbox {

// Without `restore_mode` it leaves its graphics mode on at exit.
std::vector<uint8_t> probe_program(emu::Adapter adapter, bool restore_mode = true);

// What the probe shows: before the first key (stage 0) and after it (stage 1).
emu::Frame probe_screen(emu::Adapter adapter, int stage);

// A program that enters mode 12h (a blank screen: it is ready), reads keys
// through the BIOS until Esc, lighting one more pixel of the top row for each
// key it has read, returns to mode 03h and writes every AX it got, Esc's
// included, to C:\KEYS.BIN as 16-bit words; exit status 0, or 1 when the file
// cannot be written.
std::vector<uint8_t> key_echo_program();

// What the key reader shows once it has read `keys_read` keys (0: blank).
emu::Frame key_echo_screen(int keys_read);

}  // namespace dosbox
