// The register record for BIOS and DOS services, and the one call that
// issues them. Every software interrupt of the real-mode build goes
// through intcall, which saves all registers around the service: some
// BIOSes clobber more than they document.
#pragma once

#include <stdint.h>

namespace dos {

// Layout fixed: intcall.S reaches the fields by offset.
struct BiosRegs {
    uint32_t eax;    // 0
    uint32_t ebx;    // 4
    uint32_t ecx;    // 8
    uint32_t edx;    // 12
    uint32_t esi;    // 16
    uint32_t edi;    // 20
    uint16_t es;     // 24, in and out
    uint16_t flags;  // 26, out only: FLAGS as the service left them
};
static_assert(sizeof(BiosRegs) == 28);

constexpr uint16_t flag_carry = 0x0001;
constexpr uint16_t flag_zero = 0x0040;

// Runs `int vector` with `regs` loaded and writes the results back.
extern "C" void intcall(uint8_t vector, BiosRegs* regs);

inline uint8_t low_byte(uint32_t reg) { return reg & 0xff; }
inline uint8_t high_byte(uint32_t reg) { return (reg >> 8) & 0xff; }
inline uint16_t word(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

// A record with AX set and everything else clear.
inline BiosRegs regs_ax(uint16_t ax)
{
    BiosRegs regs{};
    regs.eax = ax;
    return regs;
}

constexpr uint8_t int_video = 0x10;
constexpr uint8_t int_keyboard = 0x16;
constexpr uint8_t int_clock = 0x1a;
constexpr uint8_t int_dos = 0x21;

}  // namespace dos
