// I/O ports.
#include "platform/pc.hpp"

namespace pc {

void out8(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// One OUT of a word: the index goes to `port`, the value to `port` + 1.
void out16(uint16_t port, uint16_t value)
{
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

}  // namespace pc
