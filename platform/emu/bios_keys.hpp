// BIOS values (scan code high, ASCII low) of the PC keys that give no text,
// as int 16h reports them on a US keyboard: the emulated PC's key names and
// every host front end's keyboard table use these. The page loop's own keys
// are format/page.hpp's.
#pragma once

#include <stdint.h>

#include "format/page.hpp"

namespace emu::bios_key {

constexpr uint16_t esc = 0x011B;
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t tab = 0x0F09;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t space = 0x3920;
constexpr uint16_t home = format::key_home;
constexpr uint16_t up = format::key_up;
constexpr uint16_t pgup = format::key_pgup;
constexpr uint16_t left = 0x4B00;
constexpr uint16_t right = 0x4D00;
constexpr uint16_t end = format::key_end;
constexpr uint16_t down = format::key_down;
constexpr uint16_t pgdn = format::key_pgdn;
constexpr uint16_t ins = 0x5200;
constexpr uint16_t del = 0x5300;
// F1 to F10: scan codes 3Bh to 44h.
constexpr uint16_t function_key(int n) { return static_cast<uint16_t>((0x3A + n) << 8); }

// The page loop reads Esc by its ASCII byte.
static_assert(format::read_key_value(esc) == format::key_esc);
static_assert(function_key(1) == 0x3B00 && function_key(10) == 0x4400);

}  // namespace emu::bios_key
