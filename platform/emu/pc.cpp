// The platform operations on the emulated PC: each one goes to the Machine
// that is running the program.
#include "platform/pc.hpp"

#include "platform/emu/state.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

// Callers return references, so with no machine there is nothing valid to hand back and the
// process aborts. Being out of line and cold keeps this path's code out of every forwarding call.
[[noreturn, gnu::cold, gnu::noinline]] void no_machine(const char* operation) {
    std::fprintf(stderr, "pc::%s called while no emulated machine is running a program\n", operation);
    std::abort();
}

emu::Machine& machine(const char* operation) {
    emu::Machine* m = emu::current();
    if (!m) no_machine(operation);
    return *m;
}

// The display-memory and port operations are the ones a page is made of:
// they go straight to the running machine's state.
emu::Machine::State& state(const char* operation) {
    // The pointer is thread-local: a thread other than the one inside Machine::run finds nullptr
    // here and ends in no_machine.
    emu::Machine::State* s = emu::running_state;
    if (!s) [[unlikely]] no_machine(operation);
    return *s;
}

}  // namespace

namespace pc {

// The fields bind by reference, so what the machine changes lands directly in the caller's regs.
void video_call(VideoRegs& regs) { machine("video_call").video_call(regs.ah, regs.al, regs.bh, regs.bl); }
void out8(uint16_t port, uint8_t value) { state("out8").out8(port, value); }
void out16(uint16_t port, uint16_t value) { state("out16").out16(port, value); }
uint8_t vram_read(uint16_t segment, uint16_t offset) { return state("vram_read").vram_read(segment, offset); }
void vram_write(uint16_t segment, uint16_t offset, uint8_t value) {
    state("vram_write").vram_write(segment, offset, value);
}
// The sum is cut to 16 bits, so offset FFF0h with step 20h reaches 0010h of the same segment, not
// the next one.
uint8_t vram_read_at(uint16_t segment, uint16_t offset, uint16_t step) {
    return state("vram_read").vram_read(segment, static_cast<uint16_t>(offset + step));
}
void vram_write_at(uint16_t segment, uint16_t offset, uint16_t step, uint8_t value) {
    state("vram_write").vram_write(segment, static_cast<uint16_t>(offset + step), value);
}
void vram_fill(uint16_t segment, uint16_t offset, uint16_t words, uint16_t value) {
    // One lookup serves the whole fill; even zero words need a running machine.
    emu::Machine::State& s = state("vram_fill");
    for (uint16_t i = 0; i < words; ++i) {
        const uint16_t at = static_cast<uint16_t>(offset + 2 * i);
        s.vram_write(segment, at, static_cast<uint8_t>(value));
        // The high byte's offset wraps on its own: a word at FFFFh puts its low byte there and its
        // high byte at 0000h.
        s.vram_write(segment, static_cast<uint16_t>(at + 1), static_cast<uint8_t>(value >> 8));
    }
}
uint16_t read_key() { return machine("read_key").read_key(); }
// With an empty queue this can move the clock or stop the run, depending on on_idle and
// on_key_wait.
bool key_available() { return machine("key_available").key_available(); }
uint32_t tick_count() { return machine("tick_count").ticks(); }
uint16_t psp_segment() { return machine("psp_segment").psp_segment(); }
uint16_t own_segment() { return machine("own_segment").own_segment(); }

uint8_t peek8(uint32_t position) { return state("peek8").peek8(position); }
uint16_t peek16(uint32_t position) { return uint16_t(state("peek16").peek<2>(position)); }
uint32_t peek32(uint32_t position) { return state("peek32").peek<4>(position); }
void poke8(uint32_t position, uint8_t value) { machine("poke8").poke8(position, value); }
void poke16(uint32_t position, uint16_t value) {
    emu::Machine& m = machine("poke16");
    m.poke8(position, uint8_t(value));
    m.poke8(position + 1, uint8_t(value >> 8));
}
void poke32(uint32_t position, uint32_t value) {
    emu::Machine& m = machine("poke32");
    // Lowest byte first: 12345678h is stored as 78h, 56h, 34h, 12h, each through its own poke8.
    for (int i = 0; i < 4; ++i) m.poke8(position + uint32_t(i), uint8_t(value >> (8 * i)));
}

uint32_t allocate(uint16_t bytes) { return machine("allocate").allocate(bytes); }
uint32_t own_storage(uint16_t bytes) { return machine("own_storage").own_storage(bytes); }
void print_line(const char* text) { machine("print_line").print_line(text); }
// Ends the emulated run, not the host process; Machine::exit must not return, as pc::exit is
// declared noreturn.
void exit(uint8_t status) { machine("exit").exit(status); }

}  // namespace pc
