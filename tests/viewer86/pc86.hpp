// The 8086 viewer's EXE on the emulated PC's processor at its 8086 level,
// and the built-in core on the same emulated PC, with the same keys: every
// port write, display-memory access, BIOS video call and key read recorded
// by the Machine, the frames at each key wait, the exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"

namespace viewer86 {

struct Run {
    std::vector<emu::Access> accesses;   // the Machine's record, in order
    std::vector<emu::Frame> screens;     // at each key wait, before the key
    bool exited = false;
    int status = -1;
    std::string console;                 // what the program wrote to standard output
    std::string problem;                 // why the run ended otherwise
    uint8_t final_video_mode = 0;
};

// How both runs are set up. The keyboard and the clock are the emulated
// PC's: a key is handed over each time the program waits for one, and the
// run stops at the first wait after the last key.
struct Setup {
    emu::Adapter adapter = emu::Adapter::vga;
    std::string command_tail;     // e.g. " -n"
    std::vector<uint16_t> keys;
    uint32_t heap_bytes = 0;      // what the table allocations get in all; 0: no bound
    bool idle_pulse = false;      // the EXE's build option
};

// Runs `exe` (an EXE written by exe::write_exe) on such a PC with an 8086,
// for at most `max_instructions`.
Run run_exe(const std::vector<uint8_t>& exe, const Setup& setup, uint64_t max_instructions = 2'000'000'000);

// The same through the core on the emulated PC, recorded the same way.
Run run_core(const std::vector<uint8_t>& image, const Setup& setup);

// "" when the two runs are equal access for access and screen for screen,
// else where they first part.
std::string compare(const Run& core, const Run& asm86);

}  // namespace viewer86
