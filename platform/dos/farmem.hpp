// Far memory: bytes outside the viewer's segment, reached through FS.
// DS, ES and SS always hold the viewer's own segment (the compiler relies
// on it, ES for string instructions too), so FS is the one register that
// is repointed. Addresses go in 32-bit registers with the upper half clear.
#pragma once

#include <stdint.h>

namespace dos {

inline void set_fs(uint16_t segment)
{
    asm volatile("movw %0, %%fs" : : "rm"(segment));
}

inline uint8_t rdfs8(uint16_t offset)
{
    uint8_t value;
    asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(uint32_t(offset)));
    return value;
}

inline uint16_t rdfs16(uint16_t offset)
{
    uint16_t value;
    asm volatile("movw %%fs:(%1), %0" : "=r"(value) : "r"(uint32_t(offset)));
    return value;
}

inline uint32_t rdfs32(uint16_t offset)
{
    uint32_t value;
    asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(uint32_t(offset)));
    return value;
}

inline void wrfs8(uint16_t offset, uint8_t value)
{
    asm volatile("movb %0, %%fs:(%1)" : : "q"(value), "r"(uint32_t(offset)));
}

inline void wrfs16(uint16_t offset, uint16_t value)
{
    asm volatile("movw %0, %%fs:(%1)" : : "r"(value), "r"(uint32_t(offset)));
}

inline void wrfs32(uint16_t offset, uint32_t value)
{
    asm volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(uint32_t(offset)));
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
