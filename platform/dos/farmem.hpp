// Far memory: bytes outside the viewer's segment. DS, ES and SS always hold
// the viewer's own segment (the compiler relies on it, ES for string
// instructions too), so two registers are repointed instead:
//   FS  display memory (vram_read, vram_write);
//   GS  memory by linear position (peek*, poke*).
// Display-memory offsets go in BX, SI or DI as 16-bit addresses (no
// zero-extension needed); linear offsets, below 16, in any 32-bit register.
//
// FS is loaded only when the segment changes: fs_segment says what it
// holds, and because it is a plain variable that the accessors alone
// write, the compiler sees its value and drops the test and the reload
// altogether within a run of accesses to one segment (a driver's cell).
// That holds only while nothing else changes FS: start-up sets it to 0 to
// match the cleared variable, and intcall keeps it across every software
// interrupt. GS is loaded at every access; linear positions change segment
// every 16 bytes, where a test would cost more than the load.
#pragma once

#include <stdint.h>

namespace dos {

extern uint16_t fs_segment;

inline void use_fs(uint16_t segment)
{
    if (segment != fs_segment)
        asm volatile("movw %0, %%fs" : : "rm"(segment));
    // Stored unconditionally: the compiler then knows the value on every
    // path and drops the store too where it is the value already there.
    fs_segment = segment;
}

// Display memory is volatile to the compiler: every read loads the
// adapter's latches, every write changes the screen, none may be dropped
// or reordered against the port writes.
inline uint8_t rdfs8(uint16_t offset)
{
    uint8_t value;
    asm volatile("movb %%fs:(%w1), %0" : "=q"(value) : "bSD"(offset));
    return value;
}

inline void wrfs8(uint16_t offset, uint8_t value)
{
    asm volatile("movb %0, %%fs:(%w1)" : : "qi"(value), "bSD"(offset));
}

// The same with a constant displacement in the instruction; 16-bit
// addressing wraps offset + step within the segment, as the caller asks.
inline uint8_t rdfs8_at(uint16_t offset, uint16_t step)
{
    uint8_t value;
    if (__builtin_constant_p(step))
        asm volatile("movb %%fs:%c2(%w1), %0" : "=q"(value) : "bSD"(offset), "i"(step));
    else
        value = rdfs8(static_cast<uint16_t>(offset + step));
    return value;
}

inline void wrfs8_at(uint16_t offset, uint16_t step, uint8_t value)
{
    if (__builtin_constant_p(step))
        asm volatile("movb %0, %%fs:%c2(%w1)" : : "qi"(value), "bSD"(offset), "i"(step));
    else
        wrfs8(static_cast<uint16_t>(offset + step), value);
}

inline void set_gs(uint16_t segment)
{
    asm volatile("movw %0, %%gs" : : "rm"(segment));
}

// Read zero-extended: callers mostly index with the byte, and the compiler
// then needs no extension of its own.
inline uint8_t rdgs8(uint16_t offset)
{
    uint32_t value;
    asm volatile("movzbl %%gs:(%1), %0" : "=r"(value) : "r"(uint32_t(offset)));
    if (value > 0xFF)
        __builtin_unreachable();
    return static_cast<uint8_t>(value);
}

inline uint16_t rdgs16(uint16_t offset)
{
    uint16_t value;
    asm volatile("movw %%gs:(%1), %0" : "=r"(value) : "r"(uint32_t(offset)));
    return value;
}

inline uint32_t rdgs32(uint16_t offset)
{
    uint32_t value;
    asm volatile("movl %%gs:(%1), %0" : "=r"(value) : "r"(uint32_t(offset)));
    return value;
}

inline void wrgs8(uint16_t offset, uint8_t value)
{
    asm volatile("movb %0, %%gs:(%1)" : : "qi"(value), "r"(uint32_t(offset)));
}

inline void wrgs16(uint16_t offset, uint16_t value)
{
    asm volatile("movw %0, %%gs:(%1)" : : "ri"(value), "r"(uint32_t(offset)));
}

inline void wrgs32(uint16_t offset, uint32_t value)
{
    asm volatile("movl %0, %%gs:(%1)" : : "ri"(value), "r"(uint32_t(offset)));
}

// A linear position as segment:offset with the offset below 16, so a
// 32-bit access at the offset never wraps within the segment.
inline uint16_t linear_segment(uint32_t position) { return uint16_t(position >> 4); }
inline uint16_t linear_offset(uint32_t position) { return uint16_t(position & 15); }

inline uint16_t read_cs()
{
    uint16_t segment;
    asm("movw %%cs, %0" : "=rm"(segment));
    return segment;
}

}  // namespace dos
