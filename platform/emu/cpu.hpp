// The x86 processor of the emulated PC: an EXE's own bytes, loaded as DOS
// loads them, run by libx86emu against the Machine's memory, adapters,
// recorder and guards, with the Machine's BIOS and a small DOS answering
// the program's interrupts. A level (8086, 286, 386) refuses what that
// processor lacks and behaves as it does where processors differ; every
// instruction is charged Intel's documented clocks for the 8088, 80286 or
// 80386 (docs/performance.md has the model).
//
// Use:
//   emu::Machine machine(config);            // adapter, BIOS answers
//   machine.on_key_wait = ...;               // keys, as for the built-in core
//   emu::Processor cpu(machine, emu::CpuLevel::i8086);
//   if (!cpu.load(exe_bytes, " -n", &error)) ...;
//   emu::CpuResult r = cpu.run();            // to exit, stop or error
//   r.run.exited, r.run.status, r.error, r.instructions, r.clocks
//   machine.accesses(), machine.frame(), machine.console()
#pragma once

#include "platform/emu/machine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

enum class CpuLevel : uint8_t { i8086, i286, i386 };

const char* cpu_level_name(CpuLevel level);   // "8086", "286", "386"
std::optional<CpuLevel> parse_cpu_level(const std::string& name);

// A machine of the period: the processor whose timings apply, its clock,
// and the width of its data bus.
struct PeriodMachine {
    const char* name;        // "xt", "at", "386sx"
    const char* title;       // "IBM PC/XT, 8088 at 4.77 MHz"
    CpuLevel level;
    double mhz;
};
const PeriodMachine& period_machine(CpuLevel level);   // xt, at, 386sx
std::optional<PeriodMachine> parse_period_machine(const std::string& name);
const std::vector<PeriodMachine>& period_machines();

// Time of one display-memory or port access, whatever the processor, in
// place of the bus cycle: 1 us on the 8-bit adapters, 0.5 us on the VGA.
unsigned adapter_access_ns(Adapter adapter);

// Where and why a run stopped on something the model does not have.
struct CpuError {
    uint16_t cs = 0;
    uint16_t ip = 0;
    std::vector<uint8_t> bytes;   // the instruction's bytes (up to 16)
    std::string instruction;      // what the decoder made of them
    std::string what;             // what it did or touched
    std::string message() const;  // "CS:IP  bytes  instruction: what"
};

struct CpuResult {
    RunResult run;                    // exited (status), or stopped waiting for a key
    std::optional<CpuError> error;    // set: the run stopped on it
    uint64_t instructions = 0;        // executed (a REP string instruction counts once)
    uint64_t clocks = 0;              // processor clocks, adapter accesses excluded
    uint64_t adapter_accesses = 0;    // display-memory and port accesses
    uint64_t adapter_ns = 0;          // their time on this machine's adapter
    // Estimated time on `machine` (by default the level's own).
    double seconds(const PeriodMachine& machine) const {
        return double(clocks) / (machine.mhz * 1e6) + double(adapter_ns) * 1e-9;
    }
};

class Processor {
public:
    Processor(Machine& machine, CpuLevel level);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Loads an MZ EXE as DOS does: the PSP with `command_tail` and the top
    // of the program's memory, the load module right behind it with its
    // relocations applied, SS:SP and CS:IP from the header. False (and the
    // reason) for bytes that are no EXE or do not fit.
    bool load(const std::vector<uint8_t>& exe, const std::string& command_tail = "",
              std::string* error = nullptr);

    // Runs the loaded program until it exits, the host stops it at a key
    // wait, or it does something the model does not have. `max_instructions`
    // (0: no limit) stops a runaway program with an error.
    CpuResult run(uint64_t max_instructions = 0);

    // The counts so far, readable from the Machine's callbacks during a run.
    uint64_t instructions() const;
    uint64_t clocks() const;
    uint64_t adapter_ns() const;
    CpuLevel level() const;

    struct Impl;
private:
    Impl* p_;
};

// The decoder's view of one instruction, for the tests and the messages.
struct Decoded {
    uint8_t length = 0;       // prefixes included
    uint8_t prefixes = 0;
    bool two_byte = false;    // 0Fh opcode
    uint8_t opcode = 0;
    bool has_modrm = false;
    uint8_t modrm = 0;
    bool memory = false;      // the ModRM names memory
    bool operand32 = false;   // 66h
    bool address32 = false;   // 67h
    uint8_t segment = 0;      // override prefix byte, 0 for none
    uint8_t rep = 0;          // F2h or F3h, 0 for none
    uint8_t ea_kind = 0;      // effective-address form, see cpu_decode.hpp
    uint8_t immediate_bytes = 0;
    uint8_t displacement_bytes = 0;
};
Decoded decode_instruction(const uint8_t* bytes, size_t available);
std::string describe_instruction(const Decoded& d, const uint8_t* bytes);

// Clocks of one instruction on the level's processor, as the timing model
// charges it with no adapter access: `cx` the count for REP and shifts by
// CL, `taken` whether a jump or loop branched, `next_length` the length of
// the instruction the branch reaches (the 80286's and 80386's "m").
unsigned instruction_clocks(CpuLevel level, const Decoded& d, const uint8_t* bytes, uint32_t cx, bool taken,
                            unsigned next_length);

}  // namespace emu
