// The platform operations on the emulated PC: each one goes to the Machine
// that is running the program.
#include "platform/pc.hpp"

#include "platform/emu/machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

emu::Machine& machine(const char* operation) {
    emu::Machine* m = emu::current();
    if (!m) {
        std::fprintf(stderr, "pc::%s called while no emulated machine is running a program\n", operation);
        std::abort();
    }
    return *m;
}

}  // namespace

namespace pc {

void video_call(VideoRegs& regs) { machine("video_call").video_call(regs.ah, regs.al, regs.bh, regs.bl); }
void out8(uint16_t port, uint8_t value) { machine("out8").out8(port, value); }
void out16(uint16_t port, uint16_t value) { machine("out16").out16(port, value); }
uint8_t vram_read(uint16_t segment, uint16_t offset) { return machine("vram_read").vram_read(segment, offset); }
void vram_write(uint16_t segment, uint16_t offset, uint8_t value) {
    machine("vram_write").vram_write(segment, offset, value);
}
uint8_t vram_read_at(uint16_t segment, uint16_t offset, uint16_t step) {
    return machine("vram_read").vram_read(segment, static_cast<uint16_t>(offset + step));
}
void vram_write_at(uint16_t segment, uint16_t offset, uint16_t step, uint8_t value) {
    machine("vram_write").vram_write(segment, static_cast<uint16_t>(offset + step), value);
}
uint16_t read_key() { return machine("read_key").read_key(); }
bool key_available() { return machine("key_available").key_available(); }
uint32_t tick_count() { return machine("tick_count").ticks(); }
uint16_t psp_segment() { return machine("psp_segment").psp_segment(); }
uint16_t own_segment() { return machine("own_segment").own_segment(); }

uint8_t peek8(uint32_t position) { return machine("peek8").peek8(position); }
uint16_t peek16(uint32_t position) {
    emu::Machine& m = machine("peek16");
    const uint8_t lo = m.peek8(position);
    return uint16_t(lo | m.peek8(position + 1) << 8);
}
uint32_t peek32(uint32_t position) {
    emu::Machine& m = machine("peek32");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(m.peek8(position + uint32_t(i))) << (8 * i);
    return v;
}
void poke8(uint32_t position, uint8_t value) { machine("poke8").poke8(position, value); }
void poke16(uint32_t position, uint16_t value) {
    emu::Machine& m = machine("poke16");
    m.poke8(position, uint8_t(value));
    m.poke8(position + 1, uint8_t(value >> 8));
}
void poke32(uint32_t position, uint32_t value) {
    emu::Machine& m = machine("poke32");
    for (int i = 0; i < 4; ++i) m.poke8(position + uint32_t(i), uint8_t(value >> (8 * i)));
}

uint32_t allocate(uint16_t bytes) { return machine("allocate").allocate(bytes); }
uint32_t own_storage(uint16_t bytes) { return machine("own_storage").own_storage(bytes); }
void print_line(const char* text) { machine("print_line").print_line(text); }
void exit(uint8_t status) { machine("exit").exit(status); }

}  // namespace pc
