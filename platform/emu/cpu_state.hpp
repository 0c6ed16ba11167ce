// The processor's record: the libx86emu object, the loaded program, the
// instruction in flight and the counts; shared by cpu.cpp (the hooks and
// the run), dos_services.cpp (the interrupts) and exe_loader.cpp.
#pragma once

#include "platform/emu/cpu_decode.hpp"
#include "platform/emu/state.hpp"

#include <x86emu.h>

#include <array>

namespace emu {

// Where the 8086 and the 80286 differ from the 80386 the library executes
// as: FLAGS bits 12-15 read as all ones on the 8086 and as zeros on the
// 80286 in real mode; on the 80386 the IOPL and NT bits (12-14) hold what
// POPF put there and bit 15 reads as zero (80286 Programmer's Reference
// Manual, PUSHF and appendix C; 80386 Programmer's Reference Manual,
// 2.3.4 and 14.7). libx86emu pushes bits 12-15 as zeros; the word PUSHF
// left on the stack is set right after it runs.
inline uint16_t flags_as_pushed(CpuLevel level, uint16_t pushed, uint32_t flags) {
    switch (level) {
    case CpuLevel::i8086: return uint16_t(pushed | 0xF000);
    case CpuLevel::i286: return uint16_t(pushed & 0x0FFF);
    case CpuLevel::i386: return uint16_t((pushed & 0x0FFF) | (flags & 0x7000));
    }
    return pushed;
}

struct Processor::Impl {
    Machine& machine;
    Machine::State& s;
    CpuLevel level;
    x86emu_t* emu = nullptr;

    // The loaded program.
    bool loaded = false;
    uint16_t entry_cs = 0, entry_ip = 0, entry_ss = 0, entry_sp = 0;
    uint32_t own_base = 0;        // linear: the entry segment, the program's own 64 KiB
    uint32_t program_end = 0;     // linear: end of the memory DOS gave the program
    std::array<uint32_t, 256> vectors{};   // set by int 21h fn 25h: segment << 16 | offset
    std::array<bool, 256> vector_set{};

    // The instruction in flight: decoded before it executes, charged when
    // the next one begins (a branch is then known taken or not).
    bool pending = false;
    Decoded d;
    uint32_t at_linear = 0;       // where it lies
    uint8_t bytes[16] = {};       // its bytes, copied when needed (copy_bytes)
    uint16_t at_cs = 0;
    uint32_t at_ip = 0;
    uint32_t count = 0;           // CX (ECX) before it ran: REP and shift counts
    uint16_t fixed_clocks = 0;    // its clocks when they do not depend on the run
    unsigned replaced_clocks = 0; // bus clocks its adapter accesses stand in for
    bool restore_cl = false;      // a shift count stood in for CL while it ran
    uint8_t saved_cl = 0;
    bool carry_from_sign = false; // a SAR by the width or more: CF is the sign

    // Counts.
    uint64_t instructions = 0;
    uint64_t max_instructions = 0;
    uint64_t clocks = 0;
    uint64_t adapter_accesses = 0;
    uint64_t adapter_ns = 0;
    unsigned access_ns = 1000;

    std::optional<CpuError> error;

    // Decoded instructions by linear address, each with the 16 bytes it
    // was decoded from.
    struct CachedDecode {
        uint32_t linear = ~0u;
        uint64_t head[2] = {};
        Decoded d;
        uint16_t fixed_clocks = 0;   // 0: they depend on the run (branch, REP, shift by CL)
    };
    static constexpr uint32_t decode_cache_size = 1u << 16;
    std::vector<CachedDecode> decode_cache = std::vector<CachedDecode>(decode_cache_size);

    Impl(Machine& m, CpuLevel l);
    ~Impl();

    // Stops the run on something the model does not have, naming the
    // instruction in flight; the first error is kept.
    void fail(std::string what);
    uint8_t instruction_byte(unsigned i) const { return s.mem[(at_linear + i) & (Machine::memory_size - 1)]; }
    void copy_bytes();

    uint8_t read_byte(uint32_t linear);
    void write_byte(uint32_t linear, uint8_t value);
    // Display memory by the segment the instruction used.
    uint16_t display_segment(uint32_t linear) const;
    void adapter_access(unsigned accesses, unsigned bus_clocks);

    // dos_services.cpp: true when the interrupt was answered.
    bool interrupt(uint8_t number);
};

// The processor running in this thread, for the libx86emu callbacks.
extern thread_local Processor::Impl* running_processor;

}  // namespace emu
