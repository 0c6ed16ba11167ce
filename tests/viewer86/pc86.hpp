// The 8086 viewer's EXE run instruction by instruction (libx86emu), with
// an emulated PC as its hardware: every port write, display-memory access,
// BIOS video call and key read goes to that Machine, which records them and
// makes the frames, exactly as it does for the core. DOS and the BIOS
// keyboard and clock are answered here: the PSP, the memory calls, the
// console, the exit.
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

// Runs `exe` (an EXE written by exe::write_exe) on a PC with `adapter` and
// `command_tail` (e.g. " -n"), feeding `keys` one at a time; the run stops
// at the first key wait after the last key, or after `max_instructions`.
// `paragraphs` bounds what DOS's fn 48h hands out in all.
Run run_exe(const std::vector<uint8_t>& exe, emu::Adapter adapter, const std::string& command_tail,
            const std::vector<uint16_t>& keys, uint32_t paragraphs = 0x8000,
            uint64_t max_instructions = 2'000'000'000);

// The same keys through the core on the emulated PC, recorded the same way.
// `heap_bytes` bounds what the core's allocations get in all (0: no bound).
Run run_core(const std::vector<uint8_t>& image, emu::Adapter adapter, const std::string& command_tail,
             const std::vector<uint16_t>& keys, uint32_t heap_bytes = 0);

// "" when the two runs are equal access for access and screen for screen,
// else where they first part.
std::string compare(const Run& core, const Run& asm86);

}  // namespace viewer86
