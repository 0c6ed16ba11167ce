// BIOS values (scan code high, ASCII low) of the PC keys that give no text,
// as int 16h reports them on a US keyboard: the emulated PC's key names and
// every host front end's keyboard table use these. (The page loop's keys,
// format/page.hpp, are held to them in tools/session/keyboard.hpp.)
#pragma once

#include <stdint.h>

namespace emu::bios_key {

constexpr uint16_t esc = 0x011B;
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t tab = 0x0F09;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t space = 0x3920;
constexpr uint16_t home = 0x4700;
constexpr uint16_t up = 0x4800;
constexpr uint16_t pgup = 0x4900;
constexpr uint16_t left = 0x4B00;
constexpr uint16_t right = 0x4D00;
constexpr uint16_t end = 0x4F00;
constexpr uint16_t down = 0x5000;
constexpr uint16_t pgdn = 0x5100;
constexpr uint16_t ins = 0x5200;
constexpr uint16_t del = 0x5300;
// F1 to F10: scan codes 3Bh to 44h.
constexpr uint16_t function_key(int n) { return static_cast<uint16_t>((0x3A + n) << 8); }

static_assert(function_key(1) == 0x3B00 && function_key(10) == 0x4400);

}  // namespace emu::bios_key
